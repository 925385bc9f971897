#pragma once

// One sync session on an established secure channel: both sides announce what they offer,
// export, send, receive, merge, and tell each other whether they wrote everything.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "core/sync/host.h"
#include "core/sync/peer_history.h"
#include "core/sync/secure_channel.h"

namespace zavo::input::sync {

// What one session may receive in all (every record with its overhead), and the most each kind
// may carry; a larger record is dropped on arrival and its merge refused.
constexpr std::size_t kMaxSessionBytes = std::size_t(96) << 20;
constexpr std::size_t kMaxConfigPayloadBytes = std::size_t(1) << 20;
// The opening of a session (what each side offers) and its closing answer are small; a frame of
// either past this is refused before it is read.
constexpr std::uint32_t kOpeningFrame = 65536;
// Received records above this wait for their merge in a file, not in memory.
constexpr std::size_t kSpoolThreshold = std::size_t(1) << 20;

struct SessionPrefs {
    bool userdb = true;
    bool cold = true;
    bool recent = true;
    bool mapping = true;
    bool host = false;
    bool config = true;
    std::int32_t port = 0;
    std::string have;      // hash of the last snapshot merged from this peer
    std::string hostname;  // this device's ".local" name, or empty
    std::function<void(const std::string&)> progress;
    std::string spool_dir;  // where large records wait; empty keeps them in memory
    // Where what a session carried of a large record stays for the next session with the same
    // peer, and a record that came whole stays until its merge; empty sends them whole.
    std::string resume_dir;
    // True once the peer is forgotten: nothing more is sent to it nor merged from it.
    std::function<bool()> forgotten;
};

struct SessionResult {
    bool ok = false;
    // Both sides wrote what they received; `ok` also needs every export whole.
    bool written = false;
    bool unpaired = false;
    bool busy = false;
    std::string error;
    bool userdb_sent = false, userdb_received = false;
    bool cold_sent = false, cold_received = false;
    bool recent_sent = false, recent_received = false;
    bool mapping_sent = false, mapping_received = false;
    bool config_sent = false, config_received = false;
    std::string config_applied = "[]";
    std::string have;
    std::string note;
    std::int32_t port = 0;
    std::string hostname;
    // What the peer was sent of this device's habits; it has seen that once the session is ok.
    PeerSeen seen;
};

// A record larger than this goes in pieces of this size, each kept by the receiver as it
// arrives, so that a session ended early leaves what it carried to the next one.
constexpr std::size_t kPieceBytes = std::size_t(64) << 10;

// Everything kept in `resume_dir` for the peer: what sessions carried of its records both ways,
// and what names the records merged from it.
void forget_resume(const std::string& resume_dir, const std::string& peer_id);

// Hex of the 32-byte unkeyed BLAKE2b digest.
std::string snapshot_hash(const std::string& text);

SessionResult run_session(SecureChannel& channel, bool initiator, Host& host,
                          const std::string& peer_id, const SessionPrefs& prefs);

}  // namespace zavo::input::sync
