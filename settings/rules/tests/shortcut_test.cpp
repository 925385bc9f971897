// Key strings from key presses, their display text, and the shortcut tables.
#include <gtest/gtest.h>

#include <QKeyEvent>

#include "settings/rules/rime_shortcut.h"

namespace zavo::settings {
namespace {

using P = ShortcutKeyPress;
namespace F = RimeShortcutFormatter;

// Tables of cases drive the formatter in both directions. Presses, built by hand or converted from
// a QKeyEvent, go through rimeString to a key string or to nullopt, and stored key strings go
// through displayString to the symbols a user sees. The last test passes some of the shortcut
// tables' default keys through displayString too, so table and formatter have to agree. This
// helper takes the two character fields separately because modifiers can make them differ.
P press(uint64_t flags, uint16_t code, std::optional<std::string> chars,
        std::optional<std::string> ignoring) {
  P p;
  p.modifierFlags = flags;
  p.keyCode = code;
  p.characters = std::move(chars);
  p.charactersIgnoringModifiers = std::move(ignoring);
  return p;
}

TEST(RimeShortcutFormatter, KeyStringsFromPresses) {
  struct Case {
    P p;
    // An empty optional means the press has no key string. Control+d comes with "\x04" as its
    // characters and "d" without modifiers, and the result uses the "d". Code 117 carries no
    // characters and still gives "Delete", so that name comes from the key code.
    std::optional<std::string> want;
  } cases[] = {
      {press(P::control, 2, "\x04", "d"), "Control+d"},
      {press(P::control | P::option, 50, "`", "`"), "Control+Alt+grave"},
      {press(P::control, 117, std::nullopt, std::nullopt), "Control+Delete"},
      {press(0, 51, "\x7f", "\x7f"), "BackSpace"},
      {press(0, 33, "[", "["), "bracketleft"},
      {press(P::shift, 48, "\t", "\t"), "Shift+Tab"},
      {press(P::option, 0, "å", "a"), "Alt+a"},
      {press(P::command, 12, "q", "q"), std::nullopt},
      {press(P::command | P::control, 117, {}, {}), std::nullopt},
      {press(P::control | P::shift, 20, "#", "#"), "Control+Shift+numbersign"},
      {press(0, 49, " ", " "), "space"},
      {press(P::shift, 49, " ", " "), "Shift+space"},
      {press(0, 122, {}, {}), "F1"},
      {press(0, 111, {}, {}), "F12"},
      {press(0, 105, {}, {}), std::nullopt},                        // F13
      {press(P::control, 53, "\x1b", "\x1b"), std::nullopt},        // Escape with a modifier
      {press(0, 76, "\x03", "\x03"), std::nullopt},                 // keypad Enter
      {press(0, 0, "é", "é"), std::nullopt},
      {press(0, 0, "€", "€"), std::nullopt},
      {press(0, 0, "ab", "ab"), std::nullopt},
      {press(0, 0, "", "D"), "D"},
      {press(0, 0, std::nullopt, std::nullopt), std::nullopt},
  };
  for (const auto& c : cases) {
    // The dash marks absent characters in a failure message, which keeps them apart from an empty
    // string.
    EXPECT_EQ(F::rimeString(c.p), c.want) << c.p.keyCode << " " << c.p.characters.value_or("-");
  }
}

TEST(RimeShortcutFormatter, KeyEventsOfQt) {
  struct Case {
    int key;
    Qt::KeyboardModifiers mods;
    QString text;
    // These cases cover the whole chain from Qt event to key string. Alt with Key_A and the text
    // "å" must still give "Alt+a", so the letter can't be taken from the text.
    std::optional<std::string> want;
  } cases[] = {
      {Qt::Key_NumberSign, Qt::ControlModifier | Qt::ShiftModifier, "\x1c", "Control+Shift+numbersign"},
      {Qt::Key_A, Qt::AltModifier, "å", "Alt+a"},
      {Qt::Key_D, Qt::ControlModifier, "\x04", "Control+d"},
      {Qt::Key_QuoteLeft, Qt::ControlModifier | Qt::AltModifier, "`", "Control+Alt+grave"},
      {Qt::Key_Delete, Qt::ControlModifier, "", "Control+Delete"},
      {Qt::Key_Backtab, Qt::ShiftModifier, "", "Shift+Tab"},
      {Qt::Key_BracketLeft, Qt::NoModifier, "[", "bracketleft"},
      {Qt::Key_Q, Qt::MetaModifier, "q", std::nullopt},  // Super stands for Command
      {Qt::Key_Enter, Qt::NoModifier, "\r", std::nullopt},
      {Qt::Key_F13, Qt::NoModifier, "", std::nullopt},
  };
  for (const auto& c : cases) {
    QKeyEvent e(QEvent::KeyPress, c.key, c.mods, c.text);
    EXPECT_EQ(F::rimeString(F::keyPress(e)), c.want) << c.key;
  }
  QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier, "\x1b");
  EXPECT_EQ(F::keyPress(esc).keyCode, 53);
}

TEST(RimeShortcutFormatter, DisplayText) {
  struct Case {
    // Letters turn upper case only behind a modifier: "d" stays "d", while "Control+d" becomes
    // "⌃D". Outer braces and blanks are dropped, an unknown modifier such as Hyper vanishes, and a
    // lone "+" is a key rather than a separator.
    std::string in, out;
  } cases[] = {
      {"Control+Alt+grave", "⌃⌥`"}, {"Control+d", "⌃D"},    {"{Control+d}", "⌃D"},
      {"d", "d"},                   {"Control+Delete", "⌃⌦"}, {"bracketleft", "["},
      {"Control+Shift+3", "⌃⇧3"},   {"Shift+Tab", "⇧Tab"},   {"", ""},
      {"  ", ""},                   {"{}", ""},              {"+", "+"},
      {"Hyper+a", "a"},             {"Super+q", "⌘Q"},       {"Shift+exclam", "⇧exclam"},
      {"BackSpace", "退格"},
  };
  for (const auto& c : cases) EXPECT_EQ(F::displayString(c.in), c.out) << c.in;
}

TEST(ShortcutTables, RowsAndDefaults) {
  // This has to be an ASSERT, as the lines below index up to row 10. They also fix the order of
  // the table, so moving a row breaks them.
  ASSERT_EQ(editableShortcuts().size(), 11u);
  EXPECT_EQ(editableShortcuts()[0].settingKey, "key_binder/drop_cand");
  EXPECT_EQ(F::displayString(editableShortcuts()[5].defaultRimeKey), "[");
  EXPECT_EQ(F::displayString(editableShortcuts()[6].defaultRimeKey), "]");
  EXPECT_EQ(F::displayString(editableShortcuts()[10].defaultRimeKey), "⌃⌥`");
  ASSERT_EQ(readonlyShortcutGroups().size(), 2u);
  EXPECT_EQ(readonlyShortcutGroups()[0].items.size(), 8u);
  EXPECT_EQ(readonlyShortcutGroups()[1].items.size(), 10u);
  EXPECT_EQ(readonlyShortcutGroups()[0].items[0].keys,
            (std::vector<std::string>{"1–9", "0"}));
  EXPECT_EQ(readonlyShortcutGroups()[1].items[9].keys, (std::vector<std::string>{"lin`m"}));
  int helpless = 0;
  for (const auto& g : readonlyShortcutGroups()) {
    // Each empty help text adds 1, so the total of 5 changes when a fixed row gains or loses its
    // help.
    for (const auto& i : g.items) helpless += i.help.empty();
  }
  EXPECT_EQ(helpless, 5);
}

}  // namespace
}  // namespace zavo::settings
