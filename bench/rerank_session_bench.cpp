// What one key costs through zavo_session_process_key with the reranking filter, processor and
// app context at work (no backend: the model-free ordering over the user's own memory), against
// a session on the pass-through stand-ins they replaced and bare librime: one run, the same keys
// on the same deployed demo schema and user tables.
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
#include "core/native/logic_seam.h"

namespace {

const int kScript[] = {'n', 'i', 'h', 'a', 'o', 'x', 0xff08, 0xff1b,
                       's', 'h', 'i', 'y', 'a', 'n', 0xff1b};
constexpr size_t kKeys = sizeof kScript / sizeof kScript[0];

// Words committed before measuring, so the personal tables hold real pairs and choices.
const char* kHistory[] = {"nihao", "shijie", "women", "jintian", "shiyan", "zhongwen",
                          "shurufa", "xiexie", "pengyou", "gongzuo"};

struct World {
  std::string user;
  ZavoCore* core = nullptr;
  ZavoSession* on = nullptr;
  ZavoSession* seams = nullptr;
  RimeSessionId bare = 0;
  RimeApi* api = nullptr;

  static void press(ZavoSession* s, int key) {
    const ZavoSnapshot* snap = nullptr;
    zavo_session_process_key(s, key, 0, &snap);
    zavo_snapshot_release(snap);
  }

  ZavoSession* open(bool rerank) {
    ZavoSession* s = nullptr;
    if (zavo_session_create(core, &s) != ZAVO_STATUS_OK) std::abort();
    ZavoHostInfo host{sizeof(ZavoHostInfo), "bench", false};
    const ZavoSnapshot* snap = nullptr;
    zavo_session_activate(s, &host, &snap);
    zavo_snapshot_release(snap);
    zavo_session_set_option(s, "ai_rerank", rerank, &snap);
    zavo_snapshot_release(snap);
    return s;
  }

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
    on = open(true);
    for (int round = 0; round < 30; ++round)
      for (const char* word : kHistory) {
        for (const char* c = word; *c; ++c) press(on, *c);
        press(on, round % 3 == 0 ? '2' : ' ');
      }
    // Opened after the history, so it reads the same recent words from the user folder.
    zavo::input::native::logic_seam::set_rerank_passthrough(true);
    seams = open(true);
    zavo::input::native::logic_seam::set_rerank_passthrough(false);
    api = rime_get_api();
    bare = api->create_session();
    if (!bare) std::abort();
  }
  ~World() {
    api->destroy_session(bare);
    zavo_session_destroy(on);
    zavo_session_destroy(seams);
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
}

void run_session(benchmark::State& state, ZavoSession* s) {
  size_t i = 0;
  for (auto _ : state) {
    const ZavoSnapshot* snap = nullptr;
    zavo_session_process_key(s, kScript[i], 0, &snap);
    benchmark::DoNotOptimize(snap);
    zavo_snapshot_release(snap);
    if (++i == kKeys) i = 0;
  }
}

void BM_ZavoKeyRerankOn(benchmark::State& state) { run_session(state, world().on); }
void BM_ZavoKeySeams(benchmark::State& state) { run_session(state, world().seams); }

BENCHMARK(BM_BareProcessKey)->Iterations(kKeys * 300);
BENCHMARK(BM_ZavoKeySeams)->Iterations(kKeys * 300);
BENCHMARK(BM_ZavoKeyRerankOn)->Iterations(kKeys * 300);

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
    const double bare = get("BM_BareProcessKey/"), seams = get("BM_ZavoKeySeams/"),
                 on = get("BM_ZavoKeyRerankOn/");
    if (bare > 0 && on > 0)
      std::printf("per-key ratio zavo_session_process_key (reranking on) / RimeProcessKey: %.2f\n",
                  on / bare);
    if (seams > 0 && on > 0)
      std::printf("per-key ratio reranking logic / pass-through stand-ins: %.2f\n", on / seams);
  }

 private:
  std::map<std::string, double> ns_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  World& w = world();
  for (int round = 0; round < 20; ++round)
    for (int key : kScript) {
      w.api->process_key(w.bare, key, 0);
      World::press(w.on, key);
      World::press(w.seams, key);
    }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratios();
  benchmark::Shutdown();
  return 0;
}
