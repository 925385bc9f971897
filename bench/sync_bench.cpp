// Throughput of the sync primitives on 1 MiB messages. Our BLAKE2b runs beside libsodium's
// generic hash (same algorithm, 64-byte output) as the in-process baseline.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <cstring>
#include <string>

#include "core/sync/crypto.h"
#include "core/sync/secure_channel.h"
#include "core/sync/sha256.h"

namespace {

using namespace zavo::input::sync;

// Built on first use and then shared, so the hashes and the sealing work on the same 1,048,576
// bytes.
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
    // sodium_init returns 1 when it has already run, so only a negative result is a failure.
    if (sodium_init() < 0) state.SkipWithError("no sodium");
    unsigned char out[64];
    for (auto _ : state) {
        // The null key of length 0 selects the unkeyed hash, and 64 matches the digest length
        // asked of blake2b above.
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
    // Each iteration seals and opens the message but counts its bytes once, so the rate is that of
    // the round trip.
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

// A stream that keeps what is written and hands it back to the reader, in memory.
class MemoryStream : public Stream {
public:
    // All or nothing: with 5 bytes left, a request for 8 returns false and moves nothing. pos
    // never passes data.size(), so the subtraction cannot wrap.
    bool read_exact(void* buf, std::size_t n) override {
        if (data.size() - pos < n) return false;
        std::memcpy(buf, data.data() + pos, n);
        pos += n;
        // Dropping the bytes once all are read keeps the buffer from growing with every iteration.
        if (pos == data.size()) data.clear(), pos = 0;
        return true;
    }
    bool write_all(const void* p, std::size_t n) override {
        data.append(static_cast<const char*>(p), n);
        return true;
    }
    int close() override { return 0; }
    std::string data;
    std::size_t pos = 0;
};

// One record of a snapshot's size through send and recv, as a sync session moves it.
void BM_ChannelRecord(benchmark::State& state) {
    // The argument is in MiB: 16 gives 16,777,216 bytes.
    const std::string payload(std::size_t(state.range(0)) << 20, 's');
    MemoryStream wire;
    Key a{}, b{};
    b[0] = 1;
    // Both ends share one stream and take the keys in swapped order, so the first key of one is
    // the second of the other.
    SecureChannel tx(wire, a, b), rx(wire, b, a);
    std::uint8_t type;
    std::string got;
    for (auto _ : state) {
        // The record must be written in full before recv starts, because read_exact fails on
        // missing bytes instead of waiting. If send fails, recv is not called.
        if (!tx.send(7, payload) || !rx.recv(&type, &got)) state.SkipWithError("record lost");
        benchmark::DoNotOptimize(got.data());
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(payload.size()));
}
BENCHMARK(BM_ChannelRecord)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
