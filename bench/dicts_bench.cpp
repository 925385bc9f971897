// Dictionary services: the main-dictionary summary over the installed pinyin dictionary, and the
// per-entry helpers the import runs millions of times.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "core/services/dicts/parse.h"
#include "core/services/dicts/readings.h"
#include "core/services/dicts/store.h"
#include "core/services/dicts/text.h"

namespace d = zavo::input::dicts;

// Times dictionary loading, the small per-entry text helpers and the parse of a large word list.
// The parse and the demo load are each set against a baseline that leaves its time in a file-level
// variable; the later benchmark divides by it, so the baseline has to be registered first and run
// in the same process. The main dictionary's name and the source weight map are process-wide
// settings, so a benchmark that changes one sets it again before it ends.
static void BM_LoadMainInstalled(benchmark::State& state) {
  const std::string dir = "/usr/share/rime-data";
  if (!std::filesystem::exists(dir + "/pinyin_simp.dict.yaml")) {
    state.SkipWithError("pinyin_simp.dict.yaml not installed");
    return;
  }
  d::set_main_dict("pinyin_simp");
  for (auto _ : state) {
    d::MainDict m;
    std::string err;
    benchmark::DoNotOptimize(d::load_main("", dir, {"中国", "你好"}, &m, &err));
  }
  // Later benchmarks share this setting, and BM_LoadMainDemo works on a folder checked for
  // rime_ice. The early return above comes before the switch, so it has nothing to undo.
  d::set_main_dict("rime_ice");
}
BENCHMARK(BM_LoadMainInstalled)->Unit(benchmark::kMillisecond);

static void BM_NormalizeReading(benchmark::State& state) {
  // Mixes capitals, an apostrophe, a hyphen, spaces and the "u:" spelling in one reading.
  const std::string text = "Zhong'Guo Ren-Min lu:e";
  for (auto _ : state) benchmark::DoNotOptimize(d::normalize_reading(text));
}
BENCHMARK(BM_NormalizeReading);

static void BM_ScaleSourceWeight(benchmark::State& state) {
  d::set_source_weight_map({{0, 0}, {100, 10}, {10000, 1000}, {1000000, 100000}});
  int64_t w = 0;
  // The weight cycles from 0 to 1,999,999, so it falls on and between the map's points and, for
  // the upper half, beyond the last one at 1,000,000.
  for (auto _ : state) benchmark::DoNotOptimize(d::scale_source_weight(w++ % 2000000));
  d::set_source_weight_map({});
}
BENCHMARK(BM_ScaleSourceWeight);

static void BM_CleanWord(benchmark::State& state) {
  for (auto _ : state) {
    // The string is built anew each round, so its construction is part of the figure.
    std::string w = "\t 中华人民共和国 \n";
    benchmark::DoNotOptimize(d::detail::clean_word(w));
  }
}
BENCHMARK(BM_CleanWord);
// The import's parse of a 64 MiB, 3-million-line word list against the bare line split it
// cannot avoid; "vs_split" is the ratio.
static const std::string& big_list() {
  static const std::string text = [] {
    std::string t;
    t.reserve(64u << 20);
    const char* words[] = {"中华人民\tzhong hua ren min\t12", "你好\tni hao", "测试词库条目\t\t5"};
    // Three lines take 34 + 14 + 22 = 70 bytes, so the byte limit ends the loop before the line
    // limit does, after 2,876,092 lines and 67,108,824 bytes. The 64 bytes held back exceed the
    // longest line, so the text never outgrows its reservation.
    for (size_t i = 0; t.size() < (64u << 20) - 64 && i < 2999999; ++i) {
      t += words[i % 3];
      t += '\n';
    }
    return t;
  }();
  return text;
}

// Zero means the baseline has not run. Each round overwrites it, so the last round's time stays.
static double g_split_ns = 0;

static void BM_LineSplitBaseline(benchmark::State& state) {
  const std::string& t = big_list();
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    size_t lines = 0;
    for (size_t pos = 0; pos < t.size();) {
      size_t nl = t.find('\n', pos);
      // A last line without a newline still counts: in "a\nb" the second search finds nothing, nl
      // becomes 3, pos becomes 4 and the loop ends with 2 lines. A final newline adds no empty
      // line.
      if (nl == std::string::npos) nl = t.size();
      benchmark::DoNotOptimize(std::string_view(t).substr(pos, nl - pos));
      ++lines;
      pos = nl + 1;
    }
    benchmark::DoNotOptimize(lines);
    g_split_ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
  }
}
// Benchmarks run in the order they are registered, so this one has to stay above BM_ParseBytes.
BENCHMARK(BM_LineSplitBaseline)->Unit(benchmark::kMillisecond)->Iterations(3);

static void BM_ParseBytes(benchmark::State& state) {
  const std::string& t = big_list();
  double ns = 0;
  size_t entries = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    auto r = d::parse_bytes(t, "big.txt");
    entries = r.entries.size();
    // Read while r is still alive, so freeing the entries is left out of ns, though the library's
    // own time includes it.
    ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
  }
  state.counters["entries"] = static_cast<double>(entries);
  // Compares the last round of each side. When a filter leaves the baseline out, the counter is
  // omitted instead of dividing by zero.
  if (g_split_ns > 0) state.counters["vs_split"] = ns / g_split_ns;
}
BENCHMARK(BM_ParseBytes)->Unit(benchmark::kMillisecond)->Iterations(3);

// The main dictionary's summary against reading its files line by line; "vs_read" is the ratio.
static std::string demo_shared() { return std::string(ZAVO_BINARY_DIR) + "/shared"; }
static double g_read_ns = 0;

static void BM_ReadMainFilesBaseline(benchmark::State& state) {
  const std::string dir = demo_shared();
  if (!std::filesystem::exists(dir + "/rime_ice.dict.yaml")) {
    state.SkipWithError("the demo's shared data is not assembled");
    return;
  }
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    size_t n = 0;
    // A file that cannot be opened adds nothing to n and raises no error; only the first of the
    // two is checked above.
    for (const char* f : {"rime_ice.dict.yaml", "pinyin_simp.dict.yaml"}) {
      std::ifstream in(dir + "/" + f, std::ios::binary);
      std::string line;
      while (std::getline(in, line)) n += line.size();
    }
    benchmark::DoNotOptimize(n);
    g_read_ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
  }
}
BENCHMARK(BM_ReadMainFilesBaseline)->Unit(benchmark::kMillisecond)->Iterations(5);

static void BM_LoadMainDemo(benchmark::State& state) {
  const std::string dir = demo_shared();
  if (!std::filesystem::exists(dir + "/rime_ice.dict.yaml")) {
    state.SkipWithError("the demo's shared data is not assembled");
    return;
  }
  double ns = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    d::MainDict m;
    std::string err;
    benchmark::DoNotOptimize(d::load_main("", dir, {"中国", "你好"}, &m, &err));
    ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
  }
  // If the baseline was skipped or filtered out, g_read_ns is still 0 and no ratio is reported.
  if (g_read_ns > 0) state.counters["vs_read"] = ns / g_read_ns;
}
BENCHMARK(BM_LoadMainDemo)->Unit(benchmark::kMillisecond)->Iterations(5);

BENCHMARK_MAIN();
