#pragma once

// What the desktop data host needs of a created core, gathered behind one provider that the
// core's interface layer registers, so that sync builds and is tested without librime.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/sync/userdb_snapshot.h"

struct ZavoCore;

namespace zavo::input::sync {

struct CoreLink {
    std::string user_dir;
    // Main dictionary whose snapshots are exchanged; empty means "rime_ice". When
    // `current_main_dict` is set it is asked at each exchange instead, so that a dictionary
    // switched while the handle lives is followed.
    std::string main_dict;
    std::function<std::string()> current_main_dict;
    // Starts librime's user-data sync: 0 started, 3 librime busy (maintenance), other values
    // failure. On 0, `*status` points at the outcome the core keeps for this sync: 3 while
    // librime has not reported, 0 success, 5 failure (an aliasing pointer into the core's own
    // result record will do).
    std::function<int(std::shared_ptr<const std::atomic<std::int32_t>>* status)> start_user_sync;
    std::function<bool()> is_maintaining;
    // Runs `step` under the cold-word store's file lock and reloads the store when it returns
    // true. Unset: the step runs alone.
    std::function<void(const std::function<bool()>& step)> update_cold_words;
    // The largest dictionary snapshot this device reads back; what it stages from a peer keeps
    // its own snapshot within it.
    std::int64_t snapshot_limit = kSnapshotLimit;
};

using CoreLinkProvider = std::function<std::optional<CoreLink>(ZavoCore*)>;

// Registered once by the core's interface layer (and by tests).
void set_core_link_provider(CoreLinkProvider provider);
std::optional<CoreLink> core_link(ZavoCore* core);

}  // namespace zavo::input::sync
