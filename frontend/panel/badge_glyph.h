#pragma once

#include <QFont>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/layer.h"

namespace zavo::frontend::BadgeGlyph {

// The current schema's own badge marks, which the candidate panel shows; main loop only.
inline std::vector<std::string>& customMarks() {
  static std::vector<std::string> marks;
  return marks;
}

// The part of a comment to show: its text, its badge marks, or both; none when nothing is left.
std::optional<std::string> visibleComment(const std::string& comment, bool text, bool badge,
                                          const std::vector<std::string>& custom);

// The styled comment, every U+2756 (white space) U+25C7 [U+FE0E] drawn as the badge glyph.
ui::AttributedString combined(const std::string& text, const QFont& font, const QFont& badgeFont,
                              const ui::Color& color);
// The glyph as a one-character attachment (U+FFFC) sitting where U+25C7 would.
ui::TextRun attachment(const QFont& font, const ui::Color& color);

// Where the glyph's parts lie inside an image of `size` (y up).
struct GlyphGeometry {
  double cx = 0, cy = 0;
  double r = 0;   // outer half-diagonal
  double q = 0;   // offset of the small diamonds
  double s = 0;   // their half-diagonal
  ui::Point centres[4];
};
GlyphGeometry geometry(ui::Size size, double lineWidth);
ui::Image image(ui::Size size, const ui::Color& color, double lineWidth);
double lineWidth(const QFont& font);

// The box of U+25C7 in the font (or the one substituted for it), relative to the baseline.
ui::Rect diamondBox(const QFont& font);
// The rule behind diamondBox: the measured glyph when it is usable, else the cap-height box.
struct GlyphMetrics {
  double advance = 0;
  double minY = 0;
  double height = 0;
};
ui::Rect diamondBoxFrom(const std::optional<GlyphMetrics>& glyph, double capHeight);

// UTF-16 ranges of the marker sequence in the text.
std::vector<std::pair<int, int>> markerRanges(const std::string& text);

}  // namespace zavo::frontend::BadgeGlyph
