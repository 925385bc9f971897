// The numeric setting control on the real store: the box and the stepper write through it.
#include <gtest/gtest.h>

#include <QApplication>

#include "platform/runtime/test_loop.h"
#include "settings/store/settings_store.h"
#include "settings/tests/support.h"
#include "settings/ui/numeric_field.h"

namespace zavo::settings {
namespace {

// Drives NumberControl on a real SettingsStore in a temporary folder and reads each result back
// from the store. The application, main loop and core are set up before the store is made. The
// inner block destroys the controls and the store before the loop pointer is cleared, while the
// loop they ran on still exists.
TEST(NumberControl, StepsAndCommitsThroughTheStore) {
  test::application<QApplication>();
  platform::TestLoop loop;
  platform::set_main_loop(&loop);
  test::useRealCore();
  test::TempDir dir;
  {
    SettingsStore store(dir / "data", dir / "rime");
    const SettingField* found = nullptr;
    for (const auto& f : store.fields()) {
      if (f.type == SettingFieldType::floating && !f.safe.value_or(false)) {
        found = &f;
        break;
      }
    }
    ASSERT_TRUE(found) << "no float field";
    SettingField field = *found;
    // The limits are set on a copy, so the numbers below do not depend on the field that was
    // found.
    field.min = 0;
    field.max = 100;
    NumberControl control(field, store, 0, 100, 1);
    // 99.6 + 1 = 100.6 lies past the maximum, so 100 is stored.
    store.setNumber(field, 99.6);
    control.stepBy(1);
    EXPECT_EQ(NumberControl::numberOf(store.value(field)), 100);
    EXPECT_EQ(control.field()->text(), "100");
    control.field()->setText("42.4");
    control.field()->apply();
    EXPECT_EQ(NumberControl::numberOf(store.value(field)), 42);

    SettingField text = field;
    // A boolean default reads as 1.
    text.defaultValue = SettingValue::boolean(true);
    NumberControl fromBool(text, store, 0, 100, 1);
    EXPECT_EQ(fromBool.field()->placeholderText().left(5), "默认 1，");
  }
  platform::set_main_loop(nullptr);
}

}  // namespace
}  // namespace zavo::settings
