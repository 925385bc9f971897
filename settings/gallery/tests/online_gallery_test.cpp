// The online gallery against catalogs, previews and packages served on 127.0.0.1.
#include "settings/gallery/online_gallery.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QSettings>

#include "platform/http/testing/loopback_server.h"
#include "settings/gallery/theme_verification.h"
#include "settings/tests/support.h"
#include "tests/fixtures/pictures/svg_pictures.h"
#include "settings/themes/tests/theme_fixtures.h"
#include "settings/themes/theme_archive.h"
#include "update/tests/update_test_support.h"
#include "update/update_endpoints.h"

namespace zavo::settings {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;
namespace TV = ThemeVerification;
using zavo::testing::LoopbackServer;
using zavo::testing::Reply;

// Size and hash come from the zip passed in, so the entry matches the served package as long as
// both use the same string; tests of a mismatch change one of them afterwards. A relative path is
// resolved against the catalog's folder: with the catalog at /gallery/catalog.json the default
// path becomes /gallery/packages/t.zip.
json catalogEntry(const std::string& id, const std::string& version, const std::string& zip,
                  const std::string& path = "packages/t.zip") {
  return {{"id", id}, {"name", "Theme " + id}, {"author", "A"}, {"version", version},
          {"package", {{"path", path}, {"size", zip.size()}, {"sha256", TV::sha256Hex(zip)}}}};
}
// Schema version 1 is accepted by the gallery; tests pass 2 to get a well-formed catalog that is
// refused.
std::string catalog(const json& themes, int version = 1) {
  return json{{"schemaVersion", version}, {"themes", themes}}.dump();
}

// Gives each test its own folder and server, plus the bytes of a valid package with one picture.
// The settings and the default catalog URL are shared by the whole process, so SetUp and TearDown
// reset them.
class OnlineTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    test::setUpThemeEnvironment();
    // The fixed app version is what a theme's minAppVersion is compared with: against 1.5.0, a
    // theme asking for 9.1 needs an app update and one asking for 0.0.0 does not.
    update::AppUpdater::setRunningVersionOverride("1.5.0");
  }
  void SetUp() override {
    // A source remembered by an earlier test would otherwise be picked up by a gallery constructed
    // without a URL.
    QSettings().remove(OnlineGallery::kCatalogKey);
    json a = test::archiveAppearance();
    a["backgroundImage"] = "bg.png";
    zip = test::readBytes(test::makeArchive(dir.path, "p.zip", a, {{"bg.png", test::pngBytes(8, 8)}}));
  }
  void TearDown() override { OnlineGallery::setDefaultCatalogURLForTesting(std::nullopt); }
  // Tells only that the load's callback ran, not that the catalog was accepted; callers check
  // phase() for that.
  bool loaded(OnlineGallery& g) {
    bool done = false;
    g.load([&] { done = true; });
    return test::waitUntil([&] { return done; });
  }
  // Serves `package` as the catalog's one theme and installs it into `library`: the theme, or
  // nullopt when it was refused.
  std::optional<GalleryThemeItem> installServed(OnlineGallery& g, ThemeLibraryStore& library,
                                                const std::string& package) {
    server.serve("/packages/t.zip", package);
    // The entry is computed from the same bytes that are served, so size and hash agree and a
    // refusal has to come from the archive itself.
    server.serve("/c.json", catalog(json::array({catalogEntry("t", "1.0", package)})));
    bool done = false;
    std::optional<GalleryThemeItem> got;
    EXPECT_TRUE(loaded(g));
    // A load that ended in failure still satisfies the check above, but a fresh gallery then has
    // no themes and index 0 would be out of range.
    if (g.themes().empty()) return got;
    library.installOnline(g.themes()[0], g.downloader(), [&](auto item) { got = item; done = true; });
    EXPECT_TRUE(test::waitUntil([&] { return done; }));
    return got;
  }
  // Starts a new load each time it is called, so a gallery that has already loaded can be asked to
  // fail afterwards.
  std::string failureOf(OnlineGallery& g) {
    EXPECT_TRUE(loaded(g));
    EXPECT_EQ(g.phase(), OnlineGallery::Phase::failed);
    return g.failure();
  }

  test::TempDir dir;
  std::string zip;
  LoopbackServer server;
};

TEST_F(OnlineTest, CatalogLoadsAndFails) {
  server.serve("/c.json", catalog(json::array({catalogEntry("t1", "1.0", zip)})));
  OnlineGallery g(server.url("/c.json"));
  ASSERT_TRUE(loaded(g));
  EXPECT_EQ(g.phase(), OnlineGallery::Phase::loaded);
  ASSERT_EQ(g.themes().size(), 1u);

  // Nothing is served at this path, so the server answers 404, and the status shows up in the
  // message.
  OnlineGallery missing(server.url("/none.json"));
  EXPECT_EQ(failureOf(missing), "画廊服务器返回 404");
  server.serve("/v2.json", catalog(json::array(), 2));
  OnlineGallery v2(server.url("/v2.json"));
  EXPECT_EQ(failureOf(v2), "画廊索引版本不受支持，请更新 Zavo");
  // One byte past the limit. The body is all spaces and would not parse either, so the expected
  // message shows that the size is what stops it.
  server.serve("/big.json", std::make_shared<const std::string>(size_t(OnlineGallery::kCatalogLimit) + 1, ' '));
  OnlineGallery big(server.url("/big.json"));
  EXPECT_EQ(failureOf(big), "外观包过大");
  // A failed load keeps the earlier themes.
  server.serve("/c.json", "", Reply{.status = 500});
  EXPECT_FALSE(failureOf(g).empty());
  EXPECT_EQ(g.themes().size(), 1u);
}

// Catalogs and packages as a hostile server serves them: each load ends, loaded or failed.
TEST_F(OnlineTest, HostileServers) {
  // Numbers of 200000 digits fit no integer type. Comparing or parsing such versions must neither
  // throw nor overflow, and the catalog still counts as loaded.
  json longVersion = catalogEntry("t1", std::string(200000, '9') + ".1", zip);
  longVersion["minAppVersion"] = "1." + std::string(200000, '8');
  struct Row {
    const char* name;
    Reply reply;
    double timeScale;
    OnlineGallery::Phase phase;
  };
  // The drip row sends one byte every 20 ms, so a catalog of 200 bytes would take about 4 seconds.
  // With timeouts cut to a thousandth the load gives up long before that.
  const Row rows[] = {
      {"versions of any length", Reply{.body = catalog(json::array({longVersion}))}, 1, OnlineGallery::Phase::loaded},
      {"nested a million deep", Reply{.body = std::string(1 << 20, '[') + std::string(1 << 20, ']')}, 1,
       OnlineGallery::Phase::failed},
      {"drip", Reply{.body = catalog(json::array({catalogEntry("t1", "1.0", zip)})), .chunk_delay_ms = 20,
                     .chunk_bytes = 1},
       0.001, OnlineGallery::Phase::failed},
  };
  for (const auto& row : rows) {
    // The handler holds the row by reference, which is fine because the load ends within this
    // iteration. Routing the same path again replaces the previous row's reply.
    server.route("/hostile.json", [&](const auto&) { return row.reply; });
    platform::http::scale_timeouts_for_testing(row.timeScale);
    OnlineGallery g(server.url("/hostile.json"));
    EXPECT_TRUE(loaded(g)) << row.name;
    // The scale applies to the whole process. It goes back to 1 before anything else loads, or the
    // ordinary catalog served below could time out as well.
    platform::http::scale_timeouts_for_testing(1);
    EXPECT_EQ(g.phase(), row.phase) << row.name;
  }

  // A package that drips ends too, and the library is free again.
  server.serve("/c.json", catalog(json::array({catalogEntry("t1", "1.0", zip, "packages/drip.zip")})));
  // Only the package drips; the catalog is served whole, so the gallery reaches the download with
  // a valid entry.
  server.serve("/packages/drip.zip", zip, {.chunk_delay_ms = 20, .chunk_bytes = 1});
  OnlineGallery g(server.url("/c.json"));
  ASSERT_TRUE(loaded(g));
  // Shortened only after the catalog has loaded, so the timeout can hit nothing but the package.
  platform::http::scale_timeouts_for_testing(0.001);
  // The downloader is called directly here, without a library, and reports failure by throwing.
  EXPECT_ANY_THROW(g.downloader()(g.themes()[0], dir.path / "drip"));
  platform::http::scale_timeouts_for_testing(1);
  // The theme may leave downloading() only once the main loop runs again, so the test waits for it
  // instead of checking right after the throw.
  EXPECT_TRUE(test::waitUntil([&] { return g.downloading().empty(); }));
}

TEST_F(OnlineTest, BuiltInSourceFallsBackToMirrorsStaggered) {
  update::testing::EndpointServers hosts;
  // Only the path is taken from the mirror's URL, because hosts.download supplies host and port.
  const std::string mirrorPath = platform::http::parse_url(OnlineGallery::mirrorCatalogURL())->path;
  OnlineGallery::setDefaultCatalogURLForTesting(server.url("/gallery/catalog.json"));
  // The first host answers at once, but with schema version 2. A refused catalog, not just a
  // failed connection, must send the gallery on to the mirror.
  server.serve("/gallery/catalog.json", catalog(json::array(), 2));
  hosts.download.serve(mirrorPath, catalog(json::array({catalogEntry("m", "1.0", zip)})));
  {
    // Without a URL, and with the remembered one removed in SetUp, the gallery uses the default
    // source, the one that has a mirror.
    OnlineGallery g;
    ASSERT_TRUE(loaded(g));
    EXPECT_EQ(g.phase(), OnlineGallery::Phase::loaded);
    // The content base is the catalog that was accepted, not the one asked first.
    EXPECT_EQ(g.contentBase(), hosts.download.url(mirrorPath));
  }

  // The code host hangs: the mirror starts one second later on the gallery's clock.
  update::testing::ManualClock clock;
  // A host that hangs never fails, so only the passing of time can bring the mirror in.
  server.serve("/gallery/catalog.json", "", Reply{.hang = true});
  // The first half already fetched from the mirror once; without clearing, the counts of 0 and 1
  // below would be off by one.
  hosts.download.clear_log();
  OnlineGallery g(std::nullopt, clock);
  bool done = false;
  g.load([&] { done = true; });
  // This server's log was not cleared: request one belongs to the first gallery, so the second is
  // the one that hangs.
  ASSERT_TRUE(test::waitUntil([&] { return server.count("/gallery/catalog.json") >= 2; }));
  // Time may be advanced only once the gallery is asleep on the clock, or there would be no
  // sleeper for the advance to wake. At that point the mirror must not have been asked yet.
  clock.wait_for_sleepers(1);
  EXPECT_EQ(hosts.download.count(mirrorPath), 0);
  clock.advance(1.0);
  ASSERT_TRUE(test::waitUntil([&] { return done; }));
  EXPECT_EQ(g.phase(), OnlineGallery::Phase::loaded);
  EXPECT_EQ(hosts.download.count(mirrorPath), 1);
}

TEST_F(OnlineTest, SourceChanges) {
  server.serve("/a.json", catalog(json::array({catalogEntry("a", "1.0", zip)})));
  server.serve("/b.json", catalog(json::array({catalogEntry("b", "1.0", zip)})));
  OnlineGallery g(server.url("/a.json"));
  ASSERT_TRUE(loaded(g));
  // Setting the URL already in use keeps the loaded themes, yet still stores it as the remembered
  // source.
  g.setSource(server.url("/a.json"));
  EXPECT_EQ(g.themes().size(), 1u);
  EXPECT_EQ(QSettings().value(OnlineGallery::kCatalogKey).toString().toStdString(), server.url("/a.json"));
  g.setSource(server.url("/b.json"));
  // A different source drops the old themes at once and starts its own load: the test never calls
  // load() for /b.json.
  EXPECT_TRUE(g.themes().empty());
  ASSERT_TRUE(test::waitUntil([&] { return !g.themes().empty(); }));
  EXPECT_EQ(g.themes().at(0).id, "b");
  {
    // A second gallery without a URL reads the source that the first one stored.
    OnlineGallery remembered;
    EXPECT_EQ(remembered.catalogURL(), server.url("/b.json"));
  }
  // Going back to the default removes the key instead of storing the default URL.
  g.setSource(std::nullopt);
  EXPECT_FALSE(QSettings().contains(OnlineGallery::kCatalogKey));
  EXPECT_EQ(g.catalogURL(), OnlineGallery::defaultCatalogURL());

  // A load whose source was replaced meanwhile sets nothing.
  server.serve("/slow.json", catalog(json::array({catalogEntry("s", "1.0", zip)})), Reply{.delay_ms = 300});
  // The 300 ms delay leaves time to switch the source while the first request is still on its way.
  OnlineGallery h(server.url("/slow.json"));
  bool done = false;
  h.load([&] { done = true; });
  // The new source answers 404 and brings no themes of its own, so any theme seen below would come
  // from the outdated load. Its callback must run all the same, or a waiting caller would never be
  // released.
  h.setSource(server.url("/missing.json"));
  ASSERT_TRUE(test::waitUntil([&] { return done; }));
  EXPECT_TRUE(h.themes().empty());
  EXPECT_EQ(h.contentBase(), server.url("/missing.json"));
}

TEST_F(OnlineTest, StatusByVersion) {
  ThemeLibraryStore library(dir.path);
  fs::path root = dir.path / "gallery" / "themes";
  fs::create_directories(root);
  test::writeBytes(dir.path / "t.zip", zip);
  GalleryCatalog::Theme t = GalleryCatalog::decode(catalog(json::array({catalogEntry("g", "1.2", zip)}))).themes[0];
  // Installs version 1.2 straight into the library's folder, without server or downloader. The
  // store did not take part, so it sees the theme only after refresh().
  ThemeLibraryStore::installGalleryPackage(dir.path / "t.zip", t, root, std::nullopt);
  library.refresh();
  // This gallery never loads; status() works from the theme and the library it is given.
  OnlineGallery g(server.url("/c.json"));
  using K = OnlineThemeStatus::Kind;
  // Varies only the versions and keeps the id, so each result is measured against the installed
  // 1.2.
  auto with = [&](std::string version, std::string minApp = "0.0.0") {
    GalleryCatalog::Theme c = t;
    c.version = version;
    c.minAppVersion = minApp;
    return g.status(c, library);
  };
  // Versions compare by component as numbers: 10 is greater than 2, while a text comparison would
  // put "1.10" before "1.2".
  EXPECT_EQ(with("1.10").kind, K::updateAvailable);
  EXPECT_EQ(with("1.10").fromVersion, "1.2");
  // A missing component counts as zero, so 1.2.0 equals the installed 1.2.
  EXPECT_EQ(with("1.2.0").kind, K::installed);
  // A version that cannot be read offers no update.
  EXPECT_EQ(with("bogus").kind, K::installed);
  // The app requirement wins even when the theme's own version is already installed. Here
  // fromVersion holds the required app version, filled up to three components: 9.1 becomes 9.1.0.
  EXPECT_EQ(with("1.2", "9.1").kind, K::needsAppUpdate);
  EXPECT_EQ(with("1.2", "9.1").fromVersion, "9.1.0");
  GalleryCatalog::Theme other = t;
  // The id alone links a catalog theme to an installed one; the equal name and version do not
  // count.
  other.id = "other";
  EXPECT_EQ(g.status(other, library).kind, K::notInstalled);
}

TEST_F(OnlineTest, PreviewsLoadOnceAndDropOversizedImages) {
  server.serve("/p/bg.png", test::pngBytes(40, 20));
  // One byte past the preview limit, so it is dropped for its length.
  server.serve("/p/w.png", std::string(size_t(OnlineGallery::kPreviewLimit) + 1, 'x'));
  // Claims 20000 by 20000 pixels, 400 million in all, or about 1.6 GB at four bytes each, in a
  // small file that passes a limit on bytes.
  server.serve("/p/huge.png", test::brokenPngBytes(20000, 20000));
  json e = catalogEntry("t", "1.0", zip);
  // With the catalog at the server's root, "p/bg.png" and "/p/w.png" both resolve to paths below
  // /p/.
  e["previews"] = {{"background", "p/bg.png"}, {"widget", "/p/w.png"}, {"frameTop", "p/huge.png"}};
  e["animated"] = true;
  json plain = catalogEntry("plain", "1.0", zip);
  server.serve("/c.json", catalog(json::array({e, plain})));
  OnlineGallery g(server.url("/c.json"));
  ASSERT_TRUE(loaded(g));
  const auto& theme = g.themes()[0];
  // The first call starts loading and returns empty media. The second comes while that is under
  // way and must not fetch again, which the request count of 1 confirms.
  EXPECT_TRUE(g.media(theme).background.isNull());
  EXPECT_TRUE(g.media(theme).background.isNull());
  // Dropped pictures count as finished too; otherwise the card would wait forever for its widget
  // and top frame.
  ASSERT_TRUE(test::waitUntil([&] { return g.hasMedia(theme); }));
  EXPECT_EQ(server.count("/p/bg.png"), 1);
  GalleryPreviewMedia m = g.media(theme);
  EXPECT_EQ(m.background.size(), QSize(40, 20));
  EXPECT_TRUE(m.widget.isNull());
  EXPECT_TRUE(m.frameTop.isNull());
  EXPECT_TRUE(m.animated);
  // A theme without previews also ends up with media, so its card does not stay in the loading
  // state.
  g.media(g.themes()[1]);
  ASSERT_TRUE(test::waitUntil([&] { return g.hasMedia(g.themes()[1]); }));
}

// A served preview that would crash, hang or read a file it names is refused within the guard's
// limits, or drawn without what it names, with the main loop answering throughout; the card's
// other pictures, after it in the same guard's batch, still show.
TEST_F(OnlineTest, HostilePreviewsAreRefusedWithinTheLimits) {
  const auto hostile = pictures::hostilePictures(dir.path / "named");
  server.serve("/p/w.png", test::pngBytes(40, 20));
  json themes = json::array();
  for (size_t i = 0; i < hostile.size(); ++i) {
    const std::string path = "/p/" + std::to_string(i) + ".svg";
    server.serve(path, hostile[i].svg);
    json e = catalogEntry("t" + std::to_string(i), "1.0", zip);
    // Each card pairs one hostile background with the same good widget, to show that a bad picture
    // does not take its neighbour down.
    e["previews"] = {{"background", path}, {"widget", "/p/w.png"}};
    themes.push_back(e);
  }
  server.serve("/c.json", catalog(themes));
  OnlineGallery g(server.url("/c.json"));
  ASSERT_TRUE(loaded(g));
  // Created after the catalog has loaded, so only the work on previews counts towards the longest
  // hold.
  pictures::LoopHold hold;
  for (size_t i = 0; i < hostile.size(); ++i) {
    const auto& theme = g.themes()[i];
    // Lives for one iteration, so the bound covers a single card from its request to its finished
    // pictures.
    pictures::CallBound bound(pictures::kCallBound, hostile[i].name);
    g.media(theme);
    while (!g.hasMedia(theme)) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    const GalleryPreviewMedia m = g.media(theme);
    // Not every hostile picture is refused: one that merely names a file may be drawn without it,
    // and the fixture says which outcome applies.
    EXPECT_EQ(m.background.isNull(), hostile[i].refused) << hostile[i].name;
    EXPECT_EQ(m.widget.size(), QSize(40, 20)) << hostile[i].name;
  }
  EXPECT_LT(hold.longestMs(), 1000) << "the main loop was held";
}

TEST_F(OnlineTest, DownloadChecks) {
  update::testing::EndpointServers hosts;
  const std::string mirrorPath = platform::http::parse_url(OnlineGallery::mirrorCatalogURL())->path;
  // Keeps the mirror catalog's folder with its slash: "/x/catalog.json" would give
  // "/x/packages/t.zip".
  const std::string mirrorPackage = mirrorPath.substr(0, mirrorPath.rfind('/') + 1) + "packages/t.zip";
  OnlineGallery::setDefaultCatalogURLForTesting(server.url("/gallery/catalog.json"));
  server.serve("/gallery/catalog.json", catalog(json::array({catalogEntry("t", "1.0", zip)})));
  OnlineGallery g;
  ASSERT_TRUE(loaded(g));
  fs::path into = dir.path / "into";
  GalleryCatalog::Theme t = g.themes()[0];
  // Turns the downloader's exception into its message; an empty string means the download
  // succeeded.
  auto downloadError = [&](const GalleryCatalog::Theme& theme) -> std::string {
    try {
      g.downloader()(theme, into);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  };

  // The host answers 404: the mirror serves it.
  hosts.download.serve(mirrorPackage, zip);
  EXPECT_EQ(downloadError(t), "");
  EXPECT_EQ(hosts.download.count(mirrorPackage), 1);
  // One byte short on the host: not retried on the mirror.
  server.serve("/gallery/packages/t.zip", zip.substr(1));
  EXPECT_EQ(downloadError(t), "下载的外观包不完整或已被改动");
  // The mirror still holds the right package, so an unchanged count shows that wrong content ends
  // the download, where a 404 moves on.
  EXPECT_EQ(hosts.download.count(mirrorPackage), 1);
  server.serve("/gallery/packages/t.zip", zip);
  GalleryCatalog::Theme upper = t;
  // The hash is compared without regard to case, so a catalog may write it in capitals.
  for (char& c : upper.package.sha256) c = char(std::toupper(c));
  EXPECT_EQ(downloadError(upper), "");
  GalleryCatalog::Theme wrong = t;
  wrong.package.sha256 = std::string(64, 'a');
  EXPECT_EQ(downloadError(wrong), "下载的外观包不完整或已被改动");
  GalleryCatalog::Theme huge = t;
  // 67108865 is 64 * 1024 * 1024 + 1, one byte more than 64 MiB. The size the catalog states is
  // enough to refuse it, and the empty request log shows that the host was not even asked.
  huge.package.size = 67108865;
  server.clear_log();
  EXPECT_EQ(downloadError(huge), "外观包过大");
  EXPECT_EQ(server.requests().size(), 0u);
  GalleryCatalog::Theme bad = t;
  bad.package.path = "ftp://host/t.zip";
  // No request is made for this scheme, so there is no HTTP status and the message carries 0.
  EXPECT_EQ(downloadError(bad), "画廊服务器返回 0");
  // Whatever the downloads leave in the folder has a temporary name; giving a package its final
  // place is not the downloader's part.
  for (const auto& name : test::entryNames(into)) EXPECT_TRUE(name.starts_with(".download-")) << name;
  ASSERT_TRUE(test::waitUntil([&] { return g.downloading().empty(); }));
}

TEST_F(OnlineTest, EndToEndWithTheLibrary) {
  unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
  ASSERT_GE(sodium_init(), 0);
  crypto_sign_keypair(pk, sk);
  // Puts the test's own public key in place of the built-in one, so that packages signed below
  // count as official.
  QSettings().setValue(TV::kPublicKeySetting, QString::fromStdString(TV::encodeBase64(std::string((char*)pk, 32))));
  auto sign = [&](const std::string& text) {
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, (const unsigned char*)text.data(), text.size(), sk);
    return TV::encodeBase64(std::string((char*)sig, sizeof sig));
  };
  test::writeBytes(dir.path / "p.zip", zip);
  // The signature covers the hex text of the package digest, which the archive reader derives, and
  // not the sha256 of the zip file in the catalog entry.
  const std::string digest = *ThemeArchiveFormat::read(dir.path / "p.zip").packageDigest;
  json e = catalogEntry("t", "1.0", zip);
  e["signature"] = sign(digest);
  e["packageDigest"] = digest;
  server.serve("/packages/t.zip", zip);
  server.serve("/c.json", catalog(json::array({e})));
  OnlineGallery g(server.url("/c.json"));
  ASSERT_TRUE(loaded(g));
  ThemeLibraryStore library(dir.path);
  auto install = [&](const GalleryCatalog::Theme& theme) {
    bool done = false;
    std::optional<GalleryThemeItem> got;
    library.installOnline(theme, g.downloader(), [&](auto item) { got = item; done = true; });
    EXPECT_TRUE(test::waitUntil([&] { return done; }));
    return got;
  };
  auto item = install(g.themes()[0]);
  ASSERT_TRUE(item);
  EXPECT_EQ(library.toast(), "已下载到Ondrel画廊：Theme t");
  EXPECT_TRUE(library.isVerifiedOfficial(library.items()[0]));
  EXPECT_EQ(g.status(g.themes()[0], library).kind, OnlineThemeStatus::Kind::installed);

  // Only the catalog's version changes. The package and its digest stay the same, so the earlier
  // signature still holds for the update.
  e["version"] = "1.1";
  server.serve("/c.json", catalog(json::array({e})));
  ASSERT_TRUE(loaded(g));
  EXPECT_EQ(g.status(g.themes()[0], library).kind, OnlineThemeStatus::Kind::updateAvailable);
  ASSERT_TRUE(install(g.themes()[0]));
  EXPECT_EQ(library.toast(), "已更新：Theme t 1.1");

  // A genuine signature by the right key, but over another digest. The zip still matches its size
  // and sha256, so the download succeeds and the refusal comes from the signature.
  e["signature"] = sign(TV::sha256Hex("another package"));
  e["version"] = "1.2";
  server.serve("/c.json", catalog(json::array({e})));
  ASSERT_TRUE(loaded(g));
  EXPECT_FALSE(install(g.themes()[0]));
  EXPECT_EQ(library.toast(), "下载失败：外观包内容与官方签名不符，已拒绝安装");
  for (const auto& name : test::entryNames(dir.path / "gallery" / "themes")) {
    EXPECT_FALSE(name.starts_with(".download-") || name.starts_with(".tmp-")) << name;
  }
  // The refused update leaves the installed version in place.
  EXPECT_EQ(library.items().at(0).meta.version, "1.1");
  QSettings().remove(TV::kPublicKeySetting);
}

// A package whose last end record the reader would not take as it stands, or that puts the
// directory elsewhere than the records before it say, is refused at its install: no theme.
TEST_F(OnlineTest, PackagesWhoseDirectoryDisagreesWithTheirEndRecordAreNotInstalled) {
  OnlineGallery g(server.url("/c.json"));
  int row = 0;
  for (const auto& [fixture, plain] : test::entriesPastTheDirectory("appearance.json", test::archiveAppearance().dump())) {
    for (const auto& decoy : test::decoyEnds()) {
      // A fresh library for every combination, so a theme let through by one row cannot hide in or
      // spoil the checks of the next.
      const fs::path home = dir.path / std::to_string(row++);
      ThemeLibraryStore library(home);
      const std::optional<GalleryThemeItem> got = installServed(g, library, decoy.wrap(plain));
      EXPECT_FALSE(got) << fixture << ", " << decoy.what;
      EXPECT_TRUE(library.items().empty()) << fixture << ", " << decoy.what;
      // Looks at the disk as well as the item list, because a leftover temporary folder would not
      // show up as an item.
      EXPECT_TRUE(test::entryNames(home / "gallery" / "themes").empty()) << fixture << ", " << decoy.what;
    }
  }
}

// A theme is installed from the gallery as its directory lists it, whatever the length of its
// comment: an ordinary package whole, and one whose picture is spanned by an unlisted one of
// its name before it with the listed picture.
TEST_F(OnlineTest, PackagesAreInstalledAsTheirDirectoryListsThemWhateverTheirComment) {
  OnlineGallery g(server.url("/c.json"));
  json a = test::archiveAppearance();
  a["backgroundImage"] = "bg.png";
  // Same size but another colour, so the bytes tell which of the two pictures was installed.
  const std::string listed = test::pngBytes(8, 8), swapped = test::pngBytes(8, 8, QColor(20, 200, 40));
  const std::pair<const char*, std::string> packages[] = {
      {"ordinary", zip},
      {"spanning", test::spanningZip({{"appearance.json", a.dump(), "", ""}, {"skins/bg.png", listed, "", ""}},
                                     "skins/bg.png", swapped)},
  };
  int row = 0;
  for (const auto& [what, plain] : packages) {
    // 65535 is the longest comment a zip can carry, as its length field has 16 bits.
    for (const size_t comment : {16384, 20000, 65535}) {
      const fs::path home = dir.path / ("c" + std::to_string(row++));
      ThemeLibraryStore library(home);
      const std::optional<GalleryThemeItem> got = installServed(g, library, test::withComment(plain, comment));
      ASSERT_TRUE(got) << what << ", " << comment;
      int pictures = 0;
      // Searches the whole installed folder, so the check does not depend on where or under what
      // name the picture was stored.
      for (const auto& entry : fs::recursive_directory_iterator(got->folderURL)) {
        if (!entry.is_regular_file() || entry.path().extension() != ".png") continue;
        ++pictures;
        EXPECT_EQ(test::readBytes(entry.path()), listed) << what << ", " << comment << ": " << entry.path();
      }
      // Exactly one picture: the listed one is there, and the unlisted one was not unpacked beside
      // it.
      EXPECT_EQ(pictures, 1) << what << ", " << comment;
    }
  }
}

}  // namespace
}  // namespace zavo::settings
