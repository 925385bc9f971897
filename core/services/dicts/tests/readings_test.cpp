// Reading correction, source weights, the main dictionary name and the shared word rules.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "core/include/zavo_dicts.h"
#include "core/services/dicts/readings.h"
#include "core/services/dicts/text.h"
#include "core/services/tests/temp_dir.h"
#include "platform/sys/testing/file_size_limit.h"


namespace d = zavo::input::dicts;
using zavo::input::testing::TempDir;

namespace {

// Small main dictionary whose readings supply the known syllables: zhong, guo, ni, hao, xi and an.
// Readings that use other syllables are refused.
const char kMain[] =
    "# main\n---\nname: rime_ice\nversion: \"1\"\n...\n"
    "中\tzhong\t100\n国\tguo\t90\n中国\tzhong guo\t500\n你\tni\t80\n好\thao\t70\n"
    "西安\txi an\t40\n";

const char kHeader[] = "# 词\t读音\t来源权重\t读音来源\t置信度\t标记\n";

// The main dictionary goes into the shared directory only, while entries go into the user
// directory, as set_reading takes the two paths separately.
struct Fixture {
  TempDir user, shared;
  Fixture() { shared.write("rime_ice.dict.yaml", kMain); }
  void entries(const std::string& id, const std::string& body) {
    user.write("zavo_dicts/" + id + "/entries.tsv", kHeader + body);
  }
  std::string read(const std::string& id) { return user.read("zavo_dicts/" + id + "/entries.tsv"); }
  // Return codes seen in these tests: 0 done, 1 malformed id, 4 nothing to change, 5 save failed,
  // 6 reading not acceptable.
  int set(const std::string& id, const std::string& word, const std::string& old_r,
          const std::string& new_r, std::string* out) {
    return d::set_reading(user.path(), shared.path(), id, word, old_r, new_r, out);
  }
};

}  // namespace

TEST(SetReading, ChangesTheEntryAndKeepsOtherFlags) {
  Fixture f;
  // Two rows share the word, and the empty old reading selects the first. The flags about its
  // reading are dropped together with the blank one, while `keep` and `also` stay. The weight is
  // untouched, the source becomes user and the confidence high.
  f.entries("mine", "中国\t\t12\tfile\tlow\tno_reading,keep,,bad_file_reading,also\n"
                    "中国\tzhong guo\t\tfile\thigh\t\n");
  std::string out;
  // The new reading is normalised before it is checked and stored: lower case, with the apostrophe
  // as a syllable break.
  ASSERT_EQ(f.set("mine", "中国", "", "Zhong'Guo", &out), 0);
  EXPECT_EQ(out, "{\"reading\":\"zhong guo\"}");
  EXPECT_EQ(f.read("mine"), std::string(kHeader) +
                                "中国\tzhong guo\t12\tuser\thigh\tkeep,also\n"
                                "中国\tzhong guo\t\tfile\thigh\t\n");
}

// Each row has one reason to be refused. The word and the old reading together select the entry,
// so a right word with a differently spaced old reading is not found.
TEST(SetReading, RefusesWhatDoesNotFit) {
  Fixture f;
  f.entries("mine", "中国\tzhong guo\t\tfile\thigh\t\n中a\tzhong\t\tfile\thigh\t\n");
  const std::string before = f.read("mine");
  struct Case {
    const char *id, *word, *old_r, *new_r;
    int rc;
  } cases[] = {
      {"mi.ne", "中国", "zhong guo", "zhong guo", 1},
      {"Mine", "中国", "zhong guo", "zhong guo", 1},
      {"mine", "中国", "zhong guo", "zhong", 6},         // one syllable for two characters
      {"mine", "中国", "zhong guo", "zhong xyz", 6},     // unknown syllable
      {"mine", "中国", "zhong guo", "zhong1 guo", 6},    // digit normalises to empty
      {"mine", "中国", "zhong guo", "", 6},
      {"mine", "中国", "zhong  guo", "guo zhong", 4},    // old reading compared byte for byte
      {"mine", "美国", "zhong guo", "zhong guo", 4},
      {"other", "中国", "zhong guo", "zhong guo", 4},    // no entries.tsv
  };
  for (const auto& c : cases) {
    std::string out;
    EXPECT_EQ(f.set(c.id, c.word, c.old_r, c.new_r, &out), c.rc) << c.id << " " << c.new_r;
    // Only code 6 comes with a JSON body; the other refusals leave the output empty.
    EXPECT_EQ(out, c.rc == 6 ? "{\"error\":\"invalid_reading\"}" : "") << c.new_r;
  }
  // Compared as a whole file: no refusal may rewrite it, not even with equivalent content.
  EXPECT_EQ(f.read("mine"), before);
}

// The word holds a Latin letter, so syllables cannot be paired with characters and three are
// accepted for two characters. Each one still has to be known.
TEST(SetReading, MixedWordsTakeAnyCountOfKnownSyllables) {
  Fixture f;
  f.entries("mine", "中a\tzhong\t\tfile\thigh\t\n");
  std::string out;
  EXPECT_EQ(f.set("mine", "中a", "zhong", "zhong guo ni", &out), 0);
  EXPECT_EQ(out, "{\"reading\":\"zhong guo ni\"}");
}

TEST(SetReading, WorksOnStagingAndNeedsTheMainDictionary) {
  Fixture f;
  f.entries("staging/next", "你好\tni\t\tfile\tlow\tno_reading\n");
  std::string out;
  EXPECT_EQ(f.set("staging/next", "你好", "ni", "ni hao", &out), 0);
  // The row's only flag was no_reading, so the last column ends up empty.
  EXPECT_NE(f.read("staging/next").find("你好\tni hao\t\tuser\thigh\t\n"), std::string::npos);
  // One name may follow staging/; a deeper path is a malformed id, not a missing entry.
  EXPECT_EQ(f.set("staging/a/b", "你好", "ni hao", "ni hao", &out), 1);

  TempDir empty_shared;
  out.clear();
  // The entry exists and the reading was accepted a moment ago, but without a main dictionary
  // there are no syllables to check it against.
  EXPECT_EQ(d::set_reading(f.user.path(), empty_shared.path(), "staging/next", "你好", "ni hao",
                           "ni hao", &out),
            4);
  // An empty entries file counts as missing.
  f.user.write("zavo_dicts/empty/entries.tsv", kHeader);
  EXPECT_EQ(f.set("empty", "你好", "ni hao", "ni hao", &out), 4);
}

TEST(SetReading, WriteFailureIsReported) {
  Fixture f;
  f.entries("mine", "你好\tni\t\tfile\tlow\t\n");
  std::string out;
  {
    // The limit applies within this block only, so it is lifted before the file is read back.
    const zavo::sys::testing::FileSizeLimit full;  // the save cannot write a byte
    EXPECT_EQ(f.set("mine", "你好", "ni", "ni hao", &out), 5);
  }
  // The old row survives, so a failed save must not have truncated entries.tsv.
  EXPECT_NE(f.read("mine").find("你好\tni\t"), std::string::npos);
}

TEST(SetReadingC, NullsOutputAndFree) {
  Fixture f;
  f.entries("mine", "你好\tni\t\tfile\tlow\t\n");
  char* out = reinterpret_cast<char*>(1);
  EXPECT_EQ(zavo_dicts_set_reading_json(nullptr, "", "mine", "你好", "ni", "ni hao", &out), 1u);
  // Without a place for the result the call is refused up front. The entry keeps the reading `ni`,
  // which the next calls rely on.
  EXPECT_EQ(zavo_dicts_set_reading_json(f.user.path().c_str(), f.shared.path().c_str(), "mine",
                                        "你好", "ni", "ni hao", nullptr),
            1u);
  out = reinterpret_cast<char*>(1);
  // An error with a body hands over an allocated string too, so the caller has to free it just as
  // after success.
  EXPECT_EQ(zavo_dicts_set_reading_json(f.user.path().c_str(), f.shared.path().c_str(), "mine",
                                        "你好", "ni", "ni", &out),
            6u);
  ASSERT_NE(out, nullptr);
  EXPECT_STREQ(out, "{\"error\":\"invalid_reading\"}");
  std::free(out);  // what zavo_string_free does
  EXPECT_EQ(zavo_dicts_set_reading_json(f.user.path().c_str(), f.shared.path().c_str(), "mine",
                                        "你好", "ni", "ni hao", &out),
            0u);
  ASSERT_NE(out, nullptr);
  EXPECT_STREQ(out, "{\"reading\":\"ni hao\"}");
  std::free(out);  // what zavo_string_free does
  EXPECT_EQ(zavo_dicts_set_reading_json(f.user.path().c_str(), f.shared.path().c_str(), "mine",
                                        "你好", "ni", "ni hao", &out),
            4u);
  // Before this call `out` still held the address freed above, so null shows that the call clears
  // it on failure and a caller cannot free it twice. Code 4 follows because the stored reading is
  // no longer `ni`.
  EXPECT_EQ(out, nullptr);
}

TEST(SourceWeights, MapsOnALogScale) {
  // The map is state shared by the whole process, so each test that sets one clears it at the end.
  d::set_source_weight_map({{0, 0}, {100, 10}, {10000, 1000}});
  // Weights beyond the last point take its value, and negative ones pass through, as -1 marks an
  // entry without a weight. Weight 1 works out at about 0.43 and would round to 0, yet a positive
  // weight must stay at least 1.
  struct Case {
    int64_t in, out;
  } cases[] = {{0, 0}, {100, 10}, {10000, 1000}, {20000, 1000}, {-5, -5}, {1, 1}, {99, 10}};
  for (auto c : cases) EXPECT_EQ(d::scale_source_weight(c.in), c.out) << c.in;
  for (int64_t w = 1; w < 100; ++w) EXPECT_GE(d::scale_source_weight(w), 1) << w;
  // Between 100 and 10000 the curve rises monotonically.
  int64_t last = 10;
  for (int64_t w = 100; w <= 10000; w += 97) {
    int64_t v = d::scale_source_weight(w);
    EXPECT_GE(v, last);
    last = v;
  }
  // Geometric midpoint on the log1p scale.
  EXPECT_EQ(d::scale_source_weight(1004), 104);

  // Equal outputs are allowed, unlike falling ones. Input 0 lies below the first point and takes
  // that point's value.
  d::set_source_weight_map({{5, 7}, {50, 7}});
  EXPECT_EQ(d::scale_source_weight(20), 7);
  EXPECT_EQ(d::scale_source_weight(0), 7);
  d::set_source_weight_map({});
}

TEST(SourceWeights, BadMapsLeaveWeightsAlone) {
  const double inf = std::numeric_limits<double>::infinity();
  // One defect per map: too few points, a repeated input, a falling output, a negative input, an
  // infinity, a NaN, and more than 64 points.
  std::vector<std::vector<std::pair<double, double>>> bad = {
      {{1, 1}},
      {{1, 1}, {1, 2}},
      {{0, 5}, {10, 4}},
      {{-1, 0}, {10, 4}},
      {{0, 0}, {inf, 4}},
      {{0, 0}, {10, std::nan("")}},
      std::vector<std::pair<double, double>>(65, {0, 0}),
  };
  // Turns the last map into a rising one, so that its length is the only thing wrong with it.
  for (int i = 0; i < 65; ++i) bad.back()[i] = {double(i), double(i)};
  for (const auto& m : bad) {
    // A good map comes first, so the check shows that a bad one switches scaling off. Had the old
    // map stayed, 1234 would give 10.
    d::set_source_weight_map({{0, 0}, {100, 10}});
    d::set_source_weight_map(m);
    EXPECT_EQ(d::scale_source_weight(1234), 1234) << m.size();
  }
  std::vector<std::pair<double, double>> big;
  // Exactly 64 points are still accepted, and 1234 is then held at the last output, 63.
  for (int i = 0; i < 64; ++i) big.push_back({double(i), double(i)});
  d::set_source_weight_map(big);
  EXPECT_EQ(d::scale_source_weight(1234), 63);
  // The output is far beyond the 64-bit range and must saturate, since converting such a double
  // directly is undefined.
  d::set_source_weight_map({{0, 0}, {1, 1e300}});
  EXPECT_EQ(d::scale_source_weight(5), INT64_MAX);
  d::set_source_weight_map({});
}

TEST(MainDictName, OnlyValidNamesReplaceIt) {
  EXPECT_EQ(d::main_dict(), "rime_ice");
  // Capitals, 41 characters and the empty name are ignored and the previous name stays; 40
  // characters still pass.
  d::set_main_dict("Rime");
  d::set_main_dict(std::string(41, 'a'));
  d::set_main_dict("");
  EXPECT_EQ(d::main_dict(), "rime_ice");
  d::set_main_dict(std::string(40, 'a'));
  EXPECT_EQ(d::main_dict(), std::string(40, 'a'));
  // The name is shared by the process, and the other tests write their main dictionary as
  // rime_ice.
  d::set_main_dict("rime_ice");
}

TEST(WordRules, CleanWordModeAndPending) {
  std::string w = "\t 中国\n";
  // Trims the argument in place as well as judging it.
  EXPECT_TRUE(d::detail::clean_word(w));
  EXPECT_EQ(w, "中国");
  std::string han65;
  for (int i = 0; i < 65; ++i) han65 += "中";
  // The character takes three bytes in UTF-8, so dropping three leaves 64 of them. The limit
  // tested here counts characters, not bytes.
  std::string han64 = han65.substr(3);
  struct Case {
    std::string in;
    bool ok;
  } cases[] = {{han65, false}, {han64, true},       {"a\x7f", false}, {"a\x01z", false},
               {" \r\n", false}, {"\xe4\xb8", false}, {std::string(257, 'a'), false},
               {"a b", true}};
  for (auto c : cases) EXPECT_EQ(d::detail::clean_word(c.in), c.ok) << c.in.size();

  using M = std::map<std::string, std::string>;
  EXPECT_EQ(d::detail::mode_of(M{{"mode", "common"}}), "common");
  EXPECT_EQ(d::detail::mode_of(M{{"mode", "source"}}), "source");
  // Values are matched exactly: a trailing space or a capital letter falls back to the default.
  EXPECT_EQ(d::detail::mode_of(M{{"mode", "source "}}), "supplement");
  EXPECT_EQ(d::detail::mode_of(M{}), "supplement");
  EXPECT_EQ(d::detail::pending_of(M{{"pending", "skip"}}), "skip");
  EXPECT_EQ(d::detail::pending_of(M{{"pending", "Skip"}}), "include");
}

// With equal last arguments the number of syllables must match them. With 1 and 2, as for a mixed
// word, three syllables pass. A doubled or leading space makes an empty syllable, which is never
// known.
TEST(ReadingLegal, EmptySyllablesAndCounts) {
  d::MainDict m;
  m.syllables = {"zhong", "guo"};
  EXPECT_TRUE(d::detail::reading_legal(m, "zhong guo", 2, 2));
  EXPECT_FALSE(d::detail::reading_legal(m, "zhong  guo", 2, 2));
  EXPECT_FALSE(d::detail::reading_legal(m, " zhong", 1, 1));
  EXPECT_FALSE(d::detail::reading_legal(m, "zhong guo", 1, 1));
  EXPECT_TRUE(d::detail::reading_legal(m, "zhong guo zhong", 1, 2));
}
