// The cost of making a commit's learning durable. librime holds what a commit taught the user
// dictionary until the next key; the core writes it from a worker shortly after the commit.
//
// BM_DurableCommit: one commit ("nihao" and space) alone, and the same commit followed by the
// write the worker does after it (the worst case: a pause after every commit), on a core whose
// worker is stopped so that it does not interfere. Counters: commit_us, write_us, and ratio =
// (commit + write) / commit.
// BM_CommitKeys/running and /stopped: the per-key figure of the same typing with the worker
// running and stopped; the key path only notes that a write is due.
#include <chrono>

#include "bench/session_fixture.h"
#include "core/api/core.h"
#include "core/native/user_dict.h"

namespace {

const int kWord[] = {'n', 'i', 'h', 'a', 'o', ' '};

struct World {
  zavo::bench::BenchCore base;
  ZavoCore* core = base.core;
  const std::string& user = base.user;
  ZavoSession* session = base.session();

  ~World() { zavo_session_destroy(session); }
  void key(int code) { zavo::bench::press(session, code); }
  void commit() {
    for (int k : kWord) key(k);
  }
  void write_learning() {
    std::lock_guard lock(core->rime->api_mutex);
    zavo::input::native::commit_pending_learning(user);
  }
};

void BM_DurableCommit(benchmark::State& state) {
  World w;
  w.core->rime->upkeep->stop();
  using clock = std::chrono::steady_clock;
  clock::duration commit{}, write{};
  for (auto _ : state) {
    const auto a = clock::now();
    w.commit();
    const auto b = clock::now();
    w.write_learning();
    const auto c = clock::now();
    commit += b - a;
    write += c - b;
  }
  const double n = static_cast<double>(state.iterations());
  const double commit_us = std::chrono::duration<double, std::micro>(commit).count() / n;
  const double write_us = std::chrono::duration<double, std::micro>(write).count() / n;
  state.counters["commit_us"] = commit_us;
  state.counters["write_us"] = write_us;
  state.counters["ratio"] = (commit_us + write_us) / commit_us;
}
BENCHMARK(BM_DurableCommit)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

void BM_CommitKeys(benchmark::State& state) {
  World w;
  if (state.range(0) == 0) w.core->rime->upkeep->stop();
  size_t i = 0;
  for (auto _ : state) {
    w.key(kWord[i]);
    if (++i == sizeof kWord / sizeof kWord[0]) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(state.range(0) ? "worker running" : "worker stopped");
}
BENCHMARK(BM_CommitKeys)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
