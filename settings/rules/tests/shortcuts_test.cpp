// The shortcuts page over the real core: recording, refusing, cancelling, resetting, and a new
// binding written through the core with the input method told.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QKeyEvent>
#include <QTest>

#include "settings/rules/shortcuts_view.h"
#include "settings/store/settings_store.h"
#include "settings/tests/support.h"

namespace zavo::settings {
namespace {

using test::BusRecorder;
using test::TempDir;
using P = ShortcutKeyPress;

// A ShortcutsView runs over a store in a temporary directory, so a recorded key can be followed
// from a row's button through the page's one recorder into the stored values and back to the
// button's text. Some presses go straight to the recorder's handle, whose result tells whether the
// press was consumed; others are sent as Qt events to a widget outside the page. This helper gives
// both character fields the same text.
P press(uint64_t flags, uint16_t code, std::string chars) {
  P p;
  p.modifierFlags = flags;
  p.keyCode = code;
  p.characters = chars;
  p.charactersIgnoringModifiers = chars;
  return p;
}

class ShortcutsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::application<QApplication>();
    test::useRealCore();
    store = std::make_unique<SettingsStore>(dir.path, dir / "rime", [](bool) {});
  }
  // Members are destroyed in reverse order, so the directory outlives the store that works in it.
  TempDir dir;
  std::unique_ptr<SettingsStore> store;
};

TEST_F(ShortcutsTest, RebindDropCandidateThroughTheCore) {
  // The bus recorder is set up before the page, so it is already listening when the binding is
  // written.
  BusRecorder bus({SettingsBridge::settingsChangedNotification});
  ShortcutsView page(*store);
  EditableShortcutRow* row = page.row("key_binder/drop_cand");
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->recordButton()->text(), QStringLiteral("⌃D"));
  // The page isn't shown in this test, so isVisible would be false for every child; isHidden tells
  // whether the button itself was hidden.
  EXPECT_TRUE(row->resetButton()->isHidden());
  row->recordButton()->click();
  EXPECT_EQ(page.recorder().recordingKey(), std::optional<std::string>("key_binder/drop_cand"));
  EXPECT_TRUE(page.recorder().monitoring());
  EXPECT_EQ(row->recordButton()->text(), QStringLiteral("按下快捷键…"));

  // A key press through the monitor, as Qt delivers it.
  QLineEdit somewhere;
  // This field isn't part of the page, so the recorder can see the key only by watching events
  // beyond its own widgets.
  somewhere.show();
  QTest::keyClick(&somewhere, Qt::Key_K, Qt::ControlModifier);
  EXPECT_EQ(somewhere.text(), QString());  // swallowed
  EXPECT_FALSE(page.recorder().recordingKey());
  EXPECT_FALSE(page.recorder().monitoring());
  EXPECT_EQ(SettingsBridge::readValues(dir.path).at("key_binder/drop_cand").s, "Control+k");
  EXPECT_EQ(row->recordButton()->text(), QStringLiteral("⌃K"));
  EXPECT_FALSE(row->resetButton()->isHidden());
  EXPECT_EQ(bus.wait(1).size(), 1u);

  row->resetButton()->click();
  // After a reset the key is still among the stored values, since at() would throw otherwise, and
  // it holds the store's default.
  EXPECT_EQ(SettingsBridge::readValues(dir.path).at("key_binder/drop_cand").s,
            store->shortcutDefault("key_binder/drop_cand", "Control+d"));
  EXPECT_TRUE(row->resetButton()->isHidden());
}

TEST_F(ShortcutsTest, RecorderTransitions) {
  ShortcutsView page(*store);
  ShortcutRecorder& rec = page.recorder();
  EXPECT_EQ(page.readonlyRowCount(), 18);
  EXPECT_EQ(page.findChildren<EditableShortcutRow*>().size(), 11);
  EditableShortcutRow* a = page.row("key_binder/hide_cand");
  EditableShortcutRow* b = page.row("key_binder/pin_cand");

  a->recordButton()->click();
  EXPECT_TRUE(rec.handle(press(P::command, 12, "q")) == false);  // Command stops and passes on
  EXPECT_FALSE(rec.recordingKey());

  a->recordButton()->click();
  // True with recording still on means the press was consumed but not accepted, unlike the Command
  // press above, which returned false and ended recording.
  EXPECT_TRUE(rec.handle(press(0, 0, "é")));  // refused: hint, still recording
  EXPECT_EQ(rec.hintText(), std::optional<std::string>("该按键暂不支持，请按其他快捷键。"));
  EXPECT_FALSE(page.messageLabel()->isHidden());
  // The Caps Lock flag alone keeps Escape from cancelling; with no flags, as further down, the
  // same code 53 does cancel.
  EXPECT_TRUE(rec.handle(press(P::capsLock, 53, "\x1b")));  // Escape under Caps Lock is a key
  EXPECT_TRUE(rec.recordingKey().has_value());
  a->recordButton()->click();  // the recording row's button cancels; the hint stays
  EXPECT_FALSE(rec.recordingKey());
  EXPECT_TRUE(rec.hintText().has_value());

  a->recordButton()->click();
  EXPECT_FALSE(rec.hintText());
  b->recordButton()->click();  // moves to the other row
  EXPECT_EQ(rec.recordingKey(), std::optional<std::string>("key_binder/pin_cand"));
  EXPECT_EQ(a->recordButton()->text(), QStringLiteral("⌃X"));
  EXPECT_TRUE(rec.handle(press(0, 53, "\x1b")));  // Escape cancels
  EXPECT_FALSE(rec.recordingKey());
  // The count is tested first because at() throws on a missing key. The check passes if nothing
  // was stored or if the value is still "Control+t".
  EXPECT_EQ(SettingsBridge::readValues(dir.path).count("key_binder/pin_cand") &&
                SettingsBridge::readValues(dir.path).at("key_binder/pin_cand").s != "Control+t",
            false);

  // Super (Command's stand-in) ends recording before any shortcut takes the press.
  b->recordButton()->click();
  QLineEdit target;
  // Qt sends ShortcutOverride ahead of the key press itself. The event starts out ignored, so
  // finding it unaccepted afterwards shows that the recorder left it for others.
  QKeyEvent superQ(QEvent::ShortcutOverride, Qt::Key_Q, Qt::MetaModifier, "q");
  superQ.ignore();
  QCoreApplication::sendEvent(&target, &superQ);
  EXPECT_FALSE(rec.recordingKey());
  EXPECT_FALSE(superQ.isAccepted());

  b->recordButton()->click();
  // The page must be shown first, or hide() would be no change from shown to hidden.
  page.show();
  page.hide();  // leaving the page ends recording
  EXPECT_FALSE(rec.recordingKey());
  EXPECT_FALSE(rec.monitoring());
}

TEST_F(ShortcutsTest, FixedKeysShowAsKeyCaps) {
  ShortcutsView page(*store);
  // The object name contains the row's Chinese title, so renaming that title breaks this lookup.
  QWidget* fixed = page.findChild<QWidget*>(QStringLiteral("fixed:部件辅码"));
  ASSERT_NE(fixed, nullptr);
  QStringList caps;
  for (auto* l : fixed->findChildren<QLabel*>()) caps << l->text();
  EXPECT_TRUE(caps.contains(QStringLiteral("lin`m")));
  EXPECT_EQ(page.row("key_binder/switcher")->recordButton()->text(), QStringLiteral("⌃⌥`"));
  EXPECT_EQ(page.row("key_binder/select_first_character")->recordButton()->text(), QStringLiteral("["));
}

}  // namespace
}  // namespace zavo::settings
