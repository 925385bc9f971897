// Shortcut specs in librime's key notation ("Control+Shift+3", "bracketleft").
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/services/json/flat_json.h"
#include "core/services/settings/catalogue.h"

namespace zavo::input::settings {

bool valid_key_spec(std::string_view shortcut);
// Modifier letters in the order C, A, S, W, then "|", then the base key.
std::string canonical_key(std::string_view shortcut);
// The fixed use a shortcut collides with, if any.
std::optional<std::string> fixed_key_use(const Field& field, std::string_view shortcut);

struct KeyCheck {
  bool ok = false;
  std::string value;  // accepted shortcut as typed (trimmed) when ok, else the message
};
KeyCheck check_key_value(const Field& field, const json::Value& v);

}  // namespace zavo::input::settings
