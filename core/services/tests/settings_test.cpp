/*
 * Checks the settings layer from end to end, mostly on real files in temporary directories: YAML
 * and JSON text goes in, and the resulting values, files, return codes and error objects are
 * compared exactly. Most tests write the patch file or a built schema, then read single values
 * back through value_of, so the writer and the reader check each other. Other tests build patch
 * text straight from a value map, migrate old installations, exchange shared settings and go
 * through the C interface. The last ones use threads, child processes and file locks to show that
 * parallel writers do not lose each other's values. Many expectations are whole texts or fixed
 * counts, so a change to the field catalogue, its order or a message has to be made here too.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/include/zavo_settings.h"
#include "core/include/zavo_core.h"  // includes the settings header a second time
#include "core/logic/overrides.h"
#include "core/logic/text.h"
#include "core/logic/shuangpin/schemes.h"
#include "core/logic/shuangpin/t9.h"
#include "core/services/json/flat_json.h"
#include "core/services/settings/import_undo.h"
#include "core/services/settings/patch.h"
#include "core/services/settings/reader.h"
#include "core/services/settings/text.h"
#include "core/services/settings/writer.h"
#include "core/services/tests/temp_dir.h"

namespace s = zavo::input::settings;
namespace json = zavo::input::json;
using zavo::input::testing::TempDir;

namespace {

// Start of every desktop patch file, down to and including the "patch:" line, so whole-file
// expectations append only entries indented by two spaces. The Android text names other schema
// files, which is why its test spells out its own header.
const std::string kHeader =
    "# 由 Zavo 设置页生成，请在设置页里修改。由 rime_ice.schema.yaml 的 __patch 在 rime_ice.custom "
    "之后引用，优先于其中的同名设置。\npatch:\n";

// Does not indent anything: the body has to bring two leading spaces and a final newline for each
// entry, or the entries do not land below "patch".
std::string patch_of(const std::string& body) { return "patch:\n" + body; }

// The value of one key in read_json's object, as JSON text.
std::string value_of(const std::string& dir, const std::string& key) {
  // Works on the raw text instead of a parsed object so that number formatting is checked as well:
  // 2 and 2.0 would differ here. It suits flat values only, because an unquoted value ends at the
  // first comma or closing brace.
  std::string text;
  // A fatal ASSERT cannot be used in a function that returns a value, so a failed read is recorded
  // here and the function carries on.
  EXPECT_EQ(s::read_json(dir, &text, s::kDesktop), 0);
  // The quotes and the colon make the match exact: a key that is merely the beginning or end of a
  // longer key is not found by mistake.
  std::string needle = json::quote(key) + ":";
  size_t p = text.find(needle);
  if (p == std::string::npos) return "<absent>";
  p += needle.size();
  size_t e = p;
  if (text[p] == '"') {
    // The closing quote is included, so string values come back with both quotes and the
    // expectations have to contain them, as in "\"Control+p\"". The search takes the next quote as
    // the end, so a value with an escaped quote would be cut short.
    e = text.find('"', p + 1) + 1;
  } else {
    while (e < text.size() && text[e] != ',' && text[e] != '}') ++e;
  }
  return text.substr(p, e - p);
}

// Fills only the numeric side of each entry; switches are given as 0 or 1. A string value needs
// is_str and str set by the caller afterwards, as the layout test does for a shortcut.
s::ValueMap values(std::initializer_list<std::pair<const char*, double>> nums) {
  s::ValueMap m;
  for (const auto& [k, v] : nums) m[k].num = v;
  return m;
}

// Writes as the desktop target and returns the code of write_json. Without an err argument the
// error object goes to a local string and is dropped, so callers that care about the message must
// pass their own.
int write(const TempDir& d, const std::string& changes, std::string* err = nullptr) {
  std::string e;
  return s::write_json(d.path(), changes, err ? err : &e, s::kDesktop);
}

}  // namespace

// ---- reading ---------------------------------------------------------------------------------

TEST(SettingsRead, YamlLineReader) {
  // Each line aims at one rule of the reader. Paths are built from indentation and joined with
  // slashes, and a line the reader does not understand is skipped without spoiling its neighbours.
  auto flat = s::read_yaml_paths(
      "# comment line\n"
      "patch:\n"
      "  \"a/b\": 1 # trailing comment\n"
      "  c: x#y\n"
      "  d: 'p # q'\n"
      "  e:2\n"
      "  f: [1, 2]\n"
      "  g: {x: 1}\n"
      "  list:\n"
      "    - item: 3\n"
      "    -\n"
      "  h: \"quoted\"\r\n"
      "  'k: colon': v\n"
      "  k2   :   spaced  \n"
      "\tt: tab\n"
      "llm_rerank:\n"
      "  unified:\n"
      "    top_gate: 12\n");
  // The slash inside a quoted key is kept as it is, so "a/b" below patch gives the same path as
  // two nested levels would. The comment after the value is cut because a blank stands before its
  // #.
  EXPECT_EQ(flat["patch/a/b"], "1");
  // Without a blank before it, # belongs to the value; within quotes it does so even after a
  // blank, as the next check shows.
  EXPECT_EQ(flat["patch/c"], "x#y");
  EXPECT_EQ(flat["patch/d"], "p # q");
  // "e:2" has no blank after the colon and therefore is not a key with a value. Flow lists, flow
  // maps and the items of block lists leave no entry either.
  EXPECT_FALSE(flat.count("patch/e"));
  EXPECT_FALSE(flat.count("patch/f"));
  EXPECT_FALSE(flat.count("patch/g"));
  EXPECT_FALSE(flat.count("patch/list/item"));
  EXPECT_EQ(flat["t"], "tab");  // a tab does not indent
  // The line ends in \r\n; the carriage return must go before the quotes are removed, or the value
  // would keep them.
  EXPECT_EQ(flat["patch/h"], "quoted");
  EXPECT_EQ(flat["patch/k: colon"], "v");
  EXPECT_EQ(flat["patch/k2"], "spaced");
  EXPECT_EQ(flat["llm_rerank/unified/top_gate"], "12");
}

TEST(SettingsRead, LongLineDoesNotOverflow) {
  // 4 << 20 is 4,194,304 characters in a single value. The line of another 1,048,576 characters
  // has no colon at all, so the reader also has to get through a huge line that yields nothing.
  std::string line = "  k: " + std::string(4 << 20, 'x') + "\n";
  auto flat = s::read_yaml_paths("patch:\n" + line + std::string(1 << 20, 'y') + "\n");
  EXPECT_EQ(flat["patch/k"].size(), 4u << 20);
}

TEST(SettingsRead, NumberParsing) {
  // The whole text has to be a number: "5abc", "0x" and a leading blank are refused instead of
  // being read in part. Hexadecimal is accepted, also with a binary exponent (0x1p4 is 1 × 2^4 =
  // 16), and 1e-400, too small for a double, counts as a valid 0.
  struct Case {
    const char* text;
    bool ok;
    double v;
  } cases[] = {{"7.9", true, 7.9}, {"0x10", true, 16}, {"-2", true, -2}, {"+3", true, 3},
               {"1e2", true, 100}, {"5abc", false, 0}, {"nan", true, NAN}, {"", false, 0},
               {"0x", false, 0},   {"--1", false, 0},  {" 1", false, 0},
               {"1e-400", true, 0}, {"0x1p4", true, 16}};
  for (const auto& c : cases) {
    double v = 0;
    EXPECT_EQ(s::parse_number(c.text, &v), c.ok) << c.text;
    // NaN never equals itself, so for "nan" only the return value is compared. For refused texts
    // the content of v is left open.
    if (c.ok && !std::isnan(c.v)) {
      EXPECT_EQ(v, c.v) << c.text;
    }
  }
}

TEST(SettingsRead, ConversionsClampAndFuzzyDerivation) {
  TempDir d;
  // In the file, llm_rerank/unified/fp holds the penalty as a number, while the JSON key of the
  // same name is a switch derived from it. The number itself appears as zavo_ai/fuzzy_penalty, so
  // 2.0 here yields both "2" and "true".
  d.write("zavo_settings.yaml", patch_of("  \"llm_rerank/unified/fp\": 2.0\n"
                                         "  llm_rerank/max_candidates: 7.9\n"
                                         "  recent_boost_filter/window_hours: 0x10\n"
                                         "  recent_boost_filter/idx: 5abc\n"
                                         "  emoji_defer_filter/max_count: nan\n"
                                         "  emoji_defer_filter/min_position: inf\n"
                                         "  zavo_personal/recent: OFF\n"
                                         "  zavo_personal/pairs: 0\n"
                                         "  llm_rerank/typo: No\n"
                                         "  key_binder/pin_cand: 'Control+p'\n"
                                         "  key_binder/hide_cand: \"Ctrl+x\"\n"));
  d.write("build/rime_ice.schema.yaml",
          "llm_rerank:\n  unified:\n    top_gate: 12\n  max_candidates: 3\n");
  EXPECT_EQ(value_of(d.path(), "zavo_ai/fuzzy_penalty"), "2");
  EXPECT_EQ(value_of(d.path(), "llm_rerank/unified/fp"), "true");
  // A whole-number setting drops the fraction instead of rounding, so 7.9 becomes 7. The built
  // schema's 3 for the same key loses to the patch file.
  EXPECT_EQ(value_of(d.path(), "llm_rerank/max_candidates"), "7");
  EXPECT_EQ(value_of(d.path(), "recent_boost_filter/window_hours"), "16");
  // Texts that are no usable number never reach the JSON, where nan and inf would not even be
  // valid: "5abc" reads as 2, nan as 0 and inf as 5.
  EXPECT_EQ(value_of(d.path(), "recent_boost_filter/idx"), "2");
  EXPECT_EQ(value_of(d.path(), "emoji_defer_filter/max_count"), "0");
  EXPECT_EQ(value_of(d.path(), "emoji_defer_filter/min_position"), "5");
  EXPECT_EQ(value_of(d.path(), "zavo_personal/recent"), "false");
  // Switches are read from words such as OFF and No, in any of the spellings used here. The digit
  // 0 is not such a word, so it does not turn the setting off.
  EXPECT_EQ(value_of(d.path(), "zavo_personal/pairs"), "true");
  EXPECT_EQ(value_of(d.path(), "llm_rerank/typo"), "false");
  // This key stands only in the built schema, whose 12 is reported as 10: values from there are
  // brought into shape just like those of the patch file.
  EXPECT_EQ(value_of(d.path(), "llm_rerank/unified/top_gate"), "10");
  EXPECT_EQ(value_of(d.path(), "key_binder/pin_cand"), "\"Control+p\"");
  // The short form Ctrl is turned into Control on reading, so shortcuts can be compared as plain
  // text.
  EXPECT_EQ(value_of(d.path(), "key_binder/hide_cand"), "\"Control+x\"");

  // A penalty of 3.0 means that the switch is off. With 2 it would be on, unless
  // zavo_fuzzy/enabled is explicitly false, which wins in the last case.
  d.write("zavo_settings.yaml", patch_of("  \"llm_rerank/unified/fp\": 3.0\n"));
  EXPECT_EQ(value_of(d.path(), "llm_rerank/unified/fp"), "false");
  d.write("zavo_settings.yaml",
          patch_of("  \"llm_rerank/unified/fp\": 2\n  \"zavo_fuzzy/enabled\": false\n"));
  EXPECT_EQ(value_of(d.path(), "llm_rerank/unified/fp"), "false");
}

TEST(SettingsRead, DefaultsAndMissingDirectory) {
  TempDir d;
  std::string text;
  ASSERT_EQ(s::read_json(d.path(), &text, s::kDesktop), 0);
  json::Object obj;
  ASSERT_TRUE(json::parse_flat_object(text, &obj, nullptr));
  // Nothing is stored, yet the object has an entry for all 50 desktop fields: the read fills in
  // the defaults. Adding or removing a desktop field changes this count.
  EXPECT_EQ(obj.size(), 50u);
  EXPECT_EQ(value_of(d.path(), "llm_rerank/mixed_mode"), "1");
  EXPECT_EQ(value_of(d.path(), "zavo_ai/fuzzy_penalty"), "3");
  EXPECT_EQ(value_of(d.path(), "llm_rerank/unified/alpha"), "0.05");
  EXPECT_EQ(value_of(d.path(), "key_binder/switcher"), "\"Control+Alt+grave\"");
  // The marker "x" proves that a failed read leaves the caller's string alone instead of clearing
  // it.
  std::string untouched = "x";
  EXPECT_EQ(s::read_json(d.file("missing"), &untouched, s::kDesktop), 4);
  EXPECT_EQ(untouched, "x");

  // The boolean argument is a last resort for an unknown key or a missing directory. Here it is
  // deliberately the opposite of the catalogue's default, so the default must have won: recent is
  // true despite false, and crash_breaker is false despite true.
  EXPECT_TRUE(s::read_bool(d.path(), "zavo_personal/recent", false, s::kDesktop));
  EXPECT_TRUE(s::read_bool(d.path(), "not/in/catalogue", true, s::kDesktop));
  EXPECT_FALSE(s::read_bool(d.path(), "zavo_ai/crash_breaker", true, s::kDesktop));
  EXPECT_TRUE(s::read_bool(d.file("missing"), "zavo_ai/crash_breaker", true, s::kDesktop));
  // From here each step adds a stronger source: the built schema beats the catalogue's default,
  // and the patch file then beats the built schema. The fallback argument is again the opposite of
  // the expected result.
  d.write("build/rime_ice.schema.yaml", "zavo_ai:\n  crash_breaker: yes\n");
  EXPECT_TRUE(s::read_bool(d.path(), "zavo_ai/crash_breaker", false, s::kDesktop));
  d.write("zavo_settings.yaml", patch_of("  \"zavo_ai/crash_breaker\": false\n"));
  EXPECT_FALSE(s::read_bool(d.path(), "zavo_ai/crash_breaker", true, s::kDesktop));
}

// A settings file that is a FIFO (which would block a plain read forever), a link to a device
// that never ends, or larger than settings files are, reads as absent: the defaults.
TEST(SettingsRead, OnlyRegularFilesOfBoundedSizeAreRead) {
  TempDir d;
  const std::string settings = d.file("zavo_settings.yaml");
  // Asks through both ways of reading, the JSON object and the single switch, since each has to
  // refuse the odd file. The false passed to read_bool makes sure that true can only come from the
  // catalogue.
  auto check_defaults = [&](const char* what) {
    EXPECT_EQ(value_of(d.path(), "llm_rerank/mixed_mode"), "1") << what;
    EXPECT_TRUE(s::read_bool(d.path(), "zavo_personal/recent", false, s::kDesktop)) << what;
  };
  // Nobody opens the other end, so an ordinary open for reading would wait for a writer and the
  // test would hang rather than fail.
  ASSERT_EQ(mkfifo(settings.c_str(), 0600), 0);
  check_defaults("fifo");
  std::filesystem::remove(settings);
  std::filesystem::create_symlink("/dev/zero", settings);
  check_defaults("/dev/zero");
  // Removes the link itself, not the device it points to.
  std::filesystem::remove(settings);
  std::string big = patch_of("  \"llm_rerank/mixed_mode\": 2\n");
  // Pads the file to exactly one byte over the limit. The padding is a single comment line behind
  // a valid entry, so the content stays readable and only the size can explain why the default 1
  // comes back instead of the stored 2.
  big += std::string(s::kMaxSettingsFileBytes + 1 - big.size(), '#');
  d.write("zavo_settings.yaml", big);
  check_defaults("too large");
  // One byte less is exactly the limit, which is still accepted.
  big.pop_back();
  d.write("zavo_settings.yaml", big);
  EXPECT_EQ(value_of(d.path(), "llm_rerank/mixed_mode"), "2");
}

// An invalid UTF-8 key is named in the error object, which stays valid JSON.
TEST(SettingsWrite, InvalidUtf8KeyInTheErrorStaysValidJson) {
  TempDir d;
  std::string err;
  // \xC3 announces a two-byte character, but "(" cannot be its second byte. Only the broken byte
  // is replaced by U+FFFD (EF BF BD), and the bracket after it survives in the reported key.
  EXPECT_NE(s::write_json(d.path(), "{\"bad\xC3(key\":1}", &err, s::kDesktop), 0);
  json::Object obj;
  ASSERT_TRUE(json::parse_flat_object(err, &obj, nullptr)) << err;
  ASSERT_EQ(obj.size(), 1u);
  EXPECT_EQ(obj[0].first, "bad\xEF\xBF\xBD(key");
  EXPECT_GE(zavo::logic::utf8_len(err), 0) << err;
}

// ---- writing ---------------------------------------------------------------------------------

TEST(SettingsWrite, RefusalsCarryTheExactMessages) {
  TempDir d;
  // Each refusal maps the key to one message. Types are strict in both directions: true is no
  // number and 1 is no switch. All bad keys of a batch are reported together, sorted by key, so
  // zz, aa and llm_rerank/typo come back as aa, llm_rerank/typo, zz. Control+d clashes with the
  // shortcut that drop_cand has by default, although nothing is stored; when one batch gives both
  // the same shortcut, the error is placed on pin_cand.
  struct Case {
    const char* changes;
    const char* error;
  } cases[] = {
      {"{\"llm_rerank/max_candidates\":2.5}", "{\"llm_rerank/max_candidates\":\"词语重排候选数 须为整数\"}"},
      {"{\"llm_rerank/max_candidates\":30}",
       "{\"llm_rerank/max_candidates\":\"词语重排候选数 须在 2 到 20 之间\"}"},
      {"{\"llm_rerank/max_candidates\":\"ten\"}",
       "{\"llm_rerank/max_candidates\":\"词语重排候选数 须为数字\"}"},
      {"{\"llm_rerank/max_candidates\":true}",
       "{\"llm_rerank/max_candidates\":\"词语重排候选数 须为数字\"}"},
      {"{\"llm_rerank/max_candidates\":[1]}",
       "{\"llm_rerank/max_candidates\":\"词语重排候选数 须为数字\"}"},
      {"{\"zavo_fix/hint_pause\":9}", "{\"zavo_fix/hint_pause\":\"修正提示停顿（秒） 须在 0.5 到 5 之间\"}"},
      {"{\"llm_rerank/typo\":1}", "{\"llm_rerank/typo\":\"误触纠错 须为开或关\"}"},
      {"{\"zz\":1,\"aa\":2,\"llm_rerank/typo\":\"x\"}",
       "{\"aa\":\"未知设置：aa\",\"llm_rerank/typo\":\"误触纠错 须为开或关\",\"zz\":\"未知设置：zz\"}"},
      {"{\"key_binder/pin_cand\":\"Control+d\"}", "{\"key_binder/pin_cand\":\"置顶 与“删词”的快捷键相同\"}"},
      {"{\"key_binder/pin_cand\":\"Control+k\",\"key_binder/drop_cand\":\"Control+k\"}",
       "{\"key_binder/pin_cand\":\"置顶 与“删词”的快捷键相同\"}"},
      {"{\"key_binder/pin_cand\":\"{Control+d}\"}", "{\"key_binder/pin_cand\":\"置顶 不是有效的快捷键\"}"},
  };
  for (const auto& c : cases) {
    std::string err;
    EXPECT_EQ(write(d, c.changes, &err), 6) << c.changes;
    EXPECT_EQ(err, c.error) << c.changes;
  }
  // A refused batch writes nothing at all, so not even the first of these calls may have created
  // the file.
  EXPECT_FALSE(d.exists("zavo_settings.yaml"));
  // Text that is not a JSON object is told apart from an object with bad values: 1 instead of 6. A
  // missing directory gives 4 even for an empty batch, and a null error pointer is allowed there.
  EXPECT_EQ(write(d, "[1]"), 1);
  EXPECT_EQ(write(d, "{\"a\":"), 1);
  EXPECT_EQ(s::write_json(d.file("missing"), "{}", nullptr, s::kDesktop), 4);
}

TEST(SettingsWrite, RoundTripsEveryField) {
  TempDir d;
  // A value other than the default for every field the desktop can write.
  std::string batch = "{";
  // Keeps the text that was sent for each key, so the comparison below also checks that a value is
  // printed back in the very same form.
  std::vector<std::pair<std::string, std::string>> expect;
  // The shortcuts all differ because equal ones would be refused. The list must be at least as
  // long as the number of Key fields in kFields, since next_spec is not checked against its end.
  const char* specs[] = {"Control+1", "Control+2", "Control+3", "Control+4", "Control+5", "Control+6",
                         "Control+7", "Control+8", "Control+9", "Control+0", "F5"};
  size_t next_spec = 0;
  for (const auto& f : s::kFields) {
    std::string v;
    switch (f.type) {
      case s::FieldType::Bool: v = f.default_value != 0 ? "false" : "true"; break;
      case s::FieldType::Int:
      case s::FieldType::Choice: v = std::to_string(static_cast<int>(f.max)); break;
      // The smallest value plus one step is within the range and off its lower end. json::number
      // prints it, so that the text matches the one the reader returns.
      case s::FieldType::Float: v = json::number(f.min + f.step); break;
      case s::FieldType::Key: v = json::quote(specs[next_spec++]); break;
    }
    if (batch.size() > 1) batch += ",";
    batch += json::quote(f.key) + ":" + v;
    expect.emplace_back(f.key, v);
  }
  batch += "}";
  std::string err;
  // Everything goes in one batch, so one refused field stops all of them; the comparisons below
  // would then only repeat the same failure.
  ASSERT_EQ(write(d, batch, &err), 0) << err;
  for (const auto& [k, v] : expect) EXPECT_EQ(value_of(d.path(), k), v) << k;

  // null returns to the default and is stored explicitly
  ASSERT_EQ(write(d, "{\"llm_rerank/mixed_mode\":null,\"key_binder/switcher\":null,"
                     "\"llm_rerank/max_candidates\":null}"),
            0);
  EXPECT_EQ(value_of(d.path(), "llm_rerank/mixed_mode"), "1");
  EXPECT_EQ(value_of(d.path(), "key_binder/switcher"), "\"Control+Alt+grave\"");
  std::string file = d.read("zavo_settings.yaml");
  // The two leading spaces and the line break pin the complete line in the file. Reading the value
  // back could not tell a stored default from an absent entry.
  EXPECT_NE(file.find("  \"llm_rerank/max_candidates\": 10\n"), std::string::npos);
  EXPECT_NE(file.find("  \"llm_rerank/mixed_mode\": 1\n"), std::string::npos);
}

TEST(SettingsWrite, EmptyBatchNormalisesTheFile) {
  TempDir d;
  // Odd indentation, extra blanks, a comment, the word "no" and an unknown key: an empty batch
  // still rewrites the file in its standard form. The value survives as false, while the comment
  // and the unknown key are gone, so hand edits of that kind do not last.
  d.write("zavo_settings.yaml", "patch:\n   llm_rerank/typo:   no   # mine\n  junk: 1\n");
  ASSERT_EQ(write(d, "{}"), 0);
  EXPECT_EQ(d.read("zavo_settings.yaml"), kHeader + "  \"llm_rerank/typo\": false\n");
}

TEST(SettingsWrite, FuzzyCoupling) {
  TempDir d;
  // Switching on moves the default penalty 3 to 2, and switching off moves it back to 3. Without
  // that, the number alone would contradict the switch when it is read again.
  ASSERT_EQ(write(d, "{\"llm_rerank/unified/fp\":true}"), 0);
  EXPECT_EQ(value_of(d.path(), "zavo_ai/fuzzy_penalty"), "2");
  ASSERT_EQ(write(d, "{\"llm_rerank/unified/fp\":false}"), 0);
  EXPECT_EQ(value_of(d.path(), "zavo_ai/fuzzy_penalty"), "3");
  // A penalty the user chose, here 4, is not replaced by 2 when the switch is turned on; only then
  // can both be stored at once.
  ASSERT_EQ(write(d, "{\"zavo_ai/fuzzy_penalty\":4}"), 0);
  ASSERT_EQ(write(d, "{\"llm_rerank/unified/fp\":true}"), 0);
  EXPECT_EQ(value_of(d.path(), "zavo_ai/fuzzy_penalty"), "4");
  EXPECT_EQ(value_of(d.path(), "llm_rerank/unified/fp"), "true");

  TempDir e;
  // A stored 2 on its own would read back as switched on. The writer therefore adds
  // zavo_fuzzy/enabled: false, so choosing a number does not turn the function on as a side
  // effect.
  ASSERT_EQ(write(e, "{\"zavo_ai/fuzzy_penalty\":2}"), 0);
  EXPECT_EQ(value_of(e.path(), "llm_rerank/unified/fp"), "false");
  EXPECT_NE(e.read("zavo_settings.yaml").find("  \"zavo_fuzzy/enabled\": false\n"), std::string::npos);

  // the built schema's penalty decides when nothing is stored
  TempDir b;
  b.write("build/rime_ice.schema.yaml", "llm_rerank:\n  unified:\n    fp: 2\n");
  ASSERT_EQ(write(b, "{\"llm_rerank/unified/fp\":false}"), 0);
  EXPECT_EQ(value_of(b.path(), "zavo_ai/fuzzy_penalty"), "3");
}

TEST(SettingsWrite, StoredShortcutsFromTheBuiltSchemaCount) {
  TempDir d;
  d.write("build/rime_ice.schema.yaml", "key_binder:\n  drop_cand: Control+q\n");
  std::string err;
  // The clash is with a shortcut that only the built schema gives to drop_cand, so the check
  // covers shortcuts in effect and not just those in the patch file.
  EXPECT_EQ(write(d, "{\"key_binder/pin_cand\":\"Control+q\"}", &err), 6);
  EXPECT_EQ(err, "{\"key_binder/pin_cand\":\"置顶 与“删词”的快捷键相同\"}");
  // Control+d is refused when drop_cand has its default shortcut, but here drop_cand moved to
  // Control+q, which makes Control+d free.
  EXPECT_EQ(write(d, "{\"key_binder/pin_cand\":\"Control+d\"}"), 0);
}

namespace {
// Returns bare names, hidden ones included, so a forgotten temporary file shows up whatever it is
// called. The order of a directory listing is not defined, hence the sorting.
std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}
}  // namespace

TEST(SettingsWrite, FailedReplaceLeavesNothingBehind) {
  TempDir d;
  // a non-empty folder in the patch file's place cannot be replaced
  d.write("zavo_settings.yaml/keep", "mine");
  EXPECT_EQ(write(d, "{\"llm_rerank/typo\":true}"), 5);
  EXPECT_EQ(d.read("zavo_settings.yaml/keep"), "mine");
  // The folder is still the only entry: the temporary file written before the failed replacement
  // has been removed.
  EXPECT_EQ(names_in(d.path()), std::vector<std::string>{"zavo_settings.yaml"});
  // write_atomic does not create missing parent folders; it reports failure and leaves no part of
  // the path behind.
  EXPECT_FALSE(s::write_atomic(d.file("no/such/dir/x.yaml"), "x"));
  EXPECT_FALSE(d.exists("no"));
}

TEST(SettingsWrite, AnotherWritersTemporaryFileIsLeftAlone) {
  TempDir d;
  // what another process is still writing, under the name a fixed temporary path would take
  d.write("zavo_settings.yaml.tmp", "half of another writer's text");
  ASSERT_EQ(write(d, "{\"llm_rerank/typo\":false}"), 0);
  EXPECT_EQ(d.read("zavo_settings.yaml"), kHeader + "  \"llm_rerank/typo\": false\n");
  EXPECT_EQ(d.read("zavo_settings.yaml.tmp"), "half of another writer's text");
  // Just these two names remain, so the writer used a temporary name of its own and did not leave
  // it lying around after the replacement.
  EXPECT_EQ(names_in(d.path()),
            (std::vector<std::string>{"zavo_settings.yaml", "zavo_settings.yaml.tmp"}));
}

// ---- patch file layout -------------------------------------------------------------------------

TEST(SettingsPatch, Layout) {
  // The text is built from the value map alone, so the path need not exist; the target beside it
  // picks the header and the sections.
  s::Dir dir{"/nonexistent", &s::kDesktop};
  EXPECT_EQ(s::overrides_text(dir, {}), kHeader);

  // The entries are given in a mixed order on purpose, since the output follows its own fixed
  // order. The penalty 2 is written as 2.0 under the fp key, and the switch fp becomes
  // zavo_fuzzy/enabled. 1.23456789 is rounded to six decimals, 1.234568. Of the two fuzzy pairs
  // only nl is on, so it alone adds its two derive rules.
  s::ValueMap m = values({{"zavo_ai/fuzzy_penalty", 2},
                          {"llm_rerank/unified/alpha", 0.1},
                          {"llm_rerank/unified/stick", 1.23456789},
                          {"llm_rerank/max_candidates", 12},
                          {"llm_rerank/unified/fp", 1},
                          {"zavo_fuzzy/nl", 1},
                          {"zavo_fuzzy/fh", 0},
                          {"zavo_t9/enabled", 1}});
  m["key_binder/pin_cand"].is_str = true;
  m["key_binder/pin_cand"].str = "Control+t";
  EXPECT_EQ(s::overrides_text(dir, m),
            kHeader +
                "  \"zavo_t9/enabled\": true\n"
                "  \"zavo_fuzzy/enabled\": true\n"
                "  \"zavo_fuzzy/nl\": true\n"
                "  \"zavo_fuzzy/fh\": false\n"
                "  \"llm_rerank/unified/fp\": 2.0\n"
                "  \"llm_rerank/unified/alpha\": 0.1\n"
                "  \"llm_rerank/max_candidates\": 12\n"
                "  \"llm_rerank/unified/stick\": 1.234568\n"
                "  \"key_binder/pin_cand\": \"Control+t\"\n"
                "  \"speller/algebra/+\":\n"
                "    - derive/^l/n/\n"
                "    - derive/^n/l/\n");

  // The pair nl is still set to 1, but with the main switch off no rule may be written.
  m["llm_rerank/unified/fp"].num = 0;
  EXPECT_EQ(s::overrides_text(dir, m).find("derive"), std::string::npos);
  // Scheme 0 means that no scheme is active: both values are stored, but no section for the
  // speller follows.
  s::ValueMap raw_only = values({{"zavo_shuangpin/scheme", 0}, {"zavo_shuangpin/raw_preedit", 1}});
  EXPECT_EQ(s::overrides_text(dir, raw_only),
            kHeader + "  \"zavo_shuangpin/scheme\": 0\n  \"zavo_shuangpin/raw_preedit\": true\n");
}

TEST(SettingsPatch, ShuangpinSection) {
  namespace sp = zavo::logic::shuangpin;
  s::Dir dir{"/nonexistent", &s::kDesktop};
  // Runs once with formatted and once with raw input display; the two texts differ only in the
  // raw_preedit line and in the preedit_format list.
  for (int raw = 0; raw < 2; ++raw) {
    s::ValueMap m = values({{"zavo_shuangpin/scheme", 1},
                            {"zavo_shuangpin/raw_preedit", static_cast<double>(raw)},
                            {"llm_rerank/unified/fp", 1},
                            {"zavo_fuzzy/rl", 1}});
    // Stored scheme numbers start at 1, as 0 stands for none, so scheme 1 is the first entry of
    // the table. The assertion stops the test if the table was reordered, since every later line
    // would then be wrong.
    const sp::SchemeDef& flypy = sp::kSchemes[0];
    ASSERT_STREQ(flypy.id, "flypy");
    std::string expect = kHeader +
                         "  \"zavo_shuangpin/scheme\": 1\n"
                         "  \"zavo_shuangpin/raw_preedit\": " + (raw ? "true" : "false") + "\n"
                         "  \"zavo_fuzzy/enabled\": true\n"
                         "  \"zavo_fuzzy/rl\": true\n"
                         "  \"speller/algebra\":\n"
                         "    - derive/^l/r/\n"
                         "    - derive/^r/l/\n";
    // The fuzzy rules come before the scheme's own, and the order matters because Rime applies
    // algebra rules one after the other. The list replaces speller/algebra as a whole here, where
    // fuzzy rules alone are appended through "speller/algebra/+".
    for (size_t i = 0; i < flypy.algebra_count; ++i)
      expect += "    - " + s::yaml_sq(flypy.algebra[i]) + "\n";
    if (raw) {
      // The empty list has to be written out: leaving the key away would keep the formatting rules
      // of the schema in force.
      expect += "  \"translator/preedit_format\": []\n";
    } else {
      expect += "  \"translator/preedit_format\":\n";
      for (size_t i = 0; i < flypy.preedit_count; ++i)
        expect += "    - " + s::yaml_sq(flypy.preedit[i]) + "\n";
    }
    expect +=
        "  \"speller/alphabet\": 'zyxwvutsrqponmlkjihgfedcbaZYXWVUTSRQPONMLKJIHGFEDCBA`'\n"
        "  \"recognizer/patterns/punct\": '^V([0-9]|10|[A-Za-z]+)$'\n"
        "  \"punctuator/symbols\":\n"
        "    __include: symbols_caps_v:/symbols\n"
        "  \"date_translator/date\": date\n"
        "  \"date_translator/time\": time\n"
        "  \"date_translator/week\": week\n"
        "  \"date_translator/datetime\": datetime\n"
        "  \"date_translator/timestamp\": timestamp\n"
        "  \"date_translator/datezh\": datezh\n"
        "  \"date_translator/dateen\": dateen\n"
        "  \"lunar\": lunar\n"
        "  \"zavo_shuangpin/compiled\":\n"
        "    - flypy\n";
    EXPECT_EQ(s::overrides_text(dir, m), expect);
  }
  // without fuzzy rules the scheme opens the algebra itself; mspy's alphabet keeps its semicolon
  std::string mspy = s::overrides_text(dir, values({{"zavo_shuangpin/scheme", 3}}));
  EXPECT_NE(mspy.find("  \"zavo_shuangpin/scheme\": 3\n  \"speller/algebra\":\n    - '"),
            std::string::npos);
  EXPECT_NE(mspy.find("ZYXWVUTSRQPONMLKJIHGFEDCBA;`'\n"), std::string::npos);
  EXPECT_NE(mspy.find("    - mspy\n"), std::string::npos);
  // Number 8 is stored as it is but has no scheme behind it, so the section is left out instead of
  // reading past the table.
  EXPECT_EQ(s::overrides_text(dir, values({{"zavo_shuangpin/scheme", 8}})),
            kHeader + "  \"zavo_shuangpin/scheme\": 8\n");
}

TEST(SettingsPatch, NineKeyOnlyOnMobile) {
  namespace t9 = zavo::logic::t9;
  s::Dir android{"/nonexistent", &s::kAndroid};
  // Both features are on, but only one can define the speller. On Android nine-key wins: scheme 2
  // is kept as a value while its rules are not written.
  s::ValueMap m = values({{"zavo_t9/enabled", 1}, {"zavo_shuangpin/scheme", 2}});
  std::string expect =
      "# 由 Zavo 设置页生成，请在设置页里修改。由 zavo.schema.yaml 的 __patch 在 zavo.custom "
      "之后引用，优先于其中的同名设置。\npatch:\n"
      "  \"zavo_shuangpin/scheme\": 2\n"
      "  \"zavo_t9/enabled\": true\n"
      "  \"speller/algebra\":\n";
  // The digits 2 to 9 are added to the alphabet and also to the initials, since a code typed on
  // nine keys starts with a digit. The backtick is in the alphabet only, so it cannot start a
  // code.
  for (const char* rule : t9::kAlgebra) expect += "    - " + s::yaml_sq(rule) + "\n";
  expect += "  \"speller/alphabet\": 'zyxwvutsrqponmlkjihgfedcbaZYXWVUTSRQPONMLKJIHGFEDCBA`23456789'\n"
            "  \"speller/initials\": 'zyxwvutsrqponmlkjihgfedcbaZYXWVUTSRQPONMLKJIHGFEDCBA23456789'\n"
            "  \"translator/keep_comments\": true\n"
            "  \"zavo_t9/compiled\":\n"
            "    - t9\n";
  EXPECT_EQ(s::overrides_text(android, m), expect);
  s::Dir desk{"/nonexistent", &s::kDesktop};
  // The same switch on the desktop is stored without any of the speller changes.
  EXPECT_EQ(s::overrides_text(desk, values({{"zavo_t9/enabled", 1}})),
            kHeader + "  \"zavo_t9/enabled\": true\n");
}

TEST(SettingsPatch, YamlSingleQuote) {
  // In a single-quoted YAML text the quote is escaped by doubling it. The empty text needs its
  // quotes as well, because an empty YAML value would mean null.
  EXPECT_EQ(s::yaml_sq("it's"), "'it''s'");
  EXPECT_EQ(s::yaml_sq(""), "''");
}

TEST(SettingsPatch, LegacyHookRemoval) {
  TempDir d;
  s::Dir dir{d.path(), &s::kDesktop};
  EXPECT_FALSE(s::drop_legacy_hook(dir));  // no custom file
  // The file holds nothing but the hook, so it is deleted as a whole.
  d.write("rime_ice.custom.yaml", s::kLegacyHookOnly);
  EXPECT_TRUE(s::drop_legacy_hook(dir));
  EXPECT_FALSE(d.exists("rime_ice.custom.yaml"));

  // Here the hook stands among the user's own lines. It goes together with its comment and the
  // blank line before it, the rest stays in order, and the full earlier text is kept as a backup.
  const std::string mine =
      "patch:\n"
      "  menu/page_size: 7\n"
      "\n"
      "  # Zavo 设置页的覆盖值（自动添加）\n"
      "  __patch: zavo_settings:/patch?\n"
      "  other: 1\n";
  d.write("rime_ice.custom.yaml", mine);
  EXPECT_TRUE(s::drop_legacy_hook(dir));
  EXPECT_EQ(d.read("rime_ice.custom.yaml"), "patch:\n  menu/page_size: 7\n  other: 1\n");
  EXPECT_EQ(d.read("rime_ice.custom.yaml.bak-before-settings"), mine);
  EXPECT_FALSE(s::drop_legacy_hook(dir));  // hook gone

  // A tab, extra blanks and the missing question mark do not hide the hook.
  d.write("rime_ice.custom.yaml", "patch:\n\t__patch:   zavo_settings:/patch  \n  x: 1\n");
  EXPECT_TRUE(s::drop_legacy_hook(dir));
  EXPECT_EQ(d.read("rime_ice.custom.yaml"), "patch:\n  x: 1\n");
  EXPECT_EQ(d.read("rime_ice.custom.yaml.bak-before-settings"), mine);  // never replaced

  // Without indentation the line is not an entry of "patch", so the file is left as it is.
  d.write("rime_ice.custom.yaml", "__patch: zavo_settings:/patch?\n");  // not indented
  EXPECT_FALSE(s::drop_legacy_hook(dir));
  s::Dir android{d.path(), &s::kAndroid};
  // The same content that gets the desktop file deleted is not touched for the Android target.
  d.write("zavo.custom.yaml", s::kLegacyHookOnly);
  EXPECT_FALSE(s::drop_legacy_hook(android));
}

// ---- mixed mode and migration ------------------------------------------------------------------

TEST(SettingsMigrate, MixedModeOnce) {
  TempDir d;
  // Neither folder of this path exists yet, so the call has to create both. With no trace of
  // earlier use the mode becomes 1.
  std::string fresh = d.file("fresh/user");
  EXPECT_TRUE(s::init_mixed_mode(fresh, s::kDesktop));
  std::string text;
  ASSERT_TRUE(s::read_file(fresh + "/zavo_settings.yaml", &text));
  EXPECT_EQ(text, kHeader + "  \"llm_rerank/mixed_mode\": 1\n");
  // The first call stored a value, and a stored value is never decided again; this makes it fine
  // to call the function at every start.
  EXPECT_FALSE(s::init_mixed_mode(fresh, s::kDesktop));
  EXPECT_FALSE(s::init_mixed_mode("", s::kDesktop));

  TempDir built;
  // A built schema shows that the input method has been in use, so the mode becomes 2 and not 1.
  // The other stored value has to survive the rewrite. An installation.yaml counts as the same
  // sign in the next case.
  built.write("build/rime_ice.schema.yaml", "schema: {}\n");
  built.write("zavo_settings.yaml", patch_of("  \"llm_rerank/typo\": false\n"));
  EXPECT_TRUE(s::init_mixed_mode(built.path(), s::kDesktop));
  EXPECT_EQ(built.read("zavo_settings.yaml"),
            kHeader + "  \"llm_rerank/typo\": false\n  \"llm_rerank/mixed_mode\": 2\n");

  TempDir installed;
  installed.write("installation.yaml", "installation_id: x\n");
  EXPECT_TRUE(s::init_mixed_mode(installed.path(), s::kDesktop));
  EXPECT_EQ(value_of(installed.path(), "llm_rerank/mixed_mode"), "2");

  TempDir chosen;
  chosen.write("installation.yaml", "x: 1\n");
  // 0 is a real choice and must not be mistaken for an absent value.
  chosen.write("zavo_settings.yaml", patch_of("  \"llm_rerank/mixed_mode\": 0\n"));
  EXPECT_FALSE(s::init_mixed_mode(chosen.path(), s::kDesktop));
  EXPECT_EQ(value_of(chosen.path(), "llm_rerank/mixed_mode"), "0");
}

TEST(SettingsMigrate, ExistingInstallation) {
  TempDir d;
  d.write("installation.yaml", "installation_id: x\n");
  // One call does both jobs, removing the old hook and choosing the mode for an existing
  // installation. The second call finds nothing left to do and returns false.
  d.write("rime_ice.custom.yaml", s::kLegacyHookOnly);
  EXPECT_TRUE(s::migrate(d.path()));
  EXPECT_FALSE(d.exists("rime_ice.custom.yaml"));
  EXPECT_EQ(value_of(d.path(), "llm_rerank/mixed_mode"), "2");
  EXPECT_FALSE(s::migrate(d.path()));
}

// ---- shared settings ---------------------------------------------------------------------------

TEST(SettingsShared, ExportAndImport) {
  // Fewer keys than the 50 a desktop read returns: settings that belong to one device, such as
  // hw_accel, are not shared. Both counts follow the field catalogue.
  EXPECT_EQ(s::shared_field_keys(s::kDesktop).size(), 45u);
  EXPECT_EQ(s::shared_field_keys(s::kAndroid).size(), 34u);
  TempDir a, b;
  ASSERT_EQ(write(a, "{\"llm_rerank/max_candidates\":12,\"zavo_ai/hw_accel\":true,"
                     "\"llm_rerank/unified/alpha\":0.25}"),
            0);
  std::string out = s::export_shared(a.path(), s::kDesktop);
  EXPECT_EQ(out.find("hw_accel"), std::string::npos);
  EXPECT_EQ(out.find("zavo_fix/hint"), std::string::npos);
  EXPECT_EQ(out.find("zavo_t9"), std::string::npos);
  // The comma after the number closes the value, so that 12 is not also found in 120.
  EXPECT_NE(out.find("\"llm_rerank/max_candidates\":12,"), std::string::npos);
  EXPECT_NE(out.find("\"llm_rerank/unified/alpha\":0.25,"), std::string::npos);
  json::Object obj;
  ASSERT_TRUE(json::parse_flat_object(out, &obj, nullptr));
  EXPECT_EQ(obj.size(), 45u);
  EXPECT_EQ(s::export_shared(a.file("missing"), s::kDesktop), "{}");

  // The old entry shows that the list is emptied by the call and not just appended to. A directory
  // that imports its own export has no changes.
  std::vector<std::string> changed{"stale"};
  EXPECT_EQ(s::import_shared(a.path(), out, s::kDesktop, &changed), 0);
  EXPECT_TRUE(changed.empty());
  // Values are compared as numbers, so 12.0 is no change to a stored 12.
  EXPECT_EQ(s::import_shared(a.path(), "{\"llm_rerank/max_candidates\":12.0}", s::kDesktop, &changed), 0);
  EXPECT_TRUE(changed.empty());

  EXPECT_EQ(s::import_shared(b.path(), out, s::kDesktop, &changed), 0);
  // Of the whole export only the values that differ from the defaults in b are listed. They come
  // in the order in which the patch file lists them, not sorted by key.
  EXPECT_EQ(changed, (std::vector<std::string>{"llm_rerank/unified/alpha", "llm_rerank/max_candidates"}));
  EXPECT_EQ(value_of(b.path(), "llm_rerank/max_candidates"), "12");
  EXPECT_EQ(value_of(b.path(), "zavo_ai/hw_accel"), "false");

  // one bad value does not stop the good one; nulls, containers and device keys are dropped
  EXPECT_EQ(s::import_shared(b.path(),
                             "{\"llm_rerank/max_candidates\":99,\"llm_rerank/typo\":false,"
                             "\"llm_rerank/unified/alpha\":null,\"llm_rerank/sentence_keep\":[1],"
                             "\"emoji_defer_filter/max_count\":{},\"zavo_ai/hw_accel\":true}",
                             s::kDesktop, &changed),
            0);
  // Unlike write_json, which refuses a whole batch with 6, the import still returns 0 here and
  // takes over what is valid. The 99 is dropped, and the earlier 12 stays.
  EXPECT_EQ(changed, (std::vector<std::string>{"llm_rerank/typo"}));
  EXPECT_EQ(value_of(b.path(), "llm_rerank/max_candidates"), "12");
  EXPECT_EQ(value_of(b.path(), "llm_rerank/unified/alpha"), "0.25");
  EXPECT_EQ(value_of(b.path(), "llm_rerank/sentence_keep"), "2");
  EXPECT_EQ(value_of(b.path(), "zavo_ai/hw_accel"), "false");

  EXPECT_EQ(s::import_shared(b.path(), "nope", s::kDesktop, &changed), 1);
  EXPECT_EQ(s::import_shared(b.file("missing"), "{}", s::kDesktop, &changed), 4);
}

// ---- grammar patch -----------------------------------------------------------------------------

TEST(GrammarPatch, CreatedAndRemovedOnlyWhenOurs) {
  TempDir user, shared;
  const std::string patch =
      "# zavo: auto (grammar model not installed)\n"
      "patch:\n"
      "  grammar/language: \"\"\n"
      "  translator/contextual_suggestions: false\n"
      "  model_badge_filter/badge: \"\"\n";
  // Pins the length of the marker, which has no line break of its own. It is compared with the
  // first line of the file to decide whether the patch is ours.
  EXPECT_EQ(std::string(s::kGrammarAutoMarker).size(), 42u);
  EXPECT_TRUE(s::sync_grammar_patch(user.path(), shared.path()));
  EXPECT_EQ(user.read("zavo_grammar.yaml"), patch);
  // The return value means that something changed on disk, so a second call with the same state
  // has to give false.
  EXPECT_FALSE(s::sync_grammar_patch(user.path(), shared.path()));
  EXPECT_EQ(names_in(user.path()), std::vector<std::string>{"zavo_grammar.yaml"});
  // a patch that cannot be written is not reported as written
  EXPECT_FALSE(s::sync_grammar_patch(user.file("missing"), shared.path()));
  EXPECT_FALSE(user.exists("missing"));

  user.write("wanxiang-lts-zh-hans.gram", "");  // empty: not installed
  EXPECT_FALSE(s::sync_grammar_patch(user.path(), shared.path()));
  EXPECT_TRUE(user.exists("zavo_grammar.yaml"));

  // A model with content in the shared folder is enough, even with the empty file still in the
  // user folder; the patch is then removed again.
  shared.write("wanxiang-lts-zh-hans.gram", "model");
  EXPECT_TRUE(s::sync_grammar_patch(user.path(), shared.path()));
  EXPECT_FALSE(user.exists("zavo_grammar.yaml"));
  EXPECT_FALSE(s::sync_grammar_patch(user.path(), shared.path()));

  // One blank after the marker makes the first line differ, so the file counts as the user's and
  // is kept even though the model is installed. In the next case only the line ending is \r\n,
  // which still counts as ours.
  user.write("zavo_grammar.yaml", "# zavo: auto (grammar model not installed) \npatch:\n");
  EXPECT_FALSE(s::sync_grammar_patch(user.path(), shared.path()));
  EXPECT_TRUE(user.exists("zavo_grammar.yaml"));
  user.write("zavo_grammar.yaml", "# zavo: auto (grammar model not installed)\r\npatch:\n");
  EXPECT_TRUE(s::sync_grammar_patch(user.path(), shared.path()));
  EXPECT_FALSE(user.exists("zavo_grammar.yaml"));
  EXPECT_FALSE(s::sync_grammar_patch("", shared.path()));
}

// ---- the C interface ---------------------------------------------------------------------------

TEST(SettingsApi, DescribeReadWrite) {
  EXPECT_EQ(zavo_settings_describe_json(nullptr), 1u);
  // Starts as a value that is not null so that a null found after a failed call proves the
  // function cleared it itself.
  char* out = reinterpret_cast<char*>(1);
  ASSERT_EQ(zavo_settings_describe_json(&out), 0u);
  std::string desc = out;
  // The text belongs to the caller and has to be released with free; it is copied into a
  // std::string first.
  std::free(out);
  int n = 0;
  // Counts the described fields by the start of their objects. The 45 match the shared desktop
  // keys, and hw_accel is missing here as it is in the export.
  for (size_t p = desc.find("{\"key\":"); p != std::string::npos; p = desc.find("{\"key\":", p + 1)) ++n;
  EXPECT_EQ(n, 45);
  EXPECT_EQ(desc.find("hw_accel"), std::string::npos);

  TempDir d;
  out = reinterpret_cast<char*>(1);
  EXPECT_EQ(zavo_settings_read_json(d.file("missing").c_str(), &out), 4u);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(zavo_settings_read_json(nullptr, &out), 1u);
  EXPECT_EQ(zavo_settings_read_json(d.path().c_str(), nullptr), 1u);

  // Remembered to show when running code is told of new settings: refused or malformed writes must
  // not move the counter, and one successful write moves it by exactly one.
  const auto gen = zavo::logic::RuntimeOverrides::change_seq();
  EXPECT_EQ(zavo_settings_write_json(d.path().c_str(), "{\"llm_rerank/max_candidates\":30}", nullptr), 6u);
  EXPECT_FALSE(d.exists("zavo_settings.yaml"));
  char* err = reinterpret_cast<char*>(1);
  EXPECT_EQ(zavo_settings_write_json(d.path().c_str(), "{\"llm_rerank/max_candidates\":30}", &err), 6u);
  ASSERT_NE(err, nullptr);
  EXPECT_STREQ(err, "{\"llm_rerank/max_candidates\":\"词语重排候选数 须在 2 到 20 之间\"}");
  std::free(err);
  EXPECT_EQ(zavo::logic::RuntimeOverrides::change_seq(), gen);
  // An error object exists only for refused values, code 6. Malformed JSON gives 1 and sets the
  // pointer to null, so callers must check it before reading.
  EXPECT_EQ(zavo_settings_write_json(d.path().c_str(), "not json", &err), 1u);
  EXPECT_EQ(err, nullptr);
  EXPECT_EQ(zavo_settings_write_json(nullptr, "{}", &err), 1u);
  EXPECT_EQ(zavo_settings_write_json(d.path().c_str(), nullptr, nullptr), 1u);

  EXPECT_EQ(zavo_settings_write_json(d.path().c_str(), "{\"llm_rerank/max_candidates\":15}", &err), 0u);
  EXPECT_EQ(err, nullptr);
  EXPECT_EQ(zavo::logic::RuntimeOverrides::change_seq(), gen + 1);
  ASSERT_EQ(zavo_settings_read_json(d.path().c_str(), &out), 0u);
  EXPECT_NE(std::string(out).find("\"llm_rerank/max_candidates\":15,"), std::string::npos);
  std::free(out);
}

namespace {

// The call returns 0 for faulty rule files too, because their problems are part of the report and
// not of the return code. The text is copied before it is freed.
std::string validate(const std::string& yaml) {
  char* out = nullptr;
  EXPECT_EQ(zavo_formula_validate_json(yaml.c_str(), &out), 0u);
  std::string r = out ? out : "";
  std::free(out);
  return r;
}

// The report of a file from which nothing was compiled: "ok" is true exactly when the error list
// is empty, and previews, counts and warnings are empty or zero. The keys are in alphabetical
// order, as the comparison is on the plain text.
std::string report_with(const std::string& errors) {
  return "{\"errors\":[" + errors + "],\"ok\":" + (errors.empty() ? "true" : "false") +
         ",\"previews\":[],\"stats\":{\"compiled_items\":0,\"inverse_rules\":0},\"warnings\":[]}";
}

// The message goes through json::quote because it can contain text from the file; code is inserted
// as it is and must not need escaping.
std::string err(int line, const char* code, const std::string& message) {
  return "{\"code\":\"" + std::string(code) + "\",\"line\":" + std::to_string(line) +
         ",\"message\":" + json::quote(message) + "}";
}

}  // namespace

TEST(SettingsApi, FormulaValidationArguments) {
  char* out = reinterpret_cast<char*>(1);
  EXPECT_EQ(zavo_formula_validate_json(nullptr, &out), 1u);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(zavo_formula_validate_json("x", nullptr), 1u);
}

TEST(SettingsApi, FormulaValidationReport) {
  struct Case {
    // A std::string, since one input is generated: 1048577 bytes, one more than 1 MiB. Of the
    // faulty encodings, \xC3 is a character cut off by the end of the file, and \xED\xA0\x80 is a
    // surrogate, which UTF-8 does not allow.
    std::string yaml;
    std::string errors;  // the report's error list
  } cases[] = {
      // nothing to compile
      {"", ""},
      {"# only a comment\n\n   \n", ""},
      {"version: 1\n", ""},
      {"version: '1'\nsets: {}\nrules: []\n", ""},
      // whole-file checks: one error at line 0, nothing else read
      {std::string(1048577, 'a'), err(0, "file_too_large", "规则文件超过 1 MiB 上限")},
      {"version: 1\n\xC3", err(0, "invalid_utf8", "规则文件包含非法 UTF-8 字节序列")},
      {"version: 1\n\xED\xA0\x80", err(0, "invalid_utf8", "规则文件包含非法 UTF-8 字节序列")},
      {"version: 1\n\x01\nfoo", err(0, "control_char", "规则文件包含非法控制字符")},
      {"version: 1\n\x7f", err(0, "control_char", "规则文件包含非法控制字符")},
      // the line reader, every problem with its line
      {"rules:\n  - id: a\n",
       err(1, "missing_version", "缺少 version: 1") + "," +
           err(2, "missing_form_or_spelling", "规则「a」必须提供 form 和 spelling（或 inverse）")},
      {"version: 2\nfoo: 1\nbar\n",
       err(1, "unknown_version", "不支持的规则版本（仅支持 version: 1）") + "," +
           err(2, "unknown_top_key", "未知顶层字段：foo") + "," + err(3, "yaml_syntax", "顶层行缺少冒号")},
      {"version: 1\n  x: 1\n\t- id: a\nsets: x\nrules: x\n",
       err(2, "yaml_syntax", "缩进行未归属到 sets 或 rules") + "," +
           err(3, "yaml_tab_indent", "缩进请使用空格，不要使用 Tab") + "," +
           err(4, "yaml_syntax", "sets 下请换行缩进定义词集") + "," +
           err(5, "yaml_syntax", "rules 下请换行缩进定义规则列表")},
      {"version: 1\nrules:\n  id: a\n  - id\n  -\n    enabled: yes\n    colour: red\n    form\n"
       "    name: \"a\\n\"\n    name: \"a\\q\"\n    name: \"a\\\"\n    name: 'a\n    name: !x\n"
       "    name: *x\n    name: a\tb\n    -form: x\n",
       err(3, "yaml_syntax", "规则字段前缺少列表项标记 -") + "," + err(4, "yaml_syntax", "规则项缺少冒号") +
           "," + err(6, "invalid_enabled", "enabled 仅支持 true 或 false") + "," +
           err(7, "unknown_rule_key", "规则中存在未知字段：colour") + "," +
           err(8, "yaml_syntax", "规则字段缺少冒号") + "," +
           err(9, "control_char", "规则值中不允许换行控制字符") + "," +
           err(10, "yaml_bad_escape", "不支持的转义序列") + "," +
           err(11, "yaml_bad_escape", "无效的转义字符") + "," + err(12, "yaml_unclosed_quote", "单引号未闭合") +
           "," + err(13, "yaml_tag_forbidden", "不允许使用 YAML 自定义标签") + "," +
           err(14, "yaml_alias_forbidden", "不允许使用 YAML 锚点或别名扩展") + "," +
           err(15, "control_char", "包含非法控制字符") + "," +
           err(16, "unknown_rule_key", "规则中存在未知字段：-form") + "," +
           err(5, "missing_rule_id", "规则缺少 id")},
      {"version: 1\nsets:\n  a\n  \"\": []\n  b: [[好, hao]]\n  b: []\n  c: x\n  d: [[a, b], [c]]\n"
       "  e: [[a, b]]]\n    - [a, b, c]\n    - x\n    - [\"a, b]\n",
       err(3, "yaml_syntax", "词集定义缺少冒号") + "," + err(4, "invalid_set_name", "词集名称不能为空") +
           "," + err(6, "duplicate_set", "词集名称重复：b") + "," +
           err(7, "yaml_set_format", "词集值必须为列表格式 [[汉字, 读音], ...]") + "," +
           err(8, "yaml_set_entry", "词集条目必须恰好包含 2 项：[汉字, 读音]") + "," +
           err(9, "yaml_syntax", "括号不匹配") + "," +
           err(10, "yaml_set_entry", "词集条目必须恰好包含 2 项：[汉字, 读音]") + "," +
           err(11, "yaml_set_entry", "词集条目必须为 [汉字, 读音] 格式") + "," +
           err(12, "yaml_syntax", "列表括号或引号未闭合") + "," +
           err(8, "invalid_set_word", "词集 d 中的「a」只支持 1 至 2 个汉字")},
      // comments: cut after a blank outside quotes only
      {"version: 1 # note\nrules:\n  - id: 'a # b'\n    name: \"x \\\" # y\"\n    form: a#b\n",
       err(3, "missing_form_or_spelling", "规则「a # b」必须提供 form 和 spelling（或 inverse）")},
      // the compiler judges sets and rules that read well
      {"version: 1\nsets:\n  叠: [[好, hao], ['看', \"kan\"]]\n    - [走, zou]\nrules:\n  - id: r\n"
       "    source: 叠\n    enabled: 0\n",
       err(6, "missing_form_or_spelling", "词集规则「r」必须提供 form 和 spelling")},
  };
  for (const auto& c : cases) {
    // A failure shows only the first 80 bytes of the input, since one of them is longer than 1
    // MiB.
    EXPECT_EQ(validate(c.yaml), report_with(c.errors)) << c.yaml.substr(0, 80);
  }
  // a file that compiles comes back with its previews and counts
  EXPECT_EQ(validate("version: 1\nrules:\n  - id: a\n    form: 啊\n    spelling: a\n"),
            "{\"errors\":[],\"ok\":true,\"previews\":[{\"compact_spelling\":\"a\",\"conflict_note\":"
            "\"\",\"has_conflict\":false,\"kind\":\"alias\",\"rule_id\":\"a\",\"semantic\":\"\","
            "\"spelling\":\"a\",\"surface\":\"啊\"}],\"stats\":{\"compiled_items\":1,"
            "\"inverse_rules\":0},\"warnings\":[]}");
}

TEST(SettingsWrite, WaitsForAnotherProcessMidWrite) {
  TempDir d;
  // Another process (the input method's device sync, say) is in its read-merge-write cycle: it
  // holds the directory lock through its own open file description.
  int other = ::open(d.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(other, LOCK_EX), 0);
  // Whether the thread has reached the lock by the time of the write below does not matter: it
  // cannot start its cycle before the descriptor is closed, and by then the other file is
  // complete.
  std::thread writer([&] { EXPECT_EQ(write(d, "{\"llm_rerank/typo\":false}"), 0); });
  // write_atomic replaces the file without asking for the folder's lock; if it did, it would wait
  // here for the lock this very thread holds.
  ASSERT_TRUE(s::write_atomic(d.file("zavo_settings.yaml"),
                              kHeader + "  \"llm_rerank/max_candidates\": 12\n"));
  ::close(other);
  writer.join();
  // the waiting writer merged into the other process's file instead of overwriting it
  EXPECT_EQ(value_of(d.path(), "llm_rerank/max_candidates"), "12");
  // Both values are present only if the writer read the file after it got the lock. Had it read
  // before waiting, the 12 would be lost.
  EXPECT_EQ(value_of(d.path(), "llm_rerank/typo"), "false");
}

TEST(SettingsWrite, ConcurrentWritersKeepEachOthersValues) {
  TempDir d;
  const char* keys[] = {"llm_rerank/max_candidates", "recent_boost_filter/window_hours",
                        "llm_rerank/long_sentence_keep", "emoji_defer_filter/max_count"};
  // Separate processes (the settings program and the input method): only the folder's file lock
  // stands between their read-merge-write cycles, not the mutex of one process.
  std::vector<pid_t> children;
  // One child for each entry of keys, so no two of them write the same setting and a missing value
  // can only come from a lost merge.
  for (int t = 0; t < 4; ++t) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // A failed gtest check in the child would not reach the parent, so failures are counted and
    // passed on as the exit status. _exit ends the child at once, without running the rest of the
    // tests or the exit handlers inherited from the parent.
    if (pid == 0) {
      int failures = 0;
      for (int i = 0; i < 20; ++i) {
        // The values run from 3 to 7 over and over. The last round has i = 19, and 3 + 19 % 5 = 7,
        // which is the value expected for all four keys at the end.
        std::string batch = "{" + json::quote(keys[t]) + ":" + std::to_string(3 + (i % 5)) + "}";
        std::string err;
        if (s::write_json(d.path(), batch, &err, s::kDesktop) != 0) ++failures;
      }
      ::_exit(failures == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // The exit status has a meaning only if the child ended normally, so that is asked first; a
    // crashed child fails the check as well.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // every writer's last value survives the others' read-merge-write cycles
  for (const char* k : keys) EXPECT_EQ(value_of(d.path(), k), "7") << k;
}

// Undoing an import killed while it saved the appearance: its temporaries go, older versions'
// too, but not one a save running now holds.
TEST(SettingsImportUndo, RemovesTheAppearanceTemporariesNoWriterHolds) {
  TempDir d;
  std::filesystem::create_directories(d.file(s::kImportUndoDir));
  // Carries the id of this running process, like the temporary file of a save that is still going
  // on.
  const std::string live = "appearance.json.tmp." + std::to_string(::getpid()) + ".1";
  const struct {
    std::string name;
    bool removed;
  } cases[] = {{"appearance.json.tmp.99999999.0", true}, {".appearance.json.Ab12Cd", true}, {live, false}};
  // All three files have the same content, so only the name and the lock can decide which of them
  // is removed.
  for (const auto& c : cases) d.write(c.name, "{");
  // The lock has to stay until after the checks: the descriptor is therefore closed at the very
  // end, and an earlier close would release it.
  const int held = ::open(d.file(live).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  s::recover_import(d.path());
  for (const auto& c : cases) EXPECT_EQ(d.exists(c.name), !c.removed) << c.name;
  // The undo folder itself goes too, so the interrupted import is dealt with once and not again at
  // the next start.
  EXPECT_FALSE(d.exists(s::kImportUndoDir));
  ::close(held);
}
