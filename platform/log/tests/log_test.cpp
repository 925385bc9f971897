/*
 * Checks the logger's sink and fallback stream, and the histograms that signposts fill. All of
 * these are process-wide, so the log tests put back what they change and each signpost test
 * records under a subsystem of its own.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/log/log.h"
#include "platform/log/signpost.h"

namespace zavo::platform {
namespace {

using std::chrono::nanoseconds;

TEST(Log, LinesReachTheSinkWithTheirCategory) {
  std::vector<std::string> lines;
  set_log_sink([&](LogLevel level, const std::string& subsystem, const std::string& category,
                   const std::string& message) {
    lines.push_back(std::to_string(static_cast<int>(level)) + " " + subsystem + " " + category +
                    " " + message);
  });
  Logger log("tovakri.zavo.inputmethod.Zavo", "core-swap");
  log.info("Core swapped to %s (%d of %d)", "1.1.0", 1, 8);
  log.error("%s", std::string(4000, 'x').c_str());  // cut, never overrun
  // Removed before the vector it captures goes out of scope; the debug line that follows must
  // leave the count at 2.
  set_log_sink(nullptr);
  log.debug("not seen");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "1 tovakri.zavo.inputmethod.Zavo core-swap Core swapped to 1.1.0 (1 of 8)");
  // The logger formats into 2048 bytes, so 4000 characters are cut to 2047 and the terminating
  // null. The leading 2 is the numeric value of LogLevel::kError.
  EXPECT_EQ(lines[1].size(), std::string("2 tovakri.zavo.inputmethod.Zavo core-swap ").size() + 2047);
}

// Without the system log's socket the lines are not lost: they go to the fallback stream, after
// one notice.
TEST(Log, LinesGoToTheFallbackWithoutASystemLog) {
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  // No socket exists at this path, so both lines take the fallback. Setting the target also clears
  // the notice flag, which makes the notice due again even if an earlier line used it up.
  set_log_target_for_test("/nonexistent/zavo-test/log", out);
  Logger log("tovakri.zavo.inputmethod.Zavo", "startup");
  log.info("first %d", 1);
  log.error("second");
  // Restored before the file is closed, or the logger would keep a pointer to a closed stream.
  set_log_target_for_test("/dev/log", nullptr);
  std::rewind(out);
  std::string text;
  char buf[512];
  while (std::fgets(buf, sizeof buf, out)) text += buf;
  std::fclose(out);
  const auto count = [&](const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("no system log at /nonexistent/zavo-test/log"), 1u) << text;
  EXPECT_EQ(count("[startup] first 1\n"), 1u) << text;
  EXPECT_EQ(count("[startup] second\n"), 1u) << text;
}

TEST(Signpost, DurationsFallIntoPowerOfTwoBuckets) {
  Signposter signposter("t.sub", "performance");
  for (int64_t ns : {0, 1, 2, 3, 1000, 1500}) signposter.record("key_to_panel", nanoseconds(ns));
  TimingHistogram h = timing_histogram("t.sub", "performance", "key_to_panel");
  EXPECT_EQ(h.count, 6u);
  EXPECT_EQ(h.total_ns, 2506u);
  EXPECT_EQ(h.min_ns, 0u);
  EXPECT_EQ(h.max_ns, 1500u);
  EXPECT_EQ(h.buckets[0], 2u);
  EXPECT_EQ(h.buckets[1], 2u);
  EXPECT_EQ(h.buckets[9], 1u);   // 512..1023
  EXPECT_EQ(h.buckets[10], 1u);  // 1024..2047
  // The rank is 0.5 * 6 + 0.5, cut to 3. Bucket 0 holds 2 samples and bucket 1 brings the total to
  // 4, so the answer is the top of bucket 1, 2^2 - 1 = 3.
  EXPECT_EQ(h.quantile_ns(0.5), 3u);
  // Rank 6 falls in bucket 10, whose top would be 2047.
  EXPECT_EQ(h.quantile_ns(1.0), 1500u);  // capped at the largest seen

  // Name and category are both part of the key, so changing either one finds nothing.
  EXPECT_EQ(timing_histogram("t.sub", "performance", "other").count, 0u);
  EXPECT_EQ(timing_histogram("t.sub", "startup", "key_to_panel").count, 0u);
  EXPECT_EQ(TimingHistogram{}.quantile_ns(0.5), 0u);
  reset_timing_histograms();
  EXPECT_EQ(timing_histogram("t.sub", "performance", "key_to_panel").count, 0u);
}

TEST(Signpost, AnIntervalIsRecordedOnce) {
  Signposter signposter("t.once", "performance");
  {
    auto interval = signposter.begin("inline_apply");
    // The move takes the histogram from `interval`, and the first end() clears it in `moved`. This
    // block therefore adds one duration and the scoped interval below adds the second.
    auto moved = std::move(interval);
    moved.end();
    moved.end();
  }  // neither destructor records again
  { auto scoped = signposter.begin("inline_apply"); }
  EXPECT_EQ(timing_histogram("t.once", "performance", "inline_apply").count, 2u);
}

TEST(Signpost, ThreadsRecordWithoutLosingCounts) {
  Signposter signposter("t.threads", "performance");
  std::vector<std::thread> threads;
  // All threads use one key, so they race to create the histogram as well as to add to it.
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) signposter.record("core_process_key", nanoseconds(i));
    });
  for (auto& t : threads) t.join();
  TimingHistogram h = timing_histogram("t.threads", "performance", "core_process_key");
  EXPECT_EQ(h.count, 4000u);
  // Each thread records 0 to 999, which sum to 499500; four of them make 1998000.
  EXPECT_EQ(h.total_ns, 4u * 999 * 1000 / 2);
  EXPECT_EQ(h.max_ns, 999u);
}

}  // namespace
}  // namespace zavo::platform
