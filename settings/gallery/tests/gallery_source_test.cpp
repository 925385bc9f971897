// The source popover's address rule and the header controls' switch.
#include "settings/gallery/gallery_online_views.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>

#include "settings/gallery/gallery_view.h"
#include "settings/gallery/online_gallery.h"
#include "settings/tests/support.h"
#include "settings/themes/tests/theme_fixtures.h"

namespace zavo::settings {
namespace {

TEST(GallerySourceTest, AddressesAndApply) {
  test::application<QApplication>();
  test::setUpThemeEnvironment();
  // The official source stays on this machine.
  OnlineGallery::setDefaultCatalogURLForTesting("http://127.0.0.1:9/default.json");
  const std::pair<const char*, bool> cases[] = {
      {" HTTPS://host/c.json \n", true}, {"http://127.0.0.1:8000/c.json", true},
      {"ftp://host/c.json", false},      {"host/c.json", false},
      {"/c.json", false},                {"https://", false},
      {"", false},
  };
  for (const auto& [text, ok] : cases) EXPECT_EQ(customCatalogURL(text).has_value(), ok) << text;

  OnlineGallery online("http://127.0.0.1:9/c.json");
  GallerySourcePopover popover(online);
  EXPECT_TRUE(popover.customChoice()->isChecked());
  EXPECT_EQ(popover.addressField()->text(), "http://127.0.0.1:9/c.json");
  popover.addressField()->setText("ftp://host/c.json");
  EXPECT_FALSE(popover.applyButton()->isEnabled());
  popover.addressField()->setText("");
  EXPECT_FALSE(popover.applyButton()->isEnabled());
  popover.officialChoice()->setChecked(true);
  EXPECT_TRUE(popover.applyButton()->isEnabled());
  popover.applyButton()->click();
  EXPECT_EQ(online.catalogURL(), OnlineGallery::defaultCatalogURL());
  EXPECT_FALSE(QSettings().contains(OnlineGallery::kCatalogKey));

  test::TempDir dir;
  QSettings defaults(QString::fromStdString((dir.path / "d.ini").string()), QSettings::IniFormat);
  OnlineGallery idle("http://127.0.0.1:9/c.json");
  GalleryOnlineHeaderControls controls(idle, &defaults);
  EXPECT_TRUE(controls.onlineSwitch()->isChecked());
  controls.onlineSwitch()->setChecked(false);
  EXPECT_FALSE(defaults.value(GalleryView::kOnlineModeKey).toBool());
  EXPECT_EQ(idle.phase(), OnlineGallery::Phase::idle);
}

}  // namespace
}  // namespace zavo::settings
