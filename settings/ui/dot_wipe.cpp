/*
 * Draws the dots that cover or uncover a window during a light/dark switch. DotWipe::path works
 * out one frame from size, origin and progress alone, while WindowDotWipe holds the running wipe.
 * Its timer only requests repaints; each paint reads the clock, so slow frames do not slow the
 * wipe. The timer runs until setWipe is given no wipe.
 */
#include "settings/ui/dot_wipe.h"

#include <QEvent>
#include <QPainter>
#include <QTimer>
#include <algorithm>
#include <cmath>

#include "settings/store/clock.h"

namespace zavo::settings {

QColor DotWipe::color() const { return dark ? QColor(28, 26, 38) : QColor(246, 244, 239); }

int DotWipe::step(double t) {
  t = std::clamp(t, 0.0, 1.0);
  return roundStep(t * t * (3 - 2 * t) * 14);
}

int DotWipe::roundStep(double raw) {
  double r = std::round(raw);
  // A tie goes to the even neighbour: 2.5 gives 2 * round(1.25) = 2, and 3.5 gives 2 * round(1.75)
  // = 4.
  if (std::fabs(raw - std::trunc(raw)) == 0.5) r = 2 * std::round(raw / 2);
  return static_cast<int>(r);
}

QPainterPath DotWipe::path(QSizeF size, QPointF origin, double progress, bool revealing) {
  QPainterPath out;
  out.setFillRule(Qt::WindingFill);
  const double W = size.width(), H = size.height();
  if (!(W > 0) || !(H > 0)) return out;
  const double p = std::clamp(progress, 0.0, 1.0);
  // 1.45 is the full width plus the 0.45 over which a column grows, so at progress 1 even the
  // rightmost column reaches t = 1.
  const double front = p * p * (3 - 2 * p) * 1.45;
  // Shifts the grid by whole cells so that the first column lies between -9 and 9: origin 0 gives
  // 10 - 18 = -8.
  const double x0 = (origin.x() + 10) - std::floor((origin.x() + 10 + 9) / spacing) * spacing;
  const double y0 = (origin.y() + 10) - std::floor((origin.y() + 10 + 9) / spacing) * spacing;
  for (double x = x0; x < W + 9; x += spacing) {
    double g = std::clamp(x / W, 0.0, 1.0);
    double t = (front - g) / 0.45;
    if (revealing) t = 1 - t;
    int k = step(t);
    if (k == 0) continue;
    // A fully grown column is drawn as one solid strip a cell wide.
    if (k == 14) {
      out.addRect(QRectF(x - 9, 0, 18, H));
      continue;
    }
    double r = k * maxRadius / 14;
    for (double y = y0; y < H + 9; y += spacing) out.addEllipse(QPointF(x, y), r, r);
  }
  return out;
}

WindowDotWipe::WindowDotWipe(QWidget* window) : QWidget(window) {
  setObjectName(QStringLiteral("dotWipe"));
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
  setAccessibleName(QString());
  frames_ = new QTimer(this);
  frames_->setInterval(16);
  connect(frames_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
  window->installEventFilter(this);
  setGeometry(window->rect());
  hide();
}

void WindowDotWipe::setWipe(std::optional<DotWipe> wipe, QPointF origin) {
  wipe_ = wipe;
  origin_ = origin;
  if (!wipe_) {
    frames_->stop();
    hide();
    return;
  }
  setGeometry(parentWidget()->rect());
  show();
  raise();
  frames_->start();
  update();
}

bool WindowDotWipe::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parent() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
  // A child added later would be stacked above the wipe, so it is raised again.
  if (watched == parent() && event->type() == QEvent::ChildAdded && wipe_) raise();
  return QWidget::eventFilter(watched, event);
}

void WindowDotWipe::paintEvent(QPaintEvent*) {
  if (!wipe_) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  double progress = wipe_->progressAt(Clock::shared().now());
  p.fillPath(DotWipe::path(size(), origin_, progress, wipe_->revealing), wipe_->color());
}

}  // namespace zavo::settings
