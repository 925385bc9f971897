// RerankFilter::begin on a menu of librime-sized candidates: the first pass, which asks the
// backend, against a repeat answered from the score cache.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/logic/filter_config_cache.h"
#include "core/logic/rerank/rerank_filter.h"
#include "core/logic/shared.h"
#include "core/logic/tests/fakes.h"

namespace {

using namespace zavo::logic;

// Times RerankFilter::begin on sixteen fixed candidates, with a scripted backend supplying the
// scores. Both benchmarks use the one World made on first use, whose begin() gives a new filter
// the menu from its start. They differ in the shared score cache: one clears it before each call,
// the other fills it once and leaves it.
struct World {
  fakes::TempDir dir;
  fakes::FakeHost host;
  SessionState state;
  fakes::ScriptedBackend backend;
  std::vector<Cand> menu;

  World() {
    host.user = dir.path();
    host.input_code = "shiyan";
    host.options.insert("ai_rerank");
    state.history = {"我们今天做了"};
    backend.generate_on = false;
    const char* words[] = {"实验", "试验", "事宴", "时宴", "诗眼", "师言", "世颜", "市盐",
                           "十眼", "石岩", "视眼", "是", "时", "事", "使", "试"};
    for (int i = 0; i < 16; ++i) {
      Cand c;
      c.text = words[i];
      // The first eleven words span all six letters of "shiyan"; the five single characters after
      // them span only "shi", so their end is 3.
      c.end = i < 11 ? 6 : 3;
      c.type = "phrase";
      c.index = i;
      menu.push_back(c);
      backend.text_scores[c.text] = -1.0 - i * 0.25;
    }
  }
  std::vector<Cand> begin() {
    size_t next = 0;
    RerankFilter f(host, state, &backend);
    return f.begin([&]() -> std::optional<Cand> {
      if (next >= menu.size()) return std::nullopt;
      return menu[next++];
    });
  }
};

World& world() {
  static World w;
  return w;
}

void BM_BeginFirstPass(benchmark::State& st) {
  World& w = world();
  for (auto _ : st) {
    shared().cache.reset();
    benchmark::DoNotOptimize(w.begin());
  }
}

void BM_BeginCacheHit(benchmark::State& st) {
  World& w = world();
  // This untimed call fills the cache, so the first timed one does not depend on another benchmark
  // having run.
  w.begin();
  for (auto _ : st) benchmark::DoNotOptimize(w.begin());
}

BENCHMARK(BM_BeginFirstPass);
BENCHMARK(BM_BeginCacheHit);

}  // namespace

BENCHMARK_MAIN();
