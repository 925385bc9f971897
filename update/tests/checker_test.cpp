/*
 * Runs the update check against the servers of EndpointServers, which play the release page (web),
 * the release list (api) and the two product hosts (download, mirror). A test scripts the replies
 * first, then calls an AppUpdater function and checks the release, the error or the requests that
 * were counted. The first tests cover the sources and their fallbacks, the next ones the rules for
 * selecting and offering a release, and the last two check that huge or endless answers still end.
 * Tests that scale the timeouts set the factor back to 1 after each row.
 */
#include "update/app_updater.h"

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "update/app_updater_error.h"
#include "update/release_mirror.h"
#include "update/tests/update_test_support.h"

namespace zavo::update {
namespace {

using testing::EndpointServers;
using zavo::testing::Reply;

const std::string kLatest = "/tovakri/zavo/releases/latest";
const std::string kApi = "/repos/tovakri/zavo/releases";

nlohmann::json asset(const std::string& name, const std::string& url, int64_t size = 1000,
                     std::optional<std::string> digest = std::nullopt) {
  nlohmann::json a{{"name", name}, {"size", size}, {"browser_download_url", url}};
  a["digest"] = digest ? nlohmann::json(*digest) : nlohmann::json(nullptr);
  return a;
}

// The body has blanks before the text and a newline after it, so that a test can see the notes
// trimmed.
nlohmann::json release(const std::string& tag, std::vector<nlohmann::json> assets,
                       bool draft = false, bool prerelease = false,
                       std::optional<std::string> name = std::nullopt) {
  return {{"tag_name", tag},
          {"name", name ? nlohmann::json(*name) : nlohmann::json(nullptr)},
          {"body", "  notes of " + tag + "\n"},
          {"html_url", "https://github.com/tovakri/zavo/releases/tag/" + tag},
          {"draft", draft},
          {"prerelease", prerelease},
          {"published_at", "2025-03-01T08:30:00Z"},
          {"assets", assets}};
}

// The version gets a leading v and the file name repeats it, because ReleaseMirror::entry()
// rejects a manifest without the v or with a name that does not match the version.
std::string manifest_for(const std::string& version) {
  return R"({"version":"v)" + version + R"(","files":{"mirror-linux":{"name":"zavo-linux-v)" +
         version + R"(.tar.gz","sha256":")" + std::string(64, 'e') + R"("}}})";
}

void redirect_latest_to(EndpointServers& s, const std::string& tag) {
  s.web.serve(kLatest, "", {.status = 302,
                            .headers = {{"Location", s.table.codeHostWeb + "/tovakri/zavo/releases/tag/" + tag}}});
}

// The page's tag equals the current version, so the answer is built from the tag alone. That is
// why the title repeats the tag, the size is 0 and there is no digest: nothing that knows them was
// asked.
TEST(UpdateChecker, UpToDateCostsOneHeadAndNoApiCall) {
  EndpointServers s;
  redirect_latest_to(s, "linux-v1.8.0");
  auto r = AppUpdater::fetchLatestRelease({1, 8, 0}, nullptr);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->tagName, "linux-v1.8.0");
  EXPECT_EQ(r->title, "linux-v1.8.0");
  EXPECT_EQ(r->assetName, "zavo-linux-v1.8.0.tar.gz");
  EXPECT_EQ(r->assetURL, s.table.codeHostWeb + "/tovakri/zavo/releases/download/linux-v1.8.0/zavo-linux-v1.8.0.tar.gz");
  EXPECT_EQ(r->assetSize, 0);
  EXPECT_FALSE(r->assetSHA256);
  EXPECT_EQ(s.web.count("HEAD", kLatest), 1);
  EXPECT_EQ(s.api.requests().size(), 0u);
  EXPECT_EQ(s.download.requests().size(), 0u);  // the mirror was never needed
}

// 1.8.0 on the page is newer than the current 1.7.9, so the list is read for the notes, size and
// digest.
TEST(UpdateChecker, ANewerPageAsksTheReleaseList) {
  EndpointServers s;
  redirect_latest_to(s, "linux-v1.8.0");
  const std::string digest = "sha256:" + std::string(64, 'D') + "\n";
  // The older release stands first, so taking the first entry would fail the test. The newer one's
  // digest has an upper-case prefix, upper-case hex and a newline, all of which must be normalised
  // away.
  nlohmann::json list = {
      release("linux-v1.7.9", {asset("zavo-linux-v1.7.9.tar.gz", "https://github.com/a/1.7.9")}),
      release("linux-v1.8.0", {asset("zavo-linux-v1.8.0.tar.gz", "https://github.com/a/1.8.0", 4242, "SHA256:" + std::string(64, 'D') + "\n")})};
  s.api.serve(kApi, list.dump());
  auto r = AppUpdater::fetchFromGitHub({1, 7, 9}, nullptr);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->version, (SemanticVersion{1, 8, 0}));
  EXPECT_EQ(r->notes, "notes of linux-v1.8.0");
  EXPECT_EQ(r->assetSize, 4242);
  EXPECT_EQ(r->assetSHA256, std::string(64, 'd'));
  const auto req = s.api.requests().at(0);
  EXPECT_EQ(req.target, kApi + "?per_page=20");
  EXPECT_EQ(req.header("Accept").value_or(""), "application/vnd.github+json");
}

// The list refuses with 429, so the digest has to come from the .sha256 file beside the archive.
// The check runs first without that file and then with it, on the same servers.
TEST(UpdateChecker, RateLimitedListFallsBackToTheChecksumFile) {
  EndpointServers s;
  redirect_latest_to(s, "linux-v1.8.0");
  s.api.serve(kApi, "", {.status = 429});
  const std::string archive = "/tovakri/zavo/releases/download/linux-v1.8.0/zavo-linux-v1.8.0.tar.gz";
  s.web.serve(archive, std::string(777, 'z'));
  // Returns 0 when nothing is thrown, which cannot be mistaken for the expected 429.
  auto r_missing = [&] {
    try {
      AppUpdater::fetchFromGitHub({1, 0, 0}, nullptr);
      return int64_t{0};
    } catch (const AppUpdaterError& e) {
      return e.status;
    }
  };
  EXPECT_EQ(r_missing(), 429);  // no checksum file: the API's status

  // The usual sha256sum line: digest, two blanks, file name. Only the digest is kept, in lower
  // case.
  s.web.serve(archive + ".sha256", std::string(64, 'F') + "  zavo-linux-v1.8.0.tar.gz\n");
  auto r = AppUpdater::fetchFromGitHub({1, 0, 0}, nullptr);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->assetSHA256, std::string(64, 'f'));
  EXPECT_EQ(r->assetSize, 777);  // from the HEAD answer
  // Counted over both attempts: the first gave up at the missing checksum file without asking for
  // the archive's size.
  EXPECT_EQ(s.web.count("HEAD", archive), 1);
}

// Only the mirror has a usable release here. The combined check takes it, while the direct call to
// the code host still reports that host's own status.
TEST(UpdateChecker, TheMirrorAnswersWhenTheCodeHostFailsOrIsSlow) {
  EndpointServers s;
  s.download.serve("/latest.json", manifest_for("2.0.0"));
  s.api.serve(kApi, "", {.status = 500});
  auto r = AppUpdater::fetchLatestRelease({1, 0, 0}, nullptr);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->tagName, "Zavo-ime-v2.0.0");
  try {
    AppUpdater::fetchFromGitHub({1, 0, 0}, nullptr);
    FAIL();
  } catch (const AppUpdaterError& e) {
    EXPECT_EQ(e.errorDescription(), "GitHub 返回 HTTP 500，请稍后重试。");
  }

  // The list would now answer with success, but only after five seconds; the mirror joins after
  // one and wins.
  s.api.serve(kApi, "[]", {.delay_ms = 5000});  // slower than the one-second hedge
  auto slow = AppUpdater::fetchLatestRelease({1, 0, 0}, nullptr);
  ASSERT_TRUE(slow);
  EXPECT_EQ(slow->tagName, "Zavo-ime-v2.0.0");

  // A mirror without a release never wins: the check fails instead of reporting no update.
  s.download.serve("/latest.json", "{}");
  // Both product hosts serve it, so whichever comes first in route order, the manifest has no
  // version and entry() gives nothing.
  s.mirror.serve("/latest.json", "{}");
  s.api.serve(kApi, "", {.status = 500});
  EXPECT_THROW(AppUpdater::fetchLatestRelease({1, 0, 0}, nullptr), AppUpdaterError);
}

TEST(UpdateChecker, ChoosingTheNewestLinuxRelease) {
  const std::string u = "https://github.com/x";
  struct Row {
    const char* name;
    nlohmann::json list;
    std::optional<std::string> tag;
    std::optional<std::string> asset_name = std::nullopt;
  };
  const Row rows[] = {
      {"another platform's tag and names",
       {release("windows-v1.9.0", {asset("zavo-windows-v1.9.0.exe", u), asset("zavo-1.9.0.tar.gz", u)})},
       std::nullopt},
      {"a linux asset name on any tag",
       {release("windows-v1.9.0", {asset("zavo-linux-1.9.0.tar.gz", u)})}, "windows-v1.9.0", "zavo-linux-1.9.0.tar.gz"},
      {"linux tag, any archive name", {release("linux-v2.0.0", {asset("zavo.tar.gz", u)})}, "linux-v2.0.0"},
      {"drafts and prereleases never win",
       {release("linux-v9.0.0", {asset("a.tar.gz", u)}, true), release("linux-v8.0.0", {asset("a.tar.gz", u)}, false, true),
        release("linux-v1.0.0", {asset("a.tar.gz", u)})},
       "linux-v1.0.0"},
      {"first of equals",
       {release("linux-v1.5.0", {asset("first.tar.gz", u)}), release("linux-v1.5.0", {asset("second.tar.gz", u)})},
       "linux-v1.5.0", "first.tar.gz"},
      {"no archive", {release("linux-v1.5.0", {asset("zavo-linux.zip", u)})}, std::nullopt},
  };
  for (const auto& row : rows) {
    auto r = AppUpdater::selectLatestLinuxRelease(row.list.dump());
    EXPECT_EQ(r ? std::optional<std::string>(r->tagName) : std::nullopt, row.tag) << row.name;
    if (row.asset_name && r) {
      EXPECT_EQ(r->assetName, *row.asset_name) << row.name;
    }
  }
  // Selects from a list of one release, so only the digest text varies. A digest that cannot be
  // used leaves the release selected but without a checksum.
  auto digest_of = [&](std::optional<std::string> digest) {
    return AppUpdater::selectLatestLinuxRelease(
               nlohmann::json{release("linux-v1.0.0", {asset("a.tar.gz", u, 1, digest)})}.dump())
        ->assetSHA256;
  };
  EXPECT_EQ(digest_of("SHA256:" + std::string(64, 'A') + "\n"), std::string(64, 'a'));
  EXPECT_EQ(digest_of("md5:" + std::string(64, 'a')), std::nullopt);
  EXPECT_EQ(digest_of("sha256:" + std::string(40, 'a')), std::nullopt);
  EXPECT_EQ(digest_of("sha256:" + std::string(64, 'z')), std::nullopt);  // must be hex
  auto titled = AppUpdater::selectLatestLinuxRelease(
      nlohmann::json{release("linux-v1.0.0", {asset("a.tar.gz", u)}, false, false, "")}.dump());
  EXPECT_EQ(titled->title, "linux-v1.0.0");
}

TEST(UpdateChecker, WhatIsOffered) {
  GitHubReleaseInfo cached;
  cached.version = {1, 9, 0};
  struct Row {
    SemanticVersion current;
    std::optional<std::string> skipped;
    bool offered;
  };
  // The cached release is 1.9.0. Skipping hides exactly that version, so a skipped 1.8.5 hides
  // nothing. 1.10.0 is newer than 1.9.0 because parts compare as numbers; as text it would sort
  // before it and the older release would be offered.
  for (const Row& row : {Row{{1, 8, 0}, "1.9.0", false}, Row{{1, 8, 0}, "1.8.5", true},
                         Row{{1, 9, 0}, std::nullopt, false}, Row{{1, 10, 0}, std::nullopt, false},
                         Row{{1, 8, 9}, std::nullopt, true}}) {
    UpdateState s;
    s.cachedLatest = cached;
    s.skippedVersion = row.skipped;
    s.autoCheckEnabled = false;  // plays no part
    EXPECT_EQ(AppUpdater::hasAvailableUpdate(s, row.current).has_value(), row.offered)
        << row.current.description();
  }
  // With no cached release nothing is offered, however old the current version.
  EXPECT_FALSE(AppUpdater::hasAvailableUpdate(UpdateState{}, {0, 0, 1}));
}

// Feeds as a hostile server writes them: each ends in an answer or an error, never a crash
// or a request without end.
TEST(UpdateChecker, HostileFeeds) {
  EndpointServers s;
  // A major number of 200,000 sevens stops fitting 64 bits at its 20th digit, so parse() gives
  // nothing and that release is passed over; 1.8.0 must still be found.
  const std::string digits(200000, '7');
  nlohmann::json list = {
      release("linux-v" + digits + ".1", {asset("zavo-linux-v" + digits + ".1.tar.gz", "https://github.com/a/x")}),
      release("linux-v1.8.0", {asset("zavo-linux-v1.8.0.tar.gz", "https://github.com/a/1.8.0", 10,
                                     "sha256:" + std::string(64, 'a'))})};
  s.api.serve(kApi, list.dump());
  auto r = AppUpdater::fetchFromGitHub({1, 0, 0}, nullptr);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->version, (SemanticVersion{1, 8, 0}));

  // The mirror's version as long as a file may be.
  s.download.serve("/latest.json", R"({"version":"v)" + std::string(200000, '1') + R"(.2","files":{}})");
  EXPECT_FALSE(AppUpdater::fetchMirrorRelease(nullptr));

  struct Row {
    const char* name;
    Reply reply;
    double time_scale;
  };
  // The drip never pauses for long: one byte every 20 ms is 50 bytes a second. The long number
  // occurs four times in the list, so its more than 800,000 bytes would take over four hours, and
  // the scaled timeouts have to end it.
  const Row rows[] = {
      {"nested a million deep", Reply{.body = std::string(1 << 20, '[') + std::string(1 << 20, ']')}, 1},
      {"drip", Reply{.body = list.dump(), .chunk_delay_ms = 20, .chunk_bytes = 1}, 0.001},
  };
  for (const auto& row : rows) {
    s.api.route(kApi, [&](const auto&) { return row.reply; });
    platform::http::scale_timeouts_for_testing(row.time_scale);
    // EXPECT rather than ASSERT, so a failing row still reaches the call that restores the
    // timeouts.
    EXPECT_ANY_THROW(AppUpdater::fetchFromGitHub({1, 0, 0}, nullptr)) << row.name;
    platform::http::scale_timeouts_for_testing(1);
  }
}

// The latest-release page as a hostile server answers the HEAD request: each ends within the
// check's own deadline (shortened here), never when libcurl's header cap is reached.
TEST(UpdateChecker, HostileReleasePage) {
  EndpointServers s;
  struct Row {
    const char* name;
    Reply reply;
  };
  const Row rows[] = {
      // 20 KB a second: twice the (scaled) low-speed floor; libcurl's header cap would end
      // it after a quarter of a minute
      {"header lines of 1 KB dripping", Reply{.status = 302, .chunk_delay_ms = 50, .chunk_bytes = 1000, .header_drip = true}},
      {"short header lines dripping", Reply{.status = 302, .chunk_delay_ms = 5, .chunk_bytes = 100, .header_drip = true}},
      {"one header byte at a time", Reply{.status = 302, .chunk_delay_ms = 5, .chunk_bytes = 1, .header_drip = true}},
      {"no answer", Reply{.hang = true}},
  };
  for (const auto& row : rows) {
    s.web.route(kLatest, [&](const auto&) { return row.reply; });
    platform::http::scale_timeouts_for_testing(0.05);  // 15 s become 0.75 s
    const auto started = std::chrono::steady_clock::now();
    EXPECT_ANY_THROW(AppUpdater::latestTagFromReleasePage(nullptr)) << row.name;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    platform::http::scale_timeouts_for_testing(1);
    // Ten seconds leaves a slow machine ample room above the 0.75 s deadline, yet stays under the
    // quarter of a minute the header cap would need, so a check ended by the cap fails its row.
    EXPECT_LT(seconds, 10) << row.name;
  }
}

}  // namespace
}  // namespace zavo::update
