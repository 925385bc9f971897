/*
 * Checks how secure channel records look on the wire and which of them a receiver refuses. An
 * in-memory byte queue takes the place of a socket, so a test can inspect, cut up or alter what
 * one channel wrote before another reads it. Sender and receiver hold the same two keys in swapped
 * order, and their counters advance with each good record, so order matters.
 */
#include <gtest/gtest.h>

#include <deque>

#include "core/sync/secure_channel.h"

namespace zavo::input::sync {
namespace {

// One-directional, single-threaded byte queue: what is written can be read back, altered or
// reordered; a read of more than is there fails instead of waiting.
class Wire : public Stream {
public:
    bool read_exact(void* buf, std::size_t n) override {
        if (data.size() < n) return false;
        std::copy(data.begin(), data.begin() + n, static_cast<char*>(buf));
        data.erase(0, n);
        return true;
    }
    bool write_all(const void* p, std::size_t n) override {
        data.append(static_cast<const char*>(p), n);
        return true;
    }
    int close() override { return 0; }

    // Splits what was written into whole frames.
    std::vector<std::string> take_frames() {
        std::vector<std::string> out;
        // A tail shorter than a header stays in data; a frame whose body is cut off would come out
        // short, as substr and erase stop at the end.
        while (data.size() >= 4) {
            std::size_t len = std::size_t(std::uint8_t(data[0])) << 24 |
                              std::size_t(std::uint8_t(data[1])) << 16 |
                              std::size_t(std::uint8_t(data[2])) << 8 | std::uint8_t(data[3]);
            out.push_back(data.substr(0, 4 + len));
            data.erase(0, 4 + len);
        }
        return out;
    }

    std::string data;
};

Key key_of(std::uint8_t b) {
    Key k;
    k.fill(b);
    return k;
}

// Big-endian, as take_frames reads it: 4097 becomes 00 00 10 01.
std::string header(std::uint32_t len) {
    return {char(len >> 24), char(len >> 16), char(len >> 8), char(len)};
}

TEST(Channel, SwappedKeysTalkBothWays) {
    Wire ab, ba;
    // The first key seals and the second opens, which the direct open with key_of(1) below
    // confirms. Each Wire carries one direction, so each end has a channel on both.
    SecureChannel a_send(ab, key_of(1), key_of(2)), b_recv(ab, key_of(2), key_of(1));
    SecureChannel b_send(ba, key_of(2), key_of(1)), a_recv(ba, key_of(1), key_of(2));
    ASSERT_TRUE(a_send.send(7, ""));
    // 4 header bytes, then 16 of tag and 1 of type around an empty payload.
    EXPECT_EQ(ab.data.size(), 4u + 17u);
    ASSERT_TRUE(a_send.send(8, "second"));
    {
        // Wire layout: tag then ciphertext, nonce = counter little-endian, AD = the header.
        std::string copy = ab.data.substr(21);
        Nonce n{};
        // The first record used counter 0, so the second is sealed under 1.
        n[0] = 1;
        std::string plain;
        ASSERT_TRUE(open(key_of(1), n, copy.substr(0, 4), copy.substr(4), &plain));
        // The hex escape stops at 's', so this is the type byte 8 followed by the payload.
        EXPECT_EQ(plain, "\x08second");
    }
    ASSERT_TRUE(b_send.send(9, "reply"));
    std::uint8_t type = 0;
    // Filled beforehand to show that an empty payload clears it.
    std::string payload = "x";
    ASSERT_TRUE(b_recv.recv(&type, &payload));
    EXPECT_EQ(type, 7);
    EXPECT_EQ(payload, "");
    ASSERT_TRUE(b_recv.recv(&type, &payload));
    EXPECT_EQ(payload, "second");
    ASSERT_TRUE(a_recv.recv(&type, &payload));
    EXPECT_EQ(type, 9);
    EXPECT_EQ(payload, "reply");
    EXPECT_EQ(a_send.send_counter, 2u);
    EXPECT_EQ(b_recv.recv_counter, 2u);
}

TEST(Channel, AlteredTrafficIsRefused) {
    struct Case {
        const char* what;
        std::function<std::string(std::vector<std::string>)> tamper;
        int good_first = 0;  // records that still arrive intact before the refusal
    } cases[] = {
        {"swapped records", [](auto f) { return f[1] + f[0]; }},
        {"replayed record", [](auto f) { return f[0] + f[0]; }, 1},
        {"dropped record", [](auto f) { return f[1]; }},
        {"flipped body byte",
         [](auto f) {
             // Offset 10 lies behind the 4-byte header, inside the 16-byte tag.
             f[0][10] ^= 0x40;
             return f[0];
         }},
        {"shorter header that still fits",
         [](auto f) { return header(20) + f[0].substr(4) + f[1]; }},
        {"16-byte body", [](auto f) { return header(16) + f[0].substr(4, 16); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Wire w;
        SecureChannel tx(w, key_of(3), key_of(4)), rx(w, key_of(4), key_of(3));
        ASSERT_TRUE(tx.send(1, "first record"));
        ASSERT_TRUE(tx.send(2, "second record"));
        w.data = c.tamper(w.take_frames());
        std::uint8_t type = 0xee;
        std::string payload = "keep";
        // Only the replay case has a good record: its first copy is intact, and the second then
        // meets a counter of 1.
        for (int i = 0; i < c.good_first; ++i) ASSERT_TRUE(rx.recv(&type, &payload));
        // Set again because a good record overwrites them; a refused one must leave both
        // untouched.
        type = 0xee;
        payload = "keep";
        EXPECT_FALSE(rx.recv(&type, &payload));
        EXPECT_EQ(type, 0xee);
        EXPECT_EQ(payload, "keep");
    }
}

TEST(Channel, IncomingLimitIsCheckedBeforeTheBody) {
    Wire w;
    SecureChannel tx(w, key_of(5), key_of(6)), rx(w, key_of(6), key_of(5));
    rx.max_frame = 65536;
    // 16 tag bytes and the type byte bring the body to exactly 65536, the limit itself.
    ASSERT_TRUE(tx.send(1, std::string(65536 - 17, 'a')));
    std::uint8_t type;
    std::string payload;
    ASSERT_TRUE(rx.recv(&type, &payload));
    EXPECT_EQ(payload.size(), 65536u - 17);

    // One byte over. max_frame was lowered on rx alone, so tx still sends it.
    ASSERT_TRUE(tx.send(1, std::string(65537 - 17, 'a')));
    EXPECT_FALSE(rx.recv(&type, &payload));
    EXPECT_EQ(w.data.size(), 65537u);  // only the header was consumed

    Wire plain;
    plain.data = header(4097) + std::string(4097, 'x');
    std::string body;
    EXPECT_FALSE(read_frame(plain, &body, 4096));
    EXPECT_EQ(plain.data.size(), 4097u);
    // Replaces the 4097 bytes left queued by the refusal.
    plain.data = header(0);
    body = "old";
    EXPECT_TRUE(read_frame(plain, &body, 4096));
    EXPECT_EQ(body, "");
}

TEST(Channel, LargestRecordIsSentAndOneMoreIsRefused) {
    Wire w;
    SecureChannel tx(w, key_of(7), key_of(8));
    ASSERT_TRUE(tx.send(1, std::string(kMaxFrame - 16 - 1, 'z')));
    EXPECT_EQ(w.data.size(), 4u + kMaxFrame);
    w.data.clear();
    EXPECT_FALSE(tx.send(1, std::string(kMaxFrame - 16, 'z')));
    EXPECT_TRUE(w.data.empty());
    // A refused send uses up no counter value, so the next record still matches what the receiver
    // expects.
    EXPECT_EQ(tx.send_counter, 1u);
    EXPECT_FALSE(write_frame(w, std::string(kMaxFrame + 1, 'z')));
    EXPECT_TRUE(w.data.empty());
}

}  // namespace
}  // namespace zavo::input::sync
