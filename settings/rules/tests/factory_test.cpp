// The window's factory gives the five input-rule sections their pages, and each draws offscreen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QWidget>

#include "settings/store/settings_store.h"
#include "settings/tests/support.h"
#include "settings/ui/pages.h"

namespace zavo::settings {
namespace {

// Each of the five pages is built by makeSectionPage from one shared PageContext, over a store in
// a temporary directory, then shown and grabbed offscreen. The object name ties a page to its
// section, and the toast callback reports back through a local captured by reference.
TEST(InputRulePages, FactoryBuildsAndDrawsThem) {
  test::application<QApplication>();
  test::useRealCore();
  test::TempDir dir;
  SettingsStore store(dir.path, dir / "rime", [](bool) {});
  PageContext context = standardPageContext(&store);
  double clearance = 0;
  context.setToastClearance = [&](double points) { clearance = points; };
  struct {
    Section section;
    const char* name;
  } pages[] = {{Section::aiAndRanking, "aiAndRanking"},
               {Section::inputFeatures, "inputFeatures"},
               {Section::emojiMapping, "emojiMapping"},
               {Section::formulaWorkshop, "formulaWorkshop"},
               {Section::shortcuts, "shortcuts"}};
  for (const auto& p : pages) {
    std::unique_ptr<QWidget> page(makeSectionPage(p.section, context));
    ASSERT_TRUE(page);
    EXPECT_EQ(page->objectName(), QString::fromLatin1(p.name));
    page->resize(720, 560);
    page->show();
    QImage image = page->grab().toImage();
    EXPECT_EQ(image.width(), 720) << p.name;
    EXPECT_FALSE(image.isNull());
  }
  // The value starts at 0 and changes only through the callback, so 50 proves that a page called
  // it during the loop.
  EXPECT_EQ(clearance, 50);
}

}  // namespace
}  // namespace zavo::settings
