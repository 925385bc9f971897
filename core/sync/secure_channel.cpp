#include "core/sync/secure_channel.h"

namespace zavo::input::sync {
namespace {

std::string be32(std::uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }

std::uint32_t read_be32(const unsigned char* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

Nonce nonce_of(std::uint64_t counter) {
    Nonce n{};
    for (int i = 0; i < 8; ++i) n[i] = std::uint8_t(counter >> (8 * i));
    return n;
}

}  // namespace

bool write_frame(Stream& stream, const std::string& body) {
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

bool SecureChannel::send(std::uint8_t type, const std::string& payload) {
    if (payload.size() + 1 + kTagBytes > kMaxFrame) return false;
    std::string plain;
    plain.reserve(payload.size() + 1);
    plain.push_back(char(type));
    plain += payload;
    const std::string ad = be32(std::uint32_t(plain.size() + kTagBytes));
    const Nonce nonce = nonce_of(send_counter++);
    std::string body = seal(send_key, nonce, ad, plain);
    wipe(plain.data(), plain.size());
    return write_frame(stream, body);
}

bool SecureChannel::recv(std::uint8_t* type, std::string* payload) {
    unsigned char hdr[4];
    if (!stream.read_exact(hdr, 4)) return false;
    std::uint32_t len = read_be32(hdr);
    if (len > max_frame) return false;
    std::string body(len, '\0');
    if (len > 0 && !stream.read_exact(body.data(), len)) return false;
    if (len <= kTagBytes) return false;
    const std::string ad(reinterpret_cast<const char*>(hdr), 4);
    const Nonce nonce = nonce_of(recv_counter++);
    std::string plain;
    if (!open(recv_key, nonce, ad, body, &plain)) return false;
    *type = std::uint8_t(plain[0]);
    payload->assign(plain, 1, std::string::npos);
    wipe(plain.data(), plain.size());
    return true;
}

}  // namespace zavo::input::sync
