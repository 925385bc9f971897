// Throughput of the sync primitives on 1 MiB messages. Our BLAKE2b runs beside libsodium's
// generic hash (same algorithm, 64-byte output) as the in-process baseline.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <string>

#include "core/sync/crypto.h"
#include "core/sync/sha256.h"

namespace {

using namespace zavo::input::sync;

const std::string& message() {
    static const std::string m(1 << 20, 'm');
    return m;
}

void BM_Blake2bOurs(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(blake2b(message(), 64));
    state.SetBytesProcessed(state.iterations() * message().size());
}
BENCHMARK(BM_Blake2bOurs);

void BM_Blake2bSodiumBaseline(benchmark::State& state) {
    if (sodium_init() < 0) state.SkipWithError("no sodium");
    unsigned char out[64];
    for (auto _ : state) {
        crypto_generichash(out, 64, reinterpret_cast<const unsigned char*>(message().data()),
                           message().size(), nullptr, 0);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(state.iterations() * message().size());
}
BENCHMARK(BM_Blake2bSodiumBaseline);

void BM_SealOpen(benchmark::State& state) {
    Key key{};
    Nonce nonce{};
    std::string out;
    for (auto _ : state) {
        std::string sealed = seal(key, nonce, "hdr", message());
        benchmark::DoNotOptimize(open(key, nonce, "hdr", sealed, &out));
    }
    state.SetBytesProcessed(state.iterations() * message().size());
}
BENCHMARK(BM_SealOpen);

void BM_Sha256(benchmark::State& state) {
    std::uint8_t d[32];
    for (auto _ : state) {
        zavo::input::sha256_hash(d, message().data(), message().size());
        benchmark::DoNotOptimize(d);
    }
    state.SetBytesProcessed(state.iterations() * message().size());
}
BENCHMARK(BM_Sha256);

}  // namespace

BENCHMARK_MAIN();
