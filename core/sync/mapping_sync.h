#pragma once

// Sync of the user's candidate mappings ("emoji_custom.txt"). A version record per (key,
// candidate) pair, kept in "zavo_sync/mapping_state.tsv" and sent to the peer as the
// "mapping-v1" document, lets additions, removals and reorderings made on either device win
// over older ones. "zavo_sync/mapping_pending.tsv" makes the two-file update recoverable.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

namespace zavo::input::sync {

std::mutex& mapping_mutex();

// Limits on a peer's document. A legitimate version grows by a step or two per change (and by at
// most kMaxMappingVersionStep per merge), so a peer never needs more than
// kMaxPeerMappingVersion; the cap keeps our own increments far from overflow.
constexpr std::size_t kMaxMappingPayloadBytes = std::size_t(16) << 20;
constexpr std::size_t kMaxMappingRecords = 100000;
constexpr std::size_t kMaxMappingFieldBytes = 1024;
constexpr std::int64_t kMaxPeerMappingVersion = std::int64_t(1) << 62;
// A peer's version may lead the largest one stored here by this much at most; beyond that it
// is taken as this much ahead (presence kept), so no single merge puts an entry out of reach
// of the user's next edit here, which is always numbered above every stored version.
constexpr std::int64_t kMaxMappingVersionStep = std::int64_t(1) << 20;
// What a merge may make of the mapping and state files, well below the local read limit.
// No larger than what a peer takes in one record, so that every peer accepts this state.
constexpr std::size_t kMaxMappingFileBytes = std::size_t(16) << 20;
static_assert(kMaxMappingPayloadBytes >= kMaxMappingFileBytes);
// What a peer's merge leaves free of both caps: room for one more mapping of the user's.
constexpr std::size_t kMappingEditRoom = 2 * kMaxMappingFieldBytes + 64;

// On success `out` holds this device's state document.
bool export_mapping(const std::string& user_dir, std::string* out, std::string* error);
// With a peer's id, a merge keeps every mapping changed here after the last session that peer
// completed, and backs up the mapping file it took mappings from in that peer's folder too.
bool merge_mapping(const std::string& user_dir, const std::string& peer_document, std::string* error,
                   const std::string& peer_id = {});
// The highest version of a state document: what a peer that took it has seen of this device's
// mappings.
std::int64_t mapping_top_version(const std::string& document);

}  // namespace zavo::input::sync
