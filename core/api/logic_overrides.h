// What the core's C interface uses of the reranking logic (its runtime overrides).
#pragma once

namespace zavo::input::logic_services {

// Makes every session re-read its runtime overrides at its next use.
void overrides_notify_changed();

}  // namespace zavo::input::logic_services

#include <optional>
#include <string>

namespace zavo::input::logic_services {

// The runtime override of a key of the "rime_ice" schema as a JSON token, or none.
std::optional<std::string> overrides_get_json(const std::string& user_dir, const std::string& key);

}  // namespace zavo::input::logic_services
