// The rule paths: compiling a rules file of typical and of maximal size (done on every save and
// validation), and the per-key span search and evaluation over a long input, with a plain hash
// lookup of the whole code as the baseline.

#include <benchmark/benchmark.h>

#include <string>

#include "core/logic/formula/compile.h"
#include "core/logic/formula/spans.h"
#include "core/logic/text.h"

namespace {

using namespace zavo::logic;

// n alias rules over distinct two-syllable spellings, a set of n words and two inverse rules.
std::string rules_file(int n) {
  static const char* syl[] = {"ma", "hu", "ni", "hao", "xi", "an", "ming", "bai", "qing", "chu"};
  std::string set = "version: 1\nsets:\n  s:\n", rules = "rules:\n";
  for (int i = 0; i < n; ++i) {
    std::string spelling = std::string(syl[i % 10]) + " " + syl[(i / 10) % 10] + " " + syl[(i / 100) % 10];
    rules += "  - id: a" + std::to_string(i) + "\n    form: " + utf8_char(0x4E00 + i) +
             "\n    spelling: " + spelling + "\n";
    set += "    - [" + utf8_char(0x5000 + i) + ", " + syl[i % 10] + "]\n";
  }
  rules += "  - id: s\n    source: s\n    form: '{1}{1}'\n    spelling: '{1} {1} zi'\n";
  rules += "  - id: ab\n    inverse: AABB\n  - id: ay\n    inverse: AA又BB\n";
  return set + rules;
}

void BM_CompileRules(benchmark::State& state) {
  const std::string text = rules_file(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(compile_variants_yaml(text, 1));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_CompileRules)->Arg(50)->Arg(1000)->Unit(benchmark::kMicrosecond);

// A hostile file: a set of 20,000 words and 3,000 disabled rules over it.
void BM_CompileDisabledSetRules(benchmark::State& state) {
  std::string text = "version: 1\nsets:\n  s:\n";
  for (uint32_t i = 0; i < 20000; ++i) text += "    - [" + utf8_char(0x4E00 + i) + ", a]\n";
  text += "rules:\n";
  for (int i = 0; i < 3000; ++i) {
    text += "  - id: r" + std::to_string(i) +
            "\n    source: s\n    form: '{1}'\n    spelling: '{1}'\n    enabled: false\n";
  }
  for (auto _ : state) benchmark::DoNotOptimize(compile_variants_yaml(text, 1));
}
BENCHMARK(BM_CompileDisabledSetRules)->Unit(benchmark::kMillisecond);

void BM_SpanSearch(benchmark::State& state) {
  auto snap = compile_variants_yaml(rules_file(1000), 1).snapshot;
  const std::string input = "woxiangzhidaonimamahuhudeyisishishenme";
  for (auto _ : state) benchmark::DoNotOptimize(find_valid_formula_spans(*snap, input, {}));
}
BENCHMARK(BM_SpanSearch)->Unit(benchmark::kMicrosecond);

void BM_SpanSearchBaseline(benchmark::State& state) {
  auto snap = compile_variants_yaml(rules_file(1000), 1).snapshot;
  const std::string input = "woxiangzhidaonimamahuhudeyisishishenme";
  for (auto _ : state) benchmark::DoNotOptimize(snap->alias_entries.find(input));
}
BENCHMARK(BM_SpanSearchBaseline)->Unit(benchmark::kMicrosecond);

// A hostile file: thousands of reduplication templates that all differ, none of which matches.
void BM_SpanSearchManyTemplates(benchmark::State& state) {
  static const char* syl[] = {"ma", "hu", "ni", "hao", "xi", "an", "ming", "bai", "qing", "chu",
                              "zhi", "dao", "wo", "de", "yi", "si", "shi", "shen", "me", "xiang"};
  std::string text = "version: 1\nrules:\n";
  int id = 0;
  for (const char* a : syl)
    for (const char* b : syl)
      for (const char* c : syl) {
        text += "  - id: r" + std::to_string(id++) + "\n    inverse: custom\n    form: '{1}{2}'\n" +
                "    spelling: '{1} " + a + " {2} " + b + " " + c + "'\n";
      }
  auto snap = compile_variants_yaml(text, 1).snapshot;
  const std::string input = "woxiangzhidaonimamahuhudeyisishishenme";
  for (auto _ : state) benchmark::DoNotOptimize(find_valid_formula_spans(*snap, input, {}));
}
BENCHMARK(BM_SpanSearchManyTemplates)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
