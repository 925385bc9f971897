#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

namespace zavo::settings {

// The program's own symbol set, drawn from built-in SVG in the given colour. An unknown name
// draws a plain circle so a missing symbol is visible rather than blank.
QString symbolSvg(const QString& name, const QColor& color);
QPixmap symbolPixmap(const QString& name, const QColor& color, int size, qreal dpr = 1.0);
QIcon symbolIcon(const QString& name, const QColor& color, int size = 16);
bool hasSymbol(const QString& name);

}  // namespace zavo::settings
