/*
 * Small literal inputs check splitting, trimming, mode names and the encoding of words into token
 * ids. The encoding tests share one unit table in which nearly every unit stands for a different
 * outcome.
 */
#include "core/support/lexicon_text.h"

#include <gtest/gtest.h>

using zavo::split;
using zavo::trim;
using Pieces = std::vector<std::string>;

TEST(LexiconText, Split) {
    // Empty pieces are dropped at the ends as well as between separators.
    EXPECT_EQ(split(",a,,b,", ','), (Pieces{"a", "b"}));
    EXPECT_EQ(split("", ','), Pieces{});
    EXPECT_EQ(split(",,,", ','), Pieces{});
    EXPECT_EQ(split("你好\t1000", '\t'), (Pieces{"你好", "1000"}));
}

TEST(LexiconText, Trim) {
    EXPECT_EQ(trim(" \t\r\nword \r\n"), "word");
    EXPECT_EQ(trim("\vword\f"), "\vword\f");
    EXPECT_EQ(trim(" \t "), "");
    EXPECT_EQ(trim("a b"), "a b");
}

TEST(LexiconText, TypoModeNames) {
    EXPECT_STREQ(zavo::typo_mode_name(0), "无扩展");
    EXPECT_STREQ(zavo::typo_mode_name(3), "去掉末位打成声母");
    EXPECT_STREQ(zavo::typo_mode_name(5), "带代价扩展");
    EXPECT_STREQ(zavo::typo_mode_name(6), "?");
    EXPECT_STREQ(zavo::typo_mode_name(-1), "?");
}

// Units 0..5: token 0, 2, 3, 10 (flagged unusable), 11, 50 (beyond the vocabulary).
class Encoding : public ::testing::Test {
protected:
    // table_ is built before this body runs and still sees the flag, because it views flags_
    // instead of copying it. flags_ must stay declared before table_ and must not be resized.
    Encoding() { flags_[10] = 1; }
    const std::vector<uint32_t> tokens_ = {0, 2, 3, 10, 11, 50};
    std::vector<uint8_t> flags_ = std::vector<uint8_t>(11, 0);
    zavo::UnitTokens table_{7, tokens_, 20, flags_};
};

TEST_F(Encoding, EveryUnitNeedsAUsableToken) {
    struct Row { std::vector<uint16_t> units; bool ok; std::vector<int32_t> out; };
    const Row rows[] = {
        {{2, 4}, true, {3, 11}},
        {{1}, false, {}},     // a control token id fails the whole word
        {{2, 0}, false, {}},  // no token for the character
        {{3}, false, {}},     // flagged unusable
        {{5}, false, {}},     // not in the vocabulary
        {{2, 6}, false, {}},  // beyond the unit table
        {{}, false, {}},
    };
    for (const Row& r : rows) {
        // The 99 is a leftover that has to disappear even on failure. {2, 0} finds token 3 first
        // and still must end with an empty list.
        std::vector<int32_t> out = {99};
        EXPECT_EQ(zavo::encode_units(table_, r.units.data(), r.units.size(), &out), r.ok);
        EXPECT_EQ(out, r.out);
    }
    // Ids beyond the flag list count as usable.
    zavo::UnitTokens short_flags = table_;
    // Four flags cover ids 0 to 3, so token 11 of unit 4 has none.
    short_flags.unusable = std::span<const uint8_t>(flags_.data(), 4);
    std::vector<int32_t> out;
    const uint16_t u[] = {4};
    EXPECT_TRUE(zavo::encode_units(short_flags, u, 1, &out));
}

TEST_F(Encoding, WordsOfAnotherLexiconOrWithoutModelAreNotEncoded) {
    const uint16_t units[] = {2, 4};
    std::vector<int32_t> out = {99};
    EXPECT_TRUE(zavo::encode_word(table_, 7, false, units, 2, &out));
    EXPECT_EQ(out, (std::vector<int32_t>{3, 11}));
    EXPECT_FALSE(zavo::encode_word(table_, 8, false, units, 2, &out));  // lexicon replaced since
    EXPECT_TRUE(out.empty());
    out = {99};
    // Lexicon and units match the passing call, so the third argument alone makes this one fail.
    EXPECT_FALSE(zavo::encode_word(table_, 7, true, units, 2, &out));
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(zavo::encode_word(table_, 7, false, units, 0, &out));
}
