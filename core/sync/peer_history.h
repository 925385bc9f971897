#pragma once

// What this device knows of each paired peer's view of its habits, and the backups a merge
// from that peer leaves, both under "zavo_sync/peers/<device id>". A peer can only have removed
// entries it was sent: a local change made after the last session it completed is news to it,
// so a merge from it keeps that change.

#include <cstdint>
#include <string>

namespace zavo::input::sync {

struct PeerSeen {
    // The newest cold-state stamp and mapping version this device sent in the last session
    // that ended with both sides written; 0 before the first one.
    std::int64_t cold_ms = 0;
    std::int64_t mapping_version = 0;
};

// Backups kept per peer and file; the oldest one is kept for a week even when newer merges
// would push it out, so that a run of sessions cannot churn the originals away.
constexpr int kBackupGenerations = 5;
constexpr std::int64_t kBackupKeepMs = 7ll * 24 * 3600 * 1000;

// False with nothing read when the id is not a plain device id.
bool read_peer_seen(const std::string& user_dir, const std::string& peer_id, PeerSeen* out);
// Raises the stored marks to `seen` (they never go down).
bool note_peer_seen(const std::string& user_dir, const std::string& peer_id, const PeerSeen& seen);
// Forgets the marks (the backups stay: they are the user's data).
void forget_peer_seen(const std::string& user_dir, const std::string& peer_id);

// Keeps `text` as the newest backup "<name>.1" of the peer's folder, the older ones moved up.
bool keep_peer_backup(const std::string& user_dir, const std::string& peer_id,
                      const std::string& name, const std::string& text);
std::string peer_backup_path(const std::string& user_dir, const std::string& peer_id,
                             const std::string& name, int generation);

}  // namespace zavo::input::sync
