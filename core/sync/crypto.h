#pragma once

// Key, hash and AEAD helpers for device sync. Byte strings are std::string (no terminator is
// part of the value). Sealed messages are the 16-byte tag followed by the ciphertext.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zavo::input::sync {

constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kNonceBytes = 24;
constexpr std::size_t kTagBytes = 16;

using Key = std::array<std::uint8_t, kKeyBytes>;
using Nonce = std::array<std::uint8_t, kNonceBytes>;

struct KeyPair {
    Key secret{};  // X25519 scalar as drawn from the random source; clamped on use
    Key pub{};
};

// Always true; a length of 0 touches nothing.
bool random_bytes(void* buf, std::size_t len);
bool make_keypair(KeyPair* out);
Key public_of(const Key& secret);
// All zero when the peer key has low order; see is_zero.
Key x25519(const Key& secret, const Key& peer_pub);

// out_len is clamped to 1..64; an empty key hashes unkeyed; only the first 64 key bytes count.
std::string blake2b(std::string_view message, std::size_t out_len, std::string_view key = {});

// SipHash-2-4 of `text` under a key this process draws once: what a peer sends cannot be
// chosen to share these values, as it can for the standard library's fixed-seed string hash.
// Never stored nor sent: another process hashes differently.
std::uint64_t process_hash(std::string_view text);
// For unordered containers keyed by what a peer sent.
struct ProcessHash {
    std::size_t operator()(std::string_view text) const { return std::size_t(process_hash(text)); }
};

std::string seal(const Key& key, const Nonce& nonce, std::string_view ad, std::string_view plain);
// False on a short, forged or wrongly keyed message; out is then left as it was.
[[nodiscard]] bool open(const Key& key, const Nonce& nonce, std::string_view ad,
                        std::string_view sealed, std::string* out);

void wipe(void* buf, std::size_t len);

std::string to_hex(std::string_view bytes);
std::string to_hex(const Key& key);
// out is replaced only when the whole text decodes.
[[nodiscard]] bool from_hex(std::string_view text, std::string* out);
[[nodiscard]] bool key_from_hex(std::string_view text, Key* key);

// "zv" followed by 16 hex digits of BLAKE2b-64 of the public key.
std::string device_id_of(const Key& pub);

// Constant-time helpers for secrets and keys.
bool is_zero(const Key& key);
bool equal_ct(const void* a, const void* b, std::size_t len);

}  // namespace zavo::input::sync
