/*
 * Runs RangeDownloader against loopback servers and checks which byte ranges it asks for, what it
 * writes and what it leaves behind for a resume. A file is fetched in segments, and a resumable
 * download keeps a checkpoint for segment N in a file named after the target with .range-N added.
 * That checkpoint holds the absolute offset of the next byte, so tests plant or read these files
 * to control and observe where a run starts. The outcomes are true for a complete file, false for
 * a server without usable range support, and an exception for other failures.
 */
#include "update/range_downloader.h"

#include <gtest/gtest.h>

#include <atomic>

#include "update/hedged.h"
#include "update/tests/update_test_support.h"

namespace zavo::update {
namespace {

using testing::InstantClock;
using testing::TempDir;
using zavo::testing::LoopbackServer;
using zavo::testing::Reply;
using Kind = RangeDownloader::Failure::Kind;
constexpr int64_t MiB = 1024 * 1024;

// Sorted because segments can reach the server in a different order on each run. The sort is by
// text, not by number, so expected lists must be sorted the same way. A request without a Range
// header shows up as an empty string.
std::vector<std::string> ranges_asked(const LoopbackServer& server, const std::string& path) {
  std::vector<std::string> out;
  for (const auto& r : server.requests())
    if (r.path == path) out.push_back(r.header("Range").value_or(""));
  std::sort(out.begin(), out.end());
  return out;
}

// Both ends are inclusive, as in HTTP: the first 4 MiB are 0 to 4 MiB - 1.
std::string range(int64_t a, int64_t b) {
  return "bytes=" + std::to_string(a) + "-" + std::to_string(b);
}

TEST(RangeDownloader, SegmentPlans) {
  struct Row {
    int64_t size;
    bool resumes;
    std::vector<std::string> ranges;
  };
  // Just under 8 MiB the file is fetched in one piece. The 20 MiB file splits into five segments
  // of 4 MiB, and the resumable 10 MiB file into 4, 4 and 2, which makes range-2 its last
  // checkpoint.
  const Row rows[] = {
      {8 * MiB - 1, false, {range(0, 8 * MiB - 2)}},
      {20 * MiB, false, {range(0, 4 * MiB - 1), range(12 * MiB, 16 * MiB - 1), range(16 * MiB, 20 * MiB - 1),
                         range(4 * MiB, 8 * MiB - 1), range(8 * MiB, 12 * MiB - 1)}},
      {10 * MiB, true, {range(0, 4 * MiB - 1), range(4 * MiB, 8 * MiB - 1), range(8 * MiB, 10 * MiB - 1)}},
  };
  LoopbackServer server;
  const auto blob = std::make_shared<const std::string>(zavo::testing::pattern_bytes(40 * MiB));
  for (const auto& row : rows) {
    TempDir dir;
    server.clear_log();
    server.serve("/f", std::make_shared<const std::string>(blob->substr(0, row.size)), {.ranges = true});
    std::atomic<int64_t> last{0};
    // The callback receives the total for the whole file, not for one segment, so the last value
    // must equal the size.
    RangeDownloader dl(server.url("/f"), row.size, row.resumes, 30, [&](int64_t n) { last = n; });
    ASSERT_TRUE(dl.run(dir.path / "model.gguf")) << row.size;
    auto want = row.ranges;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(ranges_asked(server, "/f"), want) << row.size;
    EXPECT_EQ(last.load(), row.size);
    EXPECT_EQ(testing::read_file(dir.path / "model.gguf"), blob->substr(0, row.size));
    EXPECT_EQ(std::filesystem::exists(dir.path / "model.gguf.range-2"), row.resumes) << row.size;
    for (const auto& r : server.requests()) EXPECT_EQ(r.header("Accept-Encoding").value_or(""), "identity");
  }
  // 40 MiB: eight segments of 5 MiB.
  TempDir dir;
  server.clear_log();
  server.serve("/f", blob, {.ranges = true});
  RangeDownloader dl(server.url("/f"), 40 * MiB, false, 30, nullptr);
  ASSERT_TRUE(dl.run(dir.path / "big"));
  const auto asked = ranges_asked(server, "/f");
  // Pieces of 4 MiB would make ten requests here; eight are expected, so the segments have grown
  // instead.
  ASSERT_EQ(asked.size(), 8u);
  EXPECT_NE(std::find(asked.begin(), asked.end(), range(35 * MiB, 40 * MiB - 1)), asked.end());
}

TEST(RangeDownloader, NoRangeSupportLeavesNoFiles) {
  LoopbackServer server;
  const std::string blob = zavo::testing::pattern_bytes(10 * MiB);
  server.serve("/whole", blob);  // 200 with the whole body to a range request
  server.route("/wrong-total", [&](const zavo::testing::ServedRequest& r) {
    Reply reply{.status = 206, .headers = {}};
    auto rg = r.range();
    // The end is inclusive, hence the + 1. The bytes and the range are right and just the total of
    // 999 contradicts the expected 10 MiB, which is enough to give up on ranges.
    reply.body = blob.substr(rg->first, *rg->second - rg->first + 1);
    reply.headers = {{"Content-Range", "bytes " + std::to_string(rg->first) + "-" +
                                           std::to_string(*rg->second) + "/999"}};
    return reply;
  });
  for (const char* path : {"/whole", "/wrong-total"}) {
    TempDir dir;
    RangeDownloader dl(server.url(path), 10 * MiB, true, 30, nullptr);
    EXPECT_FALSE(dl.run(dir.path / "f.bin")) << path;
    EXPECT_TRUE(std::filesystem::is_empty(dir.path)) << path;
  }
}

TEST(RangeDownloader, DroppedConnectionResumesFromTheFirstMissingByte) {
  LoopbackServer server;
  const std::string blob = zavo::testing::pattern_bytes(3 * MiB);
  // The first connection breaks after bytes 0 to 999,999, so the retry has to start at offset
  // 1,000,000. What has arrived is kept even though this download is not resumable across runs.
  server.serve("/f", blob, {.ranges = true, .drop_after = 1000000});
  TempDir dir;
  InstantClock clock;
  RangeDownloader dl(server.url("/f"), 3 * MiB, false, 30, nullptr, clock);
  ASSERT_TRUE(dl.run(dir.path / "f"));
  EXPECT_EQ(testing::read_file(dir.path / "f"), blob);
  EXPECT_EQ(ranges_asked(server, "/f"), (std::vector<std::string>{range(0, 3 * MiB - 1), range(1000000, 3 * MiB - 1)}));
  EXPECT_EQ(clock.sleeps(), std::vector<double>{1});
}

TEST(RangeDownloader, StatusFailuresAndRetries) {
  LoopbackServer server;
  server.serve("/404", "", {.status = 404});
  server.serve("/503", "", {.status = 503});
  struct Row {
    const char* path;
    int64_t status;
    int requests;
    std::vector<double> sleeps;
  };
  // A 404 is final after one request. A 503 is tried four times, with waits of 1, 2 and 3 between
  // the tries; the clock passed in records them.
  for (const Row& row : {Row{"/404", 404, 1, {}}, Row{"/503", 503, 4, {1, 2, 3}}}) {
    TempDir dir;
    InstantClock clock;
    RangeDownloader dl(server.url(row.path), 1000, true, 30, nullptr, clock);
    try {
      dl.run(dir.path / "f");
      FAIL() << row.path;
    } catch (const RangeDownloader::Failure& f) {
      EXPECT_EQ(f.kind, Kind::response);
      EXPECT_EQ(f.status, row.status);
    }
    EXPECT_EQ(server.count(row.path), row.requests);
    EXPECT_EQ(clock.sleeps(), row.sleeps);
    // The reached position is saved for a later resume.
    EXPECT_EQ(testing::read_file(dir.path / "f.range-0"), "0");
  }
}

TEST(RangeDownloader, CheckpointsDecideWhereEachSegmentStarts) {
  LoopbackServer server;
  const int64_t size = 10 * MiB;
  const std::string blob = zavo::testing::pattern_bytes(size);
  server.serve("/f", blob, {.ranges = true});
  struct Row {
    const char* name;
    int64_t existing;
    std::string checkpoint0;
    std::string first_range;  // of segment 0; "" when none is asked
  };
  // Segment 0 covers offsets 0 up to 4 MiB. Its checkpoint counts if it is a whole number within
  // the segment and not beyond the end of the existing file: 1000 is good in a 4 MiB file but not
  // in one of 500 bytes. A checkpoint equal to the segment end means done, and one that is refused
  // restarts the segment at 0.
  const Row rows[] = {
      {"valid", 4 * MiB, "1000", range(1000, 4 * MiB - 1)},
      {"above the file length", 500, "1000", range(0, 4 * MiB - 1)},
      {"past the segment end", size, std::to_string(4 * MiB + 1), range(0, 4 * MiB - 1)},
      {"below the start (segment 0 cannot be)", size, "-1", range(0, 4 * MiB - 1)},
      {"not a number", size, "12a", range(0, 4 * MiB - 1)},
      {"segment done", size, std::to_string(4 * MiB), ""},
  };
  for (const auto& row : rows) {
    TempDir dir;
    const auto dest = dir.path / "m.gguf";
    testing::write_file(dest, blob.substr(0, row.existing));
    testing::write_file(dir.path / "m.gguf.range-0", row.checkpoint0);
    server.clear_log();
    RangeDownloader dl(server.url("/f"), size, true, 30, nullptr);
    ASSERT_TRUE(dl.run(dest)) << row.name;
    auto asked = ranges_asked(server, "/f");
    const bool seg0_asked = !row.first_range.empty();
    EXPECT_EQ(std::count(asked.begin(), asked.end(), row.first_range), seg0_asked ? 1 : 0) << row.name;
    // Segments 1 and 2 have no checkpoint and are fetched in full, which accounts for two requests
    // in each row.
    EXPECT_EQ(asked.size(), seg0_asked ? 3u : 2u) << row.name;
    EXPECT_EQ(testing::read_file(dest), blob) << row.name;
  }
  // Every checkpoint complete and the file whole: no request at all.
  TempDir dir;
  const auto dest = dir.path / "m.gguf";
  testing::write_file(dest, blob);
  // Writes the end offsets 4, 8 and 10 MiB; the last segment is short, so 12 MiB is cut down to
  // the file size.
  for (int i = 0; i < 3; ++i)
    testing::write_file(dir.path / ("m.gguf.range-" + std::to_string(i)),
                        std::to_string(std::min<int64_t>((i + 1) * 4 * MiB, size)));
  server.clear_log();
  RangeDownloader dl(server.url("/f"), size, true, 30, nullptr);
  EXPECT_TRUE(dl.run(dest));
  EXPECT_TRUE(server.requests().empty());
}

TEST(RangeDownloader, ResumedFileIsCutToSizeAndZeroSizeIsSafe) {
  LoopbackServer server;
  const std::string blob = zavo::testing::pattern_bytes(1000);
  server.serve("/f", blob, {.ranges = true});
  TempDir dir;
  const auto dest = dir.path / "f";
  // The file starts at 6000 bytes. The run fetches from offset 400, and without a cut to 1000 the
  // old tail would stay behind the new data.
  testing::write_file(dest, blob + std::string(5000, 'x'));  // a longer leftover
  testing::write_file(dir.path / "f.range-0", "400");
  RangeDownloader dl(server.url("/f"), 1000, true, 30, nullptr);
  ASSERT_TRUE(dl.run(dest));
  EXPECT_EQ(testing::read_file(dest), blob);

  for (bool resumes : {false, true}) {
    TempDir empty;
    testing::write_file(empty.path / "e", "old");
    // With size 0 there is nothing to fetch, but the old content still has to go.
    RangeDownloader zero(server.url("/f"), 0, resumes, 30, nullptr);
    EXPECT_TRUE(zero.run(empty.path / "e"));
    EXPECT_EQ(std::filesystem::file_size(empty.path / "e"), 0u);
  }
}

TEST(RangeDownloader, ExtraBytesPastTheRangeAreNotWritten) {
  LoopbackServer server;
  const std::string blob = zavo::testing::pattern_bytes(2000);
  // A server that answers the right 206 header but sends more than the range.
  server.route("/f", [&](const zavo::testing::ServedRequest&) {
    // The header promises 1000 bytes and the body has 2000. Writing the surplus would make the
    // file too long, or run into the next segment in a larger download.
    return Reply{.status = 206, .headers = {{"Content-Range", "bytes 0-999/1000"}}, .body = blob};
  });
  TempDir dir;
  RangeDownloader dl(server.url("/f"), 1000, false, 30, nullptr);
  ASSERT_TRUE(dl.run(dir.path / "f"));
  EXPECT_EQ(testing::read_file(dir.path / "f"), blob.substr(0, 1000));
}

// Servers that never finish: a 206 whose body runs on past its range, and a drip.
TEST(RangeDownloader, HostileServers) {
  const std::string blob = zavo::testing::pattern_bytes(1000);
  struct Row {
    const char* name;
    Reply reply;
    double time_scale;
    bool complete;  // else a time-out
  };
  // The endless 206 still counts as complete, because the client can stop once its 1000 bytes are
  // in. The drip needs about 20 seconds for those 1000 bytes, far beyond time-outs cut to a
  // thousandth, so it must end in an error.
  const Row rows[] = {
      {"206 without end", Reply{.status = 206, .headers = {{"Content-Range", "bytes 0-999/1000"}}, .body = blob,
                               .endless = true},
       1, true},
      {"drip", Reply{.body = blob, .ranges = true, .chunk_delay_ms = 20, .chunk_bytes = 1}, 0.001, false},
  };
  for (const auto& row : rows) {
    LoopbackServer server;
    server.route("/f", [&](const zavo::testing::ServedRequest&) { return row.reply; });
    TempDir dir;
    InstantClock clock;
    RangeDownloader dl(server.url("/f"), 1000, false, 30, nullptr, clock);
    platform::http::scale_timeouts_for_testing(row.time_scale);
    std::exception_ptr error;
    bool done = false;
    try {
      done = dl.run(dir.path / "f");
    } catch (...) {
      error = std::current_exception();
    }
    platform::http::scale_timeouts_for_testing(1);
    if (row.complete) {
      EXPECT_TRUE(done) << row.name;
      EXPECT_EQ(testing::read_file(dir.path / "f"), blob) << row.name;
    } else {
      try {
        if (error) std::rethrow_exception(error);
        ADD_FAILURE() << row.name;
      } catch (const platform::http::Error& e) {
        EXPECT_EQ(e.code, platform::http::ErrorCode::timed_out) << row.name;
      }
    }
    EXPECT_LT(server.bytes_sent(), 64 * MiB) << row.name;
    EXPECT_EQ(server.requests().at(0).header("User-Agent").value_or("").rfind("Zavo-Linux/", 0), 0u) << row.name;
  }
}

TEST(RangeDownloader, CancellationKeepsTheFilesForAResume) {
  LoopbackServer server;
  const std::string blob = zavo::testing::pattern_bytes(2 * MiB);
  server.serve("/f", blob, {.ranges = true, .chunk_delay_ms = 20, .chunk_bytes = 16 * 1024});
  TempDir dir;
  auto cancel = std::make_shared<platform::http::CancelToken>();
  std::atomic<bool> fired{false};
  RangeDownloader dl(server.url("/f"), 2 * MiB, true, 30, [&](int64_t n) {
    // The exchange makes sure that cancel is called once, even if further progress reports arrive
    // afterwards.
    if (n > 100000 && !fired.exchange(true)) cancel->cancel();
  });
  try {
    dl.run(dir.path / "f", cancel);
    FAIL();
  } catch (...) {
    EXPECT_TRUE(ReleaseMirror::isCancellation(std::current_exception()));
  }
  EXPECT_TRUE(std::filesystem::exists(dir.path / "f"));
  // How far the run got depends on timing, so the offset is read from the checkpoint, and the next
  // run must begin at exactly that byte.
  const int64_t saved = std::stoll(testing::read_file(dir.path / "f.range-0"));
  EXPECT_GT(saved, 100000);
  // A later run continues from the checkpoint.
  server.clear_log();
  RangeDownloader again(server.url("/f"), 2 * MiB, true, 30, nullptr);
  ASSERT_TRUE(again.run(dir.path / "f"));
  EXPECT_EQ(ranges_asked(server, "/f"), std::vector<std::string>{range(saved, 2 * MiB - 1)});
  EXPECT_EQ(testing::read_file(dir.path / "f"), blob);
}

// A total is required, so an unknown one written as a star is refused, as are a missing total, a
// unit other than bytes and the form without a range.
TEST(RangeDownloader, ContentRangeParsing) {
  EXPECT_EQ(parseContentRange("bytes 0-99/1000")->total, 1000);
  EXPECT_EQ(parseContentRange("bytes 5-9/10")->start, 5);
  for (const char* bad : {"bytes */1000", "bytes 0-99/*", "items 0-99/1000", "bytes 0-99", ""})
    EXPECT_FALSE(parseContentRange(bad)) << bad;
}

TEST(RangeDownloader, OrderBySpeed) {
  LoopbackServer fast, slow;
  const auto blob = std::make_shared<const std::string>(zavo::testing::pattern_bytes(32 * MiB));
  fast.serve("/f", blob);  // ignores the range: the probe stops at 1 MiB
  slow.serve("/f", blob, {.ranges = true, .chunk_delay_ms = 30, .chunk_bytes = 256 * 1024});
  const std::string broken = fast.url("/missing");
  EXPECT_EQ(RangeDownloader::orderBySpeed({broken}), std::vector<std::string>{broken});
  EXPECT_EQ(fast.count("/missing"), 0);  // one URL is not probed
  // The broken address goes in first and must come out last: a failed probe moves it to the end
  // but does not remove it.
  const auto order = RangeDownloader::orderBySpeed({broken, slow.url("/f"), fast.url("/f")});
  EXPECT_EQ(order, (std::vector<std::string>{fast.url("/f"), slow.url("/f"), broken}));
  EXPECT_LT(fast.bytes_sent(), 16 * MiB);  // never the whole file
}

}  // namespace
}  // namespace zavo::update
