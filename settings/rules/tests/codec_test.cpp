// The rules file: the writer's exact text, the lenient reader, the text helpers, the computed
// texts and the trial preview, and the editor's word-set text and formula helpers.
#include <gtest/gtest.h>

#include "settings/rules/rule_editing.h"
#include "settings/rules/workshop_rules.h"

namespace zavo::settings {
namespace {

using K = FormulaTokenItem::Kind;
namespace C = WorkshopCodec;

// Tokens also carry their own ids and do not compare equal across lists, so tests compare the
// kinds.
std::vector<K> kinds(const std::vector<FormulaTokenItem>& tokens) {
  std::vector<K> out;
  for (const auto& t : tokens) out.push_back(t.kind);
  return out;
}

// Sets only mode, id and tokens; the other fields keep the defaults of WorkshopRule until a test
// changes them.
WorkshopRule rule(FormulaRuleMode mode, std::string id, std::vector<FormulaTokenItem> tokens = {}) {
  WorkshopRule r;
  r.mode = mode;
  r.ruleId = std::move(id);
  r.tokens = std::move(tokens);
  return r;
}

FormulaWordEntry entry(std::string word, std::string pinyin) {
  FormulaWordEntry e;
  e.word = std::move(word);
  e.pinyin = std::move(pinyin);
  return e;
}

// Four rules cover the three modes and the repairs the writer makes. The text is then read back
// and written again, which must give the same bytes.
TEST(WorkshopCodec, WorkedExampleIsWrittenByteForByte) {
  WorkshopRule r1 = rule(FormulaRuleMode::inverse, "rule-1", formulaAAyouBB());
  // The padding is trimmed in the file, so the name comes back as two characters.
  r1.name = " 叠词 ";
  r1.restoreContext = true;
  WorkshopRule r2 = rule(FormulaRuleMode::wordSet, "rule-2",
                         {FormulaTokenItem::var1(), FormulaTokenItem::var2(),
                          FormulaTokenItem::literal("们", "men")});
  // Only the disabled state gets a line; the enabled rules in the expected text have none.
  r2.enabled = false;
  r2.setName = "fruit";
  r2.setEntries = {entry("苹果", "ping guo"), entry("  ", ""), entry("香蕉", "xiang jiao")};
  // Only the ASCII part survives as id: the Chinese characters, the space and the exclamation mark
  // go, which leaves "rule".
  WorkshopRule r3 = rule(FormulaRuleMode::alias, "打招呼 rule!");
  r3.aliasSurface = "说\"好\"";
  r3.aliasSpelling = "shuo hao";
  r3.restoreContext = true;
  // Repeats the id of the first rule, so the writer falls back to the position: fourth in the list
  // gives rule-4.
  WorkshopRule r4 = rule(FormulaRuleMode::inverse, "rule-1", formulaAABB());

  const std::string expected =
      "version: 1\n"
      "sets:\n"
      "  fruit: [[\"苹果\", \"ping guo\"], [\"香蕉\", \"xiang jiao\"]]\n"
      "rules:\n"
      "  - id: rule-1\n"
      "    name: \"叠词\"\n"
      "    inverse: AA又BB\n"
      "    context: source\n"
      "  - id: rule-2\n"
      "    enabled: false\n"
      "    source: fruit\n"
      "    form: \"{1}{2}们\"\n"
      "    spelling: \"{1} {2} men\"\n"
      "  - id: rule\n"
      "    form: \"说\\\"好\\\"\"\n"
      "    spelling: \"shuo hao\"\n"
      "  - id: rule-4\n"
      "    inverse: AABB\n";
  std::string text = C::serialize({r1, r2, r3, r4});
  EXPECT_EQ(text, expected);

  // Read back: what the file carries, new ids, trimmed name, blank entry gone.
  auto back = C::parse(text);
  ASSERT_EQ(back.size(), 4u);
  EXPECT_EQ(back[0].name, "叠词");
  EXPECT_TRUE(back[0].restoreContext);
  EXPECT_EQ(back[0].formTemplate(), "{1}{1}又{2}{2}");
  // This id is not in the file; the reader makes a new one, so rules from before and after a round
  // trip are compared field by field.
  EXPECT_NE(back[0].id, r1.id);
  EXPECT_FALSE(back[1].enabled);
  EXPECT_EQ(back[1].mode, FormulaRuleMode::wordSet);
  EXPECT_EQ(back[1].setName, "fruit");
  ASSERT_EQ(back[1].setEntries.size(), 2u);
  EXPECT_EQ(back[1].setEntries[1].word, "香蕉");
  EXPECT_EQ(back[1].setEntries[1].pinyin, "xiang jiao");
  EXPECT_EQ(back[1].spellingTemplate(), "{1} {2} men");
  EXPECT_EQ(back[2].mode, FormulaRuleMode::alias);
  EXPECT_EQ(back[2].ruleId, "rule");
  EXPECT_EQ(back[2].aliasSurface, "说\"好\"");
  // It was true before writing, but no context line is written for an alias rule, so the setting
  // does not survive.
  EXPECT_FALSE(back[2].restoreContext);
  EXPECT_EQ(back[3].ruleId, "rule-4");
  EXPECT_EQ(kinds(back[3].tokens), (std::vector<K>{K::var1, K::var1, K::var2, K::var2}));
  EXPECT_EQ(C::serialize(back), expected);
}

TEST(WorkshopCodec, WriterEdgeCases) {
  // An empty list gives empty text, without even the version line.
  EXPECT_EQ(C::serialize({}), "");

  // Only inverse and alias rules: no sets line. Name of spaces: no name line.
  WorkshopRule inv = rule(FormulaRuleMode::inverse, "a", formulaAABB());
  inv.name = "   ";
  inv.restoreContext = true;
  EXPECT_EQ(C::serialize({inv}),
            "version: 1\nrules:\n  - id: a\n    inverse: AABB\n    context: source\n");

  // Ids: duplicate sanitized id falls back to the position; a taken fallback gets "x".
  auto ids = C::parse(C::serialize({rule(FormulaRuleMode::alias, "a"), rule(FormulaRuleMode::alias, "a"),
                                    rule(FormulaRuleMode::alias, "rule-3"),
                                    rule(FormulaRuleMode::alias, "汉字 "),
                                    rule(FormulaRuleMode::alias, "rule-3")}));
  std::vector<std::string> got;
  for (const auto& r : ids) got.push_back(r.ruleId);
  EXPECT_EQ(got, (std::vector<std::string>{"a", "rule-2", "rule-3", "rule-4", "rule-5"}));
  // The duplicate is third, so its fallback would be rule-3, which the first rule already holds;
  // hence the added "x".
  auto xs = C::parse(C::serialize({rule(FormulaRuleMode::alias, "rule-3"), rule(FormulaRuleMode::alias, "b"),
                                   rule(FormulaRuleMode::alias, "rule-3")}));
  EXPECT_EQ(xs[2].ruleId, "rule-3x");

  // Set names: blank → set_<position>; a taken name gets "_<position>"; "words" twice.
  std::vector<WorkshopRule> sets;
  // Alias rules stay at indexes 3 and 5 to show that the number in a set name is the position
  // among all rules, not among the sets.
  for (int i = 0; i < 7; ++i) sets.push_back(rule(FormulaRuleMode::alias, "r" + std::to_string(i)));
  sets[0] = rule(FormulaRuleMode::wordSet, "r0", formulaAABB());
  sets[0].setName = "words";
  sets[1] = rule(FormulaRuleMode::wordSet, "r1", formulaAABB());
  sets[1].setName = "words";
  sets[2] = rule(FormulaRuleMode::wordSet, "r2", formulaAABB());
  sets[2].setName = "fruit";
  sets[4] = rule(FormulaRuleMode::wordSet, "r4", formulaAABB());
  // Nothing of this name survives cleaning, so index 4 yields set_5; its one blank entry is
  // dropped and the set is written as an empty list.
  sets[4].setName = "水果";
  sets[4].setEntries = {entry(" ", "\t")};
  sets[6] = rule(FormulaRuleMode::wordSet, "r6", formulaAABB());
  sets[6].setName = "fruit";
  std::string text = C::serialize(sets);
  EXPECT_NE(text.find("  words: []\n  words_2: []\n  fruit: []\n  set_5: []\n  fruit_7: []\n"),
            std::string::npos)
      << text;
  // The rule must refer to the repaired name, or the reader would not find its set.
  EXPECT_NE(text.find("    source: set_5\n"), std::string::npos);

  // AA又BB form whose literal lost its reading: custom.
  WorkshopRule lost = rule(FormulaRuleMode::inverse, "x", formulaAAyouBB());
  // The literal stays in the form but vanishes from the spelling, so the short name AA又BB would
  // bring back a reading that the rule no longer has.
  lost.tokens[2].pinyin = "";
  EXPECT_NE(C::serialize({lost}).find("    inverse: custom\n    form: \"{1}{1}又{2}{2}\"\n"
                                      "    spelling: \"{1} {1} {2} {2}\"\n"),
            std::string::npos);

  // A name with a backslash and a quote round-trips.
  WorkshopRule named = rule(FormulaRuleMode::alias, "n");
  // The value is four characters: a, backslash, quote, b. The writer puts a backslash before each
  // of the middle two, so six characters stand between the quotes in the file.
  named.name = "a\\\"b";
  named.enabled = false;
  std::string nt = C::serialize({named});
  EXPECT_NE(nt.find("    name: \"a\\\\\\\"b\"\n    enabled: false\n"), std::string::npos) << nt;
  EXPECT_EQ(C::parse(nt)[0].name, "a\\\"b");
}

// The format is read line by line, so a break inside a value would cut the field in two. Breaks
// are removed and not turned into spaces: "ni", break, "hao" becomes "nihao".
TEST(WorkshopCodec, PastedLineBreaksNeverReachTheFile) {
  WorkshopRule r = rule(FormulaRuleMode::alias, "r");
  r.name = "早\n上";
  r.aliasSurface = "你\r\n好";
  r.aliasSpelling = "ni\nhao";
  // These tokens match no preset, so the rule is written as custom with its form and spelling
  // spelled out.
  WorkshopRule inv = rule(FormulaRuleMode::inverse, "i",
                          {FormulaTokenItem::var1(), FormulaTokenItem::literal("又\n", "you"),
                           FormulaTokenItem::var2()});
  std::string text = C::serialize({r, inv});
  EXPECT_EQ(text,
            "version: 1\nrules:\n  - id: r\n    name: \"早上\"\n    form: \"你好\"\n"
            "    spelling: \"nihao\"\n  - id: i\n    inverse: custom\n    form: \"{1}又{2}\"\n"
            "    spelling: \"{1} you {2}\"\n");
  auto back = C::parse(text);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].aliasSurface, "你好");
}

TEST(WorkshopCodec, TextHelpers) {
  // ASCII letters, digits, underscore and hyphen stay; the full-width letter and the Chinese full
  // stop go.
  EXPECT_EQ(C::sanitizeId("Rule_1-ａ。b"), "Rule_1-b");
  EXPECT_EQ(C::sanitizeId("汉字 ."), "");

  // A # inside double quotes is text, even after an escaped quote, but single quotes give no such
  // protection. Spaces before the removed comment remain.
  struct { std::string in, out; } comments[] = {
      {"    name: \"a # b\"  # note", "    name: \"a # b\"  "},
      {"    name: \"a\\\" #b\"", "    name: \"a\\\" #b\""},
      {"    name: 'a # b'", "    name: 'a "},
      {"no comment", "no comment"},
      {"# all", ""},
  };
  for (const auto& c : comments) EXPECT_EQ(C::stripComment(c.in), c.out) << c.in;

  using V = std::vector<std::string>;
  // Commas inside brackets do not split, and the pieces are trimmed. An empty piece is kept when a
  // comma follows it but dropped at the end, so " , " gives a single empty piece.
  EXPECT_EQ(C::splitTopLevel("[\"a,b\", \"x\"], [\"c\", \"d\"]"),
            (V{"[\"a,b\", \"x\"]", "[\"c\", \"d\"]"}));
  EXPECT_EQ(C::splitTopLevel("a,,b"), (V{"a", "", "b"}));
  EXPECT_EQ(C::splitTopLevel("a, b, "), (V{"a", "b"}));
  EXPECT_EQ(C::splitTopLevel(""), V{});
  EXPECT_EQ(C::splitTopLevel(" , "), V{""});

  EXPECT_TRUE(C::parseTokens("", "").empty());
  // Without a spelling the literal is still made, with an empty reading.
  auto lit = C::parseTokens("又", "");
  ASSERT_EQ(lit.size(), 1u);
  EXPECT_EQ(lit[0].text, "又");
  EXPECT_EQ(lit[0].pinyin, "");
  // The form alone decides which tokens exist; the stray x in the spelling has no literal to
  // belong to and is ignored.
  EXPECT_EQ(kinds(C::parseTokens("{1}{2}", "x {1} {2}")), (std::vector<K>{K::var1, K::var2}));
  // A literal takes the reading found at the same place between the placeholders: "bu" stands
  // between {1} and {2}, and "ma" after {2}.
  auto bu = C::parseTokens("{1}不{2}吗", "{1} bu {2} ma");
  ASSERT_EQ(bu.size(), 4u);
  EXPECT_EQ(bu[1].pinyin, "bu");
  EXPECT_EQ(bu[3].text, "吗");
  EXPECT_EQ(bu[3].pinyin, "ma");
  // The double space inside the reading shrinks to one.
  auto yixia = C::parseTokens("{1}一下", "{1} yi  xia");
  EXPECT_EQ(yixia[1].pinyin, "yi xia");
  // Only {1} and {2} are placeholders here; another number or a lone brace stays as literal text.
  EXPECT_EQ(C::parseTokens("{3}{", "")[0].text, "{3}{");

  // The input between the outer quotes is a, two backslashes, a backslash with a quote, then b;
  // each escaped pair becomes one character.
  EXPECT_EQ(C::unquote("\"a\\\\\\\"b\""), "a\\\"b");
  EXPECT_EQ(C::unquote("'a\\\"b'"), "a\"b");
  // A single quote character is not a pair, so it comes back unchanged.
  EXPECT_EQ(C::unquote("\""), "\"");
}

TEST(WorkshopCodec, ReaderEdgeCases) {
  EXPECT_TRUE(C::parse("").empty());
  EXPECT_TRUE(C::parse(" \n\t\n").empty());
  // Sets alone produce no rules, since a set only reaches the result through a rule that names it
  // as source.
  EXPECT_TRUE(C::parse("version: 1\nsets:\n  a: [[\"高\", \"gao\"]]\n").empty());

  // Tab-indented field lines are top-level: they end the rules section.
  auto tabbed = C::parse("rules:\n  - id: r1\n\tname: \"x\"\n    name: \"y\"\n");
  ASSERT_EQ(tabbed.size(), 1u);
  EXPECT_EQ(tabbed[0].ruleId, "r1");
  // Neither name counts: the tabbed line closed the section, so the correctly indented line after
  // it lies outside as well.
  EXPECT_EQ(tabbed[0].name, "");

  auto rules = C::parse(
      "version: 1\r\n"
      "sets:\n"
      "  - [\"早\", \"zao\"]\n"  // before any header: ignored
      "  empty: []\n"
      "  fruit: [[\"苹果\", \"ping guo\"], [\"a\"], [a, b, c], [梨, li]]\n"
      "  - [\"香蕉\", \"xiang jiao\"]\n"
      "rules:\n"
      "  -\n"
      "  - id: r1\n"
      "    enabled: False\n"
      "  - id: r2\n"
      "    enabled: \"0\"\n"
      "    inverse: AA又BB\n"
      "    form: \"{1}x\"\n"
      "    spelling: \"{1} x\"\n"
      "  - id: r3\n"
      "    enabled: false  # off\n"
      "    source: nosuch\n"
      "  - id: r4\n"
      "    source: fruit\n"
      "    form: \"{1}{2}\"\n"
      "    spelling: \"{1} {2}\"\n"
      "    context: source\n"
      "  - id: r5\n"
      "    context: source\n"
      "    form: '好'\n"
      "  - id: r6\n"
      "    source: empty\n");
  // The bare dash counts as a rule too, with an empty id and alias mode, so r1 is at index 1.
  ASSERT_EQ(rules.size(), 7u);
  EXPECT_EQ(rules[0].ruleId, "");
  EXPECT_EQ(rules[0].mode, FormulaRuleMode::alias);
  EXPECT_TRUE(rules[1].enabled);  // "False" is not "false"
  // The quotes are removed before the value is compared, so "0" in quotes disables the rule just
  // as a plain false does.
  EXPECT_FALSE(rules[2].enabled);
  // The preset named by the inverse line wins: AA又BB has five tokens, while the form line would
  // give only two.
  EXPECT_EQ(rules[2].tokens.size(), 5u);
  EXPECT_FALSE(rules[3].enabled);
  // A source line makes the rule a word set even if no such set exists; the name is kept and the
  // entries stay empty.
  EXPECT_EQ(rules[3].mode, FormulaRuleMode::wordSet);
  EXPECT_EQ(rules[3].setName, "nosuch");
  EXPECT_TRUE(rules[3].setEntries.empty());
  // Three of five candidates remain. Items with one or three parts are skipped, unquoted text is
  // accepted, and the dash line after the fruit header adds its pair to that set.
  ASSERT_EQ(rules[4].setEntries.size(), 3u);
  EXPECT_EQ(rules[4].setEntries[1].word, "梨");
  EXPECT_EQ(rules[4].setEntries[1].pinyin, "li");
  EXPECT_EQ(rules[4].setEntries[2].word, "香蕉");
  EXPECT_TRUE(rules[4].restoreContext);
  // With neither an inverse nor a source line the rule is an alias, and its context line has no
  // effect.
  EXPECT_EQ(rules[5].mode, FormulaRuleMode::alias);
  EXPECT_FALSE(rules[5].restoreContext);
  EXPECT_EQ(rules[5].aliasSurface, "好");
  EXPECT_TRUE(rules[6].setEntries.empty());
}

TEST(WorkshopRuleTexts, TitlesFormulasAndPreview) {
  WorkshopRule aabb = rule(FormulaRuleMode::inverse, "r", formulaAABB());
  // The sample is trimmed and split into A = 高 and B = 兴, so AABB gives 高高兴兴.
  auto p = aabb.previewResult(" 高兴 ");
  EXPECT_EQ(p.source, "高兴");
  EXPECT_EQ(p.surface, "高高兴兴");
  // The semantic text is filled only when restoreContext is on, as the next check shows.
  EXPECT_EQ(p.semantic, std::nullopt);
  aabb.restoreContext = true;
  EXPECT_EQ(aabb.previewResult("高兴").semantic, std::optional<std::string>("高兴"));
  // With no sample the letters A and B stand in for the characters.
  EXPECT_EQ(aabb.previewResult("").source, "AB");
  EXPECT_EQ(aabb.previewResult("").surface, "AABB");
  // Three characters cannot be split into A and B, so a hint appears and the surface becomes a
  // dash.
  EXPECT_EQ(aabb.previewResult("高兴啊").hint,
            std::optional<std::string>("二字词重组仅支持输入 2 个字的原词试看"));
  EXPECT_EQ(aabb.previewResult("高兴啊").surface, "—");
  EXPECT_EQ(aabb.displayTitle(), "AABB");

  // The formula is A不AB, so a sample needs a second character to fill B.
  WorkshopRule set = rule(FormulaRuleMode::wordSet, "s",
                          {FormulaTokenItem::var1(), FormulaTokenItem::literal("不", "bu"),
                           FormulaTokenItem::var1(), FormulaTokenItem::var2()});
  auto one = set.previewResult("好");
  EXPECT_EQ(one.hint, std::optional<std::string>("当前公式含 B，请输入 2 个字的词试看"));
  EXPECT_EQ(one.surface, "—");
  EXPECT_EQ(set.previewResult("").source, "AB");
  EXPECT_EQ(set.displayTitle(), "词集公式");
  set.setEntries = {entry(" ", ""), entry("高兴", "gao xing"), entry("开心", "kai xin")};
  // With entries present, an empty sample takes the first one that is not blank: 高兴 gives 高不高兴.
  EXPECT_EQ(set.previewResult("").surface, "高不高兴");
  EXPECT_EQ(set.previewResult("好好学习").hint, std::optional<std::string>("词集条目仅支持 1 至 2 个字"));
  set.setEntries.erase(set.setEntries.begin());
  // After the blank entry is erased two words are left, and the title gives the first word and
  // that count.
  EXPECT_EQ(set.displayTitle(), "高兴等 2 词");

  WorkshopRule alias = rule(FormulaRuleMode::alias, "a");
  alias.restoreContext = true;
  EXPECT_EQ(alias.previewResult("").source, "—");
  EXPECT_EQ(alias.previewResult("").surface, "—");
  EXPECT_EQ(alias.displayTitle(), "指定读音");
  EXPECT_EQ(alias.formulaDisplayString(), "指定读音");
  alias.aliasSpelling = " hao   de ";
  alias.aliasSurface = "好的";
  // An alias ignores the sample: its source is the spelling with spaces collapsed, its surface the
  // given text. The semantic text stays empty although restoreContext is on.
  EXPECT_EQ(alias.previewResult("x"), (PreviewResult{"hao de", "好的", std::nullopt, std::nullopt}));

  EXPECT_EQ(rule(FormulaRuleMode::inverse, "e").formulaDisplayString(), "—");
  EXPECT_EQ(formulaRuleModeFromRaw("词集套用"), FormulaRuleMode::wordSet);
  EXPECT_EQ(formulaRuleModeFromRaw("x"), std::nullopt);

  auto a = FormulaTokenItem::literal("又", "you"), b = FormulaTokenItem::literal("又", "you");
  // The same text and reading make two literals the same kind, but they are not equal because each
  // token has its own identity. This lets a formula contain the same character twice and still
  // move the right one.
  EXPECT_TRUE(a.sameKind(b));
  EXPECT_FALSE(a == b);
}

TEST(WorkshopEditing, NewRulesAndTheDraftInPlace) {
  // The second argument is the number of existing rules, so 3 gives rule-4, and set_4 for a word
  // set.
  WorkshopRule inv = makeNewRule(FormulaRuleMode::inverse, 3);
  EXPECT_EQ(inv.ruleId, "rule-4");
  EXPECT_EQ(inv.formulaDisplayString(), "AA又BB");
  EXPECT_EQ(inv.setName, "words");
  EXPECT_TRUE(inv.restoreContext);
  EXPECT_EQ(makeNewRule(FormulaRuleMode::wordSet, 3).setName, "set_4");
  WorkshopRule alias = makeNewRule(FormulaRuleMode::alias, 3);
  EXPECT_TRUE(alias.tokens.empty());
  EXPECT_FALSE(alias.restoreContext);

  std::vector<WorkshopRule> list{makeNewRule(FormulaRuleMode::inverse, 0),
                                 makeNewRule(FormulaRuleMode::alias, 1)};
  WorkshopRule edited = list[1];
  edited.name = "x";
  // The edited copy replaces its original at index 1. Marked as new it is appended, which makes
  // three, and a draft that matches nothing and is not new leaves the list unchanged.
  EXPECT_EQ(rulesWithDraft(list, edited, false)[1].name, "x");
  EXPECT_EQ(rulesWithDraft(list, edited, true).size(), 3u);
  EXPECT_EQ(rulesWithDraft(list, makeNewRule(FormulaRuleMode::alias, 2), false), list);
}

TEST(WorkshopEditing, TokenReorderAndPresets) {
  auto tokens = std::vector<FormulaTokenItem>{FormulaTokenItem::var1(), FormulaTokenItem::var2(),
                                              FormulaTokenItem::literal("又", "you")};
  auto ids = [](const std::vector<FormulaTokenItem>& t) {
    std::vector<QUuid> out;
    for (const auto& x : t) out.push_back(x.id);
    return out;
  };
  auto first = tokens[0].id, second = tokens[1].id, third = tokens[2].id;
  auto t = tokens;
  // The moved token takes the target's place and the others close up: moving 1 onto 3 turns 1 2 3
  // into 2 3 1, and moving 3 onto 1 gives 3 1 2. For neighbours this is a swap.
  EXPECT_TRUE(moveToken(t, first, third));
  EXPECT_EQ(ids(t), (std::vector<QUuid>{second, third, first}));
  t = tokens;
  EXPECT_TRUE(moveToken(t, third, first));
  EXPECT_EQ(ids(t), (std::vector<QUuid>{third, first, second}));
  t = tokens;
  EXPECT_TRUE(moveToken(t, first, second));
  EXPECT_EQ(ids(t), (std::vector<QUuid>{second, first, third}));
  t = tokens;
  // Moving a token onto itself, a null id and an unknown id are all refused, and the list must
  // keep its order.
  EXPECT_FALSE(moveToken(t, first, first));
  EXPECT_FALSE(moveToken(t, QUuid(), first));
  EXPECT_FALSE(moveToken(t, QUuid::createUuid(), first));
  EXPECT_EQ(ids(t), ids(tokens));

  std::vector<std::string> chips;
  for (const auto& p : formulaPresets()) {
    WorkshopRule r = rule(FormulaRuleMode::inverse, "r", p.tokens());
    chips.push_back(r.formulaDisplayString());
    // The chip's label must be the formula its tokens display, or a click would insert something
    // other than what it says.
    EXPECT_EQ(r.formulaDisplayString(), p.chip);
  }
  EXPECT_EQ(chips.size(), 4u);
}

TEST(WorkshopEditing, WordSetText) {
  // A word followed by plain letters is one entry, its reading lowercased and single-spaced. In "好
  // hao3" the digit rules out a reading, so the line splits into two words, each with an automatic
  // reading.
  struct Case {
    std::string line;
    std::vector<std::pair<std::string, std::string>> entries;
  } cases[] = {
      {"重庆 Chong  Qing", {{"重庆", "chong qing"}}},
      {"hello world", {{"hello", "world"}}},
      {"好 hao3", {{"好", "hao"}, {"hao3", "hao"}}},
      {"  \n\n", {}},
  };
  for (const auto& c : cases) {
    auto got = wordSetEntriesFromText(c.line);
    ASSERT_EQ(got.size(), c.entries.size()) << c.line;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].word, c.entries[i].first) << c.line;
      EXPECT_EQ(got[i].pinyin, c.entries[i].second) << c.line;
    }
  }
  // Chinese and ASCII punctuation, tabs, spaces and line breaks all separate words here. Blank
  // pieces are dropped, but repeated words stay, so six remain.
  auto four = wordSetEntriesFromText("高兴，开心、快乐;好\n\n 开心\t快乐 ");
  std::vector<std::string> words;
  for (const auto& e : four) words.push_back(e.word);
  EXPECT_EQ(words, (std::vector<std::string>{"高兴", "开心", "快乐", "好", "开心", "快乐"}));
  EXPECT_EQ(four[0].pinyin, "gao xing");

  // Written form: a reading the automatic one would give again is left out.
  EXPECT_EQ(wordSetBulkText({entry("高兴", "gao xing"), entry("好", "hao hao"), entry("乐", "")}),
            "高兴\n好 hao hao\n乐");
  EXPECT_EQ(wordSetBulkText({}), "");
}

TEST(WorkshopEditing, FixedTextReadingFollowsUntilTyped) {
  LiteralComposer c;
  c.setText("又");
  EXPECT_EQ(c.pinyin, "you");
  EXPECT_TRUE(c.canInsert());
  // Typing a reading marks it as manual; from then on a new text no longer replaces it, which is
  // why 里 still has YOU below.
  c.setPinyin("YOU");
  EXPECT_TRUE(c.pinyinManual);
  c.setText("里");
  EXPECT_EQ(c.pinyin, "YOU");
  // take() hands over the literal and resets the composer, so the reading follows the text again.
  auto lit = c.take();
  ASSERT_TRUE(lit);
  EXPECT_EQ(lit->text, "里");
  EXPECT_EQ(lit->pinyin, "YOU");
  EXPECT_EQ(c.text, "");
  EXPECT_FALSE(c.pinyinManual);

  c.setText("又");
  c.setPinyin("x");
  // Blank text also drops the manual reading, so the next text starts with an automatic one.
  c.setText("  ");
  EXPECT_EQ(c.pinyin, "");
  EXPECT_FALSE(c.pinyinManual);
  EXPECT_FALSE(c.canInsert());

  c.setText("!!");  // no automatic reading
  // Inserting needs a reading as well as text, and it becomes possible once one is typed by hand.
  EXPECT_FALSE(c.canInsert());
  c.setPinyin("tan hao");
  EXPECT_TRUE(c.canInsert());
  c.setText("你\n好");  // a pasted line break is dropped
  EXPECT_EQ(c.text, "你好");
}

TEST(WorkshopEditing, SemanticExplanation) {
  WorkshopRule r = makeNewRule(FormulaRuleMode::inverse, 0);
  // The quoted word appears only for a sample that the formula can use. An empty sample and one of
  // three characters both give the general sentence.
  EXPECT_EQ(semanticExplanation(r, r.previewResult("")), "AI 将按原词理解后续输入。");
  EXPECT_EQ(semanticExplanation(r, r.previewResult("开心")), "AI 将按“开心”理解后续输入。");
  EXPECT_EQ(semanticExplanation(r, r.previewResult("开心吗")), "AI 将按原词理解后续输入。");
  // With the context switch off, the sentence speaks of the derived word, even though the sample
  // is usable.
  r.restoreContext = false;
  EXPECT_EQ(semanticExplanation(r, r.previewResult("开心")), "AI 将直接按衍生词理解后续输入。");
}

}  // namespace
}  // namespace zavo::settings
