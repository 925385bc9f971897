// Cost of the settings service's hot paths against what they cannot avoid: reading every value
// (two YAML files parsed line by line) against reading the files' bytes, and the flat JSON
// reader against a plain byte scan of the same text.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "core/services/json/flat_json.h"
#include "core/services/settings/reader.h"
#include "core/services/settings/text.h"
#include "core/services/settings/writer.h"

namespace s = zavo::input::settings;
namespace json = zavo::input::json;

namespace {

// Times the settings reader and the flat JSON parser, with a cheaper pass over the same data
// beside each as its baseline. The fixture writes a settings file and a large built schema into a
// temporary folder once, and the benchmarks that need them share it. The JSON that read_json makes
// from that folder is in turn the input of the small scan and parse pair. The large pair uses text
// built in memory and never touches the folder.
struct Fixture {
  std::string dir;
  Fixture() {
    std::string t = (std::filesystem::temp_directory_path() / "zavo-bench-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so it needs the writable buffer of t and not
    // a constant string.
    dir = mkdtemp(t.data());
    std::string err;
    s::write_json(dir, "{\"llm_rerank/unified/fp\":true,\"zavo_fuzzy/nl\":true,"
                       "\"zavo_shuangpin/scheme\":1,\"llm_rerank/max_candidates\":12}",
                  &err, s::kDesktop);
    // a built schema of realistic size: many unrelated lines around the settings
    std::string built = "llm_rerank:\n  unified:\n    top_gate: 2\n";
    // Three lines per section make 9,000 lines that hold no setting, so the time shows what
    // passing over them costs.
    for (int i = 0; i < 3000; ++i) built += "section" + std::to_string(i) + ":\n  key: value\n  - item\n";
    std::filesystem::create_directories(dir + "/build");
    s::write_atomic(dir + "/build/rime_ice.schema.yaml", built);
  }
  ~Fixture() { std::filesystem::remove_all(dir); }
};

Fixture& fixture() {
  // Built on the first call and destroyed at program exit, which is when the folder is removed.
  static Fixture f;
  return f;
}

void BM_ReadFilesBaseline(benchmark::State& state) {
  std::string a, b;
  for (auto _ : state) {
    s::read_file(fixture().dir + "/zavo_settings.yaml", &a);
    s::read_file(fixture().dir + "/build/rime_ice.schema.yaml", &b);
    benchmark::DoNotOptimize(a.size() + b.size());
  }
}
BENCHMARK(BM_ReadFilesBaseline);

void BM_ReadJson(benchmark::State& state) {
  std::string out;
  for (auto _ : state) {
    s::read_json(fixture().dir, &out, s::kDesktop);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_ReadJson);

void BM_ScanBaseline(benchmark::State& state) {
  std::string text;
  // The text is read before the loop, so file access stays out of the scan's time.
  s::read_json(fixture().dir, &text, s::kDesktop);
  for (auto _ : state) {
    size_t quotes = 0;
    // The comparison adds 0 or 1, so the loop has to look at each byte. This is the least work a
    // reader of the whole text can do.
    for (char c : text) quotes += c == '"';
    benchmark::DoNotOptimize(quotes);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ScanBaseline);

void BM_ParseFlatObject(benchmark::State& state) {
  std::string text;
  s::read_json(fixture().dir, &text, s::kDesktop);
  json::Object out;
  for (auto _ : state) {
    json::parse_flat_object(text, &out, nullptr);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ParseFlatObject);

// A peer's payload of 100,000 members: the reader against a byte scan of the same text.
const std::string& many_members() {
  // The lambda runs once, on the first call. Both callers fetch the text ahead of their timed
  // loops, so building it is not measured.
  static const std::string text = [] {
    std::string t = "{";
    // Each member leaves a comma behind it, so the line after the loop adds one more member to end
    // the object validly. That one repeats the name member0, which gives 100,001 members with
    // 100,000 different names.
    for (int i = 0; i < 100000; ++i) t += "\"member" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    t += "\"member0\":0}";
    return t;
  }();
  return text;
}

void BM_ScanManyMembersBaseline(benchmark::State& state) {
  const std::string& text = many_members();
  for (auto _ : state) {
    size_t quotes = 0;
    for (char c : text) quotes += c == '"';
    benchmark::DoNotOptimize(quotes);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(many_members().size()));
}
BENCHMARK(BM_ScanManyMembersBaseline)->Unit(benchmark::kMillisecond);

void BM_ParseManyMembers(benchmark::State& state) {
  const std::string& text = many_members();
  json::Object out;
  for (auto _ : state) {
    json::parse_flat_object(text, &out, nullptr);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(many_members().size()));
}
BENCHMARK(BM_ParseManyMembers)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
