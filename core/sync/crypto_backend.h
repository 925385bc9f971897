#pragma once

// The crypto calls device sync is written against, with the usual small-library semantics:
// every function writes into caller buffers, none allocates, only the AEAD open can fail.
// X25519 and XChaCha20-Poly1305 come from libsodium; BLAKE2b is our own because sync needs
// output lengths (8 bytes) that libsodium's generic hash refuses.

#include <cstddef>
#include <cstdint>

// Public key of a 32-byte secret scalar (clamped on use).
void crypto_x25519_public_key(uint8_t public_key[32], const uint8_t secret_key[32]);

// Raw X25519 shared secret. A low-order peer key yields 32 zero bytes; callers must check.
void crypto_x25519(uint8_t raw_shared_secret[32], const uint8_t your_secret_key[32],
                   const uint8_t their_public_key[32]);

// BLAKE2b (RFC 7693). hash_size must be 1..64 and key_size 0..64; other sizes write nothing.
void crypto_blake2b(uint8_t* hash, size_t hash_size, const uint8_t* message, size_t message_size);
void crypto_blake2b_keyed(uint8_t* hash, size_t hash_size, const uint8_t* key, size_t key_size,
                          const uint8_t* message, size_t message_size);

// XChaCha20-Poly1305 with a detached 16-byte tag over ad and ciphertext. cipher_text may
// equal plain_text (in place).
void crypto_aead_lock(uint8_t* cipher_text, uint8_t mac[16], const uint8_t key[32],
                      const uint8_t nonce[24], const uint8_t* ad, size_t ad_size,
                      const uint8_t* plain_text, size_t text_size);

// Returns 0 and writes the plaintext when the tag is authentic; -1 otherwise. On failure the
// output may have been zeroed (libsodium does so), so open into a buffer whose old content
// does not matter; `open` in crypto.h keeps the caller's output as it was.
int crypto_aead_unlock(uint8_t* plain_text, const uint8_t mac[16], const uint8_t key[32],
                       const uint8_t nonce[24], const uint8_t* ad, size_t ad_size,
                       const uint8_t* cipher_text, size_t text_size);

// Zeroes memory in a way the optimiser keeps.
void crypto_wipe(void* secret, size_t size);
