#pragma once

#include <cstdint>
#include <optional>
#include <set>

#include "platform/imk/text_client.h"

namespace zavo::platform {

// Turns IBus key events (an X11 key symbol, the hardware key code and the modifier state
// before the event) into the input controller's events: key codes of the translation tables,
// their modifier flags, flags-changed events for modifier keys. It remembers which modifier
// keys are down, because X11 reports the state before each event, not after it.
class IBusKeyMapper {
 public:
  // X11 / IBus state bits.
  static constexpr uint32_t kShiftMask = 1u << 0, kLockMask = 1u << 1, kControlMask = 1u << 2,
                            kMod1Mask = 1u << 3, kMod4Mask = 1u << 6, kSuperMask = 1u << 26,
                            kReleaseMask = 1u << 30;

  // None for events the controller does not ask for (releases of ordinary keys, Caps Lock's
  // release). `unicode` is the character of the key symbol, 0 for none.
  std::optional<InputEvent> map(uint32_t keyval, uint32_t keycode, uint32_t state,
                                uint32_t unicode);
  void reset() { held_.clear(); }

  // The host key code for an X11 key symbol, kNoKeyCode for keys without one.
  static uint16_t keyCodeFor(uint32_t keyval);
  // The modifier flags that the state bits name.
  static uint64_t flagsFor(uint32_t state);

 private:
  uint64_t heldFlags() const;
  std::set<uint16_t> held_;
};

}  // namespace zavo::platform
