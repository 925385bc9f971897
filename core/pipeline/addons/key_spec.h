#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace zavo::addons {

// A key binding read from a schema: an X11 keysym and librime's modifier mask.
struct KeySpec {
    uint32_t keysym = 0;
    uint32_t mask = 0;
    friend bool operator==(const KeySpec&, const KeySpec&) = default;
};

// "Control+d", "{Control+Shift+Return}", "Super+space". Modifier and key names are
// case-sensitive; the plus key is written "plus". Nothing for a malformed text.
std::optional<KeySpec> parse_key_spec(std::string_view text);

// A printable ASCII character stands for itself; longer names come from a fixed table of X11
// keysym names. 0 for anything else.
uint32_t keysym_from_name(std::string_view name);

// The character on the same US-keyboard key without Shift ("%" gives "5", "Q" gives "q"); every
// other value is returned unchanged.
int unshift_us(int ch);

}  // namespace zavo::addons
