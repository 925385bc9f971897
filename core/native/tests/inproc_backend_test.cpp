/*
 * Runs the in-process backend over a real engine whose model, clock and scores are scripted, so
 * timeouts, queued answers and cached scores can be produced on demand. A test sets the script,
 * loads the engine, calls the backend and checks both the outcome and its reason text. Further
 * tests cover how settings are clamped on their way into the engine's configuration, how the
 * status file is replaced, and how host context is read from the process-wide link.
 */
#include "core/native/inproc_backend.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "core/api/ctxlink.h"
#include "core/lexicon/lexicon.h"
#include "core/pipeline/engine/tests/fake_models.h"

namespace zavo::input {
namespace {

using testing::FakeClock;
using testing::FakeSource;
using testing::Script;
using testing::eventually;

// One engine with its backend. The script is shared with the model source, so a test can change
// scores or block the model after loading. Clock and script are declared before the engine, which
// uses them, and so outlive it.
struct Rig {
  std::shared_ptr<Script> script = std::make_shared<Script>();
  std::shared_ptr<FakeSource> source = std::make_shared<FakeSource>(script);
  FakeClock clock;
  std::unique_ptr<Engine> engine;
  std::unique_ptr<InprocBackend> backend;

  Rig() {
    Engine::Options o;
    o.models = source;
    // Engine time comes from the fake clock and stands still unless a test moves it.
    o.now_ms = [this] { return clock.ms.load(); };
    engine = std::make_unique<Engine>(std::move(o));
    backend = std::make_unique<InprocBackend>(engine.get());
  }
  // The order matters: a blocked model call is released first so that stopping the engine does not
  // wait on it, and the backend goes before the engine it holds a raw pointer to.
  ~Rig() {
    script->unblock();
    backend.reset();
    engine.reset();
  }
  // Enabling the engine does not make it ready at once, so this waits; scoring sooner would fail
  // for want of a model.
  void load(int32_t max_candidates = 100) {
    EngineConfig c = testing::scripted_config();
    c.max_candidates = max_candidates;
    engine->set_config(c);
    engine->set_enabled(true);
    ASSERT_TRUE(eventually([&] { return engine->is_ready(); }));
  }
  // Takes the script's mutex, as the model may be reading the scores on another thread. Answers
  // the engine has already cached keep their old values.
  void set_scores(std::map<std::string, double> scores) {
    std::lock_guard g(script->mutex);
    script->scores = std::move(scores);
  }
};

// Gives distinct words in alphabetical order: aaa, aab up to aah, then aba. Each loop tests the
// size, so it stops at exactly n, and three letters from eight allow 512 at most.
std::vector<std::string> letter_words(size_t n) {
  std::vector<std::string> out;
  for (char a = 'a'; a <= 'h' && out.size() < n; ++a)
    for (char b = 'a'; b <= 'h' && out.size() < n; ++b)
      for (char c = 'a'; c <= 'h' && out.size() < n; ++c) out.push_back({a, b, c});
  return out;
}

TEST(InprocBackend, ScoresTheFirst64AndRanksStably) {
  Rig r;
  r.load();
  // abc is word 10 and aaa is word 0, both inside the first 64. The others have no scripted score
  // and tie.
  r.set_scores({{"abc", 1.0}, {"aaa", -5.0}});
  const auto words = letter_words(100);
  const logic::ScoreOutcome out = r.backend->score("今天", words, false);
  ASSERT_TRUE(out.ok) << out.reason;
  EXPECT_EQ(out.scores.size(), InprocBackend::kMaxCandidates);
  // words[64] is "baa", the first one past the limit; the 64 words before it are those starting
  // with a.
  EXPECT_EQ(out.scores.count(words[64]), 0u);
  ASSERT_EQ(out.ranking.size(), 64u);
  EXPECT_EQ(out.ranking.front(), "abc");
  EXPECT_EQ(out.ranking.back(), "aaa");
  // After abc the tied words follow in input order. aaa, first in the input, went last on its low
  // score, so aab moves up to second.
  EXPECT_EQ(out.ranking[1], "aab");  // ties keep their input order
  EXPECT_EQ(out.ranking[2], "aac");
}

TEST(InprocBackend, RankingOfEqualScoresKeepsOrder) {
  // Higher scores come first: b and d share 2, a and c share 1, and each pair keeps its input
  // order.
  EXPECT_EQ(ranking_of({"a", "b", "c", "d"}, {1, 2, 1, 2}),
            (std::vector<std::string>{"b", "d", "a", "c"}));
  EXPECT_TRUE(ranking_of({}, {}).empty());
}

TEST(InprocBackend, FailuresKeepTheLastScoresAndCountTimeouts) {
  Rig r;
  r.load();
  r.set_scores({{"你们", 2.0}});
  // This answer enters the engine's cache and is looked for again at the end of the test.
  ASSERT_TRUE(r.backend->score("今天", {"你们", "天气"}, false).ok);

  // no context: a failure with its reason, the old scores stay
  logic::ScoreOutcome bad = r.backend->score("", {"你们", "天气"}, false);
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.reason, "no_context");
  // A request turned down at once is not a timeout, so the counter stays at 0.
  EXPECT_EQ(r.backend->timeouts(), 0);

  // One candidate leaves nothing to rank, so the request is refused (state 2) and not queued
  // (state 1). State 0 is a finished answer.
  logic::AsyncScoreOutcome one = r.backend->score_async("今天", {"你们"}, "", true);
  EXPECT_EQ(one.state, 2);
  EXPECT_EQ(one.reason, "few_candidates");

  // a blocked model: the synchronous call times out and counts, the async one is queued
  {
    std::lock_guard g(r.script->mutex);
    r.script->block = true;
  }
  // A short budget keeps the test quick: the blocked model cannot answer, so the call below gives
  // up after its 20 ms.
  r.backend->set_budget_ms(20);
  EXPECT_EQ(r.backend->budget_ms(), 20);
  logic::ScoreOutcome slow = r.backend->score("你好", {"很好", "天气"}, false);
  EXPECT_FALSE(slow.ok);
  EXPECT_EQ(slow.reason, "timeout");
  EXPECT_EQ(r.backend->timeouts(), 1);
  // Returns at once although the model is still blocked. Waiting in the queue does not add to
  // timeouts, as the next check shows.
  logic::AsyncScoreOutcome queued = r.backend->score_async("你们", {"很好", "是的"}, "", true);
  EXPECT_EQ(queued.state, 1);
  EXPECT_EQ(queued.reason, "queued");
  EXPECT_EQ(r.backend->timeouts(), 1);
  r.script->unblock();

  // the async answer arrives later; it never replaces the synchronous scores
  ASSERT_TRUE(eventually([&] { return r.backend->score_async("你们", {"很好", "是的"}, "", false).state == 0; }));
  // Replaces the whole score table, so 你们 no longer has a scripted score. If the model were asked
  // again, 2.0 could not come back; seeing it proves the cached answer was used.
  r.set_scores({{"天气", 9.0}});
  logic::ScoreOutcome again = r.backend->score("今天", {"你们", "天气"}, false);
  ASSERT_TRUE(again.ok);  // from the engine's cache: the first answer
  EXPECT_EQ(again.scores.at("你们"), 2.0);
}

TEST(InprocBackend, TypoRequestsItsLatticeOptionsAndTakesNotApplicableAsHandled) {
  // Pins the full option set, since changing any of these values changes which corrections the
  // decoder finds and how they rank.
  const TypoOptions t = InprocBackend::typo_options(5);
  EXPECT_EQ(t.mode, 5);
  EXPECT_EQ(t.base_cost, 2.0f);
  EXPECT_EQ(t.first_cost, 1.0f);
  EXPECT_EQ(t.last_cost, 1.0f);
  EXPECT_EQ(t.penalty_scale, 1.0f);
  EXPECT_EQ(t.max_typo_words, 5);
  EXPECT_TRUE(t.rank_by_frequency);
  EXPECT_EQ(t.max_plain_words, 4);
  EXPECT_EQ(t.visit_budget, 512);
  EXPECT_TRUE(t.apply_penalty);
  EXPECT_TRUE(t.allow_swaps);

  Rig r;
  r.load();
  struct Case {
    const char* input;
    bool handled;
    const char* reason;
  };
  // the decoder reads lower-case letters only: anything else is handled, with nothing to add;
  // without a lexicon the request is not handled and may be asked again
  for (const Case& c : {Case{"xi'an", true, "not_applicable"}, Case{"Nihao", true, "not_applicable"},
                        Case{"nihao", false, "no_lexicon"}}) {
    const logic::TypoOutcome out = r.backend->typo("今天", c.input, 2, 1, 7, 60, 7, "");
    // ok here means handled, not corrected: the text is empty in all three cases. A caller may
    // stop asking on true, but on false the same input could succeed once a lexicon is there.
    EXPECT_EQ(out.ok, c.handled) << c.input;
    EXPECT_EQ(out.reason, c.reason) << c.input;
    EXPECT_TRUE(out.text.empty()) << c.input;
  }
  EXPECT_EQ(r.backend->timeouts(), 0);
}

TEST(InprocBackend, ScoreGenScoresWithoutALexiconAndSaysWhyNothingWasGenerated) {
  Rig r;
  r.load();
  // Two results in one: ok covers scoring the given candidates and gen_ok covers generating new
  // ones. Without a lexicon the second fails with its own reason and the first is still usable.
  const logic::ScoreGenOutcome out = r.backend->score_gen("今天", {"你们", "天气"}, "nm", 3, 0);
  EXPECT_TRUE(out.ok) << out.reason;
  EXPECT_EQ(out.ranking.size(), 2u);
  EXPECT_EQ(out.scores.size(), 2u);
  EXPECT_FALSE(out.gen_ok);
  EXPECT_FALSE(out.gen_reason.empty());
  EXPECT_EQ(r.backend->timeouts(), 0);
}

TEST(InprocBackend, ContextCharsSequencesAndStatus) {
  // load() is not called, so the decoder checks below run without a model.
  Rig r;
  // A limit of zero or less means the full 96 characters, and larger values are cut to 96; 1 to 95
  // pass unchanged.
  for (auto [limit, chars] : std::vector<std::pair<int32_t, int32_t>>{
           {0, 96}, {-4, 96}, {1, 1}, {95, 95}, {96, 96}, {200, 96}}) {
    EngineConfig c = r.engine->config();
    c.context_limit = limit;
    r.engine->set_config(c);
    EXPECT_EQ(r.backend->context_chars(), chars) << limit;
  }
  // One sequence more than there are candidates.
  EXPECT_EQ(r.backend->n_seq_max(), r.engine->config().max_candidates + 1);
  const std::string status = r.backend->status();
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(status.rfind("{\"backend\":\"inproc\",\"loaded\":", 0), 0u) << status;
  EXPECT_EQ(status.back(), '}');
  EXPECT_TRUE(r.backend->has_mixed());
  EXPECT_FALSE(r.backend->is_daemon());
  // Without a model the engine's decoders answer with their status, never a made-up success.
  const logic::MixedOutcome mixed = r.backend->mixed("", "ni", 4, 3, 40, {}, false);
  EXPECT_FALSE(mixed.ok);
  // not_applicable would tell the caller the input was dealt with, when it was in fact never
  // decoded.
  EXPECT_NE(mixed.reason, "not_applicable");
  EXPECT_FALSE(mixed.reason.empty());
  EXPECT_EQ(r.backend->lattice("", "nihao", 4, 3, 40, 0, false), std::nullopt);
  const logic::GenOutcome gen = r.backend->generate("", "ni", 3, false);
  EXPECT_FALSE(gen.ok);
  EXPECT_FALSE(gen.reason.empty());
  EXPECT_EQ(r.backend->word_freq("你们"), std::nullopt);
}

TEST(InprocBackend, ApplyConfigClampsAndDerivesTheVocabulary) {
  Rig r;
  const auto dir = std::filesystem::temp_directory_path() / ("inproc_cfg_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string model = (dir / "m.gguf").string();
  // Shares its stem with m.gguf, which is how the vocabulary is found when none is set. The model
  // file itself is not created, as applying a configuration does not need it.
  std::ofstream(dir / "m.vocab.txt") << "x\n";

  logic::BackendConfig cfg;
  cfg.model = model;
  // The values from here on are out of range and must come out at the nearest bound: weight 1.7 as
  // 1.0, schedule 5 as 2, threads 0 as 1, and the negative beam and idle time as 0.
  cfg.weight_a = 1.7;
  cfg.schedule = 5;
  cfg.threads = 0;
  cfg.n_seq = 2;
  cfg.gen_beam = -3;
  cfg.idle_unload_sec = -5;
  EngineConfig before = r.engine->config();
  before.max_candidates = 0;  // n_seq_max 1
  r.engine->set_config(before);
  r.backend->apply_config(cfg);
  EngineConfig c = r.engine->config();
  EXPECT_EQ(c.model_path, model);
  EXPECT_EQ(c.vocab_path, (dir / "m.vocab.txt").string());
  EXPECT_EQ(c.fusion_weight_a, 1.0);
  EXPECT_EQ(c.fusion_schedule, 2);
  EXPECT_EQ(c.threads, 1);
  // Sequences are candidates plus one, so n_seq 2 would leave one candidate; the result is held at
  // 2, which makes n_seq_max 3. Further down, 12 gives 11.
  EXPECT_EQ(c.max_candidates, 2);
  EXPECT_EQ(r.backend->n_seq_max(), 3);
  EXPECT_EQ(c.gen_beam, 0);
  EXPECT_EQ(c.idle_unload_sec, 0);

  logic::BackendConfig more;
  more.n_seq = 12;
  // NaN compares false with both bounds, so an ordinary clamp would let it through; it has to
  // become 0.0.
  more.weight_a = std::nan("");
  more.idle_unload_sec = 30;
  r.backend->apply_config(more);
  c = r.engine->config();
  EXPECT_EQ(c.max_candidates, 11);
  EXPECT_EQ(c.fusion_weight_a, 0.0);
  EXPECT_EQ(c.idle_unload_sec, 30);
  EXPECT_EQ(c.vocab_path, (dir / "m.vocab.txt").string());  // a set vocabulary stays

  // without the file beside it the vocabulary stays empty
  EngineConfig cleared = r.engine->config();
  // A vocabulary that is already set is kept, so it must be emptied before the lookup beside the
  // model runs again.
  cleared.vocab_path.clear();
  r.engine->set_config(cleared);
  logic::BackendConfig other;
  other.model = (dir / "n.gguf").string();
  r.backend->apply_config(other);
  EXPECT_EQ(r.engine->config().vocab_path, "");
  std::filesystem::remove_all(dir);
}

TEST(InprocBackend, StatusFileIsReplacedWhole) {
  const auto dir = std::filesystem::temp_directory_path() / ("inproc_status_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "zavo_lumeric_status.json").string();
  // The writer adds the final newline itself, as the text read back shows.
  ASSERT_TRUE(write_status_file(path, "{\"a\":1}"));
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "{\"a\":1}\n");
  // No temporary file remains beside the finished one after a successful write.
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
  // A missing folder is reported as false; it is not created.
  EXPECT_FALSE(write_status_file((dir / "missing" / "x.json").string(), "{}"));
  std::filesystem::remove_all(dir);
}

TEST(InprocBackend, HostContextComesFromTheLink) {
  InprocBackend backend;
  // A made-up address that serves here as the session's identity for binding and unbinding.
  const auto* owner = reinterpret_cast<const ZavoSession*>(0x10);
  ctxlink_bind_session(owner, "app.a", false, 1, "前文", true);
  // Reading the flag clears it: the binding is reported once, and the second call sees no change.
  EXPECT_TRUE(backend.fg_changed());
  EXPECT_FALSE(backend.fg_changed());
  EXPECT_EQ(backend.llm_context(), std::optional<std::string>("前文"));
  // After the reset the context is present but empty, which differs from nullopt, the answer for
  // no context at all.
  backend.edit_reset_context();
  EXPECT_EQ(backend.llm_context(), std::optional<std::string>(""));
  EXPECT_FALSE(backend.click_happened());
  // The link belongs to the process and not to the backend, so the binding would otherwise stay
  // for later tests.
  ctxlink_unbind_session(owner);
}

}  // namespace
}  // namespace zavo::input
