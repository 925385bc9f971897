// BLAKE2b as in RFC 7693, for every output length 1..64 and keys of 0..64 bytes.
#include <cstring>

#include "core/sync/crypto_backend.h"

namespace {

// Hashes a message with one State on the stack: crypto_blake2b_keyed seeds h, queues any key as a
// first block, then runs update and final and wipes the State. update gathers input in buf and
// passes full blocks to compress, which folds them into h; final pads the rest and compresses it
// with the last flag set. The byte counter t has to be advanced before compress, which mixes it
// in.
constexpr uint64_t kIv[8] = {
    0x6a09e667f3bcc908ULL, 0xbb67ae8584caa73bULL, 0x3c6ef372fe94f82bULL, 0xa54ff53a5f1d36f1ULL,
    0x510e527fade682d1ULL, 0x9b05688c2b3e6c1fULL, 0x1f83d9abfb41bd6bULL, 0x5be0cd19137e2179ULL,
};

// Row r gives the order in which round r reads the message words. Rows 10 and 11 repeat rows 0 and
// 1, so compress can index by round without a modulo.
constexpr uint8_t kSigma[12][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
    {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
    {11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4},
    {7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
    {9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13},
    {2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9},
    {12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11},
    {13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10},
    {6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5},
    {10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
    {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
};

struct State {
    uint64_t h[8];
    uint64_t m[16];  // scratch of compress, kept here so it is wiped once with the state
    uint64_t v[16];
    // Count of input bytes as 128 bits, low word first.
    uint64_t t[2] = {0, 0};
    uint8_t buf[128];
    // Bytes waiting in buf, 0..128; 128 is a valid state between calls.
    size_t fill = 0;
    size_t out_len;
};

// n must stay within 1..63, since a shift by 64 is undefined.
inline uint64_t rotr(uint64_t x, int n) { return (x >> n) | (x << (64 - n)); }

// Reads little-endian on any host: p[7] goes in first and ends up as the top byte.
inline uint64_t load64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

void compress(State& s, bool last) {
    uint64_t* m = s.m;
    uint64_t* v = s.v;
    for (int i = 0; i < 16; ++i) m[i] = load64(s.buf + 8 * i);
    for (int i = 0; i < 8; ++i) {
        v[i] = s.h[i];
        v[i + 8] = kIv[i];
    }
    v[12] ^= s.t[0];
    v[13] ^= s.t[1];
    if (last) v[14] = ~v[14];
    auto g = [&](int a, int b, int c, int d, uint64_t x, uint64_t y) {
        v[a] = v[a] + v[b] + x;
        v[d] = rotr(v[d] ^ v[a], 32);
        v[c] = v[c] + v[d];
        v[b] = rotr(v[b] ^ v[c], 24);
        v[a] = v[a] + v[b] + y;
        v[d] = rotr(v[d] ^ v[a], 16);
        v[c] = v[c] + v[d];
        v[b] = rotr(v[b] ^ v[c], 63);
    };
    for (int r = 0; r < 12; ++r) {
        const uint8_t* sg = kSigma[r];
        // The first four calls mix the columns of the 4x4 matrix v, the next four its diagonals.
        g(0, 4, 8, 12, m[sg[0]], m[sg[1]]);
        g(1, 5, 9, 13, m[sg[2]], m[sg[3]]);
        g(2, 6, 10, 14, m[sg[4]], m[sg[5]]);
        g(3, 7, 11, 15, m[sg[6]], m[sg[7]]);
        g(0, 5, 10, 15, m[sg[8]], m[sg[9]]);
        g(1, 6, 11, 12, m[sg[10]], m[sg[11]]);
        g(2, 7, 8, 13, m[sg[12]], m[sg[13]]);
        g(3, 4, 9, 14, m[sg[14]], m[sg[15]]);
    }
    for (int i = 0; i < 8; ++i) s.h[i] ^= v[i] ^ v[i + 8];
}

void update(State& s, const uint8_t* in, size_t n) {
    while (n > 0) {
        // A full buffer is compressed only once more input arrives: the last block is
        // compressed by final with the last-block flag.
        if (s.fill == 128) {
            s.t[0] += 128;
            // An unsigned sum below the amount just added means the low word wrapped, so carry.
            if (s.t[0] < 128) ++s.t[1];
            compress(s, false);
            s.fill = 0;
        }
        size_t take = 128 - s.fill;
        if (take > n) take = n;
        std::memcpy(s.buf + s.fill, in, take);
        s.fill += take;
        in += take;
        n -= take;
    }
}

void final(State& s, uint8_t* out) {
    // Only real bytes count, not the zero padding: an unkeyed 3-byte message ends with t[0] = 3.
    s.t[0] += s.fill;
    if (s.t[0] < s.fill) ++s.t[1];
    std::memset(s.buf + s.fill, 0, 128 - s.fill);
    compress(s, true);
    // Little-endian output: byte 9 is bits 8..15 of h[1].
    for (size_t i = 0; i < s.out_len; ++i) out[i] = uint8_t(s.h[i / 8] >> (8 * (i % 8)));
}

}  // namespace

void crypto_blake2b_keyed(uint8_t* hash, size_t hash_size, const uint8_t* key, size_t key_size,
                          const uint8_t* message, size_t message_size) {
    if (hash_size < 1 || hash_size > 64 || key_size > 64) return;
    State s;
    s.out_len = hash_size;
    for (int i = 0; i < 8; ++i) s.h[i] = kIv[i];
    // Output and key length enter the seed, so a shorter hash is no prefix of a longer one. 32
    // bytes of each give 0x01012020.
    s.h[0] ^= 0x01010000ULL ^ (uint64_t(key_size) << 8) ^ hash_size;
    if (key_size > 0) {
        // The key fills one whole padded block of its own.
        std::memset(s.buf, 0, 128);
        std::memcpy(s.buf, key, key_size);
        // Left pending: update compresses it when message bytes follow, otherwise final does, as
        // the last block.
        s.fill = 128;
    }
    update(s, message, message_size);
    final(s, hash);
    crypto_wipe(&s, sizeof s);
}

void crypto_blake2b(uint8_t* hash, size_t hash_size, const uint8_t* message, size_t message_size) {
    crypto_blake2b_keyed(hash, hash_size, nullptr, 0, message, message_size);
}
