/*
 * Checks the grammar file both on disk and over the network: switching it through a patch file,
 * importing a local file, and downloading one whose size and digest come from a release API or a
 * mirror. The disk tests work on a ModelLibrary in a temporary directory of their own. The
 * download tests share a fixture that fills a FakeTransport's table from URL to reply. The fake's
 * request log then shows which source was asked, and the file left in the library shows the
 * outcome.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "settings/models/model_transport.h"
#include "settings/tests/digest.h"
#include "settings/models/tests/fake_transport.h"
#include "settings/tests/support.h"

namespace zavo::settings::models {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using settings::test::readText;
using settings::test::writeText;

using zavo::settings::test::hexDigest;

TEST(GrammarFilesTest, PatchSwitchAndRemove) {
  settings::test::TempDir dir;
  ModelLibrary lib(dir.path, std::nullopt);
  EXPECT_EQ(std::string(ModelLibrary::grammarPatchText()).size(), 104u);
  // With no grammar file present, even switching off is refused.
  EXPECT_THROW(lib.setGrammarEnabled(false), Failure);
  // An empty grammar file reads as not enabled, while a single byte of content is enough; the
  // import's size limit plays no part here.
  writeText(lib.grammarFile(), "");
  EXPECT_FALSE(lib.grammarEnabled());
  writeText(lib.grammarFile(), "g");
  EXPECT_TRUE(lib.grammarEnabled());
  // Each switch is made twice because asking for the state already in force must neither throw nor
  // change the outcome.
  lib.setGrammarEnabled(false);
  lib.setGrammarEnabled(false);
  EXPECT_EQ(readText(lib.grammarPatch()), ModelLibrary::grammarPatchText());
  EXPECT_FALSE(lib.grammarEnabled());
  lib.setGrammarEnabled(true);
  lib.setGrammarEnabled(true);
  // The patch now holds text other than grammarPatchText(), and enabling has to succeed over it
  // too.
  writeText(lib.grammarPatch(), "# zavo: auto (grammar model not installed)\npatch: {}\n");
  lib.setGrammarEnabled(true);
  EXPECT_TRUE(lib.grammarEnabled());

  fs::remove(lib.grammarFile());
  // A dangling link looks absent to fs::exists, which follows links, so the removal must act on
  // the link itself. The second removal then finds nothing and must not throw.
  fs::create_symlink(dir / "gone", lib.grammarFile());
  lib.removeGrammar();
  EXPECT_FALSE(fs::is_symlink(fs::symlink_status(lib.grammarFile())));
  lib.removeGrammar();
}

TEST(GrammarFilesTest, ImportLimitsLinksAndReplacement) {
  settings::test::TempDir dir;
  ModelLibrary lib(dir.path, std::nullopt);
  // One byte under 1 MiB (1048576), so refused for size. The 2 MiB notes.txt is refused for its
  // extension, and missing.gram does not exist; all three report the same kind.
  writeText(dir / "small.gram", std::string(1048575, 'g'));
  writeText(dir / "notes.txt", std::string(2 << 20, 'g'));
  for (const char* bad : {"small.gram", "notes.txt", "missing.gram"}) {
    try {
      lib.importGrammar(dir / bad);
      ADD_FAILURE() << bad;
    } catch (const Failure& f) {
      EXPECT_EQ(f.kind(), Failure::Kind::grammarFile) << bad;
    }
  }
  writeText(dir / "old.gram", std::string(2 << 20, 'o'));
  // The upper-case extension is accepted and the link is followed: the library ends up with a
  // regular file of the target's 2 MiB, not a link to it.
  fs::create_symlink(dir / "old.gram", dir / "link.GRAM");
  fs::create_symlink(dir / "gone", lib.grammarFile());  // a dangling link is replaced
  lib.importGrammar(dir / "link.GRAM");
  EXPECT_FALSE(fs::is_symlink(lib.grammarFile()));
  EXPECT_EQ(fs::file_size(lib.grammarFile()), 2u << 20);

  // Exactly 1 MiB is the smallest size accepted, and the import overwrites the 2 MiB file already
  // there.
  writeText(dir / "new.gram", std::string(1 << 20, 'n'));
  lib.importGrammar(dir / "new.gram");
  EXPECT_EQ(readText(lib.grammarFile()), std::string(1 << 20, 'n'));
  // rfind from position 0 can match only at the start of a name, so this asserts that neither the
  // refused nor the successful imports left a temporary file behind.
  for (auto& e : fs::directory_iterator(lib.libraryDir()))
    EXPECT_NE(e.path().filename().string().rfind(".import-", 0), 0u) << e.path();
}

struct GrammarDownloadTest : ::testing::Test {
  // The owner lives outside the fixture, so the destructor empties it again for the tests that
  // follow.
  GrammarDownloadTest() { setGrammarOwner("zavo-test"); }
  ~GrammarDownloadTest() override { setGrammarOwner(""); }
  settings::test::TempDir dir;
  ModelLibrary lib{dir.path, std::nullopt};
  test::FakeTransport net;
  std::string body = std::string(5 << 20, 'g');
  CancelToken cancel;
  json asset(const std::string& url, const std::string& digest) {
    return {{"name", "wanxiang-lts-zh-hans.gram"}, {"size", body.size()}, {"digest", digest},
            {"browser_download_url", url}};
  }
  // Sizes and digests are computed from body when asset() and this method run, so both must be
  // called again after body changes. The mirror's copy is addressed by its digest rather than by
  // name.
  void serve(json assets) {
    net.served[grammarReleaseURL()] = {json{{"assets", assets}}.dump()};
    net.served[grammarDownloadURL()] = {body};
    net.served["mirror/blob/" + hexDigest(body)] = {body};
  }
};

TEST_F(GrammarDownloadTest, ReleaseAssetRules) {
  // The first asset has the right name but a foreign download URL, so it must be passed over in
  // favour of the second.
  serve({asset("https://elsewhere/x.gram", "sha256:" + std::string(64, '0')),
         asset(grammarDownloadURL(), "sha256:" + hexDigest(body))});
  GrammarMeta m = grammarMetadata(net, cancel);
  EXPECT_EQ(m.sha256, hexDigest(body));
  EXPECT_EQ(m.size, static_cast<int64_t>(body.size()));

  // Another algorithm's digest: the release is refused and the mirror decides.
  serve({asset(grammarDownloadURL(), "sha512:" + hexDigest(body))});
  EXPECT_THROW(githubGrammar(net, cancel), Failure);
  // The mirror's description obeys the same lower limit as an import: 1048576 bytes pass, and
  // 1048575 below is refused.
  net.served["alt/mirror/catalog/grammar.json"] = {
      json{{"name", "wanxiang-lts-zh-hans.gram"}, {"size", 1048576}, {"sha256", hexDigest("x")}}.dump()};
  EXPECT_EQ(grammarMetadata(net, cancel).size, 1048576);
  net.served["alt/mirror/catalog/grammar.json"] = {
      json{{"name", "wanxiang-lts-zh-hans.gram"}, {"size", 1048575}, {"sha256", hexDigest("x")}}.dump()};
  EXPECT_THROW(grammarMetadata(net, cancel), Failure);
  std::string upper = hexDigest("x");
  // 'A' is still a hexadecimal digit, so the digest is refused for its case alone.
  upper[0] = 'A';
  net.served["alt/mirror/catalog/grammar.json"] = {
      json{{"name", "wanxiang-lts-zh-hans.gram"}, {"size", 1048576}, {"sha256", upper}}.dump()};
  try {
    grammarMetadata(net, cancel);
    ADD_FAILURE();
  } catch (const Failure& f) {
    // When neither source yields usable metadata, the user sees this one general message instead
    // of either source's own error.
    EXPECT_EQ(std::string(f.what()), "无法获取语法模型的大小和校验信息。请稍后重试。");
  }
}

TEST_F(GrammarDownloadTest, DownloadsSmallSinglyLargeRanged) {
  serve({asset(grammarDownloadURL(), "sha256:" + hexDigest(body))});
  std::vector<double> seen;
  prepareGrammar(lib, net, [&](double f) { seen.push_back(f); }, cancel);
  EXPECT_EQ(net.gets, (std::vector<std::string>{grammarDownloadURL()}));
  EXPECT_TRUE(net.rangedGets.empty());
  EXPECT_DOUBLE_EQ(seen.back(), 1.0);
  EXPECT_EQ(fs::file_size(lib.grammarFile()), body.size());

  // A file in place: nothing is fetched and the old file stays.
  net.gets.clear();
  // The refusal is a filesystem_error, so a handler that catches only Failure would not see it.
  EXPECT_THROW(prepareGrammar(lib, net, [](double) {}, cancel), fs::filesystem_error);
  EXPECT_TRUE(net.gets.empty());

  fs::remove(lib.grammarFile());
  // At 40 MiB the file goes through ranged requests, unlike the 5 MiB one above. The code host is
  // made to fail, so the mirror's copy, stored by serve() under the new digest, has to complete
  // the download.
  body = std::string(40 << 20, 'G');
  serve({asset(grammarDownloadURL(), "sha256:" + hexDigest(body))});
  net.served[grammarDownloadURL()].status = 503;
  net.served[grammarDownloadURL()].ranges = false;
  prepareGrammar(lib, net, [](double) {}, cancel);
  EXPECT_EQ(net.rangedGets.size(), 2u);  // the code host, then the mirror
  ModelLibrary::verify(lib.grammarFile(), body.size(), hexDigest(body));
}

// The release API and the mirror's description race: a release API that hangs loses to the
// mirror once its head start is over, and is cancelled; the mirror's alternates go in turn.
TEST_F(GrammarDownloadTest, MetadataRacesTheReleaseApiAgainstTheMirror) {
  serve(json::array({asset(grammarDownloadURL(), "sha256:" + hexDigest(body))}));
  // 2 MiB and this digest differ from the release's 5 MiB entry, so the result shows which source
  // won.
  const json description = {{"name", "wanxiang-lts-zh-hans.gram"}, {"size", 2 << 20}, {"sha256", std::string(64, 'a')}};
  net.served["alt/mirror/catalog/grammar.json"] = {description.dump()};
  std::atomic<bool> apiCancelled{false};
  // Holds back just the release API, for at most 1000 x 10 ms = 10 s. If no cancellation comes,
  // the flag stays false and the test fails instead of hanging.
  net.beforeSmall = [&](const std::string& url, const CancelToken& token) {
    if (url != grammarReleaseURL()) return;
    for (int i = 0; i < 1000 && !token.cancelled(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    apiCancelled = token.cancelled();
  };
  GrammarMeta m = grammarMetadata(net, cancel);
  EXPECT_EQ(m.size, 2 << 20);
  EXPECT_EQ(m.sha256, std::string(64, 'a'));
  // Read right after grammarMetadata returns, so the losing request must have ended by then, not
  // merely been told to stop.
  EXPECT_TRUE(apiCancelled);
  EXPECT_EQ(net.smallFetches,
            (std::vector<std::string>{grammarReleaseURL(), "mirror/catalog/grammar.json",
                                      "alt/mirror/catalog/grammar.json"}));
}

// Without an account on the code host the mirror alone describes and serves the file.
TEST_F(GrammarDownloadTest, WithoutTheOwnerOnlyTheMirrorIsAsked) {
  setGrammarOwner("");
  EXPECT_EQ(grammarReleaseURL(), "");
  EXPECT_THROW(githubGrammar(net, cancel), Failure);
}

TEST_F(GrammarDownloadTest, DanglingLinkAtDestinationIsRemoved) {
  serve({asset(grammarDownloadURL(), "sha256:" + hexDigest(body))});
  // A regular file at this place makes prepareGrammar throw, as tested above; a link leading
  // nowhere is cleared and the download goes ahead.
  fs::create_symlink(dir / "gone", lib.grammarFile());
  prepareGrammar(lib, net, [](double) {}, cancel);
  EXPECT_FALSE(fs::is_symlink(lib.grammarFile()));
}

}  // namespace
}  // namespace zavo::settings::models
