#include "core/logic/ai_backend.h"

#include <gtest/gtest.h>

#include "core/logic/text.h"

namespace zavo::logic {
namespace {

// Only the pure slots: everything else keeps the interface's defaults.
class BareBackend : public AiBackend {
 public:
  ScoreOutcome score(const std::string&, const std::vector<std::string>&, bool) override {
    return {};
  }
  bool prepare(const std::string&) override { return false; }
  bool is_ready() override { return false; }
};

TEST(AiBackend, Defaults) {
  BareBackend b;
  auto a = b.score_async("", {"a", "b"}, "ab", false);
  EXPECT_EQ(a.state, 2);
  EXPECT_EQ(a.reason, "unsupported");
  auto sg = b.score_gen("", {"a"}, "a", 3, 0);
  EXPECT_FALSE(sg.ok || sg.gen_ok);
  EXPECT_EQ(sg.reason, "not_tried");
  EXPECT_EQ(sg.gen_reason, "not_tried");
  auto g = b.generate("", "ni", 3, false);
  EXPECT_FALSE(g.ok);
  EXPECT_EQ(g.reason, "unsupported");
  EXPECT_EQ(b.status(), "{}");
  EXPECT_FALSE(b.lattice("", "", 1, 1, 1, 0, false).has_value());
  auto m = b.mixed("", "", 1, 1, 1, {}, false);
  EXPECT_FALSE(m.ok);
  EXPECT_TRUE(m.reason.empty() && m.paths.empty() && !m.margin);
  auto t = b.typo("", "", 1, 1, 1, 1, 1, "");
  EXPECT_FALSE(t.ok);
  EXPECT_EQ(t.base_score, 0);
  EXPECT_FALSE(b.word_freq("x").has_value());
  EXPECT_EQ(b.budget_ms(), 40.0);
  EXPECT_EQ(b.n_seq_max(), 11);
  EXPECT_EQ(b.timeouts(), 0);
  EXPECT_FALSE(b.is_daemon() || b.has_generate() || b.has_fix_note() || b.fg_changed());
  EXPECT_FALSE(b.lookup_take().has_value());
  EXPECT_FALSE(b.llm_context().has_value());
}

TEST(AiBackend, MatchCode) {
  BareBackend b;
  EXPECT_TRUE(b.match_code("", "anything at all"));
  EXPECT_TRUE(b.match_code("[a-z]{2,}", "ni"));
  EXPECT_FALSE(b.match_code("[a-z]{2,}", "n"));
  EXPECT_FALSE(b.match_code("[a-z]{2,}", "ni3"));
  // A pattern that does not compile matches exactly four-character codes.
  EXPECT_TRUE(b.match_code("([a-z", "abcd"));
  EXPECT_FALSE(b.match_code("([a-z", "abc"));
  EXPECT_TRUE(b.match_code("([a-z", "wxyz"));
  EXPECT_TRUE(b.match_code("(ab)+", "abab"));
}

TEST(AiBackend, MatchCodeCannotStall) {
  BareBackend b;
  // Each of these backtracks exponentially on a long near-match; a stall would hang the test.
  std::string near(255, 'a');
  near += 'c';
  std::string optional_run;
  for (int i = 0; i < 40; ++i) optional_run += "a?";
  optional_run += std::string(40, 'a');
  for (const std::string& p : {std::string("(a|a)*"), std::string("(a+)+b"),
                               std::string("(a*)*b"), optional_run}) {
    SCOPED_TRACE(p);
    EXPECT_FALSE(b.match_code(p, near));
  }
  EXPECT_TRUE(b.match_code("(a|a)*", std::string(200, 'a')));
  EXPECT_TRUE(b.match_code(optional_run, std::string(60, 'a')));
  // Repeated groups are ordinary patterns, not refused: syllables joined by apostrophes.
  EXPECT_TRUE(b.match_code("(?:[a-z]+')*[a-z]+", "xi'an"));
  EXPECT_FALSE(b.match_code("(?:[a-z]+')*[a-z]+", "xi''an"));
  // What cannot run without backtracking, or is too long, takes the four-character fallback.
  EXPECT_TRUE(b.match_code("(a)\\1", "wxyz"));
  EXPECT_FALSE(b.match_code("(a)\\1", "aa"));
  EXPECT_FALSE(b.match_code(std::string(300, 'a'), std::string(300, 'a')));
  EXPECT_TRUE(b.match_code(std::string(300, 'a'), "abcd"));
  // Nested counted repeats multiply into an automaton too big to run on every key: fallback.
  const std::string nested = "((a{0,30}){0,30}){0,30}b";
  EXPECT_FALSE(b.match_code(nested, std::string(255, 'a') + "b"));
  EXPECT_TRUE(b.match_code(nested, "wxyz"));
  EXPECT_TRUE(b.match_code("[a-z]{2,30}", "ab"));
  EXPECT_FALSE(b.match_code("[a-z]{2,30}", "a"));
  EXPECT_TRUE(b.match_code("(?:[a-z]{1,6}')*[a-z]{1,6}", "xi'an"));
  // Over-long codes are not matched at all.
  EXPECT_FALSE(b.match_code("[a-z]+", std::string(1000, 'a')));
  EXPECT_TRUE(b.match_code("[a-z]+", std::string(256, 'a')));
}

}  // namespace
}  // namespace zavo::logic
