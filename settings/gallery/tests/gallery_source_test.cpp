// The source popover's address rule and the header controls' switch.
#include "settings/gallery/gallery_online_views.h"
#include "settings/gallery/gallery_mini_preview.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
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
  // Surrounding white space and an upper-case scheme are accepted. A scheme other than http(s), a
  // missing scheme and a missing host are refused.
  const std::pair<const char*, bool> cases[] = {
      {" HTTPS://host/c.json \n", true}, {"http://127.0.0.1:8000/c.json", true},
      {"ftp://host/c.json", false},      {"host/c.json", false},
      {"/c.json", false},                {"https://", false},
      {"", false},
  };
  for (const auto& [text, ok] : cases) EXPECT_EQ(customCatalogURL(text).has_value(), ok) << text;

  // The address differs from the default set above, so the popover opens with the custom choice
  // checked and the field filled in.
  OnlineGallery online("http://127.0.0.1:9/c.json");
  GallerySourcePopover popover(online);
  EXPECT_TRUE(popover.customChoice()->isChecked());
  EXPECT_EQ(popover.addressField()->text(), "http://127.0.0.1:9/c.json");
  popover.addressField()->setText("ftp://host/c.json");
  EXPECT_FALSE(popover.applyButton()->isEnabled());
  popover.addressField()->setText("");
  EXPECT_FALSE(popover.applyButton()->isEnabled());
  // With the official choice the address field no longer matters: Apply is enabled although the
  // field is still empty.
  popover.officialChoice()->setChecked(true);
  EXPECT_TRUE(popover.applyButton()->isEnabled());
  popover.applyButton()->click();
  EXPECT_EQ(online.catalogURL(), OnlineGallery::defaultCatalogURL());
  // Going back to the official source leaves no stored address, so a later start falls back to the
  // default.
  EXPECT_FALSE(QSettings().contains(OnlineGallery::kCatalogKey));

  // The directory is declared before the settings on purpose: QSettings writes pending changes
  // when destroyed, and locals are destroyed in reverse order.
  test::TempDir dir;
  QSettings defaults(QString::fromStdString((dir.path / "d.ini").string()), QSettings::IniFormat);
  OnlineGallery idle("http://127.0.0.1:9/c.json");
  GalleryOnlineHeaderControls controls(idle, &defaults);
  // No value has been stored yet, so this shows that online mode is on by default.
  EXPECT_TRUE(controls.onlineSwitch()->isChecked());
  controls.onlineSwitch()->setChecked(false);
  EXPECT_FALSE(defaults.value(GalleryView::kOnlineModeKey).toBool());
  // Turning the switch off must not start a catalog load.
  EXPECT_EQ(idle.phase(), OnlineGallery::Phase::idle);
}

// Two widgets watch one gallery object while it goes from idle to failed. The addresses point at a
// local port where no server is expected, so the load fails without leaving this machine.
TEST(GallerySourceTest, StatusLinesFollowThePhase) {
  test::application<QApplication>();
  OnlineGallery online("http://127.0.0.1:9/c.json");
  OnlineStatusLine line(online);
  GallerySourcePopover popover(online);
  // Idle: the page's line shows the progress row, the popover nothing.
  EXPECT_EQ(line.text()->text(), "正在读取在线画廊…");
  EXPECT_FALSE(line.text()->isHidden());
  EXPECT_TRUE(line.retryButton()->isHidden());
  // The popover itself is not shown, so isVisible() would be false in any state; isVisibleTo()
  // tells whether the line would appear along with it.
  EXPECT_FALSE(popover.statusLine()->isVisibleTo(&popover));
  online.load();
  ASSERT_TRUE(test::waitUntil([&] { return online.phase() == OnlineGallery::Phase::failed; }));
  EXPECT_EQ(line.text()->text().toStdString(), "无法连接在线画廊：" + online.failure());
  EXPECT_FALSE(line.retryButton()->isHidden());
  EXPECT_EQ(popover.statusLine()->text().toStdString(), "无法连接：" + online.failure());
  EXPECT_TRUE(popover.statusLine()->isVisibleTo(&popover));
  line.retryButton()->click();
  EXPECT_NE(online.phase(), OnlineGallery::Phase::idle);
  ASSERT_TRUE(test::waitUntil([&] { return online.phase() == OnlineGallery::Phase::failed; }));
}

TEST(MiniPreviewTest, Metrics) {
  namespace M = MiniPreviewMetrics;
  // Each row holds a corner radius, the expected panel radius and the expected pill radius. The
  // pill is derived from the panel, not from the corner: 20 gives a panel of 12, and 12 gives a
  // pill of 10.
  const double radii[][3] = {{0, 2, 2}, {4, 3.4, 2}, {20, 12, 10}};
  for (const auto& [corner, panel, pill] : radii) {
    EXPECT_DOUBLE_EQ(M::panelRadius(corner), panel) << corner;
    EXPECT_DOUBLE_EQ(M::pillRadius(M::panelRadius(corner)), pill) << corner;
  }
  EXPECT_DOUBLE_EQ(M::widgetHeight(10), 22);
  EXPECT_DOUBLE_EQ(M::widgetHeight(30), 25.5);
  EXPECT_DOUBLE_EQ(M::widgetHeight(100), 40);
  // The ratio is width over height, kept between 0.35 and 3: 900 by 100 would be 9 and becomes 3,
  // and 10 by 100 would be 0.1 and becomes 0.35. A height of zero gives 3.
  EXPECT_DOUBLE_EQ(M::widgetAspect(900, 100), 3);
  EXPECT_DOUBLE_EQ(M::widgetAspect(10, 100), 0.35);
  EXPECT_DOUBLE_EQ(M::widgetAspect(50, 50), 1);
  EXPECT_DOUBLE_EQ(M::widgetAspect(5, 0), 3);
  EXPECT_DOUBLE_EQ(M::frameStripHeight(2, 1), 4);
  EXPECT_DOUBLE_EQ(M::frameStripHeight(2, 20), 14);
  EXPECT_FALSE(M::hasBorder({{"borderWidth", 0}}));
  EXPECT_TRUE(M::hasBorder({{"borderWidth", 1}}));
  // With per-side borders the common width is ignored, and a single side with a width is enough
  // for a border.
  EXPECT_FALSE(M::hasBorder({{"borderWidth", 1}, {"borderPerSide", true}}));
  EXPECT_TRUE(M::hasBorder({{"borderPerSide", true}, {"borderLeft", 2}}));

  // It draws without failing, images or not.
  test::application<QApplication>();
  GalleryPreviewMedia media;
  media.widget = QImage(30, 10, QImage::Format_RGBA8888);
  // A QImage made from a size alone has uninitialized pixels, so it is filled before use.
  media.widget.fill(Qt::red);
  media.frameTop = QImage(40, 4, QImage::Format_RGBA8888);
  media.frameTop.fill(Qt::blue);
  GalleryMiniPreview preview({{"decorationsEnabled", true}, {"cornerRadius", 4}, {"borderWidth", 1}}, media);
  preview.resize(300, 112);
  QImage out = preview.grab().toImage();
  EXPECT_FALSE(out.isNull());
}

}  // namespace
}  // namespace zavo::settings
