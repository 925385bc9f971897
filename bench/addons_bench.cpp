// What the demo schema's add-ons cost per key on the main road: the same key script through
// zavo_session_process_key on "rime_ice" as shipped and on a copy of it whose engine lists name
// no add-on, in one core, both warm.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "bench/session_fixture.h"

namespace fs = std::filesystem;

namespace {

using namespace zavo::bench;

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
  std::string root = make_temp_dir("zavo-addons-bench");
  BenchCore base{root, make_shared(fs::path(root) / "shared"), root + "/user"};
  ZavoSession* on = base.session("rime_ice");
  ZavoSession* off = base.session("rime_ice_plain");

  ~World() {
    zavo_session_destroy(on);
    zavo_session_destroy(off);
  }
};

World& world() {
  static World w;
  return w;
}

void BM_AddonsOff(benchmark::State& state) { run_script(state, world().off); }
void BM_AddonsOn(benchmark::State& state) { run_script(state, world().on); }

BENCHMARK(BM_AddonsOff)->Iterations(kKeys * 400);
BENCHMARK(BM_AddonsOn)->Iterations(kKeys * 400);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  World& w = world();
  for (int round = 0; round < 20; ++round)
    for (int key : kScript)
      for (ZavoSession* s : {w.on, w.off}) press(s, key);
  TimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double off = reporter.time("BM_AddonsOff"), on = reporter.time("BM_AddonsOn");
  if (off > 0 && on > 0) std::printf("per-key ratio add-ons on / off: %.2f\n", on / off);
  benchmark::Shutdown();
  return 0;
}
