/*
 * Pins how FilterConfig::load turns raw reader values into settings: what absent keys give, which
 * numbers are bounded or rejected, and how mixed_mode relates to the older switches. Most tests
 * load straight from an in-memory MapConfig. The last one puts an OverlayConfigReader in between,
 * so textual overrides must arrive as the same typed fields.
 */
#include "core/logic/filter_config.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/logic/overrides.h"
#include "core/logic/tests/fakes.h"

namespace zavo::logic {
namespace {

TEST(FilterConfig, Defaults) {
  fakes::MapConfig empty;
  FilterConfig f = FilterConfig::load(empty);
  EXPECT_EQ(f.code_pattern, "[a-z]{2,}");
  EXPECT_EQ(f.scan_limit, 80);
  EXPECT_EQ(f.badge, "◇");
  EXPECT_EQ(f.badge2, "◈");
  // The dictionary can stand in this list because it tests false while no name is set.
  EXPECT_FALSE(f.lattice_beam || f.dictionary || f.mixed_dict_letter || f.mixed_unk_letter ||
               f.mixed_edge || f.mixed_cap_pinyin || f.mixed_case_variant || f.mixed_lower_extra ||
               f.mixed_ctx_mode);
  EXPECT_EQ(f.unified.alpha, 0.05);
  EXPECT_TRUE(f.mixed && f.mixed_lower && f.typo && f.stage2);
}

TEST(FilterConfig, ClampsAndFloors) {
  fakes::MapConfig c;
  // Bounds differ by key: freq_beta and gate_margin are raised to 0, while mixed_margin keeps its
  // -1. An infinite pair_gamma becomes 1.5.
  c.doubles["llm_rerank/freq_beta"] = -2;
  c.doubles["llm_rerank/pair_gamma"] = INFINITY;
  c.doubles["llm_rerank/gate_margin"] = -0.5;
  c.doubles["llm_rerank/mixed_margin"] = -1;
  c.ints["llm_rerank/gen_k"] = 0;
  // Too large a number is cut to its key's maximum, here 40 to 15. Lower bounds differ as well:
  // lattice_beam may be 0, gen_k may not.
  c.ints["llm_rerank/lattice_homophones"] = 40;
  c.ints["llm_rerank/lattice_beam"] = -3;
  c.ints["llm_rerank/typo_keep"] = 99;
  c.ints["llm_rerank/typo_beam_corr"] = 0;
  c.ints["llm_rerank/lattice_abbrev"] = 100;
  c.ints["llm_rerank/typo_min_chars"] = 1;
  c.ints["llm_rerank/max_candidates"] = -5;
  // An empty dictionary name counts as no dictionary, but an empty badge is kept as given.
  c.strings["translator/dictionary"] = "";
  c.strings["llm_rerank/badge"] = "";
  // NaN leaves alpha at its default 0.05, while 0 is a real value for qa. Keys are case-sensitive,
  // so the 9 under "Alpha" never reaches alpha.
  c.doubles["llm_rerank/unified/alpha"] = NAN;
  c.doubles["llm_rerank/unified/qa"] = 0;
  c.doubles["llm_rerank/unified/Alpha"] = 9;
  FilterConfig f = FilterConfig::load(c);
  EXPECT_EQ(f.freq_beta, 0);
  EXPECT_EQ(f.pair_gamma, 1.5);
  EXPECT_EQ(f.gate_margin, 0);
  EXPECT_EQ(f.mixed_margin, -1);
  EXPECT_EQ(f.gen_k, 1);
  EXPECT_EQ(f.lattice_homophones, 15);
  EXPECT_EQ(f.lattice_beam, 0);
  EXPECT_EQ(f.typo_keep, 30);
  EXPECT_EQ(f.typo_beam_corr, 1);
  EXPECT_EQ(f.lattice_abbrev, 60);
  EXPECT_EQ(f.typo_min_chars, 2);
  EXPECT_EQ(f.max_candidates, -5);
  EXPECT_FALSE(f.dictionary);
  EXPECT_EQ(f.badge, "");
  EXPECT_EQ(f.unified.alpha, 0.05);
  EXPECT_EQ(f.unified.qa, 0);

  c.ints["llm_rerank/lattice_homophones"] = 0;
  c.strings["translator/dictionary"] = "rime_ice";
  f = FilterConfig::load(c);
  EXPECT_EQ(f.lattice_homophones, 1);
  EXPECT_EQ(f.dictionary, "rime_ice");
}

TEST(FilterConfig, MixedModeWins) {
  fakes::MapConfig c;
  c.bools["llm_rerank/mixed"] = true;
  c.bools["llm_rerank/mixed_lower"] = true;
  // When mixed_mode is present it overrules both booleans: 0 turns both off, 1 leaves just mixed
  // on.
  c.ints["llm_rerank/mixed_mode"] = 0;
  FilterConfig f = FilterConfig::load(c);
  EXPECT_FALSE(f.mixed);
  EXPECT_FALSE(f.mixed_lower);
  c.ints["llm_rerank/mixed_mode"] = 1;
  f = FilterConfig::load(c);
  EXPECT_TRUE(f.mixed);
  EXPECT_FALSE(f.mixed_lower);
  c.ints["llm_rerank/mixed_mode"] = 2;
  EXPECT_TRUE(FilterConfig::load(c).mixed_lower);
}

TEST(FilterConfig, ThroughOverlay) {
  fakes::MapConfig schema;
  schema.ints["llm_rerank/gen_k"] = 4;
  schema.bools["llm_rerank/typo"] = true;
  // Override values are text, so "7", "off" and "0.25" have to parse as an integer, a boolean and
  // a double.
  RuntimeOverrides::Snapshot snap{3, {{"llm_rerank/gen_k", "7"},
                                      {"llm_rerank/typo", "off"},
                                      {"llm_rerank/unified/mu", "0.25"},
                                      {"llm_rerank/badge", "*"}}};
  OverlayConfigReader overlay(schema, snap);
  FilterConfig f = FilterConfig::load(overlay);
  EXPECT_EQ(f.gen_k, 7);
  EXPECT_FALSE(f.typo);
  EXPECT_EQ(f.unified.mu, 0.25);
  EXPECT_EQ(f.badge, "*");
}

}  // namespace
}  // namespace zavo::logic
