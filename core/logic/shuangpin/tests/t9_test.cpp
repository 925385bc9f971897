/*
 * Checks the keypad helpers without an engine, from the constants and single bytes up to whole
 * candidates. Most of the weight lies on matches(), whose table covers abbreviated, full and mixed
 * typing, and on a long ambiguous input that a plain search could not finish in reasonable time.
 */
#include "core/logic/shuangpin/t9.h"

#include <gtest/gtest.h>

namespace zavo::logic::t9 {
namespace {

using Readings = std::vector<std::vector<std::string>>;

TEST(T9, Constants) {
  // 52 letters and 8 digits make 60, and the backtick makes 61.
  EXPECT_EQ(std::string_view(kAlphabet).size(), 61u);
  EXPECT_EQ(std::string_view(kInitials).size(), 60u);
  EXPECT_EQ(std::string_view(kAlphabet).substr(0, 52), std::string_view(kInitials).substr(0, 52));
  EXPECT_EQ(kAlgebraCount, 20u);
  EXPECT_STREQ(kAlgebra[0], "erase/^hm$/");
  // This rule belongs at the end, after the derive rules that create mixed forms: ni yields n4, 6i
  // and 64, and only 64 survives the last two erasures.
  EXPECT_STREQ(kAlgebra[19], "erase/^[2-9]+[a-z].*$/");
}

TEST(T9, DigitsAndCodes) {
  EXPECT_EQ(digit_of('a'), '2');
  EXPECT_EQ(digit_of('s'), '7');
  EXPECT_EQ(digit_of('v'), '8');
  EXPECT_EQ(digit_of('z'), '9');
  EXPECT_EQ(digit_of('A'), '\0');
  EXPECT_EQ(digit_of('1'), '\0');
  EXPECT_EQ(digit_of(0xE4), '\0');
  EXPECT_FALSE(is_digit_key('0'));
  EXPECT_FALSE(is_digit_key('1'));
  EXPECT_FALSE(is_digit_key('a'));
  EXPECT_TRUE(is_digit_key('2'));
  EXPECT_TRUE(is_digit_key('9'));
  // The space is dropped, and n, i, h, a, o give 6, 4, 4, 2, 6.
  EXPECT_EQ(code_of("ni hao"), "64426");
  EXPECT_EQ(code_of("a1b2"), "222");
  EXPECT_EQ(code_of("A9"), "9");
}

TEST(T9, Keys) {
  // Separators alone hold no key, and a capital is refused even after a valid digit.
  for (const char* no : {"", "'", "1", "6#", " ", "6A"}) EXPECT_FALSE(keys(no)) << no;
  for (const char* yes : {"64", "ni", "6 4'"}) EXPECT_TRUE(keys(yes)) << yes;
}

TEST(T9, Matches) {
  const Readings nihao = {{"ni"}, {"hao"}};
  struct Case {
    const char* keys;
    Readings readings;
    bool want;
  };
  // In 6426 the 6 is n and 426 is hao, while 64 takes one key from each character. The key 1 is
  // dropped, so n1h equals nh. For 94264, xia uses 942 and ni uses 64.
  const Case cases[] = {
      {"64", nihao, true},
      {"64426", nihao, true},
      {"6426", nihao, true},
      {"nh", nihao, true},
      {"n1h", nihao, true},
      {"n'h", nihao, true},
      {"6", nihao, false},
      {"94", nihao, false},
      {"644269", nihao, false},
      {"64", {}, false},
      {"", {{"ni"}}, false},
      {"''", {{"ni"}}, false},
      {"lv", {{"lu"}}, true},
      {"64", {{"ni", "mi"}, {"hao"}}, true},
      {"64", {{"mi", "ni"}, {"hao"}}, true},
      {"64", {{}, {"hao"}}, false},
      // Backtracking: the first reading must give up a byte for the second.
      {"xian", {{"xian"}, {"an"}}, true},
      {"xian", {{"xian"}, {"ba"}}, false},
      {"9426", {{"xi"}, {"an"}}, true},
      {"94264", {{"xia"}, {"ni"}}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(matches(c.keys, c.readings), c.want) << c.keys;
}

TEST(T9, MatchesLongInputStaysBounded) {
  // Many ambiguous characters: the failure table keeps this from exploding.
  Readings r(40, std::vector<std::string>{"a", "aa", "aaa", "aaaa"});
  // Forty characters take at most four keys each, or 160, so these 201 cannot be used up.
  std::string keys(200, '2');
  keys.push_back('3');
  EXPECT_FALSE(matches(keys, r));
  // Three keys for each of the forty characters is one way to reach 120.
  EXPECT_TRUE(matches(std::string(120, '2'), r));
}

}  // namespace
}  // namespace zavo::logic::t9
