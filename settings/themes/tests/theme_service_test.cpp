// The window's theme library: the appearance menu's save item makes a theme.
#include <gtest/gtest.h>

#include <QApplication>
#include <QSettings>

#include "settings/shell/root_view.h"
#include "settings/store/settings_store.h"
#include "settings/tests/support.h"
#include "settings/themes/tests/theme_fixtures.h"
#include "settings/themes/theme_library_service.h"

namespace zavo::settings {
namespace {

TEST(ThemeServiceTest, SaveFromTheWindowMakesATheme) {
  test::application<QApplication>();
  test::setUpThemeEnvironment();
  test::TempDir dir;
  QSettings defaults(QString::fromStdString((dir / "defaults.ini").string()), QSettings::IniFormat);
  SettingsStore store(dir / "data", dir / "rime");
  auto skins = std::make_shared<SkinService>();
  auto service = std::make_shared<ThemeLibraryServiceImpl>(store, skins);
  PageContext context = standardPageContext(&store);
  context.themes = service;
  context.skins = skins;
  context.defaults = &defaults;
  SettingsRootView view(store, context, defaults, {});
  // The name goes in with spaces and a line break around it, and the checks below expect it
  // trimmed in the item and in the toast.
  view.saveToGallery("  晚霞 \n", "me");
  // The save may still be running when saveToGallery returns, so the library is read only once it
  // stops being busy. The ASSERT on the size then keeps items()[0] from indexing an empty list.
  ASSERT_TRUE(test::waitUntil([&] { return !service->library().busy(); }));
  ASSERT_EQ(service->library().items().size(), 1u);
  EXPECT_EQ(service->library().items()[0].meta.name, "晚霞");
  EXPECT_EQ(service->library().items()[0].meta.author, "me");
  EXPECT_EQ(service->customThemeCount(), 1);
  EXPECT_EQ(store.appearanceToast(), "已保存到Ondrel画廊：晚霞");

  // While the skin side works on a theme, nothing is saved.
  skins->setThemeBusy(true);
  bool called = false;
  // The callback must stay silent altogether: a call with false would fail the test just as a call
  // with true would.
  service->saveCurrent("x", "", store, [&](bool) { called = true; });
  EXPECT_FALSE(service->library().busy());
  EXPECT_FALSE(called);
}

}  // namespace
}  // namespace zavo::settings
