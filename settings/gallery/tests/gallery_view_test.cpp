// The gallery page offscreen: paging, chips, drops, sheets and the merged order.
#include "settings/gallery/gallery_view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QSettings>
#include <QUrl>

#include "platform/http/testing/loopback_server.h"
#include "settings/gallery/gallery_model.h"
#include "settings/gallery/theme_verification.h"
#include "settings/gallery/theme_sheets.h"
#include "settings/tests/support.h"
#include "settings/themes/file_theme_host.h"
#include "settings/themes/tests/theme_fixtures.h"

namespace zavo::settings {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

class GalleryViewTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    test::application<QApplication>();
    test::setUpThemeEnvironment();
  }
  void addThemes(int n, const std::string& source = "imported") {
    for (int i = 0; i < n; ++i) {
      std::string id = "t" + std::to_string(i);
      json meta = {{"id", id}, {"name", "Theme " + std::to_string(i)}, {"source", source},
                   {"updatedAt", "2024-05-01T08:30:00Z"}};
      test::writeBytes(dir.path / "gallery" / "themes" / id / "meta.json", meta.dump());
      test::writeBytes(dir.path / "gallery" / "themes" / id / "appearance.json", "{}");
    }
  }
  int localCards(const GalleryView& v) {
    int n = 0;
    for (const auto& e : v.shownEntries()) n += !e.online;
    return n;
  }
  test::TempDir dir;
  QSettings defaults{QString::fromStdString((dir.path / "defaults.ini").string()), QSettings::IniFormat};
};

TEST_F(GalleryViewTest, PagesOfSixteen) {
  addThemes(40);
  defaults.setValue(GalleryView::kOnlineModeKey, false);
  FileThemeHost host(dir.path);
  ThemeLibraryStore library(dir.path);
  OnlineGallery online("http://127.0.0.1:9/none.json");
  {
    GalleryView view(library, host, online, &defaults);
    view.resize(900, 600);
    view.appeared();
    EXPECT_EQ(localCards(view), 0);
    EXPECT_TRUE(view.spinnerVisible());
    ASSERT_TRUE(test::waitUntil([&] { return localCards(view) >= 16; }));
    EXPECT_EQ(localCards(view), 16);
    // Cards of the first page on screen ask for the next one.
    ASSERT_TRUE(test::waitUntil([&] { return view.pager().want == 32; }));
    // Everything on screen: the pages follow until all 40 show.
    view.resize(900, 40000);
    view.show();
    view.cardsCameOnScreen();
    ASSERT_TRUE(test::waitUntil([&] { view.cardsCameOnScreen(); return localCards(view) == 40; }));
    EXPECT_EQ(view.pager().want, 40);
    EXPECT_FALSE(view.spinnerVisible());
    view.setFilter(GalleryFilter::custom);
    EXPECT_EQ(view.pager().want, 16);
  }
  // With the caches on disk the first render already shows 16.
  ThemeLibraryStore again(dir.path);
  GalleryView view(again, host, online, &defaults);
  EXPECT_EQ(localCards(view), 16);
  // Online mode off: the catalog is never loaded.
  view.appeared();
  EXPECT_EQ(online.phase(), OnlineGallery::Phase::idle);
}

TEST_F(GalleryViewTest, ChipsSheetsAndDrops) {
  addThemes(3, "custom");
  defaults.setValue(GalleryView::kOnlineModeKey, false);
  FileThemeHost host(dir.path);
  ThemeLibraryStore library(dir.path);
  OnlineGallery online("http://127.0.0.1:9/none.json");
  GalleryView view(library, host, online, &defaults);
  EXPECT_EQ(view.chip(GalleryFilter::all)->text(), "全部 3");
  EXPECT_EQ(view.chip(GalleryFilter::custom)->text(), "自制 3");
  EXPECT_EQ(view.chip(GalleryFilter::imported)->text(), "已导入 0");
  EXPECT_EQ(view.suggestedCurrentName(), "我的外观 4");

  // Dropped text is refused; dropped remote addresses are never fetched.
  QMimeData text;
  text.setText("hello");
  EXPECT_FALSE(view.handleDrop(&text));
  QMimeData remote;
  remote.setUrls({QUrl("https://example.invalid/t.zip")});
  EXPECT_FALSE(view.handleDrop(&remote));

  json a = test::archiveAppearance();
  QList<QUrl> three;
  for (int i = 0; i < 3; ++i) {
    three << QUrl::fromLocalFile(QString::fromStdString(test::makeArchive(dir.path, "d" + std::to_string(i) + ".zip", a).string()));
  }
  QMimeData batch;
  batch.setUrls(three);
  EXPECT_TRUE(view.handleDrop(&batch));
  ASSERT_TRUE(test::waitUntil([&] { return !library.busy() && !host.themeBusy(); }));
  EXPECT_EQ(library.toast(), "已批量导入 3 个外观");
  EXPECT_FALSE(library.activeThemeId());
  QMimeData one;
  one.setUrls({three[0]});
  EXPECT_TRUE(view.handleDrop(&one));
  ASSERT_TRUE(test::waitUntil([&] { return !library.busy() && !host.themeBusy(); }));
  EXPECT_TRUE(library.activeThemeId());
  EXPECT_EQ(view.chip(GalleryFilter::imported)->text(), "已导入 4");

  // A card released outside the cards persists the order.
  fs::remove(dir.path / "gallery" / "order.json");
  view.startCardDrag("t0");
  QMimeData card;
  card.setText("zavo-theme:t0");
  EXPECT_TRUE(view.handleDrop(&card));
  EXPECT_TRUE(fs::exists(dir.path / "gallery" / "order.json"));
  EXPECT_FALSE(view.draggingId());
}

TEST_F(GalleryViewTest, OnlineCardsFromTheConfiguredCatalog) {
  zavo::testing::LoopbackServer server;
  json a = test::archiveAppearance();
  std::string zip = test::readBytes(test::makeArchive(dir.path, "p.zip", a));
  json entry = {{"id", "web"}, {"name", "Web"}, {"author", "W"}, {"version", "1.0"},
                {"package", {{"path", "p.zip"}, {"size", zip.size()}, {"sha256", ThemeVerification::sha256Hex(zip)}}}};
  server.serve("/c.json", json{{"schemaVersion", 1}, {"themes", json::array({entry})}}.dump());
  server.serve("/p.zip", zip);
  QSettings().setValue(OnlineGallery::kCatalogKey, QString::fromStdString(server.url("/c.json")));
  FileThemeHost host(dir.path);
  ThemeLibraryStore library(dir.path);
  OnlineGallery online;
  QSettings().remove(OnlineGallery::kCatalogKey);
  GalleryView view(library, host, online, &defaults);
  view.appeared();
  ASSERT_TRUE(test::waitUntil([&] { return !view.shownEntries().empty(); }));
  EXPECT_TRUE(view.shownEntries()[0].online);
  EXPECT_EQ(view.chip(GalleryFilter::all)->text(), "全部 1");
  EXPECT_EQ(view.chip(GalleryFilter::official)->text(), "官方 0");  // unsigned: never official
  auto* download = view.findChild<QPushButton*>("download");
  ASSERT_TRUE(download);
  download->click();
  ASSERT_TRUE(test::waitUntil([&] { return library.items().size() == 1 && !library.busy(); }));
  EXPECT_EQ(library.toast(), "已下载到Ondrel画廊：Web");
  ASSERT_TRUE(test::waitUntil([&] { return !view.shownEntries().empty() && !view.shownEntries()[0].online; }));
}

TEST(GalleryMergeTest, Examples) {
  auto local = [](const char* id, std::optional<std::string> galleryId = std::nullopt) {
    GalleryThemeItem i;
    i.meta.id = id;
    i.meta.galleryId = galleryId;
    return i;
  };
  auto remote = [](const char* id) {
    GalleryCatalog::Theme t;
    t.id = id;
    return t;
  };
  auto ids = [](const std::vector<GalleryEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.id());
    return out;
  };
  EXPECT_EQ(ids(GalleryOrdering::merge({}, {local("A"), local("B")}, {remote("X"), remote("Y")})),
            (std::vector<std::string>{"L:A", "L:B", "G:X", "G:Y"}));
  EXPECT_EQ(ids(GalleryOrdering::merge({"G:Y", "L:A"}, {local("A"), local("B")}, {remote("X"), remote("Y")})),
            (std::vector<std::string>{"L:B", "G:Y", "L:A", "G:X"}));
  EXPECT_EQ(ids(GalleryOrdering::merge({"L:gone", "L:A", "L:A"}, {local("A")}, {})),
            (std::vector<std::string>{"L:A"}));
  auto linked = GalleryOrdering::merge({}, {local("A", "X")}, {remote("X")});
  ASSERT_EQ(linked.size(), 1u);
  EXPECT_FALSE(linked[0].online);
  EXPECT_EQ(linked[0].id(), "G:X");
}

TEST(GallerySheetTest, BlankNamesCannotBeConfirmed) {
  test::application<QApplication>();
  std::vector<std::string> saved;
  SaveThemeSheet save("我的外观 1", [&](const std::string& n, const std::string& a) { saved = {n, a}; });
  EXPECT_TRUE(save.saveButton()->isEnabled());
  save.nameField()->setText("   ");
  EXPECT_FALSE(save.saveButton()->isEnabled());
  save.nameField()->setText(" 晚霞 ");
  save.saveButton()->click();
  EXPECT_EQ(saved, (std::vector<std::string>{" 晚霞 ", ""}));
  std::string renamed;
  RenameThemeSheet rename("A", [&](const std::string& n) { renamed = n; });
  rename.confirmButton()->click();
  EXPECT_EQ(renamed, "A");
}

}  // namespace
}  // namespace zavo::settings
