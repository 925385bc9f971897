/*
 * Covers the text and JSON parsing behind the updater: version numbers, checksum files, release
 * records, and the rules for which URLs are accepted. The parsing tests are tables of input and
 * expected result, where an empty optional means the text was refused. The release tests start
 * from one valid record and break a single field at a time, so a failure points at that field. The
 * endpoint tests change process-wide settings, the endpoint table and the version override, and
 * put them back before they end.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "update/github_release_info.h"
#include "update/semantic_version.h"
#include "update/tests/update_test_support.h"
#include "update/update_endpoints.h"

namespace zavo::update {
namespace {

TEST(SemanticVersion, ParsesTheFirstVersionInAnyText) {
  struct Row {
    std::string text;
    std::optional<SemanticVersion> version;
  };
  // Twenty digits exceed a signed 64-bit number, whose largest value has nineteen.
  const std::string nines(20, '9');
  // The first digits-dot-digits run decides, with a missing patch read as 0, so "2024.01.02-1.8.0"
  // gives 2024.1.2. In "1..2 3.4." the double dot breaks the first candidate and 3.4 is taken. A
  // major or minor that does not fit refuses the text, and the search does not go on to the "1.2"
  // behind the nines. A patch that does not fit is dropped, which turns "12.34." plus the nines
  // into 12.34.0.
  const Row rows[] = {
      {"zavo-linux-v1.8.0.tar.gz", SemanticVersion{1, 8, 0}},
      {"linux-v2.1", SemanticVersion{2, 1, 0}},
      {"v10.0.3-beta", SemanticVersion{10, 0, 3}},
      {"V1.2.3", SemanticVersion{1, 2, 3}},
      {"1.2.3.4", SemanticVersion{1, 2, 3}},
      {"2024.01.02-1.8.0", SemanticVersion{2024, 1, 2}},
      {"12.34." + nines, SemanticVersion{12, 34, 0}},
      {nines + ".1.2", std::nullopt},
      // The largest number that fits, and one past it (a wrap would give a negative major).
      {"9223372036854775807.1", SemanticVersion{INT64_MAX, 1, 0}},
      {"9223372036854775808.1", std::nullopt},
      {"1.9223372036854775809", std::nullopt},
      {"release 12", std::nullopt},
      {"", std::nullopt},
      {"1..2 3.4.", SemanticVersion{3, 4, 0}},
      {"a1b2.3.x", SemanticVersion{2, 3, 0}},
      // Texts of any length from a feed or a card: a long run of digits or separators.
      {std::string(200000, '7') + " 5.6", SemanticVersion{5, 6, 0}},
      {std::string(200000, '.') + "v3.2.1", SemanticVersion{3, 2, 1}},
      {"1." + std::string(200000, '2'), std::nullopt},
      {"1.2." + std::string(200000, '3'), SemanticVersion{1, 2, 0}},
  };
  for (const auto& row : rows) EXPECT_EQ(SemanticVersion::parse(row.text), row.version) << row.text;
  // Parts compare as numbers, where 10 is above 9; compared as text, "1.10.0" would sort below
  // "1.9.9".
  EXPECT_GT((SemanticVersion{1, 10, 0}), (SemanticVersion{1, 9, 9}));
  EXPECT_GT((SemanticVersion{2, 0, 0}), (SemanticVersion{1, 99, 99}));
  EXPECT_EQ(SemanticVersion::parse("1.2")->description(), "1.2.0");
}

TEST(ReleaseRecords, ChecksumFiles) {
  const std::string upper(64, 'A');
  const std::string lower(64, 'a');
  struct Row {
    std::string text;
    std::optional<std::string> digest;
  };
  // The digest must be the first word, exactly 64 hex digits long, and is returned in lower case.
  // Whitespace before it and a file name after it are skipped. 65 digits are refused and not cut
  // to 64, and a "sha256:" prefix is not stripped.
  const Row rows[] = {
      {upper + "  zavo-linux-v1.8.0.tar.gz\n", lower},
      {upper + "\r\n", lower},
      {"\t " + lower, lower},
      {std::string(63, 'a'), std::nullopt},
      {std::string(65, 'a'), std::nullopt},
      {std::string(63, 'a') + "g", std::nullopt},
      {"sha256:" + lower, std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& row : rows)
    EXPECT_EQ(AppUpdater::sha256FromChecksumFile(row.text), row.digest) << row.text;
}

TEST(ReleaseRecords, ReleaseInfoJson) {
  GitHubReleaseInfo r{.tagName = "linux-v1.8.0",
                      .version = {1, 8, 0},
                      .title = "1.8",
                      .notes = "",
                      .htmlURL = "https://example.org/r",
                      .assetName = "zavo-linux-v1.8.0.tar.gz",
                      .assetURL = "https://example.org/a",
                      .assetSize = 0,
                      .assetSHA256 = std::nullopt,
                      .publishedAt = std::nullopt};
  // The two unset optionals leave no key behind, and a record without those keys must decode to an
  // equal one.
  const nlohmann::json j = r;
  EXPECT_FALSE(j.contains("assetSHA256"));
  EXPECT_FALSE(j.contains("publishedAt"));
  EXPECT_EQ(j.get<GitHubReleaseInfo>(), r);
  auto nulls = j;
  // An explicit null means the same as a missing key.
  nulls["assetSHA256"] = nullptr;
  EXPECT_EQ(nulls.get<GitHubReleaseInfo>(), r);
  // These keys are required although their C++ fields have defaults, so a shortened record throws
  // and does not come back half filled.
  for (const char* key : {"assetSize", "title", "htmlURL"}) {
    auto broken = j;
    broken.erase(key);
    EXPECT_THROW(broken.get<GitHubReleaseInfo>(), nlohmann::json::exception) << key;
  }
  auto bad_url = j;
  // URLs are checked during decoding and fail with the JSON library's own exception type, so a
  // caller can handle bad syntax and bad values in one place.
  bad_url["assetURL"] = "not a url";
  EXPECT_THROW(bad_url.get<GitHubReleaseInfo>(), nlohmann::json::exception);
  auto float_size = j;
  // By default nlohmann::json converts 1.5 to the integer 1 without complaint, so refusing it
  // takes an explicit check in the decoder.
  float_size["assetSize"] = 1.5;
  EXPECT_THROW(float_size.get<GitHubReleaseInfo>(), nlohmann::json::exception);
}

TEST(ReleaseRecords, ReleaseListIsRejectedWhole) {
  const std::string good =
      R"({"tag_name":"a","html_url":"https://e.org/a","draft":false,"prerelease":false,"assets":[]})";
  const std::string no_draft =
      R"({"tag_name":"b","html_url":"https://e.org/b","prerelease":false,"assets":[]})";
  EXPECT_EQ(decode_release_list("[" + good + "]").size(), 1u);
  // The first entry is valid, yet nothing is returned: one entry without "draft" makes the whole
  // list throw instead of being skipped.
  EXPECT_THROW(decode_release_list("[" + good + "," + no_draft + "]"), nlohmann::json::exception);
  EXPECT_THROW(decode_release_list("{}"), nlohmann::json::exception);
}

TEST(Endpoints, ReleasePagesAndTrustedHosts) {
  testing::EndpointServers servers;  // http on loopback, accepted as a test table
  const std::string web = servers.table.codeHostWeb;
  EXPECT_EQ(AppUpdater::tagOfReleaseURL(web + "/tovakri/zavo/releases/tag/linux-v1.8.0"), "linux-v1.8.0");
  // The tag is percent-decoded, %2D becoming a hyphen, and the query and fragment are cut off.
  EXPECT_EQ(AppUpdater::tagOfReleaseURL(web + "/tovakri/zavo/releases/tag/linux%2Dv1.8.0?x#y"), "linux-v1.8.0");
  // Refused in turn are an empty tag, a tag holding a slash, the wrong host, the wrong owner, and
  // the right host under https while the table says http. The scheme therefore has to match the
  // table as well.
  for (const std::string& url :
       {web + "/tovakri/zavo/releases/tag/", web + "/tovakri/zavo/releases/tag/a/b",
        servers.table.download + "/tovakri/zavo/releases/tag/a", web + "/other/zavo/releases/tag/a",
        "https://" + url_authority(web) + "/tovakri/zavo/releases/tag/a"})
    EXPECT_FALSE(AppUpdater::tagOfReleaseURL(url)) << url;

  EXPECT_TRUE(AppUpdater::isTrustedDownloadURL(servers.table.download + "/zavo-linux-v1.tar.gz"));
  EXPECT_TRUE(AppUpdater::isTrustedDownloadURL(web + "/tovakri/zavo/releases/download/x"));
  // Being in the endpoint table is not enough: the model hub is listed there, but installers are
  // accepted from the download and code hosts and not from it.
  EXPECT_FALSE(AppUpdater::isTrustedDownloadURL(servers.table.hub + "/x"));
  EXPECT_FALSE(AppUpdater::isTrustedDownloadURL("https://evil.example/zavo.tar.gz"));
  EXPECT_FALSE(AppUpdater::isTrustedDownloadURL("file:///tmp/zavo.tar.gz"));

  // The built-in table is all https; http is accepted only on loopback.
  auto table = built_in_update_endpoints();
  // Fetching the built-in table does not install it, so the loopback addresses still apply.
  EXPECT_TRUE(AppUpdater::isTrustedDownloadURL(servers.table.download + "/a"));
  table.download = "http://dl.example.org";
  // One plain http address on a host that is not loopback gets the table refused.
  EXPECT_FALSE(set_update_endpoints(table));
  EXPECT_EQ(AppUpdater::installerFileName({1, 8, 0}), "zavo-linux-v1.8.0.tar.gz");
  EXPECT_EQ(AppUpdater::userAgent().rfind("Zavo-Linux/", 0), 0u);
}

TEST(Endpoints, RunningVersion) {
  AppUpdater::setRunningVersionOverride("1.8");
  EXPECT_EQ(AppUpdater::currentVersion(), (SemanticVersion{1, 8, 0}));
  EXPECT_EQ(AppUpdater::userAgent(), "Zavo-Linux/1.8.0");
  // An override that holds no version gives 0.0.0, not an error and not the 1.8 set before.
  AppUpdater::setRunningVersionOverride("garbage");
  EXPECT_EQ(AppUpdater::currentVersion(), (SemanticVersion{0, 0, 0}));
  // The override is process-wide, so it is cleared here or later tests would run under it.
  AppUpdater::setRunningVersionOverride(std::nullopt);
  // A test binary has no bundle: 0.0.0.
  EXPECT_EQ(AppUpdater::currentVersion(), (SemanticVersion{0, 0, 0}));
}

}  // namespace
}  // namespace zavo::update
