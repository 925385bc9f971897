/*
 * Checks PersonalPairs through its public calls and through the files it leaves in a temporary
 * directory. Most cases feed commits with explicit times and read the decayed weights back with
 * eff() and choice_eff(), so the results depend on those times and not on the real clock. Cases
 * about loading write the tables first and then start a second instance, because the fixture's own
 * instance has already run init() and would ignore another call until reset_all().
 */
#include "core/logic/memory/personal_pairs.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/logic/memory/tests/temp_dir.h"

namespace zavo::logic {
namespace {

using testing::MemoryDir;

// Files store the start of the minute, so events at kT0, kT0 + 1 and kT0 + 20 are all stamped
// 1700000040 in the expected lines.
constexpr int64_t kT0 = 1'700'000'040;  // a minute boundary; kT0 + 20 is not
constexpr int64_t kDay = 86400;

// The directory is declared before the instance, so it is built first and outlives it.
class PersonalPairsTest : public ::testing::Test {
 protected:
  void SetUp() override { pp.init(d.path("recent_pairs.tsv")); }
  MemoryDir d{kT0};
  PersonalPairs pp;
};

TEST(PairsUsable, Rules) {
  EXPECT_TRUE(pairs_usable("你好"));
  // The limit counts code points, not bytes: these eight characters take 24 bytes and pass, while
  // a ninth is refused.
  EXPECT_TRUE(pairs_usable("一二三四五六七八"));
  EXPECT_FALSE(pairs_usable("一二三四五六七八九"));
  EXPECT_FALSE(pairs_usable("hello"));
  EXPECT_FALSE(pairs_usable(""));
  EXPECT_FALSE(pairs_usable("你\t好"));
  EXPECT_FALSE(pairs_usable("你\n"));
  // The first two bytes of a three-byte character, so the UTF-8 is cut short.
  EXPECT_FALSE(pairs_usable("\xE4\xBD"));
  // Base table keys are built with this hash, so a different result here would make lookups miss
  // the entries of an existing base file.
  EXPECT_EQ(PersonalPairs::fnv(""), 0xcbf29ce484222325ull);
  EXPECT_EQ(PersonalPairs::fnv("a"), 0xaf63dc4c8601ec8cull);
}

TEST_F(PersonalPairsTest, PairFormsWithinTwentySecondsOnly) {
  pp.record("你好", kT0, false);
  // Exactly 20 seconds still pairs. Reading at the second of the event means no decay, hence an
  // exact 1.0.
  pp.record("世界", kT0 + 20, false);
  EXPECT_DOUBLE_EQ(pp.eff("你好", "世界", kT0 + 20), 1.0);
  pp.record("朋友", kT0 + 41, false);  // 21 s after the previous commit
  EXPECT_DOUBLE_EQ(pp.eff("世界", "朋友", kT0 + 41), 0.0);
  // A commit that came too late to pair still becomes the previous word, and it lapses in turn 21
  // seconds later.
  EXPECT_EQ(pp.prev(kT0 + 41), "朋友");
  EXPECT_EQ(pp.prev(kT0 + 62), std::nullopt);
  // The line carries the minute, not the second.
  ASSERT_EQ(d.lines("recent_pairs.tsv").size(), 1u);
  EXPECT_EQ(d.lines("recent_pairs.tsv")[0], "1700000040\t你好\t世界");
}

TEST_F(PersonalPairsTest, WhatNeverPairs) {
  pp.record("好", kT0, false);
  // Two single characters in a row form no pair, but a single character after a longer word does,
  // as 你好 then 的 shows below.
  pp.record("的", kT0 + 1, false);
  EXPECT_EQ(pp.eff("好", "的", kT0 + 1), 0.0);
  pp.record("你好", kT0 + 2, false);
  pp.record("的", kT0 + 3, false);
  EXPECT_EQ(pp.eff("你好", "的", kT0 + 3), 1.0);
  // Nine code points are over the limit, so this word pairs neither with the one before it nor
  // with the one after. The same holds for plain ASCII further down.
  pp.record("一二三四五六七八九", kT0 + 4, false);
  pp.record("你好", kT0 + 5, false);
  EXPECT_EQ(pp.eff("一二三四五六七八九", "你好", kT0 + 5), 0.0);
  pp.record("hello", kT0 + 6, false);
  EXPECT_EQ(pp.eff("你好", "hello", kT0 + 6), 0.0);
  pp.record("世界", kT0 + 7, false);
  EXPECT_EQ(pp.eff("hello", "世界", kT0 + 7), 0.0);
  // The flag stops the pair with 世界 even though both words are usable and one second apart.
  pp.record("朋友", kT0 + 8, true);  // no_pair
  EXPECT_EQ(pp.eff("世界", "朋友", kT0 + 8), 0.0);
  EXPECT_EQ(d.lines("recent_pairs.tsv").size(), 2u);  // 你好→的 and 的→你好
}

TEST_F(PersonalPairsTest, DecayAndLateEvents) {
  pp.record("你好", kT0, false);
  pp.record("世界", kT0, false);
  pp.record("你好", kT0, false);
  // The four commits share one second and give 你好→世界 twice and 世界→你好 once.
  pp.record("世界", kT0, false);
  EXPECT_DOUBLE_EQ(pp.eff("你好", "世界", kT0), 2.0);
  // kPairTau is a time constant and not a half-life: after 14 days the weight is divided by e, so
  // 2 becomes about 0.74.
  EXPECT_NEAR(pp.eff("你好", "世界", kT0 + 14 * kDay), 2.0 / M_E, 1e-12);
  // An event older than the entry adds its full amount; reading later still decays from kT0.
  pp.record("你好", kT0 - 100, false);
  pp.record("世界", kT0 - 100, false);
  EXPECT_DOUBLE_EQ(pp.eff("你好", "世界", kT0), 3.0);
}

TEST_F(PersonalPairsTest, Choices) {
  // Four refusals: a code of one letter, a code of 25 letters, a code with a capital, and a
  // context without any non-ASCII byte. The accepted calls below use codes of 2 and 24 letters,
  // the longer one right at the limit.
  pp.record_choice("你好", "n", "呢", 2, kT0);
  pp.record_choice("你好", std::string(25, 'a'), "呢", 2, kT0);
  pp.record_choice("你好", "Ni", "呢", 2, kT0);
  pp.record_choice("hi", "ni", "呢", 2, kT0);
  // Refused calls do not even create the file.
  EXPECT_FALSE(d.exists("recent_choices.tsv"));
  pp.record_choice("你好", "ni", "呢", 0.5, kT0);
  pp.record_choice("你好", std::string(24, 'a'), "呢", 2, kT0);
  EXPECT_DOUBLE_EQ(pp.choice_eff("你好", "ni", "呢", kT0), 0.5);
  // Choices fade with their own constant of 30 days, so 0.5 falls to about 0.18 here.
  EXPECT_NEAR(pp.choice_eff("你好", "ni", "呢", kT0 + 30 * kDay), 0.5 / M_E, 1e-12);
  EXPECT_EQ(pp.eff("你好", "呢", kT0), 0.0);  // tables are separate
  auto lines = d.lines("recent_choices.tsv");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "1700000040\t你好\tni\t呢\t0.5");
  EXPECT_EQ(lines[1], "1700000040\t你好\t" + std::string(24, 'a') + "\t呢\t2");
}

TEST_F(PersonalPairsTest, UndoRestoresMemoryAndFile) {
  pp.record("你好", kT0, false);
  pp.record("世界", kT0 + 1, false);
  // The pair and the choice belong to the same word, so the one successful undo_last() below has
  // to take back both.
  pp.record_choice("你好", "sj", "世界", 2, kT0 + 1);
  pp.undo_last("别的", 30, kT0 + 2);  // another word
  // 39 seconds after the event, against a window of 30.
  pp.undo_last("世界", 30, kT0 + 40);  // too late
  // Neither call above may change anything; the bound of 0.99 only leaves room for one second of
  // decay.
  EXPECT_GT(pp.eff("你好", "世界", kT0 + 2), 0.99);
  pp.undo_last("世界", 30, kT0 + 2);
  EXPECT_EQ(pp.eff("你好", "世界", kT0 + 2), 0.0);
  EXPECT_EQ(pp.choice_eff("你好", "sj", "世界", kT0 + 2), 0.0);
  EXPECT_TRUE(d.lines("recent_pairs.tsv").empty());
  EXPECT_TRUE(d.lines("recent_choices.tsv").empty());
  EXPECT_EQ(pp.prev(kT0 + 2), "世界");  // undo leaves the previous word alone

  // Undo of a bump restores the older entry.
  pp.record("你好", kT0 + 3, false);
  pp.record("世界", kT0 + 4, false);
  pp.record("你好", kT0 + 5, false);
  pp.record("世界", kT0 + 6, false);
  pp.undo_last("世界", 30, kT0 + 6);
  // Read at the time of the surviving pair, so the restored weight is exactly 1 and nothing of the
  // second bump is left.
  EXPECT_DOUBLE_EQ(pp.eff("你好", "世界", kT0 + 4), 1.0);
  // 世界→你好 twice and the first 你好→世界 remain.
  EXPECT_EQ(d.lines("recent_pairs.tsv").size(), 3u);
}

TEST_F(PersonalPairsTest, SurvivesRestartAndInitRunsOnce) {
  pp.record("你好", kT0, false);
  pp.record("世界", kT0 + 1, false);
  pp.record_choice("你好", "sj", "世界", 2, kT0 + 1);

  PersonalPairs again;
  again.init(d.path("recent_pairs.tsv"));
  EXPECT_TRUE(again.inited());
  // The file holds the minute, so the reloaded entry is a little older.
  EXPECT_NEAR(again.eff("你好", "世界", kT0 + 1), 1.0, 1e-4);
  EXPECT_NEAR(again.choice_eff("你好", "sj", "世界", kT0 + 1), 2.0, 1e-4);

  // Were this second path taken, the pair would be gone, since nothing was written there.
  again.init(d.path("elsewhere/recent_pairs.tsv"));  // ignored until reset_all
  EXPECT_GT(again.eff("你好", "世界", kT0 + 1), 0.0);
  again.reset_all();
  EXPECT_FALSE(again.inited());
  EXPECT_EQ(again.eff("你好", "世界", kT0 + 1), 0.0);
  again.init(d.path("recent_pairs.tsv"));
  EXPECT_GT(again.eff("你好", "世界", kT0 + 1), 0.0);
}

// Very large and very small weights come back after a restart instead of reading as nothing.
TEST_F(PersonalPairsTest, ExtremeWeightsSurviveRestart) {
  const double weights[] = {2.5e6, 1e6, 3e-5, 1.25e-7};
  for (int i = 0; i < 4; ++i) {
    const double w = weights[i];
    SCOPED_TRACE(w);
    // A code for each weight, wa to wd, keeps the four entries from adding up in one sum.
    const std::string code = std::string("w") + static_cast<char>('a' + i);
    pp.record_choice("你好", code, "世界", w, kT0);
    PersonalPairs again;
    again.init(d.path("recent_pairs.tsv"));
    // The tolerance is relative because the weights span about thirteen orders of magnitude; a
    // fixed one would let the smallest pass even if it were read as zero.
    EXPECT_NEAR(again.choice_eff("你好", code, "世界", kT0), w, w * 1e-5);
  }
}

// Whatever the pairs file is called, neither table's compaction may drop the other's
// lines: a pair 100 days old is compacted away while the choice beside it stays.
TEST(PersonalPairsOddPath, TablesNeverShareAFile) {
  // Names without the usual prefix, without an extension, equal to the usual choices name, and
  // close to it: the choices file must differ from the pairs file for each.
  const char* const names[] = {"pairs.tsv", "pairs", "recent_choices.tsv", "x.choices.tsv"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    MemoryDir d{kT0};
    {
      PersonalPairs pp;
      pp.init(d.path(name));
      pp.record("你好", kT0, false);
      pp.record("世界", kT0 + 1, false);
      pp.record_choice("你好", "sj", "世界", 2, kT0 + 1);
      EXPECT_EQ(d.lines(name).size(), 1u);
    }
    // 100 days is past the 90-day limit for pairs but within the 180 days for choices.
    d.at(kT0 + 100 * kDay);
    // The first start compacts the files and the second loads what that left, so a choice lost in
    // the rewrite would show up in the second round.
    for (int restart = 0; restart < 2; ++restart) {
      PersonalPairs again;
      again.init(d.path(name));
      EXPECT_EQ(again.eff("你好", "世界", kT0 + 100 * kDay), 0.0);
      // About 0.07 is left of the weight 2 after 100 days, so the check only asks for more than
      // zero.
      EXPECT_GT(again.choice_eff("你好", "sj", "世界", kT0 + 100 * kDay), 0.0) << restart;
    }
    EXPECT_TRUE(d.lines(name).empty());
  }
}

// A weight is written with a dot and read back whole under a comma-decimal locale.
TEST(PersonalPairsLocale, WeightsReadAndWriteWithADot) {
  fakes::CommaLocale comma;
  if (!comma.ok()) GTEST_SKIP() << "no comma-decimal locale available";
  MemoryDir d{kT0};
  {
    PersonalPairs pp;
    pp.init(d.path("recent_pairs.tsv"));
    pp.record_choice("你好", "ni", "呢", 0.5, kT0);
  }
  EXPECT_EQ(d.lines("recent_choices.tsv"),
            std::vector<std::string>{"1700000040\t你好\tni\t呢\t0.5"});
  // Reading that stopped at the dot would give 0 instead of 0.25.
  d.write("recent_choices.tsv", "1700000040\t你好\tni\t呢\t0.25\n");
  PersonalPairs again;
  again.init(d.path("recent_pairs.tsv"));
  EXPECT_DOUBLE_EQ(again.choice_eff("你好", "ni", "呢", kT0), 0.25);
}

TEST(PersonalPairsOddPath, EmptyPathKeepsMemoryOnly) {
  MemoryDir d{kT0};
  PersonalPairs pp;
  // An empty path still counts as initialised, and the two tables then differ: pairs go on in
  // memory, while choices are not taken in.
  pp.init("");
  EXPECT_TRUE(pp.inited());
  pp.record("你好", kT0, false);
  pp.record("世界", kT0 + 1, false);
  EXPECT_EQ(pp.eff("你好", "世界", kT0 + 1), 1.0);
  pp.record_choice("你好", "sj", "世界", 2, kT0 + 1);  // no choices file: nothing happens
  EXPECT_EQ(pp.choice_eff("你好", "sj", "世界", kT0 + 1), 0.0);
}

TEST_F(PersonalPairsTest, WeightsTheFileCannotCarryAreRefused) {
  // A negative number, a NaN and an infinity are turned away before anything is written.
  for (double w : {-1.0, std::nan(""), HUGE_VAL}) {
    pp.record_choice("你好", "ni", "呢", w, kT0);
    EXPECT_EQ(pp.choice_eff("你好", "ni", "呢", kT0), 0.0) << w;
  }
  EXPECT_FALSE(d.exists("recent_choices.tsv"));
  // Zero is the lowest weight accepted: it gets a line although it adds nothing to the sum.
  pp.record_choice("你好", "ni", "呢", 0, kT0);
  EXPECT_EQ(d.lines("recent_choices.tsv"), std::vector<std::string>{"1700000040\t你好\tni\t呢\t0"});
}

TEST_F(PersonalPairsTest, LoadSkipsMalformedLines) {
  // Of these nine lines only the first and the last count, 2 + 0.5 = 2.5; the last also shows that
  // a CR before the line feed is tolerated.
  d.write("recent_choices.tsv",
          "1700000000\t你好\tni\t呢\t2\n"
          "1700000000\t你好\tni\t呢\t1.2.3\n"  // bad weight
          "1700000000\t你好\tni\t呢\t.\n"
          "1700000000\t你好\tNi\t呢\t2\n"
          "17x\t你好\tni\t呢\t2\n"
          "99999999999999999999999\t你好\tni\t呢\t2\n"  // overflows
          "1700000000\t\tni\t呢\t2\n"
          "1700000000\t你好\tni\t呢\t2\textra\n"
          "1700000000\t你好\tni\t呢\t0.5\r\n");
  d.write("recent_pairs.tsv",
          "1700000000\t你好\t世界\n"
          "1700000000\t你好\n"
          "abc\t你好\t世界\n"
          "1700000000\t\t世界\n");
  PersonalPairs p;
  p.init(d.path("recent_pairs.tsv"));
  // Read at the stamp of the lines themselves, so no decay blurs the sums.
  EXPECT_NEAR(p.choice_eff("你好", "ni", "呢", 1'700'000'000), 2.5, 1e-12);
  EXPECT_NEAR(p.eff("你好", "世界", 1'700'000'000), 1.0, 1e-12);
  // Nothing old and nothing surplus: files untouched.
  EXPECT_EQ(d.lines("recent_pairs.tsv").size(), 4u);
}

TEST_F(PersonalPairsTest, CompactionArchivesOldAndSurplus) {
  // This marker file switches archiving on, which the archive checks below depend on.
  d.write("select_corpus.enabled", "");
  std::string choices;
  const int64_t t = kT0 - 1000;
  choices += std::to_string(t - 181 * kDay) + "\t你好\tni\t呢\t2\n";  // old
  // 4500 recent lines, one per second, go against a limit of 4000. The oldest 500 are surplus, so
  // the first one kept is t + 500, and together with the line of 181 days they make 501 archived
  // lines.
  for (int i = 0; i < 4500; ++i) choices += std::to_string(t + i) + "\t你好\tni\t呢\t0.5\n";
  d.write("recent_choices.tsv", choices);
  std::string pairs;
  pairs += std::to_string(t - 91 * kDay) + "\t你好\t世界\n";  // old
  pairs += std::to_string(t) + "\t你好\t世界\n";
  d.write("recent_pairs.tsv", pairs);

  PersonalPairs p;
  p.init(d.path("recent_pairs.tsv"));
  auto kept = d.lines("recent_choices.tsv");
  ASSERT_EQ(kept.size(), 4000u);
  EXPECT_EQ(kept.front(), std::to_string(t + 500) + "\t你好\tni\t呢\t0.5");
  auto archived = d.lines("recent_choices.archive.tsv");
  ASSERT_EQ(archived.size(), 501u);
  EXPECT_EQ(archived[0], std::to_string(t - 181 * kDay) + "\t你好\tni\t呢\t2");
  EXPECT_EQ(archived[1], std::to_string(t) + "\t你好\tni\t呢\t0.5");
  EXPECT_EQ(d.lines("recent_pairs.tsv").size(), 1u);
  EXPECT_EQ(d.lines("recent_pairs.archive.tsv").size(), 1u);
  // Only the kept records are in memory: 4000 * 0.5, slightly decayed.
  const double v = p.choice_eff("你好", "ni", "呢", t + 4499);
  // All 4500 lines would add up to about 2250, so the upper bound proves that dropped records are
  // not counted.
  EXPECT_GT(v, 1990.0);
  EXPECT_LT(v, 2000.0);
}

TEST_F(PersonalPairsTest, NoRewriteWithoutArchive) {
  // Archiving is on but the archive cannot be written: the table stays as it was.
  d.write("select_corpus.enabled", "");
  // A directory in the place of the archive file makes writing to it fail.
  std::filesystem::create_directory(d.path("recent_pairs.archive.tsv"));
  const std::string old = std::to_string(kT0 - 91 * kDay) + "\t你好\t世界\n";
  d.write("recent_pairs.tsv", old);
  PersonalPairs p;
  p.init(d.path("recent_pairs.tsv"));
  // The line is past 90 days and would normally go, but it stays because no archive copy exists.
  EXPECT_EQ(d.lines("recent_pairs.tsv").size(), 1u);
}

TEST_F(PersonalPairsTest, BaseTable) {
  const std::string salt = "abc123";
  auto key = [&](const std::string& a, const std::string& b) {
    char buf[17];
    // A key is the hash of salt, previous word, a 0x01 byte and word, in hex without padding. 64
    // bits need at most 16 digits, and the buffer adds one for the terminator.
    snprintf(buf, sizeof buf, "%llx",
             static_cast<unsigned long long>(PersonalPairs::fnv(salt + a + "\x01" + b)));
    return std::string(buf);
  };
  // Five lines, three of them valid: the key zz is not hex and the count -1 is negative.
  const std::string data = key("你好", "世界") + "\t7\n" + key("你好", "朋友") + "\t3\n" +
                           key("你好", "朋友") + "\t4\nzz\t5\n" + key("再见", "朋友") + "\t-1\n";
  d.write("personal_pairs_base.tsv", data);
  EXPECT_EQ(pp.reload_base(d.path("personal_pairs_base.tsv")), 0u);  // no #last line
  EXPECT_EQ(pp.eff("你好", "世界", kT0), 0.0);

  // Two #last lines: the keys were hashed with the second value, so the lookups below work only if
  // the later one wins.
  d.write("personal_pairs_base.tsv", "#last\tdead\n" + data + "#last\t" + salt + "\n");
  // Both lines for 你好→朋友 are counted as accepted, though only the second value remains.
  EXPECT_EQ(pp.reload_base(d.path("personal_pairs_base.tsv")), 3u);
  EXPECT_EQ(pp.eff("你好", "世界", kT0), 7.0);
  EXPECT_EQ(pp.eff("你好", "朋友", kT0), 4.0);  // later line wins
  EXPECT_EQ(pp.eff("再见", "朋友", kT0), 0.0);
  // The base feeds eff() alone and leaves choices untouched.
  EXPECT_EQ(pp.choice_eff("你好", "sj", "世界", kT0), 0.0);
}

}  // namespace
}  // namespace zavo::logic
