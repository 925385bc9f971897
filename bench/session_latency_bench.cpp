// The headline latency figure: what one key costs through zavo_session_process_key compared
// with librime's own RimeProcessKey, in the same process, on the same deployed schema and the
// same key script, both sides warm.
#include <benchmark/benchmark.h>
#include <rime_api.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "core/include/zavo_core.h"

namespace {

// "nihao", a miss-typed letter taken back, "zhongwen", then Escape: composing, paging
// through menus and clearing, as a typist does.
const int kScript[] = {'n', 'i', 'h', 'a', 'o', 'x', 0xff08, 0xff1b,
                       'z', 'h', 'o', 'n', 'g', 'w', 'e', 'n', 0xff1b};
constexpr size_t kKeys = sizeof kScript / sizeof kScript[0];

struct World {
  std::string user;
  ZavoCore* core = nullptr;
  ZavoSession* session = nullptr;
  RimeSessionId bare = 0;
  RimeApi* api = nullptr;

  World() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zavo-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    user = pattern;
    const std::string shared = std::string(ZAVO_BINARY_DIR) + "/shared";
    ZavoCoreConfig config{};
    config.struct_size = sizeof config;
    config.shared_data_dir = shared.c_str();
    config.user_data_dir = user.c_str();
    if (zavo_core_create(&config, &core) != ZAVO_STATUS_OK) std::abort();
    while (zavo_core_deploy_state(core) == ZAVO_DEPLOY_RUNNING || zavo_core_is_maintaining(core))
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (zavo_session_create(core, &session) != ZAVO_STATUS_OK) std::abort();
    ZavoHostInfo host{sizeof(ZavoHostInfo), "bench", false};
    const ZavoSnapshot* snap = nullptr;
    zavo_session_activate(session, &host, &snap);
    zavo_snapshot_release(snap);
    // The bare side runs in the librime the core set up, on the same deployed data.
    api = rime_get_api();
    bare = api->create_session();
    if (!bare) std::abort();
  }
  ~World() {
    api->destroy_session(bare);
    zavo_session_destroy(session);
    zavo_core_destroy(core);
    std::error_code ec;
    std::filesystem::remove_all(user, ec);
  }
};

World& world() {
  static World w;
  return w;
}

void BM_BareProcessKey(benchmark::State& state) {
  World& w = world();
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(w.api->process_key(w.bare, kScript[i], 0));
    if (++i == kKeys) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}

// What a plain front end does with librime after every key: read commit, context and status.
void BM_BareProcessKeyAndRead(benchmark::State& state) {
  World& w = world();
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(w.api->process_key(w.bare, kScript[i], 0));
    RIME_STRUCT(RimeCommit, commit);
    if (w.api->get_commit(w.bare, &commit)) w.api->free_commit(&commit);
    RIME_STRUCT(RimeContext, ctx);
    if (w.api->get_context(w.bare, &ctx)) w.api->free_context(&ctx);
    RIME_STRUCT(RimeStatus, status);
    if (w.api->get_status(w.bare, &status)) w.api->free_status(&status);
    if (++i == kKeys) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_ZavoProcessKey(benchmark::State& state) {
  World& w = world();
  size_t i = 0;
  for (auto _ : state) {
    const ZavoSnapshot* snap = nullptr;
    zavo_session_process_key(w.session, kScript[i], 0, &snap);
    benchmark::DoNotOptimize(snap);
    zavo_snapshot_release(snap);
    if (++i == kKeys) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}

// Whole scripts only, so both sides see the same keys the same number of times.
BENCHMARK(BM_BareProcessKey)->Iterations(kKeys * 400);
BENCHMARK(BM_BareProcessKeyAndRead)->Iterations(kKeys * 400);
BENCHMARK(BM_ZavoProcessKey)->Iterations(kKeys * 400);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs)
      if (!run.error_occurred) ns_[run.benchmark_name()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void print_ratios() const {
    auto get = [&](const char* prefix) {
      for (const auto& [name, t] : ns_)
        if (name.rfind(prefix, 0) == 0) return t;
      return 0.0;
    };
    const double bare = get("BM_BareProcessKey/"), read = get("BM_BareProcessKeyAndRead/"),
                 zavo = get("BM_ZavoProcessKey/");
    if (bare > 0 && zavo > 0)
      std::printf("per-key ratio zavo_session_process_key / RimeProcessKey: %.2f\n", zavo / bare);
    if (read > 0 && zavo > 0)
      std::printf("per-key ratio zavo_session_process_key / RimeProcessKey+reads: %.2f\n",
                  zavo / read);
  }

 private:
  std::map<std::string, double> ns_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Warm both sides over the whole script before measuring.
  World& w = world();
  for (int round = 0; round < 20; ++round)
    for (int key : kScript) {
      w.api->process_key(w.bare, key, 0);
      const ZavoSnapshot* snap = nullptr;
      zavo_session_process_key(w.session, key, 0, &snap);
      zavo_snapshot_release(snap);
    }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratios();
  benchmark::Shutdown();
  return 0;
}
