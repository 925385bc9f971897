// Decoding over the demo lexicon: lattice and typo lattice per input length against librime's
// translation of the same input on the same table; the lexicon's load against reading its files;
// the beam search with its memo warm against cold, on a generated model.
#include <benchmark/benchmark.h>
#include <rime_api.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "bench/session_fixture.h"
#include "core/inference/tools/gen_model.h"
#include "core/lexicon/lexicon.h"
#include "core/lexicon/snapshot.h"
#include "core/pipeline/engine/engine.h"

namespace {

// Measures pinyin decoding at three levels: lattice building beside librime's answer to the same
// input, lexicon loading beside a plain read of the same files, and the engine's decode with its
// memo kept or cleared. The costly fixtures are function statics, built by the first benchmark
// that needs them and shared by later ones. Each benchmark runs its body through timed(), which
// files the mean under a name such as "lattice/4"; main looks those names up after the run and
// prints the ratios, so the names must match on both sides.
const std::string kLexDir = std::string(ZAVO_BINARY_DIR) + "/shared/cn_dicts";

// 2 to 8 syllables of a common sentence.
const char* kInputs[] = {"", "", "nihao", "womenqu", "jintiantianqi", "womenyiqiqu", "jintianxiawuquba",
                         "jintiantianqihenhaoya", "womenyiqiqukandianying"};

// Holds mean microseconds by name. The library may call a benchmark several times while it settles
// on an iteration count; each call overwrites the entry, so main sees the last one.
std::map<std::string, double>& results() {
  static std::map<std::string, double> r;
  return r;
}

// Loads once, on the first call. A failed load is remembered as a null pointer and not retried, so
// callers have to test the result. Both returns spell out the const pointer type because a
// lambda's return statements must agree on one type.
std::shared_ptr<const zavo::Lexicon> lexicon() {
  static std::shared_ptr<const zavo::Lexicon> lex = [] {
    auto l = std::make_shared<zavo::Lexicon>();
    if (!l->load(zavo::lexicon_source_files(kLexDir, ""), 2, 3, nullptr)) return std::shared_ptr<const zavo::Lexicon>();
    return std::shared_ptr<const zavo::Lexicon>(l);
  }();
  return lex;
}

// Member order matters: base is constructed before the API is fetched and the session opened. On
// the way out the destructor body closes the session before base is destroyed.
struct Rime {
  zavo::bench::BenchCore base;
  RimeApi* api = rime_get_api();
  RimeSessionId session = 0;
  Rime() {
    session = api->create_session();
    if (!session) std::abort();
    api->select_schema(session, "rime_ice");
  }
  ~Rime() { api->destroy_session(session); }
};

Rime& rime() {
  static Rime r;
  return r;
}

template <class F>
void timed(benchmark::State& state, const std::string& name, F&& body) {
  // One clock pair spans the whole loop, so its cost is spread over the iterations: 1,000 rounds
  // in 50,000 us give 50 us. Anything a caller does before or after timed() stays out of the
  // figure.
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) body();
  const double us =
      std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count() / state.iterations();
  state.counters["us"] = us;
  results()[name] = us;
}

void BM_RimeQuery(benchmark::State& state) {
  Rime& r = rime();
  // The argument indexes kInputs directly and equals the syllable count, so 2 picks "nihao". The
  // two empty strings at the front only fill positions 0 and 1.
  const char* input = kInputs[state.range(0)];
  timed(state, "rime/" + std::to_string(state.range(0)), [&] {
    r.api->clear_composition(r.session);  // the same input again would be answered unchanged
    r.api->set_input(r.session, input);
    // RIME_STRUCT zeroes the context and sets its data_size, which librime reads to learn which
    // fields the caller knows.
    RIME_STRUCT(RimeContext, ctx);
    r.api->get_context(r.session, &ctx);
    benchmark::DoNotOptimize(ctx.menu.num_candidates);
    // get_context allocates what it hands out, so each round has to free it; that cost is part of
    // the query's time.
    r.api->free_context(&ctx);
  });
  r.api->clear_composition(r.session);
}
BENCHMARK(BM_RimeQuery)->DenseRange(2, 8)->Unit(benchmark::kMicrosecond);

void BM_Lattice(benchmark::State& state) {
  auto lex = lexicon();
  // Skipping records nothing under this name, so main prints 0.00 for the ratio.
  if (!lex) return state.SkipWithError("no demo lexicon");
  const char* input = kInputs[state.range(0)];
  timed(state, "lattice/" + std::to_string(state.range(0)),
        [&] { benchmark::DoNotOptimize(lex->build_lattice(input, 7, 0, nullptr)); });
}
BENCHMARK(BM_Lattice)->DenseRange(2, 8)->Unit(benchmark::kMicrosecond);

void BM_TypoLattice(benchmark::State& state) {
  auto lex = lexicon();
  if (!lex) return state.SkipWithError("no demo lexicon");
  const char* input = kInputs[state.range(0)];
  const zavo::Keyboard kb;
  const zavo::TypoOptions o;
  timed(state, "typo/" + std::to_string(state.range(0)),
        [&] { benchmark::DoNotOptimize(lex->build_lattice_typo(input, 7, 0, kb, o, nullptr)); });
}
BENCHMARK(BM_TypoLattice)->DenseRange(2, 8)->Unit(benchmark::kMicrosecond);

// Each round loads into a new Lexicon, so nothing carries over, and destroying it is timed too.
// The file list is made beforehand, as in BM_PlainRead, which reads the same files.
void BM_LexiconLoad(benchmark::State& state) {
  const auto files = zavo::lexicon_source_files(kLexDir, "");
  timed(state, "load", [&] {
    zavo::Lexicon lex;
    benchmark::DoNotOptimize(lex.load(files, 2, 3, nullptr));
  });
}
BENCHMARK(BM_LexiconLoad)->Unit(benchmark::kMillisecond);

void BM_PlainRead(benchmark::State& state) {
  const auto files = zavo::lexicon_source_files(kLexDir, "");
  timed(state, "read", [&] {
    size_t lines = 0;
    for (const auto& f : files) {
      std::ifstream in(f);
      std::string line;
      while (std::getline(in, line)) ++lines;
    }
    benchmark::DoNotOptimize(lines);
  });
}
BENCHMARK(BM_PlainRead)->Unit(benchmark::kMillisecond);

// The engine on a generated model whose vocabulary is the lexicon's characters.
struct Decoder {
  std::string dir;
  zavo::Engine engine;
  Decoder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zavo-bench-model-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    dir = pattern;
    zavo::gen::Shape s;
    s.n_vocab = 21000;  // U+4E00 onwards: the common characters
    s.n_embd = 128;
    s.n_layer = 2;
    s.n_ctx = 64;
    std::string err;
    // Writes the model and its vocabulary, the two files the config below points at.
    if (!zavo::gen::write_model(s, dir + "/m.gguf", dir + "/m.txt", nullptr, &err)) std::abort();
    zavo::EngineConfig c;
    c.model_path = dir + "/m.gguf";
    c.vocab_path = dir + "/m.txt";
    c.lexicon_dir = kLexDir;
    c.repack = false;
    engine.set_config(c);
    engine.set_enabled(true);
    // The lexicon arrives after the engine is enabled, so this polls for up to 60,000 sleeps of 1
    // ms, about a minute. On a timeout it simply goes on, and BM_RunLattice checks for the
    // snapshot itself.
    for (int i = 0; i < 60000 && !engine.lexicon_snapshot(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The engine is shut down before the folder holding its model files is removed.
  ~Decoder() {
    engine.shutdown();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

Decoder& decoder() {
  static Decoder d;
  return d;
}

void BM_RunLattice(benchmark::State& state) {
  Decoder& d = decoder();
  if (!d.engine.lexicon_snapshot()) return state.SkipWithError("no lexicon on the generated model");
  const bool warm = state.range(0) == 1;
  int i = 0;
  const char* ctx[] = {"我们", "今天", "他们", "这个", "你们", "大家"};
  // Decodes once outside the timing. The cold run comes first and leaves another context behind,
  // so the warm run needs this to fill the memo for its own context again.
  d.engine.lattice_decode("我们", kInputs[6], 4, 7, 60000, 0);
  timed(state, warm ? "run_lattice/warm" : "run_lattice/cold", [&] {
    // Round 1 passes key 101 when warm and context "今天1" when cold. The appended number keeps
    // contexts distinct although the six words come round again.
    ++i;
    // warm: same context, a new request key each time (the wide width does not change a
    // complete-pinyin lattice), so only the memo answers; cold: a new context clears the memo
    const auto r = warm ? d.engine.lattice_decode("我们", kInputs[6], 4, 7, 60000, 100 + i % 1000)
                        : d.engine.lattice_decode(std::string(ctx[i % 6]) + std::to_string(i), kInputs[6], 4, 7,
                                                  60000, 0);
    benchmark::DoNotOptimize(r.paths.size());
  });
}
// With 30 fixed rounds the warm keys run from 101 to 130, so none recurs.
BENCHMARK(BM_RunLattice)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  auto& r = results();
  // Yields 0 when either figure is missing or the divisor is not positive. The count checks come
  // first because r[] would insert an absent name. With 50 us for "lattice/2" and 200 us for
  // "rime/2" the result is 0.25.
  auto ratio = [&](const std::string& a, const std::string& b) {
    return r.count(a) && r.count(b) && r[b] > 0 ? r[a] / r[b] : 0.0;
  };
  for (int n = 2; n <= 8; ++n) {
    const std::string k = std::to_string(n);
    std::printf("%d syllables: lattice / librime %.2f, typo_lattice / librime %.2f\n", n,
                ratio("lattice/" + k, "rime/" + k), ratio("typo/" + k, "rime/" + k));
  }
  std::printf("lexicon load / plain read of its files: %.2f\n", ratio("load", "read"));
  std::printf("run_lattice warm memo / cold: %.4f\n", ratio("run_lattice/warm", "run_lattice/cold"));
  benchmark::Shutdown();
  return 0;
}
