#pragma once

// Length-prefixed frames (4-byte big-endian body length) and the encrypted record channel on
// top of them. A record is one type byte and a payload, sealed with XChaCha20-Poly1305 under
// the direction's key, with the record counter as nonce and the frame header as associated
// data, so a replayed, dropped, reordered or altered frame fails at the receiver.

#include <cstdint>
#include <string>

#include "core/sync/crypto.h"
#include "core/sync/stream.h"

namespace zavo::input::sync {

constexpr std::uint32_t kMaxFrame = 67112960;  // 64 MiB of payload plus 4 KiB of headroom

bool write_frame(Stream& stream, const std::string& body);
// Refuses a header announcing more than max before reading any body byte.
bool read_frame(Stream& stream, std::string* body, std::uint32_t max);

class SecureChannel {
public:
    SecureChannel(Stream& stream, const Key& send_key, const Key& recv_key);
    ~SecureChannel();
    SecureChannel(const SecureChannel&) = delete;
    SecureChannel& operator=(const SecureChannel&) = delete;

    // After the first failure the channel is out of step; close the connection.
    bool send(std::uint8_t type, const std::string& payload);
    bool recv(std::uint8_t* type, std::string* payload);

    Stream& stream;
    Key send_key;
    Key recv_key;
    std::uint32_t max_frame = kMaxFrame;
    std::uint64_t send_counter = 0;
    std::uint64_t recv_counter = 0;
    // The last recv failed because the frame announced more than max_frame.
    bool oversize = false;
};

}  // namespace zavo::input::sync
