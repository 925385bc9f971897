#include "core/sync/crypto_backend.h"

#include <sodium.h>

#include <cstring>
#include <mutex>

namespace {

void ensure_sodium() {
    static std::once_flag once;
    // sodium_init only fails when no random source exists; the calls below need none of it
    // except randombytes, whose own fallback then aborts, as it should.
    std::call_once(once, [] {
        if (sodium_init() < 0) return;
    });
}

}  // namespace

void crypto_x25519_public_key(uint8_t public_key[32], const uint8_t secret_key[32]) {
    ensure_sodium();
    if (crypto_scalarmult_curve25519_base(public_key, secret_key) != 0) {
        std::memset(public_key, 0, 32);
    }
}

void crypto_x25519(uint8_t raw_shared_secret[32], const uint8_t your_secret_key[32],
                   const uint8_t their_public_key[32]) {
    ensure_sodium();
    // libsodium refuses an all-zero result; the contract here is to return it.
    if (crypto_scalarmult_curve25519(raw_shared_secret, your_secret_key, their_public_key) != 0) {
        sodium_memzero(raw_shared_secret, 32);
    }
}

void crypto_aead_lock(uint8_t* cipher_text, uint8_t mac[16], const uint8_t key[32],
                      const uint8_t nonce[24], const uint8_t* ad, size_t ad_size,
                      const uint8_t* plain_text, size_t text_size) {
    ensure_sodium();
    crypto_aead_xchacha20poly1305_ietf_encrypt_detached(
        cipher_text, mac, nullptr, plain_text, text_size, ad, ad_size, nullptr, nonce, key);
}

int crypto_aead_unlock(uint8_t* plain_text, const uint8_t mac[16], const uint8_t key[32],
                       const uint8_t nonce[24], const uint8_t* ad, size_t ad_size,
                       const uint8_t* cipher_text, size_t text_size) {
    ensure_sodium();
    return crypto_aead_xchacha20poly1305_ietf_decrypt_detached(
               plain_text, nullptr, cipher_text, text_size, mac, ad, ad_size, nonce, key) == 0
               ? 0
               : -1;
}

void crypto_wipe(void* secret, size_t size) {
    if (size != 0) sodium_memzero(secret, size);
}
