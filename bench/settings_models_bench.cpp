// A catalog model through the settings program's download path (sources, transfer, verify,
// move) from a loopback server, against one plain libcurl transfer of the same bytes and
// libsodium's digest of them. ZAVO_BENCH_MODEL_BYTES sets the size (default 1 GiB).
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <sodium.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "bench/time_reporter.h"
#include "platform/http/testing/loopback_server.h"
#include "settings/models/http_transport.h"
#include "settings/models/model_transport.h"

namespace {
namespace fs = std::filesystem;
using namespace zavo::settings::models;

// Compares prepareModel with a bare libcurl download followed by a SHA-256 pass, both fetching the
// same weights from a server in this process. The fixture makes the bytes, describes them in a
// catalog entry and points the model hosts at that server, so it must be built before either
// transfer. Each round deletes what it downloaded with the clock stopped. main sets up libsodium
// and libcurl first, then prints the ratio of the two times.
struct Fixture {
  zavo::testing::LoopbackServer server;
  // The process id in the name keeps two runs at the same time out of each other's folder.
  fs::path dir = fs::temp_directory_path() / ("zavo-models-bench-" + std::to_string(getpid()));
  CatalogModel model;
  std::shared_ptr<HttpModelTransport> transport = std::make_shared<HttpModelTransport>();

  Fixture() {
    int64_t size = 1LL << 30;
    if (const char* e = std::getenv("ZAVO_BENCH_MODEL_BYTES")) size = std::atoll(e);
    auto weights = std::make_shared<const std::string>(zavo::testing::pattern_bytes(size, 7));
    std::string vocab = zavo::testing::pattern_bytes(4096, 9);
    // Digests and sizes are taken from the very bytes served below, so verification has matching
    // values to check against. The revision of forty letters is also part of both served paths.
    model = {"VANTOR", "Vantor", "zavo/vantor", std::string(40, 'a'), "v.gguf", digest(*weights), size,
             digest(vocab), static_cast<int64_t>(vocab.size())};
    server.serve("/zavo/vantor/resolve/" + model.revision + "/v.gguf", weights, {.ranges = true});
    server.serve("/zavo/vantor/resolve/" + model.revision + "/v.gguf.vocab.txt", vocab);
    ModelHosts::current() = {server.url(""), server.url("/mirror/"), server.url("/api"), server.url("/gh"), "zavo"};
    transport->modelRoute = "hub";
    fs::create_directories(dir);
  }
  ~Fixture() {
    // With an error code, remove_all reports a failed removal there instead of throwing out of the
    // destructor, which would end the program.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  static std::string digest(const std::string& s) {
    unsigned char d[32];
    crypto_hash_sha256(d, reinterpret_cast<const unsigned char*>(s.data()), s.size());
    // Two hex digits for each of 32 bytes, plus the closing zero, make 65. Each snprintf may write
    // three characters, and its zero is overwritten by the next pair: byte 10 gives "0a" and the
    // following byte starts where that zero stood.
    char out[65];
    for (int i = 0; i < 32; ++i) std::snprintf(out + 2 * i, 3, "%02x", d[i]);
    return out;
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_PrepareModel(benchmark::State& state) {
  Fixture& f = fixture();
  ModelLibrary lib(f.dir, std::nullopt);
  for (auto _ : state) {
    prepareModel(lib, *f.transport, f.model, [](double) {}, CancelToken());
    state.PauseTiming();
    // Without this the next round would find the finished model in place. The removal is kept out
    // of the measured time.
    fs::remove_all(lib.folder(f.model));
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * f.model.size);
}

size_t hashAndWrite(char* data, size_t size, size_t n, void* user) {
  auto* ctx = static_cast<std::pair<crypto_hash_sha256_state*, std::ofstream*>*>(user);
  ctx->second->write(data, static_cast<std::streamsize>(size * n));
  // libcurl aborts the transfer if the callback returns anything but the number of bytes it was
  // given.
  return size * n;
}

void BM_PlainCurlAndDigest(benchmark::State& state) {
  Fixture& f = fixture();
  const std::string url = f.server.url("/zavo/vantor/resolve/" + f.model.revision + "/v.gguf");
  for (auto _ : state) {
    fs::path file = f.dir / "plain.bin";
    {
      // The stream lives in this inner block so that it is flushed and closed before the file is
      // read back.
      std::ofstream out(file, std::ios::binary);
      crypto_hash_sha256_state st;
      std::pair<crypto_hash_sha256_state*, std::ofstream*> ctx{&st, &out};
      CURL* curl = curl_easy_init();
      curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
      curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, hashAndWrite);
      curl_easy_setopt(curl, CURLOPT_WRITEDATA, &ctx);
      curl_easy_perform(curl);
      curl_easy_cleanup(curl);
    }
    // The digest of the same bytes, read back in 1 MiB chunks as the verification does.
    crypto_hash_sha256_state st;
    crypto_hash_sha256_init(&st);
    std::ifstream in(file, std::ios::binary);
    std::vector<unsigned char> buf(1 << 20);
    // A short last chunk makes read() fail though it delivered bytes, so gcount() decides whether
    // to go on. With 2.5 MiB, two reads fill the buffer, the third fails with 524,288 bytes that
    // are still hashed, and the fourth gets 0 and ends the loop.
    while (in.read(reinterpret_cast<char*>(buf.data()), buf.size()) || in.gcount() > 0)
      crypto_hash_sha256_update(&st, buf.data(), static_cast<unsigned long long>(in.gcount()));
    unsigned char d[32];
    crypto_hash_sha256_final(&st, d);
    benchmark::DoNotOptimize(d);
    state.PauseTiming();
    fs::remove(file);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * f.model.size);
}

// Two fixed rounds bound the run, as one moves 1 GiB by default. Real time is used because CPU
// time would leave out waiting for the server and the disk.
BENCHMARK(BM_PrepareModel)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainCurlAndDigest)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // sodium_init returns 1 when the library is already set up, so only a negative result is a
  // failure. It runs before the fixture computes its digests.
  if (sodium_init() < 0) return 1;
  curl_global_init(CURL_GLOBAL_DEFAULT);
  benchmark::Initialize(&argc, argv);
  zavo::bench::TimeReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  const double ours = rep.time("BM_PrepareModel"), plain = rep.time("BM_PlainCurlAndDigest");
  if (ours > 0 && plain > 0)
    std::printf("model download and verify / plain libcurl transfer and digest: %.3fx (%.0f ms / %.0f ms)\n",
                ours / plain, ours, plain);
  return 0;
}
