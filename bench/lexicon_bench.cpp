// Lexicon load and per-keystroke queries over the installed pinyin dictionary.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "core/inference/vocab.h"
#include "core/lexicon/lexicon.h"
#include "core/lexicon/model_binding.h"
#include "core/lexicon/snapshot.h"

namespace {

// Each benchmark below depends on this system file and skips with an error when it cannot be used.
const char* kDict = "/usr/share/rime-data/pinyin_simp.dict.yaml";

// Loads the dictionary on the first call and keeps the outcome for the whole run. A failed load is
// kept as well: the static then holds null, so later callers skip without trying again.
std::shared_ptr<const zavo::Lexicon> shared_lexicon() {
    static std::shared_ptr<const zavo::Lexicon> lex = [] {
        auto l = std::make_shared<zavo::Lexicon>();
        if (!l->load({kDict}, 2, 3, nullptr)) return std::shared_ptr<const zavo::Lexicon>();
        // The cast gives this return the same type as the early one, which a lambda with a deduced
        // return type requires.
        return std::shared_ptr<const zavo::Lexicon>(l);
    }();
    return lex;
}

void BM_Load(benchmark::State& state) {
    // Checked before the loop because the result of load() is not examined there; without this, a
    // missing file would be timed as if it were a load.
    if (!std::filesystem::exists(kDict)) return state.SkipWithError("no pinyin dictionary");
    for (auto _ : state) {
        // A fresh object for each iteration, so no load builds on an earlier one. Its destruction
        // falls inside the timed body too.
        zavo::Lexicon lex;
        benchmark::DoNotOptimize(lex.load({kDict}, 2, 3, nullptr));
    }
}
BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond);

void BM_Lattice(benchmark::State& state, const char* input) {
    // Fetched before the loop, so a first-time load is not counted in the query time.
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
        // Splitting and matching are timed together, with the segments made anew in each
        // iteration.
        auto segs = lex->segment("zhgr", nullptr, nullptr, 32);
        benchmark::DoNotOptimize(lex->match(segs, nullptr));
    }
}
BENCHMARK(BM_SegmentMatch)->Unit(benchmark::kMicrosecond);

// A vocabulary holding every character of the lexicon but one in eight, so that binding and
// token filling have words to drop.
std::shared_ptr<const zavo::Vocab> bench_vocab(const zavo::Lexicon& lex) {
    const std::string path =
        (std::filesystem::temp_directory_path() / "zavo_lexicon_bench_vocab.txt").string();
    {
        // The inner scope closes the stream, which flushes it, before load() opens the same path.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << "<pad>\n<unk>\n<bos>\n";
        // Starts at 3, passing over the first three units, just as three special tokens are
        // written above. Units 3 to 7 and 9 to 15 are written, while 8, 16, 24 and so on are left
        // out.
        for (size_t k = 3; k < lex.unit_texts.size(); ++k)
            if (k % 8 != 0) out << lex.unit_texts[k] << "\n";
    }
    auto v = std::make_shared<zavo::Vocab>();
    std::string error;
    const bool ok = v->load(path, &error);
    // Removed before the result is looked at, so the file goes whether or not the load succeeded.
    std::filesystem::remove(path);
    return ok ? v : nullptr;
}

// Built once from the shared lexicon and a thinned vocabulary, then reused. It is null when either
// of them failed to load, and that null is kept for later callers too.
std::shared_ptr<const zavo::LexiconSnapshot> bound_snapshot() {
    static std::shared_ptr<const zavo::LexiconSnapshot> snap = []() {
        auto lex = shared_lexicon();
        if (!lex) return std::shared_ptr<const zavo::LexiconSnapshot>();
        auto vocab = bench_vocab(*lex);
        return vocab ? zavo::LexiconSnapshot::make(lex, lex->bind(vocab)) : nullptr;
    }();
    return snap;
}

void BM_Bind(benchmark::State& state) {
    auto lex = shared_lexicon();
    if (!lex) return state.SkipWithError("no pinyin dictionary");
    // Writing and reading the vocabulary file stays outside the loop, so only bind() is timed.
    auto vocab = bench_vocab(*lex);
    if (!vocab) return state.SkipWithError("no vocabulary");
    for (auto _ : state) benchmark::DoNotOptimize(lex->bind(vocab));
}
BENCHMARK(BM_Bind)->Unit(benchmark::kMillisecond);

void BM_SnapshotLattice(benchmark::State& state, const char* input) {
    auto snap = bound_snapshot();
    if (!snap) return state.SkipWithError("no pinyin dictionary");
    size_t dropped = 0;
    for (auto _ : state) benchmark::DoNotOptimize(snap->lattice(input, 8, 24, &dropped));
}
BENCHMARK_CAPTURE(BM_SnapshotLattice, full, "woxiangqubeijingkankan")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_SnapshotLattice, abbreviated, "wxqbjkk")->Unit(benchmark::kMicrosecond);

void BM_WordLookups(benchmark::State& state) {
    auto snap = bound_snapshot();
    if (!snap) return state.SkipWithError("no pinyin dictionary");
    // One iteration makes both lookups, so the reported time is their sum.
    for (auto _ : state) {
        benchmark::DoNotOptimize(snap->word_weight("中国"));
        benchmark::DoNotOptimize(snap->homophones("事实", 8));
    }
}
BENCHMARK(BM_WordLookups)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
