#include "frontend/controller/rime_key_translator.h"

#include <array>
#include <unordered_map>

namespace zavo::frontend {
namespace {

using platform::InputEvent;

const std::unordered_map<uint16_t, int32_t>& nonPrinting() {
  static const std::unordered_map<uint16_t, int32_t> table = [] {
    std::unordered_map<uint16_t, int32_t> t = {
        {51, 0xFF08},  {48, 0xFF09},  {36, 0xFF0D},  {53, 0xFF1B},  {117, 0xFFFF},
        {114, 0xFF6A}, {115, 0xFF50}, {123, 0xFF51}, {126, 0xFF52}, {124, 0xFF53},
        {125, 0xFF54}, {116, 0xFF55}, {121, 0xFF56}, {119, 0xFF57}, {71, 0xFF7F},
        {76, 0xFF8D},  {67, 0xFFAA},  {69, 0xFFAB},  {78, 0xFFAD},  {65, 0xFFAE},
        {75, 0xFFAF},  {81, 0xFFBD},  {91, 0xFFB8},  {92, 0xFFB9},
    };
    for (uint16_t k = 82; k <= 89; ++k) t[k] = 0xFFB0 + (k - 82);
    const uint16_t fkeys[] = {122, 120, 99, 118, 96, 97, 98, 100, 101, 109,
                              103, 111, 105, 107, 113, 106, 64, 79, 80, 90};
    for (int i = 0; i < 20; ++i) t[fkeys[i]] = 0xFFBE + i;
    return t;
  }();
  return table;
}

struct ModifierEntry {
  uint16_t code;
  uint64_t flag;
  int32_t keysym;
};

// Indexed by key code - 54.
constexpr std::array<ModifierEntry, 9> kModifiers = {{
    {54, InputEvent::kCommand, 0xFFEC},
    {55, InputEvent::kCommand, 0xFFEB},
    {56, InputEvent::kShift, 0xFFE1},
    {57, InputEvent::kCapsLock, 0xFFE5},
    {58, InputEvent::kOption, 0xFFE9},
    {59, InputEvent::kControl, 0xFFE3},
    {60, InputEvent::kShift, 0xFFE2},
    {61, InputEvent::kOption, 0xFFEA},
    {62, InputEvent::kControl, 0xFFE4},
}};

// The modifiers table in its documented order (both keys of one modifier, left first).
constexpr std::array<uint16_t, 9> kTableOrder = {56, 60, 59, 62, 58, 61, 55, 54, 57};

// Decodes exactly one Unicode scalar; none for anything else.
std::optional<uint32_t> singleScalar(const std::string& s) {
  if (s.empty()) return std::nullopt;
  unsigned char c = static_cast<unsigned char>(s[0]);
  size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  if (len == 0 || s.size() != len) return std::nullopt;
  uint32_t cp = len == 1 ? c : (c & (0x7F >> len));
  for (size_t i = 1; i < len; ++i) {
    unsigned char d = static_cast<unsigned char>(s[i]);
    if ((d & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (d & 0x3F);
  }
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  return cp;
}

}  // namespace

std::optional<int32_t> nonPrintingKeysym(uint16_t keyCode) {
  auto it = nonPrinting().find(keyCode);
  if (it == nonPrinting().end()) return std::nullopt;
  return it->second;
}

int32_t RimeKeyTranslator::rimeMask(uint64_t flags) {
  int32_t m = 0;
  if (flags & InputEvent::kShift) m |= RimeMask::kShift;
  if (flags & InputEvent::kCapsLock) m |= RimeMask::kLock;
  if (flags & InputEvent::kControl) m |= RimeMask::kControl;
  if (flags & InputEvent::kOption) m |= RimeMask::kAlt;
  if (flags & InputEvent::kCommand) m |= RimeMask::kSuper;
  return m;
}

void RimeKeyTranslator::taintHeldModifiers() {
  taintedModifiers.insert(pressedModifiers.begin(), pressedModifiers.end());
  if (shiftDownKey) shiftTainted = true;
}

std::vector<RimeKey> RimeKeyTranslator::translate(const InputEvent& event, double now) {
  if (event.type == InputEvent::kFlagsChanged)
    return translateModifier(event.keyCode, event.modifierFlags, now);
  if (event.type != InputEvent::kKeyDown) return {};
  taintHeldModifiers();
  if (auto key = translateKeyDown(event.keyCode, event.modifierFlags, event.characters,
                                  event.charactersIgnoringModifiers))
    return {*key};
  return {};
}

std::optional<RimeKey> RimeKeyTranslator::translateKeyDown(
    uint16_t keyCode, uint64_t flags, const std::optional<std::string>& characters,
    const std::optional<std::string>& ignoring) {
  if (flags & InputEvent::kCommand) return std::nullopt;
  int32_t mask = rimeMask(flags);
  if (auto sym = nonPrintingKeysym(keyCode)) return RimeKey{*sym, mask};
  const std::optional<std::string>* text = &characters;
  if ((flags & (InputEvent::kControl | InputEvent::kOption)) || !characters) text = &ignoring;
  if (!*text) return std::nullopt;
  auto c = singleScalar(**text);
  if (!c) return std::nullopt;
  if (*c < 0x20 || (*c >= 0x7F && *c <= 0x9F) || (*c >= 0xF700 && *c <= 0xF8FF))
    return std::nullopt;
  int32_t code = *c < 0x100 ? static_cast<int32_t>(*c) : static_cast<int32_t>(0x1000000 | *c);
  return RimeKey{code, mask};
}

std::vector<RimeKey> RimeKeyTranslator::translateModifier(uint16_t k0, uint64_t flags, double now) {
  const uint64_t changed = flags ^ lastFlags;
  lastFlags = flags;

  const ModifierEntry* entry = nullptr;
  if (k0 >= 54 && k0 <= 62) {
    entry = &kModifiers[k0 - 54];
  } else {
    uint16_t code = 0;
    switch (changed & 0xFFFF0000u) {
      case InputEvent::kCapsLock: code = 57; break;
      case InputEvent::kShift: code = 56; break;
      case InputEvent::kControl: code = 59; break;
      case InputEvent::kOption: code = 58; break;
      case InputEvent::kCommand: code = 55; break;
      default: return {};
    }
    entry = &kModifiers[code - 54];
  }
  const uint16_t K = entry->code;
  const uint64_t F = entry->flag;
  const int32_t S = entry->keysym;
  const int32_t m = rimeMask(flags);

  if (F == InputEvent::kShift) {
    if (flags & InputEvent::kShift) {
      if ((flags & 0x1C0000) || !pressedModifiers.empty()) {
        shiftTainted = true;
        taintedModifiers.insert(pressedModifiers.begin(), pressedModifiers.end());
        if (shiftDownKey) return {};
        shiftDownKey = ShiftKey{K, S};
        shiftDownAt = now;
        return {};
      }
      if (!shiftDownKey) {
        shiftDownKey = ShiftKey{K, S};
        shiftTainted = false;
        shiftDownAt = now;
        return {};
      }
      if (shiftDownKey->code != K) shiftTainted = true;
      return {};
    }
    auto at = shiftDownAt;
    auto key = shiftDownKey;
    bool tainted = shiftTainted;
    shiftDownAt.reset();
    shiftDownKey.reset();
    shiftTainted = false;
    if (tainted || !at || !key) return {};
    double held = now - *at;
    if (!(held <= 0.35)) return {};  // NaN counts as too long
    return {RimeKey{key->keysym, m | RimeMask::kShift}, RimeKey{key->keysym, m | RimeMask::kRelease}};
  }

  if (F == InputEvent::kCapsLock) {
    if (shiftDownKey) shiftTainted = true;
    if (!(changed & InputEvent::kCapsLock)) return {};
    return {RimeKey{0xFFE5, m ^ RimeMask::kLock}};
  }

  if (shiftDownKey) shiftTainted = true;
  if (flags & F) {
    if (pressedModifiers.count(K)) {
      pressedModifiers.erase(K);
      if (taintedModifiers.erase(K)) return {};
      return {RimeKey{S, m | RimeMask::kRelease}};
    }
    if (!pressedModifiers.empty()) {
      taintedModifiers.insert(pressedModifiers.begin(), pressedModifiers.end());
      taintedModifiers.insert(K);
    }
    pressedModifiers.insert(K);
    return {RimeKey{S, m}};
  }
  bool wasTainted = false;
  for (uint16_t code : kTableOrder) {
    if (kModifiers[code - 54].flag != F) continue;
    pressedModifiers.erase(code);
    if (taintedModifiers.erase(code)) wasTainted = true;
  }
  if (wasTainted) return {};
  return {RimeKey{S, m | RimeMask::kRelease}};
}

}  // namespace zavo::frontend
