/*
 * Frames byte strings on a stream with a 4-byte length, and builds an encrypted record channel on
 * the same framing. Each direction has its own key and its own counter, and the counter supplies
 * the nonce, so both ends must process the same records in the same order. A record lies in the
 * frame as tag, type byte and payload. recv hands out type and payload only after the tag has been
 * verified.
 */
#include "core/sync/secure_channel.h"

#include <algorithm>
#include <cstring>

#include "core/sync/crypto_backend.h"

namespace zavo::input::sync {
namespace {

std::string be32(std::uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }

std::uint32_t read_be32(const unsigned char* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

constexpr std::size_t kFirstChunk = 64 * 1024;

// The counter goes little-endian into the first 8 bytes and the rest stay zero. Counter 258 gives
// bytes 2, 1, 0 and so on. Uniqueness rests on the counter never repeating under one key.
Nonce nonce_of(std::uint64_t counter) {
    Nonce n{};
    for (int i = 0; i < 8; ++i) n[i] = std::uint8_t(counter >> (8 * i));
    return n;
}

}  // namespace

bool write_frame(Stream& stream, const std::string& body) {
    // The bound also keeps the cast to 32 bits below from losing anything.
    if (body.size() > kMaxFrame) return false;
    std::string buf = be32(std::uint32_t(body.size()));
    buf.reserve(4 + body.size());
    buf += body;
    return stream.write_all(buf.data(), buf.size());
}

bool read_frame(Stream& stream, std::string* body, std::uint32_t max) {
    unsigned char hdr[4];
    if (!stream.read_exact(hdr, 4)) return false;
    std::uint32_t len = read_be32(hdr);
    if (len > max) return false;
    body->resize(len);
    return len == 0 || stream.read_exact(body->data(), len);
}

SecureChannel::SecureChannel(Stream& stream, const Key& send_key, const Key& recv_key)
    : stream(stream), send_key(send_key), recv_key(recv_key) {}

SecureChannel::~SecureChannel() {
    wipe(send_key.data(), send_key.size());
    wipe(recv_key.data(), recv_key.size());
}

// Both directions seal and open in place inside the one frame buffer, so a 64 MiB record
// costs one allocation and no extra copies.
bool SecureChannel::send(std::uint8_t type, const std::string& payload) {
    // The announced length covers the tag and the type byte as well as the payload, so the largest
    // payload is kMaxFrame less those.
    if (payload.size() + 1 + kTagBytes > kMaxFrame) return false;
    const std::uint32_t len = std::uint32_t(payload.size() + 1 + kTagBytes);
    std::string frame = be32(len);
    frame.resize(4 + std::size_t(len));
    // Layout: 4 bytes length, then the tag, then the type byte and payload that get encrypted. The
    // length stays readable but is authenticated as associated data.
    auto* tag = reinterpret_cast<std::uint8_t*>(frame.data()) + 4;
    std::uint8_t* text = tag + kTagBytes;
    text[0] = type;
    if (!payload.empty()) std::memcpy(text + 1, payload.data(), payload.size());
    // The counter moves on before the write, so even a failed send does not leave its nonce to be
    // used again.
    const Nonce nonce = nonce_of(send_counter++);
    crypto_aead_lock(text, tag, send_key.data(), nonce.data(),
                     reinterpret_cast<const std::uint8_t*>(frame.data()), 4, text,
                     payload.size() + 1);
    return stream.write_all(frame.data(), frame.size());
}

bool SecureChannel::recv(std::uint8_t* type, std::string* payload) {
    unsigned char hdr[4];
    if (!stream.read_exact(hdr, 4)) return false;
    std::uint32_t len = read_be32(hdr);
    oversize = len > max_frame;
    if (oversize) return false;
    // A valid record holds at least the type byte beyond its tag; this also keeps len - kTagBytes
    // from wrapping.
    if (len <= kTagBytes) return false;
    // The buffer grows as the bytes arrive, so a header announcing much and a peer sending
    // little costs little.
    std::string body;
    for (std::size_t done = 0; done < len;) {
        // Each step at most doubles what has already arrived, from 64 KiB up. A 300 KiB record is
        // read as 64, 64, 128 and 44 KiB.
        const std::size_t step = std::min<std::size_t>(len - done, std::max<std::size_t>(done, kFirstChunk));
        body.resize(done + step);
        if (!stream.read_exact(body.data() + done, step)) return false;
        done += step;
    }
    const Nonce nonce = nonce_of(recv_counter++);
    auto* tag = reinterpret_cast<std::uint8_t*>(body.data());
    std::uint8_t* text = tag + kTagBytes;
    // Decrypts in place over the ciphertext. On a mismatch the caller's type and payload are left
    // untouched.
    if (crypto_aead_unlock(text, tag, recv_key.data(), nonce.data(), hdr, 4, text,
                           len - kTagBytes) != 0) {
        return false;
    }
    *type = text[0];
    body.erase(0, kTagBytes + 1);
    payload->swap(body);
    return true;
}

}  // namespace zavo::input::sync
