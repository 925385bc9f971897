// Gallery packages, the default theme, card preparation and thumbnails.
#include <gtest/gtest.h>
#include <sodium.h>

#include <QImageWriter>
#include <QBuffer>
#include <QSettings>
#include <atomic>
#include <thread>

#include "settings/gallery/theme_verification.h"
#include "settings/store/appearance_draft.h"
#include "settings/tests/support.h"
#include "settings/themes/default_theme.h"
#include "settings/themes/file_theme_host.h"
#include "settings/themes/tests/theme_fixtures.h"
#include "settings/themes/theme_archive.h"
#include "settings/themes/theme_library_store.h"

namespace zavo::settings {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;
namespace TV = ThemeVerification;

// Makes a fresh key pair and puts the public half into the setting, so that signatures from sign
// verify while the object lives. The destructor takes the setting away again, so the object must
// outlive the last check that relies on it.
struct TestKey {
  unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
  TestKey() {
    // sodium_init returns 1 when it has already run, so only a negative result is a failure.
    if (sodium_init() < 0) std::abort();
    crypto_sign_keypair(pk, sk);
    QSettings().setValue(TV::kPublicKeySetting,
                         QString::fromStdString(TV::encodeBase64(std::string((char*)pk, sizeof pk))));
  }
  ~TestKey() { QSettings().remove(TV::kPublicKeySetting); }
  std::string sign(const std::string& text) const {
    unsigned char sig[crypto_sign_BYTES];
    // A detached signature has a fixed length, so the length output can be null. The tests pass
    // the package digest in its text form, and that text is what gets signed.
    crypto_sign_detached(sig, nullptr, (const unsigned char*)text.data(), text.size(), sk);
    return TV::encodeBase64(std::string((char*)sig, sizeof sig));
  }
};

// Each test gets its own temporary folder, while the application, the settings and the main loop
// are shared by the whole process. A store opened on dir.path keeps its themes in the folder that
// themes() names.
class InstallTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test::setUpThemeEnvironment(); }
  fs::path themes() const { return dir.path / "gallery" / "themes"; }
  // The shade is the red value of the only picture, so packages with different shades differ in
  // content and therefore in digest.
  fs::path package(const std::string& name, int shade, const std::map<std::string, std::string>& extra = {}) {
    json a = test::archiveAppearance();
    a["backgroundImage"] = "bg.png";
    return test::makeArchive(dir.path, name, a, {{"bg.png", test::pngBytes(16, 8, QColor(shade, 10, 10))}}, extra);
  }
  // Signature and digests stay unset, so a plain entry is an unsigned one; tests fill in what they
  // need.
  GalleryCatalog::Theme entry(const std::string& id, const std::string& version = "1.0") {
    GalleryCatalog::Theme t;
    t.id = id;
    t.name = "Online " + id;
    t.author = "A";
    t.version = version;
    return t;
  }
  // A folder that does not exist yet has no entries and counts as free of working files.
  bool noWorkingFiles() {
    for (const auto& n : test::entryNames(themes())) {
      if (n.starts_with(".tmp-") || n.starts_with(".download-")) return false;
    }
    return true;
  }
  test::TempDir dir;
};

TEST_F(InstallTest, SignedPackagesInstallAndUpdateInPlace) {
  TestKey key;
  fs::path zip = package("p.zip", 100);
  std::string digest = *ThemeArchiveFormat::read(zip).packageDigest;
  auto theme = entry("g1");
  // The catalog's signature covers the package digest, so the archive has to be read before the
  // entry is complete.
  theme.signature = key.sign(digest);
  theme.packageDigest = digest;
  // The static install is called here without a store, so the test makes the target folder itself.
  fs::create_directories(themes());
  GalleryThemeItem item = ThemeLibraryStore::installGalleryPackage(zip, theme, themes(), std::nullopt);
  EXPECT_EQ(item.folderURL, themes() / item.meta.id);
  EXPECT_EQ(item.meta.galleryId, "g1");
  EXPECT_EQ(item.meta.source, GalleryThemeSource::gallery);
  EXPECT_EQ(item.meta.signature, theme.signature);
  EXPECT_EQ(item.meta.fileHashes, TV::folderHashes(item.folderURL));
  EXPECT_TRUE(noWorkingFiles());
  // Opened after the install, because the constructor's scan is what fills items().
  ThemeLibraryStore store(dir.path);
  EXPECT_TRUE(ThemeLibraryStore::verify(store.items()[0], false).verdict.value());

  // The user's name and favourite survive an update; the folder stays.
  GalleryThemeMeta mine = item.meta;
  mine.name = "我的名字";
  mine.favorite = true;
  // Written behind the store's back, so the refresh below is needed before localItem can return
  // the new name and favourite.
  ThemeLibraryStore::writeMeta(mine, item.folderURL);
  store.refresh();
  // This entry carries no digest, so the match can only come from the gallery id kept at the first
  // install.
  auto existing = store.localItem(entry("g1"), false);
  ASSERT_TRUE(existing);
  auto newer = entry("g1", "1.1");
  GalleryThemeItem updated = ThemeLibraryStore::installGalleryPackage(package("p2.zip", 120), newer, themes(), existing);
  EXPECT_EQ(updated.meta.id, item.meta.id);
  EXPECT_EQ(updated.folderURL, item.folderURL);
  EXPECT_EQ(updated.meta.name, "我的名字");
  EXPECT_TRUE(updated.meta.favorite);
  EXPECT_EQ(updated.meta.createdAt, item.meta.createdAt);
  EXPECT_EQ(updated.meta.version, "1.1");
  // The newer package is unsigned. Keeping the old signature would vouch for content it was never
  // made for.
  EXPECT_FALSE(updated.meta.signature);
  // The updated folder, and the builds' lock.
  EXPECT_EQ(test::entryNames(themes()), (std::vector<std::string>{".lock", item.folderURL.filename().string()}));

  // Bad signatures are refused and leave the theme as it was.
  const std::string before = test::readBytes(item.folderURL / "meta.json");
  // Three ways to be wrong: a valid signature over another text, the genuine signature beside a
  // digest that is not this package's, and a signature that cannot be decoded, with no digest at
  // all.
  struct Case {
    std::optional<std::string> signature, digest;
  } cases[] = {
      {key.sign(digest + "x"), digest},
      {theme.signature, std::string(64, '0')},
      {std::string("not base64"), std::nullopt},
  };
  for (const auto& c : cases) {
    auto bad = entry("g1");
    bad.signature = c.signature;
    bad.packageDigest = c.digest;
    // Written out instead of EXPECT_THROW because the message matters too; the failure line is
    // reached only when nothing was thrown.
    try {
      ThemeLibraryStore::installGalleryPackage(zip, bad, themes(), existing);
      ADD_FAILURE();
    } catch (const OnlineGalleryError& e) {
      EXPECT_STREQ(e.what(), "外观包内容与官方签名不符，已拒绝安装");
    }
  }
  // A refused update must not touch the installed theme, so its meta.json is compared byte for
  // byte.
  EXPECT_EQ(test::readBytes(item.folderURL / "meta.json"), before);
  EXPECT_TRUE(noWorkingFiles());
  // The package's own signature is checked when the catalog has none.
  auto self = package("self.zip", 100, {{"signature.txt", "AAAA"}});
  // The catalog entry is unsigned, yet signature.txt inside the package is enough to have it
  // checked, and its text is far too short for a signature.
  EXPECT_THROW(ThemeLibraryStore::installGalleryPackage(self, entry("g2"), themes(), std::nullopt), OnlineGalleryError);
}

TEST_F(InstallTest, LocalItemMatchRules) {
  FileThemeHost host(dir.path);
  ThemeLibraryStore store(dir.path);
  store.importArchive(package("a.zip", 50), std::nullopt, false, host);
  // The import runs in the background; items() holds the theme only once busy has fallen.
  ASSERT_TRUE(test::waitUntil([&] { return !store.busy(); }));
  const auto imported = store.items()[0];
  // The id "x" belongs to no installed theme, so only the package digest can make this match.
  auto byDigest = entry("x");
  byDigest.packageDigest = imported.meta.packageDigest;
  EXPECT_EQ(store.localItem(byDigest, false)->meta.id, imported.meta.id);

  // A theme with neither link is found by its look; only computed when allowed.
  json appearance = AppearanceRecord::standard().defaultValue();
  appearance["fontSize"] = 13;
  host.setCurrentAppearance(appearance);
  store.saveCurrent("saved", "", host);
  ASSERT_TRUE(test::waitUntil([&] { return !store.busy(); }));
  GalleryThemeItem saved;
  for (const auto& i : store.items()) {
    if (i.meta.name == "saved") saved = i;
  }
  GalleryThemeMeta noDigest = saved.meta;
  // With the digest gone from meta.json, the store can find this theme by look only if it computes
  // the digest itself.
  noDigest.contentDigest.reset();
  ThemeLibraryStore::writeMeta(noDigest, saved.folderURL);
  store.refresh();
  auto byLook = entry("y");
  // Computed from the settings and the theme's own folder, since its pictures count towards the
  // look.
  byLook.contentDigest = TV::contentDigest(saved.settings, saved.folderURL);
  // The order of these checks matters: without leave to compute nothing is found, then computing
  // finds the theme and fills digestCache, and after that the cheap lookup succeeds too.
  EXPECT_FALSE(store.localItem(byLook, false));
  EXPECT_EQ(store.localItem(byLook, true)->meta.id, saved.meta.id);
  EXPECT_EQ(store.digestCache()[saved.meta.id], *byLook.contentDigest);
  EXPECT_TRUE(store.localItem(byLook, false));
}

TEST_F(InstallTest, InstallOnlineReportsAndCleansUp) {
  ThemeLibraryStore store(dir.path);
  const fs::path zip = package("p.zip", 90);
  // Stands in for the network. The name begins with ".download-", which noWorkingFiles looks for,
  // so the test also shows that the store clears the file away. Overwriting lets all three
  // installs use the same name.
  auto download = [&](const GalleryCatalog::Theme&, const fs::path& into) {
    fs::path file = into / ".download-test.zip";
    fs::copy_file(zip, file, fs::copy_options::overwrite_existing);
    return file;
  };
  std::optional<GalleryThemeItem> got;
  bool called = false;
  // The callback runs on failure as well, with an empty item, so called and got are tracked
  // separately.
  store.installOnline(entry("g"), download, [&](auto item) { got = item; called = true; });
  ASSERT_TRUE(test::waitUntil([&] { return called; }));
  ASSERT_TRUE(got);
  EXPECT_EQ(store.toast(), "已下载到Ondrel画廊：Online g");
  // Must be reset before each install, or the next wait would return at once on the old value.
  called = false;
  store.installOnline(entry("g", "1.10"), download, [&](auto item) { got = item; called = true; });
  // Read before the loop has run again, so this is the progress text; the id "g" is already
  // installed, which makes this an update.
  EXPECT_EQ(store.toast(), "正在更新：Online g");
  ASSERT_TRUE(test::waitUntil([&] { return called; }));
  EXPECT_EQ(store.toast(), "已更新：Online g 1.10");
  EXPECT_TRUE(noWorkingFiles());

  TestKey key;
  auto signedBadly = entry("h");
  // A valid signature by the right key, but over a text that is not this package's digest.
  signedBadly.signature = key.sign("other");
  called = false;
  store.installOnline(signedBadly, download, [&](auto item) { got = item; called = true; });
  ASSERT_TRUE(test::waitUntil([&] { return called; }));
  // got still held the item from the update, so being empty shows that the callback delivered
  // nothing.
  EXPECT_FALSE(got);
  EXPECT_EQ(store.toast(), "下载失败：外观包内容与官方签名不符，已拒绝安装");
  EXPECT_TRUE(noWorkingFiles());
  // The update replaced "g" in place and the refused "h" left no theme behind, hence one.
  EXPECT_EQ(store.items().size(), 1u);
}

// The steps build on one another. An empty folder is pending, an installation.yaml ends that, the
// marker outweighs installation.yaml, and appearance.json outweighs the marker.
TEST_F(InstallTest, DefaultThemeMarkerTable) {
  namespace DT = DefaultTheme;
  const fs::path d = dir.path;
  EXPECT_TRUE(DT::isPending(d));
  test::writeBytes(d / "installation.yaml", "x");
  EXPECT_FALSE(DT::isPending(d));
  test::writeBytes(d / DT::kMarker, "");
  EXPECT_TRUE(DT::isPending(d));
  test::writeBytes(d / "appearance.json", "{}");
  EXPECT_FALSE(DT::isPending(d));
  // Nothing but isPending ran since the marker was seen, so the query itself removes a marker that
  // no longer applies.
  EXPECT_FALSE(fs::exists(d / DT::kMarker));
  fs::remove(d / "appearance.json");
  fs::remove(d / "installation.yaml");
  // Both files had to go first, since either one shows that the folder has been used before.
  DT::markIfNewUser(d);
  EXPECT_TRUE(fs::exists(d / DT::kMarker));
}

TEST_F(InstallTest, DefaultThemeInstallsOnceAndApplies) {
  FileThemeHost host(dir.path);
  ThemeLibraryStore store(dir.path);
  store.installDefaultThemeIfPending(host, ZAVO_THEME_RESOURCES);
  store.installDefaultThemeIfPending(host, ZAVO_THEME_RESOURCES);  // one in flight
  // The theme is installed and then applied through the host, so both flags must have fallen
  // before the results are read.
  ASSERT_TRUE(test::waitUntil([&] { return !store.defaultInstallRunning() && !host.themeBusy(); }));
  ASSERT_EQ(store.items().size(), 1u);
  EXPECT_EQ(store.items()[0].meta.galleryId, "cream-studio");
  EXPECT_EQ(store.toast(), "已应用默认外观：奶油工作室");
  // Written by applying the theme; by the marker rules this file alone keeps the install from
  // running again.
  EXPECT_TRUE(fs::exists(dir.path / "appearance.json"));
  EXPECT_FALSE(DefaultTheme::isPending(dir.path));

  test::TempDir other;
  FileThemeHost otherHost(other.path);
  ThemeLibraryStore empty(other.path);
  // Without resources there is nothing to start, so the running flag is already false when the
  // call returns and no wait is needed.
  empty.installDefaultThemeIfPending(otherHost, other.path / "no-resources");
  EXPECT_FALSE(empty.defaultInstallRunning());
  EXPECT_TRUE(empty.items().empty());
}

TEST_F(InstallTest, VerdictsAndTheirCache) {
  TestKey key;
  fs::path zip = package("p.zip", 70);
  auto theme = entry("g");
  theme.packageDigest = ThemeArchiveFormat::read(zip).packageDigest;
  theme.signature = key.sign(*theme.packageDigest);
  fs::create_directories(themes());
  ThemeLibraryStore::installGalleryPackage(zip, theme, themes(), std::nullopt);
  ThemeLibraryStore store(dir.path);
  GalleryThemeItem item = store.items()[0];
  // With true, verify answers only from the cache, which is empty after an install. The next call
  // hashes the folder and stores its verdict, which the third call then finds.
  EXPECT_EQ(ThemeLibraryStore::verify(item, true).verdict, std::nullopt);
  EXPECT_EQ(ThemeLibraryStore::verify(item, false).verdict, true);
  EXPECT_EQ(ThemeLibraryStore::verify(item, true).verdict, true);  // from ".verify.json"

  // A renamed theme keeps its cached verdict; a changed signature does not.
  GalleryThemeItem renamed = item;
  // Only the copy in memory changes; verify judges the item it is given, not the meta.json on
  // disk.
  renamed.meta.name = "other";
  EXPECT_EQ(ThemeLibraryStore::verify(renamed, true).verdict, true);
  GalleryThemeItem resigned = item;
  resigned.meta.signature = key.sign("x");
  // No value rather than false: the cached verdict was reached for another signature and says
  // nothing about this one.
  EXPECT_EQ(ThemeLibraryStore::verify(resigned, true).verdict, std::nullopt);

  // One changed byte: not official; restored: official again.
  fs::path image = item.folderURL / "skins" / item.settings["backgroundImage"].get<std::string>();
  std::string bytes = test::readBytes(image);
  std::string changed = bytes;
  // Flips one bit and keeps the length, so comparing file sizes would not notice the change.
  changed[changed.size() - 1] ^= 1;
  test::writeBytes(image, changed);
  EXPECT_EQ(ThemeLibraryStore::verify(item, false).verdict, false);
  test::writeBytes(image, bytes);
  EXPECT_EQ(ThemeLibraryStore::verify(item, false).verdict, true);

  // Recorded hashes without a signature are not official.
  GalleryThemeItem unsigned_ = item;
  unsigned_.meta.signature.reset();
  EXPECT_EQ(ThemeLibraryStore::verify(unsigned_, false).verdict, false);

  // A link in the folder is neither hashed nor stamped.
  fs::create_symlink("/dev/zero", item.folderURL / "skins" / "zero.png");
  EXPECT_EQ(ThemeLibraryStore::fileStamps(item.folderURL).count("skins/zero.png"), 0u);
  EXPECT_EQ(ThemeLibraryStore::verify(item, false).verdict, true);
}

TEST_F(InstallTest, LegacyThemesAreUpgraded) {
  FileThemeHost host(dir.path);
  ThemeLibraryStore store(dir.path);
  store.saveCurrent("old", "", host);
  ASSERT_TRUE(test::waitUntil([&] { return !store.busy(); }));
  GalleryThemeItem item = store.items()[0];
  // Holds this theme's own digest, so the theme counts as one of the old official ones. The set is
  // passed by pointer and must stay alive until the pointer is reset below.
  std::set<std::string> legacy = {*item.meta.contentDigest};
  TV::setLegacyOfficialDigestsForTesting(&legacy);
  bool done = false;
  store.prepareVerification([&] { done = true; });
  ASSERT_TRUE(test::waitUntil([&] { return done; }));
  // Taken away before the last verdict, so that it has to rest on the recorded file hashes.
  TV::setLegacyOfficialDigestsForTesting(nullptr);
  EXPECT_TRUE(store.verifiedCache()[item.meta.id]);
  EXPECT_TRUE(store.items()[0].meta.legacyOfficial);
  EXPECT_TRUE(store.items()[0].meta.fileHashes);
  EXPECT_FALSE(fs::exists(item.folderURL / ".verify.json"));
  // Read back from disk, since the store's items could be right in memory without having been
  // written.
  auto reread = GalleryThemeMeta::decode(test::readBytes(item.folderURL / "meta.json"), galleryNow());
  EXPECT_TRUE(reread->legacyOfficial);
  // Next time the hashes decide, without the legacy set.
  EXPECT_EQ(ThemeLibraryStore::verify(store.items()[0], false).verdict, true);
  EXPECT_EQ(store.displayAuthor(store.items()[0]), "morveth");
}

// Each item's id is its index, so a result can be traced to its input whatever order the jobs
// finish in.
TEST_F(InstallTest, RunConcurrentlyKeepsOrderAndFour) {
  ThemeLibraryStore store(dir.path);
  std::vector<GalleryThemeItem> items(10);
  for (int i = 0; i < 10; ++i) items[size_t(i)].meta.id = std::to_string(i);
  // The counters are touched by several jobs at once and must be atomic. results and done are
  // plain, which relies on the completion callback running on the test's own thread.
  std::atomic<int> running{0}, most{0};
  std::vector<std::string> results;
  bool done = false;
  store.runConcurrently<std::string>(
      items, 1,
      [&](const GalleryThemeItem& item) {
        int now = ++running;
        int seen = most.load();
        // Raises the maximum without a lock. A failed exchange reloads seen: with now at 3 and
        // seen at 2, if another job has just stored 4, seen becomes 4 and the loop ends.
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        // Uneven delays make jobs finish out of order: items 0, 1, 2 and 3 sleep 26, 16, 6 and 33
        // ms, so 2 is done before 0.
        std::this_thread::sleep_for(std::chrono::milliseconds(10 * (10 - std::stoi(item.meta.id)) % 37));
        --running;
        return "r" + item.meta.id;
      },
      [&](std::vector<std::string> r) {
        results = std::move(r);
        done = true;
      });
  ASSERT_TRUE(test::waitUntil([&] { return done; }));
  // An upper bound only, because a loaded machine may never have four jobs running at the same
  // moment.
  EXPECT_LE(most.load(), 4);
  ASSERT_EQ(results.size(), 10u);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(results[size_t(i)], "r" + std::to_string(i));
}

TEST_F(InstallTest, ThumbnailsAreSmallUprightAndCached) {
  GalleryThemeItem item;
  item.folderURL = dir.path / "t";
  item.settings = AppearanceRecord::standard().defaultValue();
  item.settings["decorationsEnabled"] = true;
  item.settings["backgroundImage"] = "bg.png";
  item.settings["widgetImage"] = "w.jpg";
  test::writeBytes(item.folderURL / "skins" / "bg.png", test::pngBytes(4000, 3000));
  // A 60x20 photograph stored sideways: orientation 6 turns it to 20x60.
  QImage photo(60, 20, QImage::Format_RGB32);
  photo.fill(Qt::red);
  QByteArray jpeg;
  {
    // Buffer and writer live in their own block so that both are finished with the bytes before
    // they are copied to disk.
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    // Records the turn as metadata and leaves the pixels at 60x20. Where Qt does not store it, the
    // picture reads back unturned, which the skip below recognises.
    writer.setTransformation(QImageIOHandler::TransformationRotate90);
    writer.write(photo);
  }
  test::writeBytes(item.folderURL / "skins" / "w.jpg", jpeg.toStdString());
  // Nothing is cached yet, and true forbids making it.
  EXPECT_FALSE(ThemeLibraryStore::thumbnails(item, true));
  auto media = ThemeLibraryStore::thumbnails(item, false);
  ASSERT_TRUE(media);
  // The longer side is brought down to 1024: 3000 * 1024 / 4000 = 768.
  EXPECT_EQ(media->background.size(), QSize(1024, 768));
  EXPECT_TRUE(media->frameTop.isNull());
  if (media->widget.size() == QSize(60, 20)) {
    GTEST_SKIP() << "this Qt writes no orientation into JPEG files";
  }
  // Already below 1024, so the picture is turned but not enlarged.
  EXPECT_EQ(media->widget.size(), QSize(20, 60));
  auto cached = ThemeLibraryStore::thumbnails(item, true);
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->background.size(), QSize(1024, 768));
  // Removing a cached picture misses the cache.
  fs::remove(item.folderURL / ".thumbs" / "widget.png");
  // The background is still cached, yet one missing picture is enough for the whole set to count
  // as absent.
  EXPECT_FALSE(ThemeLibraryStore::thumbnails(item, true));
}

TEST_F(InstallTest, ThumbnailHeaderLimitsHoldBeforeDecoding) {
  GalleryThemeItem item;
  item.folderURL = dir.path / "t";
  item.settings = AppearanceRecord::standard().defaultValue();
  item.settings["decorationsEnabled"] = true;
  item.settings["backgroundImage"] = "huge.png";
  item.settings["framePieces"] = {{"top", "zero.png"}};
  // The header promises 400 million pixels, 1.6 GB at 4 bytes each, from a file of a few hundred
  // bytes. Writing it also creates the skins folder that the link below needs.
  test::writeBytes(item.folderURL / "skins" / "huge.png", test::brokenPngBytes(20000, 20000));
  fs::create_symlink("/dev/zero", item.folderURL / "skins" / "zero.png");
  auto media = ThemeLibraryStore::thumbnails(item, false);
  // A refused picture leaves its own slot null; the card as a whole still gets a result.
  ASSERT_TRUE(media);
  EXPECT_TRUE(media->background.isNull());
  EXPECT_TRUE(media->frameTop.isNull());
}

}  // namespace
}  // namespace zavo::settings
