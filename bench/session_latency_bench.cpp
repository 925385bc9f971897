// The headline latency figure: what one key costs through zavo_session_process_key compared
// with librime's own RimeProcessKey, in the same process, on the same deployed schema and the
// same key script, both sides warm.
#include <rime_api.h>

#include <cstdio>

#include "bench/session_fixture.h"

namespace {

using namespace zavo::bench;

struct World {
  BenchCore base;
  ZavoSession* session = base.session();
  // The bare side runs in the librime the core set up, on the same deployed data.
  RimeApi* api = rime_get_api();
  RimeSessionId bare = 0;

  World() {
    bare = api->create_session();
    if (!bare) std::abort();
  }
  ~World() {
    api->destroy_session(bare);
    zavo_session_destroy(session);
  }
};

World& world() {
  static World w;
  return w;
}

void BM_BareProcessKey(benchmark::State& state) {
  World& w = world();
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(w.api->process_key(w.bare, kScript[i], 0));
    if (++i == kKeys) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}

// What a plain front end does with librime after every key: read commit, context and status.
void read_like_a_front_end(World& w) {
  RIME_STRUCT(RimeCommit, commit);
  if (w.api->get_commit(w.bare, &commit)) w.api->free_commit(&commit);
  RIME_STRUCT(RimeContext, ctx);
  if (w.api->get_context(w.bare, &ctx)) w.api->free_context(&ctx);
  RIME_STRUCT(RimeStatus, status);
  if (w.api->get_status(w.bare, &status)) w.api->free_status(&status);
}

// The same, and the menu walked as far as `scan` candidates.
void run_bare_and_read(benchmark::State& state, int scan) {
  World& w = world();
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(w.api->process_key(w.bare, kScript[i], 0));
    read_like_a_front_end(w);
    RimeCandidateListIterator it = {};
    if (scan > 0 && w.api->candidate_list_begin(w.bare, &it)) {
      for (int n = 0; n < scan && w.api->candidate_list_next(&it); ++n)
        benchmark::DoNotOptimize(it.candidate.text);
      w.api->candidate_list_end(&it);
    }
    if (++i == kKeys) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_BareProcessKeyAndRead(benchmark::State& state) { run_bare_and_read(state, 0); }

// With the menu walked as far as the reranking filter pulls it on every key (its default scan
// limit): what librime itself spends producing the candidates the core orders.
constexpr int kScanLimit = 80;

void BM_BareProcessKeyReadAndScan(benchmark::State& state) { run_bare_and_read(state, kScanLimit); }

void BM_ZavoProcessKey(benchmark::State& state) { run_script(state, world().session); }

}  // namespace

int main(int argc, char** argv) {
  // Whole scripts only, so both sides see the same keys the same number of times.
  const auto keys = static_cast<benchmark::IterationCount>(kKeys * take_rounds(argc, argv, 400));
  benchmark::RegisterBenchmark("BM_BareProcessKey", BM_BareProcessKey)->Iterations(keys);
  benchmark::RegisterBenchmark("BM_BareProcessKeyAndRead", BM_BareProcessKeyAndRead)->Iterations(keys);
  benchmark::RegisterBenchmark("BM_BareProcessKeyReadAndScan", BM_BareProcessKeyReadAndScan)
      ->Iterations(keys);
  benchmark::RegisterBenchmark("BM_ZavoProcessKey", BM_ZavoProcessKey)->Iterations(keys);
  benchmark::Initialize(&argc, argv);
  // Warm both sides over the whole script before measuring.
  World& w = world();
  for (int round = 0; round < 20; ++round)
    for (int key : kScript) {
      w.api->process_key(w.bare, key, 0);
      press(w.session, key);
    }
  TimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double bare = reporter.time("BM_BareProcessKey/"),
               read = reporter.time("BM_BareProcessKeyAndRead/"),
               scan = reporter.time("BM_BareProcessKeyReadAndScan/"),
               zavo = reporter.time("BM_ZavoProcessKey/");
  if (bare > 0 && zavo > 0)
    std::printf("per-key ratio zavo_session_process_key / RimeProcessKey: %.2f\n", zavo / bare);
  if (read > 0 && zavo > 0)
    std::printf("per-key ratio zavo_session_process_key / RimeProcessKey+reads: %.2f\n",
                zavo / read);
  if (scan > 0 && zavo > 0)
    std::printf("per-key ratio zavo_session_process_key / RimeProcessKey+reads+%d candidates: %.2f\n",
                kScanLimit, zavo / scan);
  benchmark::Shutdown();
  return 0;
}
