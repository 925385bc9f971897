// What the candidate panel costs per key next to the core: building and laying out the tree
// for a 9-candidate page, and drawing it offscreen, against zavo_session_process_key for the
// same key, in the same process. The ratios are the figures to watch.
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <chrono>
#include <cstdlib>

#include "frontend/panel/candidate_panel.h"
#include "frontend/tools/core_typing.h"
#include "platform/ui/render.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace zavo;

// The core, the panel and two prepared pages, shared by all the benchmarks here. The session rests
// at "niha" between measurements, and the benchmarks rely on finding it there.
struct World {
  std::filesystem::path dir;
  std::unique_ptr<tools::TypingCore> core;
  std::unique_ptr<frontend::CandidatePanel> panel;
  // Two pages that differ, as consecutive keys give.
  frontend::CandidatePage pages[2];

  World() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zavo-panel-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    dir = pattern;
    core = std::make_unique<tools::TypingCore>(std::string(ZAVO_BINARY_DIR) + "/shared", dir / "user");
    if (!core->ok()) std::abort();
    const ZavoSnapshot* snap = core->type("nihao");
    if (!snap) std::abort();
    pages[0] = frontend::CandidatePage::fromSnapshot(*snap);
    // Released only after the page has been built from it.
    zavo_snapshot_release(snap);
    snap = core->type("nihaoma");
    // Clears the input while snap is still held; the page is built from that snapshot afterwards,
    // so the release has to wait until then.
    core->escape();
    if (snap) {
      pages[1] = frontend::CandidatePage::fromSnapshot(*snap);
      zavo_snapshot_release(snap);
    }
    // Brings both pages to exactly nine rows, filling short ones with numbered placeholders and
    // cutting long ones. If the second snapshot was null, its page consists of placeholders alone.
    for (auto& p : pages) {
      while (p.rows.size() < 9) p.rows.push_back({"候选" + std::to_string(p.rows.size()), "hou xuan", std::nullopt});
      p.rows.resize(9);
    }
    pages[1].highlighted = 1;
    frontend::CandidatePanel::Environment env;
    env.userDataDir = dir;
    env.window = std::make_unique<ui::Window>();
    // One made-up screen, so the layout does not depend on the machine's display.
    env.screens = [] { return std::vector<ui::Screen>{{{0, 0, 1920, 1080}, {0, 0, 1920, 1050}, 2}}; };
    panel = std::make_unique<frontend::CandidatePanel>(std::move(env));
    // Leaves the session one letter short of "nihao", the state from which coreKeyPair starts and
    // to which it returns.
    core->type("niha");
  }
  // The panel and the core go before the directory they were given is deleted. The error_code
  // overload keeps a failed removal from throwing out of the destructor.
  ~World() {
    panel.reset();
    core.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  // One key through the core: "o" completes "nihao", BackSpace takes it back (two keys).
  void coreKeyPair() {
    const ZavoSnapshot* s = nullptr;
    zavo_session_process_key(core->session(), 'o', 0, &s);
    zavo_snapshot_release(s);
    // Reset so that, should the second call leave s untouched, the first snapshot is not released
    // twice.
    s = nullptr;
    zavo_session_process_key(core->session(), 0xff08, 0, &s);
    zavo_snapshot_release(s);
  }
  // Alternating the pages by the parity of i makes each show differ from the one before when i
  // counts up.
  void layout(size_t i) { panel->show(pages[i % 2], std::nullopt, {200, 600, 2, 18}, 0, [](const auto&) {}); }
  QImage draw() { return ui::renderView(panel->window().contentView(), 2); }
};

// Built on first use, which in each benchmark comes before the loop, so the set-up is not timed.
World& world() {
  static World w;
  return w;
}

void BM_CoreProcessKey(benchmark::State& state) {
  World& w = world();
  for (auto _ : state) w.coreKeyPair();
  // Two keys per iteration: the item rate is per key, while the time column covers the pair.
  state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_CoreProcessKey)->Unit(benchmark::kMicrosecond);

void BM_PanelLayout9(benchmark::State& state) {
  World& w = world();
  size_t i = 0;
  for (auto _ : state) w.layout(i++);
}
BENCHMARK(BM_PanelLayout9)->Unit(benchmark::kMicrosecond);

void BM_PanelDraw9(benchmark::State& state) {
  World& w = world();
  // Gives the panel a page to draw; the loop then redraws that same page without laying it out
  // again.
  w.layout(0);
  for (auto _ : state) benchmark::DoNotOptimize(w.draw());
}
BENCHMARK(BM_PanelDraw9)->Unit(benchmark::kMicrosecond);

// The three interleaved in one loop, reported as ratios to one core key.
void BM_PanelVsCore(benchmark::State& state) {
  World& w = world();
  double coreNs = 0, layoutNs = 0, drawNs = 0;
  size_t i = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    w.coreKeyPair();
    auto t1 = Clock::now();
    w.layout(i++);
    auto t2 = Clock::now();
    benchmark::DoNotOptimize(w.draw());
    auto t3 = Clock::now();
    // The pair is two keys, so half its time counts as one: 80 µs adds 40 µs.
    coreNs += std::chrono::duration<double, std::nano>(t1 - t0).count() / 2;
    layoutNs += std::chrono::duration<double, std::nano>(t2 - t1).count();
    drawNs += std::chrono::duration<double, std::nano>(t3 - t2).count();
  }
  double n = static_cast<double>(state.iterations());
  state.counters["core_us_per_key"] = coreNs / n / 1000;
  state.counters["layout_us"] = layoutNs / n / 1000;
  state.counters["draw_us"] = drawNs / n / 1000;
  // The iteration count cancels out, so the sums are divided directly: 300 µs of layout over 200
  // µs of core time gives 1.5.
  state.counters["layout_per_core_key"] = layoutNs / coreNs;
  state.counters["draw_per_core_key"] = drawNs / coreNs;
}
BENCHMARK(BM_PanelVsCore)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // Must come before QGuiApplication, which picks its platform plugin when constructed. A value
  // already set by the caller is kept.
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QGuiApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
