// The settings program on a first start: its window presents this guide as the root view's
// sheet, at the first step; closing it is remembered.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QSettings>
#include <cstdlib>

#include "platform/runtime/test_loop.h"
#include "settings/setup/setup_guide_view.h"
#include "settings/shell/root_view.h"
#include "settings/shell/zavo_settings_app.h"
#include "settings/tests/support.h"

namespace zavo::settings {
namespace {

TEST(GuideInWindow, FirstStartShowsTheGuide) {
  test::TempDir dir;
  setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);  // the program's defaults
  test::application<QApplication>();
  test::useRealCore();
  platform::TestLoop loop;
  platform::set_main_loop(&loop);
  {
    SettingsAppDelegate delegate;
    delegate.applicationDidFinishLaunching(dir / "Zavo", dir / "rime");
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    auto* root = delegate.window()->findChild<SettingsRootView*>();
    ASSERT_TRUE(root);
    ASSERT_TRUE(root->guideSheet());
    auto* guide = root->guideSheet()->findChild<SetupGuideView*>();
    ASSERT_TRUE(guide);
    EXPECT_EQ(guide->step(), SetupStep::enable);
    guide->findChild<QPushButton*>("later")->click();
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    EXPECT_FALSE(root->guideSheet());
    EXPECT_TRUE(std::filesystem::exists(dir / "Zavo/.intro-inference-seen"));
  }
  for (int i = 0; i < 20; ++i) loop.run_ready();
  platform::set_main_loop(nullptr);
}

}  // namespace
}  // namespace zavo::settings
