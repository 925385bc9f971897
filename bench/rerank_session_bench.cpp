// What one key costs through zavo_session_process_key with the reranking filter, processor and
// app context at work (the in-process backend with no model loaded, and no backend installed at
// all: the model-free ordering over the user's own memory), against a session on the
// pass-through stand-ins they replaced and bare librime: one run, the same keys on the same
// deployed demo schema and user tables.
#include <rime_api.h>

#include <cstdio>

#include "bench/session_fixture.h"
#include "core/native/inproc_backend.h"
#include "core/native/session_services.h"

namespace {

const int kScript[] = {'n', 'i', 'h', 'a', 'o', 'x', 0xff08, 0xff1b,
                       's', 'h', 'i', 'y', 'a', 'n', 0xff1b};
constexpr size_t kKeys = sizeof kScript / sizeof kScript[0];

// Words committed before measuring, so the personal tables hold real pairs and choices.
const char* kHistory[] = {"nihao", "shijie", "women", "jintian", "shiyan", "zhongwen",
                          "shurufa", "xiexie", "pengyou", "gongzuo"};

using zavo::bench::press;

struct World {
  zavo::bench::BenchCore base;
  ZavoSession* on = nullptr;
  ZavoSession* seams = nullptr;
  RimeApi* api = rime_get_api();
  RimeSessionId bare = 0;

  ZavoSession* open(bool rerank) {
    ZavoSession* s = base.session();
    const ZavoSnapshot* snap = nullptr;
    zavo_session_set_option(s, "ai_rerank", rerank, &snap);
    zavo_snapshot_release(snap);
    return s;
  }

  World() {
    on = open(true);
    for (int round = 0; round < 30; ++round)
      for (const char* word : kHistory) {
        for (const char* c = word; *c; ++c) press(on, *c);
        press(on, round % 3 == 0 ? '2' : ' ');
      }
    // Opened after the history, so it reads the same recent words from the user folder.
    zavo::input::native::session_services::set_rerank_passthrough(true);
    seams = open(true);
    zavo::input::native::session_services::set_rerank_passthrough(false);
    bare = api->create_session();
    if (!bare) std::abort();
  }
  ~World() {
    api->destroy_session(bare);
    zavo_session_destroy(on);
    zavo_session_destroy(seams);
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
}

void BM_ZavoKeyRerankOn(benchmark::State& state) {
  zavo::bench::run_keys(state, world().on, kScript);
}
void BM_ZavoKeySeams(benchmark::State& state) {
  zavo::bench::run_keys(state, world().seams, kScript);
}
// The same session with no backend installed at all: the model-free ordering alone.
void BM_ZavoKeyNullBackend(benchmark::State& state) {
  World& w = world();
  zavo::input::native::session_services::set_ai_backend(nullptr);
  zavo::bench::run_keys(state, w.on, kScript);
  zavo::input::native::session_services::set_ai_backend(&zavo::input::inproc_backend());
}

}  // namespace

int main(int argc, char** argv) {
  const auto keys =
      static_cast<benchmark::IterationCount>(kKeys * zavo::bench::take_rounds(argc, argv, 300));
  benchmark::RegisterBenchmark("BM_BareProcessKey", BM_BareProcessKey)->Iterations(keys);
  benchmark::RegisterBenchmark("BM_ZavoKeySeams", BM_ZavoKeySeams)->Iterations(keys);
  benchmark::RegisterBenchmark("BM_ZavoKeyRerankOn", BM_ZavoKeyRerankOn)->Iterations(keys);
  benchmark::RegisterBenchmark("BM_ZavoKeyNullBackend", BM_ZavoKeyNullBackend)->Iterations(keys);
  benchmark::Initialize(&argc, argv);
  World& w = world();
  for (int round = 0; round < 20; ++round)
    for (int key : kScript) {
      w.api->process_key(w.bare, key, 0);
      press(w.on, key);
      press(w.seams, key);
    }
  zavo::bench::TimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double bare = reporter.time("BM_BareProcessKey/"), seams = reporter.time("BM_ZavoKeySeams/"),
               on = reporter.time("BM_ZavoKeyRerankOn/"), null = reporter.time("BM_ZavoKeyNullBackend/");
  if (bare > 0 && on > 0)
    std::printf("per-key ratio zavo_session_process_key (reranking on) / RimeProcessKey: %.2f\n",
                on / bare);
  if (seams > 0 && on > 0)
    std::printf("per-key ratio reranking logic / pass-through stand-ins: %.2f\n", on / seams);
  if (bare > 0 && null > 0)
    std::printf("per-key ratio zavo_session_process_key (null backend) / RimeProcessKey: %.2f\n",
                null / bare);
  if (bare > 0 && seams > 0)
    std::printf("per-key ratio zavo_session_process_key (pass-through) / RimeProcessKey: %.2f\n",
                seams / bare);
  benchmark::Shutdown();
  return 0;
}
