// Typed pinyin, reduplication splits and the rule candidate's place in the menu.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/logic/formula/placement.h"

namespace zavo::logic {
namespace {

using Syl = std::vector<std::string>;

// A boundary is an offset into the letters after the separators are taken out: "ma ma'hu" gives
// mamahu with 2 and 4, not the places of the separators in the input. A separator is one space or
// one apostrophe between letters; at either end, or next to another, it makes the input invalid.
TEST(PinyinInput, ParsesLettersAndTypedBoundaries) {
  struct Case {
    std::string input;
    bool ok;
    std::string letters;
    std::vector<uint64_t> boundaries;
  } cases[] = {
      {"xi'an", true, "xian", {2}},
      {"xi an", true, "xian", {2}},
      {"xian", true, "xian", {}},
      {"a", true, "a", {}},
      {"ma ma'hu", true, "mamahu", {2, 4}},
      {"", false, "", {}},
      {"Xian", false, "", {}},
      {"xi1", false, "", {}},
      {"'xian", false, "", {}},
      {"xian'", false, "", {}},
      {"xi''an", false, "", {}},
      {"xi 'an", false, "", {}},
  };
  for (const auto& c : cases) {
    // The outputs start with leftovers, so a parser that appends to them instead of replacing them
    // fails. After a refusal their content is not checked.
    std::string letters = "junk";
    std::vector<uint64_t> boundaries = {9};
    EXPECT_EQ(parse_raw_pinyin_input(c.input, letters, boundaries), c.ok) << c.input;
    if (c.ok) {
      EXPECT_EQ(letters, c.letters) << c.input;
      EXPECT_EQ(boundaries, c.boundaries) << c.input;
    }
  }
}

// Each typed separator must fall between two syllables, but a syllable break need not be typed. In
// "xi'an" the separator is at 2, while "x" and "ian" break at 1, so they do not match; without the
// separator they do. An empty input is refused even with no syllables.
TEST(PinyinInput, ExplicitBoundaries) {
  EXPECT_TRUE(match_explicit_boundaries("xi an", Syl{"xi", "an"}));
  EXPECT_FALSE(match_explicit_boundaries("xi an", Syl{"xian"}));
  EXPECT_TRUE(match_explicit_boundaries("xian", Syl{"xi", "an"}));
  EXPECT_TRUE(match_explicit_boundaries("xian", Syl{"xian"}));
  EXPECT_FALSE(match_explicit_boundaries("xi'an", Syl{"x", "ian"}));
  EXPECT_TRUE(match_explicit_boundaries("xian", Syl{"x", "ian"}));
  EXPECT_FALSE(match_explicit_boundaries("xian", Syl{"xia"}));    // lengths differ
  EXPECT_FALSE(match_explicit_boundaries("xian", Syl{"xiann"}));
  EXPECT_FALSE(match_explicit_boundaries("", Syl{}));
}

// Both halves must be valid syllables that fill the whole code. Typed separators must agree with
// the split: "ma'mahuhu" breaks at 2, where the first syllable ends, but "mam ahuhu" breaks inside
// the second one.
TEST(PinyinInput, InverseSplits) {
  using K = FormulaInverseKind;
  struct Case {
    std::string input;
    K kind;
    // The most splits to return; 0 gives none even for a code that fits.
    int max;
    std::vector<std::string> splits;  // "a/b"
  } cases[] = {
      {"mamahuhu", K::aabb, 8, {"ma/hu"}},
      {"mamayouhuhu", K::aa_you_bb, 8, {"ma/hu"}},
      {"mamahuhu", K::aa_you_bb, 8, {}},
      {"ma ma hu hu", K::aabb, 8, {"ma/hu"}},
      {"ma'mahuhu", K::aabb, 8, {"ma/hu"}},
      {"mam ahuhu", K::aabb, 8, {}},
      {"mamahuhu", K::custom, 8, {"ma/hu"}},  // not aa_you_bb: read as AABB
      {"mamahuhu", K::none, 8, {}},
      {"mamahuhu", K::aabb, 0, {}},
      {"hahaha", K::aabb, 8, {}},
      {"aaaa", K::aabb, 8, {"a/a"}},
      {"aaa", K::aabb, 8, {}},
      // aaaaaaaa: A = a (B = aaa, no syllable) fails; A = aa is no syllable; nothing fits
      {"aaaaaaaa", K::aabb, 8, {}},
      {"anananan", K::aabb, 8, {"an/an"}},
      {"aaaaaa", K::aabb, 1, {}},
      {"MAMAHUHU", K::aabb, 8, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    for (const auto& s : enumerate_inverse_splits(c.input, c.kind, c.max)) {
      got.push_back(s.syllable_a + "/" + s.syllable_b);
    }
    EXPECT_EQ(got, c.splits) << c.input;
  }
  // A limit of 1 still lets the single split through.
  EXPECT_EQ(enumerate_inverse_splits("mamahuhu", FormulaInverseKind::aabb, 1).size(), 1u);
}

// Two pairs count, with or without 又 between them, and the pairs may be equal. The last input
// holds the first two bytes of a three-byte character and must be refused without reading past its
// end.
TEST(Reduplication, Natural) {
  EXPECT_TRUE(is_natural_reduplication("高高兴兴"));
  EXPECT_TRUE(is_natural_reduplication("哈哈哈哈"));
  EXPECT_TRUE(is_natural_reduplication("明明又白白"));
  EXPECT_FALSE(is_natural_reduplication("明明和白白"));
  EXPECT_FALSE(is_natural_reduplication("糊里糊涂"));
  EXPECT_FALSE(is_natural_reduplication("高高a兴"));
  EXPECT_FALSE(is_natural_reduplication("高高兴"));
  EXPECT_FALSE(is_natural_reduplication("\xE9\xAB"));
}

// The flags keep their defaults, so each test sets just the one it is about.
FormulaNormalCandView cand(std::string text, uint64_t start, uint64_t end) {
  FormulaNormalCandView v;
  v.text = std::move(text);
  v.start = start;
  v.end = end;
  return v;
}

// The code has 8 letters, so a candidate from 0 to 8 covers all of it. Pinned and protected
// candidates at the top are stepped over first: with two of them the place is 2. Then the next
// candidate decides: a whole sentence yields its place, while a phrase, a natural reduplication or
// one of unknown origin stays ahead.
TEST(FormulaPosition, Decisions) {
  auto pinned = cand("甲", 0, 8);
  pinned.pinned = true;
  auto emoji = cand("😀", 0, 8);
  emoji.protected_kind = true;
  auto sentence = cand("马马虎户", 0, 8);
  sentence.is_sentence = true;
  auto phrase = cand("马虎", 0, 8);
  phrase.is_phrase = true;
  // Marked as a sentence but covering only 2 of the 8 letters, it does not give up its place as a
  // whole sentence does.
  auto part = cand("马", 0, 2);
  part.is_sentence = true;
  auto redup = cand("马马虎虎", 0, 8);
  struct Case {
    std::vector<FormulaNormalCandView> menu;
    std::string text;
    uint64_t length;
    // The wanted insert flag, position and reason, in that order. A refused insertion has position
    // 0.
    FormulaPlacement want;
  } cases[] = {
      {{}, "马马虎虎", 8, {false, 0, "no_menu_or_empty"}},
      {{sentence}, "", 8, {false, 0, "no_menu_or_empty"}},
      {{sentence}, "马马虎虎", 0, {false, 0, "no_menu_or_empty"}},
      {{sentence, redup}, "马马虎虎", 8, {false, 0, "duplicate"}},
      {{pinned, emoji, sentence}, "马马虎虎", 8, {true, 2, "after_protected_prefix"}},
      {{pinned, pinned}, "马马虎虎", 8, {true, 2, "after_protected_prefix"}},
      {{redup}, "嘛嘛", 8, {true, 1, "natural_redup_protected"}},
      {{part}, "马马虎虎", 8, {true, 1, "unknown_origin_protected"}},
      {{phrase}, "马马虎虎", 8, {true, 1, "whole_word_protected"}},
      {{sentence, phrase}, "马马虎虎", 8, {true, 0, "split_top"}},
      {{cand("马", 0, 8)}, "马马虎虎", 8, {true, 1, "unknown_origin_protected"}},
  };
  for (const auto& c : cases) {
    FormulaPlacement got = decide_formula_position(c.menu, c.text, c.length);
    EXPECT_EQ(got.insert, c.want.insert) << c.want.reason;
    EXPECT_EQ(got.position, c.want.position) << c.want.reason;
    EXPECT_EQ(got.reason, c.want.reason);
  }
}

}  // namespace
}  // namespace zavo::logic
