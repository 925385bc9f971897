#pragma once

// The settings program's shared colours, beside the program's light and dark look
// (settings/ui). Header-only. Appearance-dependent colours resolve against the palette the
// widget is drawn with: a dark window background picks the dark variant.
#include <QColor>
#include <QPalette>
#include <QWidget>

#include "settings/ui/app_appearance.h"

namespace zavo::settings::QuarneTheme {

inline bool isDark(const QPalette& palette) {
  return palette.color(QPalette::Window).lightness() < 128;
}
inline bool isDark(const QWidget* widget) {
  return isDark(widget ? widget->palette() : QPalette());
}

inline QColor dynamic(const QPalette& p, QColor light, QColor dark) {
  return isDark(p) ? dark : light;
}
inline QColor withAlpha(QColor c, double alpha) {
  c.setAlphaF(static_cast<float>(alpha));
  return c;
}

inline QColor accent(const QPalette& p) {
  return dynamic(p, QColor(79, 128, 207), QColor(155, 123, 247));
}
inline QColor accentDeep(const QPalette& p) {
  return dynamic(p, QColor(61, 108, 184), QColor(97, 59, 199));
}
inline QColor detailBase(const QPalette& p) {
  return dynamic(p, QColor(246, 244, 239), p.color(QPalette::Window));
}
inline QColor windowBackground(const QPalette& p) {
  return dynamic(p, QColor(240, 238, 232), p.color(QPalette::Window));
}
inline QColor previewWell(const QPalette& p) {
  return dynamic(p, QColor(232, 229, 221), QColor::fromRgbF(0.14f, 0.14f, 0.16f));
}


// The platform control background is the palette's Base; its label colour is WindowText.
inline QColor cardSurface(const QPalette& p, bool quarneActive) {
  if (!quarneActive) return p.color(QPalette::Base);
  return dynamic(p, withAlpha(QColor(255, 254, 251), 0.84), withAlpha(p.color(QPalette::Base), 0.64));
}
inline QColor galleryCardSurface(const QPalette& p, bool hovered) {
  return dynamic(p, withAlpha(QColor(255, 254, 251), hovered ? 0.94 : 0.84),
                 withAlpha(p.color(QPalette::WindowText), hovered ? 0.055 : 0.035));
}
inline QColor galleryCardBorder(const QPalette& p, bool hovered) {
  return dynamic(p, withAlpha(QColor(88, 82, 74), hovered ? 0.22 : 0.12),
                 withAlpha(p.color(QPalette::WindowText), hovered ? 0.16 : 0.09));
}

}  // namespace zavo::settings::QuarneTheme
