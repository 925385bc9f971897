// Speed of the model runtime on a generated model of realistic size (random weights):
// decode throughput with our R8 repacked weights against ggml's stock Q8_0 path, and scoring K
// candidates that share a context against decoding each candidate on its own.
#include <benchmark/benchmark.h>
#include <llama.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "bench/bench_model.h"
#include "bench/proc_status.h"
#include "bench/time_reporter.h"
#include "core/inference/model_util.h"
#include "core/inference/tools/gen_model.h"
#include "core/inference/zavo_model.h"

namespace {

struct Fixture {
  std::string dir, gguf, vocab;
  Fixture() {
    std::string t = (std::filesystem::temp_directory_path() / "zavo-bench-XXXXXX").string();
    dir = mkdtemp(t.data());
    gguf = dir + "/model.gguf";
    vocab = dir + "/vocab.txt";
    const zavo::gen::Shape s = zavo::bench::bench_model_shape();
    std::string err;
    if (!zavo::gen::write_model(s, gguf, vocab, nullptr, &err)) std::fprintf(stderr, "%s\n", err.c_str());
    setenv("ZAVO_R8_CACHE_DIR", (dir + "/r8").c_str(), 1);
  }
  ~Fixture() { std::filesystem::remove_all(dir); }
  zavo::ModelOptions options(bool repack) const {
    zavo::ModelOptions o;
    o.model_path = gguf;
    o.vocab_path = vocab;
    o.n_threads = 4;
    o.small_threads = 4;
    o.repack = repack;
    return o;
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// The model for the options, or null once the benchmark is marked skipped.
std::unique_ptr<zavo::ZavoModel> load_or_skip(benchmark::State& state, const zavo::ModelOptions& options) {
  std::string err;
  auto m = zavo::ZavoModel::load(options, &err);
  if (!m) state.SkipWithError(err.c_str());
  return m;
}

std::vector<int32_t> context_of(int n) {
  std::vector<int32_t> c = {2};
  for (int i = 1; i < n; ++i) c.push_back(3 + (i * 37) % 5000);
  return c;
}

// One batch of 16 candidate tokens after a 24-token context.
void BM_DecodeBatch(benchmark::State& state) {
  const bool repack = state.range(0) != 0;
  auto m = load_or_skip(state, fixture().options(repack));
  if (!m) return;
  auto ctx = context_of(24);
  const int n = 16;
  int64_t tokens = 0;
  for (auto _ : state) {
    state.PauseTiming();
    m->reset();
    int32_t s = m->ensure_context(ctx, nullptr);
    state.ResumeTiming();
    if (s < 0) {
      state.SkipWithError("context decode failed");
      return;
    }
    zavo::Batch b(n, 1);
    for (int j = 0; j < n; ++j) b.add(3 + j, static_cast<llama_pos>(ctx.size() + j), m->slots()[s].seq, true);
    if (m->decode_batch(b.get()) != 0) {
      state.SkipWithError("decode failed");
      return;
    }
    llama_synchronize(m->context());
    tokens += n;
  }
  state.SetItemsProcessed(tokens);
}
BENCHMARK(BM_DecodeBatch)->Arg(0)->Arg(1)->ArgName("repack")->Unit(benchmark::kMillisecond)->UseRealTime();

std::vector<std::vector<int32_t>> candidates(int k) {
  std::vector<std::vector<int32_t>> out;
  for (int i = 0; i < k; ++i) out.push_back({3 + i, 100 + i, 200 + i});
  return out;
}

void BM_ScoreShared(benchmark::State& state) {
  const int k = static_cast<int>(state.range(0));
  auto m = load_or_skip(state, fixture().options(true));
  if (!m) return;
  auto ctx = context_of(24);
  auto cands = candidates(k);
  std::vector<double> out;
  for (auto _ : state) {
    m->reset();
    if (!m->score(ctx, cands, &out, nullptr)) state.SkipWithError("score failed");
  }
}
BENCHMARK(BM_ScoreShared)->Arg(8)->Arg(16)->ArgName("K")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ScoreEachAlone(benchmark::State& state) {
  const int k = static_cast<int>(state.range(0));
  auto m = load_or_skip(state, fixture().options(true));
  if (!m) return;
  auto ctx = context_of(24);
  auto cands = candidates(k);
  std::vector<double> out;
  // Each candidate on its own after the same context, which stays cached between them as it
  // would in use: the context is decoded once per iteration, like the shared call's.
  for (auto _ : state) {
    state.PauseTiming();
    m->reset();
    state.ResumeTiming();
    for (const auto& c : cands) {
      if (!m->score(ctx, {c}, &out, nullptr)) state.SkipWithError("score failed");
    }
  }
}
BENCHMARK(BM_ScoreEachAlone)->Arg(8)->Arg(16)->ArgName("K")->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor for scoring K candidates: the context and every candidate token decoded in one
// batch, one sequence, logits for the candidate tokens; no scoring can decode less.
void BM_ScoreFloor(benchmark::State& state) {
  const int k = static_cast<int>(state.range(0));
  auto m = load_or_skip(state, fixture().options(true));
  if (!m) return;
  auto ctx = context_of(24);
  auto cands = candidates(k);
  std::vector<int32_t> tokens = ctx;
  for (const auto& c : cands) tokens.insert(tokens.end(), c.begin(), c.end());
  for (auto _ : state) {
    state.PauseTiming();
    m->reset();
    state.ResumeTiming();
    const llama_seq_id seq = m->slots()[0].seq;
    zavo::Batch b(static_cast<int32_t>(tokens.size()), 1);
    for (size_t j = 0; j < tokens.size(); ++j)
      b.add(tokens[j], static_cast<llama_pos>(j), seq, j + 1 >= ctx.size());
    if (m->decode_batch(b.get()) != 0) {
      state.SkipWithError("decode failed");
      return;
    }
    llama_synchronize(m->context());
  }
}
BENCHMARK(BM_ScoreFloor)->Arg(8)->Arg(16)->ArgName("K")->Unit(benchmark::kMillisecond)->UseRealTime();

// G lattice-like groups: contexts that share a 20-token prefix and differ in their last tokens,
// each with four two-token candidates; scored in one group call against one score call per group.
// warm: the shared prefix is cached beforehand, as the engine's previous keystroke leaves it.
// Cold, the group call decodes the shared prefix once for all its missing contexts, as
// consecutive score calls reuse each other's contexts.
struct Groups {
  std::vector<std::vector<int32_t>> contexts;
  std::vector<std::vector<std::vector<int32_t>>> cands;
  std::vector<zavo::ScoreGroup> list;
  explicit Groups(int g) : contexts(g), cands(g) {
    for (int i = 0; i < g; ++i) {
      contexts[i] = context_of(20);
      contexts[i].push_back(300 + i);
      contexts[i].push_back(400 + i % 3);
      for (int j = 0; j < 4; ++j) cands[i].push_back({500 + 4 * i + j, 900 + j});
    }
    for (int i = 0; i < g; ++i) list.push_back({&contexts[i], &cands[i]});
  }
};

void BM_ScoreGroups(benchmark::State& state) {
  auto m = load_or_skip(state, fixture().options(true));
  if (!m) return;
  Groups g(static_cast<int>(state.range(0)));
  std::vector<std::vector<double>> out;
  for (auto _ : state) {
    state.PauseTiming();
    m->reset();
    if (state.range(1)) m->prepare(context_of(20), nullptr);
    state.ResumeTiming();
    if (!m->score_groups(g.list, &out, nullptr)) state.SkipWithError("score_groups failed");
  }
}
BENCHMARK(BM_ScoreGroups)->ArgsProduct({{4, 16}, {0, 1}})->ArgNames({"G", "warm"})->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor for the groups: every distinct token of their contexts and candidates (each shared
// prefix once) decoded in one batch, one sequence, with logits wherever a score is read.
void BM_ScoreGroupsFloor(benchmark::State& state) {
  auto m = load_or_skip(state, fixture().options(true));
  if (!m) return;
  Groups g(static_cast<int>(state.range(0)));
  std::map<std::vector<int32_t>, bool> nodes;  // each distinct prefix, and whether it is scored from
  for (size_t i = 0; i < g.list.size(); ++i) {
    const auto& ctx = g.contexts[i];
    for (size_t n = 1; n <= ctx.size(); ++n) nodes[{ctx.begin(), ctx.begin() + n}] |= n == ctx.size();
    for (const auto& c : g.cands[i]) {
      std::vector<int32_t> path = ctx;
      for (size_t t = 0; t + 1 < c.size(); ++t) path.push_back(c[t]), nodes[path] = true;
    }
  }
  for (auto _ : state) {
    state.PauseTiming();
    m->reset();
    state.ResumeTiming();
    zavo::Batch b(static_cast<int32_t>(nodes.size()), 1);
    llama_pos pos = 0;
    for (const auto& [path, out] : nodes) b.add(path.back(), pos++, m->slots()[0].seq, out);
    if (m->decode_batch(b.get()) != 0) {
      state.SkipWithError("decode failed");
      return;
    }
    llama_synchronize(m->context());
  }
}
BENCHMARK(BM_ScoreGroupsFloor)->Arg(4)->Arg(16)->ArgName("G")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ScorePerGroup(benchmark::State& state) {
  auto m = load_or_skip(state, fixture().options(true));
  if (!m) return;
  Groups g(static_cast<int>(state.range(0)));
  std::vector<double> out;
  for (auto _ : state) {
    state.PauseTiming();
    m->reset();
    if (state.range(1)) m->prepare(context_of(20), nullptr);
    state.ResumeTiming();
    for (size_t i = 0; i < g.list.size(); ++i) {
      if (!m->score(g.contexts[i], g.cands[i], &out, nullptr)) state.SkipWithError("score failed");
    }
  }
}
BENCHMARK(BM_ScorePerGroup)->ArgsProduct({{4, 16}, {0, 1}})->ArgNames({"G", "warm"})->Unit(benchmark::kMillisecond)->UseRealTime();

// Beam generation over N words of two to four tokens after a cached context; items are words.
void BM_Generate(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  zavo::ModelOptions o = fixture().options(true);
  o.gen_beam = 8;
  auto m = load_or_skip(state, o);
  if (!m) return;
  std::vector<std::vector<int32_t>> words;
  uint32_t x = 12345;
  auto next = [&] { return x = x * 1103515245u + 12345u, 3 + static_cast<int32_t>((x >> 8) % 3000); };
  for (int i = 0; i < n; ++i) {
    std::vector<int32_t> w;
    const int len = 2 + i % 3;
    for (int k = 0; k < len; ++k) w.push_back(next());
    words.push_back(w);
  }
  auto ctx = context_of(24);
  if (!m->prepare(ctx, nullptr)) {
    state.SkipWithError("context failed");
    return;
  }
  std::vector<double> out;
  for (auto _ : state) {
    if (!m->generate(ctx, words, 8, &out, nullptr)) state.SkipWithError("generate failed");
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_Generate)->Arg(1000)->Arg(20000)->ArgName("words")->Unit(benchmark::kMillisecond)->UseRealTime();

// Resident memory of loading the model and scoring once, in a child process so that each
// figure starts from nothing: kB after load, after scoring, and the peak.
struct Rss {
  long load = 0, settled = 0, peak = 0;
};

Rss measure_rss(bool repack) {
  int fds[2];
  Rss r;
  if (pipe(fds) != 0) return r;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    Rss c;
    std::string err;
    if (auto m = zavo::ZavoModel::load(fixture().options(repack), &err)) {
      c.load = status_kib("VmRSS:");
      std::vector<double> out;
      m->score(context_of(24), candidates(16), &out, nullptr);
      c.settled = status_kib("VmRSS:");
      c.peak = status_kib("VmHWM:");
    }
    (void)!write(fds[1], &c, sizeof c);
    _exit(0);
  }
  close(fds[1]);
  if (pid > 0) {
    if (read(fds[0], &r, sizeof r) != static_cast<ssize_t>(sizeof r)) r = Rss{};
    waitpid(pid, nullptr, 0);
  }
  close(fds[0]);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  llama_log_set([](ggml_log_level level, const char* text, void*) {
    if (level == GGML_LOG_LEVEL_ERROR) std::fputs(text, stderr);
  }, nullptr);
  benchmark::Initialize(&argc, argv);
  // Before any thread exists: the children are forked from a single-threaded process.
  fixture();
  measure_rss(true);  // fills the repack cache, so the figure below is a cache hit
  const Rss on = measure_rss(true), off = measure_rss(false);
  zavo::bench::TimeReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  // with --benchmark_repetitions the median of the runs, not whichever aggregate sorts first
  auto t = [&](const char* name) {
    const double median = rep.time((std::string(name) + "_median").c_str());
    return median > 0 ? median : rep.time(name);
  };
  const double stock = t("BM_DecodeBatch/repack:0/real_time"), r8 = t("BM_DecodeBatch/repack:1/real_time");
  if (stock > 0 && r8 > 0) std::printf("decode batch tokens/s, R8 repack / stock Q8_0: %.2fx\n", stock / r8);
  for (const char* k : {"8", "16"}) {
    const double shared = t((std::string("BM_ScoreShared/K:") + k + "/real_time").c_str());
    const double alone = t((std::string("BM_ScoreEachAlone/K:") + k + "/real_time").c_str());
    const double floor = t((std::string("BM_ScoreFloor/K:") + k + "/real_time").c_str());
    if (shared > 0 && alone > 0)
      std::printf("scoring %s candidates: shared context %.2f ms, each alone (context cached) %.2f ms (%.2fx)\n", k,
                  shared, alone, alone / shared);
    if (shared > 0 && floor > 0)
      std::printf("scoring %s candidates: shared context / one batch of the same tokens (floor): %.2fx\n", k,
                  shared / floor);
  }
  for (const char* w : {"1", "0"}) {
    for (const char* g : {"4", "16"}) {
      const std::string args = std::string("/G:") + g + "/warm:" + w + "/real_time";
      const double grouped = t(("BM_ScoreGroups" + args).c_str());
      const double each = t(("BM_ScorePerGroup" + args).c_str());
      if (grouped > 0 && each > 0)
        std::printf("scoring %s groups, prefix %s: one group call %.2f ms, one call per group %.2f ms (%.2fx)\n", g,
                    *w == '1' ? "cached" : "cold", grouped, each, each / grouped);
      const double floor = t((std::string("BM_ScoreGroupsFloor/G:") + g + "/real_time").c_str());
      if (*w == '0' && grouped > 0 && floor > 0)
        std::printf("scoring %s groups, prefix cold: one group call / one batch of the same distinct tokens "
                    "(floor): %.2fx\n", g, grouped / floor);
    }
  }
  if (on.peak > 0 && off.peak > 0) {
    std::printf("resident memory, repack on (cache hit): load %.1f MB, settled %.1f MB, peak %.1f MB\n",
                on.load / 1024.0, on.settled / 1024.0, on.peak / 1024.0);
    std::printf("resident memory, repack off: load %.1f MB, settled %.1f MB, peak %.1f MB\n", off.load / 1024.0,
                off.settled / 1024.0, off.peak / 1024.0);
    std::printf("resident memory on / off: settled %.2fx, peak %.2fx\n",
                static_cast<double>(on.settled) / off.settled, static_cast<double>(on.peak) / off.peak);
  }
  // f16 keys and values: 2 x 2 bytes per cell, layer and embedding width (8 x 512 here)
  const auto plan = zavo::ZavoModel::plan_context(fixture().options(true), 128);
  std::printf("KV cells planned for the default plan: %u (%.1f MB of keys and values)\n", plan.n_ctx,
              plan.n_ctx * 4.0 * 8 * 512 / (1024.0 * 1024.0));
  return 0;
}
