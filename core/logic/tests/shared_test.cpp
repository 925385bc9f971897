/*
 * Covers the process-wide object behind shared() and the helpers for word frequency, weird words
 * and missing glyphs. WeirdWords and GlyphGuard both read a list from the user directory and limit
 * how often they look again. FixedClock lets the tests step across those limits, and passing true
 * skips the wait.
 */
#include "core/logic/shared.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <thread>

#include "core/logic/tests/fakes.h"
#include "core/logic/text.h"

namespace zavo::logic {
namespace {

void write(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

TEST(Shared, OneObjectAcrossThreads) {
  Shared* a = nullptr;
  Shared* b = nullptr;
  std::thread t1([&] { a = &shared(); });
  std::thread t2([&] { b = &shared(); });
  // Joining first makes the plain pointers a and b readable without a lock.
  t1.join();
  t2.join();
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, &shared());
  EXPECT_EQ(shared().stats_ring.size(), 16u);
  EXPECT_FALSE(shared().cache.has_value());
}

TEST(SessionFreq, DecaysByBumps) {
  SessionFreq f;
  EXPECT_EQ(f.eff("你好"), 0);
  f.bump("你好");
  f.bump("你好");
  // Age is counted in bumps, not in time: the newest counts 1, the one before exp(-1/200), the
  // oldest exp(-2/200).
  EXPECT_DOUBLE_EQ(f.bump("你好"), 1 + std::exp(-1 / 200.0) + std::exp(-2 / 200.0));
  EXPECT_DOUBLE_EQ(f.eff("你好"), 1 + std::exp(-1 / 200.0) + std::exp(-2 / 200.0));
  SessionFreq g;
  g.bump("a");
  // Bumps of other words age "a" too: 200 of them bring it to exp(-200/200).
  for (int i = 0; i < 200; ++i) g.bump("b");
  EXPECT_NEAR(g.eff("a"), std::exp(-1.0), 1e-12);
  g.clear();
  EXPECT_EQ(g.counter, 0);
  EXPECT_EQ(g.eff("b"), 0);
}

TEST(WeirdWords, ReloadsAtMostEveryThreeSeconds) {
  fakes::TempDir dir;
  fakes::FixedClock clock;
  // The word is the text before the first tab. Blank lines and an empty first column are skipped,
  // and the carriage return is cut off.
  write(dir.file("weird_words.tsv"), "怪词\tnote\n\n\tx\n其他\r\n");
  WeirdWords w;
  w.load(dir.path(), false);
  EXPECT_EQ(w.words, (std::set<std::string>{"怪词", "其他"}));
  write(dir.file("weird_words.tsv"), "新\n");
  clock.advance(2);
  w.load(dir.path(), false);
  EXPECT_EQ(w.words.size(), 2u);
  w.load(dir.path(), true);
  EXPECT_EQ(w.words, std::set<std::string>{"新"});
  clock.advance(3);
  std::remove(dir.file("weird_words.tsv").c_str());
  w.load("", false);  // no directory keeps the list
  EXPECT_EQ(w.words.size(), 1u);
  // A missing file empties the list, unlike a missing directory.
  w.load(dir.path(), true);
  EXPECT_TRUE(w.words.empty());
}

TEST(GlyphGuard, RangesAndRefresh) {
  fakes::TempDir dir;
  fakes::FixedClock clock;
  // Code points are hexadecimal. Three lines count: the first two and "30-", which is read as the
  // single U+0030. The unparsable, reversed and oversized entries are dropped.
  write(dir.file("glyph_missing.txt"), "4e00-4e05\n20000\nzzz\n9FFF-9000\n0-100000000\n30-\n");
  GlyphGuard g;
  g.set_user_dir(dir.path());
  EXPECT_EQ(g.count(), 0u);
  g.refresh(false);
  EXPECT_EQ(g.count(), 3u);
  EXPECT_TRUE(g.bad("一"));
  EXPECT_TRUE(g.bad("丁"));
  EXPECT_TRUE(g.bad("七"));
  EXPECT_FALSE(g.bad("丈"));
  EXPECT_FALSE(g.bad("abc"));
  EXPECT_TRUE(g.bad(utf8_char(0x20000)));
  EXPECT_TRUE(g.missing(0x30));
  EXPECT_FALSE(g.bad("0"));  // below U+2000 is never checked
  EXPECT_TRUE(g.bad("\xE4\xB8"));  // malformed while ranges exist

  // Same size, new content: taken as unchanged.
  write(dir.file("glyph_missing.txt"), "4e08-4e0d\n20001\nzzz\n9FFF-9000\n0-100000000\n30-\n");
  // Forcing skips the wait but not the test for a changed file.
  g.refresh(true);
  EXPECT_TRUE(g.bad("一"));
  write(dir.file("glyph_missing.txt"), "4e08\n");
  // At 9 seconds the old ranges still apply; the tenth allows the reload.
  clock.advance(9);
  g.refresh(false);
  EXPECT_TRUE(g.bad("一"));
  clock.advance(1);
  g.refresh(false);
  EXPECT_FALSE(g.bad("一"));
  EXPECT_TRUE(g.bad("丈"));

  fakes::TempDir other;
  // A new directory clears the ranges at once, before any refresh.
  g.set_user_dir(other.path());
  EXPECT_EQ(g.count(), 0u);
  g.refresh(false);
  EXPECT_EQ(g.count(), 0u);
}

TEST(Shared, ClockSetBackDoesNotFreezeReloads) {
  fakes::TempDir dir;
  fakes::FixedClock clock;
  write(dir.file("weird_words.tsv"), "旧\n");
  write(dir.file("glyph_missing.txt"), "4e00\n");
  WeirdWords w;
  w.load(dir.path(), false);
  GlyphGuard g;
  g.set_user_dir(dir.path());
  g.refresh(false);
  write(dir.file("weird_words.tsv"), "新\n");
  write(dir.file("glyph_missing.txt"), "4e00-4e08\n");
  // The elapsed time is now negative. Testing only whether it is below the limit would block
  // reloads for an hour.
  clock.advance(-3600);
  w.load(dir.path(), false);
  g.refresh(false);
  EXPECT_EQ(w.words, std::set<std::string>{"新"});
  EXPECT_TRUE(g.missing(0x4e08));
}

TEST(GlyphGuard, OverlappingRangesStillFound) {
  fakes::TempDir dir;
  write(dir.file("glyph_missing.txt"), "4e00-4e05\n2000-ffff\n4e03-4e10\n20000\n");
  GlyphGuard g;
  g.set_user_dir(dir.path());
  g.refresh(true);
  // The count is of merged ranges: 2000-ffff absorbs both 4e entries, which leaves it and 20000.
  EXPECT_EQ(g.count(), 2u);
  for (uint32_t cp : {0x2000u, 0x5000u, 0x4e10u, 0xffffu, 0x20000u})
    EXPECT_TRUE(g.missing(cp)) << cp;
  EXPECT_TRUE(g.bad("\xE5\x80\x80"));  // U+5000
  EXPECT_FALSE(g.missing(0x10000));
}

TEST(GlyphGuard, LatinAccentsNeverBad) {
  fakes::TempDir dir;
  write(dir.file("glyph_missing.txt"), "0-ffff\n");
  GlyphGuard g;
  g.set_user_dir(dir.path());
  g.refresh(true);
  // U+00E9 is in the listed range, but bad does not look at code points this low.
  EXPECT_FALSE(g.bad("é"));
  EXPECT_TRUE(g.bad("中"));
}

}  // namespace
}  // namespace zavo::logic
