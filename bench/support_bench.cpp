// Word trees: a cached shared tree against a fresh build of the same 20,000 sequences, and the
// hashed child lookup against the linear one on a set just below the hashing threshold.
#include <benchmark/benchmark.h>

#include <vector>

#include "core/support/latency_stats.h"
#include "core/support/prefix_tree.h"

namespace {

std::vector<std::vector<int32_t>> words(size_t n) {
    std::vector<std::vector<int32_t>> seqs;
    seqs.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        seqs.push_back({static_cast<int32_t>(i % 300), static_cast<int32_t>(i % 977),
                        static_cast<int32_t>(i)});
    }
    return seqs;
}

void BM_WordTreeBuild(benchmark::State& state) {
    auto seqs = words(20000);
    for (auto _ : state) {
        zavo::PrefixTree tree(seqs, 8, true);
        benchmark::DoNotOptimize(tree.decode_count());
    }
}

void BM_WordTreeCached(benchmark::State& state) {
    auto seqs = words(20000);
    zavo::shared_word_tree(seqs, 8);
    for (auto _ : state) benchmark::DoNotOptimize(zavo::shared_word_tree(seqs, 8));
}

// Linear child search (63 sequences) against hashing (64 and up), per sequence.
void BM_ScoringTree(benchmark::State& state) {
    auto seqs = words(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        zavo::PrefixTree tree(seqs, 8, true);
        benchmark::DoNotOptimize(tree.nodes().size());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_Percentile(benchmark::State& state) {
    zavo::LatencyStats s;
    for (int i = 0; i < 4096; ++i) s.add((i * 7919) % 1000 / 10.0);
    for (auto _ : state) benchmark::DoNotOptimize(s.percentile(0.99));
}

BENCHMARK(BM_WordTreeBuild);
BENCHMARK(BM_WordTreeCached);
BENCHMARK(BM_ScoringTree)->Arg(16)->Arg(63)->Arg(64)->Arg(256);
BENCHMARK(BM_Percentile);

}  // namespace

BENCHMARK_MAIN();
