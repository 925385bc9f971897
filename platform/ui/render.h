#pragma once

#include <QImage>
#include <QPainter>

#include "platform/ui/view.h"

namespace zavo::ui {

// Draws a view tree (with its layers) into a painter whose origin is the view's top left
// corner, in points.
void paintView(QPainter& painter, const View& view);
// Draws a layer tree the same way.
void paintLayer(QPainter& painter, const Layer& layer);
// The brush of a gradient in canvas coordinates (y down); conic courses run clockwise.
QBrush gradientBrush(const Gradient& gradient);
// An offscreen picture of the view at `scale` device pixels per point, transparent around it.
QImage renderView(const View& view, double scale = 2);

}  // namespace zavo::ui
