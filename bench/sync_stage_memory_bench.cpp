// The peak resident memory of staging one peer's dictionary snapshot as large as the read limit
// (64 MiB): one of tiny keys, which librime's merge would take past the limit so that the cut
// leaves most of them out, one of tiny keys each sent twice (refused), and one of ordinary
// entries. Reported as the process's peak during the stage and as that peak above what the
// process held before it (the snapshot itself included); of the highest of the stages run. And
// the peak of noting the use of a large own dictionary's words at an export and at a stage over
// it, and of a paired peer's 60 MiB opening message, sent twice.

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>

#include "core/sync/handshake.h"
#include "core/sync/service.h"
#include "core/sync/store.h"
#include "core/sync/tcp_transport.h"
#include "core/sync/userdb_snapshot.h"
#include "core/sync/tests/fake_host.h"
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

// Runs `work` once an iteration; reports the highest peak of them, in all and above what the
// process held before each.
template <typename F>
void report_peak(benchmark::State& state, F&& work) {
    double peak_mib = 0, above_mib = 0;
    for (auto _ : state) {
        state.PauseTiming();
        malloc_trim(0);
        const std::int64_t before = status_kib("VmRSS:");
        { std::ofstream("/proc/self/clear_refs") << "5"; }
        state.ResumeTiming();
        work();
        state.PauseTiming();
        const std::int64_t peak = status_kib("VmHWM:");
        peak_mib = std::max(peak_mib, double(peak) / 1024);
        above_mib = std::max(above_mib, double(peak - before) / 1024);
        state.ResumeTiming();
    }
    state.counters["peak_MiB"] = peak_mib;
    state.counters["above_start_MiB"] = above_mib;
}

void stage_peak(benchmark::State& state, const std::string& peer) {
    TempDir d;
    write_text(d.file("installation.yaml"), "installation_id: local-1\n");
    std::string own = kHead;
    for (int i = 0; i < 1000; ++i) own += "own " + std::to_string(i) + " \t词" + std::to_string(i) + "\tc=2 d=1 t=" + std::to_string(1 + i) + "\n";
    write_text(d.path() + "/sync/local-1/rime_ice.userdb.txt", own);
    int code = -1;
    report_peak(state, [&] {
        std::string error;
        code = sync::stage_peer_snapshot(d.path(), "zv1", "rime_ice", peer, &error);
    });
    state.counters["entries"] = double(std::count(peer.begin(), peer.end(), '\n') - 3);
    state.counters["staged"] = code == 0 || code == 7;
}

void BM_StageTinyKeysPeakMemory(benchmark::State& state) {
    const std::string peer =
        snapshot(std::size_t(sync::kSnapshotLimit), [](std::size_t i) { return base62(i) + "\tx\n"; });
    stage_peak(state, peer);
}
BENCHMARK(BM_StageTinyKeysPeakMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

// Every key twice, as librime reads them: refused, and sent twice.
void BM_StageRepeatedTinyKeysPeakMemory(benchmark::State& state) {
    const std::string peer =
        snapshot(std::size_t(sync::kSnapshotLimit), [](std::size_t i) { return base62(i / 2) + "\tx\n"; });
    stage_peak(state, peer);
}
BENCHMARK(BM_StageRepeatedTinyKeysPeakMemory)->Iterations(2)->Unit(benchmark::kMillisecond);

void BM_StageOrdinaryEntriesPeakMemory(benchmark::State& state) {
    const std::string peer = snapshot(std::size_t(sync::kSnapshotLimit), [](std::size_t i) {
        return "peer " + std::to_string(i) + " ci \t词" + std::to_string(i) + "\tc=" + std::to_string(1 + i % 7) +
               " d=0.5 t=" + std::to_string(1 + i % 90000) + "\n";
    });
    stage_peak(state, peer);
}
BENCHMARK(BM_StageOrdinaryEntriesPeakMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

// A 60 MB own dictionary of short keys, in `d`.
std::string large_own(const TempDir& d) {
    write_text(d.file("installation.yaml"), "installation_id: local-1\n");
    std::string own = snapshot(std::size_t(60) << 20, [](std::size_t i) {
        return std::to_string(i) + "\t字\tc=1 d=1 t=" + std::to_string(4000 + i % 1000) + "\n";
    });
    write_text(d.path() + "/sync/local-1/rime_ice.userdb.txt", own);
    return own;
}

// What an export of a 60 MB own dictionary of short keys notes of the use of its words, first with
// no record and then over the one it wrote.
void BM_NoteOwnUsesPeakMemory(benchmark::State& state) {
    TempDir d;
    const std::string own = large_own(d);
    bool noted = true;
    report_peak(state, [&] { noted = noted && sync::note_own_uses(d.path(), "rime_ice"); });
    state.counters["entries"] = double(std::count(own.begin(), own.end(), '\n') - 3);
    state.counters["noted"] = noted;
}
BENCHMARK(BM_NoteOwnUsesPeakMemory)->Iterations(2)->Unit(benchmark::kMillisecond);

// The stage of a peer's thousand words over that own dictionary, which notes the use of all its
// words too, as after every export.
void BM_StageOverLargeOwnPeakMemory(benchmark::State& state) {
    TempDir d;
    large_own(d);
    std::string peer = kHead;
    for (int i = 0; i < 1000; ++i) peer += "xiao " + std::to_string(i) + " \t小" + std::to_string(i) + "\tc=1 d=1 t=5\n";
    int code = -1;
    report_peak(state, [&] {
        std::string error;
        code = sync::stage_peer_snapshot(d.path(), "zv1", "rime_ice", peer, &error);
    });
    state.counters["staged"] = code == 0;
}
BENCHMARK(BM_StageOverLargeOwnPeakMemory)->Iterations(2)->Unit(benchmark::kMillisecond);

// A paired peer opens two sessions, each with a 60 MiB opening message of short keys; the process's peak,
// the peer's own copies of the message included.
void BM_OpeningMessagePeakMemory(benchmark::State& state) {
    TempDir d;
    sync::testing::FakeHost host;
    // Each session ends with its "synced" event.
    std::mutex mu;
    std::condition_variable cv;
    int ended = 0;
    sync::Service svc(d.path(), sync::HelloInfo{"device", "linux"}, host, [&](const std::string& name, const std::string&) {
        std::lock_guard l(mu);
        if (name == "synced") ++ended;
        cv.notify_all();
    });
    svc.loopback_only = true;
    int port = 0;
    svc.start(0, &port, nullptr);
    sync::KeyPair key;
    sync::make_keypair(&key);
    sync::Peer rec;
    rec.id = sync::device_id_of(key.pub);
    rec.pub = key.pub;
    sync::Store(d.path()).put(rec);
    // Short keys, each a member of its own.
    std::string opening = "{\"userdb\":true";
    opening.reserve(std::size_t(60) << 20);
    for (std::size_t i = 0; opening.size() < (std::size_t(60) << 20) - 32; ++i) opening += ",\"" + base62(i) + "\":0";
    opening += "}";
    int sent = 0;
    report_peak(state, [&] {
        for (int n = 0; n < 2; ++n) {
            std::string err;
            std::unique_ptr<sync::TcpStream> s = sync::tcp_connect("127.0.0.1", port, 5000, &err);
            if (!s) continue;
            s->set_timeout(20000);
            sync::Handshake hs = sync::handshake_initiator(*s, key, sync::HelloInfo{"peer", "linux"}, sync::Mode::sync);
            if (!hs.ok) continue;
            hs.channel->max_frame = sync::kMaxFrame;
            hs.channel->send('H', opening);
            std::uint8_t t = 0;
            std::string answer;
            hs.channel->recv(&t, &answer);
            s->close();
            std::unique_lock l(mu);
            if (cv.wait_for(l, std::chrono::seconds(120), [&] { return ended > n; })) ++sent;
        }
    });
    state.counters["sent"] = sent;
    svc.stop();
}
BENCHMARK(BM_OpeningMessagePeakMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
