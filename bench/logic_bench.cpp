// Hot paths of the reranking logic per menu build, each beside a baseline in the same run:
// the tie-exact quicksort against std::sort, the unified ordering of one menu, the trace
// encoding, the code-pattern test against a plain loop, and the per-candidate text checks
// (checked UTF-8 length against counting lead bytes, the model's context tail).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "core/logic/ai_backend.h"
#include "core/logic/json.h"
#include "core/logic/lua_sort.h"
#include "core/logic/edit.h"
#include "core/logic/text.h"
#include "core/logic/unified.h"

namespace {

using namespace zavo::logic;

// The fixed seed gives both sort benchmarks the same input for a given n. Scores take 13 values, 0
// to 6.0 in steps of 0.5, so a menu of 16 or more must hold ties. The first member is the entry's
// original position.
std::vector<std::pair<int, double>> menu_scores(size_t n) {
  std::mt19937 rng(42);
  std::uniform_int_distribution<int> coarse(0, 12);  // many ties, as in real menus
  std::vector<std::pair<int, double>> v;
  for (size_t i = 0; i < n; ++i) v.emplace_back(static_cast<int>(i), coarse(rng) * 0.5);
  return v;
}

// Higher score first, then lower position. Positions are unique, so no two entries compare equal
// and both sorts must reach the same order: {9, 4.0}, {3, 2.5}, {7, 2.5}.
bool by_score(const std::pair<int, double>& x, const std::pair<int, double>& y) {
  return x.second > y.second || (x.second == y.second && x.first < y.first);
}

void BM_LuaSort(benchmark::State& state) {
  auto base = menu_scores(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    // Sorting works in place, so each iteration needs an unsorted copy. The copy is timed here and
    // in the baseline alike, which draws their ratio somewhat towards 1.
    auto v = base;
    lua_sort(v, by_score);
    benchmark::DoNotOptimize(v.data());
  }
}
BENCHMARK(BM_LuaSort)->Arg(16)->Arg(80)->Arg(512);

void BM_StdSortBaseline(benchmark::State& state) {
  auto base = menu_scores(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    auto v = base;
    std::sort(v.begin(), v.end(), by_score);
    benchmark::DoNotOptimize(v.data());
  }
}
BENCHMARK(BM_StdSortBaseline)->Arg(16)->Arg(80)->Arg(512);

void BM_UnifiedOrder(benchmark::State& state) {
  std::mt19937 rng(7);
  std::normal_distribution<double> lm(-8, 3);
  std::vector<Feat> feats(static_cast<size_t>(state.range(0)));
  for (size_t i = 0; i < feats.size(); ++i) {
    feats[i].rank = static_cast<int32_t>(i + 1);
    feats[i].lm = lm(rng);
    // Entries 0, 5, 10 and so on are marked as having no lm although the field is filled, and 0,
    // 7, 14 and so on get a pair value. With ten entries, entry 0 has a pair value but no lm, and
    // entry 7 has both.
    feats[i].has_lm = i % 5 != 0;
    feats[i].pair = i % 7 == 0 ? 2.0 : 0.0;
    feats[i].index = static_cast<int32_t>(i);
  }
  UnifiedParams p;
  for (auto _ : state) benchmark::DoNotOptimize(unified_order(feats, p, 0.8));
}
BENCHMARK(BM_UnifiedOrder)->Arg(10)->Arg(80);

void BM_TraceEncode(benchmark::State& state) {
  JValue trace;
  // The reference points into trace; the pushes through it are finished before trace gets its next
  // key.
  JValue& cands = trace.set("cands", JValue::array());
  for (int i = 0; i < 20; ++i) {
    JValue c;
    c.set("w", "候选词" + std::to_string(i));
    c.set("lm", -3.25 - i);
    c.set("r", i + 1);
    cands.push(std::move(c));
  }
  trace.set("s1", "ok");
  std::string out;
  for (auto _ : state) {
    // Empties the string so that output does not pile up between iterations; its capacity normally
    // stays, so later rounds seldom allocate.
    out.clear();
    trace.encode_to(out);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_TraceEncode);

// Overrides with trivial answers, just enough to create an object on which the inherited
// match_code can be called.
class NullBackend : public AiBackend {
 public:
  ScoreOutcome score(const std::string&, const std::vector<std::string>&, bool) override {
    return {};
  }
  bool prepare(const std::string&) override { return false; }
  bool is_ready() override { return false; }
};

void BM_MatchCode(benchmark::State& state) {
  NullBackend b;
  std::string code = "nihaoshijie";
  for (auto _ : state) benchmark::DoNotOptimize(b.match_code("[a-z]{2,}", code));
}
BENCHMARK(BM_MatchCode);

void BM_MatchCodeLoopBaseline(benchmark::State& state) {
  std::string code = "nihaoshijie";
  for (auto _ : state) {
    // The same rule as the pattern "[a-z]{2,}" over the whole code. All eleven letters pass, so
    // all_of never stops early.
    bool ok = code.size() >= 2 &&
              std::all_of(code.begin(), code.end(), [](char c) { return c >= 'a' && c <= 'z'; });
    benchmark::DoNotOptimize(ok);
  }
}
BENCHMARK(BM_MatchCodeLoopBaseline);

// Eight copies of a 29-character, 67-byte phrase: 232 characters in 536 bytes, mixing three-byte
// and ASCII characters. It is built on the first call and returned by reference afterwards.
const std::string& menu_text() {
  static const std::string s = [] {
    std::string t;
    for (int i = 0; i < 8; ++i) t += "今天的天气很好，我们去公园散步吧。Mac 电脑 2024 ";
    return t;
  }();
  return s;
}

void BM_Utf8Len(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(utf8_len(menu_text()));
}
BENCHMARK(BM_Utf8Len);

void BM_LeadByteCountBaseline(benchmark::State& state) {
  for (auto _ : state) {
    int32_t n = 0;
    // UTF-8 continuation bytes have the form 10xxxxxx, so masking with 0xC0 leaves 0x80. For E4 BB
    // 8A only E4 is counted, giving one character. Malformed sequences are not noticed.
    for (char c : menu_text()) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_LeadByteCountBaseline);

void BM_CleanContext(benchmark::State& state) {
  // The text is longer than 96 in bytes and in characters alike.
  for (auto _ : state) benchmark::DoNotOptimize(clean_context(menu_text(), 96));
}
BENCHMARK(BM_CleanContext);

}  // namespace

BENCHMARK_MAIN();
