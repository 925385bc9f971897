#pragma once

#include <algorithm>
#include <cmath>

namespace zavo::ui {

// Geometry in points. Unless a view says it is flipped, y grows upwards (origin bottom left).
struct Point {
  double x = 0, y = 0;
  bool operator==(const Point&) const = default;
};

struct Size {
  double width = 0, height = 0;
  bool operator==(const Size&) const = default;
};

struct Rect {
  double x = 0, y = 0, width = 0, height = 0;

  double minX() const { return x; }
  double minY() const { return y; }
  double maxX() const { return x + width; }
  double maxY() const { return y + height; }
  double midX() const { return x + width / 2; }
  double midY() const { return y + height / 2; }
  Size size() const { return {width, height}; }
  Point origin() const { return {x, y}; }
  bool isEmpty() const { return !(width > 0) || !(height > 0); }
  bool isFinite() const {
    return std::isfinite(x) && std::isfinite(y) && std::isfinite(width) && std::isfinite(height);
  }
  bool contains(Point p) const { return p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY(); }
  bool intersects(const Rect& o) const {
    return !isEmpty() && !o.isEmpty() && minX() < o.maxX() && o.minX() < maxX() &&
           minY() < o.maxY() && o.minY() < maxY();
  }
  Rect intersection(const Rect& o) const {
    double x0 = std::max(minX(), o.minX()), y0 = std::max(minY(), o.minY());
    double x1 = std::min(maxX(), o.maxX()), y1 = std::min(maxY(), o.maxY());
    if (x1 <= x0 || y1 <= y0) return {};
    return {x0, y0, x1 - x0, y1 - y0};
  }
  // The smallest rectangle holding both; an empty rectangle adds nothing.
  Rect united(const Rect& o) const {
    if (width <= 0 && height <= 0) return o;
    if (o.width <= 0 && o.height <= 0) return *this;
    double x0 = std::min(minX(), o.minX()), y0 = std::min(minY(), o.minY());
    double x1 = std::max(maxX(), o.maxX()), y1 = std::max(maxY(), o.maxY());
    return {x0, y0, x1 - x0, y1 - y0};
  }
  Rect insetBy(double dx, double dy) const { return {x + dx, y + dy, width - 2 * dx, height - 2 * dy}; }
  Rect offsetBy(double dx, double dy) const { return {x + dx, y + dy, width, height}; }
  // Outward to whole points.
  Rect integral() const {
    double x0 = std::floor(minX()), y0 = std::floor(minY());
    return {x0, y0, std::ceil(maxX()) - x0, std::ceil(maxY()) - y0};
  }
  bool operator==(const Rect&) const = default;
};

// sRGB components 0...1, alpha last.
struct Color {
  double r = 0, g = 0, b = 0, a = 1;
  Color withAlpha(double alpha) const { return {r, g, b, alpha}; }
  bool operator==(const Color&) const = default;
};

// An affine transform a b c d tx ty (x' = a x + c y + tx, y' = b x + d y + ty).
struct Transform {
  double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
  static Transform scale(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }
  static Transform translation(double x, double y) { return {1, 0, 0, 1, x, y}; }
  bool isIdentity() const { return *this == Transform{}; }
  bool operator==(const Transform&) const = default;
};

// Rounds halves away from zero, as the layout rules ask.
inline double roundHalfAway(double v) { return std::round(v); }

// Snaps to whole device pixels of max(scale, 1).
inline double snap(double v, double scale) {
  double s = std::max(scale, 1.0);
  return std::round(v * s) / s;
}
inline Rect snap(const Rect& r, double scale) {
  double x0 = snap(r.minX(), scale), y0 = snap(r.minY(), scale);
  return {x0, y0, snap(r.maxX(), scale) - x0, snap(r.maxY(), scale) - y0};
}

}  // namespace zavo::ui
