#pragma once

// SHA-256 (FIPS 180-4) with plain functions, for fingerprinting files.

#include <cstddef>
#include <cstdint>
#include <string>

namespace zavo::input {

struct Sha256Context {
    std::uint32_t state[8];
    std::uint64_t count;  // bytes absorbed; the block's fill level is count % 64
    std::uint8_t block[64];
};

void sha256_init(Sha256Context* ctx);
void sha256_update(Sha256Context* ctx, const void* data, std::size_t len);
// Writes the 32-byte digest and leaves ctx freshly initialised.
void sha256_final(Sha256Context* ctx, std::uint8_t out[32]);
void sha256_hash(std::uint8_t out[32], const void* data, std::size_t len);
void sha256_write_byte_block(Sha256Context* ctx);

// Digest of a whole file read in 32 KiB pieces; false when it cannot be opened or read.
bool sha256_file(const std::string& path, std::uint8_t out[32]);

}  // namespace zavo::input
