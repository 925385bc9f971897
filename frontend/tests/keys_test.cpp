/*
 * Feeds key-down and flags-changed events into the key translator and checks the keysym and mask
 * pairs that come out. The translator keeps state between events: which modifiers are held, when a
 * press began and whether something else happened meanwhile. A sequence must therefore go through
 * one translator in order, with the time in seconds passed beside the event, while separate cases
 * start with a new one.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "frontend/controller/rime_key_translator.h"

namespace zavo::frontend {
namespace {

using platform::InputEvent;
using Keys = std::vector<RimeKey>;
constexpr uint64_t kShift = InputEvent::kShift, kControl = InputEvent::kControl,
                   kOption = InputEvent::kOption, kCommand = InputEvent::kCommand,
                   kCaps = InputEvent::kCapsLock;
constexpr int32_t mShift = RimeMask::kShift, mControl = RimeMask::kControl,
                  mRelease = RimeMask::kRelease, mLock = RimeMask::kLock;

InputEvent keyDown(uint16_t code, uint64_t flags, std::optional<std::string> chars,
                   std::optional<std::string> ignoring) {
  InputEvent e;
  e.type = InputEvent::kKeyDown;
  e.keyCode = code;
  e.modifierFlags = flags;
  e.characters = std::move(chars);
  e.charactersIgnoringModifiers = std::move(ignoring);
  return e;
}

// Press and release arrive as the same event type. The flags describe the state after the change,
// so a set bit usually means a press and a cleared one a release.
InputEvent flagsChanged(uint16_t code, uint64_t flags) {
  InputEvent e;
  e.type = InputEvent::kFlagsChanged;
  e.keyCode = code;
  e.modifierFlags = flags;
  return e;
}

TEST(Keys, NonPrintingTableHasItsFiftyTwoKeys) {
  const std::pair<uint16_t, int32_t> table[] = {
      {51, 0xFF08}, {48, 0xFF09}, {36, 0xFF0D}, {53, 0xFF1B}, {117, 0xFFFF}, {114, 0xFF6A},
      {115, 0xFF50}, {123, 0xFF51}, {126, 0xFF52}, {124, 0xFF53}, {125, 0xFF54}, {116, 0xFF55},
      {121, 0xFF56}, {119, 0xFF57}, {71, 0xFF7F}, {76, 0xFF8D}, {67, 0xFFAA}, {69, 0xFFAB},
      {78, 0xFFAD}, {65, 0xFFAE}, {75, 0xFFAF}, {81, 0xFFBD}, {82, 0xFFB0}, {83, 0xFFB1},
      {84, 0xFFB2}, {85, 0xFFB3}, {86, 0xFFB4}, {87, 0xFFB5}, {88, 0xFFB6}, {89, 0xFFB7},
      {91, 0xFFB8}, {92, 0xFFB9}, {122, 0xFFBE}, {120, 0xFFBF}, {99, 0xFFC0}, {118, 0xFFC1},
      {96, 0xFFC2}, {97, 0xFFC3}, {98, 0xFFC4}, {100, 0xFFC5}, {101, 0xFFC6}, {109, 0xFFC7},
      {103, 0xFFC8}, {111, 0xFFC9}, {105, 0xFFCA}, {107, 0xFFCB}, {113, 0xFFCC}, {106, 0xFFCD},
      {64, 0xFFCE}, {79, 0xFFCF}, {80, 0xFFD0}, {90, 0xFFD1},
  };
  static_assert(std::size(table) == 52);
  int found = 0;
  // The scan over 256 codes rules out extra entries, and the loop below checks the expected ones,
  // so together they pin the table exactly.
  for (uint16_t code = 0; code < 256; ++code)
    if (nonPrintingKeysym(code)) ++found;
  EXPECT_EQ(found, 52);
  for (auto [code, sym] : table) {
    EXPECT_EQ(nonPrintingKeysym(code), sym) << code;
    // The table wins over the characters and carries the mask.
    EXPECT_EQ(RimeKeyTranslator::translateKeyDown(code, kShift, "5", "5"), (RimeKey{sym, mShift}));
  }
}

TEST(Keys, ModifierTapsArePressAndRelease) {
  struct Case {
    uint16_t code;
    uint64_t flag;
    int32_t sym;
    int32_t bit;
  } cases[] = {
      {59, kControl, 0xFFE3, mControl}, {62, kControl, 0xFFE4, mControl},
      {58, kOption, 0xFFE9, RimeMask::kAlt}, {61, kOption, 0xFFEA, RimeMask::kAlt},
      {55, kCommand, 0xFFEB, RimeMask::kSuper}, {54, kCommand, 0xFFEC, RimeMask::kSuper},
  };
  for (const auto& c : cases) {
    RimeKeyTranslator t;
    // These modifiers are reported at once on the press, with their own bit in the mask. The
    // release has lost that bit and carries the release mask instead.
    EXPECT_EQ(t.translate(flagsChanged(c.code, c.flag), 1), (Keys{{c.sym, c.bit}})) << c.code;
    EXPECT_EQ(t.translate(flagsChanged(c.code, 0), 1.1), (Keys{{c.sym, mRelease}})) << c.code;
  }
  // Shift is held back: its press gives nothing, and a short release gives press and release
  // together. A Shift used for typing a capital thus never shows up as a tap.
  for (auto [code, sym] : {std::pair{56, 0xFFE1}, std::pair{60, 0xFFE2}}) {
    RimeKeyTranslator t;
    EXPECT_EQ(t.translate(flagsChanged(code, kShift), 1), Keys{});
    EXPECT_EQ(t.translate(flagsChanged(code, 0), 1.2), (Keys{{sym, mShift}, {sym, mRelease}}));
  }
}

TEST(Keys, ShiftTapEndsAtThirtyFiveHundredths) {
  for (auto [up, reported] : {std::pair{10.35, true}, std::pair{10.36, false}}) {
    RimeKeyTranslator t;
    EXPECT_TRUE(t.translate(flagsChanged(56, kShift), 10.00).empty());
    EXPECT_EQ(t.translate(flagsChanged(56, 0), up).size(), reported ? 2u : 0u) << up;
  }
  RimeKeyTranslator t;  // a clock that is not a number never makes a tap
  t.translate(flagsChanged(56, kShift), 1);
  // Comparisons with NaN are false, so a tap has to be accepted by a comparison that holds, not
  // rejected by one that fails.
  EXPECT_TRUE(t.translate(flagsChanged(56, 0), std::nan("")).empty());
}

TEST(Keys, ChordsTaintTaps) {
  {  // two Shift keys
    RimeKeyTranslator t;
    EXPECT_TRUE(t.translate(flagsChanged(56, kShift), 1).empty());
    EXPECT_TRUE(t.translate(flagsChanged(60, kShift), 1).empty());
    // The second Shift goes up while the first is still down, so the Shift flag stays set. The
    // flag alone cannot tell this release from a press; the key code and the remembered state
    // must.
    EXPECT_TRUE(t.translate(flagsChanged(60, kShift), 1).empty());
    EXPECT_TRUE(t.translate(flagsChanged(56, 0), 1.1).empty());
  }
  {  // Control inside a Shift press
    RimeKeyTranslator t;
    t.translate(flagsChanged(56, kShift), 1);
    EXPECT_EQ(t.translate(flagsChanged(59, kShift | kControl), 1), (Keys{{0xFFE3, mShift | mControl}}));
    EXPECT_EQ(t.translate(flagsChanged(59, kShift), 1), (Keys{{0xFFE3, mShift | mRelease}}));
    EXPECT_TRUE(t.translate(flagsChanged(56, 0), 1.1).empty());
  }
  {  // Shift inside a Control press
    RimeKeyTranslator t;
    EXPECT_EQ(t.translate(flagsChanged(59, kControl), 1).size(), 1u);
    // Shift pressed inside Control is silent and spoils both keys: neither its own release nor the
    // later Control release is reported.
    EXPECT_TRUE(t.translate(flagsChanged(56, kShift | kControl), 1).empty());
    EXPECT_TRUE(t.translate(flagsChanged(56, kControl), 1.1).empty());
    EXPECT_TRUE(t.translate(flagsChanged(59, 0), 1.2).empty());
  }
  {  // both Control keys
    RimeKeyTranslator t;
    EXPECT_EQ(t.translate(flagsChanged(59, kControl), 1), (Keys{{0xFFE3, mControl}}));
    EXPECT_EQ(t.translate(flagsChanged(62, kControl), 1), (Keys{{0xFFE4, mControl}}));
    // The other Control is still down, so the flag remains set here too, and neither release is
    // reported.
    EXPECT_TRUE(t.translate(flagsChanged(62, kControl), 1).empty());
    EXPECT_TRUE(t.translate(flagsChanged(59, 0), 1).empty());
  }
  {  // Control held while a letter is typed: the letter goes, the release does not
    RimeKeyTranslator t;
    t.translate(flagsChanged(59, kControl), 1);
    // With Control held the characters hold the control code 1, so the key is taken from the
    // characters without modifiers, which gives 'a' plus the Control bit.
    EXPECT_EQ(t.translate(keyDown(0, kControl, "\x01", "a"), 1), (Keys{{'a', mControl}}));
    EXPECT_TRUE(t.translate(flagsChanged(59, 0), 1).empty());
  }
  {  // a letter typed while Shift is held, and a click, end the Shift tap
    RimeKeyTranslator t;
    t.translate(flagsChanged(56, kShift), 1);
    EXPECT_EQ(t.translate(keyDown(0, kShift, "A", "A"), 1), (Keys{{'A', mShift}}));
    EXPECT_TRUE(t.translate(flagsChanged(56, 0), 1.1).empty());
    t.translate(flagsChanged(56, kShift), 2);
    t.taintHeldModifiers();
    EXPECT_TRUE(t.translate(flagsChanged(56, 0), 2.1).empty());
  }
}

TEST(Keys, CapsLockReportsTheStateBeforeTheToggle) {
  RimeKeyTranslator t;
  // The event already shows the new state, so the mask is its opposite: switching on gives 0 and
  // switching off gives the lock bit.
  EXPECT_EQ(t.translate(flagsChanged(57, kCaps), 1), (Keys{{0xFFE5, 0}}));
  EXPECT_EQ(t.translate(flagsChanged(57, 0), 2), (Keys{{0xFFE5, mLock}}));
  // a flags event of an unknown key with several flags changed at once is nothing
  EXPECT_TRUE(t.translate(flagsChanged(0, kShift | kControl), 3).empty());
  EXPECT_TRUE(t.translate(flagsChanged(0, 0x800000), 3).empty());  // Function only
}

TEST(Keys, KeyDownCharacters) {
  // Option+E takes the plain "e" (0x65) rather than the accent it would type, while the caps lock
  // letter takes "A" from the characters. Latin-1 code points are their own keysym, so e acute is
  // 0xE9; others add 0x1000000, so U+4E2D becomes 0x1004E2D. Text of two code points gives
  // nothing, and Command suppresses even a key from the table, such as 117.
  struct Case {
    const char* name;
    uint16_t code;
    uint64_t flags;
    std::optional<std::string> chars, ignoring;
    std::optional<RimeKey> want;
  } cases[] = {
      {"Option+E", 14, kOption, "\xC2\xB4", "e", RimeKey{0x65, RimeMask::kAlt}},
      {"Shift+1", 18, kShift, "!", "!", RimeKey{0x21, mShift}},
      {"e acute", 0xFFFF, 0, "\xC3\xA9", "\xC3\xA9", RimeKey{0xE9, 0}},
      {"U+4E2D", 0xFFFF, 0, "\xE4\xB8\xAD", "\xE4\xB8\xAD", RimeKey{0x1004E2D, 0}},
      {"combining", 0xFFFF, 0, "e\xCC\x81", "e\xCC\x81", std::nullopt},
      {"Command+Forward Delete", 117, kCommand, std::nullopt, std::nullopt, std::nullopt},
      {"Command+V", 9, kCommand, "v", "v", std::nullopt},
      {"Keypad 5", 87, 0, "5", "5", RimeKey{0xFFB5, 0}},
      {"space", 49, 0, " ", " ", RimeKey{0x20, 0}},
      {"control character", 0xFFFF, 0, "\x1f", "\x1f", std::nullopt},
      {"C1 control", 0xFFFF, 0, "\xC2\x85", "\xC2\x85", std::nullopt},
      {"private-use function key", 0xFFFF, 0, "\xEF\x9C\x80", "\xEF\x9C\x80", std::nullopt},
      {"no characters", 0xFFFF, 0, std::nullopt, "q", RimeKey{'q', 0}},
      {"none at all", 0xFFFF, kControl, std::nullopt, std::nullopt, std::nullopt},
      {"caps lock letter", 0, kCaps, "A", "a", RimeKey{'A', mLock}},
  };
  for (const auto& c : cases) {
    RimeKeyTranslator t;
    auto got = t.translate(keyDown(c.code, c.flags, c.chars, c.ignoring), 1);
    EXPECT_EQ(got, c.want ? Keys{*c.want} : Keys{}) << c.name;
  }
}

}  // namespace
}  // namespace zavo::frontend
