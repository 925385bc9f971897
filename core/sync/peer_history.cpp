/*
 * Keeps two things in each peer's folder: a one-line record of two decimal marks, and a chain of
 * numbered backup files. The marks are read, compared with the new ones by maximum, and rewritten
 * only when one of them rises. Backups move up one number at a time before the new text takes
 * number 1. Functions that touch the disk first test the peer id, because it becomes a directory
 * name.
 */
#include "core/sync/peer_history.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>

#include "core/sync/atomic_file.h"
#include "core/sync/userdb_snapshot.h"

namespace zavo::input::sync {
namespace fs = std::filesystem;
namespace {

std::string peer_dir(const std::string& user_dir, const std::string& peer_id) {
    return user_dir + "/zavo_sync/peers/" + peer_id;
}

std::string seen_path(const std::string& user_dir, const std::string& peer_id) {
    return peer_dir(user_dir, peer_id) + "/seen";
}

// Accepts plain decimal digits only. Text such as "12x" or "-5" counts as 0, the same as no mark,
// and so does an empty string.
std::int64_t parse_mark(const std::string& s) {
    std::int64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return 0;
        // Tested before the multiplication, since signed overflow is undefined. A number past
        // INT64_MAX gives 0 and is not capped.
        if (v > (INT64_MAX - (c - '0')) / 10) return 0;
        v = v * 10 + (c - '0');
    }
    return v;
}

bool usable(const std::string& user_dir, const std::string& peer_id) {
    return !user_dir.empty() && valid_name(peer_id);
}

}  // namespace

// A missing file and a line without its tab and newline both give true with zero marks. False is
// left for an unusable id or a failed read, so a caller can tell "nothing known" from "could not
// look".
bool read_peer_seen(const std::string& user_dir, const std::string& peer_id, PeerSeen* out) {
    *out = {};
    if (!usable(user_dir, peer_id)) return false;
    std::string text;
    ReadResult r = read_whole_file(seen_path(user_dir, peer_id), &text, 4096);
    if (r == ReadResult::missing) return true;
    if (r != ReadResult::ok) return false;
    const std::size_t tab = text.find('\t');
    const std::size_t nl = text.find('\n');
    if (tab == std::string::npos || nl == std::string::npos || nl < tab) return true;
    out->cold_ms = parse_mark(text.substr(0, tab));
    out->mapping_version = parse_mark(text.substr(tab + 1, nl - tab - 1));
    return true;
}

bool note_peer_seen(const std::string& user_dir, const std::string& peer_id, const PeerSeen& seen) {
    PeerSeen old;
    // Stopping here keeps marks that could not be read from being replaced by lower ones.
    if (!read_peer_seen(user_dir, peer_id, &old)) return false;
    const std::int64_t cold = std::max(old.cold_ms, seen.cold_ms);
    const std::int64_t version = std::max(old.mapping_version, seen.mapping_version);
    if (cold == old.cold_ms && version == old.mapping_version) return true;
    return write_file_atomic(seen_path(user_dir, peer_id),
                             std::to_string(cold) + "\t" + std::to_string(version) + "\n", false);
}

void forget_peer_seen(const std::string& user_dir, const std::string& peer_id) {
    if (!usable(user_dir, peer_id)) return;
    std::error_code ec;
    fs::remove(seen_path(user_dir, peer_id), ec);
}

std::string peer_backup_path(const std::string& user_dir, const std::string& peer_id,
                             const std::string& name, int generation) {
    return peer_dir(user_dir, peer_id) + "/" + name + "." + std::to_string(generation);
}

bool keep_peer_backup(const std::string& user_dir, const std::string& peer_id,
                      const std::string& name, const std::string& text) {
    if (!usable(user_dir, peer_id)) return false;
    auto path = [&](int g) { return peer_backup_path(user_dir, peer_id, name, g); };
    std::error_code ec;
    // The highest number that gets overwritten. If .5 is three days old the victim is 4: .4 is
    // removed, .3 becomes .4, and so on, while .5 stays. If .5 is eight days old the victim is 5
    // and the whole chain moves.
    int victim = kBackupGenerations;
    const fs::path oldest = path(kBackupGenerations);
    if (fs::exists(oldest, ec)) {
        const auto written = fs::last_write_time(oldest, ec);
        if (!ec && fs::file_time_type::clock::now() - written <
                       std::chrono::milliseconds(kBackupKeepMs)) {
            victim = kBackupGenerations - 1;
        }
    }
    fs::remove(path(victim), ec);
    // Runs from the top down so that each rename finds its target number already vacated. A failed
    // rename ends the call before number 1 is written, so the newest backup is not overwritten.
    for (int g = victim - 1; g >= 1; --g) {
        if (fs::exists(path(g), ec)) fs::rename(path(g), path(g + 1), ec);
        if (ec) return false;
    }
    return write_file_atomic(path(1), text, false);
}

}  // namespace zavo::input::sync
