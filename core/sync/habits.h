#pragma once

// The user's habits that travel between paired devices: the cold-word rules ("小黑屋") with a
// tombstone state so that removals travel too, and the recent words, merged as a union.
// Texts received from a peer are untrusted: they are bounded in size and count, every field is
// checked, and a malformed row is skipped without touching local state.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

namespace zavo::input::sync {

// Held by every cold-state and recent-words operation for its whole run.
std::mutex& habits_mutex();

// Limits on what a peer may send and what a merge may grow to.
constexpr std::size_t kMaxColdPayloadBytes = std::size_t(16) << 20;
constexpr std::size_t kMaxColdEntries = 100000;
constexpr std::size_t kMaxRecentPayloadBytes = 2u << 20;
constexpr std::size_t kMaxHabitFieldBytes = 1024;
// A peer's cold-word rule (word and code together), and what a merge may make of the state and
// drop-word files: well below the local read limit, so that no merge can leave a file this
// device can no longer read, and no larger than what a peer takes in one record, so that a
// state this device may hold is one every peer accepts.
constexpr std::size_t kMaxColdEntryBytes = 512;
constexpr std::size_t kMaxColdFileBytes = std::size_t(16) << 20;
static_assert(kMaxColdPayloadBytes >= kMaxColdFileBytes);
// What a peer's merge leaves free of both caps: room for one more rule of the user's, so that
// a state a peer filled still takes the next local edit.
constexpr std::size_t kColdEditRoom = kMaxColdEntryBytes + 64;
constexpr std::size_t kRecentLimit = 3000;

// `now_ms` <= 0 means the current time.
bool export_cold_state(const std::string& user_dir, std::string* out, std::string* error,
                       std::int64_t now_ms);
// With a peer's id, a merge keeps every rule changed here after the last session that peer
// completed, and backs up the drop-word file it took rules from in that peer's folder too.
bool merge_cold_state(const std::string& user_dir, const std::string& peer_text, bool* changed,
                      std::string* error, std::int64_t now_ms, const std::string& peer_id = {});
// The newest stamp of a state text: what a peer that took it has seen of this device's rules.
std::int64_t cold_state_top(const std::string& state_text);

bool export_recent_words(const std::string& user_dir, std::string* out, std::string* error);
// `now_ms` <= 0 means the current time; it bounds the peer's time stamps.
bool merge_recent_words(const std::string& user_dir, const std::string& peer_text, bool* changed,
                        std::string* error, std::int64_t now_ms = 0);

}  // namespace zavo::input::sync
