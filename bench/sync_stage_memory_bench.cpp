// The peak resident memory of staging one peer's dictionary snapshot as large as the read limit
// (64 MiB): one of tiny keys, which librime's merge would take past the limit so that the cut
// leaves most of them out, and one of ordinary entries. Reported as the process's peak during the
// stage and as that peak above what the process held before it (the snapshot itself included).

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>

#include "core/sync/userdb_snapshot.h"
#include "core/sync/tests/temp_dir.h"

#include "bench/proc_status.h"

namespace {

namespace sync = zavo::input::sync;
using sync::testing::TempDir;
using sync::testing::write_text;
using sync::testing::base62;

constexpr char kHead[] = "#@/db_name\trime_ice\n#@/db_type\tuserdb\n#@/tick\t100000\n";

// As many lines as fit in `bytes`, each made by `line`.
template <typename F>
std::string snapshot(std::size_t bytes, F&& line) {
    std::string text = kHead;
    text.reserve(bytes);
    for (std::size_t i = 0;; ++i) {
        const std::string l = line(i);
        if (text.size() + l.size() > bytes) break;
        text += l;
    }
    return text;
}

void stage_peak(benchmark::State& state, const std::string& peer) {
    TempDir d;
    write_text(d.file("installation.yaml"), "installation_id: local-1\n");
    std::string own = kHead;
    for (int i = 0; i < 1000; ++i) own += "own " + std::to_string(i) + " \t词" + std::to_string(i) + "\tc=2 d=1 t=" + std::to_string(1 + i) + "\n";
    write_text(d.path() + "/sync/local-1/rime_ice.userdb.txt", own);
    int code = -1;
    for (auto _ : state) {
        state.PauseTiming();
        malloc_trim(0);
        const std::int64_t before = status_kib("VmRSS:");
        { std::ofstream("/proc/self/clear_refs") << "5"; }
        state.ResumeTiming();
        std::string error;
        code = sync::stage_peer_snapshot(d.path(), "zv1", "rime_ice", peer, &error);
        state.PauseTiming();
        const std::int64_t peak = status_kib("VmHWM:");
        state.counters["peak_MiB"] = double(peak) / 1024;
        state.counters["above_start_MiB"] = double(peak - before) / 1024;
        state.ResumeTiming();
    }
    state.counters["entries"] = double(std::count(peer.begin(), peer.end(), '\n') - 3);
    state.counters["staged"] = code == 0 || code == 7;
}

void BM_StageTinyKeysPeakMemory(benchmark::State& state) {
    const std::string peer =
        snapshot(std::size_t(sync::kSnapshotLimit), [](std::size_t i) { return base62(i) + "\tx\n"; });
    stage_peak(state, peer);
}
BENCHMARK(BM_StageTinyKeysPeakMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_StageOrdinaryEntriesPeakMemory(benchmark::State& state) {
    const std::string peer = snapshot(std::size_t(sync::kSnapshotLimit), [](std::size_t i) {
        return "peer " + std::to_string(i) + " ci \t词" + std::to_string(i) + "\tc=" + std::to_string(1 + i % 7) +
               " d=0.5 t=" + std::to_string(1 + i % 90000) + "\n";
    });
    stage_peak(state, peer);
}
BENCHMARK(BM_StageOrdinaryEntriesPeakMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
