/*
 * Wraps libsodium and the crypto_backend primitives in helpers that work on Key, Nonce and byte
 * strings. make_keypair and process_hash both draw from random_bytes, while device_id_of builds on
 * blake2b and to_hex. Functions that decode or decrypt work in a local string and hand it over
 * only on success, so a failed call leaves the caller's output alone.
 */
#include "core/sync/crypto.h"

#include <sodium.h>

#include <array>
#include <cstring>

#include "core/sync/crypto_backend.h"

namespace zavo::input::sync {

bool random_bytes(void* buf, std::size_t len) {
    if (len == 0) return true;
    // A function-local static, so sodium_init runs before the first draw even when threads race
    // here. It returns 1 when the library was already initialised, which also counts as ready.
    static const bool ready = sodium_init() >= 0;
    (void)ready;
    randombytes_buf(buf, len);
    return true;
}

bool make_keypair(KeyPair* out) {
    if (!random_bytes(out->secret.data(), out->secret.size())) return false;
    out->pub = public_of(out->secret);
    return true;
}

Key public_of(const Key& secret) {
    Key pub;
    crypto_x25519_public_key(pub.data(), secret.data());
    return pub;
}

Key x25519(const Key& secret, const Key& peer_pub) {
    Key shared;
    crypto_x25519(shared.data(), secret.data(), peer_pub.data());
    return shared;
}

std::string blake2b(std::string_view message, std::size_t out_len, std::string_view key) {
    // crypto_blake2b_keyed returns without writing when a length is out of range, so the lengths
    // are clamped first: 0 yields one byte, 100 yields 64.
    if (out_len < 1) out_len = 1;
    if (out_len > 64) out_len = 64;
    std::size_t key_len = key.size() > 64 ? 64 : key.size();
    std::string out(out_len, '\0');
    crypto_blake2b_keyed(reinterpret_cast<uint8_t*>(out.data()), out_len,
                         reinterpret_cast<const uint8_t*>(key.data()), key_len,
                         reinterpret_cast<const uint8_t*>(message.data()), message.size());
    return out;
}

std::uint64_t process_hash(std::string_view text) {
    // Drawn on the first call and then fixed, so equal texts hash alike for the life of the
    // process.
    static const auto key = [] {
        std::array<unsigned char, crypto_shorthash_KEYBYTES> k{};
        random_bytes(k.data(), k.size());
        return k;
    }();
    unsigned char out[crypto_shorthash_BYTES];
    crypto_shorthash(out, reinterpret_cast<const unsigned char*>(text.data()), text.size(), key.data());
    std::uint64_t v;
    static_assert(sizeof v == sizeof out);
    // memcpy avoids an unaligned read; the value follows the host's byte order, which is fine as
    // it stays in this process.
    std::memcpy(&v, out, sizeof v);
    return v;
}

std::string seal(const Key& key, const Nonce& nonce, std::string_view ad, std::string_view plain) {
    // The tag comes first, so 5 plain bytes seal to 21 and an empty text to 16. A nonce must not
    // be used twice with the same key, and open needs the same ad.
    std::string out(kTagBytes + plain.size(), '\0');
    auto* p = reinterpret_cast<uint8_t*>(out.data());
    crypto_aead_lock(p + kTagBytes, p, key.data(), nonce.data(),
                     reinterpret_cast<const uint8_t*>(ad.data()), ad.size(),
                     reinterpret_cast<const uint8_t*>(plain.data()), plain.size());
    return out;
}

bool open(const Key& key, const Nonce& nonce, std::string_view ad, std::string_view sealed,
          std::string* out) {
    // Without this check the subtraction below would wrap to a huge size. Exactly 16 bytes is
    // valid and opens to an empty text.
    if (sealed.size() < kTagBytes) return false;
    std::string plain(sealed.size() - kTagBytes, '\0');
    const auto* s = reinterpret_cast<const uint8_t*>(sealed.data());
    if (crypto_aead_unlock(reinterpret_cast<uint8_t*>(plain.data()), s, key.data(), nonce.data(),
                           reinterpret_cast<const uint8_t*>(ad.data()), ad.size(), s + kTagBytes,
                           plain.size()) != 0) {
        return false;
    }
    *out = std::move(plain);
    return true;
}

void wipe(void* buf, std::size_t len) { crypto_wipe(buf, len); }

std::string to_hex(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    // Must be unsigned: a negative char shifted right would index before kDigits.
    for (unsigned char c : bytes) {
        out.push_back(kDigits[c >> 4]);
        out.push_back(kDigits[c & 15]);
    }
    return out;
}

std::string to_hex(const Key& key) {
    return to_hex(std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
}

namespace {

// Takes both letter cases, though to_hex writes lower case only; -1 marks anything else.
int nibble(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

bool from_hex(std::string_view text, std::string* out) {
    if (text.size() % 2 != 0) return false;
    std::string bytes;
    bytes.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        int hi = nibble(text[i]);
        int lo = nibble(text[i + 1]);
        if (hi < 0 || lo < 0) {
            // The text may be a secret key, so the bytes decoded so far are wiped before the
            // string is freed.
            wipe(bytes.data(), bytes.size());
            return false;
        }
        // "a7" gives 10 << 4 | 7 = 167.
        bytes.push_back(char(hi << 4 | lo));
    }
    *out = std::move(bytes);
    return true;
}

// Accepts exactly 64 hex digits. The decoded copy is wiped on both paths, and key is written only
// after the length check.
bool key_from_hex(std::string_view text, Key* key) {
    std::string bytes;
    if (!from_hex(text, &bytes) || bytes.size() != kKeyBytes) {
        wipe(bytes.data(), bytes.size());
        return false;
    }
    std::copy(bytes.begin(), bytes.end(), key->begin());
    wipe(bytes.data(), bytes.size());
    return true;
}

std::string device_id_of(const Key& pub) {
    // Hashed without a key, so every device derives the same id from the same public key, unlike
    // process_hash.
    return "zv" + to_hex(blake2b(
                      std::string_view(reinterpret_cast<const char*>(pub.data()), pub.size()), 8));
}

bool is_zero(const Key& key) { return sodium_is_zero(key.data(), key.size()) == 1; }

// Both buffers must hold len bytes. It tells equality only, not order.
bool equal_ct(const void* a, const void* b, std::size_t len) {
    return sodium_memcmp(a, b, len) == 0;
}

}  // namespace zavo::input::sync
