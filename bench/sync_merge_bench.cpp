// Merges of received sync payloads at realistic sizes: recent words at their limit, a large
// cold-word state, a large candidate mapping, and a user dictionary staged and read back, cut
// when past its read limit.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/sync/habits.h"
#include "core/sync/mapping_sync.h"
#include "core/sync/userdb_snapshot.h"
#include "core/sync/tests/colliding_strings.h"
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

// A user dictionary of `lines` entries, as librime writes it.
std::string dictionary(const char* code, int lines) {
    std::string text = "#@/db_name\trime_ice\n#@/db_type\tuserdb\n#@/tick\t100000\n";
    for (int i = 0; i < lines; ++i) {
        text += std::string(code) + " " + std::to_string(i) + " \t词" + std::to_string(i) + "\tc=2 d=1 t=" +
                std::to_string(1 + i) + "\n";
    }
    return text;
}

// A peer's snapshot as large as the device's own, staged beside it (the record of what peers
// taught is written each time).
void BM_DictionaryStage(benchmark::State& state) {
    TempDir d;
    write_text(d.file("installation.yaml"), "installation_id: local-1\n");
    write_text(d.path() + "/sync/local-1/rime_ice.userdb.txt", dictionary("own", int(state.range(0))));
    const std::string peer = dictionary("peer", int(state.range(0)));
    for (auto _ : state) {
        std::string error;
        benchmark::DoNotOptimize(sync::stage_peer_snapshot(d.path(), "zv1", "rime_ice", peer, &error));
    }
}
BENCHMARK(BM_DictionaryStage)->Arg(20000)->Arg(500000)->Unit(benchmark::kMillisecond);

// The device's own snapshot, half of it taught by a peer, read back a tenth past its limit.
void BM_DictionaryExportCut(benchmark::State& state) {
    TempDir d;
    write_text(d.file("installation.yaml"), "installation_id: local-1\n");
    const int half = int(state.range(0)) / 2;
    const std::string own = dictionary("own", half), peer = dictionary("peer", half);
    const std::string own_path = d.path() + "/sync/local-1/rime_ice.userdb.txt";
    write_text(own_path, own);
    std::string error;
    sync::stage_peer_snapshot(d.path(), "zv1", "rime_ice", peer, &error, std::int64_t(4) << 30);
    const std::string merged = own + peer.substr(peer.find("peer "));
    write_text(own_path, merged);
    for (auto _ : state) {
        std::string out;
        sync::SnapshotCut cut;
        benchmark::DoNotOptimize(sync::read_own_snapshot(d.path(), "rime_ice", &out,
                                                         std::int64_t(merged.size()) * 9 / 10, &cut));
    }
}
BENCHMARK(BM_DictionaryExportCut)->Arg(20000)->Arg(500000)->Unit(benchmark::kMillisecond);

// A peer that chose keys sharing one value of the standard library's string hash costs what
// as many ordinary keys of the same length cost: the staging of a snapshot of such keys, and a
// mapping merge of such candidates under one key followed by the next sync's export, which reads
// them back. Reported as the time of the colliding run over the ordinary one.
namespace {

// Ordinary middles of the colliding ones' length.
std::vector<std::string> ordinary_middles(std::size_t n) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < n; ++i) {
        std::string m = std::to_string(i);
        out.push_back(std::string(16 - m.size(), 'q') + m);
    }
    return out;
}

template <typename F>
double seconds(F&& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_StageCollidingKeys(benchmark::State& state) {
    const std::size_t n = std::size_t(state.range(0));
    const auto snapshot = [](const std::vector<std::string>& middles) {
        std::string text = "#@/db_name\trime_ice\n#@/db_type\tuserdb\n";
        for (const std::string& m : middles) text += "ab\twxyz" + m + "\tc=1 d=1 t=1\n";
        return text;
    };
    const std::string colliding = snapshot(sync::testing::colliding_middles("ab \twxyz", "", n));
    const std::string ordinary = snapshot(ordinary_middles(n));
    TempDir d;
    write_text(d.file("installation.yaml"), "installation_id: local-1\n");
    double hostile = 0, plain = 0;
    for (auto _ : state) {
        std::string error;
        hostile += seconds([&] { benchmark::DoNotOptimize(sync::stage_peer_snapshot(d.path(), "zv1", "rime_ice", colliding, &error)); });
        plain += seconds([&] { benchmark::DoNotOptimize(sync::stage_peer_snapshot(d.path(), "zv2", "rime_ice", ordinary, &error)); });
    }
    state.counters["colliding_over_ordinary"] = hostile / plain;
}
BENCHMARK(BM_StageCollidingKeys)->Arg(20000)->Arg(300000)->Unit(benchmark::kMillisecond);

void BM_MappingCollidingCandidates(benchmark::State& state) {
    const std::size_t n = std::size_t(state.range(0));
    const auto document = [](const std::vector<std::string>& middles) {
        std::vector<std::string> cands;
        for (const std::string& m : middles) cands.push_back("candidat" + m);
        std::sort(cands.begin(), cands.end());
        std::string text = "mapping-v1\n";
        for (std::size_t i = 0; i < cands.size(); ++i) text += "1\t1\t" + std::to_string(i) + "\tk\t" + cands[i] + "\n";
        return text;
    };
    const std::string colliding = document(sync::testing::colliding_middles("candidat", "", n));
    const std::string ordinary = document(ordinary_middles(n));
    double hostile = 0, plain = 0;
    for (auto _ : state) {
        for (const std::string* doc : {&colliding, &ordinary}) {
            TempDir d;
            std::string error, out;
            (doc == &colliding ? hostile : plain) += seconds([&] {
                benchmark::DoNotOptimize(sync::merge_mapping(d.path(), *doc, &error, "zv1"));
                benchmark::DoNotOptimize(sync::export_mapping(d.path(), &out, &error));
            });
        }
    }
    state.counters["colliding_over_ordinary"] = hostile / plain;
}
BENCHMARK(BM_MappingCollidingCandidates)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
