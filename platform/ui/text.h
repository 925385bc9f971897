#pragma once

#include <QFont>
#include <QPaintDevice>

#include "platform/ui/layer.h"

namespace zavo::ui {

// Fonts are sized in points and one point is one logical pixel: measuring and drawing use a
// 72-dpi device.
QPaintDevice* measureDevice();
// A font of `size` points at a weight on the 100-900 scale; an empty family is the system font.
QFont makeFont(const QString& family, double size, int weight);
QFont systemFont(double size, int weight);
double pointSize(const QFont& font);

// Typographic width of the string set on one line (advances, kerning and attachments).
double typographicWidth(const AttributedString& s);
double typographicWidth(const std::string& utf8, const QFont& font);
double capHeight(const QFont& font);
double ascent(const QFont& font);
double descent(const QFont& font);

}  // namespace zavo::ui
