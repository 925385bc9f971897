/*
 * Checks how marker characters in a candidate's comment are found, filtered and drawn. The first
 * tests work on strings: which part of a comment stays visible under two switches, and where
 * markers lie. The later ones check that each marker becomes one drawn attachment between text
 * runs, then pin the size and shape of that glyph with exact numbers.
 */
#include <gtest/gtest.h>

#include "frontend/panel/badge_glyph.h"
#include "platform/ui/text.h"

namespace zavo::frontend {
namespace {

using BadgeGlyph::visibleComment;

TEST(BadgeGlyph, VisibleComment) {
  // The pair in this order forms one marker; other tests below show that the reverse order does
  // not.
  const std::string marker = "\u2756\u25C7";
  struct Case {
    const char* what;
    std::string comment;
    // With text alone the badges are taken out and the rest trimmed; with badge alone only the
    // badges remain. With both on, the comment passes through unchanged, outer space included. No
    // result is nullopt, not an empty string.
    bool text, badge;
    std::vector<std::string> custom;
    std::optional<std::string> out;
  } cases[] = {
      {"word and marker, text", "ni " + marker, true, false, {}, "ni"},
      {"word and marker, badge", "ni " + marker, false, true, {}, marker},
      {"both switches keep it whole", " ni " + marker, true, true, {}, " ni " + marker},
      {"both switches, empty", "", true, true, {}, std::nullopt},
      {"neither switch", "ni", false, false, {}, std::nullopt},
      {"only spaces and badges, text", " \u25C7\u3000\u2756 ", true, false, {}, std::nullopt},
      {"custom mark inside a word, text", "ab★cd", true, false, {"★"}, "ab cd"},
      {"custom mark inside a word, badge", "ab★\uFE0Ecd", false, true, {"★"}, "★\uFE0E"},
      {"FE0E after text stays text", "a\uFE0E", true, false, {}, "a\uFE0E"},
      {"FE0E after a badge goes with it", "a\u25C7\uFE0E", false, true, {}, "\u25C7\uFE0E"},
      {"custom marks come first", "\u25C8x★", false, true, {"★"}, "★\u25C8"},
      {"empty custom marks are skipped", "x\u25C7", false, true, {"", "q"}, "\u25C7"},
      {"tabs trimmed, line breaks kept", "\tni\n", true, false, {}, "ni\n"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(visibleComment(c.comment, c.text, c.badge, c.custom), c.out) << c.what;
}

TEST(BadgeGlyph, MarkerRangesAreUtf16) {
  using R = std::vector<std::pair<int, int>>;
  // Each pair is a start and a length. The space between the two characters belongs to the marker,
  // hence length 3.
  EXPECT_EQ(BadgeGlyph::markerRanges("\u2756 \u25C7"), (R{{0, 3}}));
  EXPECT_EQ(BadgeGlyph::markerRanges("\u25C7\u2756"), R{});
  // an astral character before the marker counts two units
  EXPECT_EQ(BadgeGlyph::markerRanges("\U0001F600\u2756\u25C7\uFE0E"), (R{{2, 3}}));
  // The second marker starts at 4: one unit for a, two for the first marker, one for b.
  EXPECT_EQ(BadgeGlyph::markerRanges("a\u2756\u25C7b\u2756\u25C7"), (R{{1, 2}, {4, 2}}));
}

TEST(BadgeGlyph, CombinedDrawsOneGlyphPerMarker) {
  QFont font = ui::systemFont(12, 400);
  ui::Color c{0.5, 0.5, 0.5, 1};
  // Reduces the runs to a pattern, G for an attachment and T for text, so order and count are
  // compared in one string.
  auto kinds = [&](const std::string& text) {
    std::string k;
    for (const auto& r : BadgeGlyph::combined(text, font, font, c).runs) k += r.attachment ? 'G' : 'T';
    return k;
  };
  EXPECT_EQ(kinds("\u2756 \u25C7"), "G");
  EXPECT_EQ(kinds("\u25C7\u2756"), "T");
  EXPECT_EQ(kinds("ab\u2756\u25C7cd\u2756\u25C7"), "TGTG");
  auto runs = BadgeGlyph::combined("ab\u2756\u25C7cd", font, font, c).runs;
  // This has to be an assertion that stops the test, because the lines below index runs up to 2.
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].text, "ab");
  EXPECT_EQ(runs[2].text, "cd");
  EXPECT_EQ(runs[1].attachmentBounds, BadgeGlyph::diamondBox(font));
}

TEST(BadgeGlyph, DiamondBoxAndGlyphGeometry) {
  QFont font = ui::systemFont(13, 400);
  ui::Rect box = BadgeGlyph::diamondBox(font);
  EXPECT_EQ(box.x, 0);
  EXPECT_GT(box.width, 0);
  EXPECT_GT(box.height, 0);
  // without a usable glyph the box is the cap-height box
  EXPECT_EQ(BadgeGlyph::diamondBoxFrom(std::nullopt, 10), (ui::Rect{0, 0, 11, 10}));
  EXPECT_EQ(BadgeGlyph::diamondBoxFrom(BadgeGlyph::GlyphMetrics{0, -1, 9}, 10), (ui::Rect{0, 0, 11, 10}));
  EXPECT_EQ(BadgeGlyph::diamondBoxFrom(BadgeGlyph::GlyphMetrics{8, -1, 9}, 10), (ui::Rect{0, -1, 8, 9}));

  // At the rate that gives 2.2 for size 40, size 9 would come to about 0.5, so the expected 1 pins
  // a lower limit.
  EXPECT_EQ(BadgeGlyph::lineWidth(ui::systemFont(9, 400)), 1);
  EXPECT_DOUBLE_EQ(BadgeGlyph::lineWidth(ui::systemFont(40, 400)), 2.2);
  auto g = BadgeGlyph::geometry({10, 8}, 1);
  // Height 8 less the line width of 1, halved, is 3.5; q is a quarter of that. The centre checked
  // below sits q past the middle height of 4.
  EXPECT_EQ(g.r, 3.5);
  EXPECT_EQ(g.q, 0.875);
  EXPECT_EQ(g.centres[2].y, 4 + 0.875);
  EXPECT_EQ(BadgeGlyph::geometry({1, 1}, 1).s, 0.5);  // never below half a point
  auto img = BadgeGlyph::image({10, 8}, {1, 0, 0, 1}, 1);
  // A width of 10 points comes out as 40 pixels, so the picture holds four pixels per point. The
  // pixel tested next, 23,16, is therefore at 5.75,4 in points, on the middle line and right of
  // the centre.
  EXPECT_EQ(img->width(), 40);
  EXPECT_GT(qAlpha(img->pixel(23, 16)), 0);  // the right small diamond
}

}  // namespace
}  // namespace zavo::frontend
