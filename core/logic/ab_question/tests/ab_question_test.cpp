/*
 * Runs AbQuestion against a fake host whose settings, dictionary answers and character readings
 * are plain maps filled by the fixture. Tests change those maps and then call init() and
 * translate(), or matches_spelling() directly. Queries are answered per code string, so a question
 * needs an entry for the verb's code and another for the whole input. Settings are read in init(),
 * so a changed setting needs a fresh init(), while changed queries or readings take effect on the
 * next call.
 */
#include "core/logic/ab_question/ab_question.h"

#include <gtest/gtest.h>

#include "core/logic/tests/fakes.h"

namespace zavo::logic {
namespace {

// The default type matters: lookup() accepts only "phrase" and "user_phrase". end must equal the
// length of the queried code for the candidate to count as a full match.
Cand cand(const std::string& text, size_t end, double quality = 1.0,
          const std::string& type = "phrase") {
  Cand c;
  c.text = text;
  c.type = type;
  c.end = end;
  c.quality = quality;
  return c;
}

struct Fixture : ::testing::Test {
  fakes::FakeHost host;
  void SetUp() override {
    host.cfg.strings["translator/dictionary"] = "dict";
    for (auto [ch, r] : std::initializer_list<std::pair<const char*, const char*>>{
             {"喜", "xi"}, {"欢", "huan"}, {"去", "qu"}, {"过", "guo"}, {"是", "shi"},
             {"做", "zuo"}, {"完", "wan"}, {"好", "hao"}, {"吃", "chi"}, {"饭", "fan"},
             {"苹", "ping"}, {"果", "guo"}})
      host.reverse[std::string("dict|") + ch] = r;
    // 西环 spans the code too but is no predicate, so it must not lead to a question.
    host.queries["xihuan"] = {cand("喜欢", 6), cand("西环", 6, 0.5)};
    // The first candidate ends at 4 of 10, so this entry alone suppresses the question; tests that
    // expect output replace it.
    host.queries["xibuxihuan"] = {cand("喜不喜欢", 4, 2.0), cand("xi", 2)};
    host.queries["quguo"] = {cand("去过", 5)};
    host.queries["qumeiquguo"] = {cand("去没", 10, 3.0)};
  }
};

TEST_F(Fixture, PredicateListIsComplete) {
  EXPECT_EQ(AbQuestion::predicates().size(), 305u);
  for (const std::string& w : AbQuestion::predicates()) EXPECT_EQ(utf8_len(w), 2) << w;
  EXPECT_TRUE(AbQuestion::predicates().count("喜欢"));
  EXPECT_TRUE(AbQuestion::predicates().count("做完"));
}

TEST_F(Fixture, BuildsQuestionsBelowTheBestWholeCandidate) {
  host.queries["xibuxihuan"] = {cand("稀不稀罕", 10, 2.0)};
  AbQuestion q(host);
  q.init();
  ASSERT_TRUE(q.active());
  auto out = q.translate("xibuxihuan", 0, 10);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].text, "喜不喜欢");
  EXPECT_EQ(out[0].type, "ab_question");
  EXPECT_EQ(out[0].end, 10u);
  EXPECT_EQ(out[0].index, -1);
  EXPECT_DOUBLE_EQ(out[0].quality, 2.0 - 1e-6);

  host.queries["qumeiquguo"] = {cand("去没去过了", 10, 3.0)};
  auto mei = q.translate("qumeiquguo", 0, 10);
  ASSERT_EQ(mei.size(), 1u);
  EXPECT_EQ(mei[0].text, "去没去过");
}

TEST_F(Fixture, NothingWithoutAWholeFirstCandidateOrWhenTheDictionaryHasIt) {
  AbQuestion q(host);
  q.init();
  // the first candidate covers only part of the input
  EXPECT_TRUE(q.translate("xibuxihuan", 0, 10).empty());
  // The question stands second here, which shows that the check goes past the best candidate.
  host.queries["xibuxihuan"] = {cand("稀罕", 10), cand("喜不喜欢", 10)};
  EXPECT_TRUE(q.translate("xibuxihuan", 0, 10).empty());
  host.query_ran = false;
  EXPECT_TRUE(q.translate("xibuxihuan", 0, 10).empty());
}

TEST_F(Fixture, RejectsInputsAndWordsOutsideTheRules) {
  // 苹果 is found and its readings fit "pingguo", so only the predicate list can turn it down.
  host.queries["pingguo"] = {cand("苹果", 7)};
  host.queries["pingbupingguo"] = {cand("x", 13)};
  host.queries["shi"] = {cand("是", 3)};
  // Splitting at "bu" leaves "shi" on both sides, and the second part has to be longer than the
  // first.
  host.queries["shibushi"] = {cand("是不是", 8)};
  AbQuestion q(host);
  q.init();
  EXPECT_TRUE(q.translate("pingbupingguo", 0, 13).empty());  // not a predicate
  EXPECT_TRUE(q.translate("shibushi", 0, 8).empty());        // A and B of equal length
  EXPECT_TRUE(q.translate(std::string(31, 'a'), 0, 31).empty());
  EXPECT_TRUE(q.translate("xibu'xihuan", 0, 11).empty());
  EXPECT_TRUE(q.translate("Xibuxihuan", 0, 10).empty());
  // the negation after position 6 is never used
  host.queries["abcdefgbuabcdefgxihuan"] = {cand("x", 22)};
  EXPECT_TRUE(q.translate("abcdefgbuabcdefgxihuan", 0, 22).empty());
}

TEST_F(Fixture, SpellingFollowsTheReadings) {
  AbQuestion q(host);
  // Needed even for direct calls, since the readings are looked up under the dictionary name that
  // init() stores.
  q.init();
  EXPECT_TRUE(q.matches_spelling("喜欢", "xihuan", std::string("xi")));
  // The first syllable must equal a whole reading; "x" is only the beginning of "xi".
  EXPECT_FALSE(q.matches_spelling("喜欢", "xihuan", std::string("x")));
  // "huan" would run past the end of "xihua", so no offset is left after the second character.
  EXPECT_FALSE(q.matches_spelling("喜欢", "xihua", std::nullopt));
  EXPECT_FALSE(q.matches_spelling("喜", "xi", std::string("xi")));
  EXPECT_FALSE(q.matches_spelling("ab", "ab", std::nullopt));
  // The runs are "huan", "h" and "uan". From offset 2 the first reaches 6 and the second 3, and
  // one path to the end is enough.
  host.reverse["dict|欢"] = "huan1 [h]uan";  // only letter runs count
  EXPECT_TRUE(q.matches_spelling("喜欢", "xihuan", std::nullopt));
}

TEST_F(Fixture, NegatedWordsAndSettings) {
  host.cfg.bools["ab_question/negated_word"] = true;
  // The leading "bu" lies before the point where the question search starts, so only the
  // negated-word branch acts on this input.
  host.queries["buxihuan"] = {cand("不喜欢", 8, 5.0)};
  AbQuestion q(host);
  q.init();
  EXPECT_TRUE(q.translate("buxihuan", 0, 8).empty());  // the dictionary has it
  host.queries["buxihuan"] = {cand("布西环", 8, 5.0)};
  auto out = q.translate("buxihuan", 0, 8);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].text, "不喜欢");

  fakes::FakeHost other;
  other.schema = "zavo";
  other.cfg.strings["translator/dictionary"] = "d";
  AbQuestion z(other);
  z.init();
  EXPECT_TRUE(z.enabled());
  // z has already read its settings, so the change reaches only the objects initialised after it.
  other.schema = "wubi";
  AbQuestion w(other);
  w.init();
  EXPECT_FALSE(w.enabled());
  EXPECT_FALSE(w.active());
  // Switching the feature on does not help without a dictionary.
  other.cfg.bools["ab_question/enabled"] = true;
  other.cfg.strings.erase("translator/dictionary");
  AbQuestion nd(other);
  nd.init();
  EXPECT_FALSE(nd.active());
}

TEST_F(Fixture, AtMostTwoTexts) {
  // three predicates that all spell "xihuan" with a first character read "xi"
  host.reverse["dict|学"] = "xi";
  host.reverse["dict|习"] = "huan";
  host.reverse["dict|洗"] = "xi";
  host.reverse["dict|澡"] = "huan";
  host.queries["xihuan"] = {cand("喜欢", 6), cand("学习", 6), cand("洗澡", 6)};
  host.queries["xibuxihuan"] = {cand("稀不稀罕", 10, 2.0)};
  AbQuestion q(host);
  q.init();
  auto out = q.translate("xibuxihuan", 0, 10);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].text, "喜不喜欢");
  EXPECT_EQ(out[1].text, "学不学习");
  // One lookup fills both slots, so 洗澡 is dropped, and the whole input is queried only after the
  // texts exist.
  EXPECT_EQ(host.query_log, (std::vector<std::string>{"xihuan", "xibuxihuan"}));
}

}  // namespace
}  // namespace zavo::logic
