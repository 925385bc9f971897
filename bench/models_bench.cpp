// The core's own file digest against libsodium's SHA-256 over the same 512 MiB, read from the
// same cached file; the ratio is printed as "vs_sodium" (1.0 = as fast).
#include <benchmark/benchmark.h>
#include <sodium.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/services/models/catalog.h"

namespace {

// 536,870,912 bytes, which still fits a 32-bit unsigned. Keep it a multiple of the fixture's 1 MiB
// block, since only whole blocks are written (512 here).
constexpr size_t kSize = 512u << 20;

struct Fixture {
  std::string dir, file;
  Fixture() {
    std::string t = (std::filesystem::temp_directory_path() / "zavo-bench-XXXXXX").string();
    // mkdtemp replaces the X's inside t and returns a pointer to that buffer, which dir copies.
    dir = mkdtemp(t.data());
    file = dir + "/model.bin";
    std::vector<unsigned char> block(1 << 20);
    // The cast keeps the low byte: i = 2 gives 269, stored as 13. The pattern repeats every 256
    // bytes.
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<unsigned char>(i * 131 + 7);
    FILE* f = std::fopen(file.c_str(), "wb");
    for (size_t i = 0; i < kSize / block.size(); ++i) std::fwrite(block.data(), 1, block.size(), f);
    std::fclose(f);
  }
  ~Fixture() { std::filesystem::remove_all(dir); }
};

// The first call writes the file, and the destructor removes its directory at normal exit.
Fixture& fixture() {
  static Fixture f;
  return f;
}

// Carries the libsodium time to BM_Sha256File, so that benchmark must be registered second. It
// stays 0 when the libsodium run is filtered out, and the ratio is then omitted.
double g_sodium_ns = 0;

void BM_SodiumSha256(benchmark::State& state) {
  std::vector<unsigned char> buf(65536);
  unsigned char out[crypto_hash_sha256_BYTES];
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(fixture().file.c_str(), "rb"), &std::fclose);
    crypto_hash_sha256_state st;
    crypto_hash_sha256_init(&st);
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), f.get())) > 0) crypto_hash_sha256_update(&st, buf.data(), n);
    crypto_hash_sha256_final(&st, out);
    benchmark::DoNotOptimize(out[0]);
    // Assigned, not summed: after three iterations the last one's time remains, as with ns below.
    g_sodium_ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}
BENCHMARK(BM_SodiumSha256)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Sha256File(benchmark::State& state) {
  std::string hex;
  double ns = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    zavo::input::models::sha256_file(fixture().file, &hex, nullptr);
    benchmark::DoNotOptimize(hex.data());
    ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
  // Above 1 means slower than libsodium: 600 ms against 500 ms gives 1.2.
  if (g_sodium_ns > 0) state.counters["vs_sodium"] = ns / g_sodium_ns;
}
BENCHMARK(BM_Sha256File)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  // Only a negative result is a failure; libsodium returns 1 when it is already initialised.
  if (sodium_init() < 0) return 1;
  // Creates the file now, so that writing it does not land in the first timed iteration.
  fixture();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
