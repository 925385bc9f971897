/*
 * Checks the unified score against numbers that can be worked out by hand from the default
 * parameters and a few small features. The tests go from single parameters and scores through
 * lambda and the full order to the gate and the second-stage comparison. Many expected values come
 * straight from the defaults in UnifiedParams, so changing a default there means reworking them
 * here.
 */
#include "core/logic/unified.h"

#include <gtest/gtest.h>

#include <cmath>

namespace zavo::logic {
namespace {

// Without lm the feature keeps has_lm false, which differs from a model score of 0: once lambda is
// above 0 it scores minus infinity.
Feat feat(int32_t rank, std::optional<double> lm = std::nullopt) {
  Feat f;
  f.rank = rank;
  if (lm) {
    f.lm = *lm;
    f.has_lm = true;
  }
  return f;
}

TEST(Unified, Params) {
  UnifiedParams p;
  EXPECT_EQ(&UnifiedParams::names(), &UnifiedParams::names());
  ASSERT_EQ(UnifiedParams::names().size(), 17u);
  EXPECT_EQ(UnifiedParams::names().front(), "alpha");
  EXPECT_EQ(UnifiedParams::names().back(), "qa");
  EXPECT_FALSE(p.set("Alpha", 1));
  EXPECT_EQ(p.alpha, 0.05);
  EXPECT_TRUE(p.set("alpha", 1));
  EXPECT_EQ(p.alpha, 1);
  EXPECT_TRUE(p.set("nc_min_chars", -INFINITY));
  EXPECT_EQ(p.nc_min_chars, -INFINITY);
  EXPECT_TRUE(p.set("qa", 0));
  EXPECT_EQ(p.qa, 0);
}

TEST(Unified, Score) {
  UnifiedParams p;
  // ln 1 is 0 and the default history terms are 0 too, so rank 1 is the zero point of the scale.
  EXPECT_EQ(unified_score(feat(1), p, 0, 0), 0.0);
  EXPECT_DOUBLE_EQ(unified_score(feat(2), p, 0, 0), -0.05 * std::log(2.0));
  Feat f = feat(1);
  f.dict_weight = 1e6;
  f.has_dict_weight = true;
  EXPECT_EQ(unified_score(f, p, 0, 0), 0.0);  // beta 0: no weight term at all
  EXPECT_EQ(unified_score(feat(1), p, 0.5, 0), -INFINITY);
  // 0.5 * (-3 - (-1)) = -1; the rank term adds nothing.
  EXPECT_DOUBLE_EQ(unified_score(feat(1, -3.0), p, 0.5, -1.0), -1.0);
  Feat h = feat(1);
  h.recent = 1;
  h.fuzzy = true;
  h.sticky = true;
  h.qa_value = 0.1;
  h.has_qa = true;
  // Recent gives 0.6, fuzzy takes 3, sticky gives 1.5 and the qa term is 5 * 0.1 = 0.5.
  EXPECT_DOUBLE_EQ(unified_score(h, p, 0, 0), 0.6 - 3 + 1.5 + 0.5);
  h.blocked = true;
  EXPECT_EQ(unified_score(h, p, 0, 0), -INFINITY);
}

TEST(Unified, Lambda) {
  UnifiedParams p;
  // (2 - 1) / (4 - 1) = 1/3 of the full weight; from four context characters on it is capped at 1.
  EXPECT_DOUBLE_EQ(unified_lam(p, 2, 5, true, 2), 1.0 / 3);
  EXPECT_DOUBLE_EQ(unified_lam(p, 3, 5, true, 2), 2.0 / 3);
  EXPECT_DOUBLE_EQ(unified_lam(p, 9, 5, true, 2), 1.0);
  EXPECT_DOUBLE_EQ(unified_lam(p, 2, 2, true, 2), 1.0 / 6);
  // With at most one context character the top candidate's length decides: five characters are
  // below nc_min_chars, six reach it.
  EXPECT_EQ(unified_lam(p, 1, 5, true, 5), 0.0);
  EXPECT_EQ(unified_lam(p, 1, 5, true, 6), 1.0);
  EXPECT_EQ(unified_lam(p, 1, 2, true, 6), 0.5);
  EXPECT_EQ(unified_lam(p, 9, 5, false, 6), 0.0);
  EXPECT_EQ(unified_lam(p, 0, 5, true, -1), 0.0);
  // Only one or two letters count as a short input; three take the full weight.
  for (int len = 1; len <= 4; ++len)
    EXPECT_EQ(unified_lam(p, 9, len, true, 2), len < 3 ? 0.5 : 1.0) << len << " letters";
}

TEST(Unified, OrderTiesByRankAndUnscoredSink) {
  UnifiedParams p;
  p.alpha = 0;  // equal scores everywhere
  std::vector<Feat> fs{feat(3), feat(1), feat(2)};
  EXPECT_EQ(unified_order(fs, p, 0).order, (std::vector<int>{1, 2, 0}));

  UnifiedParams d;
  std::vector<Feat> mixed{feat(4), feat(1, -5.0), feat(3), feat(2, -1.0)};
  auto r = unified_order(mixed, d, 1.0);
  // Index 3 scores about -0.035 and index 1 scores -5 - (-1) = -4. Indices 2 and 0 have no model
  // score, tie at minus infinity and follow by rank.
  EXPECT_EQ(r.order, (std::vector<int>{3, 1, 2, 0}));
  EXPECT_EQ(r.lm_best, -1.0);
  EXPECT_EQ(r.scores[2], -INFINITY);
  // With lambda 0 the unscored ones take part by rank.
  EXPECT_EQ(unified_order(mixed, d, 0).order, (std::vector<int>{1, 3, 2, 0}));
  EXPECT_EQ(unified_order({}, d, 1).lm_best, -INFINITY);
}

TEST(Unified, Gates) {
  UnifiedParams p;
  EXPECT_EQ(unified_gate_for(p, 2, 3), 2.5);
  EXPECT_EQ(unified_gate_for(p, 2, 4), 1.5);
  // A single context character is not enough for the short gate, however short the top candidate
  // is.
  EXPECT_EQ(unified_gate_for(p, 1, 2), 1.5);

  std::vector<Feat> fs{feat(1, -2.0), feat(2, -0.6), feat(3, -5.0)};
  std::vector<int> order{1, 2, 0};
  EXPECT_TRUE(unified_gate_top(order, 0, fs, p, 1.0, 1.5));  // 1.4 is not enough
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  // The margin test uses >=, so a lead equal to the gate keeps the model's winner.
  fs[1].lm = -0.5;  // exactly 1.5
  order = {1, 2, 0};
  EXPECT_FALSE(unified_gate_top(order, 0, fs, p, 1.0, 1.5));
  EXPECT_FALSE(unified_gate_top(order, 0, fs, p, 0.0, 1.5));
  fs[1].has_lm = false;  // no margin test: the gate applies
  // A negative gate stands for top_gate, here 1.5.
  EXPECT_TRUE(unified_gate_top(order, 0, fs, p, 1.0, -1));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  std::vector<int> single{1};
  EXPECT_FALSE(unified_gate_top(single, 0, fs, p, 1.0, 1.5));
}

TEST(Unified, Stage2) {
  UnifiedParams p;
  // alpha * ln 2 is the prior's gap between ranks 1 and 2; a lead of exactly that much does not
  // win.
  double t = 0.05 * 0.6931471805599453;
  EXPECT_TRUE(unified_stage2_wins(p, 1.0, 0.0, t * 1.01));
  EXPECT_FALSE(unified_stage2_wins(p, 1.0, 0.0, t));
  EXPECT_FALSE(unified_stage2_wins(p, 0.0, 0.0, 5.0));
  EXPECT_FALSE(unified_stage2_wins(p, 1.0, std::nullopt, 5.0));
}

TEST(Unified, Chars) {
  EXPECT_EQ(unified_chars("中文"), 2);
  // Malformed text is counted in bytes.
  EXPECT_EQ(unified_chars("a\xFF"), 2);
  EXPECT_EQ(unified_han_count("中a文"), 2);
}

}  // namespace
}  // namespace zavo::logic
