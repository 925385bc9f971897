#include "platform/imk/ibus_keys.h"

#include <string>
#include <unordered_map>

#include "platform/imk/utf8.h"

namespace zavo::platform {
namespace {

const std::unordered_map<uint32_t, uint16_t>& keyCodes() {
  static const std::unordered_map<uint32_t, uint16_t> table = [] {
    std::unordered_map<uint32_t, uint16_t> t = {
        {0xFF08, 51},  {0xFF09, 48},  {0xFE20, 48},  {0xFF0D, 36},  {0xFF1B, 53},
        {0xFFFF, 117}, {0xFF6A, 114}, {0xFF50, 115}, {0xFF51, 123}, {0xFF52, 126},
        {0xFF53, 124}, {0xFF54, 125}, {0xFF55, 116}, {0xFF56, 121}, {0xFF57, 119},
        {0xFF7F, 71},  {0xFF8D, 76},  {0xFFAA, 67},  {0xFFAB, 69},  {0xFFAD, 78},
        {0xFFAE, 65},  {0xFFAF, 75},  {0xFFBD, 81},  {0xFFB8, 91},  {0xFFB9, 92},
        {0x20, 49},
        // modifiers
        {0xFFE1, 56},  {0xFFE2, 60},  {0xFFE3, 59},  {0xFFE4, 62},  {0xFFE5, 57},
        {0xFFE9, 58},  {0xFFEA, 61},  {0xFFE7, 58},  {0xFFE8, 61},  {0xFE03, 61},
        {0xFFEB, 55},  {0xFFEC, 54},
    };
    for (uint16_t i = 0; i < 8; ++i) t[0xFFB0 + i] = 82 + i;
    const uint16_t fkeys[] = {122, 120, 99, 118, 96, 97, 98, 100, 101, 109,
                              103, 111, 105, 107, 113, 106, 64, 79, 80, 90};
    for (uint32_t i = 0; i < 20; ++i) t[0xFFBE + i] = fkeys[i];
    return t;
  }();
  return table;
}

struct Modifier {
  uint16_t left, right;
  uint64_t flag;
  uint32_t mask;
};
constexpr Modifier kGroups[] = {
    {56, 60, InputEvent::kShift, IBusKeyMapper::kShiftMask},
    {59, 62, InputEvent::kControl, IBusKeyMapper::kControlMask},
    {58, 61, InputEvent::kOption, IBusKeyMapper::kMod1Mask},
    {55, 54, InputEvent::kCommand, IBusKeyMapper::kMod4Mask | IBusKeyMapper::kSuperMask},
};

bool isModifierKey(uint16_t code) { return code >= 54 && code <= 62 && code != 57; }

}  // namespace

uint16_t IBusKeyMapper::keyCodeFor(uint32_t keyval) {
  auto it = keyCodes().find(keyval);
  return it == keyCodes().end() ? InputEvent::kNoKeyCode : it->second;
}

uint64_t IBusKeyMapper::flagsFor(uint32_t state) {
  uint64_t f = 0;
  if (state & kLockMask) f |= InputEvent::kCapsLock;
  for (const auto& g : kGroups)
    if (state & g.mask) f |= g.flag;
  return f;
}

uint64_t IBusKeyMapper::heldFlags() const {
  uint64_t f = 0;
  for (const auto& g : kGroups)
    if (held_.count(g.left) || held_.count(g.right)) f |= g.flag;
  return f;
}

std::optional<InputEvent> IBusKeyMapper::map(uint32_t keyval, uint32_t keycode, uint32_t state,
                                             uint32_t unicode) {
  const bool release = state & kReleaseMask;
  // A modifier the state no longer shows was released where we could not see it.
  for (const auto& g : kGroups) {
    if (!(state & g.mask)) {
      held_.erase(g.left);
      held_.erase(g.right);
    }
  }
  const uint16_t code = keyCodeFor(keyval);
  InputEvent e;
  e.keyCode = code;
  if (code == 57) {  // Caps Lock: one event per toggle, at the press
    if (release) return std::nullopt;
    e.type = InputEvent::kFlagsChanged;
    e.modifierFlags = (flagsFor(state) & ~InputEvent::kCapsLock) | heldFlags() |
                      ((state & kLockMask) ? 0 : InputEvent::kCapsLock);
    return e;
  }
  if (isModifierKey(code)) {
    if (release) held_.erase(code);
    else held_.insert(code);
    e.type = InputEvent::kFlagsChanged;
    e.modifierFlags = (state & kLockMask ? InputEvent::kCapsLock : 0) | heldFlags();
    return e;
  }
  if (release) return std::nullopt;
  e.type = InputEvent::kKeyDown;
  e.modifierFlags = flagsFor(state);
  if (unicode) {
    std::string text;
    appendUtf8(text, unicode);
    e.characters = text;
    e.charactersIgnoringModifiers = e.characters;
  }
  return e;
}

}  // namespace zavo::platform
