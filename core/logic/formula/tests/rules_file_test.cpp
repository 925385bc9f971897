// The rules file reader, seen through the compiler's errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/logic/formula/compile.h"
#include "core/logic/formula/rules_reader.h"

namespace zavo::logic {
namespace {

// A diagnostic reduced to the parts compared here; the severity is left out.
struct Diag {
  int line;
  std::string code, message;
  // Needed to compare whole vectors of these in one expectation.
  bool operator==(const Diag& o) const {
    return line == o.line && code == o.code && message == o.message;
  }
};

// Lets the test library print a readable line for a mismatch instead of raw bytes. It has to stay
// in the namespace of Diag to be found.
std::ostream& operator<<(std::ostream& os, const Diag& d) {
  return os << d.line << ' ' << d.code << ' ' << d.message;
}

// Runs the whole compiler, so the result holds the reader's errors together with those found later
// in the rules that were read.
std::vector<Diag> errors_of(const std::string& yaml) {
  std::vector<Diag> out;
  for (const auto& d : compile_variants_yaml(yaml, 1).errors) out.push_back({d.line, d.code, d.message});
  return out;
}

TEST(RulesFile, LineProblemsAreAllReportedWithTheirLines) {
  struct Case {
    std::string yaml;
    std::vector<Diag> errors;
  } cases[] = {
      // nothing to compile, although there is no version line
      {"", {}},
      {"# only a comment\n\n   \n", {}},
      {"version: 1\n", {}},
      {"version: '1'\nsets: {}\nrules: []\n", {}},
      {"version: \"1\"\n", {}},
      {"version: 1.0\n", {{1, "unknown_version", "不支持的规则版本（仅支持 version: 1）"}}},
      // whole-file checks: one error at line 0 and nothing else read
      {"version: 1\n\xC3", {{0, "invalid_utf8", "规则文件包含非法 UTF-8 字节序列"}}},
      {"version: 1\n\xED\xA0\x80", {{0, "invalid_utf8", "规则文件包含非法 UTF-8 字节序列"}}},
      {std::string("version: 1\n\0\nfoo", 15), {{0, "control_char", "规则文件包含非法控制字符"}}},
      {"version: 1\n\f", {{0, "control_char", "规则文件包含非法控制字符"}}},
      {"version: 1\n\x7f", {{0, "control_char", "规则文件包含非法控制字符"}}},
      // a TAB in a comment or after the indentation passes the whole-file check
      {"version: 1 #\tnote\nrules:\n  -\tid: a\n    form: 啊\n    spelling: a\n", {}},
      // missing version only when nothing else is wrong
      {"rules:\n  - id: a\n    form: 啊\n    spelling: a\n", {{1, "missing_version", "缺少 version: 1"}}},
      {"rules:\n  - id: a\n    colour: red\n",
       {{3, "unknown_rule_key", "规则中存在未知字段：colour"},
        {2, "missing_form_or_spelling", "规则「a」必须提供 form 和 spelling（或 inverse）"}}},
      {"version: 2\nfoo: 1\nbar\n",
       {{1, "unknown_version", "不支持的规则版本（仅支持 version: 1）"},
        {2, "unknown_top_key", "未知顶层字段：foo"},
        {3, "yaml_syntax", "顶层行缺少冒号"}}},
      {"version: 1\nrules:\n- id: a\n", {{3, "unknown_top_key", "未知顶层字段：- id"}}},
      {"version: 1\n  x: 1\n\t- id: a\nsets: x\nrules: x\n",
       {{2, "yaml_syntax", "缩进行未归属到 sets 或 rules"},
        {3, "yaml_tab_indent", "缩进请使用空格，不要使用 Tab"},
        {4, "yaml_syntax", "sets 下请换行缩进定义词集"},
        {5, "yaml_syntax", "rules 下请换行缩进定义规则列表"}}},
      // rule lines and scalars
      {"version: 1\nrules:\n  id: a\n  - id\n  -\n    id: b\n    form: 啊\n    spelling: a\n"
       "    enabled: yes\n    colour: red\n    form\n"
       "    name: \"a\\n\"\n    name: \"a\\x\"\n    name: \"a\\\"\n    name: 'a\n    name: !x\n"
       "    name: *x\n    name: a\tb\n    name: \"a\\tb\"\n    -form: x\n",
       {{3, "yaml_syntax", "规则字段前缺少列表项标记 -"},
        {4, "yaml_syntax", "规则项缺少冒号"},
        {9, "invalid_enabled", "enabled 仅支持 true 或 false"},
        {10, "unknown_rule_key", "规则中存在未知字段：colour"},
        {11, "yaml_syntax", "规则字段缺少冒号"},
        {12, "control_char", "规则值中不允许换行控制字符"},
        {13, "yaml_bad_escape", "不支持的转义序列"},
        {14, "yaml_bad_escape", "无效的转义字符"},
        {15, "yaml_unclosed_quote", "单引号未闭合"},
        {16, "yaml_tag_forbidden", "不允许使用 YAML 自定义标签"},
        {17, "yaml_alias_forbidden", "不允许使用 YAML 锚点或别名扩展"},
        {18, "control_char", "包含非法控制字符"},
        {19, "control_char", "包含非法控制字符"},
        {20, "unknown_rule_key", "规则中存在未知字段：-form"}}},
      // set headers and items
      {"version: 1\nsets:\n  a\n  \"\": []\n  b: [[好, hao]]\n  b: []\n  c: x\n  d: [[好, hao], [c]]\n"
       "  e: [[好, hao]]]\n    - [好, hao, c]\n    - x\n    - [\"a, b]\n  f: [[好, hao],, [好, hao]]\n"
       "  g: [[好, hao]]\n  - [好, hao]\n",
       {{3, "yaml_syntax", "词集定义缺少冒号"},
        {4, "invalid_set_name", "词集名称不能为空"},
        {6, "duplicate_set", "词集名称重复：b"},
        {7, "yaml_set_format", "词集值必须为列表格式 [[汉字, 读音], ...]"},
        {8, "yaml_set_entry", "词集条目必须恰好包含 2 项：[汉字, 读音]"},
        {9, "yaml_syntax", "括号不匹配"},
        {10, "yaml_set_entry", "词集条目必须恰好包含 2 项：[汉字, 读音]"},
        {11, "yaml_set_entry", "词集条目必须为 [汉字, 读音] 格式"},
        {12, "yaml_syntax", "列表括号或引号未闭合"},
        {13, "yaml_set_entry", "词集条目必须为 [汉字, 读音] 格式"},
        {15, "yaml_syntax", "词集定义缺少冒号"}}},
  };
  for (const auto& c : cases) {
    // Order counts as well as content. The message shows just the first 80 bytes of the file,
    // enough to tell the cases apart.
    EXPECT_EQ(errors_of(c.yaml), c.errors) << c.yaml.substr(0, 80);
  }
}

TEST(RulesFile, SizeBound) {
  // The version line takes 11 bytes, so the spaces fill the file to exactly 1,048,576. That size
  // is still read, and a last line of blanks is no error.
  std::string big = "version: 1\n" + std::string(1048576 - 11, ' ');
  FormulaCompileResult r = compile_variants_yaml(big, 1);
  EXPECT_TRUE(r.ok);
  big.push_back(' ');
  EXPECT_EQ(errors_of(big), (std::vector<Diag>{{0, "file_too_large", "规则文件超过 1 MiB 上限"}}));
}

TEST(RulesFile, ErrorsOfAMillionBadLinesAreCapped) {
  std::string bad;
  while (bad.size() + 2 <= 1048576) bad += "x\n";
  std::vector<Diag> errors = errors_of(bad);
  ASSERT_EQ(errors.size(), 10000u);
  EXPECT_EQ(errors.back(), (Diag{10000, "yaml_syntax", "顶层行缺少冒号"}));
}

// Calls the reader directly, so rules that would not compile, such as the second one with nothing
// but a source, can be looked at as they were read.
TEST(RulesFile, ReadsRulesAndSets) {
  const std::string yaml =
      "version: 1 # note\n"
      "sets:\n"
      "  '叠': [[好, hao], ['看', \"kan\"],]\n"
      "    - [走, zou]\n"
      "  b: []\n"
      "  b: [[坐, zuo]]\n"
      "    - [跑, pao]\n"
      "rules:\n"
      "  - id: 'a # b'\n"
      "    name: \"x \\\" # y\"\n"
      "    form: a#b # cut here\n"
      "    enabled: 0\n"
      "    enabled: 1\n"
      "    form: 'it''s'\n"
      "  -\n"
      "   source: 叠\n";
  formula::ParsedRules parsed;
  FormulaCompileResult result;
  // The outcome is read even though the file has an error: a duplicate set is reported and the
  // reading goes on.
  ASSERT_EQ(formula::read_rules_file(yaml, parsed, result), formula::ReadOutcome::read);
  ASSERT_EQ(result.errors.size(), 1u);
  EXPECT_EQ(result.errors[0].code, "duplicate_set");
  // Names stand in the order in which they first appear, and the repeated header adds no second
  // entry.
  ASSERT_EQ(parsed.set_order, (std::vector<std::string>{"叠", "b"}));
  const auto& items = parsed.sets["叠"];
  // The inline list and the indented items below it make one list: two and one. The comma at the
  // end of the inline list adds no empty item.
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].word, "好");
  EXPECT_EQ(items[1].word, "看");
  EXPECT_EQ(items[1].reading, "kan");
  // An inline item has the line of its header, an indented one its own line.
  EXPECT_EQ(items[1].line, 3);
  EXPECT_EQ(items[2].word, "走");
  EXPECT_EQ(items[2].line, 4);
  // the duplicate header is ignored: its item goes to the set current before it
  EXPECT_TRUE(parsed.sets["b"].size() == 1 && parsed.sets["b"][0].word == "跑");
  ASSERT_EQ(parsed.rules.size(), 2u);
  const auto& a = parsed.rules[0];
  EXPECT_EQ(a.line, 9);
  // A # inside quotes is part of the value and does not start a comment.
  EXPECT_EQ(a.id, "a # b");
  EXPECT_EQ(a.name, "x \" # y");
  // When a key is repeated the last value wins. Two single quotes inside a single-quoted value
  // stand for one.
  EXPECT_EQ(a.form, "it's");
  EXPECT_TRUE(a.enabled);
  // The flags tell whether a key was present, which lets the compiler tell an empty value from a
  // missing one.
  EXPECT_TRUE(a.has_id && a.has_form && !a.has_source && !a.has_spelling);
  EXPECT_EQ(parsed.rules[1].line, 15);
  EXPECT_TRUE(parsed.rules[1].has_source);
}

TEST(RulesFile, CrLfReadsLikeLf) {
  // The last line is wrong on purpose, so that there is an error whose line number can be compared
  // between the two forms.
  const std::string lf =
      "version: 1\nrules:\n  - id: a\n    form: 啊\n    spelling: a\n  - id\n";
  std::string crlf;
  for (char c : lf) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  EXPECT_EQ(errors_of(crlf), errors_of(lf));
  // Without this check the comparison above would also pass if neither file gave an error.
  EXPECT_EQ(errors_of(lf).size(), 1u);
}

TEST(RulesFile, ScalarsAndFlowLists) {
  std::string out, code, message;
  // Blanks outside the quotes are dropped and each doubled quote becomes one.
  EXPECT_TRUE(formula::parse_yaml_scalar("  'a''b''' ", out, code, message));
  EXPECT_EQ(out, "a'b'");
  EXPECT_TRUE(formula::parse_yaml_scalar("\"a\\\\b\\\"c\"", out, code, message));
  EXPECT_EQ(out, "a\\b\"c");
  // Without a quote or another special mark at its start, a value keeps colons, brackets and inner
  // quotes as they are.
  EXPECT_TRUE(formula::parse_yaml_scalar("a: [b] 'c'", out, code, message));
  EXPECT_EQ(out, "a: [b] 'c'");
  EXPECT_FALSE(formula::parse_yaml_scalar("\"", out, code, message));
  EXPECT_EQ(message, "双引号未闭合");
  // The views own no text, so what they point to must outlive them. The literals used below last
  // for the whole run.
  std::vector<std::string_view> items;
  EXPECT_TRUE(formula::split_flow_items("", items, code, message));
  EXPECT_TRUE(items.empty());
  // A comma separates only outside brackets and quotes, and an escaped quote does not end a quoted
  // part. The final comma adds no empty item. The pieces keep their quotes and brackets, which are
  // left for a later step to take off.
  EXPECT_TRUE(formula::split_flow_items("[a, b], 'c,d', \"e\\\",f\",", items, code, message));
  EXPECT_EQ(items, (std::vector<std::string_view>{"[a, b]", "'c,d'", "\"e\\\",f\""}));
}

}  // namespace
}  // namespace zavo::logic
