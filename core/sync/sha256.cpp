/*
 * Computes SHA-256 digests of memory and of whole files. Bytes gather in the context's 64-byte
 * block, and each time it fills, sha256_write_byte_block folds it into the eight state words.
 * sha256_final adds the padding and the message length, then writes the state out as the digest. A
 * context must pass through sha256_init before its first update; the one-shot and file functions
 * run that whole sequence on a context of their own.
 */
#include "core/sync/sha256.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/sys/replace_file.h"

namespace zavo::input {
namespace {

constexpr std::uint32_t kInit[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                    0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

constexpr std::uint32_t kK[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// n must stay within 1 to 31: at 0 the left shift would be by 32, which is undefined for a 32-bit
// value.
inline std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

}  // namespace

void sha256_init(Sha256Context* ctx) {
    std::memcpy(ctx->state, kInit, sizeof kInit);
    ctx->count = 0;
}

void sha256_write_byte_block(Sha256Context* ctx) {
    std::uint32_t w[64];
    for (int i = 0; i < 16; ++i) {
        const std::uint8_t* p = ctx->block + 4 * i;
        // Read big-endian, byte by byte, so the machine's own byte order does not matter: the
        // bytes 61 62 63 80 (hex) give 0x61626380.
        w[i] =
            std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
    }
    for (int i = 16; i < 64; ++i) {
        std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    std::uint32_t a = ctx->state[0], b = ctx->state[1], c = ctx->state[2], d = ctx->state[3];
    std::uint32_t e = ctx->state[4], f = ctx->state[5], g = ctx->state[6], h = ctx->state[7];
    for (int i = 0; i < 64; ++i) {
        std::uint32_t t1 =
            h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + kK[i] + w[i];
        std::uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        // Shifted from h upwards so that each variable takes its neighbour's old value; t1 and t2
        // come first because they need the values from before the shift.
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    // Added to the old state, not stored over it, so the digest depends on every block before this
    // one.
    ctx->state[0] += a;
    ctx->state[1] += b;
    ctx->state[2] += c;
    ctx->state[3] += d;
    ctx->state[4] += e;
    ctx->state[5] += f;
    ctx->state[6] += g;
    ctx->state[7] += h;
}

void sha256_update(Sha256Context* ctx, const void* data, std::size_t len) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    std::size_t i = 0;
    // Whole blocks at a block boundary skip the byte loop; the result is the same.
    for (; ctx->count % 64 == 0 && len - i >= 64; i += 64) {
        std::memcpy(ctx->block, p + i, 64);
        ctx->count += 64;
        sha256_write_byte_block(ctx);
    }
    // Takes the tail, or the whole input when the block was already part full: with 60 bytes
    // waiting, 70 new ones complete two blocks and leave 2.
    for (; i < len; ++i) {
        ctx->block[ctx->count % 64] = p[i];
        ++ctx->count;
        if (ctx->count % 64 == 0) sha256_write_byte_block(ctx);
    }
}

void sha256_final(Sha256Context* ctx, std::uint8_t out[32]) {
    std::uint64_t bits = ctx->count * 8;
    std::size_t fill = ctx->count % 64;
    ctx->block[fill++] = 0x80;
    // The length needs the block's last 8 bytes. With 55 bytes waiting, fill is 56 and one block
    // is enough; with 56 it is 57, so this block is zero-filled and folded in, and the length goes
    // into a second one.
    if (fill > 56) {
        std::memset(ctx->block + fill, 0, 64 - fill);
        sha256_write_byte_block(ctx);
        fill = 0;
    }
    std::memset(ctx->block + fill, 0, 56 - fill);
    for (int i = 0; i < 8; ++i) ctx->block[56 + i] = std::uint8_t(bits >> (56 - 8 * i));
    sha256_write_byte_block(ctx);
    for (int i = 0; i < 8; ++i) {
        out[4 * i] = std::uint8_t(ctx->state[i] >> 24);
        out[4 * i + 1] = std::uint8_t(ctx->state[i] >> 16);
        out[4 * i + 2] = std::uint8_t(ctx->state[i] >> 8);
        out[4 * i + 3] = std::uint8_t(ctx->state[i]);
    }
    sha256_init(ctx);
}

void sha256_hash(std::uint8_t out[32], const void* data, std::size_t len) {
    Sha256Context ctx;
    sha256_init(&ctx);
    sha256_update(&ctx, data, len);
    sha256_final(&ctx, out);
}

bool sha256_file(const std::string& path, std::uint8_t out[32]) {
    const int fd = zavo::sys::open_regular(path, O_RDONLY, 0, /*follow=*/true);
    std::unique_ptr<FILE, int (*)(FILE*)> f(fd < 0 ? nullptr : ::fdopen(fd, "rb"), &std::fclose);
    // Only a successful fdopen hands the descriptor over to fclose; after a failed one it must be
    // closed here.
    if (fd >= 0 && !f) ::close(fd);
    if (!f) return false;
    Sha256Context ctx;
    sha256_init(&ctx);
    std::unique_ptr<std::uint8_t[]> buf(new std::uint8_t[32768]);
    std::size_t n;
    while ((n = std::fread(buf.get(), 1, 32768, f.get())) > 0) sha256_update(&ctx, buf.get(), n);
    // fread returns 0 on an error as well as at the end; without this check a partly read file
    // would get a digest. out is untouched on failure.
    if (std::ferror(f.get())) return false;
    sha256_final(&ctx, out);
    return true;
}

}  // namespace zavo::input
