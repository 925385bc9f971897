/*
 * Derives the workshop's colours from the palette passed in: many are the accent at a low alpha,
 * so they follow a theme change at the next call, while the blues stay fixed.
 */
#pragma once

// The workshop's named colours, over the program's accent.
#include <QColor>
#include <QPalette>

#include "settings/params/page_colors.h"

namespace zavo::settings::WorkshopPalette {

inline QColor brandPurple(const QPalette& p) { return PageColors::accent(p); }
inline QColor softPurpleBg(const QPalette& p) { return PageColors::withAlpha(brandPurple(p), 0.11); }
inline QColor softPurpleStrongBg(const QPalette& p) { return PageColors::withAlpha(brandPurple(p), 0.18); }
inline QColor softBlueText() { return QColor::fromRgbF(0.16f, 0.45f, 0.86f); }
inline QColor softBlueBg() { return QColor::fromRgbF(0.22f, 0.54f, 0.96f, 0.14f); }
inline QColor previewCardBg(const QPalette& p) { return PageColors::withAlpha(brandPurple(p), 0.08); }
// Dark palettes get a purple film of 8 % opacity that lets the surface below show through; light
// ones get an opaque off-white.
inline QColor previewStripBg(const QPalette& p) {
  return PageColors::isDark(p) ? QColor::fromRgbF(0.45f, 0.31f, 0.85f, 0.08f) : QColor(241, 239, 233);
}
inline QColor cardBorder(const QPalette& p) {
  return PageColors::withAlpha(p.color(QPalette::WindowText), 0.08);
}
inline QColor heroStart(const QPalette& p) { return PageColors::withAlpha(brandPurple(p), 0.08); }
inline QColor heroEnd(const QPalette& p) { return PageColors::withAlpha(brandPurple(p), 0.16); }

}  // namespace zavo::settings::WorkshopPalette
