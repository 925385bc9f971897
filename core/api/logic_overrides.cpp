/*
 * Forwards the override calls to zavo::logic and keeps no state itself, so callers need only this
 * small header.
 */
#include "core/api/logic_overrides.h"

#include "core/logic/overrides.h"
#include "core/logic/shared.h"

namespace zavo::input::logic_services {

void overrides_notify_changed() { zavo::logic::RuntimeOverrides::notify_changed(); }

std::optional<std::string> overrides_get_json(const std::string& user_dir, const std::string& key) {
  return zavo::logic::shared().overrides.get_json(user_dir, key, false);
}

}  // namespace zavo::input::logic_services
