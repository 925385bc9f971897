// Rule spans inside a longer input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/logic/formula/spans.h"
#include "core/logic/tests/fakes.h"

namespace zavo::logic {
namespace {

// The generation 4 given here turns up again in the scoring key below. An ASSERT cannot be used in
// a function that returns a value, so a failed compile is only recorded and the message names its
// first error.
std::shared_ptr<const FormulaSnapshot> compile(const std::string& rules) {
  FormulaCompileResult r = compile_variants_yaml("version: 1\nrules:\n" + rules, 4);
  EXPECT_TRUE(r.ok) << (r.errors.empty() ? "" : r.errors[0].message);
  return r.snapshot;
}

std::string alias(const std::string& id, const std::string& form, const std::string& spelling) {
  return "  - id: " + id + "\n    form: " + form + "\n    spelling: " + spelling + "\n";
}

// "start-end:prefix|text|suffix" for each span
std::vector<std::string> spans(const FormulaSnapshot& snap, const std::string& input,
                               FormulaSpanHint hint = {}) {
  std::vector<std::string> out;
  for (const auto& s : find_valid_formula_spans(snap, input, hint)) {
    out.push_back(std::to_string(s.start) + "-" + std::to_string(s.end) + ":" + s.prefix + "|" +
                  s.text + "|" + s.suffix);
  }
  return out;
}

using S = std::vector<std::string>;

// Offsets count the typed separators, so "wo xian" gives 3 to 7, while prefix and suffix leave out
// the separator next to the span. The text before a span must be whole syllables; the text after
// it may end in an unfinished one, such as "zh".
TEST(FormulaSpans, FindsSyllableAlignedSpans) {
  auto snap = compile(alias("h", "哈", "ha") + alias("x1", "先", "xian") + alias("x2", "西安", "xi an") +
                      "  - id: r\n    inverse: AABB\n");
  struct Case {
    std::string input;
    S want;
  } cases[] = {
      {"woha", {"2-4:wo|ha|"}},
      {"mamahuhuzh", {"0-8:|mamahuhu|zh"}},  // ends in an unfinished syllable
      {"hawo", {"0-2:|ha|wo"}},
      {"xi'an", {"0-5:|xi'an|"}},
      {"wo xian", {"3-7:wo|xian|"}},
      {"ha'ha", {"0-2:|ha|ha", "3-5:ha|ha|"}},
      {"qqha", {}},  // no whole syllables before the span
      {"'ha", {}},
      {"ha'", {}},
      {"wo''ha", {}},
      {"woHa", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(spans(*snap, c.input), c.want) << c.input;
  }
  // With only the one-syllable rule the typed separator falls inside its syllable, so nothing
  // matches. In the table above "xi an" as two syllables does.
  EXPECT_EQ(spans(*compile(alias("x1", "先", "xian")), "xi'an"), S{});
  // inputs of up to 80 bytes are searched
  auto ha = compile(alias("h", "哈", "ha"));
  // 78 letters and "ha" make 80 bytes; one more letter makes 81, and the input is not searched at
  // all.
  EXPECT_EQ(spans(*ha, std::string(78, 'a') + "ha").size(), 1u);
  EXPECT_EQ(spans(*ha, std::string(79, 'a') + "ha"), S{});
}

TEST(FormulaSpans, OrderHintAndCap) {
  auto snap = compile(alias("h", "哈", "ha") + alias("hh", "哈哈", "ha ha"));
  // Spans are sorted by start, and at the same start the longer comes first.
  EXPECT_EQ(spans(*snap, "hahaha"), (S{"0-4:|haha|ha", "0-2:|ha|haha", "2-6:ha|haha|",
                                       "2-4:ha|ha|ha", "4-6:haha|ha|"}));
  // The span from 2 to 4 would come fourth; the hint moves it to the front.
  FormulaSpanHint hint{true, 2, 4};
  EXPECT_EQ(spans(*snap, "hahaha", hint)[0], "2-4:ha|ha|ha");
  // more than 12 valid spans: the first 12 found
  EXPECT_EQ(spans(*compile(alias("h", "哈", "ha")), "hahahahahahahahahahahahahaha").size(), 12u);
}

TEST(FormulaSpans, EvaluatesTheFirstSixSpans) {
  auto snap = compile(alias("h", "哈", "ha") + "  - id: r\n    inverse: AABB\n");
  fakes::FakeHost host;
  host.exact["ma|hu"] = {{"马虎", 2.0}};
  FormulaEvalInput in;
  in.input = "wo'mamahuhuzh";
  in.key_prefix = "1:4";
  in.context = "我说";
  in.ai_rerank = true;
  std::vector<std::string> converted;
  // Records what it is asked to convert, which shows below that the text before the span is
  // converted and the text after it is not.
  auto convert = [&](const std::string& code) {
    converted.push_back(code);
    return std::string("我");
  };
  FormulaMatchResult r = evaluate_formula_in_sentence(*snap, in, {}, host, nullptr, convert);
  EXPECT_TRUE(r.matched);
  EXPECT_EQ(r.surface, "马马虎虎");
  // The separator at offset 2 belongs to neither part: the prefix ends before it and the span
  // begins after it.
  EXPECT_EQ(r.start, 3u);
  EXPECT_EQ(r.end, 11u);
  EXPECT_EQ(r.prefix, "wo");
  EXPECT_EQ(r.suffix, "zh");
  EXPECT_EQ(converted, S{"wo"});

  // the scoring key carries the span
  host.exact["ma|hu"].push_back({"麻糊", 1.0});
  r = evaluate_formula_in_sentence(*snap, in, {}, host, nullptr, convert);
  EXPECT_EQ(r.cache_key, "1:4|3:11|wo|4|mamahuhu|我说我|马虎,麻糊");

  in.no_log = true;
  EXPECT_FALSE(evaluate_formula_in_sentence(*snap, in, {}, host, nullptr, convert).matched);

  // only six spans are tried: six "aaaa" spans without a dictionary word come before "aamama"
  FormulaEvalInput late;
  late.input = "aaaaaaaaamamahuhu";
  // Gives the seventh span a word, so a search that went past six would match here and fail the
  // test.
  host.exact["a|ma"] = {{"阿妈", 1.0}};
  EXPECT_EQ(spans(*snap, late.input).size(), 8u);
  EXPECT_FALSE(evaluate_formula_in_sentence(*snap, late, {}, host, nullptr, {}).matched);
  // The wanted span is the last of the eight; the hint puts it among the six that are tried.
  r = evaluate_formula_in_sentence(*snap, late, {true, 9, 17}, host, nullptr, {});
  EXPECT_EQ(r.surface, "马马虎虎");
  EXPECT_EQ(r.prefix, "aaaaaaaaa");
}

}  // namespace
}  // namespace zavo::logic
