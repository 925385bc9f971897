#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/lexicon/lexicon.h"
#include "core/lexicon/model_binding.h"
#include "fixture.h"

namespace zavo {
namespace {

// A binding over a ten-token vocabulary: 'a' -> 5, 'b' -> 2 (a control id), 'c' -> 7 (flagged
// unusable), 'd' -> 12 (beyond the vocabulary), 'e' -> 9.
ModelBinding small_binding() {
    auto vocab = std::make_shared<Vocab>();
    vocab->size = 10;
    vocab->unshared.assign(8, 0);
    vocab->unshared[7] = 1;
    ModelBinding b;
    b.lexicon_id = 42;
    b.vocab = vocab;
    b.unit_tokens.assign('e' + 1, -1);
    b.unit_tokens['a'] = 5;
    b.unit_tokens['b'] = 2;
    b.unit_tokens['c'] = 7;
    b.unit_tokens['d'] = 12;
    b.unit_tokens['e'] = 9;  // beyond the flag list: usable
    return b;
}

LatticeWord word(std::u16string units, uint64_t lexicon = 42, bool literal = false) {
    LatticeWord w;
    w.units = std::move(units);
    w.lexicon_id = lexicon;
    w.literal = literal;
    return w;
}

TEST(ModelBinding, EncodesWholeWordsOrNothing) {
    const ModelBinding b = small_binding();
    struct Case {
        std::u16string units;
        bool ok;
        std::vector<int32_t> tokens;
    } cases[] = {
        {u"ae", true, {5, 9}},
        {u"ab", false, {}},   // control id fails the whole word
        {u"ac", false, {}},   // flagged unusable
        {u"ad", false, {}},   // not below the token count
        {u"az", false, {}},   // beyond the unit table
        {u"", false, {}},
    };
    for (const Case& c : cases) {
        std::vector<int32_t> out = {99};
        EXPECT_EQ(b.encode(word(c.units), &out), c.ok) << c.units.size();
        EXPECT_EQ(out, c.tokens);
    }
}

TEST(ModelBinding, RefusesNoModelWordsAndOtherLexicons) {
    const ModelBinding b = small_binding();
    std::vector<int32_t> out;
    EXPECT_FALSE(b.encode(word(u"a", 43), &out));  // made by a lexicon since replaced
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(b.encode(word(u"a", 42, true), &out));
    EXPECT_TRUE(b.encode(word(u"a"), &out));
    const uint16_t units[] = {'a'};
    EXPECT_FALSE(b.encode_chars(units, 0, &out));
}

using zavo::testing::TempDir;
using zavo::testing::load_lines;
using zavo::testing::make_vocab;

TEST(LexiconBind, LeavesOutCharactersWithoutAUsableToken) {
    TempDir dir;
    // 甲, 乙 and 丙 sit on the pad, unknown and start ids; 丁 is flagged unshared below.
    auto lex = load_lines(dir, {"中国\tzhong guo\t10", "甲乙\tjia yi\t9", "丙丁\tbing ding\t8",
                                "中\tzhong\t5", "丁\tding\t4"});
    auto vocab = std::make_shared<Vocab>(*make_vocab(dir, {"中", "国", "丁"}));
    vocab->index["甲"] = 0;
    vocab->index["乙"] = 1;
    vocab->index["丙"] = 2;
    vocab->unshared.assign(vocab->size, 0);
    vocab->unshared[vocab->find("丁")] = 1;
    auto b = lex->bind(vocab);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->lexicon_id, lex->id);
    for (const char* c : {"甲", "乙", "丙", "丁"})
        EXPECT_EQ(b->unit_tokens[lex->unit_ids.at(c)], -1) << c;
    EXPECT_EQ(b->unit_tokens[lex->unit_ids.at("中")], 3);
    EXPECT_TRUE(b->has_words);

    // The syllables of words the model cannot read are unusable under the binding only.
    for (const char* s : {"jia", "yi", "bing", "ding"}) {
        EXPECT_EQ(lex->syl_lookup(s, b.get()), -1) << s;
        EXPECT_GE(lex->syl_lookup(s, nullptr), 0) << s;
    }
    EXPECT_FALSE(lex->init_on('j', b.get()));
    EXPECT_TRUE(lex->init_on('j', nullptr));
    EXPECT_TRUE(lex->has_initial("zh", b.get()));
    EXPECT_FALSE(lex->has_initial("d", b.get()));
    EXPECT_TRUE(lex->has_initial("d", nullptr));
    EXPECT_EQ(b->max_syllable_len, 5u);  // zhong

    std::vector<int32_t> out;
    EXPECT_TRUE(b->encode(*lex, 0, &out));
    EXPECT_EQ(out, (std::vector<int32_t>{3, 4}));
    EXPECT_FALSE(b->encode(*lex, 1, &out));
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(b->encode(*lex, static_cast<uint32_t>(lex->entries.size()), &out));

    // A token id beyond 16 bits is refused as well.
    TempDir big;
    std::vector<std::string> many;
    for (int i = 0; i < 65535; ++i) many.push_back("<t" + std::to_string(i) + ">");
    many.push_back("国");
    auto wide = make_vocab(big, many);
    auto wb = lex->bind(wide);
    EXPECT_EQ(wb->unit_tokens[lex->unit_ids.at("国")], -1);
    EXPECT_FALSE(wb->has_words);
}

TEST(LexiconBind, RefusesMissingPartsAndNumbersEveryBinding) {
    TempDir dir;
    Lexicon empty;
    auto vocab = make_vocab(dir, {"中", "国"});
    EXPECT_EQ(empty.bind(vocab), nullptr);
    auto lex = load_lines(dir, {"中国\tzhong guo\t1"});
    EXPECT_EQ(lex->bind(nullptr), nullptr);
    auto a = lex->bind(vocab);
    auto b = lex->bind(vocab);
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->seq, b->seq);
}

TEST(LexiconBind, RetainedKeepsEncodableWordsOfAGroupUpToFifteen) {
    TempDir dir;
    std::vector<std::string> lines = {"甲\tyi\t30", "乙\tyi\t20", "丙\tyi\t10", "中国\tzhong guo\t1"};
    std::vector<std::string> chars = {"丙", "中", "国"};
    // Twenty encodable words of one reading.
    const char* many[] = {"一", "二", "三", "四", "五", "六", "七", "八", "九", "十",
                          "百", "千", "万", "亿", "兆", "京", "垓", "秭", "穰", "沟"};
    for (int i = 0; i < 20; ++i) {
        lines.push_back(std::string(many[i]) + "\tshu\t" + std::to_string(100 - i));
        chars.push_back(many[i]);
    }
    auto lex = load_lines(dir, lines);
    auto b = lex->bind(make_vocab(dir, chars));
    const int32_t yi = lex->syl_lookup("yi", nullptr);
    const int32_t shu = lex->syl_lookup("shu", nullptr);
    ASSERT_GE(yi, 0);
    uint16_t s = static_cast<uint16_t>(yi);
    const Lexicon::LatGroup* g = lex->find_group(&s, 1, b.get());
    ASSERT_NE(g, nullptr);
    auto kept = lex->retained(*g, b.get());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(lex->make_word(lex->words[kept[0]]).text, "丙");
    EXPECT_EQ(lex->retained(*g, nullptr).size(), 3u);

    s = static_cast<uint16_t>(shu);
    g = lex->find_group(&s, 1, b.get());
    ASSERT_NE(g, nullptr);
    kept = lex->retained(*g, b.get());
    ASSERT_EQ(kept.size(), 15u);
    EXPECT_EQ(lex->make_word(lex->words[kept[14]]).text, "兆");

    std::vector<LatticeWord> out;
    lex->append_words(g->first_word, g->word_count, 0, b.get(), &out);
    EXPECT_TRUE(out.empty());
    lex->append_words(g->first_word, g->word_count, 2, b.get(), &out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].text, "一");
    EXPECT_EQ(out[0].weight, 100);
    EXPECT_EQ(out[0].lexicon_id, lex->id);
    EXPECT_EQ(out[0].units, std::u16string(1, char16_t(lex->unit_ids.at("一"))));
}

TEST(LexiconBind, OrdersSyllablesByTheirFirstEncodableLine) {
    TempDir dir;
    // "ba" is first met on a line the model cannot read; its first readable use comes late.
    // "ke" is only ever seen on a line dropped at a bad later syllable (an orphan).
    auto lex = load_lines(dir, {"甲乙\tba ma\t1", "中国\tzhong guo\t1", "可乐\tke 1le\t1",
                                "八\tba\t1"});
    auto b = lex->bind(make_vocab(dir, {"中", "国", "八", "可", "乐", "乙"}));
    std::vector<std::string> order;
    for (uint16_t s : b->syllable_order) order.push_back(lex->syllables[s]);
    EXPECT_EQ(order, (std::vector<std::string>{"zhong", "guo", "ke", "ba"}));
    EXPECT_GE(lex->syl_lookup("ke", b.get()), 0);
    EXPECT_EQ(lex->syl_lookup("ma", b.get()), -1);
}

}  // namespace
}  // namespace zavo
