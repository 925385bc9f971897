#include "core/api/support/lexicon_text.h"

#include <gtest/gtest.h>

using zavo::split;
using zavo::trim;
using Pieces = std::vector<std::string>;

TEST(LexiconText, Split) {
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

TEST(LexiconText, EncodeUnits) {
    // Units 0..5: token -1, 2, 3, 10 (flagged unusable), 11, 50 (beyond the vocabulary).
    const std::vector<int32_t> tokens = {-1, 2, 3, 10, 11, 50};
    const std::vector<uint8_t> unusable(11, 0);
    std::vector<uint8_t> flags = unusable;
    flags[10] = 1;
    zavo::UnitTokens table{tokens, 20, flags};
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
        std::vector<int32_t> out = {99};
        EXPECT_EQ(zavo::encode_units(table, r.units.data(), r.units.size(), &out), r.ok);
        EXPECT_EQ(out, r.out);
    }
    // Ids beyond the flag list count as usable.
    zavo::UnitTokens short_flags{tokens, 20, std::span<const uint8_t>(flags.data(), 4)};
    std::vector<int32_t> out;
    const uint16_t u[] = {4};
    EXPECT_TRUE(zavo::encode_units(short_flags, u, 1, &out));
}
