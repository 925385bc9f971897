#include "core/pipeline/engine/engine.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "core/support/event_log.h"

#include "core/pipeline/engine/tests/fake_models.h"

namespace zavo {

// Builds a score job with a linked generation job, as the generation requests do.
struct EngineTestPeer {
  static std::pair<Engine::JobPtr, Engine::JobPtr> linked(Engine& e, const std::string& ctx,
                                                          const std::vector<std::string>& cands,
                                                          const std::vector<std::string>& words) {
    ScoreResult a, b;
    const auto now = std::chrono::steady_clock::now();
    Engine::JobPtr job = e.begin_score(ctx, cands, now, &a, false, false, false);
    Engine::JobPtr gen = e.begin_score(ctx, words, now, &b, false, false, false);
    if (!job || !gen) return {};
    gen->is_generate = true;
    gen->beam = 4;
    gen->top_k = 2;
    gen->cache_key += "|gen";
    job->linked_job = gen;
    std::lock_guard<std::mutex> g(e.mutex_);
    ++e.stats_.shared;
    e.push_job_locked(job);
    e.wake_.notify_all();
    return {job, gen};
  }
  static void wait(Engine& e, const Engine::JobPtr& job) {
    std::unique_lock<std::mutex> g(e.mutex_);
    e.wait_job(g, job, {}, 0);
  }
};

namespace {

using testing::FakeClock;
using testing::FakeSource;
using testing::Script;
using testing::eventually;
using testing::scripted_config;

EngineConfig fused_config(double weight) {
  EngineConfig c = scripted_config();
  c.model_b_path = "/models/b.gguf";
  c.model_b_vocab_path = "/models/b.txt";
  c.fusion_weight_a = weight;
  return c;
}

struct Rig {
  std::shared_ptr<Script> script = std::make_shared<Script>();
  std::shared_ptr<FakeSource> source = std::make_shared<FakeSource>(script);
  FakeClock clock;
  std::unique_ptr<Engine> engine;

  explicit Rig(double detach_after_ms = 0) {
    Engine::Options o;
    o.models = source;
    o.now_ms = [this] { return clock.ms.load(); };
    o.detach_after_ms = detach_after_ms;
    engine = std::make_unique<Engine>(std::move(o));
  }
  ~Rig() {
    script->unblock();
    engine.reset();
  }
  // Configures and waits for the load to finish either way.
  EngineState load(const EngineConfig& c) {
    const uint64_t before = engine->stats().loads;
    engine->set_config(c);
    engine->set_enabled(true);
    eventually([&] {
      if (engine->stats().loads == before) return false;
      EngineState s = engine->state();
      return s == EngineState::ready || s == EngineState::failed;
    });
    return engine->state();
  }
  int loads() {
    std::lock_guard<std::mutex> g(script->mutex);
    return script->loads;
  }
  int scores_run() {
    std::lock_guard<std::mutex> g(script->mutex);
    return script->scores_run;
  }
  void block() {
    std::lock_guard<std::mutex> g(script->mutex);
    script->block = true;
  }
};

const std::vector<std::string> kCands = {"天气", "天", "很好"};

TEST(EngineTypes, PlansAndKeys) {
  struct Case {
    double weight;
    bool has_b_vocab;
    bool fused;
    const char* model;
  } cases[] = {
      {0.0, true, false, "/models/b.gguf"},
      {1.0, true, false, "/models/a.gguf"},
      {0.5, true, true, "/models/a.gguf"},
      {0.0, false, false, "/models/a.gguf"},  // model B without a vocabulary is not set
  };
  for (const auto& c : cases) {
    EngineConfig cfg = fused_config(c.weight);
    if (!c.has_b_vocab) cfg.model_b_vocab_path.clear();
    const ModelPlan p = model_plan(cfg);
    EXPECT_EQ(p.fused, c.fused) << c.weight;
    EXPECT_EQ(p.model_path, c.model) << c.weight;
  }
  EXPECT_EQ(plan_key(scripted_config()), "/models/a.gguf\t/models/a.txt");
  EXPECT_EQ(plan_key(fused_config(0.3)), "/models/a.gguf\t/models/a.txt\t/models/b.gguf\t/models/b.txt\t1");
  EXPECT_EQ(plan_key(fused_config(0.3)), plan_key(fused_config(0.7)));  // the weight is not in the key

  ModelOptions o;
  o.n_threads = 3;
  o.small_threads = 2;
  o.max_candidates = 16;
  o.n_slots = 2;
  o.repack = true;
  EXPECT_EQ(model_pool_key("m", "v", o), "m\tv|3|2|16|0|1|0|0|2|0");
}

TEST(EngineTypes, NamesAndQuoting) {
  EXPECT_STREQ(state_name(EngineState::ready), "ready");
  EXPECT_STREQ(state_name(static_cast<EngineState>(5)), "idle");
  EXPECT_STREQ(score_reason(ScoreStatus::ok), "");
  EXPECT_STREQ(score_reason(ScoreStatus::fault), "fault");
  EXPECT_STREQ(score_reason(static_cast<ScoreStatus>(12)), "error");

  EXPECT_EQ(json_quote("a\nb\"c\\"), "\"a\\u000ab\\\"c\\\\\"");
  EXPECT_EQ(json_quote("模型/a.gguf"), "\"模型/a.gguf\"");
  // bytes that are not UTF-8 (a Latin-1 path, a cut sequence, an overlong form) stay valid JSON
  EXPECT_EQ(json_quote("caf\xe9.gguf"), "\"caf\\ufffd.gguf\"");
  EXPECT_EQ(json_quote("\xe6\xa8"), "\"\\ufffd\\ufffd\"");
  EXPECT_EQ(json_quote("\xc0\xaf"), "\"\\ufffd\\ufffd\"");
  // nothing is cut, however long
  const std::string longer(5000, 'x');
  EXPECT_EQ(json_quote(longer).size(), 5002u);

  EXPECT_TRUE(sync_ai_from("1"));
  EXPECT_TRUE(sync_ai_from("yes"));
  EXPECT_FALSE(sync_ai_from("0"));
  EXPECT_FALSE(sync_ai_from("01"));
  EXPECT_FALSE(sync_ai_from(""));
  EXPECT_FALSE(sync_ai_from(nullptr));
}

TEST(EngineTypes, CalibrationFallsFastAndRisesSlowly) {
  double v = 0;
  update_calibration(&v, 10);  // the first sample is taken
  EXPECT_EQ(v, 10);
  update_calibration(&v, 4);  // faster: half the distance
  EXPECT_EQ(v, 7);
  update_calibration(&v, 17);  // slower: 2 %
  EXPECT_DOUBLE_EQ(v, 7.2);
}

TEST(EngineTypes, StatisticsFragment) {
  EngineStats s;
  s.skip_timeout = 1;
  s.skip_over_budget = 5;
  s.skip_warm = 7;
  s.skip_busy = 2;
  s.ctx_miss[kMissReplaced].n = 4;
  s.ctx_miss[kMissReplaced].ms = 12.6;
  const std::string j = s.json();
  EXPECT_EQ(j.rfind("\"requests\":0,\"ok\":0,\"cache_hits\":0,\"skipped\":3,\"skip\":{\"timeout\":1,"
                    "\"over_budget\":5,\"warm\":7,",
                    0),
            0u)
      << j;
  EXPECT_NE(j.find("\"replaced\":{\"n\":4,\"long\":0,\"ms\":13},\"evicted\""), std::string::npos) << j;
  EXPECT_NE(j.find("\"late\":0},\"fg_preemptions\":0,\"wait_ms\":{"), std::string::npos) << j;
  EXPECT_EQ(j.back(), '}');  // ends with the last latency object, no trailing comma
}

TEST(Engine, LoadsAndScoresThenAnswersFromTheCache) {
  Rig r;
  r.script->scores = {{"天气", -1.5}, {"天", -2.0}};
  // the first request finds no model: it asks for one
  r.engine->set_config(scripted_config());
  ScoreResult first = r.engine->score("今天", kCands, 1000);
  EXPECT_TRUE(first.status == ScoreStatus::loading || first.status == ScoreStatus::ok) << score_reason(first.status);
  ASSERT_TRUE(eventually([&] { return r.engine->is_ready(); }));
  EXPECT_EQ(r.source->last_options.max_cand_tokens, 32);
  EXPECT_EQ(r.source->last_options.n_slots, 2);
  EXPECT_EQ(r.source->last_options.small_batch, 4);

  ScoreResult a = r.engine->score("今天", kCands, 2000);
  ASSERT_EQ(a.status, ScoreStatus::ok);
  EXPECT_FALSE(a.cached);
  EXPECT_EQ(a.candidates, kCands);
  EXPECT_EQ(a.scores, (std::vector<double>{-1.5, -2.0, -3.0}));
  ScoreResult b = r.engine->score("今天", kCands, 2000);
  EXPECT_EQ(b.status, ScoreStatus::ok);
  EXPECT_TRUE(b.cached);
  EXPECT_EQ(b.scores, a.scores);
  const EngineStats s = r.engine->stats();
  EXPECT_EQ(s.cache_hits, 1u);
  EXPECT_EQ(s.loads, 1u);
  // the warm score ran once at load, the job once
  EXPECT_EQ(r.scores_run(), 2);
}

TEST(Engine, OutOfVocabularyCandidatesAreMaskedOnEveryAnswer) {
  Rig r;
  ASSERT_EQ(r.load(scripted_config()), EngineState::ready);
  const std::vector<std::string> cands = {"天气", "天X", "很好"};
  ScoreResult a = r.engine->score("今天", cands, 2000);
  ASSERT_EQ(a.status, ScoreStatus::ok);
  EXPECT_EQ(a.scores[1], -1e12);
  ScoreResult b = r.engine->score("今天", cands, 2000);
  ASSERT_TRUE(b.cached);
  EXPECT_EQ(b.scores[1], -1e12);
  EXPECT_EQ(b.scores[0], -3.0);
}

TEST(Engine, Refusals) {
  Rig r;
  EXPECT_EQ(r.engine->score("今天", kCands, 100).status, ScoreStatus::no_model);  // nothing configured
  ASSERT_EQ(r.load(scripted_config()), EngineState::ready);
  const int before = r.scores_run();
  EXPECT_EQ(r.engine->score("今天", {"天"}, 100).status, ScoreStatus::few_candidates);
  EXPECT_EQ(r.engine->score("今", {"天气", "天"}, 100).status, ScoreStatus::no_context);
  // a long candidate scores against the bare start token when the context is too short
  EXPECT_EQ(r.engine->score("今", {"今天天气很好呀", "天"}, 1000).status, ScoreStatus::ok);
  r.engine->pause_for(500);
  EXPECT_EQ(r.engine->score("今天", kCands, 100).status, ScoreStatus::busy);
  r.clock.advance(600);
  r.engine->set_fault(true);
  EXPECT_EQ(r.engine->score("今天", kCands, 100).status, ScoreStatus::fault);
  r.engine->set_fault(false);
  r.engine->set_enabled(false);
  EXPECT_EQ(r.engine->score("今天", kCands, 100).status, ScoreStatus::off);
  EXPECT_EQ(r.engine->state(), EngineState::off);
  EXPECT_EQ(r.scores_run(), before + 1);
  const EngineStats s = r.engine->stats();
  EXPECT_EQ(s.few_candidates, 1u);
  EXPECT_EQ(s.no_context, 1u);
  EXPECT_EQ(s.skip_busy, 1u);
  EXPECT_EQ(s.skip_fault, 1u);
  EXPECT_EQ(s.skip_off, 1u);
  EXPECT_EQ(s.skip_no_model, 1u);
}

TEST(Engine, FailedLoadRetriesAfterThirtySecondsOrAConfigChange) {
  Rig r;
  r.script->fail_load = true;
  ASSERT_EQ(r.load(scripted_config()), EngineState::failed);
  EXPECT_NE(r.engine->fusion_status_json().find("\"error\":\"model: model unreadable: /models/a.gguf\""),
            std::string::npos);
  EXPECT_EQ(r.engine->stats().load_failures, 1u);
  r.script->fail_load = false;
  EXPECT_EQ(r.engine->score("今天", kCands, 100).status, ScoreStatus::no_model);
  EXPECT_EQ(r.loads(), 1);
  r.clock.advance(29000);
  r.engine->score("今天", kCands, 100);
  EXPECT_EQ(r.engine->state(), EngineState::failed);
  r.clock.advance(1500);
  r.engine->score("今天", kCands, 100);
  ASSERT_TRUE(eventually([&] { return r.engine->is_ready(); }));
  EXPECT_EQ(r.loads(), 2);

  // a configuration change loads at once
  r.script->fail_load = true;
  EngineConfig c = scripted_config();
  c.model_path = "/models/c.gguf";
  ASSERT_EQ(r.load(c), EngineState::failed);
  r.script->fail_load = false;
  c.model_path = "/models/d.gguf";
  EXPECT_EQ(r.load(c), EngineState::ready);
}

TEST(Engine, WeightOnlyChangeKeepsTheModelAndPoolSavesReloads) {
  Rig r;
  std::atomic<int> notices{0};
  r.engine->set_load_observer([&](const std::string&) { ++notices; });
  // schedule 2 gives each model all threads, so model A's key is the same alone and fused
  auto fused = [](double w) {
    EngineConfig c = fused_config(w);
    c.fusion_schedule = 2;
    return c;
  };
  ASSERT_EQ(r.load(fused(0.5)), EngineState::ready);
  EXPECT_EQ(r.loads(), 2);
  EXPECT_TRUE(r.source->fused_parallel);
  ASSERT_EQ(r.engine->score("今天", kCands, 2000).status, ScoreStatus::ok);
  const std::string status = r.engine->status_fields();
  EXPECT_NE(status.find("\"fusion_weight_a\":0.5000,\"fusion_schedule\":2,"), std::string::npos) << status;
  EXPECT_NE(r.engine->fusion_status_json().find("\"loaded\":{\"mode\":\"fused\",\"model\":\"/models/a.gguf\","
                                                "\"model_b\":\"/models/b.gguf\",\"schedule\":2,\"threads_each\":"),
            std::string::npos);

  r.engine->set_config(fused(0.7));
  EXPECT_TRUE(r.engine->is_ready());
  EXPECT_FALSE(r.engine->score("今天", kCands, 2000).cached);  // the cache was cleared
  EXPECT_EQ(r.loads(), 2);
  EXPECT_EQ(r.engine->stats().loads, 1u);

  // 1.0 plans a single model A: a reload, served from the pool
  ASSERT_EQ(r.load(fused(1.0)), EngineState::ready);
  EXPECT_EQ(r.engine->stats().loads, 2u);
  EXPECT_EQ(r.loads(), 2);
  EXPECT_EQ(r.engine->status_fields().find("fusion_weight_a"), std::string::npos);

  // a change outside the pool key reloads without reading the model again
  EngineConfig c = fused(1.0);
  c.context_limit = 40;
  ASSERT_EQ(r.load(c), EngineState::ready);
  EXPECT_EQ(r.engine->stats().loads, 3u);
  EXPECT_EQ(r.loads(), 2);
  // a change of threads is a new key
  c.threads = 1;
  ASSERT_EQ(r.load(c), EngineState::ready);
  EXPECT_EQ(r.engine->stats().loads, 4u);
  EXPECT_EQ(r.loads(), 3);
  EXPECT_TRUE(eventually([&] { return notices >= 4; }));
}

TEST(Engine, ModelBEqualToModelAIsLoadedOnce) {
  Rig r;
  EngineConfig c = fused_config(0.5);
  c.model_b_path = c.model_path;
  c.model_b_vocab_path = c.vocab_path;
  ASSERT_EQ(r.load(c), EngineState::ready);
  EXPECT_EQ(r.loads(), 1);
  EXPECT_EQ(r.source->fusions, 1);
}

TEST(Engine, QueueOrderForegroundAsyncBackground) {
  Rig r;
  ASSERT_EQ(r.load(scripted_config()), EngineState::ready);
  r.block();
  // the first async job takes the worker and blocks it; the rest wait in the queue
  EXPECT_EQ(r.engine->score_async("今天", kCands, true).status, ScoreStatus::timeout);
  ASSERT_TRUE(eventually([&] { return r.engine->job_running(); }));
  EXPECT_EQ(r.engine->score_async("你们", kCands, true).status, ScoreStatus::timeout);
  EXPECT_EQ(r.engine->score_async("是的", kCands, true).status, ScoreStatus::timeout);
  std::thread quiet([&] { r.engine->score_quiet("很好", kCands, 0); });
  ASSERT_TRUE(eventually([&] { return r.engine->queue_length() == 3; }));
  std::thread fg([&] { r.engine->score("天气", kCands, 0); });
  ASSERT_TRUE(eventually([&] { return r.engine->queue_length() == 4; }));
  r.script->unblock();
  fg.join();
  quiet.join();
  ASSERT_TRUE(eventually([&] { return r.engine->queue_length() == 0 && !r.engine->job_running(); }));
  Vocab v = testing::fake_vocab();
  std::vector<std::string> order;
  for (const auto& ctx : r.script->contexts) {
    std::string t;
    for (size_t i = 1; i < ctx.size(); ++i) t += v.piece(ctx[i]);
    order.push_back(t);
  }
  // warm score first (its context is the unknown token twice)
  ASSERT_EQ(order.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(order.begin() + 1, order.end()),
            (std::vector<std::string>{"今天", "天气", "你们", "是的", "很好"}));
}

TEST(Engine, AsyncDuplicatesAndTheEightJobCap) {
  Rig r;
  ASSERT_EQ(r.load(scripted_config()), EngineState::ready);
  int late = 0;
  r.engine->set_late_result_observer([&] { ++late; });
  r.block();
  EXPECT_EQ(r.engine->score_async("今天", kCands, true).status, ScoreStatus::timeout);
  ASSERT_TRUE(eventually([&] { return r.engine->job_running(); }));
  // running: the same request is not queued again
  EXPECT_EQ(r.engine->score_async("今天", kCands, true).status, ScoreStatus::timeout);
  EXPECT_EQ(r.engine->queue_length(), 0u);
  const char* contexts[] = {"你们", "是的", "很好", "天气", "今天很", "天气好", "你是", "好的"};
  for (const char* ctx : contexts) EXPECT_EQ(r.engine->score_async(ctx, kCands, true).status, ScoreStatus::timeout);
  EXPECT_EQ(r.engine->score_async("你们", kCands, true).status, ScoreStatus::timeout);  // queued duplicate
  EXPECT_EQ(r.engine->queue_length(), 8u);
  EXPECT_EQ(r.engine->score_async("的是", kCands, true).status, ScoreStatus::busy);
  EXPECT_EQ(r.engine->score_async("的是", kCands, false).status, ScoreStatus::busy);  // not queued: busy
  r.script->unblock();
  ASSERT_TRUE(eventually([&] { return r.engine->queue_length() == 0 && !r.engine->job_running(); }));
  // the late-result observer hears of the last job, when the queue had emptied
  EXPECT_GE(late, 1);
  EXPECT_TRUE(r.engine->score("今天", kCands, 1000).cached);  // async results fill the cache
}

TEST(Engine, TimeoutsOverBudgetAndWarmUp) {
  Rig r;
  std::vector<WaitOutcome> outcomes;
  std::mutex m;
  r.engine->set_wait_observer([&](WaitOutcome o) {
    std::lock_guard<std::mutex> g(m);
    outcomes.push_back(o);
  });
  ASSERT_EQ(r.load(scripted_config()), EngineState::ready);
  r.block();
  // during warm-up a timeout is excused and counted as warm
  ScoreResult t = r.engine->score("今天", kCands, 20);
  EXPECT_EQ(t.status, ScoreStatus::timeout);
  EXPECT_FALSE(t.over_budget);  // no calibration yet: estimate 0
  r.script->unblock();
  ASSERT_TRUE(eventually([&] { return !r.engine->job_running(); }));
  // the abandoned job still ran and filled the cache
  EXPECT_TRUE(r.engine->score("今天", kCands, 1000).cached);
  // an ok result ends warm-up; calibrate at 100 ms per decode
  {
    std::lock_guard<std::mutex> g(r.script->mutex);
    r.script->stats.cand_ms = 100;
    r.script->stats.decode_calls = 1;
    r.script->stats.cand_tokens = 1;
  }
  ASSERT_EQ(r.engine->score("你们", kCands, 2000).status, ScoreStatus::ok);
  r.block();
  ScoreResult over = r.engine->score("是的", kCands, 20);  // "很好" has 2 tokens: one decode estimated
  EXPECT_EQ(over.status, ScoreStatus::timeout);
  EXPECT_TRUE(over.over_budget);
  r.script->unblock();
  ASSERT_TRUE(eventually([&] { return r.engine->queue_length() == 0 && !r.engine->job_running(); }));
  r.block();
  // the model had the job for its whole budget: a timeout of the model's own
  ScoreResult plain = r.engine->score("是的", {"天", "气"}, 400);  // single tokens: estimate 0
  EXPECT_EQ(plain.status, ScoreStatus::timeout);
  EXPECT_FALSE(plain.over_budget);
  EXPECT_FALSE(plain.waited_on_others);
  // the next key waits behind the abandoned job still running: the wait is not this request's
  ScoreResult behind = r.engine->score("你好", {"天", "气"}, 400);
  EXPECT_EQ(behind.status, ScoreStatus::timeout);
  EXPECT_FALSE(behind.over_budget);
  EXPECT_TRUE(behind.waited_on_others);
  r.script->unblock();
  const EngineStats s = r.engine->stats();
  EXPECT_EQ(s.skip_timeout, 4u);
  EXPECT_EQ(s.skip_over_budget, 1u);
  EXPECT_EQ(s.skip_warm, 1u);
  std::lock_guard<std::mutex> g(m);
  // warm timeout (excused), cached ok, ok, over budget (excused), timeout, queued behind (excused)
  EXPECT_EQ(outcomes, (std::vector<WaitOutcome>{WaitOutcome::excused, WaitOutcome::ok, WaitOutcome::ok,
                                                 WaitOutcome::excused, WaitOutcome::timeout,
                                                 WaitOutcome::excused}));
}

// A job that waited behind another for a small part of its budget and then held the model past
// it is the model's own timeout, not one of waiting on others.
TEST(Engine, AJobTheModelHeldForMostOfItsBudgetTimesOutAsTheModels) {
  Rig r;
  std::atomic<WaitOutcome> last{WaitOutcome::ok};
  r.engine->set_wait_observer([&](WaitOutcome o) { last = o; });
  ASSERT_EQ(r.load(scripted_config()), EngineState::ready);
  ASSERT_EQ(r.engine->score("你们", kCands, 2000).status, ScoreStatus::ok);  // ends warm-up
  // The worker is busy for 300 ms of a 4000 ms budget; then the job blocks in the model.
  {
    std::lock_guard<std::mutex> g(r.script->mutex);
    r.script->delay_ms = 300;
  }
  const int before = r.scores_run();
  EXPECT_EQ(r.engine->score_async("今天", kCands, true).status, ScoreStatus::timeout);
  ASSERT_TRUE(eventually([&] { return r.scores_run() > before; }));
  r.block();
  ScoreResult held = r.engine->score("是的", {"天", "气"}, 4000);
  r.script->unblock();
  EXPECT_EQ(held.status, ScoreStatus::timeout);
  EXPECT_FALSE(held.over_budget);
  EXPECT_FALSE(held.waited_on_others);
  EXPECT_EQ(last.load(), WaitOutcome::timeout);
}

TEST(Engine, FailedComputationReportsError) {
  Rig r;
  ASSERT_EQ(r.load(scripted_config()), EngineState::ready);
  r.script->fail = true;
  EXPECT_EQ(r.engine->score("今天", kCands, 2000).status, ScoreStatus::error);
  r.script->fail = false;
  EXPECT_FALSE(r.engine->score("今天", kCands, 2000).cached);  // a failure is never cached
  const EngineStats s = r.engine->stats();
  EXPECT_EQ(s.decode_failures, 1u);
  EXPECT_EQ(s.skip_error, 1u);
}

TEST(Engine, PrepareTracksAndExplainsMisses) {
  Rig r;
  ASSERT_EQ(r.load(scripted_config()), EngineState::ready);
  ASSERT_TRUE(r.engine->prepare("今天"));
  ASSERT_TRUE(eventually([&] {
    std::lock_guard<std::mutex> g(r.script->mutex);
    return r.script->prepares == 1;
  }));
  ASSERT_TRUE(eventually([&] { return !r.engine->job_running(); }));
  // already prepared: nothing queued
  EXPECT_TRUE(r.engine->prepare("今天"));
  EXPECT_FALSE(r.engine->prepare("今"));  // too short to prepare

  // two quick prepares while the worker is busy: the first is replaced
  r.block();
  EXPECT_EQ(r.engine->score_async("你们", kCands, true).status, ScoreStatus::timeout);
  ASSERT_TRUE(eventually([&] { return r.engine->job_running(); }));
  EXPECT_TRUE(r.engine->prepare("天气"));
  EXPECT_TRUE(r.engine->prepare("很好"));
  std::thread fg([&] { r.engine->score("天气", kCands, 0); });
  ASSERT_TRUE(eventually([&] { return r.engine->queue_length() == 1; }));
  r.script->unblock();
  fg.join();
  EngineStats s = r.engine->stats();
  EXPECT_EQ(s.ctx_miss[kMissReplaced].n, 0u);  // the fake reports no context tokens yet
  EXPECT_EQ(s.prepares, 4u);

  // with context tokens reported, the class of each miss is counted
  {
    std::lock_guard<std::mutex> g(r.script->mutex);
    r.script->stats.ctx_tokens = 25;
    r.script->stats.ctx_ms = 3;
  }
  // the replaced prepare may still be running after the foreground job returned
  ASSERT_TRUE(eventually([&] { return !r.engine->job_running() && r.engine->queue_length() == 0; }));
  EXPECT_TRUE(r.engine->prepare("是的"));
  ASSERT_TRUE(eventually([&] { return r.engine->stats().prepare_runs >= 3; }));
  r.clock.advance(2000);
  ASSERT_EQ(r.engine->score("你是", kCands, 2000).status, ScoreStatus::ok);  // other context 2 s after
  r.clock.advance(4000);
  ASSERT_EQ(r.engine->score("好的", kCands, 2000).status, ScoreStatus::ok);  // 4 s after: no prepare
  s = r.engine->stats();
  EXPECT_EQ(s.ctx_miss[kMissOtherCtx].n, 1u);
  EXPECT_EQ(s.ctx_miss[kMissNoPrepare].n, 1u);
  EXPECT_EQ(s.ctx_miss[kMissNoPrepare].long_n, 1u);
  EXPECT_EQ(s.ctx_full_long, 2u);

  // a prepare that comes 1.5 s after a miss of the same context is late, once
  r.clock.advance(1500);
  EXPECT_TRUE(r.engine->prepare("好的"));
  EXPECT_TRUE(r.engine->prepare("好的"));
  EXPECT_EQ(r.engine->stats().late, 1u);
}

TEST(Engine, ReplacedPrepareClassifiesTheScoreMiss) {
  Rig r;
  ASSERT_EQ(r.load(scripted_config()), EngineState::ready);
  {
    std::lock_guard<std::mutex> g(r.script->mutex);
    r.script->stats.ctx_tokens = 3;
  }
  r.block();
  EXPECT_EQ(r.engine->score_async("你们", kCands, true).status, ScoreStatus::timeout);
  ASSERT_TRUE(eventually([&] { return r.engine->job_running(); }));
  EXPECT_TRUE(r.engine->prepare("天气"));
  EXPECT_TRUE(r.engine->prepare("很好"));  // replaces 天气
  std::thread fg([&] { r.engine->score("天气", kCands, 0); });
  ASSERT_TRUE(eventually([&] { return r.engine->queue_length() == 1; }));
  r.script->unblock();
  fg.join();
  EXPECT_EQ(r.engine->stats().ctx_miss[kMissReplaced].n, 1u);
}

TEST(Engine, IdleUnloadWithTheInjectedClock) {
  Rig r;
  std::atomic<int> notices{0};
  r.engine->set_load_observer([&](const std::string&) { ++notices; });
  EngineConfig c = scripted_config();
  c.idle_unload_sec = 300;
  ASSERT_EQ(r.load(c), EngineState::ready);
  const int after_load = notices;
  r.clock.advance(299000);
  r.engine->wake_worker();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_TRUE(r.engine->is_ready());
  r.clock.advance(1000);
  r.engine->wake_worker();
  ASSERT_TRUE(eventually([&] { return r.engine->state() == EngineState::idle; }));
  EXPECT_EQ(r.engine->stats().unloads, 1u);
  EXPECT_GT(notices.load(), after_load);
  // the next job loads again (idle unloading empties the pool)
  r.engine->score("今天", kCands, 100);
  ASSERT_TRUE(eventually([&] { return r.engine->is_ready(); }));
  EXPECT_EQ(r.loads(), 2);
}

TEST(Engine, FaultAbortsTheRunningJobAndStallsAreMeasured) {
  Rig r;
  ASSERT_EQ(r.load(scripted_config()), EngineState::ready);
  EXPECT_EQ(r.engine->stall_ms(), 0);  // no job
  r.block();
  std::thread fg([&] { EXPECT_EQ(r.engine->score("今天", kCands, 0).status, ScoreStatus::error); });
  ASSERT_TRUE(eventually([&] { return r.engine->job_running(); }));
  EXPECT_EQ(r.engine->stall_ms(), 0);
  r.clock.advance(700);
  EXPECT_EQ(r.engine->stall_ms(), 700);
  r.engine->set_fault(true);
  r.engine->set_fault(true);  // once
  {
    std::lock_guard<std::mutex> g(r.script->mutex);
    r.script->cv.notify_all();  // the blocked call sees the abort
  }
  fg.join();
  ASSERT_TRUE(eventually([&] { return !r.engine->job_running(); }));
  EngineStats s = r.engine->stats();
  EXPECT_EQ(s.aborts, 1u);
  r.engine->set_fault(false);
  r.script->unblock();
  EXPECT_EQ(r.engine->score("今天", kCands, 2000).status, ScoreStatus::ok);
}

TEST(Engine, InjectedStallWithAndWithoutHeartbeat) {
  Rig r;
  ASSERT_EQ(r.load(scripted_config()), EngineState::ready);
  Engine::FaultInjection f;
  f.stall_ms = 60000;
  f.heartbeat = true;
  r.engine->set_fault_injection(f);
  ScoreResult out;
  std::thread fg([&] { out = r.engine->score("今天", kCands, 0); });
  ASSERT_TRUE(eventually([&] { return r.engine->job_running(); }));
  r.engine->stall_ms();
  r.clock.advance(500);
  // the heartbeat looks like progress
  EXPECT_TRUE(eventually([&] { return r.engine->stall_ms() == 0; }));
  r.engine->set_fault(true);           // the stall honours the abort
  fg.join();
  EXPECT_EQ(out.status, ScoreStatus::error);
  // the caller is answered before the worker leaves the stall and counts the abort
  ASSERT_TRUE(eventually([&] { return !r.engine->job_running(); }));
  EXPECT_EQ(r.engine->stats().aborts, 1u);
  r.engine->set_fault(false);
  r.engine->set_fault_injection({});
  EXPECT_EQ(r.engine->score("今天", kCands, 2000).status, ScoreStatus::ok);
}

TEST(Engine, ShutdownFailsQueuedJobsAndCanRestart) {
  Rig r;
  r.engine->shutdown();  // never started: returns at once
  ASSERT_EQ(r.load(scripted_config()), EngineState::ready);
  r.block();
  EXPECT_EQ(r.engine->score_async("今天", kCands, true).status, ScoreStatus::timeout);
  ASSERT_TRUE(eventually([&] { return r.engine->job_running(); }));
  ScoreResult queued;
  std::thread fg([&] { queued = r.engine->score("天气", kCands, 0); });
  ASSERT_TRUE(eventually([&] { return r.engine->queue_length() == 1; }));
  std::thread stopper([&] { r.engine->shutdown(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  r.script->unblock();
  stopper.join();
  fg.join();
  EXPECT_EQ(queued.status, ScoreStatus::error);
  EXPECT_EQ(r.engine->state(), EngineState::idle);
  EXPECT_FALSE(r.engine->worker_detached());
  r.engine->shutdown();  // again: nothing
  r.engine->score("今天", kCands, 100);
  EXPECT_TRUE(eventually([&] { return r.engine->is_ready(); }));
}

TEST(Engine, ShutdownDetachesAWorkerThatDoesNotStop) {
  Rig r(50);
  ASSERT_EQ(r.load(scripted_config()), EngineState::ready);
  Engine::FaultInjection f;
  f.stall_ms = 400;
  f.honor_abort = false;  // a model that ignores the abort
  r.engine->set_fault_injection(f);
  EXPECT_EQ(r.engine->score_async("今天", kCands, true).status, ScoreStatus::timeout);
  ASSERT_TRUE(eventually([&] { return r.engine->job_running(); }));
  r.engine->shutdown();
  EXPECT_TRUE(r.engine->worker_detached());
  r.engine->shutdown();  // detached: nothing more to do
  // nobody is left to start: the job waits for a worker that is on its way out
  EXPECT_EQ(r.engine->score("天气", kCands, 10).status, ScoreStatus::timeout);
  // destroying the engine waits for the detached worker to finish
}

TEST(Engine, AcceleratorWarmsUpBehindTheCpuModelAndSwapsIn) {
  struct Case {
    double gpu_ms;
    bool active;
    const char* reason;
  } cases[] = {{0.5, true, ""}, {0.95, false, "slower_than_cpu"}};
  for (const auto& c : cases) {
    Rig r;
    r.source->device = {true, "test-device", ""};
    r.source->gpu_ms = c.gpu_ms;
    std::atomic<int> notices{0};
    r.engine->set_load_observer([&](const std::string&) { ++notices; });
    EngineConfig cfg = scripted_config();
    cfg.hw_accel = true;
    ASSERT_EQ(r.load(cfg), EngineState::ready);
    // the warm-up loads the accelerated model and a CPU copy, then the worker takes the outcome
    ASSERT_TRUE(eventually([&] { return r.engine->hw_accel_state().reason != "warming_up"; })) << c.gpu_ms;
    ASSERT_TRUE(eventually([&] { return notices >= 2; }));
    const HwAccelState hw = r.engine->hw_accel_state();
    EXPECT_TRUE(hw.requested);
    EXPECT_EQ(hw.active, c.active) << c.gpu_ms;
    EXPECT_EQ(hw.reason, c.reason);
    EXPECT_EQ(hw.device, "test-device");
    EXPECT_EQ(hw.gpu_ms, c.gpu_ms);
    EXPECT_EQ(hw.cpu_ms, 1.0);
    {
      // the CPU model serving first, the accelerated model, the CPU copy for timing
      std::lock_guard<std::mutex> g(r.script->mutex);
      EXPECT_EQ(r.source->gpu_loads, (std::vector<bool>{false, true, false}));
    }
    EXPECT_EQ(r.engine->score("今天", kCands, 2000).status, ScoreStatus::ok);
    const std::string s = r.engine->status_fields();
    EXPECT_NE(s.find(std::string("\"hw_accel\":{\"active\":") + (c.active ? "true" : "false")), std::string::npos);
    if (!c.active) continue;
    // the pool now holds the accelerated model: a reload takes it at once, timing a CPU copy only
    cfg.context_limit = 40;
    ASSERT_EQ(r.load(cfg), EngineState::ready);
    const HwAccelState again = r.engine->hw_accel_state();
    EXPECT_TRUE(again.active);
    EXPECT_TRUE(again.reason.empty());
    std::lock_guard<std::mutex> g(r.script->mutex);
    EXPECT_EQ(r.source->gpu_loads, (std::vector<bool>{false, true, false, false}));
  }
}

TEST(Engine, ConfigChangeDropsAWarmUpInFlight) {
  Rig r;
  r.source->device = {true, "test-device", ""};
  EngineConfig cfg = scripted_config();
  cfg.hw_accel = true;
  ASSERT_EQ(r.load(cfg), EngineState::ready);
  cfg.hw_accel = false;
  ASSERT_EQ(r.load(cfg), EngineState::ready);
  const HwAccelState hw = r.engine->hw_accel_state();
  EXPECT_FALSE(hw.requested);
  EXPECT_FALSE(hw.active);
  EXPECT_TRUE(hw.reason.empty());
}

// Lines the engine wrote to its event log since the test began.
class EngineLog : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string t = (std::filesystem::temp_directory_path() / "zavo-engine-log-XXXXXX").string();
    ASSERT_NE(mkdtemp(t.data()), nullptr);
    dir_ = t;
    log_set_dir(dir_);
  }
  void TearDown() override {
    log_set_dir("");
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  int count(const std::string& needle) {
    std::ifstream in(log_file_path());
    std::string line;
    int n = 0;
    while (std::getline(in, line))
      if (line.find(needle) != std::string::npos) ++n;
    return n;
  }
  std::string dir_;
};

TEST_F(EngineLog, ControlAndWarmUpLines) {
  Rig r;
  ASSERT_EQ(r.load(fused_config(0.5)), EngineState::ready);
  EXPECT_EQ(count("model ready in "), 1);
  EXPECT_EQ(count("loading fusion: A=/models/a.gguf B=/models/b.gguf weight_a=0.500 schedule=1 threads=2"), 1);
  r.engine->set_config(fused_config(0.7));
  EXPECT_EQ(count("fusion weight_a=0.700"), 1);
  r.engine->pause_for(0);  // no pause was set: nothing to clear
  EXPECT_EQ(count("pause cleared"), 0);
  r.engine->set_fault(true);
  r.engine->set_fault(true);
  r.engine->set_fault(false);
  EXPECT_EQ(count("fault: job stalled 0 ms, abort requested"), 1);
  EXPECT_EQ(count("fault cleared"), 1);

  // warm-up ends with the eighth job; nobody waited, so no outcome ended it earlier
  const char* contexts[] = {"今天", "天气", "很好", "你们", "是的", "今天很", "天气好", "你是", "好的"};
  for (const char* ctx : contexts) {
    ASSERT_EQ(r.engine->score_async(ctx, kCands, true).status, ScoreStatus::timeout);
    ASSERT_TRUE(eventually([&] { return r.engine->queue_length() == 0 && !r.engine->job_running(); }));
  }
  EXPECT_EQ(count("warm-up ended after 8 jobs"), 1);

  // an abandoned job logs its compute time however short it was
  r.block();
  EXPECT_EQ(r.engine->score("的是", kCands, 10).status, ScoreStatus::timeout);
  r.script->unblock();
  ASSERT_TRUE(eventually([&] { return count("abandoned=1") == 1; }));
  EXPECT_EQ(count("score timeout wait="), 1);
}

// A shutdown that meets the model loading stops the load: that is no fault of the model, so
// nothing reports it broken (the status observer writes the user folder's status file). A load
// asked for behind it, which never begins, is stopped and recorded so too.
TEST_F(EngineLog, AShutdownThatStopsTheLoadIsNoFailureOfTheModel) {
  for (const bool another_asked_for : {false, true}) {
    SCOPED_TRACE(another_asked_for ? "another load asked for" : "one load");
    const int stopped_before = count("model load stopped (shutdown)");
    Rig r;
    std::mutex m;
    std::vector<std::string> notices;
    r.engine->set_load_observer([&](const std::string& text) {
      std::lock_guard<std::mutex> g(m);
      notices.push_back(text);
    });
    {
      std::lock_guard<std::mutex> g(r.script->mutex);
      r.script->block_load = true;
    }
    EngineConfig c = scripted_config();
    r.engine->set_config(c);
    r.engine->set_enabled(true);
    ASSERT_TRUE(eventually([&] { return r.loads() == 1; }));
    if (another_asked_for) {
      c.context_limit = 40;  // a new choice while the worker is held in the first load
      r.engine->set_config(c);
      r.engine->set_enabled(true);
    }
    r.engine->shutdown();
    EXPECT_EQ(r.loads(), 1);
    EXPECT_EQ(count("unreadable"), 0);
    EXPECT_EQ(count("model load stopped (shutdown)") - stopped_before, another_asked_for ? 2 : 1);
    EXPECT_EQ(r.engine->stats().load_failures, 0u);
    EXPECT_EQ(r.engine->fusion_status_json().find("failed"), std::string::npos) << r.engine->fusion_status_json();
    {
      std::lock_guard<std::mutex> g(m);
      for (const std::string& n : notices) EXPECT_EQ(n.find("failed"), std::string::npos) << n;
    }
    // a later request loads at once
    r.script->unblock();
    r.engine->score("今天", kCands, 100);
    EXPECT_TRUE(eventually([&] { return r.engine->is_ready(); }));
  }
}

// A process that ends while a worker it had to detach still runs: the exit handler waits for its
// end, so that no worker is left in the engine as the process tears down. The worker's end is a
// thread_local of its own, destroyed as the thread ends; a count of /proc/self/task would also see
// a thread the kernel is still taking down after its join.
TEST(Engine, TheExitHandlerWaitsForADetachedWorker) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    static std::atomic<bool> worker_ended{false};
    struct EndMark {
      ~EndMark() {
        // a thread slow to end after its last act on the engine: only a wait for its end sees it
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        worker_ended = true;
      }
    };
    auto* r = new Rig(20);  // left to the process's end, as the shared engine is
    if (r->load(scripted_config()) != EngineState::ready) ::_exit(2);
    {
      std::lock_guard<std::mutex> g(r->script->mutex);
      r->script->delay_for = [](const std::vector<int32_t>&) {
        thread_local EndMark mark;  // the model runs on the worker only
        (void)mark;
        return 0;
      };
    }
    if (r->engine->score("今天", kCands, 60000).status != ScoreStatus::ok) ::_exit(2);
    // the worker still ends that job after its answer: the stalled job must be the one running
    if (!eventually([&] { return !r->engine->job_running(); })) ::_exit(3);
    Engine::FaultInjection f;
    f.stall_ms = 600;
    f.honor_abort = false;  // a model that ignores the abort
    r->engine->set_fault_injection(f);
    r->engine->score_async("天气", kCands, true);
    if (!eventually([&] { return r->engine->job_running(); })) ::_exit(3);
    r->engine->shutdown();
    if (!r->engine->worker_detached()) ::_exit(4);
    r->engine->shutdown_at_exit();
    std::exit(worker_ended ? 0 : 5);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2: no load or answer, 3: no job, 4: not detached, 5: a worker at exit";
}

TEST(Engine, TheNinthTrackedContextPushesOutTheOldest) {
  Rig r;
  ASSERT_EQ(r.load(scripted_config()), EngineState::ready);
  {
    std::lock_guard<std::mutex> g(r.script->mutex);
    r.script->stats.ctx_tokens = 3;
  }
  r.block();
  EXPECT_EQ(r.engine->score_async("的是", kCands, true).status, ScoreStatus::timeout);
  ASSERT_TRUE(eventually([&] { return r.engine->job_running(); }));
  // nine prepares while the worker is busy: each replaces the one before
  const char* contexts[] = {"今天", "天气", "很好", "你们", "是的", "今天很", "天气好", "你是", "好的"};
  for (const char* ctx : contexts) EXPECT_TRUE(r.engine->prepare(ctx));
  std::thread first([&] { r.engine->score("今天", kCands, 0); });  // pushed out: another context
  ASSERT_TRUE(eventually([&] { return r.engine->queue_length() == 1; }));
  std::thread second([&] { r.engine->score("天气", kCands, 0); });  // still tracked: replaced
  ASSERT_TRUE(eventually([&] { return r.engine->queue_length() == 2; }));
  {
    // failed runs leave the track alone, so the classes are those of the prepares
    std::lock_guard<std::mutex> g(r.script->mutex);
    r.script->fail = true;
  }
  r.script->unblock();
  first.join();
  second.join();
  const EngineStats s = r.engine->stats();
  EXPECT_EQ(s.ctx_miss[kMissOtherCtx].n, 1u);
  EXPECT_EQ(s.ctx_miss[kMissReplaced].n, 1u);
}

// Run by its own test with "ZAVO_SYNC_AI" set (the flag is read once per process).
TEST(EngineSync, BudgetsAndPreparesWaitForTheWorker) {
  if (!sync_ai()) {
    EXPECT_EQ(effective_budget(5), 5);
    GTEST_SKIP() << "ZAVO_SYNC_AI is not set";
  }
  EXPECT_EQ(effective_budget(5), 600000);
  Rig r;
  ASSERT_EQ(r.load(scripted_config()), EngineState::ready);
  // the worker has taken the context when prepare returns
  ASSERT_TRUE(r.engine->prepare("今天"));
  EXPECT_TRUE(eventually([&] {
    std::lock_guard<std::mutex> g(r.script->mutex);
    return r.script->prepares == 1;
  }));
  // a wait of any budget is as long as the job needs
  {
    std::lock_guard<std::mutex> g(r.script->mutex);
    r.script->delay_ms = 20;
  }
  EXPECT_EQ(r.engine->score("天气", kCands, 1).status, ScoreStatus::ok);
}

TEST(Engine, LinkedGenerationSharesTheModelCallOrSplits) {
  Rig r;
  ASSERT_EQ(r.load(scripted_config()), EngineState::ready);
  const std::vector<std::string> words = {"今", "天", "气"};
  // multi-token candidates: one combined call
  auto [job, gen] = EngineTestPeer::linked(*r.engine, "你们", kCands, words);
  ASSERT_TRUE(job);
  EngineTestPeer::wait(*r.engine, job);
  EngineTestPeer::wait(*r.engine, gen);
  EXPECT_TRUE(job->ok);
  EXPECT_TRUE(gen->ok);
  EXPECT_EQ(job->scores.size(), 3u);
  EXPECT_EQ(gen->scores, (std::vector<double>{0, 0, 1, -1}));  // the two best as index, value
  EXPECT_EQ(r.script->score_generates, 1);
  EngineStats s = r.engine->stats();
  EXPECT_EQ(s.shared, 1u);
  EXPECT_EQ(s.split, 0u);

  // single-token candidates on the context the model holds: two separate runs
  auto [job2, gen2] = EngineTestPeer::linked(*r.engine, "你们", {"天", "气"}, words);
  ASSERT_TRUE(job2);
  EngineTestPeer::wait(*r.engine, job2);
  EngineTestPeer::wait(*r.engine, gen2);
  EXPECT_TRUE(job2->ok);
  EXPECT_TRUE(gen2->ok);
  EXPECT_EQ(gen2->miss_class, -1);
  EXPECT_EQ(gen2->scores, (std::vector<double>{0, 0, 1, -1}));
  EXPECT_EQ(r.script->score_generates, 1);
  EXPECT_EQ(r.script->generates, 2);
  s = r.engine->stats();
  EXPECT_EQ(s.shared, 1u);
  EXPECT_EQ(s.split, 1u);

  // a failed combined call fails both jobs
  r.script->fail = true;
  auto [job3, gen3] = EngineTestPeer::linked(*r.engine, "是的", kCands, words);
  ASSERT_TRUE(job3);
  EngineTestPeer::wait(*r.engine, job3);
  EngineTestPeer::wait(*r.engine, gen3);
  EXPECT_FALSE(job3->ok);
  EXPECT_FALSE(gen3->ok);
}

TEST(Engine, StatusTexts) {
  Rig r;
  std::string s = r.engine->status_fields();
  EXPECT_EQ(s.rfind("\"loaded\":false,\"student\":true,\"state\":\"idle\",\"enabled\":true,\"threads\":", 0), 0u) << s;
  EXPECT_EQ(s.find("hw_accel"), std::string::npos);
  EXPECT_EQ(r.engine->fusion_status_json(), "{\"state\":\"idle\",\"enabled\":true,\"weight_a\":1.0000,\"planned\":\"single\"}");
  EXPECT_TRUE(r.engine->model_identity().name.empty());
  EngineConfig c = scripted_config();
  c.hw_accel = true;
  c.model_path = "/models/caf\xe9.gguf";
  ASSERT_EQ(r.load(c), EngineState::ready);
  s = r.engine->status_fields();
  EXPECT_NE(s.find("\"hw_accel\":{\"active\":false,\"warmup_ms\":0,\"gpu_ms\":0.00,\"cpu_ms\":0.00,\"device\":\"\","
                   "\"reason\":\"no_backend\"},\"requests\":"),
            std::string::npos)
      << s;
  EXPECT_EQ(r.engine->fusion_status_json(),
            "{\"state\":\"ready\",\"enabled\":true,\"weight_a\":1.0000,\"planned\":\"single\",\"loaded\":{\"mode\":"
            "\"single\",\"model\":\"/models/caf\\ufffd.gguf\"}}");
  EXPECT_EQ(r.engine->model_identity().name, c.model_path);
  r.engine->set_enabled(false);
  EXPECT_TRUE(r.engine->model_identity().name.empty());
  EXPECT_EQ(r.engine->status_fields().rfind("\"loaded\":false,\"student\":true,\"state\":\"off\",\"enabled\":false", 0),
            0u);
}

}  // namespace
}  // namespace zavo
