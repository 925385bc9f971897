#pragma once

#include <optional>
#include <string>

namespace zavo::ui {

// What measuring and drawing an SVG costs, counted from its own XML before Qt reads any of it:
// Qt can stop neither once begun. Every figure is an upper bound. Each use of a shared part is
// counted again; a stroke costs its width times its length (a curve is taken as long as its
// control polygon), and every dash is a shape of its own. A width, dash or font size that a
// style sheet or a use could hand down is taken as the largest the document names anywhere.
struct VectorCost {
  // The user units the picture's size maps onto, as the document says them (0 when it does
  // not); a caller that can ask Qt how it reads them puts Qt's reading here.
  double viewWidth = 0;
  double viewHeight = 0;
  // What measuring a picture visits, each node and segment: Qt walks them all for the size of
  // one that does not say its own, and a size it cannot read is no size.
  double walk = 0;
  double shapes = 0;    // shapes drawn, each costing at most a pass across the picture
  double segments = 0;  // path segments and dashes, each handled on its own
  double linear = 0;    // user units: the width of every dash, summed
  double area = 0;      // square user units: strokes, joins and glyphs
};

// Nothing when the document is not well-formed XML, is too deep or too large to count, or
// has a use that reaches itself.
std::optional<VectorCost> vectorCost(const std::string& xml);

// The cost in pixels of drawing at `width` × `height` pixels.
double vectorDrawPixels(const VectorCost& cost, int width, int height);

}  // namespace zavo::ui
