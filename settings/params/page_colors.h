#pragma once

// The colours the input-rule pages take from the program's theme, behind one accessor each so
// the theme can change under them.
#include <QColor>
#include <QPalette>

namespace zavo::settings::PageColors {

inline bool isDark(const QPalette& p) { return p.color(QPalette::Window).lightness() < 128; }
inline QColor withAlpha(QColor c, double alpha) {
  c.setAlphaF(static_cast<float>(alpha));
  return c;
}
inline QColor accent(const QPalette& p) {
  return isDark(p) ? QColor(155, 123, 247) : QColor(79, 128, 207);
}
inline QColor detailBase(const QPalette& p) {
  return isDark(p) ? p.color(QPalette::Window) : QColor(246, 244, 239);
}
inline QColor cardSurface(const QPalette& p, bool quarneActive) {
  if (!quarneActive) return p.color(QPalette::Base);
  return isDark(p) ? withAlpha(p.color(QPalette::Base), 0.64) : withAlpha(QColor(255, 254, 251), 0.84);
}
// Greys that read on the light and the dark look alike, so texts keep them when the look changes.
inline QColor secondary(const QPalette&) { return QColor(138, 138, 142); }
inline QColor tertiary(const QPalette&) { return QColor(160, 160, 165); }
inline QColor red() { return QColor(255, 59, 48); }
inline QColor orange() { return QColor(255, 149, 0); }

inline QString css(const QColor& c) {
  return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alphaF());
}

}  // namespace zavo::settings::PageColors
