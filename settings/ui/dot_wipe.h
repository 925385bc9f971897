#pragma once

#include <QPainterPath>
#include <QPointF>
#include <QSizeF>
#include <QWidget>
#include <optional>

class QTimer;

namespace zavo::settings {

// One phase of the light/dark switch: dots of the target colour grow column by column from the
// left to cover the window, or shrink to reveal it.
struct DotWipe {
  bool dark = false;
  bool revealing = false;
  double start = 0;  // Clock seconds at the phase's start

  static constexpr double sweep = 0.43;
  static constexpr double spacing = 18;
  static constexpr double maxRadius = 13.327922061357857;  // half a cell's diagonal + 0.6

  QColor color() const;
  double progressAt(double now) const { return (now - start) / sweep; }
  // The shape of one frame for a grid anchored at `origin` (top-left based).
  static QPainterPath path(QSizeF size, QPointF origin, double progress, bool revealing);
  // 0 … 14 from a column's local progress, halves to even.
  static int step(double t);
  // Steps round to the nearest whole number, ties to even, so they match the reference frames.
  static int roundStep(double raw);
  bool operator==(const DotWipe&) const = default;
};

// Draws a running wipe over the whole window (menu bar included), never taking the mouse.
class WindowDotWipe : public QWidget {
  Q_OBJECT
 public:
  explicit WindowDotWipe(QWidget* window);
  void setWipe(std::optional<DotWipe> wipe, QPointF origin = {});
  const std::optional<DotWipe>& wipe() const { return wipe_; }
  QPointF origin() const { return origin_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent*) override;

 private:
  std::optional<DotWipe> wipe_;
  QPointF origin_;
  QTimer* frames_;
};

}  // namespace zavo::settings
