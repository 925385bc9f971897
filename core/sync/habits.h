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
constexpr std::size_t kMaxColdPayloadBytes = 8u << 20;
constexpr std::size_t kMaxColdEntries = 100000;
constexpr std::size_t kMaxRecentPayloadBytes = 2u << 20;
constexpr std::size_t kMaxHabitFieldBytes = 1024;
// A peer's cold-word rule (word and code together), and what a merge may make of the state and
// drop-word files: well below the local read limit, so that no merge can leave a file this
// device can no longer read.
constexpr std::size_t kMaxColdEntryBytes = 512;
constexpr std::size_t kMaxColdFileBytes = std::size_t(16) << 20;
constexpr std::size_t kRecentLimit = 3000;

// `now_ms` <= 0 means the current time.
bool export_cold_state(const std::string& user_dir, std::string* out, std::string* error,
                       std::int64_t now_ms);
bool merge_cold_state(const std::string& user_dir, const std::string& peer_text, bool* changed,
                      std::string* error, std::int64_t now_ms);

bool export_recent_words(const std::string& user_dir, std::string* out, std::string* error);
// `now_ms` <= 0 means the current time; it bounds the peer's time stamps.
bool merge_recent_words(const std::string& user_dir, const std::string& peer_text, bool* changed,
                        std::string* error, std::int64_t now_ms = 0);

}  // namespace zavo::input::sync
