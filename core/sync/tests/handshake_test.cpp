/*
 * Runs the two handshake functions against each other, and each of them against hand-written
 * frames. The initiator first sends a commitment, a hash of its hello; the responder answers with
 * its hello; the initiator then sends the hello it committed to and a key confirmation, which the
 * responder answers with its own. The helpers build the first frames byte by byte, so that a
 * refusal case can alter one thing and reach the step it is about. One side runs in a second
 * thread, whose results are read after the join.
 */
#include "core/sync/handshake.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "core/sync/tcp_transport.h"
#include "core/sync/tests/stream_pair.h"

namespace zavo::input::sync {
namespace {

using testing::stream_pair;

constexpr int kTimeoutMs = 5000;  // only a safety bound; every case ends by itself

KeyPair new_identity() {
    KeyPair kp;
    EXPECT_TRUE(make_keypair(&kp));
    return kp;
}

std::string key_bytes(const Key& k) { return {reinterpret_cast<const char*>(k.data()), 32}; }

// The magic is at bytes 0 to 3, the mode at 4, the identity key at 5 to 36 and the ephemeral key
// at 37 to 68. Name and platform follow, each after a two-byte length, high byte first, so the
// name's text starts at 71.
std::string hello(std::uint8_t mode, const Key& identity, const Key& ephemeral,
                  const std::string& name = "peer", const std::string& platform = "linux") {
    std::string h = "ZVH1";
    h.push_back(char(mode));
    h += key_bytes(identity) + key_bytes(ephemeral);
    h.push_back(char(name.size() >> 8));
    h.push_back(char(name.size()));
    h += name;
    h.push_back(char(platform.size() >> 8));
    h.push_back(char(platform.size()));
    h += platform;
    return h;
}

// 37 bytes in all: 4 of magic, 1 of mode and a 32-byte hash of the whole hello. The mode also
// stands outside the hash, so a frame can announce one mode and commit to a hello of another.
std::string commitment(std::uint8_t mode, const std::string& committed_hello) {
    std::string c = "ZVC1";
    c.push_back(char(mode));
    return c + blake2b(committed_hello, 32);
}

void expect_failed(const Handshake& h, const std::string& message) {
    EXPECT_FALSE(h.ok);
    EXPECT_EQ(h.error, message);
    // A failed pairing reports sync here too, not the mode that was asked for, so mode means
    // something only when ok is true.
    EXPECT_EQ(h.mode, Mode::sync);
    EXPECT_TRUE(is_zero(h.peer_pub));
    EXPECT_TRUE(h.peer_id.empty() && h.code.empty());
    EXPECT_FALSE(h.channel);
}

TEST(Handshake, PairThenSessionOverLoopback) {
    KeyPair ia = new_identity(), ib = new_identity();
    TcpListener listener;
    std::string error;
    listener.loopback_only = true;
    ASSERT_TRUE(listener.listen(0, &error)) << error;

    for (Mode mode : {Mode::pair, Mode::sync}) {
        Handshake responder;
        std::string received;
        std::thread t([&] {
            auto s = listener.accept(kTimeoutMs);
            ASSERT_TRUE(s);
            s->set_timeout(kTimeoutMs);
            responder = handshake_responder(*s, ib, {"desk", "linux"});
            if (!responder.ok) return;
            responder.channel->max_frame = kMaxFrame;
            std::uint8_t type;
            ASSERT_TRUE(responder.channel->recv(&type, &received));
            ASSERT_TRUE(responder.channel->send(type + 1, "ack:" + received));
        });
        auto c = tcp_connect("127.0.0.1", listener.port, kTimeoutMs, &error);
        ASSERT_TRUE(c) << error;
        c->set_timeout(kTimeoutMs);
        Handshake initiator = handshake_initiator(*c, ia, {"laptop", "mac"}, mode);
        ASSERT_TRUE(initiator.ok) << initiator.error;
        // One frame, the initiator's key confirmation, has already gone out on the channel. The
        // frame limit is still 65,536 bytes, and both ends have to raise it before the record of
        // 200,000.
        EXPECT_EQ(initiator.channel->send_counter, 1u);
        EXPECT_EQ(initiator.channel->max_frame, 65536u);
        initiator.channel->max_frame = kMaxFrame;
        const std::string big(200000, 'w');  // well past the handshake's frame limit
        ASSERT_TRUE(initiator.channel->send(20, big));
        std::uint8_t type;
        std::string reply;
        ASSERT_TRUE(initiator.channel->recv(&type, &reply));
        t.join();
        ASSERT_TRUE(responder.ok) << responder.error;

        EXPECT_EQ(type, 21);
        EXPECT_EQ(reply, "ack:" + big);
        EXPECT_EQ(received, big);
        EXPECT_EQ(initiator.code, responder.code);
        EXPECT_EQ(initiator.code.size(), 6u);
        EXPECT_EQ(initiator.code.find_first_not_of("0123456789"), std::string::npos);
        EXPECT_EQ(initiator.mode, mode);
        EXPECT_EQ(responder.mode, mode);
        EXPECT_EQ(initiator.peer_pub, ib.pub);
        EXPECT_EQ(responder.peer_pub, ia.pub);
        EXPECT_EQ(initiator.peer_id, device_id_of(ib.pub));
        EXPECT_EQ(responder.peer_id, device_id_of(ia.pub));
        EXPECT_EQ(initiator.peer_name, "desk");
        EXPECT_EQ(responder.peer_name, "laptop");
        EXPECT_EQ(responder.peer_platform, "mac");
    }
}

// A hand-written initiator against the real responder.
struct ScriptedInitiator {
    const char* what;
    std::function<void(Stream&)> script;
    const char* responder_error;
};

TEST(Handshake, ResponderRefusals) {
    const KeyPair me = new_identity();
    const KeyPair other = new_identity();
    const KeyPair eph = new_identity();
    const std::string good = hello(2, other.pub, eph.pub);
    // Commits to one hello and sends another, so that the two can agree or differ. The returned
    // lambda copies its captures because it runs after these parameters are gone.
    auto send_commit_then = [&](std::string committed, std::string sent, std::uint8_t mode = 2) {
        return [=](Stream& s) {
            ASSERT_TRUE(write_frame(s, commitment(mode, committed)));
            std::string answer;
            ASSERT_TRUE(read_frame(s, &answer, 4096));
            write_frame(s, sent);
        };
    };
    auto first_frame = [](std::string frame) { return [=](Stream& s) { write_frame(s, frame); }; };
    std::string valid_commit = commitment(2, good);
    std::string bad_magic = valid_commit;
    // Index 3 is the last byte of the magic, which now reads ZVC2. Index 4, changed below, is the
    // mode, and 0 and 4 lie just outside the modes 1 to 3.
    bad_magic[3] = '2';
    std::string mode0 = valid_commit, mode4 = valid_commit;
    mode0[4] = 0;
    mode4[4] = 4;
    ScriptedInitiator cases[] = {
        {"36-byte commitment", first_frame(valid_commit.substr(0, 36)), "不是 Zavo 同步连接"},
        {"38-byte commitment", first_frame(valid_commit + "x"), "不是 Zavo 同步连接"},
        {"mode 0", first_frame(mode0), "不是 Zavo 同步连接"},
        {"mode 4", first_frame(mode4), "不是 Zavo 同步连接"},
        {"wrong magic", first_frame(bad_magic), "不是 Zavo 同步连接"},
        {"oversized header",
         [](Stream& s) {
             // The length is four bytes, high byte first: 0x13 * 256 + 0x88 = 4864 + 136 = 5000,
             // past the 4096 bytes that the handshake accepts.
             const char hdr[4] = {0, 0, 0x13, (char)0x88};  // 5000 bytes announced, none sent
             s.write_all(hdr, 4);
         },
         "不是 Zavo 同步连接"},
        {"nothing at all", [](Stream& s) { s.close(); }, "不是 Zavo 同步连接"},
        {"hello differs from the commitment",
         send_commit_then(good, hello(2, other.pub, eph.pub, "forged")), "对方的承诺对不上"},
        {"hello with a trailing byte", send_commit_then(good + "x", good + "x"), "对方的应答不对"},
        {"hello of another mode",
         send_commit_then(hello(1, other.pub, eph.pub), hello(1, other.pub, eph.pub)),
         "对方的应答不对"},
        {"own identity", send_commit_then(hello(2, me.pub, eph.pub), hello(2, me.pub, eph.pub)),
         "不能和自己配对"},
        {"low-order ephemeral key",
         send_commit_then(hello(2, other.pub, Key{}), hello(2, other.pub, Key{})),
         "对方的应答不对"},
        {"hello too long",
         send_commit_then(hello(2, other.pub, eph.pub, std::string(5000, 'n')),
                          hello(2, other.pub, eph.pub, std::string(5000, 'n'))),
         "连接中断"},
        {"connection ends after the commitment",
         [&](Stream& s) {
             ASSERT_TRUE(write_frame(s, valid_commit));
             std::string answer;
             read_frame(s, &answer, 4096);
         },
         "连接中断"},
        {"no key confirmation", send_commit_then(good, good), "密钥核对失败"},
    };
    for (const ScriptedInitiator& c : cases) {
        SCOPED_TRACE(c.what);
        auto [ours, theirs] = stream_pair(kTimeoutMs);
        // The pointer gets a capture of its own because C++17 lambdas cannot capture structured
        // bindings. theirs remains the owner and outlives the thread, which is joined below.
        std::thread t([&, s = theirs.get()] {
            c.script(*s);
            s->close();
        });
        Handshake h = handshake_responder(*ours, me, {"me", "linux"});
        t.join();
        expect_failed(h, c.responder_error);
    }
}

// A hand-written responder against the real initiator.
TEST(Handshake, InitiatorRefusals) {
    const KeyPair me = new_identity();
    const KeyPair other = new_identity();
    const KeyPair eph = new_identity();
    // The initiator asks for sync, mode 2, so a hello of mode 1 is refused. Cutting a hello to 60
    // bytes ends it inside the ephemeral key, which runs to byte 68.
    struct Case {
        const char* what;
        std::string answer;
        const char* error;
    } cases[] = {
        {"pair hello to a sync commitment", hello(1, other.pub, eph.pub), "对方的应答不对"},
        {"undecodable hello", hello(2, other.pub, eph.pub).substr(0, 60), "对方的应答不对"},
        {"own identity", hello(2, me.pub, eph.pub), "不能和自己配对"},
        {"low-order identity key", hello(2, Key{}, eph.pub), "对方的应答不对"},
        {"answer over 4096 bytes", hello(2, other.pub, eph.pub, std::string(4100, 'n')),
         "连接中断"},
        {"no key confirmation", hello(2, other.pub, eph.pub), "密钥核对失败"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto [ours, theirs] = stream_pair(kTimeoutMs);
        std::thread t([&, s = theirs.get()] {
            std::string commit;
            ASSERT_TRUE(read_frame(*s, &commit, 4096));
            write_frame(*s, c.answer);
            std::string hello_i;
            read_frame(*s, &hello_i, 4096);  // then leave without confirming
            s->close();
        });
        Handshake h = handshake_initiator(*ours, me, {"me", "linux"}, Mode::sync);
        // An initiator that refused the answer sends no hello, while the scripted side still reads
        // for one. Closing this end lets that read return, so the join need not wait for the
        // timeout.
        ours->close();
        t.join();
        expect_failed(h, c.error);
    }
}

TEST(Handshake, SelfPairingAndTamperedHelloInTransit) {
    const KeyPair same = new_identity();
    {
        auto [a, b] = stream_pair(kTimeoutMs);
        Handshake r;
        std::thread t([&, s = b.get()] { r = handshake_responder(*s, same, {"x", "y"}); });
        Handshake i = handshake_initiator(*a, same, {"x", "y"}, Mode::pair);
        // The initiator finds its own key in the responder's hello and stops before sending its
        // hello. The responder is still waiting for that, so this close reaches it as a broken
        // connection.
        a->close();
        t.join();
        expect_failed(i, "不能和自己配对");
        expect_failed(r, "连接中断");
    }
    {
        // A relay that flips one byte of the responder's name.
        auto [ia, relay_i] = stream_pair(kTimeoutMs);
        auto [relay_r, rb] = stream_pair(kTimeoutMs);
        std::thread relay([&, from_i = relay_i.get(), to_r = relay_r.get()] {
            std::string f;
            auto pass = [&](Stream& in, Stream& out, bool flip) {
                if (!read_frame(in, &f, 65536)) return false;
                // Byte 71 is the first of the name: 'd' becomes 'e' and desk arrives as eesk. The
                // hello still decodes, and the change comes to light only when the keys are
                // confirmed.
                if (flip) f[71] ^= 1;
                return write_frame(out, f);
            };
            // The frames in order: commitment, responder's hello, initiator's hello, then a
            // confirmation each way. The chain stops at the first frame that cannot be passed on,
            // and both streams are then closed so that neither side is left waiting.
            pass(*from_i, *to_r, false) && pass(*to_r, *from_i, true) &&
                pass(*from_i, *to_r, false) && pass(*from_i, *to_r, false) &&
                pass(*to_r, *from_i, false);
            from_i->close();
            to_r->close();
        });
        Handshake r;
        std::thread t([&, s = rb.get()] {
            r = handshake_responder(*s, new_identity(), {"desk", "linux"});
            s->close();
        });
        Handshake i = handshake_initiator(*ia, new_identity(), {"laptop", "mac"}, Mode::pair);
        t.join();
        relay.join();
        expect_failed(i, "密钥核对失败");
        expect_failed(r, "密钥核对失败");
    }
}

TEST(Handshake, LongNameIsCut) {
    auto [a, b] = stream_pair(kTimeoutMs);
    KeyPair ia = new_identity(), ib = new_identity();
    Handshake r;
    std::thread t([&, s = b.get()] { r = handshake_responder(*s, ib, {"desk", "linux"}); });
    Handshake i =
        handshake_initiator(*a, ia, {std::string(2000, 'n'), std::string(1025, 'p')}, Mode::pair);
    t.join();
    ASSERT_TRUE(i.ok && r.ok) << i.error << r.error;
    // Names of 2000 and 1025 bytes are both cut to 1024 and the handshake still completes, so one
    // byte over the limit shortens a name and does not refuse the peer.
    EXPECT_EQ(r.peer_name, std::string(1024, 'n'));
    EXPECT_EQ(r.peer_platform, std::string(1024, 'p'));
}

}  // namespace
}  // namespace zavo::input::sync
