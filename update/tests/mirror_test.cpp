/*
 * Checks how a mirror manifest becomes a release, in which order the two mirror hosts are asked,
 * and which small replies are refused. The manifest cases parse strings directly, while the fetch
 * cases put replies on local servers and look at the result or the error code. EndpointServers
 * also supplies the table of base URLs from which the expected addresses are built, so it has to
 * exist before a call whose URLs are compared.
 */
#include "update/release_mirror.h"

#include <gtest/gtest.h>

#include "update/app_updater_error.h"
#include "update/network_routes.h"
#include "update/tests/update_test_support.h"
#include "update/update_endpoints.h"

namespace zavo::update {
namespace {

namespace http = platform::http;
using testing::EndpointServers;

// Pastes its arguments in without escaping. The files argument is a whole JSON object, and extra
// has to begin with its own comma.
std::string manifest(const std::string& version, const std::string& files,
                     const std::string& extra = "") {
  return R"({"version":")" + version + R"(","files":)" + files + extra + "}";
}

std::string file_entry(const std::string& name, const std::string& sha) {
  return R"({"name":")" + name + R"(","sha256":")" + sha + R"("})";
}

TEST(ReleaseMirror, ManifestEntries) {
  const std::string hex(64, 'b');
  const std::string upper(64, 'B');
  const std::string good = R"({"mirror-linux":)" + file_entry("zavo-linux-v1.8.0.tar.gz", upper) + "}";
  struct Row {
    const char* name;
    std::string manifest;
    bool release;
  };
  // A two-part version is filled up, so v1.8 means 1.8.0, and the file name must carry the full
  // three-part form: zavo-linux-v1.8.tar.gz is refused even under v1.8. A malformed entry for
  // another platform spoils the whole manifest, although the Linux entry beside it is good.
  const Row rows[] = {
      {"v1.8 names 1.8.0", manifest("v1.8", good), true},
      {"no leading v", manifest("1.8.0", good), false},
      {"capital V", manifest("V1.8.0", good), false},
      {"file name of another version",
       manifest("v1.8", R"({"mirror-linux":)" + file_entry("zavo-linux-v1.8.tar.gz", hex) + "}"), false},
      {"63 digits", manifest("v1.8.0", R"({"mirror-linux":)" + file_entry("zavo-linux-v1.8.0.tar.gz", hex.substr(1)) + "}"), false},
      {"sha256: prefix", manifest("v1.8.0", R"({"mirror-linux":)" + file_entry("zavo-linux-v1.8.0.tar.gz", "sha256:" + hex) + "}"), false},
      {"only another platform", manifest("v1.8.0", R"({"mirror-other":)" + file_entry("x", hex) + "}"), false},
      {"another platform malformed",
       manifest("v1.8.0", R"({"mirror-linux":)" + file_entry("zavo-linux-v1.8.0.tar.gz", hex) +
                              R"(,"mirror-other":{"name":"x"}})"),
       false},
      {"no files", R"({"version":"v1.8.0"})", false},
      {"not JSON", "<html>", false},
  };
  for (const auto& row : rows)
    EXPECT_EQ(AppUpdater::mirrorRelease(row.manifest).has_value(), row.release) << row.name;

  EndpointServers servers;
  auto r = AppUpdater::mirrorRelease(manifest("v1.8", good));
  ASSERT_TRUE(r);
  // The manifest has no tag, so the tag is put together from the completed version, and it also
  // serves as the title. The digest went in as uppercase and comes out as lowercase. Size 0 marks
  // an unknown length.
  EXPECT_EQ(r->tagName, "Zavo-ime-v1.8.0");
  EXPECT_EQ(r->title, "Zavo-ime-v1.8.0");
  EXPECT_EQ(r->notes, "");
  EXPECT_EQ(r->assetSHA256, std::string(64, 'b'));
  EXPECT_EQ(r->assetSize, 0);
  EXPECT_FALSE(r->publishedAt);
  EXPECT_EQ(r->assetURL, servers.table.download + "/zavo-linux-v1.8.0.tar.gz");
  EXPECT_EQ(r->htmlURL, servers.table.codeHostWeb + "/tovakri/zavo/releases/tag/Zavo-ime-v1.8.0");
  auto titled = AppUpdater::mirrorRelease(manifest("v1.8", good, R"(,"title":"新版","notes":null)"));
  EXPECT_EQ(titled->title, "新版");
  // An empty title falls back to the tag just as a missing one does.
  auto empty_title = AppUpdater::mirrorRelease(manifest("v1.8", good, R"(,"title":"","notes":"n")"));
  EXPECT_EQ(empty_title->title, "Zavo-ime-v1.8.0");
  EXPECT_EQ(empty_title->notes, "n");
}

TEST(ReleaseMirror, AlternatesFollowTheMirrorPair) {
  EndpointServers servers;
  const auto both = ReleaseMirror::alternates(ReleaseMirror::manifestURL());
  EXPECT_EQ(both, (std::vector<std::string>{servers.table.download + "/latest.json",
                                            servers.table.mirror + "/latest.json"}));
  NetworkRoutes::shared().setResourceRoute(ResourceRoutePreference::edgeone);
  // The preference sets the order, not the host in the URL passed in: a download address still
  // comes back with the mirror first. Path, query and fragment are kept.
  EXPECT_EQ(ReleaseMirror::alternates(servers.table.download + "/a?b#c"),
            (std::vector<std::string>{servers.table.mirror + "/a?b#c", servers.table.download + "/a?b#c"}));
  const std::string code_host = servers.table.codeHostWeb + "/x";
  // An address outside the mirror pair has no alternate and comes back alone.
  EXPECT_EQ(ReleaseMirror::alternates(code_host), std::vector<std::string>{code_host});
}

TEST(ReleaseMirror, ManifestFetchWalksTheHosts) {
  EndpointServers servers;
  const std::string good = manifest(
      "v2.0.0", R"({"mirror-linux":)" + file_entry("zavo-linux-v2.0.0.tar.gz", std::string(64, 'c')) + "}");
  servers.download.serve("/latest.json", "", {.status = 503});
  servers.mirror.serve("/latest.json", good);
  auto r = AppUpdater::fetchMirrorRelease(nullptr);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->version, (SemanticVersion{2, 0, 0}));
  EXPECT_EQ(servers.download.count("/latest.json"), 1);
  EXPECT_EQ(servers.mirror.requests()[0].header("User-Agent").value_or("").rfind("Zavo-Linux/", 0), 0u);

  // The download host still answers 503, so now both hosts fail, each with a different status that
  // tells which error was kept.
  servers.mirror.serve("/latest.json", "", {.status = 500});
  try {
    AppUpdater::fetchMirrorRelease(nullptr);
    FAIL();
  } catch (const AppUpdaterError& e) {
    EXPECT_EQ(e.status, 500);  // the last host's error
    EXPECT_EQ(e.errorDescription(), "GitHub 返回 HTTP 500，请稍后重试。");
  }
}

// The limit is inclusive: a body of exactly kSmallFetchLimit bytes is returned and one byte more
// is an error. A 204 counts as success with an empty body, while a 304 is refused.
TEST(ReleaseMirror, SmallFetchesAreCapped) {
  EndpointServers servers;
  servers.download.serve("/empty", "", {.status = 204});
  servers.download.serve("/304", "", {.status = 304});
  servers.download.serve("/huge", std::string(ReleaseMirror::kSmallFetchLimit + 1, 'x'));
  servers.download.serve("/fits", std::string(ReleaseMirror::kSmallFetchLimit, 'x'));
  EXPECT_EQ(ReleaseMirror::fetchSmall(servers.download.url("/empty"), 15, nullptr), "");
  EXPECT_EQ(ReleaseMirror::fetchSmall(servers.download.url("/fits"), 15, nullptr).size(),
            static_cast<size_t>(ReleaseMirror::kSmallFetchLimit));
  struct Row {
    const char* path;
    http::ErrorCode code;
  };
  for (const Row& row : {Row{"/304", http::ErrorCode::bad_server_response},
                         Row{"/huge", http::ErrorCode::data_length_exceeds_maximum}}) {
    try {
      ReleaseMirror::fetchSmall(servers.download.url(row.path), 15, nullptr);
      FAIL() << row.path;
    } catch (const http::Error& e) {
      EXPECT_EQ(e.code, row.code) << row.path;
    }
  }
}

TEST(ReleaseMirror, CommitDates) {
  EndpointServers servers;
  auto commits = [&](const std::string& body) { servers.download.serve("/catalog/commits.json", body); };
  auto expect_refused = [&](const char* why) {
    try {
      ReleaseMirror::commitDate("abc", nullptr);
      FAIL() << why;
    } catch (const http::Error& e) {
      EXPECT_EQ(e.code, http::ErrorCode::cannot_parse_response) << why;
    }
  };
  commits(R"({"abc":"2025-03-01T08:30:00Z"})");
  EXPECT_EQ(ReleaseMirror::commitDate("abc", nullptr), "2025-03-01T08:30:00Z");
  // This is the same instant as the accepted date, 16:30 at +08:00 being 08:30 UTC, but the text
  // has to end in Z.
  commits(R"({"abc":"2025-03-01T16:30:00+08:00"})");
  expect_refused("no trailing Z");
  commits(R"({"ABC":"2025-03-01T08:30:00Z"})");
  expect_refused("hash case differs");
  commits(R"({"abc":1})");
  expect_refused("not a string map");

  // Exactly 1,048,576 bytes is refused even when valid; one byte less is read.
  const std::string head = R"({"abc":"2025-03-01T08:30:00Z","pad":")";
  const size_t limit = static_cast<size_t>(ReleaseMirror::kCommitFileLimit);
  // The 2 stands for the closing quote and brace. The head has 37 bytes, so 1,048,537 bytes of
  // padding bring the body to exactly 1,048,576; taking off 3 instead gives 1,048,575.
  commits(head + std::string(limit - head.size() - 2, 'p') + "\"}");
  expect_refused("1,048,576 bytes");
  commits(head + std::string(limit - head.size() - 3, 'p') + "\"}");
  EXPECT_EQ(ReleaseMirror::commitDate("abc", nullptr), "2025-03-01T08:30:00Z");
}

}  // namespace
}  // namespace zavo::update
