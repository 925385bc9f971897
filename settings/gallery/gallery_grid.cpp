/*
 * Lays out a list of entries as a grid of cards and keeps widgets only for rows near the scroll
 * area's viewport. New entries, a new row height, scrolling, resizing and being shown each lead to
 * relayout, which takes a row range from rowsNearViewport, gets a card per entry from the factory
 * and drops the rest. Positions follow from index, width and row height, so cellRect, indexAt and
 * contentHeight must share the same column arithmetic.
 */
#include "settings/gallery/gallery_grid.h"

#include <QEvent>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QScrollBar>
#include <algorithm>
#include <set>

#include "settings/ui/app_appearance.h"

namespace zavo::settings {

GalleryGrid::GalleryGrid(QScrollArea* scroll, Factory factory, QWidget* parent)
    : QWidget(parent), scroll_(scroll), factory_(std::move(factory)) {
  setObjectName(QStringLiteral("galleryGrid"));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  if (scroll_) {
    connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { relayout(); });
    // A taller window shows more rows without the grid changing its own size.
    scroll_->viewport()->installEventFilter(this);
  }
}

// n columns need n * 270 + (n - 1) * 14, so adding one spacing to the width makes the division
// exact: 838 gives 852 / 284 = 3 columns, 837 gives 2.
int GalleryGrid::columnCount(int width) { return std::max(1, (width + kSpacing) / (kMinColumn + kSpacing)); }

int GalleryGrid::columnWidth(int width) {
  int n = columnCount(width);
  // The lower bound matters when one column does not fit: at width 200 the card is still 270 wide
  // and overhangs.
  return std::clamp((width - kSpacing * (n - 1)) / n, kMinColumn, kMaxColumn);
}

void GalleryGrid::setRowHeight(int height) {
  rowHeight_ = height;
  relayout();
}

int GalleryGrid::contentHeight(int width) const {
  if (entries_.empty()) return 0;
  // Rounds up so a partly filled last row counts: 7 entries in 3 columns make (7 + 2) / 3 = 3
  // rows.
  int rows = (int(entries_.size()) + columnCount(width) - 1) / columnCount(width);
  return rows * rowHeight_ + (rows - 1) * kSpacing;
}

QRect GalleryGrid::cellRect(int index) const {
  const int w = width(), n = columnCount(w), cw = columnWidth(w);
  const int used = n * cw + (n - 1) * kSpacing;
  // Space is left over once a column reaches 420: a width of 500 holds one column and starts it at
  // 40.
  const int left = std::max(0, (w - used) / 2);
  const int row = index / n, col = index % n;
  return {left + col * (cw + kSpacing), row * (rowHeight_ + kSpacing), cw, rowHeight_};
}

int GalleryGrid::indexAt(QPoint point) const {
  if (point.y() < 0 || entries_.empty()) return -1;
  const int n = columnCount(width());
  const int row = point.y() / (rowHeight_ + kSpacing);
  for (int col = 0; col < n; ++col) {
    int index = row * n + col;
    if (index >= int(entries_.size())) return -1;
    // The row division counts the gap below a row as part of it, so this test is what turns points
    // in gaps and margins into -1.
    if (cellRect(index).contains(point)) return index;
  }
  return -1;
}

std::pair<int, int> GalleryGrid::rowsNearViewport() const {
  const int step = rowHeight_ + kSpacing;
  int top = 0, bottom = 900;  // before the page is laid out: the first screenful
  if (scroll_ && scroll_->viewport() && isVisible() && scroll_->viewport()->height() > 0) {
    QPoint origin = mapFrom(scroll_->viewport(), QPoint(0, 0));
    top = origin.y();
    bottom = top + scroll_->viewport()->height();
  }
  // One row of look-ahead above and below.
  int first = std::max(0, top / step - 1);
  int last = std::max(0, bottom / step + 1);
  return {first, last};
}

void GalleryGrid::setEntries(std::vector<GalleryEntry> entries, bool animateMoves) {
  entries_ = std::move(entries);
  // The flag holds just for layouts run inside this call, so later scrolling places cards
  // directly.
  animate_ = animateMoves && !ReduceMotion::enabled();
  setFixedHeight(contentHeight(width()));
  relayout();
  animate_ = false;
}

void GalleryGrid::relayout() {
  const int n = columnCount(width());
  auto [firstRow, lastRow] = rowsNearViewport();
  const int first = firstRow * n, last = std::min(int(entries_.size()), (lastRow + 1) * n);
  std::map<std::string, QWidget*> kept;
  std::vector<int> created;
  for (int i = first; i < last; ++i) {
    const GalleryEntry& entry = entries_[size_t(i)];
    const std::string id = entry.id();
    if (kept.count(id)) continue;  // an id listed twice gets one card
    QWidget* existing = nullptr;
    if (auto it = cards_.find(id); it != cards_.end()) {
      existing = it->second;
      // Reused cards leave the old map, so what remains after the loop is exactly the surplus to
      // delete.
      cards_.erase(it);
    }
    QWidget* card = factory_(entry, existing);
    if (existing && card != existing) existing->deleteLater();
    if (card->parentWidget() != this) card->setParent(this);
    const QRect target = cellRect(i);
    if (card == existing && animate_ && card->geometry().topLeft() != target.topLeft() && card->isVisible()) {
      // The size changes at once and only the position is animated, starting from wherever the
      // card is now.
      card->resize(target.size());
      auto* move = new QPropertyAnimation(card, "pos", card);
      move->setDuration(180);
      move->setEasingCurve(QEasingCurve::InOutQuad);
      move->setEndValue(target.topLeft());
      move->start(QAbstractAnimation::DeleteWhenStopped);
    } else if (card->geometry() != target) {
      card->setGeometry(target);
    }
    card->show();
    kept[id] = card;
    if (card != existing) created.push_back(i);
  }
  // Cards that scrolled away, or whose entry left the list.
  for (auto& [id, card] : cards_) {
    card->hide();
    card->deleteLater();
  }
  cards_ = std::move(kept);
  // Emitted after cards_ is replaced, so a slot can already find the new card through cards().
  for (int i : created) emit cardCreated(i);
}

void GalleryGrid::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  // The height depends on the width through the column count, so it is recomputed here; the nested
  // resize stops because the same height changes nothing.
  setFixedHeight(contentHeight(width()));
  relayout();
}

bool GalleryGrid::eventFilter(QObject* watched, QEvent* e) {
  if (scroll_ && watched == scroll_->viewport() && e->type() == QEvent::Resize) relayout();
  return QWidget::eventFilter(watched, e);
}

bool GalleryGrid::event(QEvent* e) {
  if (e->type() == QEvent::Show) relayout();
  return QWidget::event(e);
}

}  // namespace zavo::settings
