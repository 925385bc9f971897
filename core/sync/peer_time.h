#pragma once

#include <cstdint>

namespace zavo::input::sync {

// How far ahead of our clock a peer's timestamp may be: generous for unsynchronised clocks,
// yet a peer whose clock is years ahead cannot make its entries win every later merge.
constexpr std::int64_t kPeerClockSkewMs = 10 * 60 * 1000;

// A timestamp received from a peer, brought into [0, now_ms + kPeerClockSkewMs].
constexpr std::int64_t bound_peer_ms(std::int64_t peer_ms, std::int64_t now_ms) {
    if (peer_ms < 0) return 0;
    if (now_ms > INT64_MAX - kPeerClockSkewMs) return peer_ms;
    return peer_ms > now_ms + kPeerClockSkewMs ? now_ms + kPeerClockSkewMs : peer_ms;
}

}  // namespace zavo::input::sync
