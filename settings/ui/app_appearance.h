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
