/*
 * Exercises the theme library on real folders: scanning, order, favourites, toasts, saving,
 * importing, applying, exporting and card previews. A test writes theme folders or archives and
 * opens a store on the temporary folder, whose constructor does the first scan. Saving, importing,
 * applying and exporting finish in the background, so a test waits with idle before it reads items
 * or result texts. The active theme's id lives in QSettings, which all tests in the process share.
 */
#include "settings/themes/theme_library_store.h"

#include <gtest/gtest.h>

#include <QSettings>

#include "platform/runtime/qt_loop.h"
#include "platform/runtime/test_loop.h"
#include "settings/gallery/theme_verification.h"
#include "settings/store/appearance_draft.h"
#include "settings/tests/child_memory.h"
#include "settings/tests/support.h"
#include "settings/themes/file_theme_host.h"
#include "settings/themes/tests/theme_fixtures.h"
#include "settings/themes/theme_archive.h"

namespace zavo::settings {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// gtest builds a new fixture object for each test, so dir and appToasts start empty every time.
// Settings, application and main loop carry over from one test to the next.
class LibraryTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test::setUpThemeEnvironment(); }
  // An id left by an earlier test would otherwise be picked up by the next store as its active
  // theme.
  void SetUp() override { QSettings().remove(ThemeLibraryStore::kActiveThemeKey); }

  fs::path themes() const { return dir.path / "gallery" / "themes"; }
  // A theme folder written directly.
  void addTheme(const std::string& folder, const std::string& id, const std::string& name,
                const std::string& updatedAt = "2024-05-01T08:30:00Z", json extra = json::object()) {
    json meta = {{"id", id}, {"name", name}, {"createdAt", "2024-01-01T00:00:00Z"}, {"updatedAt", updatedAt}};
    // Entries in extra replace or join the ones above, so a test can spoil a single field. Folder
    // and id are separate arguments for the same reason: two folders can claim one id.
    meta.update(extra);
    test::writeBytes(themes() / folder / "meta.json", meta.dump());
    test::writeBytes(themes() / folder / "appearance.json", json{{"fontSize", 18}}.dump());
  }
  std::vector<std::string> names(const ThemeLibraryStore& s) const {
    std::vector<std::string> out;
    for (const auto& i : s.items()) out.push_back(i.meta.name);
    return out;
  }
  // An applied theme occupies both the store and the host, and waiting for one alone could return
  // while the other is still at work.
  bool idle(ThemeLibraryStore& s, FileThemeHost& h) {
    return test::waitUntil([&] { return !s.busy() && !h.themeBusy(); });
  }

  test::TempDir dir;
  std::vector<std::pair<std::string, ToastStyle>> appToasts;
  ToastSink sink() {
    // The sink captures the fixture, so a store holding it must not outlive the test; the stores
    // here are locals of the test body.
    return [this](const std::string& t, ToastStyle s) { appToasts.emplace_back(t, s); };
  }
};

TEST_F(LibraryTest, FreshDirectoryIsEmptyAndQuiet) {
  ThemeLibraryStore store(dir.path, sink());
  EXPECT_TRUE(store.items().empty());
  // Opening an empty library must not write an order file.
  EXPECT_FALSE(fs::exists(dir.path / "gallery" / "order.json"));
  EXPECT_FALSE(store.toast());
  EXPECT_TRUE(appToasts.empty());
}

TEST_F(LibraryTest, ListingRules) {
  // Both folders claim the id "same", and only a is listed. The folders after these two are each
  // spoiled in one way and must not show up at all.
  addTheme("a", "same", "first");
  addTheme("b", "same", "second");
  // A date with fractions of a second is not accepted, and neither is the unknown source in the
  // next folder.
  addTheme("c", "frac", "fractional", "2024-05-01T08:30:00.5Z");
  addTheme("d", "src", "bad source", "2024-05-01T08:30:00Z", {{"source", "online"}});
  addTheme(".tmp-x", "hidden", "hidden");
  fs::create_symlink(themes() / "a", themes() / "e-link");
  test::writeBytes(themes() / "f" / "appearance.json", "{}");
  // A meta.json that never ends: a scan that followed the link would not come back.
  fs::create_symlink("/dev/zero", themes() / "f" / "meta.json");
  addTheme("g", "huge", "huge meta");
  // Replaces the good file addTheme has just written. The JSON is still valid, so its size of just
  // over 5 MiB is all that speaks against it.
  test::writeBytes(themes() / "g" / "meta.json", json{{"id", "huge"}, {"name", "h"}, {"pad", std::string(5 << 20, ' ')}}.dump());
  ThemeLibraryStore store(dir.path);
  EXPECT_EQ(names(store), std::vector<std::string>{"first"});
  EXPECT_EQ(store.items()[0].folderURL, themes() / "a");

  // A broken first copy lets the later good one through.
  test::writeBytes(themes() / "a" / "appearance.json", "{broken");
  store.refresh();
  EXPECT_EQ(names(store), std::vector<std::string>{"second"});
}

// What an import killed part way leaves is never listed, and the next scan removes it.
TEST_F(LibraryTest, TheScanSweepsWhatAKilledImportLeft) {
  // The name has the form of a theme id, but no meta.json is written for it: such a folder is a
  // half-finished import.
  const std::string orphan = "0f0e0d0c-0b0a-4908-8706-050403020100";
  // Also named like an id, but with its meta.json, so the name alone must not get a folder swept.
  addTheme("11111111-2222-4333-8444-555555555555", "kept", "kept");
  test::writeBytes(themes() / orphan / "appearance.json", json{{"fontSize", 18}}.dump());
  test::writeBytes(themes() / (".tmp-" + orphan) / "appearance.json", "{}");
  // Not named like an id, so the sweep leaves it alone although it holds no theme.
  test::writeBytes(themes() / "mine" / "notes.txt", "not a theme of ours");
  ThemeLibraryStore store(dir.path);
  EXPECT_EQ(names(store), std::vector<std::string>{"kept"});
  EXPECT_FALSE(fs::exists(themes() / orphan));
  EXPECT_FALSE(fs::exists(themes() / (".tmp-" + orphan)));
  EXPECT_TRUE(fs::exists(themes() / "mine" / "notes.txt"));
}

TEST_F(LibraryTest, OrderFileAndNewestFirst) {
  addTheme("1", "x", "X", "2024-05-01T08:30:00Z");
  addTheme("2", "y", "Y", "2024-05-03T08:30:00Z");
  // This theme and the next share a date, and "主题 2" must come before "主题 10", where comparing the
  // names character by character would put 10 first.
  addTheme("3", "t2", "主题 2", "2024-05-02T08:30:00Z");
  addTheme("4", "t10", "主题 10", "2024-05-02T08:30:00Z");
  {
    // The constructor alone writes order.json; nothing else is called before the file is read
    // below. The store is gone before the test replaces that file.
    ThemeLibraryStore store(dir.path);
    EXPECT_EQ(names(store), (std::vector<std::string>{"Y", "主题 2", "主题 10", "X"}));
    EXPECT_EQ(decodeThemeOrder(test::readBytes(dir.path / "gallery" / "order.json")),
              (std::vector<std::string>{"y", "t2", "t10", "x"}));
  }
  // "x" appears twice and counts once, and the file's order beats the dates, so x comes before the
  // newer y.
  test::writeBytes(dir.path / "gallery" / "order.json", R"(["x","y","x"])");
  ThemeLibraryStore store(dir.path);
  // Themes missing from the order come first.
  EXPECT_EQ(names(store), (std::vector<std::string>{"主题 2", "主题 10", "X", "Y"}));
  // Writes the order as shown, so the two themes the file lacked are now in it and the duplicate
  // is gone.
  store.persistOrder();
  EXPECT_EQ(decodeThemeOrder(test::readBytes(dir.path / "gallery" / "order.json")),
            (std::vector<std::string>{"t2", "t10", "x", "y"}));
  // An unreadable order is no order and is left alone.
  test::writeBytes(dir.path / "gallery" / "order.json", R"({"x":1})");
  store.refresh();
  // Y is the newest theme, so finding it first means that the order by date applies again.
  EXPECT_EQ(names(store)[0], "Y");
  EXPECT_EQ(test::readBytes(dir.path / "gallery" / "order.json"), R"({"x":1})");

  // Moving index 0 onto the id at index 2.
  std::vector<std::string> before;
  for (const auto& i : store.items()) before.push_back(i.meta.id);
  // Starting from y, t2, t10, x, moving y onto t10 gives t2, t10, y, x: an item moved down ends up
  // behind its target.
  store.moveItem(before[0], before[2]);
  EXPECT_EQ(store.items()[2].meta.id, before[0]);
  EXPECT_EQ(store.items()[0].meta.id, before[1]);
  EXPECT_EQ(store.items()[1].meta.id, before[2]);
}

TEST_F(LibraryTest, ToastsDismissOnTheLoopClock) {
  // A loop whose clock moves only through advance, so that time-outs are tested without waiting.
  // The inner block makes sure the store is gone before the main loop changes again.
  platform::TestLoop loop;
  platform::set_main_loop(&loop);
  {
    ThemeLibraryStore store(dir.path);
    addTheme("a", "a", "A");
    store.refresh();
    // A result text goes after 2.5 s; a replacement after 1 s outlives the first timer.
    store.toggleFavorite(store.items()[0]);
    EXPECT_EQ(store.toast(), "已收藏：A");
    // The clock stands at 1000 when the second toast replaces the first. At 2600 the first timer,
    // due at 2500, has passed without effect; the second is due at 3500, so the text is gone at
    // 3600.
    loop.advance(platform::Millis(1000));
    store.toggleFavorite(store.items()[0]);
    EXPECT_EQ(store.toast(), "已取消收藏：A");
    loop.advance(platform::Millis(1600));
    EXPECT_EQ(store.toast(), "已取消收藏：A");
    loop.advance(platform::Millis(1000));
    EXPECT_FALSE(store.toast());
    // A progress text stays.
    FileThemeHost host(dir.path);
    // A busy host makes the import refuse at once, so it does not matter that x.zip does not
    // exist.
    host.setSkinBusy(true);
    store.importArchive(dir.path / "x.zip", std::nullopt, false, host);
    EXPECT_EQ(store.toast(), "正在处理其他外观，请稍后再导入");
    loop.advance(platform::Millis(60000));
    EXPECT_EQ(store.toast(), "正在处理其他外观，请稍后再导入");
  }
  // Runs what is still queued while this loop is the main loop; nobody would drive it afterwards.
  loop.run_until_idle();
  // setUpThemeEnvironment does its work only once and would not put a Qt loop back, so later tests
  // depend on this one. It is static because the pointer stays in use after the test ends.
  static platform::QtMainLoop qtLoop;
  platform::set_main_loop(&qtLoop);
}

TEST_F(LibraryTest, FavoritesDeleteAndTheActiveTheme) {
  addTheme("a", "a", "A");
  addTheme("b", "b", "B", "2024-06-01T00:00:00Z");
  ThemeLibraryStore store(dir.path, sink());
  // B is newer and listed first, so index 1 is A. Marking it as favourite must not move it.
  store.toggleFavorite(store.items()[1]);
  EXPECT_TRUE(GalleryThemeMeta::decode(test::readBytes(themes() / "a" / "meta.json"), galleryNow())->favorite);
  EXPECT_EQ(names(store), (std::vector<std::string>{"B", "A"}));
  EXPECT_EQ(store.filteredItems(GalleryFilter::favorites).size(), 1u);
  EXPECT_EQ(appToasts.back(), std::pair(std::string("已收藏：A"), ToastStyle::success));

  store.setActiveThemeId("a");
  EXPECT_EQ(QSettings().value(ThemeLibraryStore::kActiveThemeKey).toString(), "a");
  // A is the active theme, so deleting it has to clear both the id in memory and the stored one,
  // or the next start would name a theme that no longer exists.
  store.deleteTheme(store.items()[1]);
  EXPECT_FALSE(store.activeThemeId());
  EXPECT_FALSE(QSettings().contains(ThemeLibraryStore::kActiveThemeKey));
  EXPECT_FALSE(fs::exists(themes() / "a"));
  EXPECT_EQ(store.toast(), "已从Ondrel画廊移除：A");

  // After a restart the first appearance is recorded, a different one clears the theme.
  store.setActiveThemeId("b");
  // A second store plays the restart: it gets the id from QSettings, not from the first store.
  ThemeLibraryStore again(dir.path);
  EXPECT_EQ(again.activeThemeId(), "b");
  again.appearanceChanged(json{{"fontSize", 18}});
  EXPECT_EQ(again.activeThemeId(), "b");
  again.appearanceChanged(json{{"fontSize", 19}});
  EXPECT_FALSE(again.activeThemeId());
}

TEST_F(LibraryTest, SaveOverwriteAndRename) {
  FileThemeHost host(dir.path);
  json appearance = AppearanceRecord::standard().defaultValue();
  appearance["decorationsEnabled"] = true;
  appearance["backgroundImage"] = "01-background-u.png";
  // The record names this picture, so the file must be in place below the host's folder before the
  // appearance is saved.
  test::writeBytes(dir.path / "skins" / "01-background-u.png", test::pngBytes(20, 10));
  host.setCurrentAppearance(appearance);
  ThemeLibraryStore store(dir.path, sink());

  std::vector<bool> done;
  // Blank once trimmed, so the save is refused before it starts.
  store.saveCurrent("   ", "", host, [&](bool ok) { done.push_back(ok); });
  EXPECT_FALSE(store.busy());
  host.setSkinBusy(true);
  store.saveCurrent("Mine", "", host, [&](bool ok) { done.push_back(ok); });
  EXPECT_FALSE(store.busy());
  EXPECT_FALSE(store.toast());
  host.setSkinBusy(false);

  store.saveCurrent("  Mine  ", "   ", host, [&](bool ok) { done.push_back(ok); });
  // Set by the call itself, before the loop has had a chance to run the job.
  EXPECT_EQ(store.toast(), "正在保存外观…");
  ASSERT_TRUE(idle(store, host));
  // Exactly one entry: the two refused saves never ran their callbacks.
  EXPECT_EQ(done, std::vector<bool>{true});
  ASSERT_EQ(store.items().size(), 1u);
  // A copy, because later saves and refreshes replace the store's items while the test still needs
  // the old values.
  const GalleryThemeItem saved = store.items()[0];
  EXPECT_EQ(saved.meta.name, "Mine");
  EXPECT_EQ(saved.meta.author, "");
  EXPECT_EQ(saved.meta.source, GalleryThemeSource::custom);
  EXPECT_EQ(saved.meta.version, "1.0.0");
  EXPECT_EQ(saved.meta.createdAt, saved.meta.updatedAt);
  EXPECT_EQ(saved.folderURL.filename().string(), saved.meta.id);
  EXPECT_EQ(saved.meta.id.size(), 36u);
  EXPECT_EQ(store.activeThemeId(), saved.meta.id);
  EXPECT_EQ(store.toast(), "已保存到Ondrel画廊：Mine");
  // The digest depends on content and not on place: the host's folder and the theme's folder give
  // the same value.
  EXPECT_EQ(saved.meta.contentDigest, ThemeVerification::contentDigest(appearance, dir.path));

  // Overwrite keeps who the theme is and drops what made it official.
  GalleryThemeMeta marked = saved.meta;
  marked.favorite = true;
  marked.galleryId = "g1";
  marked.signature = "sig";
  marked.packageDigest = "pd";
  marked.fileHashes = std::map<std::string, std::string>{{"a", "b"}};
  marked.legacyOfficial = true;
  // Gives the theme all the marks of an official one directly on disk; the refresh makes the store
  // see them.
  ThemeLibraryStore::writeMeta(marked, saved.folderURL);
  store.refresh();
  appearance["fontSize"] = 21;
  host.setCurrentAppearance(appearance);
  store.overwrite(store.items()[0], host);
  ASSERT_TRUE(idle(store, host));
  EXPECT_EQ(store.toast(), "已用当前外观更新：Mine");
  const GalleryThemeMeta& m = store.items()[0].meta;
  EXPECT_EQ(m.id, saved.meta.id);
  EXPECT_EQ(m.createdAt, saved.meta.createdAt);
  EXPECT_TRUE(m.favorite);
  EXPECT_EQ(m.galleryId, "g1");
  // These four describe the previous content and would be wrong for the new one, while id,
  // creation date, favourite and gallery link belong to the theme itself.
  EXPECT_FALSE(m.signature || m.packageDigest || m.fileHashes || m.legacyOfficial);
  EXPECT_EQ(store.items()[0].settings["fontSize"], 21);
  for (const auto& name : test::entryNames(themes())) EXPECT_FALSE(name.starts_with(".tmp-")) << name;

  // An overwrite whose folder went meanwhile puts the new one in its place.
  fs::remove_all(saved.folderURL);
  store.overwrite(saved, host);
  ASSERT_TRUE(idle(store, host));
  EXPECT_TRUE(fs::exists(saved.folderURL / "meta.json"));

  // Trimmed, this is the name the theme already has, so nothing happens and the toast of the
  // overwrite is still showing.
  store.rename(store.items()[0], "  Mine ");
  EXPECT_EQ(store.toast(), "已用当前外观更新：Mine");
  store.rename(store.items()[0], "Yours");
  EXPECT_EQ(store.toast(), "已重命名为：Yours");
  EXPECT_EQ(store.items()[0].meta.name, "Yours");
}

TEST_F(LibraryTest, ImportsAndTheirTallies) {
  FileThemeHost host(dir.path);
  ThemeLibraryStore store(dir.path, sink());
  json a = test::archiveAppearance();
  a["backgroundImage"] = "bg.png";
  // The file name without its extension becomes the theme's name, as the toasts below show. The
  // next archive's upper-case ".ZIP" must be accepted as well.
  auto good = test::makeArchive(dir.path, "好.zip", a, {{"bg.png", test::pngBytes(8, 8)}});
  auto good2 = test::makeArchive(dir.path, "good2.ZIP", a, {{"bg.png", test::pngBytes(9, 9)}});
  // Names bg.png but carries no such skin, which makes the import fail.
  auto bad = test::makeArchive(dir.path, "bad.zip", a);
  test::writeBytes(dir.path / "notes.txt", "x");

  store.importArchives({dir.path / "notes.txt"}, false, host);
  EXPECT_EQ(store.toast(), "请选择 Zavo 外观 ZIP 文件");
  store.importArchives({good, good2}, true, host);
  ASSERT_TRUE(idle(store, host));
  EXPECT_EQ(store.toast(), "已批量导入 2 个外观");
  // Asking to apply has no effect on a batch: with two archives there is no single theme to make
  // active.
  EXPECT_FALSE(store.activeThemeId());
  store.importArchives({good, bad}, false, host);
  ASSERT_TRUE(idle(store, host));
  EXPECT_EQ(store.toast(), "已导入 1 个外观，1 个失败");
  EXPECT_EQ(appToasts.back().second, ToastStyle::error);
  store.importArchives({bad, bad}, false, host);
  ASSERT_TRUE(idle(store, host));
  // When every archive fails, the reason is shown instead of a tally.
  EXPECT_EQ(store.toast(), "导入失败：请选择 Zavo 导出的外观 ZIP 文件");
  // Two from the first batch and one from the second: importing the same archive again adds
  // another copy.
  EXPECT_EQ(store.items().size(), 3u);

  // One archive among other files goes through the single import, applied when asked.
  store.importArchives({dir.path / "notes.txt", good}, true, host);
  ASSERT_TRUE(idle(store, host));
  EXPECT_EQ(store.toast(), "已导入并应用：好");
  EXPECT_EQ(host.appearanceToast(), "已应用外观：好");
  EXPECT_EQ(appToasts.back().first, "已应用外观：好");
  GalleryThemeItem imported;
  for (const auto& i : store.items()) {
    // Found by id, because several themes are called "好" by now.
    if (i.meta.id == store.activeThemeId()) imported = i;
  }
  EXPECT_EQ(imported.meta.source, GalleryThemeSource::imported);
  EXPECT_TRUE(imported.meta.fileHashes);
  EXPECT_EQ(store.activeThemeId(), imported.meta.id);

  // An unchanged import exports as its original package.
  fs::path out = dir.path / "exported.zip";
  store.exportTheme(imported, out);
  ASSERT_TRUE(idle(store, host));
  EXPECT_EQ(store.toast(), "已导出：好");
  // Compares package digests, which stay equal only if the export carries the same content as the
  // archive that was imported.
  EXPECT_EQ(ThemeArchiveFormat::read(out).packageDigest, ThemeArchiveFormat::read(good).packageDigest);
}

TEST_F(LibraryTest, ApplyKeepsTheUsersOwnFields) {
  FileThemeHost host(dir.path);
  ThemeLibraryStore store(dir.path);
  json a = test::archiveAppearance();
  // The theme switches off what the user has on, so any field that survives as true must have come
  // from the user.
  a["showCommentText"] = false;
  a["showModelBadge"] = false;
  a["decorationsEnabled"] = false;
  store.importArchive(test::makeArchive(dir.path, "t.zip", a), std::nullopt, false, host);
  ASSERT_TRUE(idle(store, host));
  const auto item = store.items().at(0);

  json user = AppearanceRecord::standard().defaultValue();
  user["showCommentText"] = true;
  user["showModelBadge"] = true;
  user["decorationsEnabled"] = true;
  user["fontSize"] = 23;
  host.setCurrentAppearance(user);
  // Views re-enable their buttons on a busy change: the last one comes once the host is free.
  bool freeAtLastBusy = false;
  QObject::connect(&store, &ThemeLibraryStore::changed, [&](const QString& p) {
    // Each busy change overwrites the flag, so after the wait it tells how things stood at the
    // last one.
    if (p == "busy") freeAtLastBusy = !host.themeBusy();
  });
  store.apply(item, host);
  store.apply(item, host);  // refused while the first runs
  ASSERT_TRUE(idle(store, host));
  EXPECT_TRUE(freeAtLastBusy);
  json applied = host.currentAppearance();
  EXPECT_EQ(applied["showCommentText"], true);
  EXPECT_EQ(applied["showModelBadge"], true);
  // The archive itself says 17, so 23 can only be the user's own value.
  EXPECT_EQ(applied["otherBasicStyle"]["fontSize"], 23);  // the user's plain style kept
  EXPECT_EQ(store.activeThemeId(), item.meta.id);
  // What the user had before applying, undisturbed by the refused second call.
  EXPECT_EQ(host.previousAppearance(), user);
  EXPECT_EQ(AppearanceRecord::standard().load(dir.path), applied);

  // An edit while applying wins; the theme is not marked active.
  store.setActiveThemeId(std::nullopt);
  store.apply(item, host);
  json edited = applied;
  edited["fontSize"] = 12;
  // Made before the loop runs again, so the job finds a different record from the one it started
  // with.
  host.setCurrentAppearance(edited);
  ASSERT_TRUE(idle(store, host));
  EXPECT_EQ(store.toast(), "当前外观已更改，请重新应用");
  EXPECT_FALSE(store.activeThemeId());
  // The edit is on disk too: the theme did not overwrite it at any point.
  EXPECT_EQ(AppearanceRecord::standard().load(dir.path)["fontSize"], 12);
}

TEST_F(LibraryTest, BusyLastsUntilEveryJobEnds) {
  FileThemeHost host(dir.path);
  ThemeLibraryStore store(dir.path);
  json a = test::archiveAppearance();
  store.importArchive(test::makeArchive(dir.path, "t.zip", a), std::nullopt, false, host);
  ASSERT_TRUE(idle(store, host));
  const auto item = store.items().at(0);
  store.importArchive(test::makeArchive(dir.path, "u.zip", a), std::nullopt, false, host);
  store.exportTheme(item, dir.path / "e.zip");  // export does not wait for the import
  int busyChanges = 0;
  bool clearedEarly = false;
  // Connected once both jobs are running, so only their endings are counted.
  QObject::connect(&store, &ThemeLibraryStore::changed, [&](const QString& p) {
    if (p != "busy") return;
    ++busyChanges;
    // The first change after connecting is the end of one job; busy must still be true then,
    // because the other job has not reported yet.
    if (!store.busy() && busyChanges == 1) clearedEarly = true;
  });
  ASSERT_TRUE(idle(store, host));
  // One change for each job that ends, the second of them being the one that clears busy.
  EXPECT_EQ(busyChanges, 2);
  EXPECT_FALSE(clearedEarly) << "the first job to end cleared busy while the other ran";
  EXPECT_TRUE(fs::exists(dir.path / "e.zip"));
}


// An ordinary theme, as people share them, imports with its pictures, and its card gets its
// thumbnails.
TEST_F(LibraryTest, OrdinaryThemeImports) {
  FileThemeHost host(dir.path);
  ThemeLibraryStore store(dir.path);
  json a = test::archiveAppearance();
  a["decorationsEnabled"] = true;
  a["backgroundImage"] = "bg.jpg";
  a["widgetImage"] = "cat.png";
  a["framePieces"] = {{"top", "top.png"}};
  store.importArchive(test::makeArchive(dir.path, "ordinary.zip", a,
                                        {{"bg.jpg", test::jpegBytes(1920, 1080)},
                                         {"cat.png", test::pngBytes(120, 80)},
                                         {"top.png", test::pngBytes(400, 12)}}),
                      std::nullopt, false, host);
  ASSERT_TRUE(idle(store, host));
  ASSERT_EQ(store.items().size(), 1u);
  const auto item = store.items()[0];
  EXPECT_EQ(test::entryNames(item.folderURL / "skins").size(), 3u);
  bool done = false;
  // preview is read only after the callback, when the thumbnails have been made.
  store.prepareCards(store.items(), [&] { done = true; });
  ASSERT_TRUE(test::waitUntil([&] { return done; }));
  const GalleryPreviewMedia media = store.preview(item);
  // 1080 * 1024 / 1920 = 576. The other two pictures are smaller than 1024 and keep their size.
  EXPECT_EQ(media.background.size(), QSize(1024, 576));
  EXPECT_EQ(media.widget.size(), QSize(120, 80));
  EXPECT_EQ(media.frameTop.size(), QSize(400, 12));
}

// Four cards of 16-bit 4096² pictures, prepared at once as the gallery does, each get their
// thumbnail and together cost no more than any one hostile file may.
TEST_F(LibraryTest, DeepPicturesOnFourCardsStayWithinOneFilesMemory) {
  // Decoded, each picture takes 4096 * 4096 * 8 bytes, or 128 MiB. Four at the same time would
  // need 512 MiB, twice the limit checked at the end.
  std::string png = test::deepPngBytes(4096);
  for (int i = 0; i < 4; ++i) {
    const std::string folder = "deep" + std::to_string(i);
    addTheme(folder, folder, folder);
    // Replaces the appearance from addTheme, which names no picture.
    test::writeBytes(themes() / folder / "appearance.json",
                     json{{"decorationsEnabled", true}, {"backgroundImage", "bg.png"}}.dump());
    test::writeBytes(themes() / folder / "skins" / "bg.png", png);
  }
  png.clear();
  auto growth = test::childPeakGrowth(0, [&] {
    // The store is opened inside the measured body, so that its scan and its decoding both count.
    ThemeLibraryStore store(dir.path);
    bool done = false;
    store.prepareCards(store.items(), [&] { done = true; });
    // Returning false leaves growth without a value, so a missing thumbnail cannot pass for low
    // memory use.
    if (!test::waitUntil([&] { return done; }) || store.items().size() != 4) return false;
    for (const auto& item : store.items()) {
      if (store.preview(item).background.size() != QSize(1024, 1024)) return false;
    }
    return true;
  });
  ASSERT_TRUE(growth) << "a card went without its thumbnail";
  EXPECT_LT(*growth, 256ull << 20);
}

}  // namespace
}  // namespace zavo::settings
