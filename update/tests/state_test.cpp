/*
 * Checks how the updater's saved state is written, read back and replaced on disk. Most tests put
 * a file in a TempDir, load it as an UpdateState and compare fields, because a damaged file shows
 * up as default values and not as an error. The saving tests also count the folder's entries,
 * which reveals temporary files left behind. The last one lets two writers race on one file while
 * a reader checks that it sees one complete text or the other.
 */
#include "update/update_state.h"

#include <gtest/gtest.h>

#include "platform/sys/testing/file_size_limit.h"
#include "platform/sys/testing/two_writers.h"
#include "update/atomic_file.h"

#include "update/tests/update_test_support.h"

namespace zavo::update {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

// The checksum is left unset on purpose: the save test below relies on it to show that absent
// values get no key in the file.
GitHubReleaseInfo sample_release() {
  GitHubReleaseInfo r;
  r.tagName = "linux-v1.9.0";
  r.version = {1, 9, 0};
  r.title = "1.9";
  r.htmlURL = "https://github.com/tovakri/zavo/releases/tag/linux-v1.9.0";
  r.assetName = "zavo-linux-v1.9.0.tar.gz";
  r.assetURL = "https://github.com/tovakri/zavo/releases/download/linux-v1.9.0/zavo-linux-v1.9.0.tar.gz";
  return r;
}

TEST(UpdateState, SaveWritesOnlyWhatIsPresentAndLeavesNoTemporaryFile) {
  TempDir dir;
  // Neither level exists, so the first save has to create both.
  const auto folder = dir.path / "not" / "yet";
  UpdateState{}.save(folder);
  EXPECT_EQ(read_file(folder / "update_state.json"), "{\n  \"autoCheckEnabled\": true\n}");
  // What a writer killed before its rename left goes with the next save.
  write_file(folder / "update_state.json.tmp.999999999.0", "{\"autoCheck");
  UpdateState{}.save(folder);
  // A single entry means the state file alone is left: the planted leftover was removed and the
  // save's own temporary file was renamed away.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);

  UpdateState s;
  // The extra 750 ms are there to be lost. The file stores whole seconds, so the value read back
  // is compared with 1740817800 exactly and not with s.lastCheckedAt.
  s.lastCheckedAt = WallTime(std::chrono::seconds(1740817800)) + std::chrono::milliseconds(750);
  s.cachedLatest = sample_release();
  s.skippedVersion = "1.8.5";
  s.save(folder);
  const std::string text = read_file(folder / "update_state.json");
  EXPECT_NE(text.find("\"lastCheckedAt\": \"2025-03-01T08:30:00Z\""), std::string::npos) << text;
  // Absent values are omitted, neither written under their key nor as null.
  EXPECT_EQ(text.find("assetSHA256"), std::string::npos);
  EXPECT_EQ(text.find("null"), std::string::npos);
  EXPECT_LT(text.find("autoCheckEnabled"), text.find("cachedLatest"));  // sorted keys
  auto back = UpdateState::load(folder);
  EXPECT_EQ(back.cachedLatest, s.cachedLatest);
  EXPECT_EQ(back.lastCheckedAt, WallTime(std::chrono::seconds(1740817800)));
}

TEST(UpdateState, FilesReadWholeOrAsTheDefault) {
  struct Row {
    const char* name;
    std::string text;
    bool auto_check;
    bool has_date;
  };
  // Automatic checking defaults to true, so most rows store false: reading true back proves the
  // whole file was dropped, not just the bad field. The switch is required, so the row without it
  // loses its valid date as well. 16:30 at +08:00 is 08:30 UTC, the same instant as in the other
  // rows, while fractional seconds are refused.
  const Row rows[] = {
      {"only the switch, off", R"({"autoCheckEnabled":false})", false, false},
      {"numeric offset", R"({"autoCheckEnabled":false,"lastCheckedAt":"2025-03-01T16:30:00+08:00"})", false, true},
      {"nulls read as absent", R"({"autoCheckEnabled":false,"lastCheckedAt":null,"cachedLatest":null})", false, false},
      {"no switch", R"({"lastCheckedAt":"2025-03-01T08:30:00Z"})", true, false},
      {"fractional seconds", R"({"autoCheckEnabled":false,"lastCheckedAt":"2025-03-01T08:30:00.5Z"})", true, false},
      {"wrong type", R"({"autoCheckEnabled":"no"})", true, false},
      {"bad release", R"({"autoCheckEnabled":false,"cachedLatest":{"tagName":"x"}})", true, false},
      {"empty", "", true, false},
  };
  for (const auto& row : rows) {
    TempDir dir;
    write_file(dir.path / "update_state.json", row.text);
    const auto s = UpdateState::load(dir.path);
    EXPECT_EQ(s.autoCheckEnabled, row.auto_check) << row.name;
    EXPECT_EQ(s.lastCheckedAt.has_value(), row.has_date) << row.name;
    if (row.has_date) {
      EXPECT_EQ(*s.lastCheckedAt, WallTime(std::chrono::seconds(1740817800)));
    }
  }
  TempDir none;
  // A missing file gives the default state, just like an unreadable one.
  EXPECT_EQ(UpdateState::load(none.path), UpdateState{});
}

TEST(UpdateState, DatesFarOutStandAtTheEnds) {
  struct Row {
    const char* text;
    int64_t seconds;
  };
  // Dates are clamped to the range from 0 to 7258118400, the start of 2200. A 64-bit count of
  // nanoseconds runs from about September 1677 to April 2262, so the 1677 and 2262 rows lie just
  // outside it and would wrap if converted directly. The last row, one second below the upper end,
  // must come through unchanged.
  const Row rows[] = {
      {"0001-01-01T00:00:00Z", 0},
      {"1677-01-01T00:00:00Z", 0},
      {"2262-06-01T00:00:00Z", 7258118400},
      {"9999-12-31T23:59:59Z", 7258118400},
      {"2199-12-31T23:59:59Z", 7258118399},
  };
  for (const auto& row : rows) {
    TempDir dir;
    write_file(dir.path / "update_state.json",
               std::string(R"({"autoCheckEnabled":false,"lastCheckedAt":")") + row.text + "\"}");
    const auto s = UpdateState::load(dir.path);
    // The stored false survives, so an extreme date is adjusted and does not make the file
    // invalid.
    EXPECT_FALSE(s.autoCheckEnabled) << row.text;
    ASSERT_TRUE(s.lastCheckedAt) << row.text;
    EXPECT_EQ(*s.lastCheckedAt, WallTime(std::chrono::seconds(row.seconds))) << row.text;
    // The age of such a date is a number, not a wrapped one.
    EXPECT_GT(std::chrono::duration<double>(WallTime(std::chrono::seconds(1'750'000'000)) - *s.lastCheckedAt).count(),
              -1e10) << row.text;
  }
}

TEST(UpdateState, AFailedSaveLeavesThePreviousFile) {
  TempDir dir;
  write_file(dir.path / "update_state.json", R"({"autoCheckEnabled":false})");
  {
    // A disk that takes no more than a few bytes of a file.
    const zavo::sys::testing::FileSizeLimit tiny(8);
    // Even the smallest state is longer than 8 bytes, so the write fails before the new file can
    // take the old one's place. The limit ends with this block, leaving the later writes
    // unaffected.
    UpdateState{}.save(dir.path);
  }
  EXPECT_EQ(read_file(dir.path / "update_state.json"), R"({"autoCheckEnabled":false})");
  // The half-written temporary file has been removed as well.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path), {}), 1);
  // A folder that cannot be made: nothing reported, nothing thrown.
  write_file(dir.path / "plain-file", "x");
  // The parent here is a regular file, so no folder can be created beneath it.
  UpdateState{}.save(dir.path / "plain-file" / "sub");
}

// The notifier and the settings program both save the state: a reader must always find one
// whole version, and every save must land.
TEST(UpdateState, TwoProgramsSavingAtOnceLeaveOnlyWholeStates) {
  TempDir dir;
  UpdateState a;
  a.cachedLatest = sample_release();
  // The two states differ in length, filler letter and switch, so a text mixed from both, or one
  // cut short, equals neither.
  a.cachedLatest->notes = std::string(700, 'a');
  a.skippedVersion = "1.8.5";
  UpdateState b = a;
  b.autoCheckEnabled = false;
  b.cachedLatest->notes = std::string(760, 'b');
  const std::string texts[2] = {a.encode(), b.encode()};
  ASSERT_GT(texts[0].size(), 1000u);
  const auto target = dir.path / UpdateState::fileName;
  // The target must exist before the race starts, because the reader counts a missing file as a
  // bad read.
  a.save(dir.path);

  const auto race = zavo::sys::testing::race_two_writers(
      1000, [&](int w) { return write_file_atomically(target, texts[w]); },
      [&] {
        const auto text = read_small_file(target, 1 << 20);
        return text && (*text == texts[0] || *text == texts[1]) && UpdateState::decode(*text).has_value();
      });
  EXPECT_TRUE(race.writes_ok) << "a save failed";
  EXPECT_EQ(race.torn, 0) << "of " << race.reads << " reads";
  // Without a minimum number of reads, zero torn ones would prove nothing.
  EXPECT_GT(race.reads, 10);
  const auto final_state = UpdateState::load(dir.path);
  // Either writer may have finished last, so both outcomes are accepted.
  EXPECT_TRUE(final_state == a || final_state == b);
  // Nothing is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path), {}), 1);
}

}  // namespace
}  // namespace zavo::update
