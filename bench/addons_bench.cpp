// What the demo schema's add-ons cost per key on the main road: the same key script through
// zavo_session_process_key on "rime_ice" as shipped and on a copy of it whose engine lists name
// no add-on, in one core, both warm.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "core/include/zavo_core.h"

namespace fs = std::filesystem;

namespace {

const int kScript[] = {'n', 'i', 'h', 'a', 'o', 'x', 0xff08, 0xff1b,
                       'z', 'h', 'o', 'n', 'g', 'w', 'e', 'n', 0xff1b};
constexpr size_t kKeys = sizeof kScript / sizeof kScript[0];

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The shipped shared data plus "rime_ice_plain": the schema without its add-on entries.
std::string make_shared(const fs::path& dir) {
  const fs::path shipped = fs::path(ZAVO_BINARY_DIR) / "shared";
  fs::copy(shipped, dir, fs::copy_options::recursive);
  std::istringstream schema(read(shipped / "rime_ice.schema.yaml"));
  std::ofstream plain(dir / "rime_ice_plain.schema.yaml");
  for (std::string line; std::getline(schema, line);) {
    if (line.find("zavo_native_processor@") != std::string::npos ||
        line.find("zavo_native_translator@") != std::string::npos ||
        line.find("zavo_native_slot@filter:") != std::string::npos)
      continue;
    if (line.find("schema_id: rime_ice") != std::string::npos) line = "  schema_id: rime_ice_plain";
    plain << line << "\n";
  }
  std::string def = read(shipped / "default.yaml");
  const std::string entry = "  - schema: rime_ice\n";
  def.replace(def.find(entry), entry.size(), entry + "  - schema: rime_ice_plain\n");
  std::ofstream(dir / "default.yaml") << def;
  return dir.string();
}

struct World {
  fs::path root;
  ZavoCore* core = nullptr;
  ZavoSession* on = nullptr;
  ZavoSession* off = nullptr;

  World() {
    std::string pattern = (fs::temp_directory_path() / "zavo-addons-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    root = pattern;
    const std::string shared = make_shared(root / "shared");
    const std::string user = (root / "user").string();
    fs::create_directories(user);
    ZavoCoreConfig config{};
    config.struct_size = sizeof config;
    config.shared_data_dir = shared.c_str();
    config.user_data_dir = user.c_str();
    if (zavo_core_create(&config, &core) != ZAVO_STATUS_OK) std::abort();
    while (zavo_core_deploy_state(core) == ZAVO_DEPLOY_RUNNING || zavo_core_is_maintaining(core))
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    on = open("rime_ice");
    off = open("rime_ice_plain");
  }
  ZavoSession* open(const char* schema) {
    ZavoSession* s = nullptr;
    if (zavo_session_create(core, &s) != ZAVO_STATUS_OK) std::abort();
    ZavoHostInfo host{sizeof(ZavoHostInfo), "bench", false};
    const ZavoSnapshot* snap = nullptr;
    zavo_session_activate(s, &host, &snap);
    zavo_snapshot_release(snap);
    snap = nullptr;
    if (zavo_session_select_schema(s, schema, &snap) != ZAVO_STATUS_OK) std::abort();
    zavo_snapshot_release(snap);
    return s;
  }
  ~World() {
    zavo_session_destroy(on);
    zavo_session_destroy(off);
    zavo_core_destroy(core);
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

World& world() {
  static World w;
  return w;
}

void run(benchmark::State& state, ZavoSession* session) {
  size_t i = 0;
  for (auto _ : state) {
    const ZavoSnapshot* snap = nullptr;
    zavo_session_process_key(session, kScript[i], 0, &snap);
    benchmark::DoNotOptimize(snap);
    zavo_snapshot_release(snap);
    if (++i == kKeys) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_AddonsOff(benchmark::State& state) { run(state, world().off); }
void BM_AddonsOn(benchmark::State& state) { run(state, world().on); }

BENCHMARK(BM_AddonsOff)->Iterations(kKeys * 400);
BENCHMARK(BM_AddonsOn)->Iterations(kKeys * 400);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs)
      if (!run.error_occurred) ns_[run.benchmark_name()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void print_ratio() const {
    double off = 0, on = 0;
    for (const auto& [name, t] : ns_) {
      if (name.rfind("BM_AddonsOff", 0) == 0) off = t;
      if (name.rfind("BM_AddonsOn", 0) == 0) on = t;
    }
    if (off > 0 && on > 0) std::printf("per-key ratio add-ons on / off: %.2f\n", on / off);
  }

 private:
  std::map<std::string, double> ns_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  World& w = world();
  for (int round = 0; round < 20; ++round)
    for (int key : kScript)
      for (ZavoSession* s : {w.on, w.off}) {
        const ZavoSnapshot* snap = nullptr;
        zavo_session_process_key(s, key, 0, &snap);
        zavo_snapshot_release(snap);
      }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratio();
  benchmark::Shutdown();
  return 0;
}
