// p99 of zavo_session_process_key while another thread lists a user dictionary holding 100k
// deleted records, against the same keys with no listing, in one run.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "bench/session_fixture.h"
#include "core/native/tests/user_dict_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

using zavo::bench::kKeys;
using zavo::bench::kScript;
constexpr size_t kSamples = 3000;

struct World {
  zavo::bench::BenchCore base;
  ZavoCore* core = base.core;
  ZavoSession* session = nullptr;

  World() {
    // 100k deleted records in a dictionary of their own.
    zavo::input::native::test::Records records;
    records.reserve(100000);
    const std::string deleted = zavo::input::native::test::value(-1);
    for (int i = 0; i < 100000; ++i)
      records.emplace_back("c" + std::to_string(i) + " \t词" + std::to_string(i), deleted);
    if (!zavo::input::native::test::write_dict("bench_deleted", records, "7")) std::abort();
    session = base.session();
  }
  ~World() { zavo_session_destroy(session); }

  // p99 of one key in microseconds over kSamples keys.
  double key_p99() {
    std::vector<double> us;
    us.reserve(kSamples);
    for (size_t i = 0; i < kSamples; ++i) {
      const ZavoSnapshot* snap = nullptr;
      const auto t0 = Clock::now();
      zavo_session_process_key(session, kScript[i % kKeys], 0, &snap);
      us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
      zavo_snapshot_release(snap);
    }
    std::sort(us.begin(), us.end());
    return us[us.size() * 99 / 100];
  }
};

void BM_KeyP99WhileListingDeleted(benchmark::State& state) {
  static World w;
  double quiet = 0, busy = 0;
  int64_t listings = 0;
  for (auto _ : state) {
    quiet = w.key_p99();
    std::atomic<bool> stop{false};
    std::atomic<int64_t> done{0};
    std::thread lister([&] {
      while (!stop) {
        char* json = nullptr;
        // A new query each time, so no listing answers from the cache alone.
        const std::string q = "词" + std::to_string(done.load() % 97);
        if (zavo_core_deleted_words_list_json(w.core, q.c_str(), 0, 50, &json) == ZAVO_STATUS_OK)
          done.fetch_add(1);
        zavo_string_free(json);
      }
    });
    // let the first, uncached scan begin
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    busy = w.key_p99();
    stop = true;
    lister.join();
    listings += done.load();
  }
  state.counters["p99_us_quiet"] = quiet;
  state.counters["p99_us_listing"] = busy;
  state.counters["ratio"] = quiet > 0 ? busy / quiet : 0;
  state.counters["listings"] = static_cast<double>(listings);
}
BENCHMARK(BM_KeyP99WhileListingDeleted)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
