#pragma once

namespace zavo::input {

// Lets device sync reach a created core (its user folder and librime's user-data sync).
// Idempotent; called when a core is created.
void register_sync_link();

}  // namespace zavo::input
