/*
 * Plays the initiator's side of a connection over a blocking IPv4 loopback socket, one handshake
 * step per call. A test calls connect, commit, read_hello and finish_handshake in that order and
 * may stop or write raw bytes in between; send and recv need the keys that read_hello derives. The
 * commitment and both hellos are kept byte for byte, since all three are hashed into those keys. A
 * step that fails on the wire returns false and leaves the socket open until close or destruction.
 */
#pragma once

// A device written from the sync protocol alone (frames, hello, commitment, key schedule,
// records), not from the code under test, that can stop or misbehave at any step.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "core/sync/crypto.h"

namespace zavo::input::sync::testing {

class ProtocolPeer {
public:
    explicit ProtocolPeer(std::string name = "evil") : name_(std::move(name)) {
        EXPECT_TRUE(make_keypair(&id));
    }
    ~ProtocolPeer() { close(); }
    // The object owns its descriptor: a copy would close it a second time and seal under the same
    // keys and counters.
    ProtocolPeer(const ProtocolPeer&) = delete;
    ProtocolPeer& operator=(const ProtocolPeer&) = delete;

    // Connects to 127.0.0.1:port from the given loopback source address.
    bool connect(int port, const char* source = "127.0.0.1") {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) return false;
        // Bounds each blocking read and write to ten seconds, so a silent other side makes a step
        // return false instead of hanging the test.
        timeval tv{10, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        sockaddr_in src{};
        src.sin_family = AF_INET;
        inet_pton(AF_INET, source, &src.sin_addr);
        // The source port stays 0, so the kernel picks one; only the address is fixed, which lets
        // a test appear as different loopback hosts.
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&src), sizeof src) != 0) return false;
        sockaddr_in dst{};
        dst.sin_family = AF_INET;
        dst.sin_port = htons(std::uint16_t(port));
        inet_pton(AF_INET, "127.0.0.1", &dst.sin_addr);
        return ::connect(fd_, reinterpret_cast<sockaddr*>(&dst), sizeof dst) == 0;
    }

    // The initiator's first frame: "ZVC1", the mode, BLAKE2b-256 of the hello still to come.
    bool commit(std::uint8_t mode) {
        mode_ = mode;
        send_counter_ = recv_counter_ = 0;  // a new connection starts a new channel
        if (!make_keypair(&eph_)) return false;
        hello_i_ = "ZVH1" + std::string(1, char(mode)) + bytes(id.pub) + bytes(eph_.pub) +
                   be16(name_.size()) + name_ + be16(5) + "linux";
        commitment_ = "ZVC1" + std::string(1, char(mode)) + blake2b(hello_i_, 32);
        return write_frame(commitment_);
    }

    // The responder's hello; from here this side knows the code it would get. A responder that
    // turns this side away answers "ZVN1" and a reason byte instead, kept in `refusal`.
    bool read_hello() {
        refusal = 0;
        if (!read_frame(&hello_r_)) return false;
        if (hello_r_.size() == 5 && hello_r_.compare(0, 4, "ZVN1") == 0) {
            refusal = std::uint8_t(hello_r_[4]);
            return false;
        }
        // 73 is the shortest hello: 4 bytes of tag, 1 of mode, two 32-byte keys, and two 2-byte
        // lengths for an empty name and platform. The identity key therefore starts at 5 and the
        // ephemeral one at 37.
        if (hello_r_.size() < 73 || hello_r_.compare(0, 4, "ZVH1") != 0) return false;
        Key r_id, r_eph;
        std::memcpy(r_id.data(), hello_r_.data() + 5, 32);
        std::memcpy(r_eph.data(), hello_r_.data() + 37, 32);
        peer_id = device_id_of(r_id);
        // The order of the three secrets is part of the protocol: ephemeral with ephemeral, our
        // ephemeral with their identity, our identity with their ephemeral. Swapping two of them
        // gives different keys.
        const std::string ikm = bytes(x25519(eph_.secret, r_eph)) + bytes(x25519(eph_.secret, r_id)) +
                                bytes(x25519(id.secret, r_eph));
        const std::string th = blake2b("zavo-sync-v1" + commitment_ + hello_r_ + hello_i_, 64);
        const std::string prk = blake2b(ikm, 64, th);
        std::memcpy(i2r_.data(), blake2b(prk + "i2r", 32).data(), 32);
        std::memcpy(r2i_.data(), blake2b(prk + "r2i", 32).data(), 32);
        std::uint64_t v = 0;
        for (unsigned char b : blake2b(prk + "code", 8)) v = v << 8 | b;
        code = std::to_string(v % 1000000);
        // Keeps leading zeros: a remainder of 4217 becomes "004217".
        code.insert(0, 6 - code.size(), '0');
        return true;
    }

    // Reveals the hello and confirms the keys in both directions.
    bool finish_handshake() {
        std::uint8_t t = 0;
        std::string p;
        // This exchange uses counter 0 in both directions, so the first record after the handshake
        // is sealed with counter 1.
        return write_frame(hello_i_) && send('K', "zvok") && recv(&t, &p) && t == 'K' && p == "zvok";
    }

    bool handshake(std::uint8_t mode) { return commit(mode) && read_hello() && finish_handshake(); }

    bool send(std::uint8_t type, const std::string& payload) {
        // 17 is the type byte plus the 16 bytes sealing adds, so "zvok" is announced as 21. The
        // header is also an input to seal, so it must be built first.
        const std::string header = be32(std::uint32_t(payload.size() + 17));
        return write_raw(header + seal(i2r_, nonce(send_counter_++), header,
                                       std::string(1, char(type)) + payload));
    }

    bool recv(std::uint8_t* type, std::string* payload) {
        std::string body, plain;
        if (!read_frame(&body, std::uint32_t(80) << 20)) return false;
        const std::string header = be32(std::uint32_t(body.size()));
        // The counter advances even when opening fails. The empty check protects the read of the
        // type byte below.
        if (!open(r2i_, nonce(recv_counter_++), header, body, &plain) || plain.empty()) return false;
        *type = std::uint8_t(plain[0]);
        *payload = plain.substr(1);
        return true;
    }

    bool write_raw(const std::string& data) {
        std::size_t done = 0;
        while (done < data.size()) {
            // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE
            // could end the test process.
            ssize_t r = ::send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
            if (r <= 0) return false;
            done += std::size_t(r);
        }
        return true;
    }

    // True when the other side closes the connection within ms.
    bool closed_within(int ms) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, ms) <= 0) return false;
        char c;
        // End of stream and a reset both count as closed. Waiting data gives false and costs the
        // stream one byte, so no frame can be read properly after that.
        return ::recv(fd_, &c, 1, MSG_DONTWAIT) <= 0;
    }

    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    KeyPair id;
    std::uint8_t refusal = 0;  // 1 not accepting pairings, 2 busy pairing, 3 too frequent
    std::string peer_id;  // the responder's device id
    std::string code;

private:
    static std::string bytes(const Key& k) { return {reinterpret_cast<const char*>(k.data()), 32}; }
    static std::string be16(std::size_t n) { return {char(n >> 8), char(n)}; }
    static std::string be32(std::uint32_t n) {
        return {char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
    }
    static Nonce nonce(std::uint64_t counter) {
        Nonce n{};
        // The counter is little-endian here, unlike the big-endian lengths: 258 gives 2, 1, then
        // zeros.
        for (int i = 0; i < 8; ++i) n[i] = std::uint8_t(counter >> (8 * i));
        return n;
    }
    bool write_frame(const std::string& body) {
        return write_raw(be32(std::uint32_t(body.size())) + body);
    }
    bool read_exact(char* p, std::size_t n) {
        while (n > 0) {
            ssize_t r = ::recv(fd_, p, n, 0);
            if (r <= 0) return false;
            p += r;
            n -= std::size_t(r);
        }
        return true;
    }
    bool read_frame(std::string* body, std::uint32_t max = 4096) {
        unsigned char h[4];
        if (!read_exact(reinterpret_cast<char*>(h), 4)) return false;
        std::uint32_t len = std::uint32_t(h[0]) << 24 | std::uint32_t(h[1]) << 16 |
                            std::uint32_t(h[2]) << 8 | h[3];
        // Checked before the buffer is sized, so an announced length cannot force a large
        // allocation.
        if (len > max) return false;
        body->assign(len, '\0');
        return read_exact(body->data(), len);
    }

    std::string name_;
    int fd_ = -1;
    std::uint8_t mode_ = 0;
    KeyPair eph_;
    std::string hello_i_, hello_r_, commitment_;
    // Named by direction: i2r_ seals what this side sends, r2i_ opens what it receives.
    Key i2r_{}, r2i_{};
    std::uint64_t send_counter_ = 0, recv_counter_ = 0;
};

}  // namespace zavo::input::sync::testing
