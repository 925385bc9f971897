#include "core/logic/filter_config_cache.h"

#include <map>

#include "core/logic/overrides.h"
#include "core/logic/shared.h"

namespace zavo::logic {
namespace {

std::map<std::string, CachedFilterConfig>& cache() {
  static std::map<std::string, CachedFilterConfig> entries;
  return entries;
}

}  // namespace

const FilterConfig& cached_filter_config(const SessionHost& host) {
  Shared& s = shared();
  std::string schema = host.schema_id();
  std::string dir = host.user_dir();
  uint64_t version = s.overrides.refresh(dir, false);
  int64_t seq = RuntimeOverrides::change_seq();
  auto& entries = cache();
  auto it = entries.find(schema);
  if (it == entries.end() || it->second.overrides_version != version ||
      it->second.user_dir != dir || it->second.change_seq != seq) {
    OverlayConfigReader overlay(host.config(), s.overrides.snapshot());
    CachedFilterConfig fresh{FilterConfig::load(overlay), version, dir, seq};
    if (it == entries.end()) {
      it = entries.emplace(schema, std::move(fresh)).first;
    } else {
      it->second = std::move(fresh);
      s.cache.reset();  // cached scores may depend on the old configuration
    }
  }
  const FilterConfig& config = it->second.config;
  if (config.dictionary && *config.dictionary != s.dictionary) s.dictionary = *config.dictionary;
  return config;
}

void reset_configs() {
  cache().clear();
  shared().overrides.reset();
}

}  // namespace zavo::logic
