#include "settings/models/models_page.h"

#include <QApplication>
#include <QLabel>
#include <gtest/gtest.h>

#include "settings/store/settings_store.h"
#include "settings/tests/support.h"
#include "settings/ui/pages.h"

namespace zavo::settings::models {
namespace {

// The window's factory builds the page over the shipped catalog and the real core.
TEST(ModelsPageTest, FactoryBuildsThePage) {
  test::application<QApplication>();
  test::useRealCore();
  test::TempDir dir;
  ModelsPage page(dir.path, dir / "rime");
  EXPECT_FALSE(page.store().catalogError()) << *page.store().catalogError();
  ASSERT_EQ(page.store().models().size(), 2u);
  EXPECT_EQ(page.store().models()[0].id, "VANTOR");
  EXPECT_EQ(page.store().models()[1].id, "QUILLET");
  // the joint-inference library the program ships, read by the core
  EXPECT_EQ(page.lumeric().models.size(), 7u);
  EXPECT_EQ(page.lumeric().presets.size(), 5u);
  page.view().rebuild();
  // AI off: the switch shows the stored library mode, "fused" by default.
  EXPECT_TRUE(page.findChild<QWidget*>("quarneSection"));
  page.lumeric().mode = "single";
  page.view().rebuild();
  auto labels = page.findChildren<QLabel*>("rowDetail");
  ASSERT_FALSE(labels.empty());
  EXPECT_EQ(labels[0]->text().toStdString(), "15.5 MB · 未下载");
}

}  // namespace
}  // namespace zavo::settings::models
