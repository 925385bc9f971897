#pragma once

// One sync session on an established secure channel: both sides announce what they offer,
// export, send, receive, merge, and tell each other whether they wrote everything.

#include <cstdint>
#include <functional>
#include <string>

#include "core/sync/host.h"
#include "core/sync/secure_channel.h"

namespace zavo::input::sync {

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
};

struct SessionResult {
    bool ok = false;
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
};

// Hex of the 32-byte unkeyed BLAKE2b digest.
std::string snapshot_hash(const std::string& text);

SessionResult run_session(SecureChannel& channel, bool initiator, Host& host,
                          const std::string& peer_id, const SessionPrefs& prefs);

}  // namespace zavo::input::sync
