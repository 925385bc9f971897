// The gallery page offscreen: paging, chips, drops, sheets and the merged order.
#include "settings/gallery/gallery_view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QToolButton>
#include <QMimeData>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QUrl>

#include "platform/http/testing/loopback_server.h"
#include "settings/gallery/gallery_cards.h"
#include "settings/gallery/gallery_grid.h"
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

// Each test gets its own directory and settings file, so themes, caches and the online switch do
// not carry over between tests.
class GalleryViewTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    test::application<QApplication>();
    test::setUpThemeEnvironment();
  }
  // Writes theme folders straight to disk, so call it before the ThemeLibraryStore is built. Ids
  // run from t0 to t(n-1), and a second call would overwrite the first themes. The shared date
  // keeps the themes from differing in age.
  void addThemes(int n, const std::string& source = "imported") {
    for (int i = 0; i < n; ++i) {
      std::string id = "t" + std::to_string(i);
      json meta = {{"id", id}, {"name", "Theme " + std::to_string(i)}, {"source", source},
                   {"updatedAt", "2024-05-01T08:30:00Z"}};
      test::writeBytes(dir.path / "gallery" / "themes" / id / "meta.json", meta.dump());
      test::writeBytes(dir.path / "gallery" / "themes" / id / "appearance.json", "{}");
    }
  }
  // Counts local entries in the page's list, not card widgets: the grid creates widgets just for
  // rows near the viewport, so the two numbers can differ.
  int localCards(const GalleryView& v) {
    int n = 0;
    for (const auto& e : v.shownEntries()) n += !e.online;
    return n;
  }
  test::TempDir dir;
  // Must follow dir, whose path its initializer uses; members are also destroyed in reverse order,
  // so the settings go first.
  QSettings defaults{QString::fromStdString((dir.path / "defaults.ini").string()), QSettings::IniFormat};
};

// Follows 40 themes through pages of 16, 16 and 8, then builds a second view to see what the
// caches on disk change.
TEST_F(GalleryViewTest, PagesOfSixteen) {
  addThemes(40);
  defaults.setValue(GalleryView::kOnlineModeKey, false);
  FileThemeHost host(dir.path);
  ThemeLibraryStore library(dir.path);
  OnlineGallery online("http://127.0.0.1:9/none.json");
  {
    // The inner block ends this view before the second one is built, so the later check depends on
    // what was left on disk.
    GalleryView view(library, host, online, &defaults);
    std::vector<int> counts;
    QObject::connect(&view, &GalleryView::rebuilt, [&] {
      // Records the count just when it changes. Several rebuilds may show the same number, and the
      // checks below need the sequence of distinct values.
      if (counts.empty() || counts.back() != localCards(view)) counts.push_back(localCards(view));
    });
    view.resize(900, 600);
    view.show();  // the page appears: refresh, then the first preparation run
    EXPECT_EQ(localCards(view), 0);
    EXPECT_TRUE(view.spinnerVisible());
    ASSERT_TRUE(test::waitUntil([&] { return localCards(view) >= 16; }));
    // The first page is 16 cards (later runs may fill more from the caches they write).
    ASSERT_GE(counts.size(), 2u);
    EXPECT_EQ(counts[0], 0);
    EXPECT_EQ(counts[1], 16);
    // Cards of the first page on screen ask for the next one.
    ASSERT_TRUE(test::waitUntil([&] { return view.pager().want == 32; }));
    // The wanted count rises first and the cards follow once they are prepared, so the two are
    // awaited separately.
    ASSERT_TRUE(test::waitUntil([&] { return localCards(view) == 32; }));
    // Scrolling to the end brings cards 17 to 32 on screen: the last page follows.
    auto* bar = view.findChild<QScrollArea*>()->verticalScrollBar();
    ASSERT_TRUE(test::waitUntil([&] {
      // The scroll is repeated on every poll because the maximum moves as rows are added; one jump
      // would stop at the old end.
      bar->setValue(bar->maximum());
      return localCards(view) == 40;
    }));
    // The target stops at the number of themes: 40, not 48.
    EXPECT_EQ(view.pager().want, 40);
    EXPECT_FALSE(view.spinnerVisible());
    // Only the rows near the viewport have cards.
    ASSERT_TRUE(test::waitUntil([&] {
      bar->setValue(bar->maximum());
      // An entry can be listed without having a widget, in which case card() returns null.
      return view.card(view.shownEntries().back().id()) != nullptr;
    }));
    EXPECT_LT(view.grid()->cards().size(), 24u);
    // The first entry is still in the list, but its widget is gone now that the page is scrolled
    // to the end.
    EXPECT_FALSE(view.card(view.shownEntries().front().id()));
    view.setFilter(GalleryFilter::custom);
    // Changing the filter starts again at one page, even though the previous filter had reached
    // 40.
    EXPECT_EQ(view.pager().want, 16);
  }
  // With the caches on disk the first render already shows 16.
  ThemeLibraryStore again(dir.path);
  GalleryView view(again, host, online, &defaults);
  // Checked without waiting: the constructor alone must produce the first page.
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
  // Three themes already exist, so the suggested name carries the next number.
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
    // The archives share one appearance and differ in file name, yet each is expected to become
    // its own theme.
    three << QUrl::fromLocalFile(QString::fromStdString(test::makeArchive(dir.path, "d" + std::to_string(i) + ".zip", a).string()));
  }
  QMimeData batch;
  batch.setUrls(three);
  // True means that the drop was accepted; the import goes on afterwards, hence the wait on both
  // the library and the host.
  EXPECT_TRUE(view.handleDrop(&batch));
  ASSERT_TRUE(test::waitUntil([&] { return !library.busy() && !host.themeBusy(); }));
  EXPECT_EQ(library.toast(), "已批量导入 3 个外观");
  // A batch leaves the active theme alone, while the single drop below also applies the theme it
  // imports.
  EXPECT_FALSE(library.activeThemeId());
  QMimeData one;
  one.setUrls({three[0]});
  EXPECT_TRUE(view.handleDrop(&one));
  ASSERT_TRUE(test::waitUntil([&] { return !library.busy() && !host.themeBusy(); }));
  EXPECT_TRUE(library.activeThemeId());
  // The first archive is imported a second time and counts again: 3 + 1 = 4.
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
  // Size and hash are computed from the very bytes the server hands out, because the download is
  // checked against both.
  json entry = {{"id", "web"}, {"name", "Web"}, {"author", "W"}, {"version", "1.0"},
                {"package", {{"path", "p.zip"}, {"size", zip.size()}, {"sha256", ThemeVerification::sha256Hex(zip)}}}};
  server.serve("/c.json", json{{"schemaVersion", 1}, {"themes", json::array({entry})}}.dump());
  server.serve("/p.zip", zip);
  // The gallery is built without an address, so it takes the one stored here. The key lives in the
  // application's default settings, which other tests also use, so it is removed as soon as the
  // gallery exists.
  QSettings().setValue(OnlineGallery::kCatalogKey, QString::fromStdString(server.url("/c.json")));
  FileThemeHost host(dir.path);
  ThemeLibraryStore library(dir.path);
  OnlineGallery online;
  QSettings().remove(OnlineGallery::kCatalogKey);
  GalleryView view(library, host, online, &defaults);
  view.appeared();
  ASSERT_TRUE(test::waitUntil([&] { return !view.shownEntries().empty(); }));
  EXPECT_TRUE(view.shownEntries()[0].online);
  // The chip counts catalog themes too: nothing has been downloaded yet.
  EXPECT_EQ(view.chip(GalleryFilter::all)->text(), "全部 1");
  EXPECT_EQ(view.chip(GalleryFilter::official)->text(), "官方 0");  // unsigned: never official
  auto* download = view.findChild<QPushButton*>("download");
  ASSERT_TRUE(download);
  download->click();
  ASSERT_TRUE(test::waitUntil([&] { return library.items().size() == 1 && !library.busy(); }));
  EXPECT_EQ(library.toast(), "已下载到Ondrel画廊：Web");
  // Once downloaded, the local theme takes the place of its catalog entry instead of appearing
  // beside it. The page may catch up after the library, so this needs its own wait.
  ASSERT_TRUE(test::waitUntil([&] { return !view.shownEntries().empty() && !view.shownEntries()[0].online; }));
}

std::vector<std::string> ids(const std::vector<GalleryThemeItem>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.meta.id);
  return out;
}

// The order on disk, as a fresh library reads it.
std::vector<std::string> storedOrder(const fs::path& dir) {
  // A new store knows nothing of moves held in memory elsewhere, so it reveals whether an order
  // was really saved.
  ThemeLibraryStore fresh(dir);
  return ids(fresh.items());
}

// Drives drags with real mouse events and compares two orders throughout: the one in the library,
// which changes on every move, and the one on disk, which changes when a drag is committed.
TEST_F(GalleryViewTest, CardsReorderWithTheMouse) {
  addThemes(4);
  defaults.setValue(GalleryView::kOnlineModeKey, false);
  FileThemeHost host(dir.path);
  ThemeLibraryStore library(dir.path);
  OnlineGallery online("http://127.0.0.1:9/none.json");
  const std::vector<std::string> start{"t0", "t1", "t2", "t3"};
  ASSERT_EQ(ids(library.items()), start);
  GalleryView view(library, host, online, &defaults);
  view.resize(1000, 700);
  view.show();
  view.appeared();
  // Waits for the widget as well as the entries, because the mouse events below need a card to be
  // sent to.
  ASSERT_TRUE(test::waitUntil([&] { return localCards(view) == 4 && view.card("L:t3"); }));
  GalleryGrid* grid = view.grid();
  auto cell = [&](int i) { return grid->cellRect(i).center(); };
  ASSERT_GE(GalleryGrid::columnCount(grid->width()), 2);
  const std::vector<std::string> onDisk = storedOrder(dir.path);

  // Press on t0 and move: the drag starts and the card dims.
  QWidget* t0 = view.card("L:t0");
  QTest::mousePress(t0, Qt::LeftButton, {}, QPoint(40, 40));
  QTest::mouseMove(t0, QPoint(60, 46));
  ASSERT_EQ(view.draggingId(), std::optional<std::string>("t0"));
  EXPECT_TRUE(static_cast<GalleryThemeCard*>(view.card("L:t0"))->dragging());
  // Over t1, then over its own new place, then over t2: two moves, in memory only.
  QTest::mouseMove(grid, cell(1));
  EXPECT_EQ(ids(library.items()), (std::vector<std::string>{"t1", "t0", "t2", "t3"}));
  // After the first move t0 itself lies in this cell, so hovering there must not move anything.
  // Otherwise small mouse movements would keep swapping cards.
  QTest::mouseMove(grid, cell(1) + QPoint(5, 5));
  EXPECT_EQ(ids(library.items()), (std::vector<std::string>{"t1", "t0", "t2", "t3"}));
  // The third cell holds t2; t0 takes its place and t2 shifts forward, giving t1, t2, t0, t3.
  QTest::mouseMove(grid, cell(2));
  const std::vector<std::string> moved{"t1", "t2", "t0", "t3"};
  EXPECT_EQ(ids(library.items()), moved);
  EXPECT_EQ(storedOrder(dir.path), onDisk);
  // The grid follows the library while the drag runs; the dragged card keeps its widget.
  EXPECT_EQ(view.shownEntries()[2].item.meta.id, "t0");
  // The same widget must survive the rebuilds, since it is the one that received the press.
  EXPECT_EQ(view.card("L:t0"), t0);
  // Released on a card: the order is written once and the drag is over.
  QTest::mouseRelease(grid, Qt::LeftButton, {}, cell(2));
  EXPECT_FALSE(view.draggingId());
  EXPECT_FALSE(static_cast<GalleryThemeCard*>(view.card("L:t0"))->dragging());
  EXPECT_EQ(storedOrder(dir.path), moved);

  // A drag released on the page outside the cards also writes the order.
  QWidget* t3 = view.card("L:t3");
  QTest::mousePress(t3, Qt::LeftButton, {}, QPoint(40, 40));
  QTest::mouseMove(t3, QPoint(70, 40));
  QTest::mouseMove(grid, cell(0));
  const std::vector<std::string> second{"t3", "t1", "t2", "t0"};
  EXPECT_EQ(ids(library.items()), second);
  // Takes a point 30 pixels below the grid and converts it to the view's coordinates, going
  // through global ones. The next check makes sure the point is still on the page.
  QPoint below = view.mapFromGlobal(grid->mapToGlobal(QPoint(grid->width() / 2, grid->height() + 30)));
  ASSERT_TRUE(view.rect().contains(below));
  QTest::mouseRelease(&view, Qt::LeftButton, {}, below);
  EXPECT_FALSE(view.draggingId());
  EXPECT_EQ(storedOrder(dir.path), second);

  // A drag that ended without a drop is committed when the next one starts.
  view.startCardDrag("t0");
  // t0 takes the place of t3 at the front: t3, t1, t2, t0 becomes t0, t3, t1, t2. Nothing is
  // dropped, so the move exists in memory alone until the next drag starts.
  library.moveItem("t0", "t3");
  view.startCardDrag("t1");
  const std::vector<std::string> third{"t0", "t3", "t1", "t2"};
  EXPECT_EQ(storedOrder(dir.path), third);
  EXPECT_EQ(view.draggingId(), std::optional<std::string>("t1"));
  QMimeData payload;
  payload.setText(QString::fromStdString(galleryDragPayload("t1")));
  EXPECT_TRUE(view.handleDrop(&payload));
  EXPECT_FALSE(view.draggingId());

  // Text from elsewhere, with no card drag: refused by the card and changes nothing.
  std::optional<std::string> none;
  GalleryReorderDropDelegate onCard("t2", none, library);
  EXPECT_FALSE(onCard.validateDrop());
  EXPECT_FALSE(onCard.dropUpdated());
  // Even an enter event that follows a refused validation must leave the order as it is.
  onCard.dropEntered();
  EXPECT_FALSE(onCard.performDrop());
  EXPECT_EQ(ids(library.items()), third);
  // A plain click on a card starts no drag.
  QTest::mouseClick(view.card("L:t2"), Qt::LeftButton, {}, QPoint(40, 40));
  EXPECT_FALSE(view.draggingId());
}

TEST_F(GalleryViewTest, TheCardShowsItsStates) {
  GalleryThemeCard card;
  GalleryThemeCardModel m;
  m.item.meta.id = "a";
  m.item.meta.name = "晚霞";
  m.item.meta.source = GalleryThemeSource::imported;
  m.item.meta.favorite = true;
  m.isActive = m.isVerified = true;
  m.author = "morveth";
  m.updateVersion = "1.2";
  card.setModel(m);
  auto* apply = card.findChild<QPushButton*>("apply");
  ASSERT_TRUE(apply);
  EXPECT_EQ(apply->text(), "重新应用");
  EXPECT_TRUE(card.findChild<QWidget*>("activeBadge"));
  EXPECT_EQ(card.findChild<QWidget*>("author")->toolTip(), "已通过官方完整性校验");
  EXPECT_EQ(card.findChild<QToolButton*>("favorite")->toolTip(), "取消收藏");
  EXPECT_EQ(card.findChild<QPushButton*>("update")->toolTip(), "在线画廊有新版本 1.2");
  auto items = [&] {
    int n = 0;
    for (QAction* a : card.menu()->actions()) n += !a->isSeparator();
    return n;
  };
  // Five actions and two separators make up the seven menu entries checked next.
  EXPECT_EQ(items(), 5);
  EXPECT_EQ(card.menu()->actions().size(), 7);

  m.isActive = m.isVerified = false;
  m.item.meta.favorite = false;
  m.item.meta.source = GalleryThemeSource::custom;
  m.author.clear();
  m.updateVersion.reset();
  m.busy = true;
  card.setModel(m);
  // Children released with deleteLater() can still be found until their deferred deletion is
  // processed. Without this call the checks for missing widgets could meet the old ones.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(card.findChild<QWidget*>("author"));
  EXPECT_FALSE(card.findChild<QWidget*>("activeBadge"));
  EXPECT_FALSE(card.findChild<QPushButton*>("update"));
  EXPECT_EQ(card.findChild<QPushButton*>("apply")->text(), "应用");
  EXPECT_EQ(card.findChild<QToolButton*>("favorite")->toolTip(), "收藏");
  for (const char* name : {"apply", "favorite", "more"}) EXPECT_FALSE(card.findChild<QAbstractButton*>(name)->isEnabled()) << name;
  EXPECT_EQ(items(), 6);  // "去画廊分享…" for a theme made here
  m.busy = false;
  m.author = "someone";
  card.setModel(m);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // An author name without verification stays visible, but the tooltip says that the identity is
  // unverified.
  EXPECT_EQ(card.findChild<QWidget*>("author")->toolTip(), "未验证作者身份");
}

TEST_F(GalleryViewTest, OnlineCardActionsByStatus) {
  using Kind = OnlineThemeStatus::Kind;
  struct Case {
    Kind kind;
    bool downloading;
    std::vector<std::string> buttons;  // texts, in order
    std::string note;                  // a text shown instead of, or beside, them
  };
  const Case cases[] = {
      {Kind::notInstalled, false, {"下载"}, ""},
      {Kind::updateAvailable, false, {"更新", "应用旧版"}, ""},
      {Kind::installed, false, {"应用"}, "已下载"},
      {Kind::needsAppUpdate, false, {}, "需要 Zavo 9.0 或更新版本"},
      {Kind::updateAvailable, true, {}, "正在下载…"},
  };
  for (const Case& c : cases) {
    // Being busy changes whether the buttons are enabled, not which buttons or texts appear, so
    // each case runs both ways.
    for (bool busy : {false, true}) {
      OnlineThemeCard card;
      OnlineThemeCardModel m;
      m.theme.id = "w";
      m.theme.name = "Web";
      m.theme.version = "1.2";
      m.theme.package.size = 186000;
      m.status.kind = c.kind;
      m.status.localId = "local";
      // The field has two meanings: the minimum app version for needsAppUpdate, and the version of
      // the local copy for updateAvailable.
      m.status.fromVersion = c.kind == Kind::needsAppUpdate ? "9.0" : "1.0";
      m.downloading = c.downloading;
      m.busy = busy;
      std::string applied;
      m.onApply = [&](const std::string& id) { applied = id; };
      card.setModel(m);
      std::vector<std::string> texts;
      // Children are listed in the order they were added, so the comparison also covers the order
      // of the buttons.
      for (auto* b : card.findChildren<QPushButton*>()) {
        texts.push_back(b->text().toStdString());
        EXPECT_EQ(b->isEnabled(), !busy);
      }
      EXPECT_EQ(texts, c.buttons) << int(c.kind) << c.downloading;
      // Starts out true for a case without a note, so that one passes whatever labels it has.
      bool noted = c.note.empty();
      for (auto* l : card.findChildren<QLabel*>()) noted = noted || l->text().toStdString() == c.note;
      EXPECT_TRUE(noted) << c.note;
      // Sizes use decimal units: 186000 bytes read as 186 KB.
      EXPECT_EQ(card.findChild<QLabel*>("version")->text(), "v1.2 · 186 KB");
      if (c.kind == Kind::updateAvailable && !c.downloading) {
        EXPECT_EQ(card.findChild<QPushButton*>("download")->toolTip(), "本地版本 1.0");
        if (!busy) {
          card.findChild<QPushButton*>("apply")->click();
          // The callback receives the id of the local copy, not the catalog id "w", because the
          // old version being applied is the one on disk.
          EXPECT_EQ(applied, "local");
        }
      }
    }
  }
}

TEST(GalleryGridTest, AdaptiveColumns) {
  struct Case { int width, columns, columnWidth; };
  // The figures fit columns of 270 to 420 with gaps of 14. Two columns need 270 + 14 + 270 = 554,
  // so 553 still gives one, capped at 420. At 900 there are three: (900 - 28) / 3 is 290 after
  // rounding down. Below 270 the single column keeps its minimum width.
  for (Case c : {Case{200, 1, 270}, Case{553, 1, 420}, Case{554, 2, 270}, Case{700, 2, 343}, Case{900, 3, 290},
                 Case{2000, 7, 273}}) {
    EXPECT_EQ(GalleryGrid::columnCount(c.width), c.columns) << c.width;
    EXPECT_EQ(GalleryGrid::columnWidth(c.width), c.columnWidth) << c.width;
  }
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
  // Entries missing from the saved order go to opposite ends: the new local theme B comes first
  // and the new catalog theme X last, with the saved keys between them in their order.
  EXPECT_EQ(ids(GalleryOrdering::merge({"G:Y", "L:A"}, {local("A"), local("B")}, {remote("X"), remote("Y")})),
            (std::vector<std::string>{"L:B", "G:Y", "L:A", "G:X"}));
  // A saved key whose theme no longer exists is skipped, and a repeated key places its theme once.
  EXPECT_EQ(ids(GalleryOrdering::merge({"L:gone", "L:A", "L:A"}, {local("A")}, {})),
            (std::vector<std::string>{"L:A"}));
  auto linked = GalleryOrdering::merge({}, {local("A", "X")}, {remote("X")});
  ASSERT_EQ(linked.size(), 1u);
  EXPECT_FALSE(linked[0].online);
  // The local copy keeps the catalog key, so a theme holds its saved position when it is
  // downloaded.
  EXPECT_EQ(linked[0].id(), "G:X");
}

// A name made of spaces disables the button, but an accepted name reaches the callback exactly as
// typed, outer spaces included.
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
  // An unchanged name may be confirmed; the callback then gets the old name back.
  rename.confirmButton()->click();
  EXPECT_EQ(renamed, "A");
}

}  // namespace
}  // namespace zavo::settings
