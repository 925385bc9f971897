/*
 * Checks RecentWords as a session would use it: commits go in with the clock set by hand, then
 * filter() is asked for the order of a small menu. The expected results are lists of 0-based
 * candidate indices, so 0, 3, 1, 2 means the fourth entry moved up behind the first. Reopening on
 * the same file stands for a restart or a change of settings, and the file's lines are checked
 * next to the map. The pairs object is shared with the words under test, so their commits also
 * build pair effects.
 */
#include "core/logic/memory/recent_words.h"

#include <gtest/gtest.h>

#include "core/logic/memory/personal_pairs.h"
#include "core/logic/memory/tests/temp_dir.h"
#include "core/logic/records.h"
#include "core/logic/session_host.h"

namespace zavo::logic {
namespace {

using testing::MemoryDir;

// Not the start of a minute: commits from here up to kT0 + 39 are stamped 1699999980 in the file.
constexpr int64_t kT0 = 1'700'000'000;

// The same default end for each candidate makes them all equally long, so none is left out of
// boosting unless a case changes it.
Cand cand(const std::string& text, size_t end = 4, const std::string& type = "phrase") {
  Cand c;
  c.text = text;
  c.type = type;
  c.end = end;
  return c;
}

std::vector<Cand> menu(std::initializer_list<const char*> texts) {
  std::vector<Cand> out;
  for (const char* t : texts) out.push_back(cand(t));
  return out;
}

class RecentWordsTest : public ::testing::Test {
 protected:
  void SetUp() override { open(); }
  // Starts over from the file but keeps the pairs object, so pairs formed earlier in a case live
  // on.
  void open(RecentConfig cfg = {}) {
    words = RecentWords();
    words.init(d.path("recent_words.tsv"), cfg, &pairs);
  }
  void commit(const std::string& text, int64_t t, const std::string& type = "phrase") {
    // on_commit() takes its time from the clock, so the clock has to be set first.
    d.at(t);
    words.on_commit(CommitRecord{text, type}, false, false, false);
  }
  std::vector<int> order(const std::vector<Cand>& cands, const std::string& input = "nihao",
                         PersonalSwitches sw = {}) {
    std::vector<int> out;
    EXPECT_TRUE(words.filter(input, cands, sw, hints, out));
    return out;
  }

  MemoryDir d{kT0};
  // init() is never called on this object, so the pair cases here work from what it holds in
  // memory.
  PersonalPairs pairs;
  RecentWords words;
  RankHints hints;
};

TEST_F(RecentWordsTest, InputCheckLeavesEverythingUntouched) {
  // Marker values that a refused input must leave in place.
  std::vector<int> out = {7};
  hints.input = "keep";
  for (const char* bad : {"", "Ni", "ni3", "ni-hao"}) {
    EXPECT_FALSE(words.filter(bad, menu({"甲"}), {}, hints, out)) << bad;
    EXPECT_EQ(out, std::vector<int>{7});
    EXPECT_EQ(hints.input, "keep");
  }
  EXPECT_TRUE(words.filter("ni hao", menu({"甲"}), {}, hints, out));
  EXPECT_TRUE(words.filter("xi'an", menu({"甲"}), {}, hints, out));
}

TEST_F(RecentWordsTest, BoostsRecentWordsBehindTheFirst) {
  commit("丁", kT0);
  d.at(kT0 + 100);
  // The boosted word lands at idx 2, right behind the first entry, and the others keep their
  // order.
  EXPECT_EQ(order(menu({"甲", "乙", "丙", "丁"})), (std::vector<int>{0, 3, 1, 2}));
  EXPECT_TRUE(hints.active);
  EXPECT_EQ(hints.input, "nihao");
  EXPECT_EQ(hints.positions.at("丁"), 4);
  EXPECT_EQ(hints.recent.count("丁"), 1u);
  EXPECT_EQ(hints.recent.count("甲"), 0u);
  // Already near the top: nothing moves.
  EXPECT_EQ(order(menu({"甲", "丁", "乙", "丙"})), (std::vector<int>{0, 1, 2, 3}));
}

TEST_F(RecentWordsTest, LatestTwoWin) {
  commit("丁", kT0);
  commit("己", kT0 + 10);
  d.at(kT0 + 100);
  // Both are recent with no pair effect, so the later use, 己, goes first.
  EXPECT_EQ(order(menu({"甲", "乙", "丙", "丁", "戊", "己"})),
            (std::vector<int>{0, 5, 3, 1, 2, 4}));
  commit("戊", kT0 + 20);
  d.at(kT0 + 100);
  // Three words are recent now but max_boost is 2, so 丁, the oldest, falls back to its own place.
  EXPECT_EQ(order(menu({"甲", "乙", "丙", "丁", "戊", "己"})),
            (std::vector<int>{0, 4, 5, 1, 2, 3}));
}

TEST_F(RecentWordsTest, PairEffectBeatsRecency) {
  // 你好 then 世界, twice: a pair effect of 2 after 你好.
  for (int i = 0; i < 2; ++i) {
    commit("你好", kT0 + i * 5);
    commit("世界", kT0 + i * 5 + 1);
  }
  commit("丁", kT0 + 20);
  commit("丁", kT0 + 21);
  // Makes 你好 the previous word again, which filter() then looks up one second later.
  commit("你好", kT0 + 22);
  d.at(kT0 + 23);
  // 丁 was used later, but 世界 follows 你好 with an effect near 2.
  EXPECT_EQ(order(menu({"甲", "乙", "丙", "丁", "世界"})), (std::vector<int>{0, 4, 3, 1, 2}));
  // With the pairs switched off only recency counts.
  EXPECT_EQ(order(menu({"甲", "乙", "丙", "丁", "世界"}), "nihao", {false, true, false}),
            (std::vector<int>{0, 3, 4, 1, 2}));
  // A pick already within idx + chosen is passed over.
  EXPECT_EQ(order(menu({"甲", "乙", "丁", "世界"})), (std::vector<int>{0, 3, 1, 2}));
}

TEST_F(RecentWordsTest, ShorterCandidatesAndOtherTypesStay) {
  commit("丁", kT0);
  commit("戊", kT0 + 1, "user_phrase");
  d.at(kT0 + 100);
  std::vector<Cand> m = menu({"甲", "乙", "丙", "丁"});
  // It covers less of the input than the others, which end at 4, so being recent does not help it.
  m[3].end = 2;
  EXPECT_EQ(order(m), (std::vector<int>{0, 1, 2, 3}));
  m = menu({"甲", "乙", "丙", "丁"});
  m[3].type = "punct";
  EXPECT_EQ(order(m), (std::vector<int>{0, 1, 2, 3}));
  // The type of the candidate in the menu decides, not the type the word was committed with, so no
  // hint is set either.
  EXPECT_EQ(hints.recent.count("丁"), 0u);
  // "sentence" is eligible, and recent_off stops the boost but not the commit record.
  m = menu({"甲", "乙", "丙", "丁"});
  m[3].type = "sentence";
  EXPECT_EQ(order(m), (std::vector<int>{0, 3, 1, 2}));
  EXPECT_EQ(order(m, "nihao", {true, false, false}), (std::vector<int>{0, 1, 2, 3}));
}

TEST_F(RecentWordsTest, UnifiedKeepsOrderButMarksHints) {
  RecentConfig cfg;
  cfg.unified = true;
  open(cfg);
  commit("丁", kT0);
  d.at(kT0 + 100);
  EXPECT_EQ(order(menu({"甲", "乙", "丙", "丁"})), (std::vector<int>{0, 1, 2, 3}));
  // The hints are filled before the order is left alone, so the ranker still learns which words
  // are recent.
  EXPECT_EQ(hints.recent.count("丁"), 1u);
}

TEST_F(RecentWordsTest, WindowAndMinCount) {
  commit("丁", kT0);
  // One second past the default window of 259200.
  d.at(kT0 + 259200 + 1);
  EXPECT_EQ(order(menu({"甲", "乙", "丙", "丁"})), (std::vector<int>{0, 1, 2, 3}));
  RecentConfig cfg;
  cfg.min_count = 2;
  // The clock still stands past the window, so this reload leaves the first use of 丁 out and its
  // count starts again from zero.
  open(cfg);
  commit("丁", kT0 + 10);
  EXPECT_EQ(order(menu({"甲", "乙", "丙", "丁"})), (std::vector<int>{0, 1, 2, 3}));
  commit("丁", kT0 + 11);
  EXPECT_EQ(order(menu({"甲", "乙", "丙", "丁"})), (std::vector<int>{0, 3, 1, 2}));
}

TEST_F(RecentWordsTest, FileSurvivesRestart) {
  commit("你好", kT0 + 5);
  commit("你好", kT0 + 20);
  // Neither this commit nor the next may add a line, which is why two lines are expected and not
  // four.
  commit("bad", kT0 + 21, "raw");        // not eligible
  commit("a\tb", kT0 + 22);              // tab: never written
  auto lines = d.lines("recent_words.tsv");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "1699999980\t你好");  // same minute on both lines
  EXPECT_EQ(lines[1], "1699999980\t你好");
  EXPECT_EQ(words.words().at("你好").count, 2);

  RecentWords again;
  again.init(d.path("recent_words.tsv"), {}, nullptr);
  EXPECT_EQ(again.words().at("你好").count, 2);
  // The exact second is lost on reload: in memory the last use was kT0 + 20, and from the file it
  // comes back 40 seconds earlier.
  EXPECT_EQ(again.words().at("你好").last, 1699999980);
}

TEST_F(RecentWordsTest, NoLogAndFormulaForgetThePreviousWord) {
  commit("你好", kT0);
  d.at(kT0 + 1);
  // With no_log set the word reaches neither the file nor the pairs, and the previous word is
  // dropped, so nothing can pair across the gap.
  words.on_commit(CommitRecord{"世界", "phrase"}, false, false, true);
  EXPECT_EQ(pairs.prev(kT0 + 1), std::nullopt);
  EXPECT_EQ(d.lines("recent_words.tsv").size(), 1u);
  commit("你好", kT0 + 2);
  commit("3.14", kT0 + 3, "formula");
  EXPECT_EQ(pairs.prev(kT0 + 3), std::nullopt);
  EXPECT_EQ(d.lines("recent_words.tsv").size(), 2u);
  // pairs_off still records the word but forms no pair.
  commit("你好", kT0 + 4);
  d.at(kT0 + 5);
  // Unlike no_log, this keeps 世界 as the previous word for the next commit.
  words.on_commit(CommitRecord{"世界", "phrase"}, true, false, false);
  EXPECT_EQ(pairs.eff("你好", "世界", kT0 + 5), 0.0);
  EXPECT_EQ(pairs.prev(kT0 + 5), "世界");
}

TEST_F(RecentWordsTest, Undo) {
  commit("丁", kT0);
  commit("丁", kT0 + 1);
  words.undo_last("戊", 30, kT0 + 2);
  // 39 seconds after the second commit, outside the window of 30.
  words.undo_last("丁", 30, kT0 + 40);
  EXPECT_EQ(words.words().at("丁").count, 2);
  words.undo_last("丁", 30, kT0 + 2);
  EXPECT_EQ(words.words().at("丁").count, 1);
  // The older entry comes back with its exact second, because undo restores it from memory and not
  // from the file.
  EXPECT_EQ(words.words().at("丁").last, kT0);
  // Both commits wrote the same text, since they share a minute; exactly one of the two lines may
  // go.
  EXPECT_EQ(d.lines("recent_words.tsv").size(), 1u);
  words.undo_last("丁", 30, kT0 + 2);  // only once
  EXPECT_EQ(words.words().at("丁").count, 1);
  commit("戊", kT0 + 3);
  words.undo_last("戊", 30, kT0 + 4);
  // This was its first use, so undo removes the entry instead of leaving a count of zero.
  EXPECT_EQ(words.words().count("戊"), 0u);
}

TEST_F(RecentWordsTest, LoadCompactsIntoTheArchive) {
  d.write("select_corpus.enabled", "");
  // A line without a tab, one without a time and one without a word: none of them reaches the map,
  // the trimmed file or the archive.
  std::string text = "junk\n\t无时\n123\t\n";
  for (int i = 0; i < 3500; ++i) text += std::to_string(kT0 - 3500 + i) + "\t词" + std::to_string(i % 7) + "\n";
  d.write("recent_words.tsv", text);
  open();
  auto kept = d.lines("recent_words.tsv");
  ASSERT_EQ(kept.size(), 3000u);
  EXPECT_EQ(kept.front(), std::to_string(kT0 - 3000) + "\t词" + std::to_string(500 % 7));
  EXPECT_EQ(d.lines("recent_words.archive.tsv").size(), 500u);
  int total = 0;
  for (const auto& [w, use] : words.words()) total += use.count;
  EXPECT_EQ(total, 3500);  // every line in the window counts
  // No archive written, no rewrite: without the marker archiving is off and counts as done.
  std::filesystem::remove(d.path("select_corpus.enabled"));
  RecentConfig small;
  small.max_records = 10;
  open(small);
  // With archiving off the trim to 10 goes ahead, while the archive keeps its earlier 500 lines.
  EXPECT_EQ(d.lines("recent_words.tsv").size(), 10u);
  EXPECT_EQ(d.lines("recent_words.archive.tsv").size(), 500u);
}

TEST_F(RecentWordsTest, FailedArchiveKeepsTheFile) {
  d.write("select_corpus.enabled", "");
  // A directory under the archive's name makes the archive write fail, so the five lines must stay
  // although the limit is 2.
  std::filesystem::create_directory(d.path("recent_words.archive.tsv"));
  std::string text;
  for (int i = 0; i < 5; ++i) text += std::to_string(kT0) + "\t词\n";
  d.write("recent_words.tsv", text);
  RecentConfig small;
  small.max_records = 2;
  open(small);
  EXPECT_EQ(d.lines("recent_words.tsv").size(), 5u);
}

TEST_F(RecentWordsTest, LongerWindowReloads) {
  // 100 hours is beyond the default window of 72 hours but within the 200 set below.
  d.write("recent_words.tsv", std::to_string(kT0 - 100 * 3600) + "\t旧词\n");
  open();
  EXPECT_EQ(words.words().count("旧词"), 0u);
  RecentConfig longer;
  longer.window = 200 * 3600;
  // The word was left out at load, so it can only come back by reading the file again.
  words.update_config(longer);
  EXPECT_EQ(words.words().at("旧词").count, 1);
  EXPECT_EQ(words.config().window, 200 * 3600);
}

// A replay of commits as the native session feeds them, across a restart of the
// process: the pair forms only inside its 20-second window, and both the pair and
// the recent words come back from the files.
TEST(RecentWordsReplay, PairsAndWordsSurviveRestart) {
  MemoryDir d{kT0};
  {
    PersonalPairs pairs;
    pairs.init(d.path("recent_pairs.tsv"));
    RecentWords words;
    words.init(d.path("recent_words.tsv"), {}, &pairs);
    const struct {
      int64_t at;
      const char* text;
    } replay[] = {{0, "你好"}, {20, "世界"}, {41, "朋友"}, {45, "再见"}};
    // The gaps are 20, 21 and 4 seconds, so the first and the last form pairs and the middle one
    // does not.
    for (const auto& step : replay) {
      d.at(kT0 + step.at);
      words.on_commit(CommitRecord{step.text, "phrase"}, false, false, false);
    }
    EXPECT_GT(pairs.eff("你好", "世界", kT0 + 45), 0.99);
    EXPECT_EQ(pairs.eff("世界", "朋友", kT0 + 45), 0.0);  // 21 s apart
    EXPECT_GT(pairs.eff("朋友", "再见", kT0 + 45), 0.99);
  }
  // An hour costs a pair about 0.3 percent of its weight, which the bound of 0.99 below allows
  // for.
  d.at(kT0 + 3600);
  PersonalPairs pairs;
  pairs.init(d.path("recent_pairs.tsv"));
  RecentWords words;
  words.init(d.path("recent_words.tsv"), {}, &pairs);
  EXPECT_GT(pairs.eff("你好", "世界", kT0 + 3600), 0.99);
  EXPECT_EQ(pairs.eff("世界", "朋友", kT0 + 3600), 0.0);
  EXPECT_EQ(words.words().size(), 4u);
  RankHints hints;
  std::vector<int> out;
  // The 20 seconds of the previous word are long over, so no pair effect applies and 朋友 moves up
  // by recency alone.
  ASSERT_TRUE(words.filter("pengyou", menu({"甲", "乙", "丙", "朋友"}), {}, hints, out));
  EXPECT_EQ(out, (std::vector<int>{0, 3, 1, 2}));
}

}  // namespace
}  // namespace zavo::logic
