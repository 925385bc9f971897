// Start-up cost of checking the runtime copy of the core. Baseline: the marker test alone.
// Every start takes the SHA-256 of the bundle's library and of the copy (BM_PrepareReuse), which
// costs what the two digests alone cost (BM_DigestCheck).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "frontend/core/core_handle.h"
#include "frontend/core/core_runtime.h"

namespace fs = std::filesystem;
using zavo::frontend::CoreRuntime;

namespace {

constexpr size_t kLibraryBytes = 65u << 20;

struct Fixture {
  Fixture() {
    std::string pattern = (fs::temp_directory_path() / "zavo-bench-XXXXXX").string();
    dir = mkdtemp(pattern.data());
    bundle = dir / "Zavo.app";
    fs::create_directories(bundle / "Contents/Frameworks");
    // About the size of a release core library with its runtime linked in.
    std::mt19937_64 rng(7);
    std::ofstream out(bundle / "Contents/Frameworks/libzavo_input_core.so", std::ios::binary);
    for (size_t i = 0; i < kLibraryBytes / 8; ++i) {
      uint64_t v = rng();
      out.write(reinterpret_cast<const char*>(&v), sizeof v);
    }
    out.close();
    CoreRuntime::prepare(bundle, "t1", dir / "runtime");
  }
  ~Fixture() { fs::remove_all(dir); }
  fs::path dir, bundle;
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_MarkerOnly(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(fs::exists(f.dir / "runtime/t1/.complete"));
}
BENCHMARK(BM_MarkerOnly);

void BM_PrepareReuse(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state)
    benchmark::DoNotOptimize(CoreRuntime::prepare(f.bundle, "t1", f.dir / "runtime"));
}
BENCHMARK(BM_PrepareReuse)->Unit(benchmark::kMillisecond);

void BM_DigestCheck(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    benchmark::DoNotOptimize(zavo::frontend::sha256_file(f.bundle / "Contents/Frameworks/libzavo_input_core.so") ==
                             zavo::frontend::sha256_file(f.dir / "runtime/t1/Frameworks/libzavo_input_core.so"));
  }
  state.SetBytesProcessed(state.iterations() * 2 * static_cast<int64_t>(kLibraryBytes));
}
BENCHMARK(BM_DigestCheck)->Unit(benchmark::kMillisecond);

void BM_ParseSwapOptions(benchmark::State& state) {
  std::string text;
  for (int i = 0; i < 300; ++i) text += std::to_string(i) + "\t" + std::to_string(i + 2) + "\t0.5\t词语\n";
  for (auto _ : state) benchmark::DoNotOptimize(zavo::frontend::parse_swap_options(text));
}
BENCHMARK(BM_ParseSwapOptions);

}  // namespace

BENCHMARK_MAIN();
