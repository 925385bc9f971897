// Downloads from a loopback server: 64 MiB in eight ranges against one plain GET
// ("vs_plain", above 1.0 = the ranges are slower), and the installer stream with its SHA-256
// against the same stream unhashed ("vs_unhashed"), with the stream's peak memory growth.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <sodium.h>

#include "bench/proc_status.h"
#include "platform/http/http.h"
#include "platform/http/testing/loopback_server.h"
#include "update/app_updater.h"
#include "update/range_downloader.h"
#include "update/update_endpoints.h"

namespace {

namespace http = zavo::platform::http;
constexpr int64_t kSize = 64ll << 20;

// One blob is served under two paths: "/blob" with ranges, for the plain and the ranged download,
// and the installer's path without them. Everything written to disk goes below `dir`, which the
// destructor removes.
struct Fixture {
  zavo::testing::LoopbackServer server;
  std::shared_ptr<const std::string> blob;
  std::string digest;
  std::filesystem::path dir;
  Fixture() {
    blob = std::make_shared<const std::string>(zavo::testing::pattern_bytes(kSize));
    server.serve("/blob", blob, {.ranges = true, .chunk_bytes = 256 * 1024});
    server.serve("/tovakri/zavo/releases/download/t/zavo-linux-v9.0.0.tar.gz", blob, {.chunk_bytes = 256 * 1024});
    unsigned char d[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(d, reinterpret_cast<const unsigned char*>(blob->data()), blob->size());
    static const char* hex = "0123456789abcdef";
    // Two lowercase hex digits a byte, high half first: 0xA3 becomes "a3".
    for (unsigned char c : d) {
      digest += hex[c >> 4];
      digest += hex[c & 15];
    }
    // mkdtemp writes the name it chose over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char t[] = "/tmp/zavo-update-bench-XXXXXX";
    dir = mkdtemp(t);
    // Cache files placed by this variable land in the temporary folder and go away with it.
    setenv("XDG_CACHE_HOME", dir.c_str(), 1);
    // Every base address is the loopback server's. This is set while the fixture is built, before
    // a benchmark can start a download.
    zavo::update::UpdateEndpoints e{"tovakri", "zavo", server.url(""), server.url(""),
                                    server.url(""), server.url(""), server.url(""), server.url("")};
    zavo::update::set_update_endpoints(e);
  }
  ~Fixture() { std::filesystem::remove_all(dir); }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// Mean times that one benchmark leaves for a later one to divide by. They stay 0 when that earlier
// benchmark was not run, and the ratio is then left out.
double g_plain_ns = 0, g_unhashed_ns = 0;

double elapsed_ns(const std::chrono::steady_clock::time_point& t0) {
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
}

// The floor for the ranged download: one request, each piece written to the file as it arrives.
// Opening and closing the file are timed too.
void BM_PlainGet(benchmark::State& state) {
  auto& f = fixture();
  double total = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const int fd = ::open((f.dir / "plain").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    auto r = http::stream({.url = f.server.url("/blob")}, {}, [&](const char* d, size_t n) {
      // A short write counts as a failure, as does an error.
      return ::write(fd, d, n) == static_cast<ssize_t>(n);
    });
    ::close(fd);
    if (!r.ok()) state.SkipWithError("plain GET failed");
    total += elapsed_ns(t0);
  }
  g_plain_ns = total / static_cast<double>(state.iterations());
  state.SetBytesProcessed(state.iterations() * kSize);
}

void BM_Ranged(benchmark::State& state) {
  auto& f = fixture();
  double total = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    zavo::update::RangeDownloader dl(f.server.url("/blob"), kSize, false, 30, nullptr);
    if (!dl.run(f.dir / "ranged")) state.SkipWithError("no ranges");
    total += elapsed_ns(t0);
  }
  state.SetBytesProcessed(state.iterations() * kSize);
  // Mean over mean: 50 ms in ranges against 40 ms plain gives 1.25.
  if (g_plain_ns > 0) state.counters["vs_plain"] = total / static_cast<double>(state.iterations()) / g_plain_ns;
}

// The floor for the installer stream: the same bytes from the same address, gathered into blocks
// of at least 64 KiB before each write but not hashed.
void BM_InstallerUnhashed(benchmark::State& state) {
  auto& f = fixture();
  double total = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const int fd = ::open((f.dir / "unhashed").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::string buffer;
    auto r = http::stream({.url = f.server.url("/tovakri/zavo/releases/download/t/zavo-linux-v9.0.0.tar.gz")}, {},
                          [&](const char* d, size_t n) {
                            buffer.append(d, n);
                            // Pieces of 16 KiB, for example, make one write for every four.
                            // clear() empties the string but in practice keeps its storage for the
                            // next block.
                            if (buffer.size() >= 65536) {
                              if (::write(fd, buffer.data(), buffer.size()) < 0) return false;
                              buffer.clear();
                            }
                            return true;
                          });
    // What is left below 64 KiB at the end has not been written by the callback; without this the
    // file would lack its tail.
    if (!buffer.empty() && ::write(fd, buffer.data(), buffer.size()) < 0) state.SkipWithError("write failed");
    ::close(fd);
    if (!r.ok()) state.SkipWithError("stream failed");
    total += elapsed_ns(t0);
  }
  g_unhashed_ns = total / static_cast<double>(state.iterations());
  state.SetBytesProcessed(state.iterations() * kSize);
}

// The release describes the blob as served: the name and address match the path registered in the
// fixture, and the size and digest are the blob's own.
void BM_InstallerHashed(benchmark::State& state) {
  auto& f = fixture();
  zavo::update::GitHubReleaseInfo release;
  release.version = {9, 0, 0};
  release.assetName = "zavo-linux-v9.0.0.tar.gz";
  release.assetURL = f.server.url("/tovakri/zavo/releases/download/t/zavo-linux-v9.0.0.tar.gz");
  release.assetSize = kSize;
  release.assetSHA256 = f.digest;
  double total = 0;
  int64_t peak_growth_kib = 0;
  for (auto _ : state) {
    {
      // The inner scope closes the stream, which pushes the "5" out to the kernel before the
      // memory is read. Left open, the buffered write would come too late to reset the peak.
      std::ofstream reset("/proc/self/clear_refs");
      reset << "5";  // restart the peak-RSS mark
    }
    const int64_t before = status_kib("VmRSS:");
    const auto t0 = std::chrono::steady_clock::now();
    zavo::update::AppUpdater::downloadPackage(release, nullptr, nullptr);
    total += elapsed_ns(t0);
    // The highest growth of all iterations, not their mean: a peak of 90 MiB over a start of 80
    // MiB counts as 10 MiB.
    peak_growth_kib = std::max(peak_growth_kib, status_kib("VmHWM:") - before);
  }
  state.SetBytesProcessed(state.iterations() * kSize);
  if (g_unhashed_ns > 0)
    state.counters["vs_unhashed"] = total / static_cast<double>(state.iterations()) / g_unhashed_ns;
  state.counters["peak_MiB"] = static_cast<double>(peak_growth_kib) / 1024.0;
}

// Benchmarks run in the order they are registered, so the plain GET comes before the ranges and
// the unhashed stream before the hashed one, whose ratios need the earlier means. A fixed
// iteration count also avoids trial runs that would overwrite those means.
BENCHMARK(BM_PlainGet)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Ranged)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_InstallerUnhashed)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_InstallerHashed)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
