// Merges of received sync payloads at realistic sizes: recent words at their limit, a large
// cold-word state and a large candidate mapping.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <map>
#include <string>

#include "core/sync/habits.h"
#include "core/sync/mapping_sync.h"
#include "core/sync/tests/temp_dir.h"

namespace {

namespace sync = zavo::input::sync;
constexpr std::int64_t kNow = 1'700'000'000'000;

using sync::testing::TempDir;
using sync::testing::write_text;

void BM_RecentMerge(benchmark::State& state) {
    TempDir d;
    std::string local, peer;
    for (int i = 0; i < 3000; ++i) {
        local += std::to_string(1'600'000'000 + 2 * i) + "\t词" + std::to_string(i) + "\n";
        peer += std::to_string(1'600'000'001 + 2 * i) + "\t词" + std::to_string(i) + "\n";
    }
    for (auto _ : state) {
        state.PauseTiming();
        write_text(d.file("recent_words.tsv"), local);
        state.ResumeTiming();
        bool changed = false;
        benchmark::DoNotOptimize(sync::merge_recent_words(d.path(), peer, &changed, nullptr, kNow));
    }
}
BENCHMARK(BM_RecentMerge)->Unit(benchmark::kMillisecond);

void BM_ColdMerge(benchmark::State& state) {
    TempDir d;
    const int n = static_cast<int>(state.range(0));
    std::string drop, peer = "# alive\tts\tkind\tword\tcode\n";
    for (int i = 0; i < n; ++i) {
        drop += "hide\t词" + std::to_string(i) + "\tci" + std::to_string(i % 97) + "\n";
        peer += "1\t5\treduce\t字" + std::to_string(i) + "\tzi\n";
    }
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove_all(d.file("zavo_sync"));
        write_text(d.file("zavo/cold_word_drop.tsv"), drop);
        state.ResumeTiming();
        bool changed = false;
        benchmark::DoNotOptimize(sync::merge_cold_state(d.path(), peer, &changed, nullptr, kNow));
    }
}
BENCHMARK(BM_ColdMerge)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_MappingMerge(benchmark::State& state) {
    TempDir d;
    std::string map, peer = "mapping-v1\n";
    std::map<std::string, std::string> sorted;
    for (int i = 0; i < 2000; ++i) {
        map += "k" + std::to_string(i) + "\t😀 😃 😄\n";
        sorted["k" + std::to_string(i)] = "✨";
    }
    for (const auto& [k, c] : sorted) peer += "1\t1\t0\t" + k + "\t" + c + "\n";
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove_all(d.file("zavo_sync"));
        write_text(d.file("emoji_custom.txt"), map);
        state.ResumeTiming();
        benchmark::DoNotOptimize(sync::merge_mapping(d.path(), peer, nullptr));
    }
}
BENCHMARK(BM_MappingMerge)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
