// Import parsing (text, librime and cell dictionaries), reading inference, composition, the
// preview and commit, the listing, updates and the entry review, on files in temporary folders.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/include/zavo_dicts.h"
#include "core/services/dicts/compose.h"
#include "core/services/dicts/import.h"
#include "core/services/dicts/infer.h"
#include "core/services/dicts/listing.h"
#include "core/services/dicts/parse.h"
#include "core/services/dicts/store.h"
#include "core/services/dicts/tests/scel_builder.h"
#include "core/services/dicts/text.h"
#include "core/services/tests/temp_dir.h"

namespace d = zavo::input::dicts;
namespace dt = zavo::input::dicts::testing;
namespace fs = std::filesystem;
using zavo::input::testing::TempDir;

namespace {

// Goes unit by unit, so a character outside the basic plane comes out as its two surrogates. No
// byte order mark is added: the caller that wants one puts FF FE in front itself.
std::string utf16le(const std::u16string& t) {
  std::string s;
  for (char16_t c : t) dt::append16(s, c);
  return s;
}

}  // namespace

TEST(DictText, Utf16AndNames) {
  // Low byte first, these are the units D83D and DE00. As a pair they give 0x10000 + (0x3D << 10)
  // + 0x200 = U+1F600, four bytes in UTF-8.
  const unsigned char smile[] = {0x3D, 0xD8, 0x00, 0xDE};
  EXPECT_EQ(d::utf16_to_utf8(smile, 4, false), "\xF0\x9F\x98\x80");
  const unsigned char lone[] = {0x3D, 0xD8, 0x41, 0x00};
  // A high surrogate with no partner is encoded by itself in three bytes, and the unit after it is
  // still read as "A". The literal is split because an "A" right after \xBD would be taken as
  // another hex digit.
  EXPECT_EQ(d::utf16_to_utf8(lone, 4, false), "\xED\xA0\xBD" "A");
  // A zero unit ends the text, so the "B" behind it is not returned.
  const unsigned char stop[] = {0x41, 0x00, 0x00, 0x00, 0x42, 0x00};
  EXPECT_EQ(d::utf16_to_utf8(stop, 6, false), "A");
  // With the big-endian flag 00 41 is "A". The third byte is half a unit and is dropped.
  const unsigned char odd[] = {0x00, 0x41, 0x00};
  EXPECT_EQ(d::utf16_to_utf8(odd, 3, true), "A");
  // Known endings are cut, the longer ".dict.yaml" as a whole, while ".csv" stays. The match is
  // case-sensitive, and a name that is nothing but the ending is kept, so the result is not empty.
  for (auto [in, out] : std::vector<std::pair<const char*, const char*>>{
           {"/x/ice.dict.yaml", "ice"}, {"/x/a.yaml", "a"}, {"/x/.yaml", ".yaml"},
           {"/x/b.scel", "b"}, {"/x/c.csv", "c.csv"}, {"Words.TXT", "Words.TXT"}, {".txt", ".txt"}})
    EXPECT_EQ(d::file_stem_name(in), out) << in;
}

TEST(DictParse, TextLines) {
  // Each line yields either one entry or one bad line. A reading of digits, an empty third column
  // and a fourth column reject the line, while an empty second column just means no reading. A "#"
  // after spaces does not start a comment, so that line becomes a word.
  struct Case {
    const char* line;
    size_t entries;
    const char* reading;
    int64_t weight;
  } cases[] = {
      {"词\tci", 1, "ci", -1},   {"词\t\t5", 1, "", 5},  {"词\tci\t", 0, "", -1},
      {"词\t5", 0, "", -1},      {"词\ta\tb\tc", 0, "", -1}, {"  # note", 1, "", -1},
      {"词", 1, "", -1},         {"词\tCi Yu\t12", 1, "ci yu", 12},
  };
  for (const auto& c : cases) {
    auto r = d::parse_bytes(c.line, "a.txt");
    EXPECT_EQ(r.format, "txt");
    ASSERT_EQ(r.entries.size(), c.entries) << c.line;
    // One input line gives 1 - 1 = 0 bad lines when it is accepted and 1 - 0 = 1 when it is
    // rejected.
    EXPECT_EQ(r.bad_lines, 1 - c.entries) << c.line;
    // A rejected line leaves the list empty, so there is no first entry to look at; the reading
    // and weight in those rows are placeholders.
    if (c.entries) {
      EXPECT_EQ(r.entries[0].reading, c.reading) << c.line;
      EXPECT_EQ(r.entries[0].weight, c.weight) << c.line;
    }
  }
  // A comment, an empty line and a line of spaces are passed over without counting as bad, which
  // leaves the one word.
  auto comments = d::parse_bytes("# head\n\n   \n词\n", "a.txt");
  EXPECT_EQ(comments.entries.size(), 1u);
  EXPECT_EQ(comments.bad_lines, 0u);
  // A line of 4097 bytes is counted as bad, although its letters alone would be a valid word in a
  // shorter line.
  EXPECT_EQ(d::parse_bytes(std::string(4097, 'a'), "a.txt").bad_lines, 1u);
}

TEST(DictParse, RimeDictionaries) {
  // Without a column list, a number in the second field is read as the weight. The plain text
  // format rejects the same kind of line, as the "词\t5" case above shows.
  auto plain = d::parse_bytes("---\nname: x\n...\n词\t123\n", "x.dict.yaml");
  EXPECT_EQ(plain.format, "rime_yaml");
  ASSERT_EQ(plain.entries.size(), 1u);
  EXPECT_EQ(plain.entries[0].weight, 123);
  EXPECT_EQ(plain.entries[0].reading, "");
  // Here the header names the second field as the code, so 123 has to be a reading. It is not one,
  // and the line is bad.
  auto coded = d::parse_bytes("---\ncolumns: [text, code]\n...\n词\t123\n", "x.yaml");
  EXPECT_EQ(coded.entries.size(), 0u);
  EXPECT_EQ(coded.bad_lines, 1u);
  // The block form of the list may contain a blank line and ends at the next key, "sort". The
  // fields follow the listed order, so the word is the second one. A weight that is not a number
  // becomes -1 and does not cost the row.
  auto block = d::parse_bytes("---\ncolumns:\n  - code\n\n  - text\n  - weight\nsort: x\n...\nci\t词\tw\n",
                              "x.yaml");
  ASSERT_EQ(block.entries.size(), 1u);
  EXPECT_EQ(block.entries[0].word, "词");
  EXPECT_EQ(block.entries[0].weight, -1);
  // A list without the text column is an error once there is a row to read. The same header with
  // an empty body, checked next, passes.
  EXPECT_EQ(d::parse_bytes("---\ncolumns: [code, weight]\n...\nx\n", "x.yaml").error,
            "unsupported_columns");
  EXPECT_EQ(d::parse_bytes("---\ncolumns: [code, weight]\n...\n", "x.yaml").error, "");
  // The header is never closed by "...", so there is no body to take rows from.
  EXPECT_EQ(d::parse_bytes("---\nname: x\n", "x.yaml").error, "yaml_without_body");
  // Recognised by its lines, within the first 64.
  EXPECT_EQ(d::parse_bytes("# dictionary\n---\nname: x\n...\n词\n", "a.txt").format, "rime_yaml");
  // 69 comment lines push the "---" past the lines that are searched for a header, so the same
  // kind of content is now taken as plain text.
  std::string late;
  for (int i = 0; i < 69; ++i) late += "# c\n";
  EXPECT_EQ(d::parse_bytes(late + "---\n...\n词\n", "a.txt").format, "txt");
  // A bare ".yaml" does not count as a file extension, and the content has no header either, so
  // the text format is used.
  EXPECT_EQ(d::parse_bytes("词\n", ".yaml").format, "txt");
}

TEST(DictParse, EncodingsAndLimits) {
  // The mark FF FE selects little-endian UTF-16; the text is converted before it is split into
  // lines and fields.
  auto le = d::parse_bytes("\xFF\xFE" + utf16le(u"词\tci\n"), "a.txt");
  ASSERT_EQ(le.entries.size(), 1u);
  EXPECT_EQ(le.entries[0].word, "词");
  EXPECT_EQ(d::parse_bytes("\xEF\xBB\xBF词\tci\n", "a.txt").entries.size(), 1u);
  // E9 followed by a newline is not valid UTF-8 and there is no byte order mark to name another
  // encoding. The whole file is refused instead of counting a bad line.
  EXPECT_EQ(d::parse_bytes("caf\xE9\n", "a.txt").error, "unsupported_encoding");
  std::string many;
  // Reserved up front so that the string does not regrow during millions of appends.
  many.reserve(3000001 * 3);
  // The loop runs with <=, so it writes one line more than the limit allows, and each line is a
  // valid entry.
  for (size_t i = 0; i <= d::kMaxEntries; ++i) many += "a\n";
  EXPECT_EQ(d::parse_bytes(many, "a.txt").error, "too_many_entries");
}

TEST(DictParse, CellDictionaries) {
  using dt::ScelGroup;
  using dt::ScelWord;
  // The syllable table of the file. Groups name their reading by index into it, so {0, 1} below
  // means "zhong guo".
  std::vector<std::pair<uint16_t, std::u16string>> py{{0, u"zhong"}, {1, u"guo"}, {2, u"ren"}};
  // The words of a group share its reading. The extension of 中国 starts with E8 03, low byte first,
  // which is 0x03E8 = 1000. Index 400 is not in the table, so the second group is lost as a whole
  // and 2 + 3 = 5 words remain.
  std::vector<ScelGroup> groups{
      {{0, 1}, {ScelWord{u"中国", {0xE8, 0x03, 0, 0, 0, 0, 0, 0, 0, 0}}, ScelWord{u"中過", {7}}}},
      {{0, 400}, {ScelWord{u"坏", {}}}},
      {{1, 2}, {ScelWord{u"国人", {}}, ScelWord{u"囯人", {}}, ScelWord{u"X", {}}}, 5},
  };
  // Both signatures have to give the same result from the same content.
  for (bool second : {false, true}) {
    // The name says "x.txt", yet the format comes out as "scel": the content decides, not the
    // extension.
    auto r = d::parse_bytes(dt::build_scel(u"  My Words ", py, groups, second), "x.txt");
    EXPECT_EQ(r.format, "scel");
    EXPECT_EQ(r.error, "");
    // The parser hands the title over with its spaces; trimming is not done at this stage.
    EXPECT_EQ(r.title, "  My Words ");
    ASSERT_EQ(r.entries.size(), 5u);
    EXPECT_EQ(r.entries[0].reading, "zhong guo");
    EXPECT_EQ(r.entries[0].weight, 1000);
    EXPECT_EQ(r.entries[1].weight, -1);  // a one-byte extension
    // The word right after the first group's two, which shows that reading goes on past the bad
    // group.
    EXPECT_EQ(r.entries[2].word, "国人");
    EXPECT_EQ(r.bad_lines, 1u);  // the group naming index 400
  }
  std::string full = dt::build_scel(u"t", py, {});
  // One byte short of the smallest accepted size. The next case has 9772 bytes, passes the length
  // check and fails on its empty syllable table instead.
  EXPECT_EQ(d::parse_bytes(full.substr(0, 9771), "x").error, "scel_truncated");
  std::string empty_table = dt::build_scel(u"t", {}, {}, true);
  empty_table.resize(9772, '\0');
  EXPECT_EQ(d::parse_bytes(empty_table, "x").error, "scel_no_pinyin");
  // One changed byte near the start is enough for refusal, even though the rest of the file is
  // intact.
  std::string bad = full;
  bad[4] = 0;
  EXPECT_EQ(d::parse_bytes(bad, "x").error, "scel_bad_header");
  // Shorter than the first signature's word table offset: a pinyin table, no words, no overrun.
  std::string short_table = dt::build_scel(u"t", py, {});
  short_table.resize(9800);
  auto no_words = d::parse_bytes(short_table, "x");
  EXPECT_EQ(no_words.error, "");
  EXPECT_TRUE(no_words.entries.empty());
  // A zero-length pinyin entry ends the table there.
  auto cut = d::parse_bytes(dt::build_scel(u"t", {{0, u"a"}, {1, u""}, {2, u"b"}},
                                           {{{2}, {ScelWord{u"乙", {}}}}}),
                            "x");
  // The table stops after "a", so index 2 is unknown although "b" was written at that place. The
  // group is counted as one bad line and yields no word.
  EXPECT_EQ(cut.entries.size(), 0u);
  EXPECT_EQ(cut.bad_lines, 1u);
  // A 300-unit title is cut at 260 units.
  std::u16string long_title(300, u'a');
  EXPECT_EQ(d::parse_bytes(dt::build_scel(long_title, py, {}), "x").title.size(), 260u);
}

namespace {

// The weights are chosen for the low-confidence rule. The second reading of 人 has 5 against 100
// and leaves an inferred reading certain, while that of 好 has 10 against 100 and makes it low.
// Changing these numbers changes the "low" column of the test below.
d::MainDict main_fixture() {
  d::MainDict m;
  for (const char* s : {"zhong", "guo", "ren", "min", "hao", "da", "jia"}) m.syllables.insert(s);
  m.words["中国"] = {{"zhong guo", 900}};
  m.words["人民"] = {{"ren min", 800}};
  m.words["大家"] = {{"da jia", 700}};
  m.chars["中"] = {{"zhong", 100}};
  m.chars["国"] = {{"guo", 100}};
  m.chars["人"] = {{"ren", 100}, {"ren", 5}};
  m.chars["好"] = {{"hao", 100}, {"hao", 10}};
  m.chars["大"] = {{"da", 50}};
  m.chars["家"] = {{"jia", 50}};
  return m;
}

// Parses nothing: it builds an entry without a weight and annotates it against a fresh fixture, so
// no state passes from one call to the next.
d::Entry annotate(const char* word, const char* reading) {
  return d::annotate(d::ParsedEntry{word, reading, -1}, main_fixture());
}

}  // namespace

TEST(DictInfer, SourcesMarksAndCosts) {
  // A file reading must have one syllable for each Chinese character; the "x" in 中国x needs none.
  // Otherwise it is flagged and a reading is inferred: the whole word first, then known words with
  // single characters, as in 中国 + 人, then characters alone. A character nobody knows, such as 乙,
  // leaves the whole word without a reading. The length flag shows here at one, four and five
  // characters.
  struct Case {
    const char *word, *reading, *out, *source, *flags;
    bool low;
  } cases[] = {
      {"中国", "zhong guo", "zhong guo", "file", "", false},
      {"中国", "zhong", "zhong guo", "word", "bad_file_reading", false},
      {"中国x", "zhong guo", "zhong guo", "file", "", false},
      {"中国x", "", "", "none", "no_reading", false},
      {"中国人", "", "zhong guo ren", "segment", "", false},
      {"中国好", "", "zhong guo hao", "segment", "", true},
      {"人民大家", "", "ren min da jia", "segment", "ai_length", false},
      {"中国人民乙", "", "", "none", "no_reading,ai_length", false},
      {"国人", "", "guo ren", "char", "", false},
      {"中", "", "zhong", "word", "ai_length", false},
      {"中国人民乙", "xx", "", "none", "bad_file_reading,no_reading,ai_length", false},
  };
  d::MainDict m = main_fixture();
  // 中 is now both a word and a character. The case expects the source "word", so the word table is
  // asked first.
  m.words["中"] = {{"zhong", 1}};
  for (const auto& c : cases) {
    const d::Entry e = d::annotate(d::ParsedEntry{c.word, c.reading, -1}, m);
    EXPECT_EQ(e.reading, c.out) << c.word;
    EXPECT_EQ(e.source, c.source) << c.word;
    EXPECT_EQ(e.flags, c.flags) << c.word;
    EXPECT_EQ(e.low, c.low) << c.word;
  }
  // One reading from the file, one inferred with low confidence and one missing. Two have a
  // reading, and less the low one that makes "certain" 1. Without a main dictionary "dup_main"
  // stays 0, although 中国 is in the fixture.
  const auto counts = d::count({annotate("中国", "zhong guo"), annotate("中国好", ""), annotate("中国x", "")},
                               nullptr);
  EXPECT_EQ(d::counts_json(counts),
            "{\"total\":3,\"with_reading\":2,\"from_file\":1,\"inferred\":1,\"low_confidence\":1,"
            "\"no_reading\":1,\"bad_file_reading\":0,\"ai_limited\":0,\"dup_main\":0,\"certain\":1}");
  const d::MainDict mf = main_fixture();
  // With the dictionary passed in, the same word and reading are found there and counted.
  EXPECT_EQ(d::count({annotate("中国", "zhong guo")}, &mf).dup_main, 1);
}

namespace {

// A main dictionary in a shared folder, and a user folder with the store.
struct Store {
  TempDir user, shared;
  Store() {
    // The single characters supply the readings that inference builds on. No files exist for
    // "../evil" and "/abs", and loading has to succeed with them in the list; the remark after
    // "base" must not become part of that name.
    shared.write("rime_ice.dict.yaml",
                 "---\nname: rime_ice\nimport_tables:\n  - base  # the table\n  - ../evil\n  - /abs\n...\n"
                 "中国\tzhong guo\t900\n人民\tren min\t800\n中\tzhong\t100\n国\tguo\t100\n人\tren\t100\n"
                 "民\tmin\t90\n好\thao\t100\n大\tda\t50\n家\tjia\t50\n");
    shared.write("base.dict.yaml", "---\nname: base\n...\n大家\tda jia\t500\n你好\tni hao\t300\n");
  }
  std::string u() const { return user.path(); }
  std::string s() const { return shared.path(); }
  // Writes the dictionary without enabling it; a test that wants it composed writes enabled.txt
  // too. Rows need all six columns of the header line, with empty ones kept as tabs.
  void dict(const std::string& id, const std::string& manifest, const std::string& entries) const {
    user.write("zavo_dicts/" + id + "/manifest.txt", manifest);
    user.write("zavo_dicts/" + id + "/entries.tsv", "# 词\t读音\t来源权重\t读音来源\t置信度\t标记\n" + entries);
  }
  // Reads the file anew at each call, so it shows what the latest composition wrote.
  std::string next() const { return user.read("zavo_dicts/next.txt"); }
};

}  // namespace

TEST(DictCompose, ModesWeightsAndSamples) {
  Store st;
  std::string err;
  // With nothing enabled the summary is still written, with an empty signature and zeros, but no
  // dictionary file is made.
  ASSERT_EQ(d::compose(st.u(), st.s(), &err), 0);
  EXPECT_EQ(st.next(),
            "signature=\nentries=0\nuser_entries=0\nweight_supplement=0\nweight_common=0\nskipped_main=0\n"
            "shared=0\ndicts=0\n");
  EXPECT_FALSE(st.user.exists("zavo_dicts/next.dict.yaml"));

  st.dict("dabcdef01", "mode=supplement\n",
          "中国\tzhong guo\t\tfile\thigh\t\n"       // in the main dictionary: skipped
          "中国\tzhong gu\t\tfile\thigh\t\n"        // "gu" unknown: dropped
          "中国人\tzhong guo ren\t\tsegment\tlow\t\n"
          "人民\tren  min\t\tfile\thigh\t\n"        // double space: dropped
          "中国\tzhong guo ren\t\tfile\thigh\t\n"   // three syllables for two characters
          "x中\tzhong guo\t\tfile\thigh\t\n");
  // 人民 is in the main dictionary as well, but the common mode keeps it where the supplement mode
  // would skip it.
  st.dict("words", "mode=common\n", "中国人\tzhong guo ren\t\tword\thigh\t\n人民\tren min\t\tfile\thigh\t\n");
  // The last id has no folder. It is passed over without an error and is not part of dicts=2.
  st.user.write("zavo_dicts/enabled.txt", "dabcdef01\nwords\nmissing\n");
  ASSERT_EQ(d::compose(st.u(), st.s(), &err), 0) << err;
  const std::string next = st.next();
  // The three entries are x中, 中国人 and 人民. 中国人 comes from both dictionaries, so it is written once
  // and counted under "shared".
  EXPECT_NE(next.find("\nentries=3\nuser_entries=2\n"), std::string::npos) << next;
  EXPECT_NE(next.find("\nskipped_main=1\nshared=1\ndicts=2\n"), std::string::npos) << next;
  const std::string dict = st.user.read("zavo_dicts/next.dict.yaml");
  // x中 is the first row after the header, as its first byte sorts before those of the Chinese
  // words.
  EXPECT_NE(dict.find("\n...\nx中\tzhong guo\t"), std::string::npos) << dict;
  EXPECT_NE(dict.find("\n人民\tren min\t800\n"), std::string::npos) << dict;
  // The common weight wins over the supplement one for the shared word.
  EXPECT_NE(next.find("sample=中国人\tzhongguoren\n"), std::string::npos) << next;
  // Order of the enabled list does not change the result.
  const std::string sig = next.substr(0, next.find('\n'));
  st.user.write("zavo_dicts/enabled.txt", "words\ndabcdef01\n");
  ASSERT_EQ(d::compose(st.u(), st.s(), &err), 0);
  EXPECT_EQ(st.next().substr(0, st.next().find('\n')), sig);
  // Skip drops the low-confidence entries.
  st.dict("dabcdef01", "mode=supplement\npending=skip\n", "中国人\tzhong guo ren\t\tsegment\tlow\t\n");
  st.user.write("zavo_dicts/enabled.txt", "dabcdef01\n");
  ASSERT_EQ(d::compose(st.u(), st.s(), &err), 0);
  // The dictionary's single entry is of low confidence, so nothing is left to compose, and that is
  // still a success.
  EXPECT_NE(st.next().find("\nentries=0\n"), std::string::npos);

  // An unreadable entries file stops everything with the fixed error signature.
  fs::remove(st.user.file("zavo_dicts/dabcdef01/entries.tsv"));
  EXPECT_EQ(d::compose(st.u(), st.s(), &err), 5);
  EXPECT_EQ(err, "read_failed:dabcdef01");
  // The earlier summary is replaced, so a reader does not mistake the old result for the current
  // one.
  EXPECT_EQ(st.next(), "error=read_failed:dabcdef01\nsignature=7abebb90e73faeeb\n");
  // A missing main dictionary writes nothing.
  st.dict("dabcdef01", "", "");
  fs::remove(st.shared.file("rime_ice.dict.yaml"));
  EXPECT_EQ(d::compose(st.u(), st.s(), &err), 4);
  EXPECT_EQ(err, "main_dict_missing");
}

TEST(DictImport, PreviewStagesAndCommitMakesADictionary) {
  Store st;
  // Six lines with two repeats: 中国人 with another weight and 人民 with another weight. That gives
  // "dup_in_file" 2 and 6 - 2 = 4 staged entries; 乙 is among them although it has no reading.
  st.user.write("in/家常菜.txt", "中国人\n中国人\t\t7\n人民\tren min\t5\n人民\tren min\t9\n你好\n乙\n");
  std::string out;
  ASSERT_EQ(d::preview(st.u(), st.s(), st.user.file("in/家常菜.txt"), &out), 0) << out;
  EXPECT_NE(out.find("\"name\":\"家常菜\",\"format\":\"txt\",\"bad_lines\":0,\"dup_in_file\":2"),
            std::string::npos) << out;
  EXPECT_NE(out.find("\"weights\":{\"supplement\":500,\"common\":800}"), std::string::npos) << out;
  // The reply begins with {"token":" which is 10 characters long, so the token runs from there to
  // the next quote.
  const std::string token = out.substr(10, out.find('"', 10) - 10);
  ASSERT_EQ(token[0], 's');
  EXPECT_EQ(st.user.read("zavo_dicts/staging/" + token + "/manifest.txt"),
            "version=1\nname=家常菜\nformat=txt\nsource=家常菜.txt\nentries=4\n");
  std::string page;
  // A staged import is read through the same call as a stored dictionary, with the folder in its
  // id. A limit of 0 does not mean an empty page.
  ASSERT_EQ(d::entries(st.u(), "staging/" + token, "all", "", 0, 0, &page), 0);
  EXPECT_NE(page.find("{\"word\":\"中国人\",\"reading\":\"zhong guo ren\",\"source\":\"segment\""),
            std::string::npos) << page;

  // These three are refused as bad arguments: a token with path parts, a body that is not an
  // object, and the name of the staging folder as an id. None of them uses up the staged import,
  // so the commit after them still works.
  EXPECT_EQ(d::commit(st.u(), st.s(), "../x", "", &out), 1);
  EXPECT_EQ(d::commit(st.u(), st.s(), token, "[1]", &out), 1);
  EXPECT_EQ(d::commit(st.u(), st.s(), token, "{\"id\":\"staging\"}", &out), 1);
  // The manifest holds one key on each line, so the line break in the name becomes a space.
  // "review" is not a known value for "pending", and the manifest below shows "include".
  ASSERT_EQ(d::commit(st.u(), st.s(), token, "{\"name\":\"a\\nb\",\"pending\":\"review\"}", &out), 0);
  EXPECT_NE(out.find("\"name\":\"a b\""), std::string::npos) << out;
  EXPECT_NE(out.find("\"compose\":\"ok\""), std::string::npos) << out;
  // The first commit took the staging folder away, so the same token is no longer found.
  EXPECT_EQ(d::commit(st.u(), st.s(), token, "", &out), 4);
  const auto ids = d::read_enabled(st.u());
  // The body did not mention "enabled", and the new dictionary is switched on all the same.
  ASSERT_EQ(ids.size(), 1u);
  const auto manifest = st.user.read("zavo_dicts/" + ids[0] + "/manifest.txt");
  // The stored manifest is in key order, unlike the staged one. The comparison stops before the
  // import time, which differs from run to run.
  EXPECT_EQ(manifest.substr(0, manifest.find("imported_at")), "entries=4\nformat=txt\n");
  EXPECT_NE(manifest.find("\nmode=supplement\nname=a b\npending=include\nsource=家常菜.txt\nversion=1\n"),
            std::string::npos) << manifest;

  std::string listing;
  ASSERT_EQ(d::list(st.u(), &listing), 0);
  EXPECT_NE(listing.find("\"enabled\":true"), std::string::npos);
  // The commit composed a result, but this folder has no record of an active build yet, hence
  // "waiting".
  EXPECT_NE(listing.find("\"build\":{\"state\":\"waiting\""), std::string::npos) << listing;
}

TEST(DictImport, PreviewRefusals) {
  Store st;
  std::string out;
  // A missing source file gives the status alone and leaves the text empty, unlike the refusals
  // below, which explain themselves in JSON.
  EXPECT_EQ(d::preview(st.u(), st.s(), st.user.file("nope.txt"), &out), 4);
  EXPECT_EQ(out, "");
  st.user.write("none.txt", "乙\nxyz\n");
  EXPECT_EQ(d::preview(st.u(), st.s(), st.user.file("none.txt"), &out), 6);
  EXPECT_EQ(out, "{\"error\":\"no_entries\"}");
  // The refusal comes before anything is staged, so no folder is left to clean up.
  EXPECT_FALSE(st.user.exists("zavo_dicts/staging"));
  {
    std::ofstream big(st.user.file("big.txt"), std::ios::binary);
    // Seeking to the limit and writing one byte makes the file exactly one byte too long without
    // writing all the data before it.
    big.seekp(d::kImportMax);
    big.put('a');
  }
  EXPECT_EQ(d::preview(st.u(), st.s(), st.user.file("big.txt"), &out), 6);
  EXPECT_EQ(out, "{\"error\":\"file_too_large\"}");
  // Exactly at the limit the file passes the size check, so the error changes to one about its
  // content.
  fs::resize_file(st.user.file("big.txt"), d::kImportMax);
  EXPECT_EQ(d::preview(st.u(), st.s(), st.user.file("big.txt"), &out), 6);
  EXPECT_EQ(out, "{\"error\":\"no_entries\"}");  // read, then nothing usable
  st.user.write("ok.txt", "中国人\n");
  fs::remove(st.shared.file("rime_ice.dict.yaml"));
  EXPECT_EQ(d::preview(st.u(), st.s(), st.user.file("ok.txt"), &out), 4);
  EXPECT_EQ(out, "{\"error\":\"main_dict_missing\"}");
}

TEST(DictImport, GivenIdReplacesAndOldStagingIsCleaned) {
  Store st;
  st.user.write("w.txt", "中国人\n");
  std::string out;
  // The second round commits to an id that already exists. It has to replace the dictionary, and
  // the id must not appear twice in the enabled list.
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(d::preview(st.u(), st.s(), st.user.file("w.txt"), &out), 0);
    const std::string token = out.substr(10, out.find('"', 10) - 10);
    ASSERT_EQ(d::commit(st.u(), st.s(), token, "{\"id\":\"words\",\"enabled\":true}", &out), 0) << out;
  }
  EXPECT_EQ(st.user.read("zavo_dicts/enabled.txt"), "words\n");
  EXPECT_NE(st.user.read("zavo_dicts/words/manifest.txt").find("builtin=1\n"), std::string::npos);
  // A staging folder changed 25 hours ago goes; one of 23 hours stays.
  st.user.write("zavo_dicts/staging/sold/x", "");
  st.user.write("zavo_dicts/staging/snew/x", "");
  const auto now = fs::file_time_type::clock::now();
  // The times are set after the files inside were made, because creating a file updates the time
  // of its folder.
  fs::last_write_time(st.user.file("zavo_dicts/staging/sold"), now - std::chrono::hours(25));
  fs::last_write_time(st.user.file("zavo_dicts/staging/snew"), now - std::chrono::hours(23));
  d::cleanup_staging(st.u());
  EXPECT_FALSE(st.user.exists("zavo_dicts/staging/sold"));
  EXPECT_TRUE(st.user.exists("zavo_dicts/staging/snew"));
}

TEST(DictListing, UpdateEntriesAndBuildState) {
  Store st;
  std::string out;
  ASSERT_EQ(d::list(st.u(), &out), 0);
  EXPECT_EQ(out, "{\"dicts\":[],\"build\":{\"state\":\"ok\",\"last\":\"\",\"message\":\"\",\"time\":0,"
                 "\"active_entries\":0,\"next_entries\":0,\"active_user_entries\":0,"
                 "\"next_user_entries\":0,\"compose_error\":\"\"}}");
  // The import time "12x" is not wholly a number and reads as 0. The three rows differ in
  // confidence and flags, so each filter below has something to tell apart.
  st.dict("dabcdef01", "name=N\nimported_at=12x\n",
          "中国人\tzhong guo ren\t\tsegment\tlow\tai_length\n人民\tren min\t3\tfile\thigh\t\n乙\t\t\tnone\thigh\tno_reading\n");
  st.dict("staging", "name=S\n", "");
  st.dict("Upper", "name=U\n", "");
  st.user.write("zavo_dicts/enabled.txt", "dabcdef01\n");
  // There is no count of user entries in this file, so the total of 120 is reported for it too.
  st.user.write("zavo_dicts/active.txt", "entries=120\nsignature=x\n");
  // This time does not fit into 64 bits and is reported as 0 instead of a wrapped value.
  st.user.write("zavo_dicts/status.txt", "state=ok\ntime=99999999999999999999\n");
  ASSERT_EQ(d::list(st.u(), &out), 0);
  EXPECT_NE(out.find("\"imported_at\":0,"), std::string::npos) << out;
  EXPECT_EQ(out.find("\"id\":\"staging\""), std::string::npos);
  EXPECT_EQ(out.find("\"id\":\"Upper\""), std::string::npos);
  EXPECT_NE(out.find("\"time\":0,\"active_entries\":120,\"next_entries\":0,\"active_user_entries\":120"),
            std::string::npos) << out;

  // "matched" counts the rows that pass filter and query before paging, so offset 1 shows two of
  // three. A query ignores case, spaces and apostrophes in readings and also looks at words. An
  // unknown filter, here "ALL" in capitals, matches nothing.
  struct Page {
    const char *filter, *query;
    int32_t offset, limit;
    size_t shown;
    int matched;
  } pages[] = {{"all", "", 0, 0, 3, 3},      {"low", "", 0, 10, 1, 1},   {"limited", "", 0, 10, 2, 2},
               {"no_reading", "", 0, 10, 1, 1}, {"ALL", "", 0, 10, 0, 0}, {"all", "RenMin", 0, 10, 1, 1},
               {"all", "Zhong'Guo", 0, 10, 1, 1}, {"all", "人", 0, 10, 2, 2},  {"all", "", 1, 1001, 2, 3}};
  for (const auto& p : pages) {
    ASSERT_EQ(d::entries(st.u(), "dabcdef01", p.filter, p.query, p.offset, p.limit, &out), 0);
    size_t shown = 0;
    // Counts the objects in the reply by their opening text; moving on by one keeps the search
    // from finding the same one again.
    for (size_t at = 0; (at = out.find("{\"word\"", at)) != std::string::npos; ++at) ++shown;
    EXPECT_EQ(shown, p.shown) << p.filter << p.query;
    EXPECT_NE(out.find("\"matched\":" + std::to_string(p.matched) + "}"), std::string::npos) << out;
  }
  // An id with further path parts is a bad argument, while a well-formed id without a folder, on
  // the next line, is "not found".
  EXPECT_EQ(d::entries(st.u(), "staging/../x", "all", "", 0, 1, &out), 1);
  EXPECT_EQ(d::entries(st.u(), "dnone", "all", "", 0, 1, &out), 4);

  EXPECT_EQ(d::update(st.u(), st.s(), "staging", "{}", &out), 1);
  EXPECT_EQ(d::update(st.u(), st.s(), "dzzz", "{}", &out), 4);
  EXPECT_EQ(d::update(st.u(), st.s(), "dabcdef01", "[]", &out), 1);
  // A blank name and values in the wrong case do not fail the call. The old name stays, and mode
  // and pending end up as "supplement" and "include".
  ASSERT_EQ(d::update(st.u(), st.s(), "dabcdef01", "{\"name\":\"   \",\"mode\":\"Common\",\"pending\":\"SKIP\"}", &out), 0);
  EXPECT_EQ(out, "{\"compose\":\"ok\"}");
  const std::string m = st.user.read("zavo_dicts/dabcdef01/manifest.txt");
  EXPECT_NE(m.find("mode=supplement\nname=N\npending=include\n"), std::string::npos) << m;
  ASSERT_EQ(d::update(st.u(), st.s(), "dabcdef01", "{\"enabled\":false}", &out), 0);
  EXPECT_EQ(st.user.read("zavo_dicts/enabled.txt"), "");
  // Deletion wins over enabling in the same request, so no id without a folder is left in the
  // list.
  ASSERT_EQ(d::update(st.u(), st.s(), "dabcdef01", "{\"enabled\":true,\"delete\":true}", &out), 0);
  EXPECT_FALSE(st.user.exists("zavo_dicts/dabcdef01"));
  EXPECT_EQ(st.user.read("zavo_dicts/enabled.txt"), "");
}

TEST(DictApi, NullArgumentsAndTexts) {
  Store st;
  // A marker address that is never followed. It shows that a null argument is refused before the
  // output pointer is touched, while the missing file further down sets it to null.
  char* out = reinterpret_cast<char*>(0x1);
  EXPECT_EQ(zavo_dicts_preview_json(st.u().c_str(), st.s().c_str(), nullptr, &out), 1u);
  EXPECT_EQ(out, reinterpret_cast<char*>(0x1));
  EXPECT_EQ(zavo_dicts_update_json(st.u().c_str(), st.s().c_str(), "x", nullptr, &out), 1u);
  EXPECT_EQ(zavo_dicts_preview_json(st.u().c_str(), st.s().c_str(), "/none", &out), 4u);
  EXPECT_EQ(out, nullptr);
  ASSERT_EQ(zavo_dicts_list_json(st.u().c_str(), &out), 0u);
  ASSERT_NE(out, nullptr);
  free(out);
  st.dict("dabcdef01", "name=N\n", "人民\tren min\t3\tfile\thigh\t\n");
  // A null filter and a null query are accepted here and restrict nothing, unlike the null path
  // and body above.
  ASSERT_EQ(zavo_dicts_entries_json(st.u().c_str(), "dabcdef01", nullptr, nullptr, 0, 0, &out), 0u);
  EXPECT_NE(std::string(out).find("\"matched\":1"), std::string::npos);
  free(out);
}
