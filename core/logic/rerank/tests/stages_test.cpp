// The added-candidate stages of the pass (generated words, lattice paths, splicing, second stage),
// mixed-language and typo insertion, and the fuzzy and preedit matchers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "core/logic/rerank/tests/rerank_fixture.h"

namespace zavo::logic {
namespace {

using testing::cand;
using testing::RerankTest;
using testing::texts;

// Gives the tests a left context and a small reverse dictionary. Keys join the dictionary name and
// one character, and a character with several readings lists them separated by a space, as 的 does
// with "de di".
class StagesTest : public RerankTest {
 protected:
  void SetUp() override {
    RerankTest::SetUp();
    state.history = {"我们"};
    const std::map<std::string, std::string> readings = {
        {"我", "wo"}, {"的", "de di"}, {"坏", "huai"}, {"了", "le liao"}, {"们", "men"},
        {"门", "men"}, {"今", "jin"}, {"天", "tian"}, {"去", "qu"}, {"你", "ni"}, {"好", "hao"},
        {"女", "nu"}, {"人", "ren"}, {"吧", "ba"}, {"八", "ba"}};
    for (const auto& [ch, r] : readings) host.reverse["zavo|" + ch] = r;
  }
  // Finds a candidate's record in the last trace. A text without a record yields a null value,
  // static so that the returned reference stays valid, and tests check it with is_null(). It needs
  // a run made with select_details on.
  const JValue& trace_record(const std::string& text) {
    static const JValue none;
    const JValue* g = state.select_info->rp->get("g");
    for (const auto& r : g->items())
      if (r.get("t")->as_string() == text) return r;
    return none;
  }
};

TEST_F(StagesTest, GeneratedWordsJoinTheOrdering) {
  shared().select_details = true;
  host.input_code = "shiyan";
  // Two scored members leave 事宴 and 时宴 in the unscored tail, which makes 时宴 a generated word that
  // the menu already holds.
  host.cfg.ints["llm_rerank/max_candidates"] = 2;
  std::vector<Cand> l = {cand("实验", 6), cand("试验", 6), cand("事宴", 6), cand("时宴", 6)};
  // A scored member's text, an unscored member (4th) and a new word.
  backend.gens.push_back(GenOutcome{true, "", {{"试验", -1, 1}, {"时宴", -1, 4}, {"诗眼", 0, 2}}});
  // This score is what brings the new word to the front of the menu checked below.
  backend.text_scores = {{"诗眼", 0.0}};
  const auto menu = run(l);
  EXPECT_EQ(trace_record("试验").get("gen")->as_int(), 1);
  EXPECT_EQ(trace_record("试验").get("gr")->as_int(), 1);
  // 时宴 has rank 4, the id it was generated with and also its place in the original list.
  EXPECT_EQ(trace_record("时宴").get("r")->as_int(), 4);
  EXPECT_EQ(trace_record("诗眼").get("r")->as_int(), 3);  // max(id 2, scored 2 + 1)
  EXPECT_EQ(state.select_info->rp->get("gen")->as_int(), 3);
  // 时宴 entered the ordering and does not come again in the unscored tail.
  EXPECT_EQ(std::count_if(menu.begin(), menu.end(), [](const Cand& c) { return c.text == "时宴"; }), 1);
  EXPECT_EQ(menu.front().text, "诗眼");
  // A generated word has no entry in librime's menu to point back to, so its index is -1.
  EXPECT_EQ(menu.front().index, -1);
}

TEST_F(StagesTest, LatticePathsGetRanksAfterTheScoredOnes) {
  shared().select_details = true;
  host.input_code = "womenjintianqu";
  std::vector<Cand> l = {cand("我们今天去吧", 14), cand("我们今天去八", 14)};
  // With generation off, the ranks after the two scored members can come only from the lattice.
  backend.generate_on = false;
  backend.text_scores = {{"坏路二", -1e10}};
  // Of the five paths two become candidates. 我们今天去吧 is a member already, 坏路二 has the score -1e10
  // and the last text is empty. That leaves 路一 and 路三, which take ranks 3 and 4 without a gap for
  // the dropped path between them.
  backend.lattices.push_back(std::vector<PathScore>{
      {"我们今天去吧", 0}, {"路一", -1}, {"坏路二", -1e10}, {"路三", -2}, {"", 0}});
  run(l);
  EXPECT_EQ(trace_record("路一").get("r")->as_int(), 3);
  EXPECT_EQ(trace_record("路三").get("r")->as_int(), 4);
  EXPECT_TRUE(trace_record("坏路二").is_null());
  EXPECT_EQ(trace_record("路一").get("inr")->as_int(), 0);
  EXPECT_EQ(trace_record("路一").get("o"), nullptr);

  // A beam of 0 turns the lattice off. The first run has already read the configuration, so the
  // new value needs reset_configs() to be seen.
  host.cfg.ints["llm_rerank/lattice_beam"] = 0;
  reset_configs();
  // The call log grows over both runs, so the test compares the count before and after instead of
  // expecting zero.
  const auto before = std::count(backend.calls.begin(), backend.calls.end(), "lattice");
  run(l);
  EXPECT_EQ(std::count(backend.calls.begin(), backend.calls.end(), "lattice"), before);
}

TEST_F(StagesTest, SplicingKeepsTheShownBeginning) {
  shared().select_details = true;
  backend.generate_on = false;
  state.rerank_state.emplace();
  // The previous menu showed 我们今天 for the whole of "womenjintian", and the input now has "qu"
  // added. 我们今天去 is the sentence that continues this beginning.
  state.rerank_state->top = RerankState::Top{"womenjintian", "我们今天", true};
  host.input_code = "womenjintianqu";
  // The spliced sentence stands third, so it lies outside the two scored members and has to be
  // brought in by the splicing.
  host.cfg.ints["llm_rerank/max_candidates"] = 2;
  // librime offers the spliced sentence beyond the scored members: it moves up, scored.
  backend.text_scores = {{"我们今天去", -5.0}};
  std::vector<Cand> l = {cand("我门今天去", 14), cand("我闷今天去", 14), cand("我们今天去", 14, "sentence"),
                         cand("我们", 5)};
  const auto menu = run(l);
  EXPECT_EQ(texts(menu), (std::vector<std::string>{"我们今天去", "我门今天去", "我闷今天去", "我们"}));
  const JValue& r = trace_record("我们今天去");
  ASSERT_FALSE(r.is_null());
  EXPECT_EQ(r.get("spl")->as_int(), 1);
  EXPECT_EQ(r.get("stk")->as_int(), 1);
  // The record carries the model's own score for the sentence, and the next check shows that it
  // keeps the type librime gave it.
  EXPECT_EQ(r.get("s")->as_double(), -5.0);
  EXPECT_EQ(r.get("ty")->as_string(), "sentence");

  // A join that neither librime nor the lexicon's paths offer is no candidate.
  state.rerank_state->top = RerankState::Top{"womenjintian", "我们今天", true};
  // The first run moved the tops on, so both are put back to the state before "qu" was typed.
  state.rerank_state->prev_top.reset();
  const auto joined = run({cand("我门今天去", 14), cand("我闷今天去", 14), cand("我们", 5)});
  EXPECT_EQ(texts(joined), (std::vector<std::string>{"我门今天去", "我闷今天去", "我们"}));

  RerankFilter f(host, state, &backend);
  RerankFilter::Impl impl(f, f.config());
  EXPECT_TRUE(impl.homophones("我们", "我门"));
  // Homophones are compared character by character, so texts of different length do not match,
  // while 们 and 门 share the reading "men". Two empty texts have nothing that differs and count as
  // equal.
  EXPECT_FALSE(impl.homophones("我们", "我"));
  EXPECT_TRUE(impl.homophones("", ""));
  // The menu just built is the top for this input, so the one before it is the anchor; it needs
  // to have covered its whole input.
  EXPECT_EQ(impl.stick_anchor("womenjintianqu")->first, "我们今");
  // A top that covered just part of its input says nothing sure about the whole beginning, so it
  // gives no anchor.
  state.rerank_state->prev_top->whole = false;
  EXPECT_FALSE(impl.stick_anchor("womenjintianqu"));
}

TEST_F(StagesTest, SingleSentenceGetsTheLatticeAlternatives) {
  shared().select_details = true;
  backend.generate_on = false;
  host.input_code = "womenjintianqu";
  // The sentence has exactly five characters, so a minimum of 5 still lets it through. The loop at
  // the end raises the minimum to 6 to keep it out.
  host.cfg.ints["llm_rerank/lattice_min_chars"] = 5;
  const std::vector<Cand> l = {cand("我们今天去", 14, "sentence"), cand("我们", 5), cand("我门", 5)};
  // librime's one sentence and the lexicon's paths are scored in one call, then ordered.
  backend.lattices.push_back(std::vector<PathScore>{{"我们今天去", -1}, {"我们今天区", -2}});
  backend.text_scores = {{"我们今天区", 0.0}, {"我们今天去", -15.0}};
  const auto menu = run(l);
  EXPECT_EQ(texts(menu), (std::vector<std::string>{"我们今天区", "我们今天去", "我们", "我门"}));
  ASSERT_FALSE(backend.calls.empty());
  EXPECT_EQ(backend.calls.front(), "lattice");
  // The sentence and the new path share one score call, which makes their scores comparable and
  // costs a single request.
  EXPECT_EQ(std::count(backend.calls.begin(), backend.calls.end(), "score"), 1);
  EXPECT_EQ(trace_record("我们今天区").get("inr")->as_int(), 0);
  // The scored group ends at 14, the end of the sentence, and not at 5, where the two words end.
  EXPECT_EQ(state.select_info->rp->get("be")->as_int(), 14);

  // A path that loses follows the sentence, ahead of the words after it.
  shared().cache.reset();
  // Context and texts equal those of the first run, so without the cache reset above the old
  // scores would be used again and the swapped ones below would have no effect.
  backend.lattices.push_back(std::vector<PathScore>{{"我们今天去", -1}, {"我们今天区", -2}});
  backend.text_scores = {{"我们今天区", -15.0}, {"我们今天去", 0.0}};
  EXPECT_EQ(texts(run(l)), (std::vector<std::string>{"我们今天去", "我们今天区", "我们", "我门"}));

  // No new path: the group is the first word's, as before.
  backend.calls.clear();
  shared().cache.reset();
  // The one path is the sentence itself. With nothing to compare it to, the pass falls back to the
  // group of 我们 and 我门, which ends at 5.
  backend.lattices.push_back(std::vector<PathScore>{{"我们今天去", -1}});
  backend.text_scores = {{"我门", 0.0}};
  run(l);
  EXPECT_EQ(state.select_info->rp->get("be")->as_int(), 5);
  EXPECT_EQ(backend.calls.front(), "lattice");
  EXPECT_EQ(std::count(backend.calls.begin(), backend.calls.end(), "lattice"), 1);

  // Below the minimum characters the lattice is not asked; nor, without a context, for a
  // sentence too short to be scored from the start of the text.
  for (const auto& [min_chars, history] :
       {std::pair<int, std::vector<std::string>>{6, {"我们"}}, {5, {}}}) {
    // Cleared for each row, since the earlier runs did ask the lattice and the check expects a
    // count of zero.
    backend.calls.clear();
    state.history = history;
    host.cfg.ints["llm_rerank/lattice_min_chars"] = min_chars;
    reset_configs();
    run(l);
    EXPECT_EQ(std::count(backend.calls.begin(), backend.calls.end(), "lattice"), 0) << min_chars;
  }
}

// Sets up a head that covers "women" and leaves "quba" as the rest. The second stage looks up this
// rest by itself and joins the best tail to the first head.
class SecondStageTest : public StagesTest {
 protected:
  void SetUp() override {
    StagesTest::SetUp();
    host.options.insert("ai_stage2");
    host.input_code = "womenquba";
    backend.generate_on = false;
  }
  // Both heads end at 5 of the 9 letters, so they form one group with a rest of four letters.
  std::vector<Cand> list() const { return {cand("我们", 5), cand("我门", 5)}; }
};

TEST_F(SecondStageTest, TailPinnedFirstForAPartialHead) {
  // 去 ends at 2 of "quba" and does not cover the rest, so the choice is between 去吧 and 去八.
  host.queries["quba"] = {cand("去吧", 4), cand("去八", 4), cand("去", 2)};
  // The model prefers the second tail, which shows that the order comes from the scores and not
  // from the query.
  backend.text_scores = {{"去八", 1.0}};
  const auto menu = run(list());
  ASSERT_FALSE(menu.empty());
  EXPECT_EQ(menu[0].text, "我们去八");
  EXPECT_EQ(menu[0].comment, "\xE2\x97\x88");
  EXPECT_EQ(state.select_info->label2, "run");
  // The same input again: the cached tail, no query.
  host.query_log.clear();
  // The cached tail belongs to the same head and rest, so label2 changes from "run" to "hit" and
  // the query log stays empty.
  run(list());
  EXPECT_EQ(state.select_info->label2, "hit");
  EXPECT_TRUE(host.query_log.empty());
}

TEST_F(SecondStageTest, OneUsableTailNeedsNoModelCall) {
  // Just one tail reaches the end of the rest, so there is nothing for the model to decide.
  host.queries["quba"] = {cand("去吧", 4), cand("去", 2)};
  run(list());
  const auto before = backend.calls.size();
  // Drops the cached tail but keeps the scores of the heads. A score call after this point would
  // therefore have to come from the second stage.
  shared().cache->s2.reset();
  run(list());
  EXPECT_EQ(run(list())[0].text, "我们去吧");
  EXPECT_EQ(std::count(backend.calls.begin() + static_cast<std::ptrdiff_t>(before),
                       backend.calls.end(), "score"),
            0);
}

TEST_F(SecondStageTest, ConditionsThatKeepItOut) {
  host.queries["quba"] = {cand("去吧", 4)};
  struct Case {
    const char* name;
    std::function<void(SecondStageTest&)> setup;
  };
  // Each row breaks one condition. The rest "quba" has 4 letters against a minimum of 5, the
  // option is off, the previous input "womenqubaa" was one letter longer, which means a deletion,
  // or there is no left context.
  const Case cases[] = {
      {"rest_too_short", [](SecondStageTest& t) { t.host.cfg.ints["llm_rerank/stage2_min_rest"] = 5; }},
      {"option_off", [](SecondStageTest& t) { t.host.options.erase("ai_stage2"); }},
      {"after_delete",
       [](SecondStageTest& t) {
         t.state.rerank_state.emplace();
         t.state.rerank_state->input = "womenqubaa";
       }},
      {"no_context", [](SecondStageTest& t) { t.state.history.clear(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Undoes what the row before may have changed, before setup breaks the next condition. Without
    // this a later row could pass because of an earlier one.
    testing::reset_shared();
    state.rerank_state.reset();
    state.history = {"我们"};
    host.options.insert("ai_stage2");
    c.setup(*this);
    const auto menu = run(list());
    // The label "-" shows that the stage did not run, which the menu alone could not tell from a
    // run without a result.
    EXPECT_EQ(state.select_info->label2, "-");
    EXPECT_NE(menu[0].text, "我们去吧");
    host.cfg.ints.erase("llm_rerank/stage2_min_rest");
  }
}

TEST_F(SecondStageTest, FullSentenceHeadKeepsFirstPlaceWhenLengthsDiffer) {
  host.input_code = "womenquba";
  // The full sentence has five characters and the joined 我们去吧 has four. With different lengths the
  // sentence stays first and the joined text follows in second place.
  std::vector<Cand> l = {cand("我们去八吧", 9, "sentence"), cand("我们", 5), cand("我门", 5)};
  host.queries["quba"] = {cand("去吧", 4)};
  const auto menu = run(l);
  ASSERT_GE(menu.size(), 2u);
  EXPECT_EQ(menu[0].text, "我们去八吧");
  EXPECT_EQ(menu[1].text, "我们去吧");
}

TEST_F(StagesTest, MixedInsertionPlacesTheModelsSentence) {
  struct Case {
    const char* name;
    std::string input;
    std::optional<double> margin;
    double score;
    std::vector<Cand> menu;
    // Second place needs a candidate to stand behind, which is why some rows have a longer menu.
    int want_pos;  // 1-based, 0: nothing inserted
    std::string want_text;
  };
  const std::string mixed = "我的iPhone坏了";
  // The inserted text has a space on each side of the Latin word, which the model's text lacks.
  const std::string shown = "我的 iPhone 坏了";
  // With a margin of 1.0 a score of 3.0 leads and 0.5 comes second. Without a margin the sentence
  // leads, unless a Chinese candidate covers the whole input, as 我的挨饿 does by ending at 16 of 16
  // letters. Input all in lower case gets nothing here, because the last argument of mixed_insert
  // is false.
  const Case cases[] = {
      {"margin_clear", "wodeiPhonehuaile", 1.0, 3.0, {cand("我的", 4)}, 1, shown},
      {"margin_low", "wodeiPhonehuaile", 1.0, 0.5, {cand("我的", 4), cand("窝", 2)}, 2, shown},
      {"no_margin", "wodeiPhonehuaile", std::nullopt, 0, {cand("我的", 4), cand("窝", 2)}, 1, shown},
      {"no_margin_chinese_whole", "wodeiPhonehuaile", std::nullopt, 0,
       {cand("我的", 4), cand("我的挨饿", 16)}, 2, shown},
      {"lower_case_input", "wodeiphonehuaile", 1.0, 3.0, {cand("我的", 4)}, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host.input_code = c.input;
    backend.mixes.clear();
    backend.mixes.push_back(MixedOutcome{true, "", {{mixed, c.score}}, c.margin});
    // The stage is called directly on a filter's Impl, so no other stage of the pass can change
    // the menu.
    RerankFilter f(host, state, &backend);
    RerankFilter::Impl impl(f, f.config());
    const auto out = impl.mixed_insert(c.menu, c.input, false);
    if (c.want_pos == 0) {
      EXPECT_FALSE(out);
      continue;
    }
    ASSERT_TRUE(out);
    const auto at = std::find_if(out->begin(), out->end(), [&](const Cand& x) { return x.text == c.want_text; });
    ASSERT_NE(at, out->end());
    EXPECT_EQ(at - out->begin() + 1, c.want_pos);
    // The preedit is cut from the typed code, one syllable for each character, and keeps the
    // capital of the Latin word.
    EXPECT_EQ(at->preedit, "wo de iPhone huai le");
    EXPECT_EQ(at->type, "sentence");
  }
}

TEST_F(StagesTest, LowerCaseMixedNeedsAClearMargin) {
  host.input_code = "wodeiphonehuaile";
  const std::vector<Cand> menu = {cand("我的", 4), cand("我的挨饿", 16)};
  struct Case {
    const char* name;
    std::optional<double> margin;
    double score;
    int want;  // position, 0 none
  };
  // Lower case has to show more than input with a capital. At a margin of 1.0 a score of 1.5
  // inserts nothing, 4.0 gets second place and 10.0 the first. Without a margin even a score of 5
  // stays second.
  const Case cases[] = {{"no_reference", std::nullopt, 5, 2},
                        {"below_show", 1.0, 1.5, 0},
                        {"second", 1.0, 4.0, 2},
                        {"first", 1.0, 10.0, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    backend.mixes.clear();
    backend.mixes.push_back(MixedOutcome{true, "", {{"我的iphone坏了", c.score}}, c.margin});
    RerankFilter f(host, state, &backend);
    RerankFilter::Impl impl(f, f.config());
    // The last argument is true here, which admits input without a capital letter.
    const auto out = impl.mixed_insert(menu, host.input_code, true);
    if (!c.want) {
      EXPECT_FALSE(out);
      continue;
    }
    ASSERT_TRUE(out);
    EXPECT_EQ((*out)[static_cast<size_t>(c.want - 1)].text, "我的 iphone 坏了");
  }
}

TEST_F(StagesTest, TypoCorrectionNeedsTheRatio) {
  host.input_code = "nihoa";
  struct Case {
    const char* name;
    std::optional<double> e, h;
    bool inserted;
  };
  // The value e has to reach 1.85, and 1.85 itself is enough. A high e does not help when h is
  // present and too large, as 3.0 with 1.0 shows. When both are absent the correction is accepted.
  const Case cases[] = {{"at_threshold", 1.85, std::nullopt, true},
                        {"below", 1.84, std::nullopt, false},
                        {"smaller_counts", 3.0, 1.0, false},
                        {"no_scores", std::nullopt, std::nullopt, true}};
  const std::vector<Cand> menu = {cand("你厚啊", 5), cand("泥", 2), cand("你好", 5)};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A result left from the row before would answer in place of the new outcome.
    state.typo_result.reset();
    backend.typos.clear();
    backend.typos.push_back(TypoOutcome{true, "", "你好", 1.0, c.e, c.h});
    RerankFilter f(host, state, &backend);
    RerankFilter::Impl impl(f, f.config());
    const auto out = impl.typo_insert(menu, "nihoa");
    EXPECT_EQ(out.has_value(), c.inserted);
    // 你好 moves from third place to first and is not listed twice.
    if (out) EXPECT_EQ(texts(*out), (std::vector<std::string>{"你好", "你厚啊", "泥"}));
  }
  RerankFilter f(host, state, &backend);
  RerankFilter::Impl impl(f, f.config());
  // Two letters are too short for a correction, and an input with an apostrophe is left alone
  // because the user has set the syllable border.
  EXPECT_FALSE(impl.typo_insert(menu, "ni"));
  EXPECT_FALSE(impl.typo_insert(menu, "ni'hoa"));
}

// The key's budget is shared: after a slow pass the correction waits only for what is left, and
// with nearly nothing left it is not asked until a later rebuild of the menu.
TEST_F(StagesTest, TypoCorrectionWaitsOnlyForWhatIsLeftOfTheKey) {
  host.input_code = "nihoa";
  const std::vector<Cand> menu = {cand("你厚啊", 5), cand("泥", 2), cand("你好", 5)};
  struct Case {
    double spent;
    std::optional<int32_t> budget;  // none: not asked
  };
  // The rows fit twice what is left of 60, with 60 as the upper limit. After 20 that would be 80,
  // so it stays 60; after 40 it is 40 and after 55 it is 10. After 57 it would be 6, and the
  // decoder is not asked.
  const Case cases[] = {{0, 60}, {20, 60}, {40, 40}, {55, 10}, {57, std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.spent);
    state.typo_result.reset();
    backend.typos.clear();
    // Cleared for each row, so that an empty list in the last row proves that no request went out.
    backend.typo_budgets.clear();
    backend.typos.push_back(TypoOutcome{true, "", "你好", 1.0, std::nullopt, std::nullopt});
    RerankFilter f(host, state, &backend);
    RerankFilter::Impl impl(f, f.config());
    const auto out = impl.typo_insert(menu, "nihoa", c.spent);
    if (!c.budget) {
      EXPECT_FALSE(out);
      EXPECT_TRUE(backend.typo_budgets.empty());
      // Skipping leaves no stored result, so a later rebuild does not mistake it for an answer.
      EXPECT_FALSE(state.typo_result);
      continue;
    }
    ASSERT_EQ(backend.typo_budgets, std::vector<int32_t>{*c.budget});
    EXPECT_TRUE(out);
  }
}

TEST_F(StagesTest, InsertionsAfterThePassAreMarkedInTheSnapshot) {
  host.input_code = "nihoa";
  backend.generate_on = false;
  const std::vector<Cand> l = {cand("你厚啊", 5), cand("你后啊", 5), cand("你好", 5)};
  backend.typos.push_back(TypoOutcome{true, "", "你好", 1.0, std::nullopt, std::nullopt});
  EXPECT_EQ(run(l)[0].text, "你好");
  // post_head tells which insertion took the first place after the ordering: 2 for a typo
  // correction here and 1 for the mixed-language text below.
  EXPECT_EQ(state.select_info->post_head, 2);
  // The same request again comes from the typo cache, not the decoder.
  const auto typos = std::count(backend.calls.begin(), backend.calls.end(), "typo");
  EXPECT_EQ(run(l)[0].text, "你好");
  EXPECT_EQ(std::count(backend.calls.begin(), backend.calls.end(), "typo"), typos);

  host.input_code = "hello";
  backend.mixes.push_back(MixedOutcome{true, "", {{"hello", 20.0}}, 1.0});
  const auto menu = run({cand("和咯", 5), cand("何乐", 5)});
  EXPECT_EQ(menu[0].text, "hello");
  EXPECT_EQ(state.select_info->post_head, 1);
}

TEST_F(StagesTest, CombinedScoringAndGenerationShareOneCall) {
  // A backend that scores and generates in a single request. Reporting has_score_gen() makes the
  // pass use score_gen() for both jobs.
  struct Combined : fakes::ScriptedBackend {
    bool has_score_gen() const override { return true; }
    ScoreGenOutcome score_gen(const std::string& c, const std::vector<std::string>& t,
                              const std::string&, int32_t, int32_t mode) override {
      modes.push_back(mode);
      // Goes through the scripted score(), so text_scores and the call log work as in the other
      // tests.
      ScoreOutcome s = score(c, t, false);
      ScoreGenOutcome o;
      o.ok = s.ok;
      o.reason = s.reason;
      o.ranking = s.ranking;
      o.scores = s.scores;
      // Generation has its own success flag and reason, apart from those of the scoring.
      o.gen_ok = true;
      o.gen_reason.clear();
      o.words = {{"诗眼", 0.0, 1}};
      return o;
    }
    std::vector<int32_t> modes;
  } b;
  shared().select_details = true;
  host.input_code = "shiyan";
  b.text_scores = {{"诗眼", 0.0}};
  const auto menu = run({cand("实验", 6), cand("试验", 6)}, &b);
  // One entry means one combined call, and the next check shows that no separate generation
  // followed.
  EXPECT_EQ(b.modes, (std::vector<int32_t>{0}));
  EXPECT_EQ(std::count(b.calls.begin(), b.calls.end(), "generate"), 0);
  EXPECT_EQ(menu[0].text, "诗眼");
  EXPECT_EQ(trace_record("诗眼").get("gen")->as_int(), 1);
}

TEST_F(StagesTest, FuzzyReadings) {
  struct Case {
    std::string comment, text, input;
    size_t start, end;
    bool fuzzy;
  };
  // Initials alone, as in "nh", and "v" for the u of 女 are exact. "nihai" and "lihao" differ in a
  // final or an initial and are fuzzy. An empty comment sends the matcher to the reverse lookup,
  // and a text without readings there is not called fuzzy. The span from 3 to 3 covers no input
  // and is not fuzzy either.
  const Case cases[] = {
      {"nǐ hǎo", "你好", "nihao", 0, 5, false}, {"nǐ hǎo", "你好", "nh", 0, 2, false},
      {"nǐ hǎo", "你好", "nihai", 0, 5, true},  {"nǐ hǎo", "你好", "lihao", 0, 5, true},
      {"", "女", "nv", 0, 2, false},            {"nǐ hǎo", "你好", "ni'hao", 0, 6, false},
      {"", "无读音", "wu", 0, 2, false},         {"nǐ hǎo", "你好", "nihao", 3, 3, false},
      {"", "女", "lv", 0, 2, true},
  };
  RerankFilter f(host, state, &backend);
  RerankFilter::Impl impl(f, f.config());
  // The second pass reads what the first found by reverse lookup from the session's cache.
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.input + " " + c.text + " pass " + std::to_string(pass));
      Cand x = cand(c.text, c.end);
      x.start = c.start;
      x.comment = c.comment;
      EXPECT_EQ(impl.fuzzy_raw(x, c.input), c.fuzzy);
    }
  }
  // With a penalty of 0 is_fuzzy() answers false even for "lihao", which the raw matcher above
  // does call fuzzy.
  host.cfg.doubles["llm_rerank/fuzzy_penalty"] = 0;
  reset_configs();
  Cand x = cand("你好", 5);
  x.comment = "nǐ hǎo";
  EXPECT_FALSE(f.is_fuzzy(x, "lihao"));
}

TEST(MixedPreedit, SpellsTheSentence) {
  const std::map<std::string, std::vector<std::string>> table = {
      {"我", {"wo"}}, {"的", {"de", "di"}}, {"坏", {"huai"}}, {"了", {"le", "liao"}},
      {"女", {"nu"}}, {"人", {"ren"}},      {"是", {"shi"}}};
  // Characters outside the table give no value, which is how the comma in one of the rows makes
  // the whole spelling fail.
  const ReadingsFn readings = [&](const std::string& ch) -> std::optional<std::vector<std::string>> {
    auto it = table.find(ch);
    if (it == table.end()) return std::nullopt;
    return it->second;
  };
  struct Case {
    std::string code, text;
    std::optional<std::string> want;
  };
  // Each character takes a full reading or its beginning, so "wdiphonehl" becomes "w d iphone h
  // l". Latin words match in any case but are shown as typed. The code has to be used up
  // completely: "wodee" leaves an "e" over and gives nothing, as does empty input.
  const Case cases[] = {
      {"wodeiphonehuaile", "我的iPhone坏了", "wo de iphone huai le"},
      {"wodeIPhonehuaile", "我的iPhone坏了", "wo de IPhone huai le"},
      {"wdiphonehl", "我的iPhone坏了", "w d iphone h l"},
      {"wo'de", "我的", "wo de"},
      {"helloworld", "Hello World", "hello world"},
      {"nvren", "女人", "nv ren"},
      {"shi", "是", "shi"},
      {"sh", "是", "sh"},
      {"wodee", "我的", std::nullopt},
      {"wode", "我，的", std::nullopt},
      {"", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code + " " + c.text);
    EXPECT_EQ(mixed_preedit(c.code, c.text, readings), c.want);
  }
}

TEST_F(StagesTest, EnglishInputAndShortLists) {
  RerankFilter f(host, state, &backend);
  RerankFilter::Impl impl(f, f.config());
  // A candidate counts as the English word when it covers the whole input and matches it apart
  // from case and spaces. "New" ends at 3 of 7 letters and does not.
  EXPECT_TRUE(impl.english_input({cand("newyork", 7)}, "newyork"));
  EXPECT_TRUE(impl.english_input({cand("纽约", 7), cand("New York", 7)}, "newyork"));
  EXPECT_FALSE(impl.english_input({cand("纽约", 7), cand("New", 3)}, "newyork"));

  // Fewer than two candidates or no group of two: returned as they came, and logged.
  host.cfg.bools["llm_rerank/debug_latency"] = true;
  reset_configs();
  host.input_code = "ni";
  EXPECT_TRUE(run({}).empty());
  // The two candidates end at 2 and 5, so no two of them share an end and there is nothing to
  // compare.
  EXPECT_EQ(texts(run({cand("你", 2), cand("你好", 5)})), (std::vector<std::string>{"你", "你好"}));
  const std::string log = read("llm_errors.txt");
  EXPECT_NE(log.find("skip: <2 candidates"), std::string::npos);
  EXPECT_NE(log.find("skip: group<2"), std::string::npos);
}

}  // namespace
}  // namespace zavo::logic
