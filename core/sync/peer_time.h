#pragma once

#include <cstdint>

namespace zavo::input::sync {

// How far ahead of our clock a peer's timestamp may be. None: a stamp from our future would
// beat every edit the user makes here until our clock catches up.
constexpr std::int64_t kPeerClockSkewMs = 0;

// A timestamp received from a peer, brought into [0, now_ms + kPeerClockSkewMs].
constexpr std::int64_t bound_peer_ms(std::int64_t peer_ms, std::int64_t now_ms) {
    if (peer_ms < 0) return 0;
    if (now_ms > INT64_MAX - kPeerClockSkewMs) return peer_ms;
    return peer_ms > now_ms + kPeerClockSkewMs ? now_ms + kPeerClockSkewMs : peer_ms;
}

}  // namespace zavo::input::sync
