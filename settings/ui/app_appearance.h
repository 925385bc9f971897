#pragma once

#include <QColor>
#include <QPalette>
#include <optional>
#include <string>

namespace zavo::settings {

// The program's own light and dark look. "system" follows the palette Qt had at start.
namespace QuarneTheme {
QColor accent(bool dark);
QColor systemAccent();
// The accent of the current look: the Quarne accent while it is active, else the system's.
QColor accentFor(bool quarneActive);
QColor cardSurface(bool quarneActive);
inline QColor lightPreviewWell() { return QColor(232, 229, 221); }
// The sidebar's wash while the fused look is on in light mode, top to bottom.
inline QColor sidebarTop() { return QColor(0xF6, 0xEC, 0xDD); }
inline QColor sidebarBottom() { return QColor(0xEA, 0xDC, 0xC8); }
QPalette lightPalette();
QPalette darkPalette();
// "dark" and "light" set that palette; any other text goes back to the start palette. Does
// nothing when that appearance is already applied.
void applyAppAppearance(const std::string& mode);
// "dark", "light" or "system".
std::string appliedAppearance();
// Whether the palette Qt started with is a dark one.
bool systemIsDark();
// Whether the look now on screen is dark.
bool effectiveDark();
}  // namespace QuarneTheme

// The desktop's "reduce motion": GNOME's enable-animations off, where it can be read; else off.
namespace ReduceMotion {
bool enabled();
void setOverride(std::optional<bool> value);  // tests
}  // namespace ReduceMotion

}  // namespace zavo::settings
