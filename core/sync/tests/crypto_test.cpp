/*
 * Checks the hashing, key agreement, sealing, hex and wiping functions of the crypto module,
 * partly against published vectors and partly by comparing two calls that must agree or differ.
 * Two small helpers turn hex literals into bytes and keys for the vector tests, and a generator
 * fills the inputs of the BLAKE2b self-test. The tests share no state and may run in any order.
 * Several of them preload an output with a marker value, so that a refused call which still wrote
 * to it would be noticed.
 */
#include "core/sync/crypto.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <cstring>

#include "core/sync/crypto_backend.h"

namespace zavo::input::sync {
namespace {

// Uses EXPECT, since gtest's ASSERT macros can't be used in a function that returns a value. A bad
// literal is reported with its text and the calling test goes on.
std::string unhex(std::string_view h) {
    std::string out;
    EXPECT_TRUE(from_hex(h, &out)) << h;
    return out;
}

Key key_of(std::string_view h) {
    Key k{};
    EXPECT_TRUE(key_from_hex(h, &k)) << h;
    return k;
}

// The self-test of RFC 7693 appendix E: a hash over unkeyed and keyed digests of several
// output and input lengths.
void selftest_seq(std::uint8_t* out, std::size_t len, std::uint32_t seed) {
    // Unsigned arithmetic wraps at 32 bits, which the sequence relies on. Seed 1 yields the bytes
    // 0xde, 0xde and 0xbd, the third taken from a sum that has already wrapped.
    std::uint32_t a = 0xDEAD4BAD * seed, b = 1;
    for (std::size_t i = 0; i < len; ++i) {
        std::uint32_t t = a + b;
        a = b;
        b = t;
        out[i] = std::uint8_t(t >> 24);
    }
}

TEST(Blake2b, Rfc7693Vectors) {
    EXPECT_EQ(to_hex(blake2b("abc", 64)),
              "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d1"
              "7d87c5392aab792dc252d5de4533cc9518d38aa8dbf1925ab92386edd4009923");
    std::string all;
    std::uint8_t in[1024], key[64], md[64];
    for (std::size_t out_len : {20, 32, 48, 64}) {
        // 128 bytes is one whole BLAKE2b block, so 128 and 129 test both sides of the block
        // boundary.
        for (std::size_t in_len : {0, 3, 128, 129, 255, 1024}) {
            selftest_seq(in, in_len, std::uint32_t(in_len));
            crypto_blake2b(md, out_len, in, in_len);
            all.append(reinterpret_cast<char*>(md), out_len);
            // The key is as long as the digest, at most 64 bytes. The unkeyed digest goes into the
            // list before the keyed one; another order would change the final hash.
            selftest_seq(key, out_len, std::uint32_t(out_len));
            crypto_blake2b_keyed(md, out_len, key, out_len, in, in_len);
            all.append(reinterpret_cast<char*>(md), out_len);
        }
    }
    // Covers 48 digests, 1968 bytes in total. A mismatch here doesn't tell which length failed.
    EXPECT_EQ(to_hex(blake2b(all, 32)),
              "c23a7800d98123bd10f506c61e29da5603d763b8bbad2e737f5e765a7bccd475");
}

// Pins how the wrapper treats out-of-range arguments: a length of 0 gives one byte, 100 gives the
// 64-byte digest, a key past 64 bytes counts by its first 64, and an empty key means unkeyed
// hashing.
TEST(Blake2b, LengthsAndKeys) {
    EXPECT_EQ(blake2b("abc", 0).size(), 1u);
    EXPECT_EQ(blake2b("abc", 100), blake2b("abc", 64));
    EXPECT_EQ(to_hex(blake2b("abc", 8, std::string(64, 'k'))), "bb85e2ea9a7e5307");
    EXPECT_EQ(blake2b("abc", 8, std::string(64, 'k') + std::string(36, 'x')),
              blake2b("abc", 8, std::string(64, 'k')));
    std::uint8_t md[16];
    crypto_blake2b(md, 16, reinterpret_cast<const std::uint8_t*>("abc"), 3);
    EXPECT_EQ(blake2b("abc", 16, ""), std::string(reinterpret_cast<char*>(md), 16));
    EXPECT_NE(blake2b("abc", 16, "k"), blake2b("abc", 16));
}

// An id is "zv" and 16 hex digits, computed from the public key alone. A change in the derivation
// would give every existing key a new id, and these two fixed values would show it.
TEST(DeviceId, ExamplesFromKnownKeys) {
    Key zero{};
    EXPECT_EQ(device_id_of(zero), "zvc50d124a8aaf41a1");
    Key seq;
    for (int i = 0; i < 32; ++i) seq[i] = std::uint8_t(i);
    EXPECT_EQ(device_id_of(seq), "zv40f68f4ad24e575b");
}

TEST(X25519, Rfc7748Vectors) {
    EXPECT_EQ(
        to_hex(x25519(key_of("a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4"),
                      key_of("e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c"))),
        "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552");
    Key a = key_of("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
    Key b = key_of("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
    // The secret is the first argument of x25519 and the peer's public key the second; both sides
    // must arrive at the same shared value.
    EXPECT_EQ(to_hex(public_of(a)),
              "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
    EXPECT_EQ(to_hex(public_of(b)),
              "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
    const char* shared = "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";
    EXPECT_EQ(to_hex(x25519(a, public_of(b))), shared);
    EXPECT_EQ(to_hex(x25519(b, public_of(a))), shared);
}

TEST(X25519, LowOrderPeerKeyGivesZeroSecret) {
    KeyPair kp;
    ASSERT_TRUE(make_keypair(&kp));
    EXPECT_EQ(kp.pub, public_of(kp.secret));
    Key low{};  // the point of order 1
    // The scalar is clamped to a multiple of 8, so a point whose order divides 8 ends at the
    // identity, encoded as zeros. x25519 reports this only through its result, which is why
    // is_zero is asked.
    EXPECT_TRUE(is_zero(x25519(kp.secret, low)));
    Key one{};
    one[0] = 1;  // order 4
    EXPECT_TRUE(is_zero(x25519(kp.secret, one)));
    EXPECT_FALSE(is_zero(kp.pub));
}

// XChaCha20-Poly1305 test vector of the IRTF draft (appendix A.3.1).
TEST(Aead, XChaCha20Poly1305Vector) {
    const std::string plain =
        "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the "
        "future, sunscreen would be it.";
    const std::string ad = unhex("50515253c0c1c2c3c4c5c6c7");
    Key key = key_of("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
    Nonce nonce;
    std::string n = unhex("404142434445464748494a4b4c4d4e4f5051525354555657");
    // The copy is bounded by the hex string, not by the nonce: the literal must not exceed the
    // nonce's 24 bytes.
    std::copy(n.begin(), n.end(), nonce.begin());
    std::string sealed = seal(key, nonce, ad, plain);
    // The sealed form is the 16-byte tag followed by the ciphertext, so it is 16 bytes longer than
    // the plaintext.
    EXPECT_EQ(to_hex(sealed.substr(0, 16)), "c0875924c1c7987947deafd8780acf49");
    EXPECT_EQ(to_hex(sealed.substr(16)),
              "bd6d179d3e83d43b9576579493c0e939572a1700252bfaccbed2902c21396cbb"
              "731c7f1b0b4aa6440bf3a82f4eda7e39ae64c6708c54c216cb96b72e1213b452"
              "2f8c9ba40db5d945b11b69b982c1bb9e3f3fac2bc369488f76b2383565d3fff9"
              "21f9664c97637da9768812f615c68b13b52e");
    std::string out;
    ASSERT_TRUE(open(key, nonce, ad, sealed, &out));
    EXPECT_EQ(out, plain);
}

TEST(Aead, EveryAlterationIsRefused) {
    Key key{};
    key[3] = 9;
    Nonce nonce{};
    std::string sealed = seal(key, nonce, "ad", "");
    // An empty plaintext seals to the tag alone, and opening it must succeed and empty the output.
    ASSERT_EQ(sealed.size(), 16u);
    std::string out = "keep";
    ASSERT_TRUE(open(key, nonce, "ad", sealed, &out));
    EXPECT_EQ(out, "");

    sealed = seal(key, nonce, "ad", "hello");
    out = "keep";
    // One byte short of a tag: too short to be a sealed message at all.
    EXPECT_FALSE(open(key, nonce, "ad", sealed.substr(0, 15), &out));
    // "hello" seals to 21 bytes: indexes 0 to 15 flip a bit of the tag, 16 to 20 one of the
    // ciphertext.
    for (std::size_t i = 0; i < sealed.size(); ++i) {
        std::string bad = sealed;
        bad[i] ^= 1;
        EXPECT_FALSE(open(key, nonce, "ad", bad, &out)) << i;
    }
    EXPECT_FALSE(open(key, nonce, "ae", sealed, &out));
    Nonce other = nonce;
    other[23] = 1;
    EXPECT_FALSE(open(key, other, "ad", sealed, &out));
    // Nothing resets the output between the refused calls, so this one check covers them all.
    EXPECT_EQ(out, "keep");
}

// The hash that tables of a peer's keys go by is keyed by a secret drawn once per process: with
// a key anyone knows (all zeros), a peer could choose keys that all share one value.
TEST(ProcessHash, KeyedBySomethingOtherThanZeros) {
    const unsigned char zeros[crypto_shorthash_KEYBYTES] = {};
    for (const std::string text : {std::string(), std::string("ni \t你"), std::string(100, 'k')}) {
        unsigned char out[crypto_shorthash_BYTES];
        crypto_shorthash(out, reinterpret_cast<const unsigned char*>(text.data()), text.size(), zeros);
        std::uint64_t known;
        std::memcpy(&known, out, sizeof known);
        EXPECT_NE(process_hash(text), known) << text;
        EXPECT_EQ(process_hash(text), process_hash(text)) << text;
    }
}

TEST(Hex, Decoding) {
    struct Row {
        const char* text;
        bool ok;
        std::string bytes;
    } rows[] = {
        {"", true, ""},
        {"0A0b", true, "\x0a\x0b"},
        {"abc", false, ""},
        {"0g", false, ""},
    };
    for (const Row& r : rows) {
        std::string out = "unchanged";
        EXPECT_EQ(from_hex(r.text, &out), r.ok) << r.text;
        // Both digit cases are accepted and empty text is valid; an odd length or a non-hex
        // character is refused with the output untouched.
        EXPECT_EQ(out, r.ok ? r.bytes : "unchanged") << r.text;
    }
    Key k{};
    k[0] = 7;
    // 62 digits make 31 bytes and 66 make 33; a key takes exactly 32.
    EXPECT_FALSE(key_from_hex(std::string(62, 'a'), &k));
    EXPECT_FALSE(key_from_hex(std::string(66, 'a'), &k));
    EXPECT_EQ(k[0], 7);
    ASSERT_TRUE(key_from_hex(std::string(64, 'A'), &k));
    EXPECT_EQ(to_hex(k), std::string(64, 'a'));
}

TEST(Wipe, ClearsAndZeroLengthIsHarmless) {
    char buf[5] = {1, 2, 3, 4, 5};
    wipe(buf, 0);
    EXPECT_EQ(buf[0], 1);
    wipe(buf, 5);
    for (char c : buf) EXPECT_EQ(c, 0);
    EXPECT_TRUE(random_bytes(nullptr, 0));
}

}  // namespace
}  // namespace zavo::input::sync
