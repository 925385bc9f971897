// The records of the scored members: their replay ranks from the recent-word hints, and the
// personal switches that zero their weights for one pass.
#include <gtest/gtest.h>

#include <map>

#include "core/logic/rerank/tests/rerank_fixture.h"

namespace zavo::logic {
namespace {

using testing::cand;
using testing::RerankTest;

// The tests read their results from state.select_info->rp, the trace that a pass leaves while
// select_details is on, so trace() and records() may be called only after a run.
class ScoredRecordsTest : public RerankTest {
 protected:
  void SetUp() override {
    RerankTest::SetUp();
    shared().select_details = true;
    host.input_code = "shiyan";
    state.history = {"我们"};
  }
  const JValue& trace() const { return *state.select_info->rp; }
  // Text -> {replay rank, recent mark} of every record in the trace.
  std::map<std::string, std::pair<int64_t, int64_t>> records() const {
    // Keyed by text, so a text that came up twice in the trace would leave just its last record
    // here.
    std::map<std::string, std::pair<int64_t, int64_t>> out;
    for (const auto& r : trace().get("g")->items())
      out[r.get("t")->as_string()] = {r.get("r")->as_int(), r.get("rec")->as_int()};
    return out;
  }
  std::vector<Cand> list() const { return {cand("实验", 6), cand("试验", 6), cand("事宴", 6)}; }
};

TEST_F(ScoredRecordsTest, HintsForThisInputSetTheReplayOrderAndTheRecentMarks) {
  using Want = std::map<std::string, std::pair<int64_t, int64_t>>;
  // Hints count only while active and when their input equals the host's code. In the first row 事宴
  // takes rank 1 as placed, the two unplaced members follow in list order as 2 and 3, and 试验
  // carries the mark. In the other rows the list order stays 1, 2, 3 with no mark.
  struct Case {
    const char* name;
    bool active;
    std::string input;
    Want want;
  } cases[] = {
      {"hinted", true, "shiyan", {{"事宴", {1, 0}}, {"实验", {2, 0}}, {"试验", {3, 1}}}},
      {"other input", true, "shi", {{"实验", {1, 0}}, {"试验", {2, 0}}, {"事宴", {3, 0}}}},
      {"inactive", false, "shiyan", {{"实验", {1, 0}}, {"试验", {2, 0}}, {"事宴", {3, 0}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The list is the same in each row, so shared state is reset first, and select_details is then
    // set again for the trace.
    testing::reset_shared();
    shared().select_details = true;
    state.hints = RankHints{};
    state.hints.active = c.active;
    state.hints.input = c.input;
    state.hints.positions = {{"事宴", 1}};  // only the third member was placed
    state.hints.recent = {{"试验", 1}};
    run(list());
    EXPECT_EQ(records(), c.want);
  }
}

TEST_F(ScoredRecordsTest, PersonalSwitchesZeroTheirWeightForThePass) {
  const struct {
    const char* option;
    const char* param;
    double configured;
  } cases[] = {{"zavo_recent_off", "mu", 0.6}, {"zavo_pairs_off", "pg", 1.5}, {"zavo_corr_off", "cg", 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    // The run without the switch shows the configured weight, so the zero afterwards can come only
    // from the switch and not from the configuration.
    host.options.erase(c.option);
    run(list());
    EXPECT_DOUBLE_EQ(trace().get("ucfg")->get(c.param)->as_double(), c.configured);
    host.options.insert(c.option);
    run(list());
    EXPECT_EQ(trace().get("ucfg")->get(c.param)->as_double(), 0.0);
    // Taken out again so that the next row runs with one switch at a time.
    host.options.erase(c.option);
  }
}

}  // namespace
}  // namespace zavo::logic
