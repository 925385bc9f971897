/*
 * Replaces the native vertical scroll bars of the settings windows with a thin overlay thumb.
 * SettingsScrollbars finds scroll areas through start(), page changes and an application-wide Show
 * filter, then install() hides the native bar and adds a ScrollIndicator as a child of the area.
 * The hidden bar still holds the scroll position: its signals drive refresh(), which places the
 * thumb, and dragging writes back to the bar, which brings refresh() round again. Each movement or
 * hover change calls reveal(), which restarts the fade.
 */
#include "settings/ui/slim_scroll.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QFileDialog>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTimer>
#include <QVariantAnimation>

#include "platform/log/log.h"
#include "settings/store/clock.h"
#include "settings/ui/app_appearance.h"

namespace zavo::settings {

namespace {
const platform::Logger& log() {
  static platform::Logger l("tovakri.zavo.settings", "scrollbar");
  return l;
}
// Widths and lengths in widget units: the strip that takes the mouse, the gap kept above and below
// the track, and the shortest thumb that is still easy to grab.
constexpr double kStrip = 13, kInset = 3, kMinThumb = 24;
}  // namespace

ScrollIndicator::ScrollIndicator(QAbstractScrollArea* area) : QWidget(area), area_(area) {
  setObjectName(QStringLiteral("slimIndicator"));
  setAttribute(Qt::WA_Hover);
  setAttribute(Qt::WA_NoSystemBackground);
  setMouseTracking(true);
  area->installEventFilter(this);
  area->viewport()->installEventFilter(this);
  QScrollBar* bar = area->verticalScrollBar();
  connect(bar, &QScrollBar::valueChanged, this, &ScrollIndicator::refresh);
  connect(bar, &QScrollBar::rangeChanged, this, &ScrollIndicator::refresh);
  hide();
}

ScrollIndicator::~ScrollIndicator() {
  if (fade_) fade_->cancel();
}

QColor ScrollIndicator::thumbColor() const {
  if (SettingsScrollbars::shared().quarne()) return QuarneTheme::accentFor(true);
  return QApplication::palette().color(QPalette::WindowText);
}

void ScrollIndicator::refresh() {
  if (!area_) return;
  QScrollBar* bar = area_->verticalScrollBar();
  QRect F = area_->viewport()->geometry();
  double B = area_->viewport()->height();
  double R = bar->maximum() - bar->minimum();
  double D = R + B;
  // No scrollable range or no usable viewport: hide and clear the thumb, so painting and presses
  // do nothing. The height must exceed 6, twice kInset, to leave a track of positive length.
  if (!(R > 0.5) || !(B > 0) || !(F.height() > 6) || !(F.width() > 0)) {
    hide();
    thumb_ = {};
    return;
  }
  double T = F.height() - 2 * kInset;
  // The thumb is to the track as the viewport is to the document. With a viewport of 400 and a
  // range of 600, T is 394 and h is 394 * 400 / 1000 = 157.6; at value 300, u is 0.5 and y is
  // 121.2. The outer min keeps the minimum length from exceeding a very short track.
  double h = std::min(std::max(T * B / D, kMinThumb), T);
  double u = std::clamp((bar->value() - bar->minimum()) / R, 0.0, 1.0);
  double y = (T - h) * u + kInset;
  // QRect::right() is the last column inside the rectangle, hence the + 1: a viewport of width 300
  // at x 0 gives a strip from 287 to 299.
  QRect frame(F.right() + 1 - static_cast<int>(kStrip), F.top(), static_cast<int>(kStrip), F.height());
  QRectF next(0, y, kStrip, h);
  // An unchanged thumb must not reach reveal(), or every relayout would light it up again and
  // restart the fade.
  if (!isHidden() && geometry() == frame && thumb_ == next) return;
  if (!loggedScroll_ && !thumb_.isEmpty() && thumb_.top() != y) {
    log().info("moved offset=%f range=%f thumbY=%f", double(bar->value()), R, y);
    loggedScroll_ = true;
  }
  show();
  raise();
  if (geometry() != frame) setGeometry(frame);
  thumb_ = next;
  reveal();
}

bool ScrollIndicator::fadeScheduled() const { return fade_ && !fade_->cancelled(); }

void ScrollIndicator::setOpacity(double o) {
  opacity_ = o;
  update();
}

void ScrollIndicator::reveal() {
  // Both the waiting timer and a running animation have to stop first, otherwise either could
  // lower the opacity just set to 1.
  if (fade_) fade_->cancel();
  fade_.reset();
  if (fading_) fading_->stop();
  setOpacity(1);
  // While hovered or dragged the thumb stays opaque with no fade pending; leaving or releasing
  // calls reveal() again, which schedules it.
  if (hovering_ || dragging_) return;
  // The callback may run after the widget is gone, so it holds a guarded pointer and checks it.
  QPointer<ScrollIndicator> self(this);
  fade_ = Clock::shared().after(1.0, [self] {
    if (!self) return;
    self->fade_.reset();
    if (!self->fading_) {
      self->fading_ = new QVariantAnimation(self);
      self->fading_->setStartValue(1.0);
      self->fading_->setEndValue(0.0);
      self->fading_->setDuration(240);
      connect(self->fading_, &QVariantAnimation::valueChanged, self,
              [self](const QVariant& v) { self->setOpacity(v.toDouble()); });
    }
    self->fading_->start();
  });
}

void ScrollIndicator::setHovering(bool on) {
  hovering_ = on;
  reveal();
}

void ScrollIndicator::enterEvent(QEnterEvent*) { setHovering(true); }
void ScrollIndicator::leaveEvent(QEvent*) { setHovering(false); }

void ScrollIndicator::mousePressEvent(QMouseEvent* e) {
  if (!area_ || thumb_.isEmpty()) return;
  dragging_ = true;
  double y = e->position().y();
  // A press on the thumb keeps the grabbed point under the pointer; a press elsewhere centres the
  // thumb there. With the thumb at 100 and 40 high, pressing at 110 gives offset 10, and pressing
  // at 300 gives 20. Only the vertical position counts, so the whole strip width can be grabbed.
  dragOffset_ = thumb_.contains(QPointF(thumb_.center().x(), y)) ? y - thumb_.top() : thumb_.height() / 2;
  mouseMoveEvent(e);
  reveal();
}

void ScrollIndicator::mouseMoveEvent(QMouseEvent* e) {
  if (!dragging_ || !area_) return;
  QScrollBar* bar = area_->verticalScrollBar();
  double T = height() - 2 * kInset, h = thumb_.height();
  // A thumb as long as its track has nowhere to go, and the division below would be by zero.
  if (T - h <= 0) return;
  // Inverse of the placement in refresh(): with a track of 394 and a thumb of 157.6, a thumb top
  // of 121.2 gives 118.2 / 236.4 = 0.5. The thumb itself moves only when the bar reports its new
  // value.
  double u = std::clamp((e->position().y() - dragOffset_ - kInset) / (T - h), 0.0, 1.0);
  bar->setValue(bar->minimum() + static_cast<int>(std::lround(u * (bar->maximum() - bar->minimum()))));
}

void ScrollIndicator::mouseReleaseEvent(QMouseEvent*) {
  dragging_ = false;
  reveal();
}

bool ScrollIndicator::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest) {
    // A filter runs before the watched object handles the event, so measuring waits for the next
    // event loop turn, when the new geometry is in place.
    QTimer::singleShot(0, this, &ScrollIndicator::refresh);
  }
  return QWidget::eventFilter(watched, event);
}

void ScrollIndicator::paintEvent(QPaintEvent*) {
  if (thumb_.isEmpty()) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setOpacity(opacity_);
  double w = thumbWidth();
  QColor c = thumbColor();
  // This alpha multiplies with the painter's opacity: halfway through the fade a resting thumb is
  // drawn at 0.5 * 0.55 = 0.275.
  c.setAlphaF(thumbOpacity());
  QPainterPath path;
  path.addRoundedRect(QRectF(width() / 2.0 - w / 2, thumb_.top(), w, thumb_.height()), w / 2, w / 2);
  p.fillPath(path, c);
  if (!loggedDraw_) {
    log().info("drawn width=%f height=%f x=%f", w, thumb_.height(), double(x()));
    loggedDraw_ = true;
  }
}

// ---- coordinator

SettingsScrollbars& SettingsScrollbars::shared() {
  // Never deleted, so no destructor runs during program exit.
  static auto* s = new SettingsScrollbars;
  return *s;
}

void SettingsScrollbars::start(QWidget* mainWindow) {
  main_ = mainWindow;
  if (!filtering_ && qApp) {
    qApp->installEventFilter(this);
    filtering_ = true;
  }
  // Covers areas already on screen, whose Show events came before the filter was installed.
  if (main_) visit(main_);
}

void SettingsScrollbars::pageChanged() {
  QPointer<SettingsScrollbars> self(this);
  QTimer::singleShot(0, this, [self] {
    if (self && self->main_) self->visit(self->main_);
  });
}

void SettingsScrollbars::visit(QWidget* root) {
  if (!root) return;
  // findChildren() does not return the root itself, so it is tested separately.
  if (auto* area = qobject_cast<QAbstractScrollArea*>(root)) install(area);
  for (QAbstractScrollArea* area : root->findChildren<QAbstractScrollArea*>()) install(area);
}

bool SettingsScrollbars::belongsToSettings(const QWidget* window) const {
  // Climbs from a window to the window of its parent widget, so a sheet opened over the main
  // window is accepted, even through several levels. A file dialog anywhere on the way up rejects
  // the chain.
  for (const QWidget* w = window; w; w = w->parentWidget() ? w->parentWidget()->window() : nullptr) {
    if (qobject_cast<const QFileDialog*>(w)) return false;
    if (main_ && w == main_->window()) return true;
  }
  return false;
}

ScrollIndicator* SettingsScrollbars::indicatorOf(QAbstractScrollArea* area) {
  for (QObject* child : area->children()) {
    if (auto* i = qobject_cast<ScrollIndicator*>(child)) return i;
  }
  return nullptr;
}

void SettingsScrollbars::install(QAbstractScrollArea* area) {
  if (!area || !belongsToSettings(area->window())) return;
  if (area->property("slimScroller").toBool()) return;
  if (area->verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOff) return;  // never scrolls vertically
  area->setProperty("slimScroller", true);
  // The policy only hides the native bar; it keeps its range and value, which the indicator
  // depends on. The property set just before marks the area as done, so later visits skip it.
  area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  for (QObject* child : area->children()) {
    if (auto* old = qobject_cast<ScrollIndicator*>(child)) delete old;
  }
  auto* indicator = new ScrollIndicator(area);
  indicator->refresh();
  QScrollBar* bar = area->verticalScrollBar();
  log().info("installed viewport=%f document=%f", double(area->viewport()->height()),
             double(bar->maximum() - bar->minimum() + area->viewport()->height()));
}

void SettingsScrollbars::setQuarne(bool on) {
  quarne_ = on;
  if (!main_) return;
  // A repaint is enough, because thumbColor() reads the flag at each paint.
  for (auto* i : main_->findChildren<ScrollIndicator*>()) i->update();
}

bool SettingsScrollbars::eventFilter(QObject* watched, QEvent* event) {
  // Scroll areas appear lazily with pages and sheets; each gets its indicator when first shown.
  if (event->type() == QEvent::Show) {
    if (auto* area = qobject_cast<QAbstractScrollArea*>(watched)) {
      if (!area->property("slimScroller").toBool()) install(area);
    } else if (auto* w = qobject_cast<QWidget*>(watched); w && w->isWindow() && belongsToSettings(w)) {
      // A sheet or dialog shown as a window is searched as a whole, including areas nested inside
      // it.
      visit(w);
    }
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace zavo::settings
