// What the session benchmarks share: a deployed core in a temporary user folder, focused
// sessions on it, the typist's key script, and a reporter that keeps each run's time for the
// ratios printed after the table (time_reporter.h).
#pragma once

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "bench/time_reporter.h"
#include "core/include/zavo_core.h"

namespace zavo::bench {

// Letters of two words with a menu key, a deletion and clearing, as a typist goes.
inline constexpr int kScript[] = {'n', 'i', 'h', 'a', 'o', 'x', 0xff08, 0xff1b,
                                  'z', 'h', 'o', 'n', 'g', 'w', 'e', 'n', 0xff1b};
inline constexpr size_t kKeys = sizeof kScript / sizeof kScript[0];

inline std::string make_temp_dir(const char* stem = "zavo-bench") {
  std::string pattern = (std::filesystem::temp_directory_path() / (std::string(stem) + "-XXXXXX")).string();
  if (!mkdtemp(pattern.data())) std::abort();
  return pattern;
}

// A core over the shared data `shared` and the user folder `user`, ready once its deployment
// and maintenance are over; `root` is removed at the end. By default: the build's shared data
// and a fresh temporary folder as both root and user folder.
struct BenchCore {
  std::string root;
  std::string user;
  ZavoCore* core = nullptr;

  BenchCore() : BenchCore(make_temp_dir(), std::string(ZAVO_BINARY_DIR) + "/shared", "") {}
  BenchCore(std::string root_dir, const std::string& shared, std::string user_dir)
      : root(std::move(root_dir)), user(user_dir.empty() ? root : std::move(user_dir)) {
    std::filesystem::create_directories(user);
    ZavoCoreConfig config{};
    config.struct_size = sizeof config;
    config.shared_data_dir = shared.c_str();
    config.user_data_dir = user.c_str();
    if (zavo_core_create(&config, &core) != ZAVO_STATUS_OK) std::abort();
    while (zavo_core_deploy_state(core) == ZAVO_DEPLOY_RUNNING || zavo_core_is_maintaining(core))
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ~BenchCore() {
    zavo_core_destroy(core);
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  BenchCore(const BenchCore&) = delete;
  BenchCore& operator=(const BenchCore&) = delete;

  // An activated session, on `schema` when one is named.
  ZavoSession* session(const char* schema = nullptr) const {
    ZavoSession* s = nullptr;
    if (zavo_session_create(core, &s) != ZAVO_STATUS_OK) std::abort();
    ZavoHostInfo host{sizeof(ZavoHostInfo), "bench", false};
    const ZavoSnapshot* snap = nullptr;
    zavo_session_activate(s, &host, &snap);
    zavo_snapshot_release(snap);
    if (schema) {
      snap = nullptr;
      if (zavo_session_select_schema(s, schema, &snap) != ZAVO_STATUS_OK) std::abort();
      zavo_snapshot_release(snap);
    }
    return s;
  }
};

inline void press(ZavoSession* s, int key) {
  const ZavoSnapshot* snap = nullptr;
  zavo_session_process_key(s, key, 0, &snap);
  zavo_snapshot_release(snap);
}

// The keys, round and round, through one session.
template <size_t N>
void run_keys(benchmark::State& state, ZavoSession* s, const int (&keys)[N]) {
  size_t i = 0;
  for (auto _ : state) {
    const ZavoSnapshot* snap = nullptr;
    zavo_session_process_key(s, keys[i], 0, &snap);
    benchmark::DoNotOptimize(snap);
    zavo_snapshot_release(snap);
    if (++i == N) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}

inline void run_script(benchmark::State& state, ZavoSession* s) { run_keys(state, s, kScript); }

// "--rounds=N" (taken out of argv): how many times each side goes through its key script;
// a small N keeps a callgrind run of the binary short (instruction counts do not need many).
inline size_t take_rounds(int& argc, char** argv, size_t fallback) {
  size_t rounds = fallback;
  int out = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--rounds=", 0) == 0) {
      const long n = std::strtol(arg.c_str() + 9, nullptr, 10);
      if (n > 0) rounds = static_cast<size_t>(n);
    } else {
      argv[out++] = argv[i];
    }
  }
  argc = out;
  return rounds;
}

}  // namespace zavo::bench
