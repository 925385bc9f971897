// Lexicon load and per-keystroke queries over the installed pinyin dictionary.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>

#include "core/lexicon/lexicon.h"
#include "core/lexicon/snapshot.h"

namespace {

const char* kDict = "/usr/share/rime-data/pinyin_simp.dict.yaml";

std::shared_ptr<const zavo::Lexicon> shared_lexicon() {
    static std::shared_ptr<const zavo::Lexicon> lex = [] {
        auto l = std::make_shared<zavo::Lexicon>();
        if (!l->load({kDict}, 2, 3, nullptr)) return std::shared_ptr<const zavo::Lexicon>();
        return std::shared_ptr<const zavo::Lexicon>(l);
    }();
    return lex;
}

void BM_Load(benchmark::State& state) {
    if (!std::filesystem::exists(kDict)) return state.SkipWithError("no pinyin dictionary");
    for (auto _ : state) {
        zavo::Lexicon lex;
        benchmark::DoNotOptimize(lex.load({kDict}, 2, 3, nullptr));
    }
}
BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond);

void BM_Lattice(benchmark::State& state, const char* input) {
    auto lex = shared_lexicon();
    if (!lex) return state.SkipWithError("no pinyin dictionary");
    for (auto _ : state) benchmark::DoNotOptimize(lex->build_lattice(input, 8, 24, nullptr));
}
BENCHMARK_CAPTURE(BM_Lattice, full, "woxiangqubeijingkankan")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Lattice, abbreviated, "wxqbjkk")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Lattice, tail, "zhongguorenmingongheg")->Unit(benchmark::kMicrosecond);

void BM_Mixed(benchmark::State& state) {
    auto lex = shared_lexicon();
    if (!lex) return state.SkipWithError("no pinyin dictionary");
    zavo::MixedOptions opt;
    for (auto _ : state)
        benchmark::DoNotOptimize(lex->build_mixed_lattice("woyongIPhonepaizhao", 8, 24, opt, nullptr));
}
BENCHMARK(BM_Mixed)->Unit(benchmark::kMicrosecond);

void BM_SegmentMatch(benchmark::State& state) {
    auto lex = shared_lexicon();
    if (!lex) return state.SkipWithError("no pinyin dictionary");
    for (auto _ : state) {
        auto segs = lex->segment("zhgr", nullptr, nullptr, 32);
        benchmark::DoNotOptimize(lex->match(segs, nullptr));
    }
}
BENCHMARK(BM_SegmentMatch)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
