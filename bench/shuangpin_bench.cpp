// Shuangpin and T9 paths the filter runs per menu: the cached scheme against a
// fresh build of its key table, splitting and full forms of typed keys, the
// fuzzy test of a candidate, the keypad match with its failure table, and the
// readings of a marked comment.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/logic/shuangpin/input_view.h"
#include "core/logic/shuangpin/readings.h"
#include "core/logic/shuangpin/schemes.h"
#include "core/logic/shuangpin/t9.h"
#include "core/logic/tests/fakes.h"

namespace {

using namespace zavo::logic;

void BM_SchemeBuild(benchmark::State& state) {
  for (auto _ : state) {
    shuangpin::Scheme s(shuangpin::kSchemes[0]);
    benchmark::DoNotOptimize(s.entries.size());
  }
}

void BM_SchemeCached(benchmark::State& state) {
  shuangpin::Scheme::get("flypy");
  for (auto _ : state) benchmark::DoNotOptimize(shuangpin::Scheme::get("flypy"));
}

void BM_ToFull(benchmark::State& state) {
  const auto* s = shuangpin::Scheme::get("flypy");
  std::string keys;
  for (int i = 0; i < state.range(0); ++i) keys += "vsgo";
  for (auto _ : state) benchmark::DoNotOptimize(s->to_full(keys));
}

void BM_Fuzzy(benchmark::State& state) {
  fakes::MapConfig cfg;
  const std::string input = "vsgorfmbnihcdajx";
  shuangpin::InputView view("double_pinyin_flypy", cfg, input);
  const std::vector<std::vector<std::string>> readings = {
      {"zhong"}, {"guo"}, {"ren"}, {"min"}, {"ni"}, {"hao"}, {"da"}, {"jia"}};
  for (auto _ : state) benchmark::DoNotOptimize(view.fuzzy(0, input.size(), input, readings));
}

// Ambiguous readings that never fit: the failure table keeps this polynomial.
void BM_T9NoMatch(benchmark::State& state) {
  const auto n = static_cast<size_t>(state.range(0));
  std::vector<std::vector<std::string>> readings(n, {"a", "ba", "cab", "abca"});
  std::string keys(n * 2, '2');
  keys.push_back('3');
  for (auto _ : state) benchmark::DoNotOptimize(t9::matches(keys, readings));
}

// Readings from a marked comment, asked for every candidate of a menu.
void BM_CommentSyllables(benchmark::State& state) {
  const std::string comment = "zhōng huá rén mín gòng hé guó";
  for (auto _ : state) benchmark::DoNotOptimize(shuangpin::comment_syllables(comment));
}

}  // namespace

BENCHMARK(BM_SchemeBuild)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SchemeCached);
BENCHMARK(BM_ToFull)->Arg(1)->Arg(8);
BENCHMARK(BM_Fuzzy);
BENCHMARK(BM_T9NoMatch)->Arg(4)->Arg(12)->Arg(24);
BENCHMARK(BM_CommentSyllables);
BENCHMARK_MAIN();
