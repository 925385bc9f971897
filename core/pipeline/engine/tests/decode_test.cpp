// The engine's lexicon binding, generation and lattice decoding on the scripted model.
#include <gtest/gtest.h>

#include "core/lexicon/snapshot.h"
#include "core/pipeline/engine/engine_decode.h"
#include "core/pipeline/engine/tests/decode_rig.h"

namespace zavo {
namespace {

using testing::DecodeRig;
using testing::eventually;

TEST(EngineLexicon, ReadsOnceThenReusesRebindsAndRereadsOnChange) {
  DecodeRig r;
  EXPECT_EQ(r.engine->word_weight("今天"), -1);
  ASSERT_TRUE(r.start());
  EXPECT_EQ(r.engine->word_weight("今天"), 100);
  EXPECT_EQ(r.log_count("lexicon ready:"), 1);

  // A reload with the same files and the same vocabulary reuses the lexicon.
  EngineConfig c = r.config();
  c.threads = 3;
  r.engine->set_config(c);
  r.engine->set_enabled(true);
  ASSERT_TRUE(eventually([&] { return r.log_count("lexicon reused") == 1; }));
  EXPECT_EQ(r.log_count("lexicon ready:"), 1);

  // Nothing changed: nothing happens.
  r.engine->refresh_lexicon();
  EXPECT_EQ(r.log_count("lexicon files changed"), 0);

  // New contents (and so a new size and time) are read again.
  std::vector<std::string> lines = testing::kDictLines();
  lines[0] = "今天\tjin tian\t1234";
  DecodeRig::write_dict(r.dir + "/lex", lines);
  r.engine->refresh_lexicon();
  EXPECT_EQ(r.log_count("lexicon files changed: rereading"), 1);
  ASSERT_TRUE(eventually([&] { return r.engine->word_weight("今天") == 1234; }));

  // Another folder: the model stays, the lexicon is read in the background.
  DecodeRig::write_dict(r.dir + "/lex2", {"今天\tjin tian\t7", "天气\ttian qi\t8"});
  const uint64_t loads = r.engine->stats().loads;
  r.engine->set_lexicon_dir(r.dir + "/lex2", r.dir + "/user");
  ASSERT_TRUE(eventually([&] { return r.engine->word_weight("今天") == 7; }));
  EXPECT_EQ(r.engine->stats().loads, loads);
  EXPECT_EQ(r.engine->homophones("今天", 4).size(), 0u);
}

TEST(EngineLexicon, SignatureMarksMissingFiles) {
  DecodeRig r;
  const std::string sig = lexicon_signature(r.dir + "/lex", "");
  EXPECT_NE(sig.find(r.dir + "/lex/base.dict.yaml\t"), std::string::npos);
  EXPECT_NE(sig.find(r.dir + "/lex/8105.dict.yaml\t-\n"), std::string::npos);
  EXPECT_EQ(sig, lexicon_signature(r.dir + "/lex", ""));
}

TEST(EngineLexicon, NoEncodableWordLeavesNoLexicon) {
  DecodeRig r;
  DecodeRig::write_dict(r.dir + "/lex", {"山川\tshan chuan\t5"});
  r.engine->set_config(r.config());
  r.engine->set_enabled(true);
  ASSERT_TRUE(eventually([&] { return r.log_count("no encodable words") == 1; }));
  EXPECT_EQ(r.engine->lexicon_snapshot(), nullptr);
  EXPECT_EQ(r.engine->lattice_decode("", "jintian", 2, 7, 5000, 0).status, ScoreStatus::no_lexicon);
}

TEST(LatticeDecode, EqualTokenScoresRankByTheDictionary) {
  DecodeRig r;
  r.script->per_token = -2;
  ASSERT_TRUE(r.start());
  LatticeResult a = r.engine->lattice_decode("", "jintiantianqihenhao", 3, 7, 5000, 0);
  ASSERT_EQ(a.status, ScoreStatus::ok);
  ASSERT_FALSE(a.paths.empty());
  EXPECT_EQ(a.paths[0], "今天天气很好");
  EXPECT_LE(a.paths.size(), 3u);
  for (size_t i = 1; i < a.paths.size(); ++i) EXPECT_NE(a.paths[i], a.paths[0]);
  EXPECT_FALSE(a.cached);
  // the same request again comes from the cache
  const int runs = r.scores_run();
  LatticeResult b = r.engine->lattice_decode("", "jintiantianqihenhao", 3, 7, 5000, 0);
  EXPECT_TRUE(b.cached);
  EXPECT_EQ(b.paths, a.paths);
  EXPECT_EQ(r.scores_run(), runs);
  // the memo answers a longer input's shared prefix without the model
  LatticeResult c = r.engine->lattice_decode("", "jintiantianqi", 3, 7, 5000, 0);
  EXPECT_EQ(c.status, ScoreStatus::ok);
  EXPECT_EQ(c.paths[0], "今天天气");
}

TEST(LatticeDecode, PathScoresAreTheModelsScores) {
  DecodeRig r;
  r.script->per_token = -2;
  r.script->scores["天气"] = -1;
  r.script->scores["很"] = -30;
  ASSERT_TRUE(r.start());
  LatticeResult a = r.engine->lattice_decode("", "tianqihen", 8, 7, 5000, 0);
  ASSERT_EQ(a.status, ScoreStatus::ok);
  ASSERT_EQ(a.paths.size(), 1u);  // 天气很 and 天-气-很 share their text: one state
  EXPECT_EQ(a.paths[0], "天气很");
  EXPECT_DOUBLE_EQ(a.scores[0], -31.0);
}

TEST(LatticeDecode, RequestsThatCannotRun) {
  DecodeRig r;
  ASSERT_TRUE(r.start());
  EXPECT_EQ(r.engine->lattice_decode("", "", 2, 7, 5000, 0).status, ScoreStatus::not_applicable);
  EXPECT_EQ(r.engine->lattice_decode("", "jintian", 0, 7, 5000, 0).status, ScoreStatus::not_applicable);
  EXPECT_EQ(r.engine->lattice_decode("", "xq", 2, 7, 5000, 0).status, ScoreStatus::not_applicable);
  // beam 12 works as 8 and span_words 0 as 7
  LatticeResult a = r.engine->lattice_decode("", "jintian", 12, 0, 5000, 0);
  ASSERT_EQ(a.status, ScoreStatus::ok);
  EXPECT_LE(a.paths.size(), 8u);
  EXPECT_TRUE(r.engine->lattice_decode("", "jintian", 8, 7, 5000, 0).cached);
  r.script->fail = true;
  EXPECT_EQ(r.engine->lattice_decode("", "henhao", 2, 7, 5000, 0).status, ScoreStatus::error);
}

TEST(LatticeDecode, AForegroundScoreRunsBetweenPositions) {
  DecodeRig r;
  ASSERT_TRUE(r.start());
  r.script->delay_ms = 30;
  LatticeResult lattice;
  std::thread t([&] { lattice = r.engine->lattice_decode("", "jintiantianqihenhao", 2, 7, 20000, 0); });
  ASSERT_TRUE(eventually([&] { return r.engine->job_running(); }));
  ScoreResult s = r.engine->score("今天", {"很", "好"}, 20000);
  t.join();
  EXPECT_EQ(s.status, ScoreStatus::ok);
  EXPECT_EQ(lattice.status, ScoreStatus::ok);
  EXPECT_EQ(r.engine->stats().fg_preemptions, 1u);
}

TEST(LatticeDecode, AnAbandonedRunStopsWhenOtherWorkWaits) {
  DecodeRig r;
  ASSERT_TRUE(r.start());
  r.script->delay_ms = 30;
  // a caller that takes late results leaves the run open
  LatticeResult a = r.engine->lattice_decode("", "jintiantianqihenhao", 2, 7, 5, 0, WaitPolicy::optional);
  EXPECT_EQ(a.status, ScoreStatus::timeout);
  // a lattice job queued behind it makes the abandoned one stop at its next position
  LatticeResult b = r.engine->lattice_decode("", "nimen", 2, 7, 20000, 0);
  EXPECT_EQ(b.status, ScoreStatus::ok);
  EXPECT_GE(r.engine->stats().jobs_dropped, 1u);
}

// Model calls that each take most of the budget: a caller that counts a late answer is answered
// within its budget, as soon as a call shows there is no time for the next; the run goes on
// without it and fills the memo and the cache for what is asked next, as it does for a caller
// that takes late results.
TEST(LatticeDecode, ACallerThatTakesNoLateResultIsAnsweredInTime) {
  DecodeRig r;
  ASSERT_TRUE(r.start());
  // "nimen" takes three calls; the later ones, made after the caller left, are slow
  int calls = 0;
  r.script->delay_for = [&](const std::vector<int32_t>&) { return ++calls == 1 ? 480 : 2000; };
  const int before = r.scores_run();
  const LatticeResult a = r.engine->lattice_decode("", "nimen", 2, 7, 800, 0);
  EXPECT_EQ(a.status, ScoreStatus::not_applicable);
  EXPECT_TRUE(r.engine->job_running());
  EXPECT_EQ(r.engine->stats().skip_over_budget, 1u);
  ASSERT_TRUE(eventually([&] { return !r.engine->job_running() && r.engine->queue_length() == 0; }));
  EXPECT_EQ(r.scores_run(), before + 3);
  r.script->delay_for = nullptr;
  r.script->delay_ms = 0;
  const LatticeResult shown = r.engine->lattice_decode("", "nimen", 2, 7, 800, 0);
  ASSERT_EQ(shown.status, ScoreStatus::ok);
  EXPECT_TRUE(shown.cached);
  EXPECT_EQ(r.scores_run(), before + 3);

  // another context: nothing in the memo or the cache
  r.script->delay_ms = 480;
  const LatticeResult late = r.engine->lattice_decode("你们", "nimen", 2, 7, 800, 0, WaitPolicy::optional);
  EXPECT_EQ(late.status, ScoreStatus::timeout);
  ASSERT_TRUE(eventually([&] { return !r.engine->job_running() && r.engine->queue_length() == 0; }));
  r.script->delay_ms = 0;
  EXPECT_TRUE(r.engine->lattice_decode("你们", "nimen", 2, 7, 800, 0).cached);
}

// The pace learned while the model was slow says no step fits, so every run gives up before its
// first call and, as other work waits (here the menu's scores), stops there: none shows the model
// fast again. Now and then a run makes its step all the same once its caller is answered, and the
// give-ups end within a bound of phrases.
TEST(LatticeDecode, GiveUpsEndOnceASlowStretchIsOver) {
  DecodeRig r;
  ASSERT_TRUE(r.start());
  std::atomic<bool> slow{true};
  r.script->delay_for = [&](const std::vector<int32_t>&) { return slow ? 3000 : 0; };
  // a new context for each phrase, so that neither the memo, the caches nor a give-up just
  // before answers it
  const std::vector<std::string> chars = {"今", "天", "气", "很", "好", "你", "们", "是", "的", "高"};
  auto context = [&](size_t i) { return chars[i % 10] + chars[i / 10 % 10] + chars[i / 100 % 10]; };
  // its call, which ends after the caller has left, teaches the pace the slow model
  EXPECT_EQ(r.engine->lattice_decode(context(0), "nimen", 2, 7, 1000, 0).status, ScoreStatus::timeout);
  slow = false;
  ASSERT_TRUE(eventually([&] { return !r.engine->job_running() && r.engine->queue_length() == 0; }));
  std::string seen;  // a phrase each: g gave up, . answered, ? other
  auto gave_up = [&](size_t i) {
    // the worker is held while the phrase's decode and the menu's scores queue behind it
    EXPECT_TRUE(eventually([&] { return !r.engine->job_running() && r.engine->queue_length() == 0; }));
    r.block();
    r.engine->score_async(context(i) + "好", {"很", "好"}, true);
    EXPECT_TRUE(eventually([&] { return r.engine->job_running(); }));
    std::thread menu([&] { r.engine->score_quiet(context(i), {"很", "好"}, 20000); });
    ScoreStatus status = ScoreStatus::error;
    std::thread typist([&] { status = r.engine->lattice_decode(context(i), "nimen", 2, 7, 1000, 0).status; });
    EXPECT_TRUE(eventually([&] { return r.engine->queue_length() == 2; })) << r.engine->queue_length();
    r.script->unblock();
    typist.join();
    menu.join();
    seen += status == ScoreStatus::not_applicable ? 'g' : status == ScoreStatus::ok ? '.' : '?';
    return status == ScoreStatus::not_applicable;
  };
  int late = 0;
  for (size_t i = 1; i <= 150; ++i) {
    const bool g = gave_up(i);
    if (i > 100) late += g;
  }
  // the fast model's give-ups: none
  EXPECT_EQ(late, 0) << seen;
}

// A run that gave up on its caller and goes on stops at its next position when other work waits,
// so the next key is not held up by the one before it.
TEST(LatticeDecode, ARunThatGaveUpMakesWayForTheNextRequest) {
  DecodeRig r;
  ASSERT_TRUE(r.start());
  r.script->delay_ms = 480;  // of a budget of 800; "jintiantianqihenhao" takes many calls
  ASSERT_EQ(r.engine->lattice_decode("", "jintiantianqihenhao", 2, 7, 800, 0).status, ScoreStatus::not_applicable);
  const LatticeResult next = r.engine->lattice_decode("", "nimen", 2, 7, 20000, 0);
  EXPECT_EQ(next.status, ScoreStatus::ok);
  EXPECT_GE(r.engine->stats().jobs_dropped, 1u);
}

// A lattice decode that gave up is not begun again when it is asked again at once with no more
// time (as the refreshes after a key ask): it is answered at once, without a model call of its
// own, while the run that gave up goes on. (A mixed decode takes the same way.)
TEST(LatticeDecode, ADecodeThatGaveUpIsNotBegunAgainAtOnce) {
  DecodeRig r;
  ASSERT_TRUE(r.start());
  int calls = 0;
  r.script->delay_for = [&](const std::vector<int32_t>&) { return ++calls == 1 ? 480 : 2000; };
  const int before = r.scores_run();
  ASSERT_EQ(r.engine->lattice_decode("", "nimen", 2, 7, 800, 0).status, ScoreStatus::not_applicable);
  EXPECT_EQ(r.engine->lattice_decode("", "nimen", 2, 7, 800, 0).status, ScoreStatus::not_applicable);
  ASSERT_TRUE(eventually([&] { return !r.engine->job_running() && r.engine->queue_length() == 0; }));
  // the first run's three calls, none for the repeat
  EXPECT_EQ(r.scores_run(), before + 3);
}

TEST(LatticeDecode, TheCacheEmptiesBeforeItsSixtyFifthEntry) {
  DecodeRig r;
  ASSERT_TRUE(r.start());
  const char* syl[] = {"jin", "tian", "qi", "hen", "hao", "ni", "men", "shi", "de", "gao"};
  std::vector<std::string> inputs;
  for (int i = 0; i < 10 && inputs.size() < 65; ++i)
    for (int j = 0; j < 10 && inputs.size() < 65; ++j) inputs.push_back(std::string(syl[i]) + syl[j]);
  for (const std::string& in : inputs) ASSERT_EQ(r.engine->lattice_decode("", in, 2, 7, 5000, 0).status, ScoreStatus::ok);
  // the 65th store found 64 entries and emptied the cache first
  EXPECT_TRUE(r.engine->lattice_decode("", inputs[64], 2, 7, 5000, 0).cached);
  EXPECT_FALSE(r.engine->lattice_decode("", inputs[0], 2, 7, 5000, 0).cached);
  EXPECT_TRUE(r.engine->lattice_decode("", inputs[64], 2, 7, 5000, 0).cached);
  // another context is another cache
  EXPECT_FALSE(r.engine->lattice_decode("你们", inputs[64], 2, 7, 5000, 0).cached);
}

TEST(MixedDecode, ALiteralWordLeavesTheHistoryAsTheModeSays) {
  for (int mode : {0, 3}) {
    DecodeRig r;
    std::filesystem::create_directories(r.dir + "/en_dicts");
    std::ofstream(r.dir + "/en_dicts/en.dict.yaml") << "---\nname: en\n...\nBad\tbad\t10\n";
    ASSERT_TRUE(r.start());
    MixedOptions o;
    o.ctx_mode = mode;
    const MixedResult m = r.engine->mixed_decode("今天", "Badhenhao", 2, 7, 5000, o);
    ASSERT_EQ(m.status, ScoreStatus::ok) << mode;
    ASSERT_FALSE(m.paths.empty());
    EXPECT_EQ(m.paths[0].substr(0, 3), "Bad") << mode;
    const std::vector<int32_t> want = mode == 0 ? std::vector<int32_t>{kBosToken}
                                                : std::vector<int32_t>{kBosToken, 3, 4, kUnkToken};
    std::lock_guard<std::mutex> g(r.script->mutex);
    EXPECT_NE(std::find(r.script->contexts.begin(), r.script->contexts.end(), want), r.script->contexts.end())
        << mode;
  }
}

TEST(DecodeRules, HistoriesAreCutInStepsOfEight) {
  std::vector<int32_t> h(40);
  for (int i = 0; i < 40; ++i) h[i] = 100 + i;
  const std::vector<int32_t> cut = decode::cut_history(h, 20);
  ASSERT_EQ(cut.size(), 16u);
  EXPECT_EQ(cut[0], kBosToken);
  EXPECT_EQ(cut[1], 125);
  EXPECT_EQ(decode::cut_history(h, 40), h);
  EXPECT_EQ(decode::history_limit(128), 31);
  EXPECT_EQ(decode::history_limit(8), 2);
}

TEST(DecodeRules, MemoKeysTellLargeIdsApart) {
  // With two bytes per token, 1 and 65537 share a key.
  EXPECT_EQ(decode::memo_key({2, 1}, {5}, false), decode::memo_key({2, 65537}, {5}, false));
  EXPECT_NE(decode::memo_key({2, 1}, {5}, true), decode::memo_key({2, 65537}, {5}, true));
  // and the separator cannot be told from id 65535 either
  EXPECT_EQ(decode::memo_key({2, 65535}, {5}, false), decode::memo_key({2}, {65535, 5}, false));
  EXPECT_NE(decode::memo_key({2, 65535}, {5}, true), decode::memo_key({2}, {65535, 5}, true));
  Vocab small, large;
  small.size = 65535;
  large.size = 65536;
  EXPECT_FALSE(decode::wide_keys(&small));
  EXPECT_TRUE(decode::wide_keys(&large));
  EXPECT_EQ(decode::memo_key({2}, {3}, false), std::string("\x02\x00\xff\xff\x03\x00", 6));
}

TEST(Generation, RanksMatchedWordsAndCaches) {
  DecodeRig r;
  ASSERT_TRUE(r.start());
  GenResult g = r.engine->generate("今天", "tianqi", 2, 5000);
  ASSERT_EQ(g.status, ScoreStatus::ok);
  EXPECT_EQ(g.words, std::vector<std::string>{"天气"});
  EXPECT_EQ(g.matched, 1u);
  EXPECT_EQ(g.ids.size(), g.words.size());
  EXPECT_FALSE(g.cached);
  GenResult again = r.engine->generate("今天", "tianqi", 2, 5000);
  EXPECT_TRUE(again.cached);
  EXPECT_EQ(again.words, g.words);
  EXPECT_EQ(r.engine->generate("今天", "nix", 2, 5000).status, ScoreStatus::not_applicable);

  // shared mode: one queued job for both parts
  const uint64_t shared = r.engine->stats().shared;
  ScoreGenResult sg = r.engine->score_gen("今天", {"很好", "天气"}, "henhao", 2, ScoreGenMode::shared, 5000);
  EXPECT_EQ(sg.score.status, ScoreStatus::ok);
  EXPECT_EQ(sg.gen.status, ScoreStatus::ok);
  EXPECT_EQ(r.engine->stats().shared, shared + 1);
  ScoreGenResult seq = r.engine->score_gen("今天", {"很", "好"}, "nix", 2, ScoreGenMode::sequential, 5000);
  EXPECT_TRUE(seq.gen_attempted);
  EXPECT_FALSE(seq.score_attempted);
}

// The price of a step from the calls before it: a fixed part a call and so much a token, with a
// fit that says less for more tokens, or less than nothing for a call, not taken as it stands.
TEST(PaceRates, PricesAStepByTheFitOfEarlierCalls) {
  struct Case {
    const char* what;
    std::vector<std::pair<double, double>> calls;  // tokens, ms
    double tokens, step_calls, ms;
  } cases[] = {
      {"no calls yet", {}, 100, 1, 0},
      {"calls all of one size: each token its share", {{10, 20}, {10, 20}}, 20, 1, 40},
      {"a fixed part and so much a token", {{1, 11}, {100, 110}}, 50, 1, 60},
      {"the fixed part once a call", {{1, 11}, {100, 110}}, 50, 3, 80},
      // 30 ms for 1 token, 10 for 100: as it stands a 100-token call would cost 10
      {"less for more tokens: every call the mean", {{1, 30}, {100, 10}}, 100, 1, 19.7},
      // as it stands: -98 ms a call and 9.9 a token, 100 ms for 20 tokens
      {"less than nothing a call: no fixed part", {{10, 1}, {20, 100}}, 20, 1, 68.4},
  };
  for (const auto& c : cases) {
    decode::PaceRates rates;
    for (const auto& [tokens, ms] : c.calls) rates.add(tokens, ms);
    EXPECT_NEAR(rates.ms_for(c.tokens, c.step_calls), c.ms, 0.5) << c.what;
  }
}

TEST(Generation, NeedsAGenerationWidth) {
  DecodeRig r;
  EngineConfig c = r.config();
  c.gen_beam = 0;
  ASSERT_TRUE(r.start(c));
  EXPECT_EQ(r.engine->generate("今天", "tianqi", 2, 5000).status, ScoreStatus::no_lexicon);
}

}  // namespace
}  // namespace zavo
