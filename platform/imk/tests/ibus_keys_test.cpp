#include <gtest/gtest.h>

#include "platform/imk/ibus_keys.h"

namespace zavo::platform {
namespace {

constexpr uint32_t kRelease = IBusKeyMapper::kReleaseMask;

TEST(IBusKeys, KeysMapOntoTheControllersKeyCodes) {
  struct Case {
    uint32_t keyval;
    uint16_t code;
  } cases[] = {
      {0xFF08, 51}, {0xFF09, 48}, {0xFF0D, 36}, {0xFF1B, 53}, {0xFFFF, 117}, {0xFF51, 123},
      {0xFF8D, 76}, {0xFFB5, 87}, {0xFFB8, 91}, {0xFFBE, 122}, {0xFFD1, 90}, {0x20, 49},
      {'a', InputEvent::kNoKeyCode}, {0x1004E2D, InputEvent::kNoKeyCode},
  };
  for (const auto& c : cases) EXPECT_EQ(IBusKeyMapper::keyCodeFor(c.keyval), c.code) << c.keyval;
}

TEST(IBusKeys, KeyPressesCarryCharactersAndFlags) {
  IBusKeyMapper m;
  auto e = m.map('a', 38, IBusKeyMapper::kControlMask | IBusKeyMapper::kMod1Mask, 'a');
  ASSERT_TRUE(e);
  EXPECT_EQ(e->type, InputEvent::kKeyDown);
  EXPECT_EQ(e->modifierFlags, InputEvent::kControl | InputEvent::kOption);
  EXPECT_EQ(e->charactersIgnoringModifiers, "a");
  e = m.map(0x1004E2D, 0, 0, 0x4E2D);
  EXPECT_EQ(e->characters, "\xE4\xB8\xAD");
  e = m.map(0xFF51, 113, IBusKeyMapper::kSuperMask, 0);
  EXPECT_EQ(e->keyCode, 123);
  EXPECT_EQ(e->modifierFlags, InputEvent::kCommand);
  EXPECT_FALSE(e->characters);
  EXPECT_FALSE(m.map('a', 38, kRelease, 'a'));  // key releases are not asked for
}

TEST(IBusKeys, ModifierKeysBecomeFlagsChangedWithTheStateAfterTheEvent) {
  IBusKeyMapper m;
  auto down = m.map(0xFFE1, 50, 0, 0);
  ASSERT_TRUE(down);
  EXPECT_EQ(down->type, InputEvent::kFlagsChanged);
  EXPECT_EQ(down->keyCode, 56);
  EXPECT_EQ(down->modifierFlags, InputEvent::kShift);
  // the other Shift key while one is held, then its release: Shift stays
  EXPECT_EQ(m.map(0xFFE2, 62, IBusKeyMapper::kShiftMask, 0)->modifierFlags, InputEvent::kShift);
  EXPECT_EQ(m.map(0xFFE2, 62, IBusKeyMapper::kShiftMask | kRelease, 0)->modifierFlags,
            InputEvent::kShift);
  auto up = m.map(0xFFE1, 50, IBusKeyMapper::kShiftMask | kRelease, 0);
  EXPECT_EQ(up->keyCode, 56);
  EXPECT_EQ(up->modifierFlags, 0u);
  // Caps Lock: one event at the press with the new state, none at the release
  EXPECT_EQ(m.map(0xFFE5, 66, 0, 0)->modifierFlags, InputEvent::kCapsLock);
  EXPECT_FALSE(m.map(0xFFE5, 66, IBusKeyMapper::kLockMask | kRelease, 0));
  EXPECT_EQ(m.map(0xFFE5, 66, IBusKeyMapper::kLockMask, 0)->modifierFlags, 0u);
  // a key held when focus came and released elsewhere is forgotten by the next state
  m.map(0xFFE3, 37, 0, 0);
  auto letter = m.map('x', 53, 0, 'x');
  EXPECT_EQ(letter->modifierFlags, 0u);
  EXPECT_EQ(m.map(0xFFE9, 64, 0, 0)->modifierFlags, InputEvent::kOption);
}

}  // namespace
}  // namespace zavo::platform
