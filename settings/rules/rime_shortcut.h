#pragma once

// Shortcuts in librime's key-binding notation ("Control+Alt+grave") and their display text.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class QKeyEvent;

namespace zavo::settings {

// One key press as the recorder sees it: modifier bits, the key code, the characters typed and
// the characters of the key ignoring modifiers (Shift still counts).
struct ShortcutKeyPress {
  static constexpr uint64_t capsLock = 0x10000, shift = 0x20000, control = 0x40000,
                            option = 0x80000, command = 0x100000;
  uint64_t modifierFlags = 0;
  uint16_t keyCode = 0xFFFF;  // none of the named keys
  std::optional<std::string> characters, charactersIgnoringModifiers;
};

namespace RimeShortcutFormatter {

std::optional<std::string> rimeString(const ShortcutKeyPress& press);
std::string displayString(const std::string& keyString);

// Ctrl is librime's Control, Alt is Alt, Super stands where Command does; the X11 lock is
// Caps Lock; the characters ignoring modifiers are the key's Shift-level symbol.
ShortcutKeyPress keyPress(const QKeyEvent& event);

}  // namespace RimeShortcutFormatter

struct EditableShortcutSpec {
  std::string label, settingKey, defaultRimeKey, help;
};
struct ShortcutItem {
  std::string label;
  std::vector<std::string> keys;
  std::string help;
};
struct ShortcutGroup {
  std::string title;
  std::vector<ShortcutItem> items;
  std::optional<std::string> footer;
};

const std::vector<EditableShortcutSpec>& editableShortcuts();
const std::vector<ShortcutGroup>& readonlyShortcutGroups();

}  // namespace zavo::settings
