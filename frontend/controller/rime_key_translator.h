#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/imk/text_client.h"

namespace zavo::frontend {

// A key as librime sees it: an X11 key symbol and librime's modifier mask.
struct RimeKey {
  int32_t code = 0;
  int32_t modifiers = 0;
  bool operator==(const RimeKey&) const = default;
};

namespace RimeMask {
inline constexpr int32_t kShift = 1;
inline constexpr int32_t kLock = 2;
inline constexpr int32_t kControl = 4;
inline constexpr int32_t kAlt = 8;
inline constexpr int32_t kSuper = 0x4000000;
inline constexpr int32_t kRelease = 0x40000000;
}  // namespace RimeMask

// Turns host key and modifier events into the keys the core receives. Lone modifier taps
// become a press and a release; releases of modifiers used in a chord are dropped.
struct RimeKeyTranslator {
  struct ShiftKey {
    uint16_t code = 0;
    int32_t keysym = 0;
  };

  uint64_t lastFlags = 0;
  std::set<uint16_t> pressedModifiers;
  std::set<uint16_t> taintedModifiers;
  std::optional<double> shiftDownAt;
  std::optional<ShiftKey> shiftDownKey;
  bool shiftTainted = false;

  // `now` is the system uptime in seconds when the caller handles the event.
  std::vector<RimeKey> translate(const platform::InputEvent& event, double now);
  std::vector<RimeKey> translateModifier(uint16_t keyCode, uint64_t flags, double now);
  static std::optional<RimeKey> translateKeyDown(uint16_t keyCode, uint64_t flags,
                                                 const std::optional<std::string>& characters,
                                                 const std::optional<std::string>& ignoring);
  static int32_t rimeMask(uint64_t flags);
  // A click or a typed key ends a modifier tap.
  void taintHeldModifiers();
};

// The key symbol of a non-printing key, by host key code.
std::optional<int32_t> nonPrintingKeysym(uint16_t keyCode);

}  // namespace zavo::frontend
