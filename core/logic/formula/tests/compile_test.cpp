// Compilation of sets and rules into the snapshot, with its errors, warnings and previews.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/logic/formula/compile.h"
#include "core/logic/text.h"

namespace zavo::logic {
namespace {

std::string rules(const std::string& body) { return "version: 1\nrules:\n" + body; }

// Builds one list item from unquoted values, so braces and bad syllables reach the compiler as
// they stand. The extra text follows the spelling and must be whole lines, indented by four spaces
// and ended by a newline, or it would run into the next item.
std::string alias(const std::string& id, const std::string& form, const std::string& spelling,
                  const std::string& extra = "") {
  return "  - id: " + id + "\n    form: " + form + "\n    spelling: " + spelling + "\n" + extra;
}

// A count of zero or less gives an empty string.
std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Drops line and severity, so a comparison with the result checks the codes, the messages, their
// number and their order. Tests that care about lines read them from the diagnostics themselves.
std::vector<std::string> codes(const std::vector<FormulaDiagnostic>& list) {
  std::vector<std::string> out;
  for (const auto& d : list) out.push_back(d.code + " " + d.message);
  return out;
}

// A key counts by being present, not by its value: AABB with an empty form is refused just like
// one with text in it, and an empty inverse is an unknown template rather than a plain rule. An
// empty id, however, counts as no id. Two cases pass a limit: 33 * 3 letters make 99 characters
// against 32, and two placeholders with 15 more syllables make 17 against 16.
TEST(FormulaCompile, RuleErrors) {
  struct Case {
    std::string yaml;
    std::string error;  // "code message" of the one error
  } cases[] = {
      {rules("  - form: 啊\n    spelling: a\n"), "missing_rule_id 规则缺少 id"},
      {rules("  - id: ''\n    form: 啊\n    spelling: a\n"), "missing_rule_id 规则缺少 id"},
      {rules(alias("r", "啊", "a") + alias("r", "阿", "a")), "duplicate_rule_id 规则 id 重复：r"},
      {rules(alias("r", "啊", "a", "    context: both\n")),
       "invalid_context 规则「r」的 context 仅支持 surface 或 source"},
      {rules(alias("r", "啊", "a", "    context: source\n")),
       "context_source_without_source 无词集来源的规则不能将 context 设为 source"},
      {rules("  - id: r\n    form: 啊\n"),
       "missing_form_or_spelling 规则「r」必须提供 form 和 spelling（或 inverse）"},
      {rules(alias("r", "啊{1}", "a")),
       "unexpected_placeholder 规则「r」form：无词集来源的规则不允许使用变量占位符"},
      {rules(alias("r", "啊", "a}")), "invalid_placeholder 规则「r」spelling：模板中存在多余的右花括号"},
      {rules(alias("r", "啊", "xa")), "invalid_syllable 规则「r」含非法拼音音节：xa"},
      {rules(alias("r", "啊", "A")), "invalid_syllable 规则「r」含非法拼音音节：A"},
      {rules(alias("r", std::string(33 * 3, 'a'), "a")), "output_length_invalid 规则「r」输出长度需在 1 至 32 个字符之间"},
      {rules("  - id: r\n    source: nope\n    form: x\n    spelling: a\n"),
       "unknown_source_set 规则「r」引用了不存在的词集：nope"},
      {"version: 1\nsets:\n  s: []\nrules:\n  - id: r\n    source: s\n    form: x\n",
       "missing_form_or_spelling 词集规则「r」必须提供 form 和 spelling"},
      {rules("  - id: r\n    inverse: AABB\n    source: s\n"),
       "invalid_inverse_rule 可逆模板规则不能同时指定 source"},
      {rules("  - id: r\n    inverse: AABB\n    form:\n"),
       "invalid_inverse_rule 内建可逆模板 AABB 不能同时指定 form 或 spelling"},
      {rules("  - id: r\n    inverse: AA又BB\n    spelling: a\n"),
       "invalid_inverse_rule 内建可逆模板 AA又BB 不能同时指定 form 或 spelling"},
      {rules("  - id: r\n    inverse:\n"), "unknown_inverse 不支持的可逆模板（支持 AA又BB、AABB、custom）："},
      {rules("  - id: r\n    inverse: custom\n    form: '{1}'\n"),
       "missing_form_or_spelling 自定义二字词重组规则必须提供 form 和 spelling"},
      {rules("  - id: r\n    inverse: custom\n    form: '{1}{3}'\n    spelling: '{1} {2}'\n"),
       "placeholder_out_of_range 规则「r」form：仅支持 {1} 和 {2} 变量占位符"},
      {rules("  - id: r\n    inverse: custom\n    form: '{1}{'\n    spelling: '{1} {2}'\n"),
       "invalid_placeholder 规则「r」form：模板中的花括号未闭合"},
      {rules("  - id: r\n    inverse: custom\n    form: '{1}{2}'\n    spelling: '{1} {2} qq'\n"),
       "invalid_syllable 规则「r」含非法拼音音节：qq"},
      {rules("  - id: r\n    inverse: custom\n    form: '{1}{2}'\n    spelling: '{1} {1}'\n"),
       "inverse_missing_vars 自定义二字词重组规则的读音必须同时包含 {1} 和 {2}"},
      {rules("  - id: r\n    inverse: custom\n    form: '{1}{2}'\n    spelling: '{1} {2}" + repeat(" a", 15) + "'\n"),
       "too_many_syllables 规则「r」音节数需在 1 至 16 之间"},
  };
  for (const auto& c : cases) {
    FormulaCompileResult r = compile_variants_yaml(c.yaml, 1);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.snapshot, nullptr);
    // Comparing with a list of one also catches a second error that merely follows from the first.
    EXPECT_EQ(codes(r.errors), std::vector<std::string>{c.error}) << c.yaml;
  }
}

// Both limits are inclusive: 16 syllables and 32 characters compile, 17 and 33 do not. For a rule
// without a set the two counts need not agree, as 32 characters with 16 syllables show.
TEST(FormulaCompile, LimitsOfSpellingAndSurface) {
  // Puts the space before every syllable but the first, so syllables(3) is "ma ma ma".
  auto syllables = [](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += i ? " ma" : "ma";
    return s;
  };
  // These 32 characters take 96 bytes in UTF-8, so a limit counted in bytes would refuse them.
  std::string han32;
  for (int i = 0; i < 32; ++i) han32 += "好";
  FormulaCompileResult ok = compile_variants_yaml(rules(alias("r", han32, syllables(16))), 1);
  ASSERT_TRUE(ok.ok);
  EXPECT_EQ(ok.snapshot->compiled_items, 1u);
  // One limit is broken at a time: here the surface still has its allowed 32 characters, and below
  // the spelling is a single syllable.
  EXPECT_EQ(codes(compile_variants_yaml(rules(alias("r", han32, syllables(17))), 1).errors),
            std::vector<std::string>{"too_many_syllables 规则「r」音节数需在 1 至 16 之间"});
  EXPECT_EQ(codes(compile_variants_yaml(rules(alias("r", han32 + "好", "ma")), 1).errors),
            std::vector<std::string>{"output_length_invalid 规则「r」输出长度需在 1 至 32 个字符之间"});
}

// No rule uses these sets, and their items are checked all the same. Each bad item gets its own
// error and reading goes on, so the errors follow the order of the file. A reading needs one
// syllable per character, in lower case and without tone marks.
TEST(FormulaCompile, SetItemsAndPolyphones) {
  const std::string yaml =
      "version: 1\n"
      "sets:\n"
      "  s: [[好, hao], [好, hǎo], [好, hao]]\n"  // line 3
      "    - [好, hao]\n"
      "    - [好好好, hao hao hao]\n"
      "    - [a, a]\n"
      "    - ['', a]\n"
      "    - [明白, ming bai bai]\n"  // line 8
      "    - [明白, Ming bai]\n"
      "    - [好, hao]\n"
      "  t: [[好, hao]]\n";
  FormulaCompileResult r = compile_variants_yaml(yaml, 1);
  EXPECT_EQ(codes(r.errors), (std::vector<std::string>{
                                 "invalid_syllable 词集 s 中「好」含非法拼音音节：hǎo",
                                 "invalid_set_word 词集 s 中的「好好好」只支持 1 至 2 个汉字",
                                 "invalid_set_word 词集 s 中的「a」只支持 1 至 2 个汉字",
                                 "invalid_set_word 词集 s 中的「」只支持 1 至 2 个汉字",
                                 "spelling_count_mismatch 词集 s 中「明白」的音节数与汉字数不一致",
                                 "invalid_syllable 词集 s 中「明白」含非法拼音音节：Ming",
                             }));
  // The word 好 stands five times in set s but is warned about once. Its one entry in set t brings
  // no warning, as readings are compared within a set.
  ASSERT_EQ(r.warnings.size(), 1u);
  EXPECT_EQ(r.warnings[0].line, 3);
  EXPECT_EQ(r.warnings[0].severity, "warning");
  EXPECT_EQ(r.warnings[0].message, "词集 s 中「好」配置了多个读音（多音词），请确认各读音无误");
  EXPECT_EQ(r.errors[1].line, 5);
}

// A set rule is applied to each item in turn. A placeholder stands for a character in the form and
// for the syllable at the same place in the spelling, so 明白 with "ming bai" becomes 明明白白 with
// "ming ming bai bai".
TEST(FormulaCompile, SetRulesExpandEachItem) {
  const std::string yaml =
      "version: 1\n"
      "sets:\n"
      "  two: [[明白, ming bai], [清楚, qing chu]]\n"
      "  one: [[好, hao], [看, kan]]\n"
      "rules:\n"
      "  - id: redup\n"
      "    source: two\n"
      "    form: '{1}{1}{2}{2}'\n"
      "    spelling: '{1} {1} {2} {2}'\n"
      "    context: source\n"
      "  - id: bad\n"
      "    source: one\n"
      "    form: '{1}{2}'\n"
      "    spelling: '{1}'\n"
      "  - id: off\n"
      "    source: one\n"
      "    enabled: false\n"
      "    form: '{1}'\n"
      "    spelling: '{1} {3}'\n";
  FormulaCompileResult r = compile_variants_yaml(yaml, 1);
  // one error per rule: the template failure stops the rule at its first item; a disabled rule
  // still reports it
  EXPECT_EQ(codes(r.errors),
            (std::vector<std::string>{
                "placeholder_out_of_range 规则「bad」form：变量 {2} 超出源词字数范围（单字词只能用 {1}）",
                "placeholder_out_of_range 规则「off」spelling：仅支持 {1} 和 {2} 变量占位符"}));
  // Both previews come from the first rule, one for each item of its set. The failed rule and the
  // disabled one add none.
  ASSERT_EQ(r.previews.size(), 2u);
  EXPECT_EQ(r.previews[0].spelling, "ming ming bai bai");
  // The spelling without its spaces is also the key under which the entry is stored, as the lookup
  // in set_entries below shows.
  EXPECT_EQ(r.previews[0].compact_spelling, "mingmingbaibai");
  EXPECT_EQ(r.previews[0].surface, "明明白白");
  // With context: source the semantic is the word from the set, not the reduplicated surface.
  EXPECT_EQ(r.previews[0].semantic, "明白");
  EXPECT_EQ(r.previews[0].kind, "set");
  EXPECT_EQ(r.previews[1].surface, "清清楚楚");

  // Cutting the text at the second rule leaves a valid file with the first rule alone. That is why
  // the good rule has to stay first in the text above.
  FormulaCompileResult good = compile_variants_yaml(yaml.substr(0, yaml.find("  - id: bad")), 7);
  ASSERT_TRUE(good.ok);
  const FormulaSnapshot& s = *good.snapshot;
  // The generation is the number passed by the caller; the compiler does not count by itself.
  EXPECT_EQ(s.generation, 7u);
  EXPECT_EQ(s.compiled_items, 2u);
  const auto& e = s.set_entries.at("qingqingchuchu").at(0);
  EXPECT_TRUE(e.from_set);
  EXPECT_EQ(e.rule_id, "redup");
  EXPECT_EQ(e.source_word, "清楚");
  EXPECT_EQ(e.semantic, "清楚");
  // The order counts expanded entries, not rules: 清楚 is the second item of the only rule and gets
  // 2.
  EXPECT_EQ(e.order, 2);
  EXPECT_EQ(e.syllables, (std::vector<std::string>{"qing", "qing", "chu", "chu"}));
}

// The syllable xx would be an error in an enabled rule, but a disabled plain rule is not checked
// for it. That differs from the disabled set rule above, whose bad placeholder is still reported.
// The value 0 works as false.
TEST(FormulaCompile, DisabledRulesStoreNothing) {
  FormulaCompileResult r = compile_variants_yaml(
      rules(alias("a", "啊", "xx", "    enabled: false\n") +
            "  - id: inv\n    inverse: AABB\n    enabled: 0\n"),
      1);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.snapshot->compiled_items, 0u);
  EXPECT_TRUE(r.snapshot->inverse_rules.empty());
  // The disabled inverse rule still has a preview, the disabled plain rule has none.
  ASSERT_EQ(r.previews.size(), 1u);
  EXPECT_EQ(r.previews[0].kind, "inverse");
  EXPECT_EQ(r.previews[0].spelling, "A A B B");
  EXPECT_EQ(r.previews[0].surface, "AABB");
}

// The spellings "xi an" and "xian" differ in syllables but share the code xian, so both entries
// land in one list, in file order. Sharing a code is a warning, not an error, and the compile
// succeeds.
TEST(FormulaCompile, ConflictsAndOrder) {
  FormulaCompileResult r = compile_variants_yaml(
      rules(alias("x1", "西安", "xi an") +
            "  - id: inv\n    inverse: custom\n    form: '{1}{1}{2}{2}'\n"
            "    spelling: '{1} {1} {2} {2}'\n    context: source\n" +
            alias("x2", "先", "xian") + "  - id: you\n    inverse: AA又BB\n"),
      1);
  ASSERT_TRUE(r.ok);
  const FormulaSnapshot& s = *r.snapshot;
  const auto& list = s.alias_entries.at("xian");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].surface, "西安");
  EXPECT_EQ(list[0].order, 1);
  EXPECT_EQ(list[1].surface, "先");
  // Plain and inverse rules share one count: the inverse rule between the two aliases took 2, so
  // this alias gets 3.
  EXPECT_EQ(list[1].order, 3);
  ASSERT_EQ(s.inverse_rules.size(), 2u);
  EXPECT_EQ(s.inverse_rules[0].kind, FormulaInverseKind::custom);
  EXPECT_EQ(s.inverse_rules[0].order, 2);
  EXPECT_EQ(s.inverse_rules[0].context_source, 1);
  EXPECT_EQ(s.inverse_rules[0].form, "{1}{1}{2}{2}");
  // The spelling is kept as separate tokens with the placeholders still in place, because their
  // syllables are known only once a code is typed.
  EXPECT_EQ(s.inverse_rules[0].spelling, (std::vector<std::string>{"{1}", "{1}", "{2}", "{2}"}));
  EXPECT_EQ(s.inverse_rules[1].kind, FormulaInverseKind::aa_you_bb);
  // A built-in template is told by its kind alone, so code that reads form or spelling must first
  // check for custom.
  EXPECT_TRUE(s.inverse_rules[1].form.empty() && s.inverse_rules[1].spelling.empty());

  ASSERT_EQ(r.previews.size(), 4u);
  // Only the later of two colliding rules is marked, and its note names the earlier one, which
  // takes precedence.
  EXPECT_FALSE(r.previews[0].has_conflict);
  EXPECT_EQ(r.previews[1].semantic, "反查得到的二字原词");
  EXPECT_EQ(r.previews[1].spelling, "{1} {1} {2} {2}");
  EXPECT_TRUE(r.previews[2].has_conflict);
  EXPECT_EQ(r.previews[2].conflict_note, "与 x1→西安 重码，按优先级与顺序采用前者");
  EXPECT_EQ(r.previews[3].spelling, "A A you B B");
  ASSERT_EQ(r.warnings.size(), 1u);
  EXPECT_EQ(r.warnings[0].code, "spelling_conflict");
  EXPECT_EQ(r.warnings[0].message, "读音 xian 与已有规则重码（x1→西安）");
  EXPECT_EQ(r.warnings[0].line, 11);
}

TEST(FormulaCompile, EntryCap) {
  std::string body = "version: 1\nsets:\n  s:\n";
  // 4,100 distinct one-character words, expanded by one set rule
  for (uint32_t i = 0; i < 4100; ++i) body += "    - [" + utf8_char(0x4E00 + i) + ", a]\n";
  body += "rules:\n  - id: r\n    source: s\n    form: '{1}'\n    spelling: '{1}'\n";
  FormulaCompileResult r = compile_variants_yaml(body, 1);
  EXPECT_FALSE(r.ok);
  // The cap is 4,096 entries, so 4,100 items leave four over. The expansion does not stop at the
  // first refusal: each item over the cap adds an error of its own.
  ASSERT_EQ(r.errors.size(), 4u);
  for (const auto& e : r.errors) EXPECT_EQ(e.message, "编译后规则项总数超过 4096 上限");
  // Previews end with the stored entries; a refused item gets none.
  EXPECT_EQ(r.previews.size(), 4096u);
}

// Rule files are written by users: every one of them compiles in bounded time and memory.
TEST(FormulaCompile, HostileFilesStayBounded) {
  // 20,000 two-character items, then one one-character item
  std::string big_set = "version: 1\nsets:\n  s:\n";
  for (uint32_t i = 0; i < 20000; ++i) {
    // The first character differs for every i, so no word repeats. An item takes 20 bytes and the
    // whole set about 400,000, which leaves room below 1 MiB for thousands of rules or for one
    // form of 500,000 letters.
    big_set += "    - [" + utf8_char(0x4E00 + i % 20000) + utf8_char(0x4E00 + i / 97) + ", a a]\n";
  }
  // The one-character item comes last so that a template with {2} fits 20,000 items before it
  // fails. Walking the set anew for each of 3,000 rules would take about 60 million steps.
  big_set += "    - [一, yi]\nrules:\n";
  auto set_rules = [&](int n, const std::string& form, const std::string& spelling,
                       const std::string& extra) {
    std::string body = big_set;
    for (int i = 0; i < n; ++i) {
      body += "  - id: r" + std::to_string(i) + "\n    source: s\n    form: '" + form +
              "'\n    spelling: '" + spelling + "'\n" + extra;
    }
    return body;
  };
  struct Case {
    std::string name;
    std::string yaml;
    // 200 rules over 20,001 items could give about four million errors, and even a single rule
    // gives 20,001. The list stops at 10,000, which is the count expected wherever every item is
    // refused.
    size_t errors;
    std::string first_error;  // "code message", or empty
  } cases[] = {
      // disabled rules expand nothing they store, yet report the item their template fails on
      {"disabled rules over a large set", set_rules(3000, "{1}{2}", "{1}{2}", "    enabled: false\n"),
       3000, "placeholder_out_of_range 规则「r0」form：变量 {2} 超出源词字数范围（单字词只能用 {1}）"},
      {"disabled rules that never fail", set_rules(3000, "{1}", "{1}", "    enabled: false\n"), 0, ""},
      // every entry is refused on its own: the list of errors is capped
      {"an error per item of every rule", set_rules(200, "{1}", "{1} x", ""), 10000,
       "invalid_syllable 规则「r0」含非法拼音音节：x"},
      {"over the entry cap", set_rules(200, "{1}", "{1}", ""), 10000,
       "too_many_items 编译后规则项总数超过 4096 上限"},
      {"a huge form", set_rules(1, std::string(500000, 'x') + "{1}", "{1}", ""), 10000,
       "output_length_invalid 规则「r0」输出长度需在 1 至 32 个字符之间"},
      {"a spelling of 17 syllables", set_rules(1, "{1}", "{1}" + repeat(" a", 16), ""), 10000,
       "too_many_syllables 规则「r0」音节数需在 1 至 16 之间"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FormulaCompileResult r = compile_variants_yaml(c.yaml, 1);
    // A larger file would be turned away for its size before any rule was expanded, and the case
    // would no longer test what its name says.
    ASSERT_LE(c.yaml.size(), 1048576u);
    EXPECT_EQ(r.errors.size(), c.errors);
    // Refusing every entry or only some gives the same result: one error is enough to make ok
    // false.
    EXPECT_EQ(r.ok, c.errors == 0);
    if (!r.errors.empty()) {
      EXPECT_EQ(codes(r.errors)[0], c.first_error);
    }
  }
}

// A syllable must match as a whole and in lower case, and ü is typed as v, as in "lve". The
// prefixes hold whole syllables as well as their beginnings; v is not among them, since no
// syllable starts with it.
TEST(FormulaCompile, Syllables) {
  EXPECT_TRUE(is_valid_pinyin_syllable("zhuang"));
  EXPECT_TRUE(is_valid_pinyin_syllable("lve"));
  EXPECT_FALSE(is_valid_pinyin_syllable(""));
  EXPECT_FALSE(is_valid_pinyin_syllable("Ma"));
  EXPECT_FALSE(is_valid_pinyin_syllable("zhuangg"));
  EXPECT_EQ(valid_syllable_prefixes().count("zh"), 1u);
  EXPECT_EQ(valid_syllable_prefixes().count("zhuang"), 1u);
  EXPECT_EQ(valid_syllable_prefixes().count("q"), 1u);
  EXPECT_EQ(valid_syllable_prefixes().count("v"), 0u);
  // A run of spaces or tabs separates once, and blanks at either end give no empty parts.
  EXPECT_EQ(split_ws(" \tni  hao\t"), (std::vector<std::string>{"ni", "hao"}));
  EXPECT_EQ(join_syllables({"ni", "hao"}, " "), "ni hao");
}

}  // namespace
}  // namespace zavo::logic
