#pragma once

// The synced states keep a record of each removal so that it travels; left alone those records
// grow past what a peer takes in one record. They are what goes first, the oldest first.

#include <algorithm>
#include <cstddef>
#include <vector>

#include "core/sync/sync_log.h"

namespace zavo::input::sync {

struct StateCaps {
    std::size_t max_bytes;
    std::size_t max_records;
};

// Forgets the oldest removal records of `state` until its encoding (`empty_bytes` plus
// `record_bytes(key, value)` for each record) and its record count are within `caps`. Records
// that are not removals are never shed, so the state may stay over the caps. `what` names the
// state in the log line.
template <class Map, class RecordBytes, class IsRemoved, class Age>
void shed_oldest_removals(Map* state, const char* what, std::size_t empty_bytes, StateCaps caps,
                          RecordBytes record_bytes, IsRemoved is_removed, Age age) {
    std::size_t bytes = empty_bytes;
    for (const auto& [k, v] : *state) bytes += record_bytes(k, v);
    std::size_t count = state->size();
    const auto within = [&] { return bytes <= caps.max_bytes && count <= caps.max_records; };
    if (within()) return;
    std::vector<typename Map::iterator> removed;
    for (auto it = state->begin(); it != state->end(); ++it) {
        if (is_removed(it->second)) removed.push_back(it);
    }
    std::stable_sort(removed.begin(), removed.end(), [&](auto a, auto b) { return age(a->second) < age(b->second); });
    std::size_t shed = 0;
    for (auto it : removed) {
        if (within()) break;
        bytes -= record_bytes(it->first, it->second);
        --count;
        state->erase(it);
        ++shed;
    }
    sync_log("%s state: %zu oldest removals forgotten to stay within the sync limit", what, shed);
}

}  // namespace zavo::input::sync
