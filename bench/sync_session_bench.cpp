// One full sync session between two devices in this process, each with a large user dictionary
// snapshot, cold-word rules and candidate mappings, and the snapshot the other sent last time
// already staged, as in every session after the first. Reports the process's peak resident memory during the session, above what it
// held before; run three times, of the last of three large sessions.

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/sync/desktop_host.h"
#include "core/sync/installation.h"
#include "core/sync/service.h"
#include "core/sync/tests/temp_dir.h"

#include "bench/proc_status.h"

namespace {

namespace sync = zavo::input::sync;
using sync::testing::TempDir;
using sync::testing::write_text;

struct Device {
    TempDir dir;
    std::unique_ptr<sync::Host> host;
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::pair<std::string, std::string>> events;
    std::unique_ptr<sync::Service> svc;
    int port = 0;

    Device(const std::string& name, const std::string& install, std::int64_t limit = sync::kSnapshotLimit) {
        write_text(dir.file("installation.yaml"), "installation_id: " + install + "\n");
        sync::CoreLink link;
        link.user_dir = dir.path();
        link.start_user_sync = [](std::shared_ptr<const std::atomic<std::int32_t>>* status) {
            *status = std::make_shared<std::atomic<std::int32_t>>(0);
            return 0;
        };
        link.is_maintaining = [] { return false; };
        link.update_cold_words = [](const std::function<bool()>& step) { step(); };
        link.snapshot_limit = limit;
        host = sync::make_desktop_host(std::move(link));
        svc = std::make_unique<sync::Service>(dir.path(), sync::HelloInfo{name, "linux"}, *host,
                                              [this](const std::string& n, const std::string& j) {
                                                  std::lock_guard l(mu);
                                                  events.emplace_back(n, j);
                                                  cv.notify_all();
                                              });
        svc->loopback_only = true;
        svc->local_hostname_override = name + ".local";
        svc->start(0, &port, nullptr);
    }
    std::string wait(const std::string& name) {
        std::unique_lock l(mu);
        std::string out;
        cv.wait_for(l, std::chrono::seconds(120), [&] {
            for (auto it = events.begin(); it != events.end(); ++it) {
                if (it->first == name) {
                    out = it->second;
                    events.erase(it);
                    return true;
                }
            }
            return false;
        });
        return out;
    }
    std::string field(const std::string& json, const std::string& key) {
        const std::string k = "\"" + key + "\":\"";
        const std::size_t at = json.find(k);
        if (at == std::string::npos) return {};
        return json.substr(at + k.size(), json.find('"', at + k.size()) - at - k.size());
    }
    std::string id() { return field(svc->identity_json(), "id"); }
    static std::string snapshot(const std::string& install, int seed) {
        std::string snap = "# Rime user dictionary\n#@/db_name\trime_ice\n#@/db_type\tuserdb\n"
                           "#@/rime_version\t1.13.1\n#@/tick\t5000\n#@/user_id\t" + install + "\n";
        for (int i = 0; i < 800000; ++i) {
            snap += "zi " + std::to_string(i) + " ci \t词" + std::to_string(i) + "\tc=" +
                    std::to_string(1 + (i + seed) % 7) + " d=0.5 t=" + std::to_string(4000 + i % 1000) + "\n";
        }
        return snap;
    }
    void fill(const std::string& install, int seed) {
        write_text(sync::sync_dir(dir.path()) + "/" + install + "/rime_ice.userdb.txt", snapshot(install, seed));
        std::string drop;
        for (int i = 0; i < 20000; ++i) drop += "drop\t冷词" + std::to_string(seed * 100000 + i) + "\n";
        write_text(dir.file("zavo/cold_word_drop.tsv"), drop);
        std::string map;
        for (int i = 0; i < 20000; ++i) map += "key" + std::to_string(seed * 100000 + i) + "\tc1 c2 c3\n";
        write_text(dir.file("emoji_custom.txt"), map);
    }
    // What the peer sent last time, already staged here.
    void stage_previous(const std::string& peer_id, const std::string& peer_install, int peer_seed) {
        write_text(sync::sync_dir(dir.path()) + "/" + peer_id + "/rime_ice.userdb.txt",
                   snapshot(peer_install, peer_seed + 1));
    }
};

// b opens pairing, a asks for it, both confirm.
void pair(Device& a, Device& b) {
    b.svc->open_pairing(60);
    a.svc->pair("127.0.0.1", b.port, true, nullptr);
    a.wait("pair_code");
    b.wait("pair_code");
    a.svc->confirm(b.id(), true);
    b.svc->confirm(a.id(), true);
    a.wait("paired");
    b.wait("paired");
}

void BM_FullSessionPeakMemory(benchmark::State& state) {
    Device a("alpha", "deska"), b("beta", "deskb");
    a.fill("deska", 1);
    b.fill("deskb", 2);
    pair(a, b);
    b.stage_previous(a.id(), "deska", 1);
    a.stage_previous(b.id(), "deskb", 2);
    std::string err;
    // ZAVO_BENCH_NO_TRIM=1 leaves the allocator as the input method leaves it between sessions.
    const bool trim = !std::getenv("ZAVO_BENCH_NO_TRIM");
    if (trim) malloc_trim(0);
    int round = 0;
    for (auto _ : state) {
        if (round++ > 0) {
            // Every later session moves a changed dictionary and changed rules again.
            state.PauseTiming();
            a.fill("deska", 1 + 10 * round);
            b.fill("deskb", 2 + 10 * round);
            if (trim) malloc_trim(0);
            state.ResumeTiming();
        }
        const std::int64_t before = status_kib("VmRSS:");
        { std::ofstream("/proc/self/clear_refs") << "5"; }
        a.svc->sync_now(b.id(), "127.0.0.1", b.port, &err);
        const std::string sa = a.wait("synced");
        const std::string sb = b.wait("synced");
        const std::int64_t peak = status_kib("VmHWM:");
        state.counters["peak_MiB"] = double(peak) / 1024;
        state.counters["above_start_MiB"] = double(peak - before) / 1024;
        state.counters["ok"] = sa.find("\"ok\":true") != std::string::npos && sb.find("\"ok\":true") != std::string::npos;
        std::fprintf(stderr, "session %d: peak %.0f MiB, %.0f MiB above its start\n", round, double(peak) / 1024,
                     double(peak - before) / 1024);
    }
}
BENCHMARK(BM_FullSessionPeakMemory)->Iterations(1)->Unit(benchmark::kMillisecond);
// The counters then tell the last of three large sessions in one process.
BENCHMARK(BM_FullSessionPeakMemory)->Iterations(3)->Unit(benchmark::kMillisecond);

// A device whose own dictionary is large (60 MB, near the read limit, so that every session notes
// the use of its words) syncing small changes with another: the memory and time each session
// takes, the own dictionary growing by a few words between sessions. Of ordinary entries (0) or
// of short keys (1).
void BM_LargeOwnSmallSessions(benchmark::State& state) {
    const bool short_keys = state.range(0) == 1;
    // The other device takes the whole dictionary, as one with room for it does.
    Device a("alpha", "deska"), b("beta", "deskb", std::int64_t(256) << 20);
    std::string own = "# Rime user dictionary\n#@/db_name\trime_ice\n#@/db_type\tuserdb\n"
                      "#@/rime_version\t1.13.1\n#@/tick\t5000\n#@/user_id\tdeska\n";
    for (int i = 0; own.size() < (std::size_t(60) << 20); ++i) {
        if (short_keys) {
            own += std::to_string(i) + "\t字\tc=1 d=1 t=" + std::to_string(4000 + i % 1000) + "\n";
        } else {
            own += "zi " + std::to_string(i) + " ci \t词" + std::to_string(i) + "\tc=" + std::to_string(1 + i % 7) +
                   " d=0.5 t=" + std::to_string(4000 + i % 1000) + "\n";
        }
    }
    const std::string own_path = sync::sync_dir(a.dir.path()) + "/deska/rime_ice.userdb.txt";
    write_text(own_path, own);
    std::string small = "#@/db_name\trime_ice\n#@/db_type\tuserdb\n#@/tick\t10\n";
    for (int i = 0; i < 1000; ++i) small += "xiao " + std::to_string(i) + " \t小" + std::to_string(i) + "\tc=1 d=1 t=5\n";
    write_text(sync::sync_dir(b.dir.path()) + "/deskb/rime_ice.userdb.txt", small);
    pair(a, b);
    std::string err;
    int round = 0;
    double seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::ofstream(own_path, std::ios::app) << "xin " << round << " \t新" << round << "\tc=1 d=1 t=5001\n";
        malloc_trim(0);
        state.ResumeTiming();
        ++round;
        const std::int64_t before = status_kib("VmRSS:");
        { std::ofstream("/proc/self/clear_refs") << "5"; }
        const auto start = std::chrono::steady_clock::now();
        a.svc->sync_now(b.id(), "127.0.0.1", b.port, &err);
        const std::string sa = a.wait("synced");
        const std::string sb = b.wait("synced");
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        seconds += took;
        const std::int64_t peak = status_kib("VmHWM:");
        state.counters["above_start_MiB"] = double(peak - before) / 1024;
        state.counters["session_s"] = seconds / round;
        state.counters["ok"] = sa.find("\"ok\":true") != std::string::npos && sb.find("\"ok\":true") != std::string::npos;
        std::fprintf(stderr, "session %d: %.0f MiB above its start, %.2f s\n", round, double(peak - before) / 1024, took);
    }
}
BENCHMARK(BM_LargeOwnSmallSessions)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
