#pragma once

// The process-wide cache of loaded filter configurations, one per schema. Callers hold the shared
// logic state's mutex.

#include <cstdint>
#include <string>

#include "core/logic/filter_config.h"
#include "core/logic/session_host.h"

namespace zavo::logic {

struct CachedFilterConfig {
  FilterConfig config;
  uint64_t overrides_version = 0;
  std::string user_dir;
  int64_t change_seq = 0;  // RuntimeOverrides::change_seq() at load
};

// The configuration for the host's current schema: reloaded when the overrides' version, the user
// directory or the change counter moved (the core bumps it when it writes settings or redeploys),
// and the shared score cache is dropped with a replaced entry. The reference stays valid until
// reset_configs().
const FilterConfig& cached_filter_config(const SessionHost& host);
// Empties the cache and resets the shared runtime overrides; called after a redeploy.
void reset_configs();

}  // namespace zavo::logic
