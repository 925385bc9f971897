// The candidate engine on a generated model of realistic size (random weights), all at the same
// thread count: a queued engine score that misses the cache against the model's own score of the
// same candidates (the engine's overhead), a cache hit against a miss, and a fused pair with its
// helper thread against the same pair run serially.
#include <benchmark/benchmark.h>
#include <llama.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "bench/bench_model.h"
#include "bench/time_reporter.h"
#include "core/inference/zavo_model.h"
#include "core/pipeline/engine/engine.h"

namespace {

constexpr int kThreads = 2;  // per model, in every benchmark
constexpr int kContexts = 200;  // more than the result cache holds, so every rotation misses

// Two models of one shape whose weights come from seeds 1 and 2, written as m1 and m2 into a fresh
// temporary directory that goes away with the fixture. A failed write is only printed, and
// construction continues.
struct Fixture {
  std::string dir;
  Fixture() {
    std::string t = (std::filesystem::temp_directory_path() / "zavo-engine-bench-XXXXXX").string();
    // mkdtemp replaces the trailing X characters in place, so it needs the writable buffer of t,
    // and the finished path is then copied into dir.
    dir = mkdtemp(t.data());
    for (uint32_t seed : {1u, 2u}) {
      zavo::gen::Shape s = zavo::bench::bench_model_shape();
      s.seed = seed;
      std::string err;
      if (!zavo::gen::write_model(s, model(seed), vocab(seed), nullptr, &err)) std::fprintf(stderr, "%s\n", err.c_str());
    }
  }
  ~Fixture() { std::filesystem::remove_all(dir); }
  std::string model(int i) const { return dir + "/m" + std::to_string(i) + ".gguf"; }
  std::string vocab(int i) const { return dir + "/m" + std::to_string(i) + ".txt"; }
};

Fixture& fixture() {
  // Built on the first call, so a run whose filter selects no benchmark generates no models.
  static Fixture f;
  return f;
}

// Text of the generator's character for id (>= 3).
std::string piece(int id) {
  // Id 3 is the first character, U+4E00. For example id 100 gives U+4E61, encoded as the bytes E4
  // B9 A1.
  const uint32_t cp = 0x4E00 + static_cast<uint32_t>(id - 3);
  // The three-byte UTF-8 form is enough because the ids used here stay below 5903, which keeps the
  // code points under U+10000.
  return {static_cast<char>(0xE0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
          static_cast<char>(0x80 | (cp & 0x3F))};
}

// A text of 24 characters for context k. Its first id is 3 + k * 131 % 5900, so k = 0 starts at 3
// and k = 1 at 134; no two of the rotating contexts start with the same character, hence none
// shares a prefix with another.
std::string context_text(int k) {
  std::string s;
  for (int i = 0; i < 24; ++i) s += piece(3 + (k * 131 + i * 37) % 5900);
  return s;
}

// Sixteen distinct candidates, alternating between one and two characters: i = 0 is the character
// of id 100, i = 1 those of ids 107 and 201.
const std::vector<std::string>& candidates() {
  static const std::vector<std::string> c = [] {
    std::vector<std::string> out;
    for (int i = 0; i < 16; ++i) out.push_back(piece(100 + i * 7) + (i % 2 ? piece(200 + i) : ""));
    return out;
  }();
  return c;
}

zavo::EngineConfig config(bool fused, int schedule) {
  zavo::EngineConfig c;
  c.model_path = fixture().model(1);
  c.vocab_path = fixture().vocab(1);
  // A pair run with the helper asks for 4 threads and ends up with 2 per model; the serial pair
  // and the single model ask for 2. Without fusion the schedule argument has no effect.
  c.threads = fused && schedule == 1 ? 2 * kThreads : kThreads;  // halved for each model of a parallel pair
  c.small_threads = kThreads;
  c.repack = false;
  if (fused) {
    c.model_b_path = fixture().model(2);
    c.model_b_vocab_path = fixture().vocab(2);
    c.fusion_weight_a = 0.5;
    c.fusion_schedule = schedule;
  }
  return c;
}

// A ready engine, or null once the benchmark is marked skipped.
std::unique_ptr<zavo::Engine> engine_or_skip(benchmark::State& state, const zavo::EngineConfig& c) {
  auto e = std::make_unique<zavo::Engine>();
  e->set_config(c);
  e->set_enabled(true);
  // Loading is awaited by polling. The limit is 120,000 sleeps of at least 1 ms, so two minutes or
  // more, and a failed state ends the wait early.
  for (int i = 0; i < 120000 && e->state() != zavo::EngineState::ready && e->state() != zavo::EngineState::failed; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (!e->is_ready()) {
    state.SkipWithError(e->fusion_status_json().c_str());
    return nullptr;
  }
  return e;
}

// Shared by the single and the fused benchmark. Building the context text is timed here, as it is
// in BM_DirectScore, so it weighs on both sides of that ratio.
void score_rotating(benchmark::State& state, zavo::Engine& e) {
  int k = 0;
  for (auto _ : state) {
    const zavo::ScoreResult r = e.score(context_text(k++ % kContexts), candidates(), 0);
    // A cached answer counts as an error, otherwise a hit would quietly lower the miss figure.
    if (r.status != zavo::ScoreStatus::ok || r.cached) state.SkipWithError("score did not run");
  }
}

void BM_EngineScoreMiss(benchmark::State& state) {
  auto e = engine_or_skip(state, config(false, 1));
  if (e) score_rotating(state, *e);
}
// The fixed iteration count and the real-time setting become part of the benchmark's name, which
// main looks up, so a change here needs the same change there.
BENCHMARK(BM_EngineScoreMiss)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(60);

void BM_DirectScore(benchmark::State& state) {
  zavo::ModelOptions o;
  o.model_path = fixture().model(1);
  o.vocab_path = fixture().vocab(1);
  o.n_threads = kThreads;
  o.small_threads = kThreads;
  o.max_cand_tokens = 32;
  std::string err;
  auto m = zavo::ZavoModel::load(o, &err);
  if (!m) {
    state.SkipWithError(err.c_str());
    return;
  }
  std::vector<std::vector<int32_t>> toks;
  // Candidates are encoded once before the loop; only the context is encoded anew in each timed
  // iteration.
  for (const auto& c : candidates()) toks.push_back(m->vocab().encode_candidate(c));
  std::vector<double> out;
  int k = 0;
  for (auto _ : state) {
    // the engine's own per-request work outside the model is part of what is compared
    const auto ctx = m->vocab().encode_context(context_text(k++ % kContexts), 96);
    zavo::DecodeStats st;
    if (!m->score(ctx, toks, &out, &st)) state.SkipWithError("score failed");
  }
}
BENCHMARK(BM_DirectScore)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(60);

void BM_EngineScoreHit(benchmark::State& state) {
  auto e = engine_or_skip(state, config(false, 1));
  if (!e) return;
  const std::string ctx = context_text(0);
  // Fills the cache. Its result is not checked, but if it was not stored, the first timed call
  // reports it.
  e->score(ctx, candidates(), 0);
  for (auto _ : state) {
    if (!e->score(ctx, candidates(), 0).cached) state.SkipWithError("not cached");
  }
}
BENCHMARK(BM_EngineScoreHit)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_PairScore(benchmark::State& state) {
  auto e = engine_or_skip(state, config(true, static_cast<int>(state.range(0))));
  if (e) score_rotating(state, *e);
}
// Argument 1 runs the pair with the helper thread and 0 runs it serially; each run loads its own
// engine.
BENCHMARK(BM_PairScore)->Arg(1)->Arg(0)->ArgName("helper")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(40);

}  // namespace

int main(int argc, char** argv) {
  llama_log_set([](ggml_log_level level, const char* text, void*) {
    if (level == GGML_LOG_LEVEL_ERROR) std::fputs(text, stderr);
  }, nullptr);
  benchmark::Initialize(&argc, argv);
  zavo::bench::TimeReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  auto t = [&](const std::string& name) { return rep.time(name.c_str()); };
  const double miss = t("BM_EngineScoreMiss/iterations:60/real_time");
  const double direct = t("BM_DirectScore/iterations:60/real_time");
  const double hit = t("BM_EngineScoreHit/real_time");
  const double par = t("BM_PairScore/helper:1/iterations:40/real_time");
  const double ser = t("BM_PairScore/helper:0/iterations:40/real_time");
  if (miss > 0 && direct > 0)
    std::printf("engine score (queued, cache miss) / direct model score: %.3fx (%.2f ms / %.2f ms)\n", miss / direct,
                miss, direct);
  // The hit is in microseconds and the miss in milliseconds, hence the division by 1000: 20 us
  // against 40 ms prints 0.00050x.
  if (miss > 0 && hit > 0)
    std::printf("cache hit / cache miss: %.5fx (%.1f us / %.2f ms)\n", hit / 1000 / miss, hit, miss);
  // A ratio below 1 means the helper thread saved time.
  if (par > 0 && ser > 0)
    std::printf("fused pair with helper thread / serial: %.3fx (%.2f ms / %.2f ms)\n", par / ser, par, ser);
  return 0;
}
