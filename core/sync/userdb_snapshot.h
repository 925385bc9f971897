#pragma once

// The file side of user dictionary exchange. librime writes a text snapshot of each user
// dictionary into <sync_dir>/<installation id>/ and merges the snapshots of every other folder
// there; a peer's snapshot is staged into <sync_dir>/<peer device id>/ as if the peer were
// another installation sharing the directory.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace zavo::input::sync {

constexpr std::int64_t kSnapshotLimit = 64 << 20;

// 1..128 bytes of ASCII letters, digits, '_' or '-': safe as one path component.
bool valid_name(const std::string& name);

// Drops carriage returns, ends every line with '\n' and renames the db_name line to `dict`.
// Fails unless there is a name line and the last type line says "userdb".
bool normalize_snapshot(const std::string& text, const std::string& dict, std::string* out,
                        std::string* error);

// 0 staged, 1 refused input, 5 write failure, 6 not a valid snapshot (also one with a key
// twice), 7 staged without the oldest entries this device lacks, so that its own snapshot
// stays within `limit` once librime has merged it (`error` and `left_out` say how many), 8
// staged with the record of what peers taught found damaged and begun anew (`error` says so).
// 9 stopped: `stop`, asked every few thousand lines, said so. A failure never leaves a
// partial file; the previous staged snapshot stays intact. Staging notes what note_own_uses
// notes too, before the merge librime runs next.
int stage_peer_snapshot(const std::string& user_dir, const std::string& peer_id,
                        const std::string& dict, const std::string& snapshot, std::string* error,
                        std::int64_t limit = kSnapshotLimit, std::size_t* left_out = nullptr,
                        const std::function<bool()>& stop = {});

// The hash staging sorts and compares a peer's keys by.
std::uint64_t snapshot_key_hash(std::string_view key);
void remove_peer_snapshot(const std::string& user_dir, const std::string& peer_id);

// Before librime's user-data sync: it merges this device's own snapshot back and stamps each of
// its entries with the newest tick, so that only a count above the one it held tells a later
// use. Notes, for each entry of the own snapshot, when the user last used it and its count,
// once the snapshot is large enough for an export to be cut. False when the note cannot be
// written (the sync goes on; the order of the user's words is then as librime stamps them).
bool note_own_uses(const std::string& user_dir, const std::string& dict, std::int64_t limit = kSnapshotLimit);

// The entries an export left out, and how many of them the user's own.
struct SnapshotCut {
    std::size_t left_out = 0;
    std::size_t own_left_out = 0;
};

// 0 read, 3 invalid installation id or dictionary name, 4 no snapshot yet, 5 unreadable. A
// snapshot larger than `limit` is read without entries until it fits (`cut` says how many): the
// oldest that peers taught this device first, the user's own words last. A device can always
// send its own dictionary.
int read_own_snapshot(const std::string& user_dir, const std::string& dict, std::string* out,
                      std::int64_t limit = kSnapshotLimit, SnapshotCut* cut = nullptr);

}  // namespace zavo::input::sync
