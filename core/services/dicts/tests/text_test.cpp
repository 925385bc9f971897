// Reading normalisation, UTF-8, state files and the main dictionary loader.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/logic/text.h"
#include "core/services/dicts/store.h"
#include "core/services/dicts/text.h"
#include "core/services/tests/temp_dir.h"
#include "platform/sys/testing/file_size_limit.h"

namespace d = zavo::input::dicts;
using zavo::input::testing::TempDir;

// One bad character empties the whole reading: a digit, broken UTF-8, or a colon that does not
// follow u. Both `u:` and ü become v. The literal with ü is split because the hex escape would
// otherwise swallow the following e.
TEST(Text, NormalizeReading) {
  struct Case {
    const char *in, *out;
  } cases[] = {{"Zhong Guo", "zhong guo"}, {"xi'an", "xi an"}, {"lu:e", "lve"},
               {"l\xc3\xbc" "e", "lve"},   {"  ni   hao  ", "ni hao"}, {"zhong1", ""},
               {"NV3", ""},                {"n:", ""},      {":", ""},
               {"u:", "v"},                {"L\xc3\xbc-e", "lv e"}, {"", ""},
               {"\xe4\xb8", ""},           {"\t-'", ""}};
  for (auto c : cases) EXPECT_EQ(d::normalize_reading(c.in), c.out) << c.in;
}

TEST(Text, SplitTrimCodepoints) {
  // Empty fields are kept, so column positions stay right, and an empty string still yields one
  // field.
  EXPECT_EQ(d::split("a\t\tb", '\t'), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(d::split("a\t", '\t'), (std::vector<std::string>{"a", ""}));
  EXPECT_EQ(d::split("", '\t'), (std::vector<std::string>{""}));
  EXPECT_EQ(d::trim("\t x \r\n"), "x");
  EXPECT_EQ(d::trim("\v x"), "\v x");
  // Broken UTF-8 gives an empty list, not the valid part before it.
  EXPECT_TRUE(d::codepoints("a\xe4\xb8").empty());
  EXPECT_EQ(d::codepoints("\xc3\xa9"), (std::vector<uint32_t>{0xE9}));
  EXPECT_EQ(d::codepoints(zavo::logic::utf8_char(0x1F600)), (std::vector<uint32_t>{0x1F600}));
}

// An id is a name starting with a lower-case letter, optionally below staging/. Dots and further
// slashes are refused, which keeps `../x` from becoming a path.
TEST(Text, NamesAndScopes) {
  struct Case {
    const char* id;
    bool ok;
  } cases[] = {{"a", true},       {"a-b_9", true},        {"9a", false},    {"a.b", false},
               {"A", false},      {"staging/ab", true},   {"staging/", false},
               {"staging/x/y", false}, {"../x", false},   {"", false}};
  for (auto c : cases) EXPECT_EQ(d::valid_scope(c.id), c.ok) << c.id;
  EXPECT_TRUE(d::valid_name(std::string(40, 'x')));
  EXPECT_FALSE(d::valid_name(std::string(41, 'x')));
}

TEST(Files, KeyValueAtomicWriteAndLimits) {
  TempDir t;
  // The parent directories do not exist yet, so the write has to create them.
  ASSERT_TRUE(d::write_atomic(t.file("a/b/s.txt"), "k=1\r\nnoeq\nk=2\nsample=x\ty\n=e\nsample=z\n"));
  EXPECT_FALSE(t.exists("a/b/s.txt.tmp"));
  std::vector<std::string> samples;
  // The last of several equal keys wins, except for the collected key, whose values go to the list
  // in file order and not into the map. A line starting with `=` is stored under the empty key.
  auto kv = d::read_kv(t.file("a/b/s.txt"), &samples, "sample");
  EXPECT_EQ(kv.at("k"), "2");
  EXPECT_EQ(kv.at(""), "e");
  EXPECT_EQ(kv.count("sample"), 0u);
  EXPECT_EQ(samples, (std::vector<std::string>{"x\ty", "z"}));
  EXPECT_TRUE(d::read_kv(t.file("missing")).empty());
  std::string text;
  EXPECT_TRUE(d::read_file(t.file("a/b/s.txt"), &text, 1000));
  // A file above the limit is refused, not cut to its first 3 bytes.
  EXPECT_FALSE(d::read_file(t.file("a/b/s.txt"), &text, 3));
  {
    const zavo::sys::testing::FileSizeLimit full;
    EXPECT_FALSE(d::write_atomic(t.file("a/b/busy.txt"), "x"));
  }
  EXPECT_FALSE(t.exists("a/b/busy.txt"));
  int64_t n = 0;
  // At most 18 digits are accepted, so the result always fits a signed 64-bit integer. Signs and
  // spaces are refused too.
  EXPECT_TRUE(d::parse_count("123456789012345678", &n));
  EXPECT_FALSE(d::parse_count("1234567890123456789", &n));
  EXPECT_FALSE(d::parse_count("-1", &n));
  EXPECT_FALSE(d::parse_count(" 1", &n));
}

TEST(Entries, RoundTripKeepsEmptyWeightsAndSkipsShortLines) {
  TempDir t;
  // A weight of -1 means none: it is saved as an empty column and comes back as -1, not 0.
  std::vector<d::Entry> in = {{"中国", "zhong guo", 5, "file", true, "a,b"},
                              {"好", "", -1, "none", false, ""}};
  ASSERT_TRUE(d::save_entries(t.file("e.tsv"), in));
  EXPECT_EQ(t.read("e.tsv"), "# 词\t读音\t来源权重\t读音来源\t置信度\t标记\n"
                             "中国\tzhong guo\t5\tfile\tlow\ta,b\n好\t\t\tnone\thigh\t\n");
  // The two-column line and the blank one are skipped. The last row stays: its weight `z1` is not
  // a number and reads as -1, and the seventh column is ignored.
  t.write("e2.tsv", t.read("e.tsv") + "short\tline\n\nx\ty\tz1\ts\tlow\tf\textra\n");
  std::vector<d::Entry> out;
  ASSERT_TRUE(d::load_entries(t.file("e2.tsv"), &out));
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].weight, 5);
  EXPECT_TRUE(out[0].low);
  EXPECT_EQ(out[1].weight, -1);
  EXPECT_EQ(out[2].weight, -1);
  EXPECT_EQ(out[2].flags, "f");
  EXPECT_FALSE(d::load_entries(t.file("none.tsv"), &out));
}

TEST(MainDict, ImportsWeightsAndSignature) {
  TempDir user, shared;
  // The import list mixes plain names with paths, comments and a blank line, none of which may end
  // it early or fail the load. Weights `x` and `30` followed by a further column both count as 0.
  shared.write("rime_ice.dict.yaml",
               "---\nname: rime_ice\nimport_tables:\n  - base\n  - ../evil\n"
               "  - /abs/x # comment\n  # note\n\n  - extra  # two spaces\nsort: by_weight\n...\n"
               "中国\tzhong guo\n美国\tmei guo\tx\n中\tzhong\t50\n中\tzh1\t9\n"
               "你好\tni hao\t30\textra\n#c\tc\n");
  shared.write("base.dict.yaml", "---\n...\n人们\tren men\t70\n");
  // No `...` line ends a header here, so the row below is not read and its weight 1 is missing
  // from the ranks.
  shared.write("extra.dict.yaml", "no body\n好人\thao ren\t1\n");
  d::MainDict m;
  std::string err;
  ASSERT_TRUE(d::load_main(user.path(), shared.path(), {"中国", "中"}, &m, &err));
  EXPECT_EQ(m.syllables, (std::set<std::string>{"zhong", "guo", "mei", "ni", "hao", "ren", "men"}));
  ASSERT_EQ(m.chars.count("中"), 1u);
  // The second row for this character has a digit in its reading and is dropped, leaving one
  // reading.
  EXPECT_EQ(m.chars["中"], (std::vector<std::pair<std::string, int64_t>>{{"zhong", 50}}));
  EXPECT_EQ(m.words["中国"], (std::vector<std::pair<std::string, int64_t>>{{"zhong guo", 0}}));
  // Weights 0, 0, 0, 70: median rank 1, 90th percentile rank 2.
  EXPECT_EQ(m.weight_supplement, 0);
  EXPECT_EQ(m.weight_common, 0);
  ASSERT_EQ(m.signature.size(), 16u);

  // Same size, other content: same signature. Moved to the user directory: another one.
  std::string sig = m.signature;
  // 70 becomes 71, which keeps the file size, so the signature cannot depend on the content alone.
  shared.write("base.dict.yaml", "---\n...\n人们\tren men\t71\n");
  d::MainDict m2;
  ASSERT_TRUE(d::load_main(user.path(), shared.path(), {}, &m2, &err));
  EXPECT_EQ(m2.signature, sig);
  user.write("rime_ice.dict.yaml", shared.read("rime_ice.dict.yaml"));
  d::MainDict m3;
  ASSERT_TRUE(d::load_main(user.path(), shared.path(), {}, &m3, &err));
  EXPECT_NE(m3.signature, sig);

  TempDir none;
  d::MainDict m4;
  // An empty user path leaves only the shared directory to search. A missing file and a file
  // without rows are reported as different errors.
  EXPECT_FALSE(d::load_main("", none.path(), {}, &m4, &err));
  EXPECT_EQ(err, "main_dict_missing");
  none.write("rime_ice.dict.yaml", "---\n...\n");
  EXPECT_FALSE(d::load_main("", none.path(), {}, &m4, &err));
  EXPECT_EQ(err, "main_dict_empty");
}

TEST(MainDict, InstalledPinyinDictionary) {
  const std::string dir = "/usr/share/rime-data";
  if (!std::filesystem::exists(dir + "/pinyin_simp.dict.yaml")) GTEST_SKIP() << "not installed";
  d::set_main_dict("pinyin_simp");
  d::MainDict m;
  std::string err;
  bool ok = d::load_main("", dir, {"中国"}, &m, &err);
  // Restored before the assertion, because a failing ASSERT returns at once and would leave later
  // tests with the wrong dictionary name.
  d::set_main_dict("rime_ice");
  ASSERT_TRUE(ok) << err;
  EXPECT_TRUE(m.syllables.count("zhong"));
  EXPECT_GT(m.syllables.size(), 300u);
  EXPECT_FALSE(m.words["中国"].empty());
  EXPECT_GE(m.weight_common, m.weight_supplement);
}
