#pragma once

// The handshake that opens every sync connection. The initiator commits to its hello before the
// responder reveals its own; both then derive direction keys and a six-digit pairing code from
// three X25519 results bound to the whole transcript, and prove the keys with one record each.
// Whether the peer is welcome is the caller's decision. Set the stream's time-outs first.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/sync/crypto.h"
#include "core/sync/secure_channel.h"
#include "core/sync/stream.h"

namespace zavo::input::sync {

// The largest record a peer may send before it is known as a paired device with a session to run.
constexpr std::uint32_t kConfirmedFrame = 65536;

enum class Mode : std::uint8_t { pair = 1, sync = 2, forget = 3 };

struct HelloInfo {
    std::string name;
    std::string platform;
};

struct Handshake {
    bool ok = false;
    std::string error;
    Mode mode = Mode::sync;
    Key peer_pub{};
    std::string peer_id;
    std::string peer_name;
    std::string peer_platform;
    std::string code;
    std::unique_ptr<SecureChannel> channel;  // max_frame 65,536 until the caller raises it
};

Handshake handshake_initiator(Stream& stream, const KeyPair& identity, const HelloInfo& info,
                              Mode mode);
// Why a responder turns an initiator away before revealing anything. On the wire it is a
// handshake frame of "ZVN1" and this byte in place of the hello, so the initiator can tell a
// refusal from a broken connection.
enum class Refusal : std::uint8_t { none = 0, closed = 1, busy = 2, too_often = 3 };

// Asked once the initiator's commitment has named the mode, before this side reveals anything
// (its hello and ephemeral key). A refusal ends the handshake with only the refusal sent.
using ModeGate = std::function<Refusal(Mode)>;

Handshake handshake_responder(Stream& stream, const KeyPair& identity, const HelloInfo& info,
                              const ModeGate& gate = nullptr);

}  // namespace zavo::input::sync
