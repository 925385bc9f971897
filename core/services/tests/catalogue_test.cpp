/*
 * Pins down the table of settings fields, the JSON that describes it for a profile and device, and
 * the rules for shortcut values. The description tests build one JSON array per case and then
 * count objects or look for exact fragments in it, so member order, number format and the Chinese
 * texts are all part of what is checked. The shortcut tests go from syntax through the canonical
 * form to the full check of a value, whose result carries either the accepted text or the message
 * for the user. The tests share no state, so their order does not matter.
 */
#include "core/services/settings/catalogue.h"

#include <gtest/gtest.h>

#include <string>

#include "core/services/json/flat_json.h"
#include "core/services/settings/keys.h"

namespace s = zavo::input::settings;
namespace json = zavo::input::json;

namespace {

// Counts fields by the text that opens each object. The search goes on at p + 1 because the match
// at p would otherwise be found again without end.
int count_objects(const std::string& array) {
  int n = 0;
  for (size_t p = array.find("{\"key\":"); p != std::string::npos; p = array.find("{\"key\":", p + 1))
    ++n;
  return n;
}

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

}  // namespace

// A row added to or removed from the table has to be matched by new totals here and in the
// per-profile counts below.
TEST(Catalogue, TableShape) {
  EXPECT_EQ(s::kFields.size(), 50u);
  int keys = 0;
  for (const auto& f : s::kFields) {
    if (f.type == s::FieldType::Key) {
      ++keys;
      EXPECT_NE(f.default_key, nullptr) << f.key;
      EXPECT_TRUE(s::valid_key_spec(f.default_key)) << f.key;
    }
    // Holds in both directions: a Choice row must have options, and a row of another type must
    // have none.
    EXPECT_EQ(f.options != nullptr, f.type == s::FieldType::Choice) << f.key;
    // The condition is true for an empty help on a row other than kMixedMode, and that is what is
    // refused. Mixed mode may leave its help empty because its texts sit in option_help, one for
    // each option.
    EXPECT_NE(std::string(f.help).empty() && std::string(f.key) != s::kMixedMode, true) << f.key;
  }
  EXPECT_EQ(keys, 11);
}

TEST(Catalogue, DescribePerProfile) {
  s::DeviceAvailability none;
  std::string desk = s::describe_json(none, s::kDesktop);
  // With 50 rows in the table, 46 objects mean that four rows are left out for the desktop.
  // zavo_t9/enabled is one of them, as the Android description below does contain it.
  EXPECT_EQ(count_objects(desk), 46);
  EXPECT_TRUE(has(desk, "\"key\":\"zavo_ai/hw_accel\""));
  EXPECT_FALSE(has(desk, "zavo_t9/enabled"));
  EXPECT_FALSE(has(desk, "zavo_fix/hint"));
  EXPECT_FALSE(has(desk, "zavo_fix/predict"));
  EXPECT_TRUE(has(desk,
                  "{\"key\":\"llm_rerank/max_candidates\",\"group\":\"AI 排序\",\"type\":\"int\","
                  "\"label\":\"词语重排候选数\",\"help\":\"参与 AI 评分与重排的词语候选数量，不影响"
                  "整句候选数量。\",\"default\":10,\"min\":2,\"max\":20,\"step\":1}"));
  EXPECT_TRUE(has(desk, "\"key\":\"zavo_ai/fuzzy_penalty\",\"group\":\"AI 排序\",\"type\":\"float\""));
  // A whole default of a float field is written as 3, without a decimal point, while its step
  // keeps the shortest form 0.1.
  EXPECT_TRUE(has(desk, "\"default\":3,\"min\":0,\"max\":10,\"step\":0.1}"));
  EXPECT_TRUE(has(desk, "\"default\":0.05,\"min\":0,\"max\":2,\"step\":0.01}"));
  EXPECT_TRUE(has(desk, "\"label\":\"GPU 加速\""));
  // Flags are written only after the default and in a fixed order, here safe before device; a
  // changed order breaks these comparisons even if the JSON means the same.
  EXPECT_TRUE(has(desk, "CPU。\",\"default\":false,\"safe\":true,\"device\":true}"));
  EXPECT_TRUE(has(desk, "\"default\":\"Control+Alt+grave\",\"safe\":true}"));
  // mixed mode: profile default, options and their help
  EXPECT_TRUE(has(desk,
                  "{\"key\":\"llm_rerank/mixed_mode\",\"group\":\"中英混输\",\"type\":\"choice\","
                  "\"label\":\"混输模式\",\"help\":\"\",\"default\":1,\"safe\":true,"
                  "\"options\":[\"关闭\",\"仅大写开头\",\"大小写\"],\"option_help\":[\"关闭：不识别拼音"
                  "中混入的英文单词。\",\"仅大写开头：识别以大写字母开头的英文单词，如 Claude。\","
                  "\"大小写：识别大小写英文单词，如 Claude、bug，偶尔可能将拼音误识别为英文。\"],"
                  "\"min\":0,\"max\":2,\"step\":1}"));
  json::Object dummy;
  // The description is an array and the parser takes only an object at the top, so the array is
  // wrapped as the value of one member to prove that it is well-formed.
  std::string wrapped = "{\"a\":" + desk + "}";
  EXPECT_TRUE(json::parse_flat_object(wrapped, &dummy, nullptr));

  std::string android = s::describe_json(none, s::kAndroid);
  EXPECT_EQ(count_objects(android), 35);
  EXPECT_FALSE(has(android, "key_binder/"));
  EXPECT_FALSE(has(android, "llm_rerank/mixed_mode"));
  EXPECT_FALSE(has(android, "zavo_ai/crash_breaker"));
  EXPECT_TRUE(has(android, "\"key\":\"zavo_t9/enabled\""));
  EXPECT_TRUE(has(android, "需要重新部署才会生效。\",\"default\":false,\"safe\":true,\"device\":true}"));
  EXPECT_TRUE(has(android, "点按即可上屏。\",\"default\":true,\"experimental\":true,\"safe\":true}"));
}

// Hidden wins over unavailable: llm_rerank/typo is in both lists and must be gone, which leaves 46
// - 2 = 44 objects. A field that is only unavailable stays in the list with its help replaced by
// the reason, and of two reasons for one key the later one counts.
TEST(Catalogue, Availability) {
  s::DeviceAvailability a;
  a.hidden = {"zavo_ai/hw_accel", "llm_rerank/typo"};
  a.unavailable = {{"llm_rerank/typo", "x"},
                   {"zavo_personal/recent", "first"},
                   {"zavo_personal/recent", "second"}};
  std::string out = s::describe_json(a, s::kDesktop);
  EXPECT_EQ(count_objects(out), 44);
  EXPECT_FALSE(has(out, "llm_rerank/typo"));
  EXPECT_TRUE(has(out,
                  "\"label\":\"最近使用优先\",\"help\":\"second\",\"default\":true,"
                  "\"available\":false,\"safe\":true}"));
}

// Modifiers are accepted by their full names only and in free order, and the key must be a name:
// plus is valid where the character + is not. The length limit is 64 characters, with 65 refused.
TEST(Keys, ValidSpec) {
  struct Case {
    const char* shortcut;
    bool valid;
  } cases[] = {
      {"Control+d", true},        {"bracketleft", true},    {"Control+plus", true},
      {"Control++", false},       {"Control+ d", false},    {"Control+\"", false},
      {"Ctrl+d", false},          {"", false},              {"+d", false},
      {"Control+", false},        {"a'b", false},           {"a\\b", false},
      {"Shift+Control+Alt+Super+F4", true},
  };
  for (const auto& c : cases) EXPECT_EQ(s::valid_key_spec(c.shortcut), c.valid) << c.shortcut;
  EXPECT_TRUE(s::valid_key_spec(std::string(64, 'a')));
  EXPECT_FALSE(s::valid_key_spec(std::string(65, 'a')));
}

// The canonical form is the modifier letters in a fixed order, a bar and the key, so that two
// spellings of one shortcut compare equal. Super+Alt+x gives AW|x whatever the order typed, and
// Shift+exclam gives S|1 like Shift+1. Letters are lowered only together with Shift: Control+D
// keeps its D. Unknown modifiers are dropped and Control++ is taken, so this form does not replace
// the syntax check.
TEST(Keys, Canonical) {
  struct Case {
    const char* shortcut;
    const char* canon;
  } cases[] = {
      {"Control+d", "C|d"},          {"{Control+d}", "C|d"},       {"Control+D", "C|D"},
      {"Control+Shift+3", "CS|3"},   {"bracketleft", "|["},        {"Shift+A", "S|a"},
      {"Shift+exclam", "S|1"},       {"Control++", "C|+"},         {"Super+Alt+x", "AW|x"},
      {"Return", "|Return"},         {"Shift+braceleft", "S|["},   {"Foo+x", "|x"},
  };
  for (const auto& c : cases) EXPECT_EQ(s::canonical_key(c.shortcut), c.canon) << c.shortcut;
}

TEST(Keys, ValueCheckMessages) {
  // The result of find_field is dereferenced at once, so a key used below has to exist in the
  // table.
  auto check = [](const char* key, json::Value v) {
    return s::check_key_value(*s::find_field(key), v);
  };
  auto str = [](const char* t) {
    json::Value v;
    // Kind 3 marks a string; the number case further down uses kind 2.
    v.kind = 3;
    v.text = t;
    return v;
  };
  struct Case {
    const char* key;
    const char* shortcut;
    const char* message;  // null: accepted
  } cases[] = {
      {"key_binder/pin_cand", "Shift+A", "置顶 与“输入拼音”的按键相同"},
      {"key_binder/pin_cand", "Shift+a", "置顶 与“输入拼音”的按键相同"},
      {"key_binder/pin_cand", "A", "置顶 与“输入拼音”的按键相同"},
      {"key_binder/pin_cand", "Shift+1", "置顶 与“输入标点”的按键相同"},
      {"key_binder/pin_cand", "Shift+exclam", "置顶 与“输入标点”的按键相同"},
      {"key_binder/pin_cand", "3", "置顶 与“选词”的按键相同"},
      {"key_binder/pin_cand", "minus", "置顶 与“翻页”的按键相同"},
      {"key_binder/pin_cand", "Control+space", "置顶 与“系统切换输入法”的按键相同"},
      {"key_binder/pin_cand", "Shift+Tab", "置顶 与“移到上一个音节”的按键相同"},
      {"key_binder/pin_cand", "bracketleft", nullptr},
      {"key_binder/pin_cand", "Ctrl+t", "置顶 不是有效的快捷键"},
      {"key_binder/switcher", "F4", nullptr},
      {"key_binder/toggle_ai_rerank", "F4", "AI 排序开关 与“方案菜单”的按键相同"},
      {"key_binder/toggle_ascii_punct", "Shift+3",
       "中英标点 需要带 Ctrl、Alt 等修饰键，或使用 F1～F12"},
      {"key_binder/toggle_ascii_punct", "Control+Shift+3", nullptr},
      {"key_binder/toggle_ascii_punct", "F12", nullptr},
      {"key_binder/toggle_ascii_punct", "F1x", nullptr},
      {"key_binder/toggle_ascii_punct", "F", "中英标点 需要带 Ctrl、Alt 等修饰键，或使用 F1～F12"},
      {"key_binder/toggle_ascii_punct", "F123", "中英标点 需要带 Ctrl、Alt 等修饰键，或使用 F1～F12"},
  };
  // The verdict depends on the field as well as the shortcut. F4 passes for the switcher but is
  // refused for toggle_ai_rerank as the key of the scheme menu, and pin_cand takes a bare
  // bracketleft while toggle_ascii_punct wants a modifier, for which Shift alone does not count.
  for (const auto& c : cases) {
    s::KeyCheck r = check(c.key, str(c.shortcut));
    if (c.message) {
      EXPECT_FALSE(r.ok) << c.shortcut;
      EXPECT_EQ(r.value, c.message) << c.shortcut;
    } else {
      EXPECT_TRUE(r.ok) << c.shortcut << ": " << r.value;
      // An accepted shortcut comes back as it was typed, not in its canonical form.
      EXPECT_EQ(r.value, c.shortcut);
    }
  }
  json::Value num;
  num.kind = 2;
  EXPECT_EQ(check("key_binder/drop_cand", num).value, "删词 须为快捷键字符串");
  // Blanks and tabs around the shortcut are cut off before the check, and the trimmed text is the
  // one returned.
  s::KeyCheck trimmed = check("key_binder/drop_cand", str("  Control+k \t"));
  EXPECT_TRUE(trimmed.ok);
  EXPECT_EQ(trimmed.value, "Control+k");
}
