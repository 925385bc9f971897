/*
 * Downloads an update package from local HTTP servers and checks the file left in the staging
 * folder, the error thrown and the requests that reached each server. The fixture makes an archive
 * and a release record that matches it; a test sets up routes, bends the record or the replies,
 * runs the download and then reads the server logs. Errors are carried as exception pointers,
 * because some cases end in an AppUpdaterError and others in an http::Error.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "update/app_updater.h"
#include "update/app_updater_error.h"
#include "update/hedged.h"
#include "update/network_routes.h"
#include "update/tests/update_test_support.h"

namespace zavo::update {
namespace {

namespace http = platform::http;
using testing::EndpointServers;
using testing::TempDir;
using zavo::testing::Reply;
using Kind = AppUpdaterError::Kind;

// Writes the high nibble first, so byte 0x0f becomes 0f and the result has 64 lowercase
// characters.
std::string sha256_hex(const std::string& data) {
  unsigned char d[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(d, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char c : d) {
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

// Moves the cache directory into a temporary folder, which keeps staged packages out of the user's
// own cache. The archive has 1,048,581 bytes, eight blocks of 128 KiB plus 5, so the last progress
// report falls off the 128 KiB grid.
struct InstallerFixture : ::testing::Test {
  void SetUp() override {
    setenv("XDG_CACHE_HOME", cache.path.c_str(), 1);
    archive = zavo::testing::pattern_bytes(1024 * 1024 + 5);
    digest = sha256_hex(archive);
  }
  GitHubReleaseInfo code_host_release() {
    GitHubReleaseInfo r;
    r.tagName = "linux-v1.8.0";
    r.version = {1, 8, 0};
    r.assetName = "zavo-linux-v1.8.0.tar.gz";
    r.assetURL = s.web.url(kAsset);
    r.htmlURL = s.web.url("/page");
    r.assetSize = static_cast<int64_t>(archive.size());
    r.assetSHA256 = digest;
    return r;
  }
  // Both mirror hosts get the same manifest with the archive's real digest, so a walk can go on
  // after one host fails. It carries no size, which leaves the length unknown.
  void serve_mirror_manifest() {
    const std::string m = R"({"version":"v1.8.0","files":{"mirror-linux":{"name":"zavo-linux-v1.8.0.tar.gz","sha256":")" +
                          digest + R"("}}})";
    s.download.serve("/latest.json", m);
    s.mirror.serve("/latest.json", m);
  }
  std::exception_ptr failure(const GitHubReleaseInfo& r, const CancelPtr& cancel = nullptr) {
    try {
      AppUpdater::downloadPackage(r, nullptr, cancel);
    } catch (...) {
      return std::current_exception();
    }
    return nullptr;
  }
  // Gives nullopt both for a download that succeeded and for an exception of another type, so
  // comparing the result with a Kind fails in either case.
  static std::optional<Kind> kind(const std::exception_ptr& e) {
    try {
      if (e) std::rethrow_exception(e);
    } catch (const AppUpdaterError& err) {
      return err.kind;
    } catch (...) {
    }
    return std::nullopt;
  }

  const std::string kAsset = "/tovakri/zavo/releases/download/linux-v1.8.0/zavo-linux-v1.8.0.tar.gz";
  TempDir cache;
  EndpointServers s;
  std::string archive, digest;
};

TEST_F(InstallerFixture, DirectDownloadIsVerifiedAndReportsEvery128KiB) {
  s.web.serve(kAsset, archive);
  // Leftovers of an older version and of a broken download; the directory listing below expects
  // both to be gone.
  testing::write_file(AppUpdater::stagingFolder() / "zavo-linux-v1.7.0.tar.gz", "old");
  testing::write_file(AppUpdater::stagingFolder() / "x.part", "stale");
  std::vector<std::pair<int64_t, int64_t>> reports;
  auto r = code_host_release();
  r.assetName = "../../evil/zavo-linux-v1.8.0.tar.gz";  // only the last component counts
  const auto file = AppUpdater::downloadPackage(
      r, [&](int64_t got, int64_t total) { reports.emplace_back(got, total); }, nullptr);
  EXPECT_EQ(file, AppUpdater::stagingFolder() / "zavo-linux-v1.8.0.tar.gz");
  EXPECT_EQ(testing::read_file(file), archive);
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(AppUpdater::stagingFolder()))
    left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"zavo-linux-v1.8.0.tar.gz"});
  ASSERT_GE(reports.size(), 2u);
  for (size_t i = 0; i + 1 < reports.size(); ++i) EXPECT_EQ(reports[i].first % 131072, 0) << i;
  EXPECT_EQ(reports.size(), 9u);  // eight steps of 128 KiB and the final one
  EXPECT_EQ(reports.back(), std::make_pair(static_cast<int64_t>(archive.size()), r.assetSize));
  EXPECT_EQ(s.web.requests().at(0).header("User-Agent").value_or("").rfind("Zavo-Linux/", 0), 0u);
}

TEST_F(InstallerFixture, BadArchivesAreRefused) {
  auto r = code_host_release();
  struct Row {
    const char* name;
    Reply reply;
    int64_t asset_size;
    Kind kind;
  };
  // The mismatch row drops the first byte and appends another, so the length still fits and the
  // digest has to catch it. The shorter and longer rows have a wrong digest too but expect
  // invalidPackage: the length decides before the digest does. Size 0 stands for a release that
  // gives no length.
  const Row rows[] = {
      {"empty body", Reply{.body = ""}, 0, Kind::invalidPackage},
      {"digest mismatch", Reply{.body = archive.substr(1) + "x"}, static_cast<int64_t>(archive.size()), Kind::integrityMismatch},
      {"shorter than the release says", Reply{.body = archive.substr(10)}, static_cast<int64_t>(archive.size()), Kind::invalidPackage},
      {"longer than the release says", Reply{.body = archive + "tail"}, static_cast<int64_t>(archive.size()), Kind::invalidPackage},
      {"404", Reply{.status = 404}, 0, Kind::httpStatus},
  };
  for (const auto& row : rows) {
    s.web.route(kAsset, [&](const auto&) { return row.reply; });
    r.assetSize = row.asset_size;
    auto e = failure(r);
    EXPECT_EQ(kind(e), row.kind) << row.name;
    EXPECT_FALSE(std::filesystem::exists(AppUpdater::stagingFolder() / "zavo-linux-v1.8.0.tar.gz.part")) << row.name;
  }
}

// What a hostile or broken server can do to the installer download.
TEST_F(InstallerFixture, HostileServers) {
  auto r = code_host_release();
  struct Row {
    const char* name;
    Reply reply;
    int64_t asset_size;
    double time_scale;  // every time-out shortened by this factor
    std::optional<Kind> kind;
    std::optional<http::ErrorCode> code;
  };
  // A row fills in either kind or code, depending on which exception type it expects. The drip
  // sends 1 KiB every 10 ms, about ten seconds for the archive, against time-outs cut to a
  // thousandth.
  const Row rows[] = {
      // Neither the release (a mirror release never knows) nor the server gives a size.
      {"endless body", Reply{.endless = true}, 0, 1, Kind::invalidPackage, std::nullopt},
      {"endless body past the release's size", Reply{.endless = true}, 1 << 20, 1, Kind::invalidPackage,
       std::nullopt},
      {"drip", Reply{.body = archive, .chunk_delay_ms = 10, .chunk_bytes = 1024}, 0, 0.001, std::nullopt,
       http::ErrorCode::timed_out},
      // The server announces a size past the ceiling: the ceiling still stops the body.
      {"announced past the ceiling", Reply{.body = zavo::testing::pattern_bytes(6 << 20)}, 0, 1,
       Kind::invalidPackage, std::nullopt},
  };
  AppUpdater::setPackageCeilingForTesting(4 << 20);
  for (const auto& row : rows) {
    s.web.route(kAsset, [&](const auto&) { return row.reply; });
    r.assetSize = row.asset_size;
    http::scale_timeouts_for_testing(row.time_scale);
    auto e = failure(r);
    // Put back before the checks, since the scale would otherwise also apply to later requests.
    http::scale_timeouts_for_testing(1);
    if (row.kind) EXPECT_EQ(kind(e), row.kind) << row.name;
    if (row.code) {
      try {
        std::rethrow_exception(e);
      } catch (const http::Error& err) {
        EXPECT_EQ(err.code, *row.code) << row.name;
      } catch (...) {
        ADD_FAILURE() << row.name;
      }
    }
    // Limits the traffic, not the file: the client has to drop the connection once it gives up,
    // with some room for data already buffered.
    EXPECT_LE(s.web.bytes_sent(), int64_t{64} << 20) << row.name;
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(AppUpdater::stagingFolder()))
      left.push_back(entry.path().filename().string());
    EXPECT_TRUE(left.empty()) << row.name;
  }
  AppUpdater::setPackageCeilingForTesting(512 << 20);
}

// Two downloads of the same package name at once (a restarted flow, a second window): each
// returns a file holding its own archive.
TEST_F(InstallerFixture, DownloadsAtOnceKeepTheirOwnBytes) {
  const std::string other = zavo::testing::pattern_bytes(archive.size(), 7);
  const std::string kOther = "/tovakri/zavo/releases/download/linux-v1.8.0-2/zavo-linux-v1.8.0.tar.gz";
  // At 16 KiB every 2 ms a body takes 65 chunks, about 130 ms, so the two downloads overlap.
  s.web.serve(kAsset, archive, {.chunk_delay_ms = 2, .chunk_bytes = 16 * 1024});
  s.web.serve(kOther, other, {.chunk_delay_ms = 2, .chunk_bytes = 16 * 1024});
  auto second = code_host_release();
  second.assetURL = s.web.url(kOther);
  second.assetSHA256 = sha256_hex(other);
  std::string got[2];
  std::exception_ptr errors[2];
  std::vector<std::thread> threads;
  const GitHubReleaseInfo releases[2] = {code_host_release(), second};
  // Each thread writes its own slot of got and errors, so no lock is needed; the slots are read
  // after the joins.
  for (int i = 0; i < 2; ++i)
    threads.emplace_back([&, i] {
      try {
        got[i] = testing::read_file(AppUpdater::downloadPackage(releases[i], nullptr, nullptr));
      } catch (...) {
        errors[i] = std::current_exception();
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_FALSE(errors[0]);
  EXPECT_FALSE(errors[1]);
  EXPECT_TRUE(got[0] == archive);
  EXPECT_TRUE(got[1] == other);
}

TEST_F(InstallerFixture, NothingIsFetchedWithoutADigestOrFromAnotherHost) {
  s.web.serve(kAsset, archive);
  auto r = code_host_release();
  // The list is built before the loop variable comes into scope, so its last entry uses the
  // fixture's digest; inside the body the same name means the loop variable. That entry is the
  // right digest behind a prefix and is still refused.
  for (auto digest : std::vector<std::optional<std::string>>{std::nullopt, std::string(63, 'a'), "sha256:" + digest}) {
    r.assetSHA256 = digest;
    EXPECT_EQ(kind(failure(r)), Kind::missingDigest);
  }
  r = code_host_release();
  r.assetURL = s.hub.url(kAsset);  // a host the table does not name for releases
  auto e = failure(r);
  try {
    std::rethrow_exception(e);
  } catch (const http::Error& err) {
    EXPECT_EQ(err.code, http::ErrorCode::unsupported_url);
  } catch (...) {
    ADD_FAILURE();
  }
  EXPECT_TRUE(s.web.requests().empty());
  EXPECT_TRUE(s.hub.requests().empty());
}

// Three scenes share the servers, and a route stays in force until it is replaced. The 503 set for
// the download host in the first scene therefore also pushes the second scene's fallback on to the
// mirror host.
TEST_F(InstallerFixture, SourceOrder) {
  // A mirror-hosted archive: its alternates in route order.
  s.download.serve("/zavo-linux-v1.8.0.tar.gz", "", {.status = 503});
  s.mirror.serve("/zavo-linux-v1.8.0.tar.gz", archive);
  auto mirror_hosted = code_host_release();
  mirror_hosted.assetURL = s.table.download + "/zavo-linux-v1.8.0.tar.gz";
  EXPECT_EQ(testing::read_file(AppUpdater::downloadPackage(mirror_hosted, nullptr, nullptr)), archive);
  EXPECT_EQ(s.download.count("/zavo-linux-v1.8.0.tar.gz"), 1);

  // The code host answers 404, the mirror is not preferred: the mirror's release of the same
  // archive is the fallback.
  s.web.serve(kAsset, "", {.status = 404});
  serve_mirror_manifest();
  EXPECT_EQ(testing::read_file(AppUpdater::downloadPackage(code_host_release(), nullptr, nullptr)), archive);
  EXPECT_EQ(s.web.count(kAsset), 1);

  // The mirror is preferred and every alternate fails: the direct 404 is raised without asking
  // the mirror again.
  NetworkRoutes::shared().setResourceRoute(ResourceRoutePreference::cloudflare);
  s.mirror.serve("/zavo-linux-v1.8.0.tar.gz", "", {.status = 503});
  s.download.clear_log();
  s.web.clear_log();
  auto e = failure(code_host_release());
  try {
    std::rethrow_exception(e);
  } catch (const AppUpdaterError& err) {
    // The status is 404 and not the 503 of the mirror hosts: the direct download's error wins.
    EXPECT_EQ(err.status, 404);
  }
  EXPECT_EQ(s.download.count("/latest.json"), 1);
  EXPECT_EQ(s.web.count(kAsset), 1);
}

// The first mirror host takes the archive request and hangs, so the cancel arrives in the middle
// of the walk. It has to end the whole download; treated as a plain host failure, it would lead on
// to the second mirror host and then to the code host.
TEST_F(InstallerFixture, CancelDuringTheMirrorWalkStartsNoDirectDownload) {
  NetworkRoutes::shared().setResourceRoute(ResourceRoutePreference::cloudflare);
  serve_mirror_manifest();
  s.download.serve("/zavo-linux-v1.8.0.tar.gz", "", {.hang = true});
  s.web.serve(kAsset, archive);
  auto cancel = std::make_shared<http::CancelToken>();
  // Waits until the archive request is logged; an earlier cancel could hit the manifest fetch
  // instead and leave the walk untested.
  std::thread canceller([&] {
    while (s.download.count("/zavo-linux-v1.8.0.tar.gz") == 0) std::this_thread::yield();
    cancel->cancel();
  });
  auto e = failure(code_host_release(), cancel);
  canceller.join();
  EXPECT_TRUE(ReleaseMirror::isCancellation(e));
  EXPECT_EQ(s.mirror.count("/zavo-linux-v1.8.0.tar.gz"), 0);
  EXPECT_EQ(s.web.count(kAsset), 0);
}

}  // namespace
}  // namespace zavo::update
