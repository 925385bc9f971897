// What one slider step of the appearance editor costs (the compared write into the store's
// draft, the form's snapshot and the preview tree) for a colour and a font edit, against the
// candidate panel rebuilding its tree for the same record, in the same process. The ratios are
// the figures to watch.
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <chrono>
#include <cstdlib>

#include "bench/time_reporter.h"
#include "frontend/panel/candidate_panel.h"
#include "platform/runtime/test_loop.h"
#include "settings/appearance/panel_appearance.h"
#include "settings/appearance_page/preview_model.h"
#include "settings/core/settings_core.h"
#include "settings/store/settings_store.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace zavo;
using frontend::AppearanceSettings;

// Times a settings edit against a panel rebuild on one shared World, which is built on first use
// and kept until the process exits. A slider step goes through the editor into the store's draft,
// is read back as options and drawn into the preview tree; a panel build rereads one of two saved
// records and shows a fixed page. Both sides pick their value by the parity of the step number, so
// consecutive steps always differ. Delayed saves collect on the World's test loop, which the loops
// with slider steps drain every 64 rounds.
struct World {
  std::filesystem::path dir;
  platform::TestLoop loop;
  std::unique_ptr<settings::SettingsStore> store;
  std::unique_ptr<settings::AppearanceEditor> editor;
  settings::preview::PreviewTree tree;
  std::unique_ptr<frontend::CandidatePanel> panel;
  frontend::CandidatePage page;
  std::filesystem::path variants[2];

  World() {
    // mkdtemp replaces the XXXXXX in place, so the pattern has to be a writable string, and dir
    // can be taken from it only after the call.
    std::string pattern = (std::filesystem::temp_directory_path() / "zavo-appearance-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    dir = pattern;
    settings::SettingsCore::useLibrary(std::string(ZAVO_BINARY_DIR) + "/lib/libzavo_input_core.so");
    // The global holds a bare pointer to a member of this object. It is set before the store,
    // editor and panel are built, and the destructor clears it once they are gone.
    platform::set_main_loop(&loop);
    settings::StoreServices services;
    services.appearance = &settings::panelAppearanceRecord();
    store = std::make_unique<settings::SettingsStore>(dir / "user", dir / "rime",
                                                      settings::SettingsStore::standardFeatureChange(), services);
    editor = std::make_unique<settings::AppearanceEditor>(*store);
    // Two records that differ only in font size, 16 in panel0 and 17 in panel1, give panelBuild
    // something different to read each time.
    for (int i = 0; i < 2; ++i) {
      variants[i] = dir / ("panel" + std::to_string(i));
      std::filesystem::create_directories(variants[i]);
      AppearanceSettings s;
      s.fontSize = 16 + i;
      if (!s.save(variants[i])) std::abort();
    }
    frontend::CandidatePanel::Environment env;
    env.userDataDir = variants[0];
    env.window = std::make_unique<ui::Window>();
    env.screens = [] { return std::vector<ui::Screen>{{{0, 0, 1920, 1080}, {0, 0, 1920, 1050}, 2}}; };
    // The environment is moved because it owns the window, which passes to the panel here.
    panel = std::make_unique<frontend::CandidatePanel>(std::move(env));
    const char* texts[] = {"输入法", "输入", "宿儒", "酥乳", "苏茹"};
    for (const char* t : texts) page.rows.push_back({t, std::nullopt, std::nullopt});
  }
  // Tears down in dependency order: the editor was built on *store, so it goes before the store,
  // and the main loop is unset while the loop member still exists. The error_code overload keeps a
  // failed removal from throwing out of a destructor.
  ~World() {
    panel.reset();
    editor.reset();
    store.reset();
    platform::set_main_loop(nullptr);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  // One slider step: the write, the snapshot the page takes, the preview redrawn.
  void step(const std::function<void(AppearanceSettings&)>& change) {
    editor->edit(change);
    const AppearanceSettings& v = editor->value();
    // Nothing uses the snapshot, so without DoNotOptimize the compiler could drop the work being
    // measured.
    benchmark::DoNotOptimize(settings::AppearanceOptions::from(v));
    tree.update({v}, 720);
  }
  void colourStep(size_t i) {
    step([i](AppearanceSettings& s) { s.panelBackgroundHex = i % 2 ? "#FAFAFA" : "#F0F0F0"; });
  }
  // Even steps set 17.5 and odd ones 17, so a run goes 17.5, 17, 17.5; a repeated value would not
  // be an edit at all.
  void fontStep(size_t i) {
    step([i](AppearanceSettings& s) { s.fontSize = i % 2 ? 17 : 17.5; });
  }
  // The panel reading the record again and rebuilding its tree, as on ".appearanceChanged".
  void panelBuild(size_t i) {
    panel->reloadAppearance(variants[i % 2]);
    panel->show(page, std::nullopt, {200, 600, 2, 18}, 0, [](const auto&) {});
  }
  // The delayed saves pile up on the test loop; let the cancelled ones go.
  void settle() { loop.advance(platform::Millis(1)); }
};

World& world() {
  static int argc = 1;
  static char name[] = "appearance-bench";
  static char* argv[] = {name, nullptr};
  // Qt chooses its platform plugin while QGuiApplication is constructed, so this has to come
  // first; offscreen needs no display.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // The application keeps references to argc and argv, hence the statics above. Being constructed
  // before the World, it is also destroyed after it.
  static QGuiApplication app(argc, argv);
  static World w;
  return w;
}

void BM_ColourStep(benchmark::State& state) {
  World& w = world();
  size_t i = 0;
  for (auto _ : state) {
    w.colourStep(i++);
    // Here i has already been advanced, so the loop is drained after steps 64, 128 and so on. The
    // drain counts towards this benchmark's time, spread over 64 steps.
    if (i % 64 == 0) w.settle();
  }
}
BENCHMARK(BM_ColourStep)->Unit(benchmark::kMicrosecond);

void BM_FontStep(benchmark::State& state) {
  World& w = world();
  size_t i = 0;
  for (auto _ : state) {
    w.fontStep(i++);
    if (i % 64 == 0) w.settle();
  }
}
BENCHMARK(BM_FontStep)->Unit(benchmark::kMicrosecond);

void BM_PanelBuild(benchmark::State& state) {
  World& w = world();
  size_t i = 0;
  for (auto _ : state) w.panelBuild(i++);
}
BENCHMARK(BM_PanelBuild)->Unit(benchmark::kMicrosecond);

// The three interleaved in one loop, reported as ratios to the panel's rebuild.
void BM_EditorStepVsPanel(benchmark::State& state) {
  World& w = world();
  double colourNs = 0, fontNs = 0, panelNs = 0;
  size_t i = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    w.colourStep(i);
    auto t1 = Clock::now();
    w.fontStep(i);
    auto t2 = Clock::now();
    w.panelBuild(i);
    auto t3 = Clock::now();
    ++i;
    // Runs after t3 is taken, so draining the loop enters none of the three sums.
    if (i % 64 == 0) w.settle();
    colourNs += std::chrono::duration<double, std::nano>(t1 - t0).count();
    fontNs += std::chrono::duration<double, std::nano>(t2 - t1).count();
    panelNs += std::chrono::duration<double, std::nano>(t3 - t2).count();
  }
  // The sums are in nanoseconds over all rounds: 640,000 ns in 20 rounds gives 32 us. The
  // per-panel ratios below need no n, since it cancels out.
  double n = static_cast<double>(state.iterations());
  state.counters["colour_step_us"] = colourNs / n / 1000;
  state.counters["font_step_us"] = fontNs / n / 1000;
  state.counters["panel_build_us"] = panelNs / n / 1000;
  state.counters["colour_per_panel"] = colourNs / panelNs;
  state.counters["font_per_panel"] = fontNs / panelNs;
}
BENCHMARK(BM_EditorStepVsPanel)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  zavo::bench::TimeReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  // A benchmark without a positive time, such as one left out by a filter, suppresses its line
  // below, which also keeps the division defined. A colour step of 12 us against a rebuild of 400
  // us prints 0.030x.
  const double colour = rep.time("BM_ColourStep"), font = rep.time("BM_FontStep"), panel = rep.time("BM_PanelBuild");
  if (colour > 0 && panel > 0)
    std::printf("colour step / panel rebuild: %.3fx (%.1f us / %.1f us)\n", colour / panel, colour, panel);
  if (font > 0 && panel > 0)
    std::printf("font step / panel rebuild: %.3fx (%.1f us / %.1f us)\n", font / panel, font, panel);
  return 0;
}
