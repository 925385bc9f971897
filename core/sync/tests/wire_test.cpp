// The handshake against a peer written here from the protocol alone: every byte on the wire,
// the key schedule and the pairing code are computed independently and must match. The same
// runs check that no secret of the handshake is left in memory handed back to the allocator.
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <thread>

#include "core/sync/handshake.h"
#include "core/sync/store.h"
#include "core/sync/tcp_transport.h"
#include "core/sync/tests/stream_pair.h"

namespace {

// Blocks freed by a watched thread are held back, untouched, until the test has looked at them.
constexpr int kQuarantine = 1 << 14;
// Static storage, so recording a freed block needs no allocation of its own.
void* g_held[kQuarantine];
// Goes on counting past kQuarantine when the table is full, which is how an overflow is noticed
// later.
std::atomic<int> g_held_count{0};
// Per thread, because the test's own thread computes the same secrets and its frees must not count
// as hits.
thread_local bool t_watched = false;

void release(void* p) {
    if (!p) return;
    if (t_watched) {
        // fetch_add hands each caller its own slot, so two watched threads could not write the
        // same one. Blocks beyond the table are freed as usual.
        int i = g_held_count.fetch_add(1);
        if (i < kQuarantine) {
            g_held[i] = p;
            return;
        }
    }
    std::free(p);
}

}  // namespace

// Replaces the global allocator for the whole test binary. Memory comes from malloc, so
// malloc_usable_size and free apply to the held blocks; a request for 0 bytes becomes 1 because
// malloc(0) may return null.
void* operator new(std::size_t n) {
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }

namespace zavo::input::sync {
namespace {

using testing::stream_pair;

constexpr int kTimeoutMs = 5000;  // a safety bound only; every step ends by itself

std::string bytes(const Key& k) { return {reinterpret_cast<const char*>(k.data()), 32}; }

// Needs at least 32 bytes from at onwards; the tests assert the length of a message before they
// cut a key out of it.
Key key_at(const std::string& s, std::size_t at) {
    Key k;
    std::memcpy(k.data(), s.data() + at, 32);
    return k;
}

// High byte first: 5 becomes 00 05.
std::string be16(std::size_t n) { return {char(n >> 8), char(n)}; }
std::string be32(std::uint32_t n) { return {char(n >> 24), char(n >> 16), char(n >> 8), char(n)}; }

// The ephemeral key starts at 4 + 1 + 32 = 37, the offset the tests pass to key_at. With "desk"
// and "linux" the message is 69 + 2 + 4 + 2 + 5 = 82 bytes.
std::string hello(std::uint8_t mode, const Key& identity, const Key& ephemeral,
                  const std::string& name, const std::string& platform) {
    return "ZVH1" + std::string(1, char(mode)) + bytes(identity) + bytes(ephemeral) +
           be16(name.size()) + name + be16(platform.size()) + platform;
}

// The key schedule, step by step as the protocol states it.
struct Schedule {
    std::string prk, i2r, r2i, code;
};

// The hash of the transcript enters prk, so a difference in any handshake message changes both
// record keys and the code. The order ee, es, se matters too, since the three are joined before
// hashing.
Schedule schedule(const std::string& transcript, const Key& ee, const Key& es, const Key& se) {
    Schedule s;
    const std::string th = blake2b("zavo-sync-v1" + transcript, 64);
    s.prk = blake2b(bytes(ee) + bytes(es) + bytes(se), 64, th);
    s.i2r = blake2b(s.prk + "i2r", 32);
    s.r2i = blake2b(s.prk + "r2i", 32);
    std::string c = blake2b(s.prk + "code", 8);
    std::uint64_t v = 0;
    // Folds the 8 bytes into one number, first byte highest. The unsigned loop variable prevents
    // sign extension; a remainder of 42 is then printed as "000042".
    for (unsigned char b : c) v = v << 8 | b;
    char digits[8];
    std::snprintf(digits, sizeof digits, "%06u", unsigned(v % 1000000));
    s.code = digits;
    return s;
}

Key as_key(const std::string& s) {
    Key k;
    std::memcpy(k.data(), s.data(), 32);
    return k;
}

Nonce nonce(std::uint64_t counter) {
    Nonce n{};
    // Little-endian, unlike the lengths: counter 258 gives 02 01, and the bytes after the eighth
    // stay zero.
    for (int i = 0; i < 8; ++i) n[i] = std::uint8_t(counter >> (8 * i));
    return n;
}

// A whole record frame: header, tag, ciphertext of the type byte and the payload.
std::string record(const std::string& key, std::uint64_t counter, std::uint8_t type,
                   const std::string& payload) {
    // 17 is the 16-byte tag plus the type byte: "zvok" gives a length of 21 and a frame of 25
    // bytes. The same header also goes into seal, so open_record must be given it unchanged.
    const std::string header = be32(std::uint32_t(payload.size() + 17));
    return header + seal(as_key(key), nonce(counter), header, std::string(1, char(type)) + payload);
}

// Opens a record frame read off the wire; false unless it authenticates.
bool open_record(const std::string& key, std::uint64_t counter, const std::string& frame,
                 std::string* plain) {
    // The size test comes first because substr(4) throws on a shorter string.
    return frame.size() >= 4 &&
           open(as_key(key), nonce(counter), frame.substr(0, 4), frame.substr(4), plain);
}

// read_frame delivers the body alone, so the length header is rebuilt here for open_record to
// authenticate.
std::string read_raw_frame(Stream& s) {
    std::string body;
    EXPECT_TRUE(read_frame(s, &body, 1 << 20));
    return be32(std::uint32_t(body.size())) + body;
}

// Counts the held-back blocks that contain any of the secrets, then frees them all.
int secrets_in_freed_memory(const std::vector<std::string>& secrets) {
    // Call this only after the watched work has ended, for example after the join; a block
    // released during the scan could be missed.
    int n = std::min(g_held_count.load(), kQuarantine);
    EXPECT_LT(g_held_count.load(), kQuarantine) << "quarantine too small";
    int hits = 0;
    for (int i = 0; i < n; ++i) {
        // The requested size was not kept, so the whole usable block is searched.
        std::size_t size = malloc_usable_size(g_held[i]);
        for (const std::string& s : secrets) {
            if (size >= s.size() && memmem(g_held[i], size, s.data(), s.size())) ++hits;
        }
        std::free(g_held[i]);
    }
    // The table starts empty for the next test.
    g_held_count = 0;
    return hits;
}

// Plain copies of the results, readable after the Handshake itself has been destroyed on the
// watched thread.
struct Outcome {
    bool ok = false;
    std::string error, code, peer_id, peer_name, peer_platform;
    Mode mode = Mode::sync;
    std::uint64_t send_counter = 0, recv_counter = 0;
    std::uint32_t max_frame = 0;
};

Outcome summary(const Handshake& h) {
    // Positional: the order must match the fields of Outcome. Without a channel the counters and
    // max_frame stay 0.
    Outcome o{h.ok, h.error, h.code, h.peer_id, h.peer_name, h.peer_platform, h.mode};
    if (h.channel) {
        o.send_counter = h.channel->send_counter;
        o.recv_counter = h.channel->recv_counter;
        o.max_frame = h.channel->max_frame;
    }
    return o;
}

// The test plays the initiator: commitment out, hello in, hello out, then one confirming record
// each way. The responder is joined before out is read and the freed memory searched.
TEST(Wire, ResponderSpeaksTheProtocolByteForByte) {
    KeyPair responder_id, my_id, my_eph;
    ASSERT_TRUE(make_keypair(&responder_id) && make_keypair(&my_id) && make_keypair(&my_eph));
    auto [mine, theirs] = stream_pair(kTimeoutMs);

    Outcome out;
    std::string after;  // a record the responder sends once the handshake is done
    // The raw pointer is captured by an initializer because a structured binding could not be
    // captured by a lambda before C++20.
    std::thread responder([&, s = theirs.get()] {
        t_watched = true;
        {
            // The inner scope destroys h while the thread is still watched, so blocks freed by its
            // destructor are searched as well.
            Handshake h = handshake_responder(*s, responder_id, {"desk", "linux"});
            out = summary(h);
            if (h.ok) h.channel->send(20, "after");
        }
        t_watched = false;
    });

    const std::string hello_i = hello(1, my_id.pub, my_eph.pub, "laptop", "mac");
    // The hash fixes hello_i before the responder's ephemeral key is seen; 4 + 1 + 32 makes 37
    // bytes.
    const std::string commitment = "ZVC1" + std::string(1, '\x01') + blake2b(hello_i, 32);
    ASSERT_EQ(commitment.size(), 37u);
    ASSERT_TRUE(write_frame(*mine, commitment));

    std::string hello_r;
    ASSERT_TRUE(read_frame(*mine, &hello_r, 4096));
    ASSERT_EQ(hello_r.size(), 4u + 1 + 32 + 32 + 2 + 4 + 2 + 5);
    const Key their_eph = key_at(hello_r, 37);
    // The ephemeral key is the one part the test cannot predict, so it is taken from the message
    // and everything else is compared.
    EXPECT_EQ(hello_r, hello(1, responder_id.pub, their_eph, "desk", "linux"));

    const Key ee = x25519(my_eph.secret, their_eph);
    const Key es = x25519(my_eph.secret, responder_id.pub);
    const Key se = x25519(my_id.secret, their_eph);
    // Messages enter in the order they were sent, without their frame headers.
    const Schedule k = schedule(commitment + hello_r + hello_i, ee, es, se);

    ASSERT_TRUE(write_frame(*mine, hello_i));
    // write_all, since record has already added the length header that write_frame would supply.
    ASSERT_TRUE(mine->write_all(record(k.i2r, 0, 'K', "zvok").data(), 4 + 21));
    const std::string confirm = read_raw_frame(*mine);
    EXPECT_EQ(confirm.size(), 4u + 21);
    std::string plain;
    EXPECT_TRUE(open_record(k.r2i, 0, confirm, &plain));
    EXPECT_EQ(plain, "Kzvok");
    // Counter 1: the confirmation used 0 in this direction.
    EXPECT_TRUE(open_record(k.r2i, 1, read_raw_frame(*mine), &plain));
    // The literal is split because \x would otherwise take the "af" of "after" as further hex
    // digits; 0x14 is type 20.
    EXPECT_EQ(plain,
              "\x14"
              "after");
    responder.join();

    ASSERT_TRUE(out.ok) << out.error;
    EXPECT_EQ(out.code, k.code);
    EXPECT_EQ(out.mode, Mode::pair);
    EXPECT_EQ(out.peer_id, device_id_of(my_id.pub));
    EXPECT_EQ(out.peer_name, "laptop");
    EXPECT_EQ(out.peer_platform, "mac");
    EXPECT_EQ(out.recv_counter, 1u);
    EXPECT_EQ(out.max_frame, 65536u);
    // prk is searched as two halves, so a block that keeps just one of them is still found.
    EXPECT_EQ(secrets_in_freed_memory({bytes(ee), bytes(es), bytes(se), k.prk.substr(0, 32),
                                       k.prk.substr(32), k.i2r, k.r2i}),
              0);
}

// Roles reversed: the test answers as responder, with mode byte 3 for Mode::forget.
TEST(Wire, InitiatorSpeaksTheProtocolByteForByte) {
    KeyPair initiator_id, my_id, my_eph;
    ASSERT_TRUE(make_keypair(&initiator_id) && make_keypair(&my_id) && make_keypair(&my_eph));
    auto [mine, theirs] = stream_pair(kTimeoutMs);

    Outcome out;
    std::thread initiator([&, s = theirs.get()] {
        t_watched = true;
        {
            Handshake h = handshake_initiator(*s, initiator_id, {"laptop", "mac"}, Mode::forget);
            out = summary(h);
        }
        t_watched = false;
    });

    std::string commitment;
    ASSERT_TRUE(read_frame(*mine, &commitment, 4096));
    ASSERT_EQ(commitment.size(), 37u);
    EXPECT_EQ(commitment.substr(0, 5), "ZVC1\x03");
    const std::string hello_r = hello(3, my_id.pub, my_eph.pub, "desk", "linux");
    ASSERT_TRUE(write_frame(*mine, hello_r));

    std::string hello_i;
    ASSERT_TRUE(read_frame(*mine, &hello_i, 4096));
    // The hello revealed now must hash to the value committed to before hello_r was sent.
    EXPECT_EQ(blake2b(hello_i, 32), commitment.substr(5));
    ASSERT_EQ(hello_i.size(), 4u + 1 + 32 + 32 + 2 + 6 + 2 + 3);
    const Key their_eph = key_at(hello_i, 37);
    EXPECT_EQ(hello_i, hello(3, initiator_id.pub, their_eph, "laptop", "mac"));

    const Key ee = x25519(my_eph.secret, their_eph);
    // es still means initiator ephemeral with responder identity; as the test is now the
    // responder, its identity secret is used here and its ephemeral one for se.
    const Key es = x25519(my_id.secret, their_eph);
    const Key se = x25519(my_eph.secret, initiator_id.pub);
    const Schedule k = schedule(commitment + hello_r + hello_i, ee, es, se);

    // The initiator confirms first, so its record is read before the reply is written.
    std::string plain;
    EXPECT_TRUE(open_record(k.i2r, 0, read_raw_frame(*mine), &plain));
    EXPECT_EQ(plain, "Kzvok");
    ASSERT_TRUE(mine->write_all(record(k.r2i, 0, 'K', "zvok").data(), 4 + 21));
    initiator.join();

    ASSERT_TRUE(out.ok) << out.error;
    EXPECT_EQ(out.code, k.code);
    EXPECT_EQ(out.mode, Mode::forget);
    EXPECT_EQ(out.peer_id, device_id_of(my_id.pub));
    EXPECT_EQ(out.peer_name, "desk");
    EXPECT_EQ(out.send_counter, 1u);
    EXPECT_EQ(out.recv_counter, 1u);
    EXPECT_EQ(secrets_in_freed_memory({bytes(ee), bytes(es), bytes(se), k.prk.substr(0, 32),
                                       k.prk.substr(32), k.i2r, k.r2i}),
              0);
}

// The identity key is written and read back without leaving its text in freed memory.
TEST(Wire, IdentityKeyTextIsWipedAfterUse) {
    char tmpl[] = "/tmp/zavo-wire-XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    const std::string base = tmpl;
    Store store(base);
    KeyPair created, loaded;
    t_watched = true;
    bool made = store.identity(&created);
    // The second call must return the key the first one made, which covers both the writing and
    // the reading path.
    bool again = store.identity(&loaded);
    t_watched = false;
    ASSERT_TRUE(made && again);
    EXPECT_EQ(loaded.secret, created.secret);
    const std::string hex = to_hex(created.secret);
    // Each half of the hex text is searched separately, and the raw key bytes as well.
    EXPECT_EQ(secrets_in_freed_memory({hex.substr(0, 32), hex.substr(32), bytes(created.secret)}),
              0);
    std::filesystem::remove_all(base);
}

}  // namespace
}  // namespace zavo::input::sync
