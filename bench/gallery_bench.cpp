// The gallery's per-render work against the plainest thing it could do instead: the display
// merge and the visible walk of 2,000 installed and 500 online themes against copying the lists,
// and decoding a 5,000-theme catalog against parsing it as plain JSON. The ratios are the
// figures to watch.
#include <algorithm>
#include <cstdio>
#include <random>

#include <nlohmann/json.hpp>

#include "bench/time_reporter.h"
#include "settings/gallery/gallery_catalog.h"
#include "settings/gallery/gallery_model.h"

namespace {

using namespace zavo::settings;
using zavo::bench::TimeReporter;
using nlohmann::json;

// The inputs of a merge: installed themes, online themes, and the saved display order as a list of
// keys.
struct Library {
  std::vector<GalleryThemeItem> locals;
  std::vector<GalleryCatalog::Theme> remote;
  std::vector<std::string> slots;
};

// Built once and then only read, so the benchmarks all work on the same data. main calls it before
// running them, which keeps the construction out of the timings.
const Library& library() {
  static const Library lib = [] {
    Library l;
    for (int i = 0; i < 2000; ++i) {
      GalleryThemeItem item;
      item.meta.id = "local-" + std::to_string(i);
      item.meta.name = "Theme " + std::to_string(i);
      // Every tenth one came from the catalog.
      if (i % 10 == 0) item.meta.galleryId = "web-" + std::to_string(i);
      item.settings = json{{"panelBackgroundHex", "#FFFFFF"}, {"cornerRadius", i % 20}};
      l.locals.push_back(std::move(item));
    }
    // These ids start with "online-" while the installed themes carry gallery ids starting with
    // "web-", so none of the 500 is also installed.
    for (int i = 0; i < 500; ++i) {
      GalleryCatalog::Theme t;
      t.id = "online-" + std::to_string(i);
      t.name = "Online " + std::to_string(i);
      t.version = "1.0." + std::to_string(i);
      l.remote.push_back(std::move(t));
    }
    // The saved order must use the same keys the merge compares, so they come from the gallery's
    // own key functions and are not spelled out here.
    for (const auto& key : GalleryOrdering::keys(l.locals)) l.slots.push_back(key);
    for (const auto& t : l.remote) l.slots.push_back(galleryKey(t.id));
    // The constant seed repeats the same shuffle from run to run, so timings stay comparable.
    std::mt19937 rng(7);
    std::shuffle(l.slots.begin(), l.slots.end(), rng);
    // Cutting after the shuffle drops a random mix of installed and online themes, not just the
    // tail of one list.
    l.slots.resize(l.slots.size() - 300);  // some themes are new since the last merge
    return l;
  }();
  return lib;
}

void BM_Merge(benchmark::State& state) {
  const Library& l = library();
  for (auto _ : state) benchmark::DoNotOptimize(GalleryOrdering::merge(l.slots, l.locals, l.remote));
}
BENCHMARK(BM_Merge)->Unit(benchmark::kMicrosecond);

// Baseline for the merge: one entry per input theme, with the full item copied. Space is reserved
// up front so that regrowing the vector does not inflate the baseline.
void BM_CopyInputs(benchmark::State& state) {
  const Library& l = library();
  for (auto _ : state) {
    std::vector<GalleryEntry> out;
    out.reserve(l.locals.size() + l.remote.size());
    for (const auto& item : l.locals) out.push_back(GalleryEntry{false, item, item.meta.id, {}});
    for (const auto& t : l.remote) out.push_back(GalleryEntry{true, {}, {}, t});
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_CopyInputs)->Unit(benchmark::kMicrosecond);

// The merge runs once, outside the loop, so only the visible walk is timed. The set holds the id
// of every installed theme.
void BM_Visible(benchmark::State& state) {
  const Library& l = library();
  const auto entries = GalleryOrdering::merge(l.slots, l.locals, l.remote);
  std::set<std::string> shown;
  for (const auto& item : l.locals) shown.insert(item.meta.id);
  for (auto _ : state) benchmark::DoNotOptimize(visibleEntries(entries, shown, false));
}
BENCHMARK(BM_Visible)->Unit(benchmark::kMicrosecond);

// Copies the same merged entries that BM_Visible walks, so the two times relate to equal input.
void BM_CopyEntries(benchmark::State& state) {
  const Library& l = library();
  const auto entries = GalleryOrdering::merge(l.slots, l.locals, l.remote);
  for (auto _ : state) {
    std::vector<GalleryEntry> copy = entries;
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_CopyEntries)->Unit(benchmark::kMicrosecond);

// The catalog as one compact JSON string, serialized once so that both catalog benchmarks read
// identical bytes.
const std::string& catalogText() {
  static const std::string text = [] {
    json themes = json::array();
    for (int i = 0; i < 5000; ++i) {
      std::string id = "theme-" + std::to_string(i);
      // A braced list made only of pairs that start with a string becomes a JSON object; the two
      // tags are plain strings, so they become an array. The digest merely has the length of a
      // SHA-256 in hex, as no package exists.
      themes.push_back({{"id", id},
                        {"name", "外观 " + std::to_string(i)},
                        {"author", "作者" + std::to_string(i % 37)},
                        {"version", "1." + std::to_string(i % 9) + ".0"},
                        {"minAppVersion", "0.9.0"},
                        {"tags", {"dark", "pixel"}},
                        {"description", "A theme for the benchmark, with a line of text."},
                        {"package", {{"path", "packages/" + id + ".zip"}, {"size", 120000 + i},
                                     {"sha256", std::string(64, 'a')}}},
                        {"previews", {{"background", "previews/" + id + "-bg.png"}}},
                        {"appearance", {{"panelBackgroundHex", "#202020"}, {"cornerRadius", i % 24},
                                        {"fontWeight", 400}}},
                        {"animated", i % 5 == 0}});
    }
    return json{{"schemaVersion", 1}, {"themes", themes}}.dump();
  }();
  return text;
}

void BM_CatalogDecode(benchmark::State& state) {
  const std::string& text = catalogText();
  for (auto _ : state) benchmark::DoNotOptimize(GalleryCatalog::decode(text));
}
BENCHMARK(BM_CatalogDecode)->Unit(benchmark::kMillisecond);

// Baseline for the decode: whatever BM_CatalogDecode takes beyond this is the cost of turning the
// text into themes.
void BM_CatalogParseJson(benchmark::State& state) {
  const std::string& text = catalogText();
  for (auto _ : state) benchmark::DoNotOptimize(json::parse(text));
}
BENCHMARK(BM_CatalogParseJson)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Both inputs are built here, since a first call inside a benchmark would add their construction
  // to its run.
  library();
  catalogText();
  TimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Prints a / b, and nothing unless both times are positive, as when a filter left one out. Each
  // pair must share a time unit: 3 ms over 2 ms prints 1.50.
  auto ratio = [&](const char* what, const char* a, const char* b) {
    const double x = reporter.time(a), y = reporter.time(b);
    if (x > 0 && y > 0) std::printf("%s: %.2f\n", what, x / y);
  };
  ratio("merge / copying the inputs (2,000 + 500)", "BM_Merge", "BM_CopyInputs");
  ratio("visible / copying the entries (2,500)", "BM_Visible", "BM_CopyEntries");
  ratio("catalog decode / plain JSON parse (5,000 themes)", "BM_CatalogDecode", "BM_CatalogParseJson");
  benchmark::Shutdown();
  return 0;
}
