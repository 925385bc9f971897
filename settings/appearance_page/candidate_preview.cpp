/*
 * Shows the live candidate preview and lets the mouse drag the widget on it. The bar collects the
 * record, pictures, backdrop and dark flag in one set of inputs and passes the whole set to the
 * canvas after a change. The canvas lays it out in its preview tree, takes its own height from the
 * result and paints the tree. A press on the widget opens a gesture that moveTo() and release()
 * continue, and the drop is reported through the move callback.
 */
#include "settings/appearance_page/candidate_preview.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>
#include <QVBoxLayout>
#include <cmath>

#include "platform/ui/render.h"

namespace zavo::settings {

PreviewCanvas::PreviewCanvas(QWidget* parent) : QWidget(parent) {
  setObjectName("previewCanvas");
  // Without tracking, move events come only while a button is held, and the hover cursor and
  // tooltip would not change.
  setMouseTracking(true);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setAccessibleName(QCoreApplication::translate("Zavo", "候选栏预览"));
  ticker_ = new QTimer(this);
  ticker_->setInterval(50);
  connect(ticker_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
  relayout();
}

void PreviewCanvas::setInputs(preview::PreviewInputs inputs) {
  inputs_ = std::move(inputs);
  bool moving = (inputs_.widget && inputs_.widget->frames.size() > 1) ||
                (inputs_.background && inputs_.appearance.backgroundScroll);
  // Starting a running timer resets its interval, so frequent new inputs could keep putting off
  // the next repaint.
  if (moving && !ticker_->isActive()) ticker_->start();
  if (!moving) ticker_->stop();
  relayout();
}

void PreviewCanvas::relayout() {
  tree_.update(inputs_, std::max(1, width()));
  int h = static_cast<int>(std::ceil(tree_.canvas()->frame().height));
  if (h != lastHeight_) {
    // Stored before setFixedHeight(), since the resize can re-enter relayout() through
    // resizeEvent(); the nested call then finds the same height and stops.
    lastHeight_ = h;
    setFixedHeight(h);
    updateGeometry();
  }
  update();
}

QSize PreviewCanvas::sizeHint() const { return {480, lastHeight_}; }
QSize PreviewCanvas::minimumSizeHint() const { return {0, lastHeight_}; }

void PreviewCanvas::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  // The first layout that fits is chosen for the new width.
  relayout();
}

void PreviewCanvas::paintEvent(QPaintEvent*) {
  // Drawn offscreen first: the tree measures text on a 72-dpi device, as the panel does.
  QImage picture = ui::renderView(*tree_.canvas(), std::max(1.0, devicePixelRatioF()));
  QPainter p(this);
  p.drawImage(QPointF(0, 0), picture);
}

// A hidden widget gives an empty rectangle, so no point is over it. The left and top edges count
// as inside, the right and bottom ones as outside.
bool PreviewCanvas::overWidget(QPointF p) const {
  ui::Rect r = const_cast<preview::PreviewTree&>(tree_).widgetRectInCanvas();
  return r.width > 0 && r.height > 0 && p.x() >= r.x && p.x() < r.maxX() && p.y() >= r.y && p.y() < r.maxY();
}

void PreviewCanvas::press(QPointF p) {
  if (!overWidget(p)) return;
  pressAt_ = p;
  dragging_ = false;
}

void PreviewCanvas::moveTo(QPointF p) {
  if (!pressAt_) {
    bool over = overWidget(p);
    setCursor(over && move_ ? Qt::OpenHandCursor : Qt::ArrowCursor);
    setToolTip(over ? QCoreApplication::translate("Zavo", "拖动挂件调整位置") : QString());
    return;
  }
  QPointF d = p - *pressAt_;
  // A move of (0.6, 0.6) is about 0.85 long and still a click, while (1, 0) starts a drag. Once
  // dragging, a return to the start is still followed.
  if (!dragging_ && std::hypot(d.x(), d.y()) < 1) return;
  dragging_ = true;
  // The tree takes the whole offset from the press point, not the step since the last event.
  tree_.drag(d.x(), d.y());
  update();
}

void PreviewCanvas::release(QPointF p) {
  if (!pressAt_) return;
  // Applies the last position, and needs `pressAt_` still set; otherwise the call would be taken
  // for hovering.
  moveTo(p);
  bool dragged = dragging_;
  pressAt_.reset();
  // The gesture is closed before the callback runs, so a redraw it triggers meets no half-finished
  // drag.
  dragging_ = false;
  if (!dragged) return;
  preview::WidgetDrop drop = tree_.endDrag();
  if (move_) move_(drop.anchor, drop.x, drop.y);
  // Without a move the widget springs back; with one the new record redraws it.
  relayout();
}

void PreviewCanvas::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) press(e->position());
}
void PreviewCanvas::mouseMoveEvent(QMouseEvent* e) { moveTo(e->position()); }
void PreviewCanvas::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) release(e->position());
}

// ---- bar

CandidatePreviewBar::CandidatePreviewBar(QWidget* parent) : QWidget(parent) {
  setObjectName("candidatePreviewBar");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  auto* header = new QHBoxLayout;
  auto* title = new QLabel(QCoreApplication::translate("Zavo", "实时预览"), this);
  QFont f = title->font();
  // A font sized in pixels reports -1 points, which the floor turns into 8.
  f.setPointSizeF(std::max(8.0, f.pointSizeF() - 1));
  f.setWeight(QFont::Medium);
  title->setFont(f);
  title->setForegroundRole(QPalette::PlaceholderText);
  header->addWidget(title);
  header->addStretch(1);
  std::vector<std::string> titles;
  for (PreviewBackdrop b : kAllBackdrops) titles.push_back(settings::title(b));
  picker_ = new SegmentedPicker("预览背景", titles, 190, this);
  picker_->setCurrent(0);
  // Only a choice in the picker reaches `onBackdrop`; a direct setBackdrop() call changes the
  // picker and canvas without it.
  picker_->onChoose = [this](int i) {
    setBackdrop(kAllBackdrops[i]);
    if (onBackdrop) onBackdrop(kAllBackdrops[i]);
  };
  header->addWidget(picker_);
  column->addLayout(header);
  canvas_ = new PreviewCanvas(this);
  column->addWidget(canvas_);
}

void CandidatePreviewBar::setAppearance(const AppearanceSettings& appearance) {
  inputs_.appearance = appearance;
  push();
}

void CandidatePreviewBar::setPictures(ui::Image background, std::optional<SkinAnimation> widget,
                                      frontend::FrameImages frame) {
  inputs_.background = std::move(background);
  inputs_.widget = std::move(widget);
  inputs_.frame = std::move(frame);
  push();
}

void CandidatePreviewBar::show(const AppearanceSettings& appearance, ui::Image background,
                               std::optional<SkinAnimation> widget, frontend::FrameImages frame) {
  inputs_.appearance = appearance;
  inputs_.background = std::move(background);
  inputs_.widget = std::move(widget);
  inputs_.frame = std::move(frame);
  push();
}

void CandidatePreviewBar::setBackdrop(PreviewBackdrop backdrop) {
  inputs_.backdrop = backdrop;
  // The enum value is used as the picker index, so kAllBackdrops must follow the enum order.
  picker_->setCurrent(static_cast<int>(backdrop));
  push();
}

void CandidatePreviewBar::setSystemDark(bool dark) {
  if (inputs_.systemDark == dark) return;
  inputs_.systemDark = dark;
  push();
}

void CandidatePreviewBar::push() { canvas_->setInputs(inputs_); }

}  // namespace zavo::settings
