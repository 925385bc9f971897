/*
 * Checks the conversion of a C snapshot into a candidate page, the page's equality, and the choice
 * of screen for an anchor rectangle. The snapshot tests cover null pointers and counts that do not
 * match the data, and the screen tests run one table of anchors against two screens placed side by
 * side.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "frontend/panel/candidate_page.h"

namespace zavo::frontend {
namespace {

TEST(CandidatePage, FromASnapshot) {
  ZavoCandidate cands[] = {{"你好", "ni hao", "1", 7}, {"拟好", nullptr, nullptr, 0}};
  ZavoSnapshot snap{};
  snap.struct_size = sizeof snap;
  snap.candidates = cands;
  snap.candidate_count = 2;
  snap.highlighted = 1;
  snap.page_no = 3;
  snap.is_last_page = false;
  CandidatePage page = CandidatePage::fromSnapshot(snap);
  ASSERT_EQ(page.rows.size(), 2u);
  EXPECT_EQ(page.rows[0], (CandidatePage::Row{"你好", "ni hao", "1"}));
  EXPECT_EQ(page.rows[1], (CandidatePage::Row{"拟好", std::nullopt, std::nullopt}));
  EXPECT_EQ(page.highlighted, 1);
  EXPECT_EQ(page.number, 3);
  EXPECT_FALSE(page.last);

  ZavoSnapshot empty{};
  // A highlight of -1 on an empty page is carried over as it is, not turned into 0.
  empty.highlighted = -1;
  empty.page_no = 2;
  empty.is_last_page = true;
  CandidatePage none = CandidatePage::fromSnapshot(empty);
  EXPECT_TRUE(none.rows.empty());
  EXPECT_EQ(none.highlighted, -1);
  EXPECT_EQ(none.number, 2);
  EXPECT_TRUE(none.last);
  // a snapshot that breaks the promise is read without touching a null pointer
  ZavoSnapshot broken{};
  // The count claims four candidates while the pointer is null; the result must be no rows.
  broken.candidate_count = 4;
  EXPECT_TRUE(CandidatePage::fromSnapshot(broken).rows.empty());
  ZavoCandidate nullText[] = {{nullptr, nullptr, nullptr, 0}};
  broken.candidates = nullText;
  broken.candidate_count = 1;
  // Text is not optional in a row, so a null one reads as an empty string, while a null comment or
  // label becomes nullopt.
  EXPECT_EQ(CandidatePage::fromSnapshot(broken).rows[0].text, "");
}

TEST(CandidatePage, EqualityIsFieldWise) {
  CandidatePage a{{{"a", std::nullopt, std::nullopt}}, 0, 0, true};
  CandidatePage b = a;
  EXPECT_EQ(a, b);
  // An empty comment and a missing one are different values, so the pages must differ.
  b.rows[0].comment = "";
  EXPECT_NE(a, b);
  b = a;
  b.last = false;
  EXPECT_NE(a, b);
}

TEST(PanelPlacement, ScreenIndex) {
  const std::vector<ui::Rect> twoScreens{{0, 0, 1000, 800}, {1000, 0, 1000, 800}};
  // The midpoint decides first: an anchor at 990 with width 20 has its middle at 1000, which
  // belongs to the second screen. When the midpoint is on no screen, as at 2000,810, an overlapped
  // or near screen is still chosen. An anchor farther off, with no area at all, with negative
  // width or with non-finite numbers gives none.
  struct Case {
    const char* what;
    ui::Rect anchor;
    std::optional<size_t> index;
  } cases[] = {
      {"inside the first", {100, 100, 2, 18}, 0},
      {"inside the second", {1500, 100, 2, 18}, 1},
      {"midpoint on the shared edge", {990, 100, 20, 18}, 1},
      {"partly off every screen, touching the second", {1900, 790, 200, 40}, 1},
      {"zero-width caret", {300, 300, 0, 18}, 0},
      {"zero by zero", {300, 300, 0, 0}, std::nullopt},
      {"negative width", {300, 300, -2, 18}, std::nullopt},
      {"NaN", {NAN, 300, 2, 18}, std::nullopt},
      {"infinite", {INFINITY, 300, 2, 18}, std::nullopt},
      {"infinite size", {0, 0, INFINITY, 18}, std::nullopt},
      {"off every screen", {5000, 5000, 2, 18}, std::nullopt},
      {"below the first, less than its height away", {100, -60, 2, 18}, 0},
      {"right of the second, less than its width away", {2100, 100, 2, 18}, 1},
      {"below both, nearer the second", {1200, -300, 2, 18}, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(PanelPlacement::screenIndex(c.anchor, twoScreens), c.index) << c.what;
  // With no screens there is no index to return, even for a good anchor.
  EXPECT_EQ(PanelPlacement::screenIndex(ui::Rect{1, 1, 2, 2}, {}), std::nullopt);
  // The same choice must hold for the platform's own rectangle type.
  EXPECT_EQ(PanelPlacement::screenIndex(platform::Rect{1500, 100, 2, 18}, {{0, 0, 1000, 800}, {1000, 0, 1000, 800}}), 1u);
}

}  // namespace
}  // namespace zavo::frontend
