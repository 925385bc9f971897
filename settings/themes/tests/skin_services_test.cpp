// The skin store's services over the theme library's archives and the core's processing.
#include "settings/themes/skin_services.h"

#include <gtest/gtest.h>

#include <QGuiApplication>

#include "settings/tests/support.h"
#include "settings/themes/tests/theme_fixtures.h"

namespace zavo::settings {
namespace {

namespace fs = std::filesystem;

TEST(SkinServicesTest, ArchivesRoundTripThroughTheStoresInterface) {
  // The environment is set up here by hand, as a plain TEST has no fixture whose suite setup could
  // do it.
  test::setUpThemeEnvironment();
  test::TempDir dir;
  auto archive = makeLibraryThemeArchive();
  nlohmann::json a = test::archiveAppearance();
  a["backgroundImage"] = "bg.png";
  // The size 21 is the marker followed through the whole trip: read from the first archive, then
  // again from the exported one.
  a["fontSize"] = 21;
  auto zip = test::makeArchive(dir.path, "t.zip", a, {{"bg.png", test::pngBytes(12, 6)}});
  ThemeArchive::Contents c = archive->read(zip);
  EXPECT_EQ(c.settings.fontSize, 21);
  ASSERT_EQ(c.images.size(), 1u);
  // Reading gives each picture a local name. The settings must hold that same name as the key of
  // the image map, or the installed theme would point at a file nobody wrote.
  EXPECT_EQ(c.images.begin()->first, c.settings.backgroundImage);
  archive->install(c, dir.path / "user", c.settings);
  EXPECT_TRUE(fs::exists(dir.path / "user" / "skins" / c.settings.backgroundImage));
  // Exporting takes its pictures from the folder that install has just filled, so install has to
  // come first.
  archive->exportTheme(c.settings, dir.path / "user", dir.path / "out.zip", "me", dir.path / "unused");
  EXPECT_EQ(archive->read(dir.path / "out.zip").settings.fontSize, 21);
  EXPECT_THROW(archive->read(dir.path / "missing.zip"), std::exception);
}

TEST(SkinServicesTest, ProcessingThroughTheCore) {
  test::setUpThemeEnvironment();
  if (!fs::exists(ZAVO_TEST_CORE)) GTEST_SKIP() << "no core in this build";
  test::useRealCore();
  auto import = makeCoreSkinImport();
  QImage wide(1600, 800, QImage::Format_RGBA8888);
  for (int y = 0; y < 800; ++y) {
    for (int x = 0; x < 1600; ++x) wide.setPixelColor(x, y, QColor((x * 7) % 256, (y * 13) % 256, (x ^ y) % 256));
  }
  auto result = import->background(std::make_shared<const QImage>(wide), false);
  ASSERT_TRUE(result.image);
  // Both sides are halved, 1600 by 800 to 800 by 400, so the 2:1 shape is kept.
  EXPECT_EQ(result.image->size(), QSize(800, 400));
  QImage clear(40, 40, QImage::Format_RGBA8888);
  // A wholly transparent frame leaves nothing to show, and the import throws its own Failure for
  // it instead of returning an empty picture.
  clear.fill(Qt::transparent);
  frontend::SkinAnimation anim;
  anim.frames = {std::make_shared<const QImage>(clear)};
  anim.delays = {0.1};
  EXPECT_THROW(import->widget(anim, true, false), SkinImport::Failure);
}

}  // namespace
}  // namespace zavo::settings
