// The filter entry and the reranking pass against the fake host and the scripted backend.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>

#include "core/logic/rerank/tests/rerank_fixture.h"

namespace zavo::logic {
namespace {

using testing::cand;
using testing::RerankTest;
using testing::texts;

// Runs the filter over short hand-made lists and checks the menu order, the record left in
// state.select_info and the files written. SetUp fixes a six-letter input and a context long
// enough for the model's scores to count, and each test changes what it needs. A scripted score of
// 0.0 marks the text the model prefers. info() dereferences the record, so it is read after run().
// Tests with case tables reset the shared state before each case.
class FilterTest : public RerankTest {
 protected:
  void SetUp() override {
    RerankTest::SetUp();
    host.input_code = "shiyan";
    state.history = {"我们"};  // two Han characters: the model's scores count
  }
  // Three full-input candidates and one shorter one.
  std::vector<Cand> list() const {
    // The second argument is the end in the input: 6 covers all of "shiyan", 3 just "shi".
    return {cand("实验", 6), cand("试验", 6), cand("事宴", 6), cand("是", 3)};
  }
  const SelectInfo& info() const { return *state.select_info; }
};

TEST_F(FilterTest, ScoringStatusText) {
  struct Case {
    const char* name;
    bool ai = true;
    bool fail = false;
    std::string reason;
    std::string want;
  };
  // A failed score shows as "skip:" with the backend's reason, or "nil" when the reason is empty.
  // "miss" means the scores came from the backend, not from the cache.
  const Case cases[] = {
      {"ai_off", false, false, "", "off"},
      {"scored", true, false, "", "miss"},
      {"timeout", true, true, "timeout", "skip:timeout"},
      {"no_reason", true, true, "", "skip:nil"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh shared state keeps a case from being answered by results of the one before.
    testing::reset_shared();
    if (c.ai) host.options.insert("ai_rerank");
    else host.options.erase("ai_rerank");
    backend.fail_score = c.fail;
    backend.fail_reason = c.reason;
    run(list());
    EXPECT_EQ(info().s1, c.want);
  }
}

TEST_F(FilterTest, SecondPassIsAnsweredFromTheCacheUntilTheContextChanges) {
  backend.text_scores = {{"事宴", 0.0}};
  const auto first = run(list());
  EXPECT_EQ(info().s1, "miss");
  EXPECT_EQ(first.front().text, "事宴");
  const auto scores = [&] { return std::count(backend.calls.begin(), backend.calls.end(), "score"); };
  // Counted after the first pass, so an equal count later proves that the second pass sent nothing
  // to the backend.
  const auto calls = scores();
  const auto again = run(list());
  EXPECT_EQ(info().s1, "hit");
  EXPECT_EQ(texts(again), texts(first));
  EXPECT_EQ(scores(), calls);
  // The history is the model's context, so the same list has to be scored again.
  state.history = {"他们"};
  run(list());
  EXPECT_EQ(info().s1, "miss");
}

TEST_F(FilterTest, ModelWinnerTakesTheBadgeAndTheShortCandidateKeepsItsSlot) {
  backend.text_scores = {{"事宴", 0.0}};
  const auto menu = run(list());
  // The winner moves from third to first and the other two keep their order behind it. 是 covers
  // three of the six letters, so it isn't ranked with them and stays fourth.
  ASSERT_EQ(texts(menu), (std::vector<std::string>{"事宴", "实验", "试验", "是"}));
  EXPECT_EQ(menu[0].comment, "\xE2\x97\x87");
  EXPECT_TRUE(menu[0].modified);  // a librime candidate: the comment goes back to its entry
  EXPECT_TRUE(menu[1].comment.empty());
  EXPECT_EQ(info().gate_aux, 3);
  EXPECT_EQ(info().alt_head, "实验");
  // Ranks count from 1: third in the source, first in the menu.
  EXPECT_EQ(info().orig_rank("事宴"), 3);
  EXPECT_EQ(info().final_rank("事宴"), 1);
}

TEST_F(FilterTest, GroupChoice) {
  struct Case {
    const char* name;
    std::string input;
    std::vector<Cand> list;
    std::string preferred;  // scored far above the rest
    std::vector<std::string> want;
  };
  // In the first case one candidate alone covers all nine letters, so it stays in front and the
  // pair ending at 6 is reranked. In the second the largest end left is 3, and the winner leads
  // that group. In the third five candidates share the full end.
  const Case cases[] = {
      {"two_char_pair_before_a_lone_full",
       "shiyanshi",
       {cand("实验室", 9), cand("实验", 6), cand("试验", 6), cand("是", 3)},
       "试验",
       {"实验室", "试验", "实验", "是"}},
      {"largest_end_when_nothing_else",
       "shiyanshi",
       {cand("实验室", 9), cand("是", 3), cand("式", 3), cand("shi", 3)},
       "式",
       {"实验室", "式", "是", "shi"}},
      {"unscored_members_keep_their_order",
       "shiyan",
       {cand("实验", 6), cand("试验", 6), cand("事宴", 6), cand("时宴", 6), cand("诗眼", 6)},
       "事宴",
       {"事宴", "实验", "试验", "时宴", "诗眼"}},
  };
  // With room for three scored texts, the last two of the five-candidate case go unscored and must
  // stay behind in source order.
  host.cfg.ints["llm_rerank/max_candidates"] = 3;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::reset_shared();
    host.input_code = c.input;
    backend.text_scores = {{c.preferred, 0.0}};
    EXPECT_EQ(texts(run(c.list)), c.want);
  }
}

// The same score that wins elsewhere neither moves 事宴 nor sets a badge once the history is empty.
TEST_F(FilterTest, WithoutContextTheModelDoesNotMoveTheHead) {
  state.history.clear();
  backend.text_scores = {{"事宴", 0.0}};
  const auto menu = run(list());
  EXPECT_EQ(menu[0].text, "实验");
  EXPECT_TRUE(menu[0].comment.empty());
}

TEST_F(FilterTest, ShortRankingSetsTheCapAndLeavesTheListAlone) {
  // A backend that answers for two of the texts only.
  struct Short : fakes::ScriptedBackend {
    ScoreOutcome score(const std::string& c, const std::vector<std::string>& t, bool e) override {
      // Records how many texts each call asked for, before the answer is cut.
      sent.push_back(t.size());
      ScoreOutcome o = ScriptedBackend::score(c, t, e);
      // Two results for three texts is a short answer, which the filter must not use to reorder
      // the list.
      if (o.ranking.size() > 2) o.ranking.resize(2);
      return o;
    }
    std::vector<size_t> sent;
  } b;
  b.text_scores = {{"事宴", 0.0}};
  const auto menu = run(list(), &b);
  EXPECT_EQ(texts(menu), texts(list()));
  EXPECT_EQ(info().s1, "cap2");
  EXPECT_TRUE(shared().score_cap_on);
  EXPECT_NE(read("llm_errors.txt").find(" max_candidates=10 核心仅返回 2 个候选，打分组降到 2"),
            std::string::npos);
  run(list(), &b);
  // The first pass asks for three texts and gets two; the second keeps to the cap and asks for
  // two.
  EXPECT_EQ(b.sent, (std::vector<size_t>{3, 2}));
}

TEST_F(FilterTest, EmptySourceGivesAnEmptyMenuAndAnExhaustedLine) {
  const auto menu = run({});
  EXPECT_TRUE(menu.empty());
  EXPECT_EQ(info().ft, "");
  EXPECT_EQ(info().of, "");
  const std::string& line = shared().stats_ring[0];
  // len=6 is the length of "shiyan"; no candidate was read, yet the source counts as exhausted.
  EXPECT_NE(line.find(" len=6 native=0() cap=0 ok=1 stuck=0 exhausted=1"), std::string::npos) << line;
}

TEST_F(FilterTest, PinnedHeadAndCustomEmojiGoBack) {
  std::vector<Cand> l = {cand("甲", 6), cand("乙", 6), cand("实验", 6), cand("试验", 6),
                         cand("😀", 6, "emoji_custom"), cand("事宴", 6),
                         cand("🎉", 6, "emoji_custom_head")};
  l[0].pinned = l[1].pinned = true;
  backend.text_scores = {{"事宴", 0.0}};
  const auto menu = run(l);
  // The pinned pair first, the head emoji right after the first candidate, the other after 试验
  // wherever it went; under a pinned head the reranked winner shows no badge.
  EXPECT_EQ(texts(menu), (std::vector<std::string>{"甲", "🎉", "乙", "事宴", "实验", "试验", "😀"}));
  EXPECT_TRUE(menu[3].comment.empty());
}

TEST_F(FilterTest, FastRefreshLowersBothBudgetsForOneCall) {
  struct Watch : fakes::ScriptedBackend {
    std::optional<std::vector<PathScore>> lattice(const std::string&, const std::string&, int32_t,
                                                  int32_t, int32_t budget, int32_t, bool) override {
      lattice_budgets.push_back(budget);
      // The score budget is read inside the lattice call, since it is lowered only while a pass
      // runs.
      score_budgets.push_back(budget_ms());
      return std::nullopt;
    }
    std::vector<int32_t> lattice_budgets;
    std::vector<double> score_budgets;
  } b;
  host.input_code = "womenjintianqu";
  std::vector<Cand> l = {cand("我们今天去吧", 14), cand("我们金田去吧", 14)};
  // The pass compares the option with the value kept in state. False against a set option counts
  // as a refresh, so the first run gets 10 for both budgets; the second sees no change and gets 80
  // and 60.
  state.refresh_option = false;
  host.options.insert("_zavo_refresh");
  run(l, &b);
  run(l, &b);  // unchanged option: the configured budgets
  EXPECT_EQ(b.lattice_budgets, (std::vector<int32_t>{10, 80}));
  EXPECT_EQ(b.score_budgets, (std::vector<double>{10.0, 60.0}));
  EXPECT_EQ(b.budget, 60.0);
}

TEST_F(FilterTest, ExceptionsOfAnyKindLeaveTheListAndTheBudgetAsTheyWere) {
  struct Throws : fakes::ScriptedBackend {
    ScoreOutcome score(const std::string&, const std::vector<std::string>&, bool) override {
      // An int passes by a handler for std::exception, so this needs a catch for everything.
      throw 42;  // not a standard exception
    }
  } b;
  // A budget other than the backend's 60 makes the check below meaningful: 60 afterwards shows
  // that it was put back.
  host.cfg.ints["llm_rerank/score_budget_ms"] = 25;
  host.cfg.bools["llm_rerank/debug_latency"] = true;
  const auto menu = run(list(), &b);
  EXPECT_EQ(texts(menu), texts(list()));
  EXPECT_EQ(b.budget, 60.0);
  // A flag left set would make the next pass report itself as stuck.
  EXPECT_FALSE(state.in_rerank);
  EXPECT_NE(read("llm_errors.txt").find("unknown exception"), std::string::npos);
}

TEST_F(FilterTest, TimeoutsMarkTheMenuStale) {
  backend.fail_score = true;
  backend.fail_reason = "timeout";
  // The failed pass marks the menu stale, and the next successful one must clear the mark again.
  run(list());
  EXPECT_EQ(host.properties["_zavo_stale"], "1");
  backend.fail_score = false;
  run(list());
  EXPECT_EQ(host.properties["_zavo_stale"], "");
}

TEST_F(FilterTest, AnomalyDumpsAreSpacedAndOnlyForPlausibleInput) {
  host.input_code = "xq";
  std::vector<Cand> l = {cand("学期", 2), cand("需求", 2)};
  run(l);
  // The second run falls within the 30 seconds after the first dump, so it must add nothing.
  run(l);
  const std::string diag = read("zavo_diag.txt");
  EXPECT_EQ(diag.find("=== "), 0u);
  // Searching from 1 skips the header found at 0, so a match would be a second dump.
  EXPECT_EQ(diag.find("=== ", 1), std::string::npos);  // one dump within 30 seconds
  EXPECT_NE(diag.find(" lua anomaly=native "), std::string::npos);
  EXPECT_NE(diag.find("recent filter calls (oldest first): time input_len native(types) cap ok "
                      "stuck exhausted\n  "),
            std::string::npos);
  clock.advance(31);
  // The 31 seconds have used up the spacing, so an unchanged file here is due to the input alone.
  host.input_code = "iou";
  run(l);
  EXPECT_EQ(read("zavo_diag.txt"), diag);
  // A clock set back counts as time gone by.
  clock.advance(-3600);
  host.input_code = "xq";
  // Set by hand to look like an earlier pass that never finished.
  state.in_rerank = true;
  run(l);
  EXPECT_NE(read("zavo_diag.txt").find(" lua anomaly=stuck "), std::string::npos);
}

TEST_F(FilterTest, TailKeepsTwoFullInputSentences) {
  run(list());
  RerankFilter f(host, state, &backend);
  f.config();
  // keep_tail is called without a pass here, so the configuration and the input it compares ends
  // with are set by hand.
  f.last_input = "shiyan";
  std::vector<bool> kept;
  for (int i = 0; i < 4; ++i) kept.push_back(f.keep_tail(cand("实验" + std::to_string(i), 6, "sentence")));
  // Two sentences over the full input are kept and later ones dropped. Other types and sentences
  // with a shorter end aren't counted.
  EXPECT_EQ(kept, (std::vector<bool>{true, true, false, false}));
  EXPECT_TRUE(f.keep_tail(cand("实验", 6, "phrase")));
  EXPECT_TRUE(f.keep_tail(cand("实验", 3, "sentence")));

  host.cfg.ints["llm_rerank/sentence_keep"] = 5;
  // Makes the next filter read the changed sentence_keep.
  reset_configs();
  RerankFilter g(host, state, &backend);
  g.config();
  g.last_input = "shiyan";
  const std::string six = "我们今天去吧";
  kept.clear();
  for (const std::string& t : {six, six + "a", six + "b", std::string("我们今天去")})
    kept.push_back(g.keep_tail(cand(t, 6, "sentence")));
  // The third text of six or more characters is dropped although the limit is 5, while the
  // five-character one still passes, so longer sentences have a tighter limit.
  EXPECT_EQ(kept, (std::vector<bool>{true, true, false, true}));
}

TEST_F(FilterTest, TraceRecordsTheHeadAndTheRecords) {
  shared().select_details = true;
  std::vector<Cand> l;
  // 25 candidates exceed both limits: the trace keeps the first 20, and 10 are scored.
  for (int i = 0; i < 25; ++i) l.push_back(cand("实验" + std::to_string(i), 6));
  run(l);
  ASSERT_TRUE(info().rp);
  const JValue& rp = *info().rp;
  EXPECT_EQ(rp.get("nat")->size(), 20u);
  EXPECT_EQ(info().nats.size(), 20u);
  EXPECT_TRUE(info().replayable);
  EXPECT_EQ(rp.get("g")->size(), 10u);  // max_candidates scored
  EXPECT_EQ(rp.get("ucfg")->size(), 17u);
  EXPECT_EQ(rp.get("uni")->as_int(), 1);
  EXPECT_EQ(rp.get("cat")->as_int(), 0);
  EXPECT_EQ(rp.get("c")->as_string(), "我们");
  // Without the trace wanted, nothing is kept.
  shared().select_details = false;
  run(l);
  EXPECT_FALSE(info().rp);
  EXPECT_TRUE(info().nats.empty());
}

TEST_F(FilterTest, LatencyLineHashesAndPool) {
  // FNV-1a of no bytes is its 32-bit offset basis.
  EXPECT_EQ(fnv1a32(""), 0x811c9dc5u);
  host.cfg.bools["llm_rerank/debug_latency"] = true;
  // One generated text is already in the list and the other is new. Their hashes are expected with
  // the suffixes b and g, so the line tells the two origins apart.
  backend.gens.push_back(GenOutcome{true, "", {{"试验", -1.0, 1}, {"诗眼", -2.0, 2}}});
  backend.text_scores = {{"试验", 0.0}};
  run(list());
  const std::string log = read("llm_errors.txt");
  const size_t at = log.find("top in=shiyan bt=");
  ASSERT_NE(at, std::string::npos) << log;
  char want[64];
  std::snprintf(want, sizeof want, "%08xb", fnv1a32("试验"));
  // The search starts at the line's own position, so a hash in an earlier line can't satisfy it.
  EXPECT_NE(log.find(want, at), std::string::npos) << log;
  std::snprintf(want, sizeof want, "%08xg", fnv1a32("诗眼"));
  EXPECT_NE(log.find(want, at), std::string::npos) << log;
  EXPECT_NE(log.find(" sg="), std::string::npos);
  struct stat st{};
  ASSERT_EQ(::stat(dir.file("llm_errors.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // it holds typed input
}

}  // namespace
}  // namespace zavo::logic
