// Dictionary services: the main-dictionary summary over the installed pinyin dictionary, and the
// per-entry helpers the import runs millions of times.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "core/services/dicts/readings.h"
#include "core/services/dicts/store.h"
#include "core/services/dicts/text.h"

namespace d = zavo::input::dicts;

static void BM_LoadMainInstalled(benchmark::State& state) {
  const std::string dir = "/usr/share/rime-data";
  if (!std::filesystem::exists(dir + "/pinyin_simp.dict.yaml")) {
    state.SkipWithError("pinyin_simp.dict.yaml not installed");
    return;
  }
  d::set_main_dict("pinyin_simp");
  for (auto _ : state) {
    d::MainDict m;
    std::string err;
    benchmark::DoNotOptimize(d::load_main("", dir, {"中国", "你好"}, &m, &err));
  }
  d::set_main_dict("rime_ice");
}
BENCHMARK(BM_LoadMainInstalled)->Unit(benchmark::kMillisecond);

static void BM_NormalizeReading(benchmark::State& state) {
  const std::string text = "Zhong'Guo Ren-Min lu:e";
  for (auto _ : state) benchmark::DoNotOptimize(d::normalize_reading(text));
}
BENCHMARK(BM_NormalizeReading);

static void BM_ScaleSourceWeight(benchmark::State& state) {
  d::set_source_weight_map({{0, 0}, {100, 10}, {10000, 1000}, {1000000, 100000}});
  int64_t w = 0;
  for (auto _ : state) benchmark::DoNotOptimize(d::scale_source_weight(w++ % 2000000));
  d::set_source_weight_map({});
}
BENCHMARK(BM_ScaleSourceWeight);

static void BM_CleanWord(benchmark::State& state) {
  for (auto _ : state) {
    std::string w = "\t 中华人民共和国 \n";
    benchmark::DoNotOptimize(d::detail::clean_word(w));
  }
}
BENCHMARK(BM_CleanWord);
BENCHMARK_MAIN();
