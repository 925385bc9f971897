#include <algorithm>
#include <gtest/gtest.h>

#include "core/lexicon/lexicon.h"
#include "core/lexicon/model_binding.h"
#include "fixture.h"

namespace zavo {
namespace {

using testing::TempDir;
using testing::load_lines;
using testing::make_vocab;
using testing::span_texts;
using Texts = std::vector<std::string>;

class LatticeTest : public ::testing::Test {
protected:
    void SetUp() override {
        lex = load_lines(dir, {
            "中国\tzhong guo\t10", "种果\tzhong guo\t2", "中\tzhong\t8", "种\tzhong\t3",
            "国\tguo\t7", "果\tguo\t6", "个\tge\t5", "西安\txi an\t5", "先\txian\t9", "西\txi\t1",
            "安\tan\t1", "长\tchan\t1", "产\tchan\t2", "长\tchang\t3", "长城\tchang cheng\t6",
            "中长\tzhong chang\t4", "高\tgao\t4",
        });
    }
    TempDir dir;
    std::shared_ptr<Lexicon> lex;
};

TEST_F(LatticeTest, CompletePinyinGivesExactReadings) {
    const Lattice l = lex->build_lattice("zhongguo", 5, 10, nullptr);
    ASSERT_EQ(l.size(), 9u);
    EXPECT_EQ(span_texts(l, 0, 5), (Texts{"中", "种"}));
    EXPECT_EQ(span_texts(l, 0, 8), (Texts{"中国", "种果"}));
    EXPECT_EQ(span_texts(l, 5, 8), (Texts{"国", "果"}));
    EXPECT_EQ(l[0].size(), 2u);  // no initials in complete pinyin
    EXPECT_TRUE(l[8].empty());
    const LatticeWord& w = l[0][1].words[0];
    EXPECT_EQ(w.weight, 10);
    EXPECT_EQ(w.lexicon_id, lex->id);
    EXPECT_EQ(w.units.size(), 2u);
    EXPECT_TRUE(w.tokens.empty());
    EXPECT_FALSE(w.literal);
}

TEST_F(LatticeTest, AnUnfinishedLetterGetsTheCharactersOfItsInitial) {
    for (const char* text : {"zhongg", "zhong'g"}) {
        const Lattice l = lex->build_lattice(text, 5, 10, nullptr);
        ASSERT_EQ(l.size(), 7u) << text;
        EXPECT_EQ(span_texts(l, 5, 6), (Texts{"国", "果", "个", "高"})) << text;
        EXPECT_EQ(span_texts(l, 0, 6), (Texts{"中国", "种果"})) << text;  // abbreviated entries
    }
    // The first letters alone reach the two-character words too.
    const Lattice zg = lex->build_lattice("zg", 5, 10, nullptr);
    EXPECT_EQ(span_texts(zg, 0, 2), (Texts{"中国", "种果"}));
    EXPECT_EQ(span_texts(zg, 0, 1), (Texts{"中", "种"}));
}

TEST_F(LatticeTest, AnUnfinishedSyllableGetsEveryWordItCanBegin) {
    // "cha" begins chan and chang; 长 is in both and is kept once, with its better weight.
    const Lattice l = lex->build_lattice("guocha", 5, 10, nullptr);
    ASSERT_FALSE(l.empty());
    EXPECT_EQ(span_texts(l, 3, 6), (Texts{"长", "产"}));
    // Under a binding the syllables come in the order of their first readable line: chan has
    // no readable word, so only chang is left.
    auto b = lex->bind(make_vocab(dir, {"国", "长", "中"}));
    const Lattice bl = lex->build_lattice("guocha", 5, 10, b.get());
    ASSERT_FALSE(bl.empty());
    EXPECT_EQ(span_texts(bl, 3, 6), (Texts{"长"}));
}

TEST_F(LatticeTest, AnApostropheKeepsASyllableFromSpanningIt) {
    const Lattice l = lex->build_lattice("xi'an", 5, 10, nullptr);
    ASSERT_EQ(l.size(), 5u);
    EXPECT_EQ(span_texts(l, 0, 4), (Texts{"西安"}));  // not 先
    EXPECT_EQ(span_texts(lex->build_lattice("xian", 5, 10, nullptr), 0, 4), (Texts{"先", "西安"}));
}

TEST_F(LatticeTest, RefusesWhatCannotBeCovered) {
    auto other_dir = std::make_unique<TempDir>();
    auto other = load_lines(*other_dir, {"中国\tzhong guo\t1"});
    auto foreign = other->bind(make_vocab(*other_dir, {"中", "国"}));
    auto useless = lex->bind(make_vocab(dir, {"乙"}));
    struct Case {
        const char* text;
        int32_t per_span;
        const ModelBinding* b;
    } cases[] = {
        {"", 5, nullptr},        {"zhongguo", 0, nullptr}, {"zhongguo", -1, nullptr},
        {"zhongq", 5, nullptr},  {"Zhong", 5, nullptr},    {"zhong1", 5, nullptr},
        {"'''", 5, nullptr},     {"zhong", 5, foreign.get()}, {"zhong", 5, useless.get()},
    };
    for (const Case& c : cases) EXPECT_TRUE(lex->build_lattice(c.text, c.per_span, 10, c.b).empty()) << c.text;
    Lexicon empty;
    EXPECT_TRUE(empty.build_lattice("zhong", 5, 10, nullptr).empty());
}

TEST_F(LatticeTest, PerSpanCapsAreClamped) {
    TempDir d;
    std::vector<std::string> lines = {"中国\tzhong guo\t1"};
    for (int i = 0; i < 30; ++i) {
        // Thirty distinct characters read "shi", best first.
        std::string c = "\xe4\xb8";
        c.push_back(static_cast<char>(0x80 + i));
        lines.push_back(c + "\tshi\t" + std::to_string(100 - i));
    }
    auto l = load_lines(d, lines);
    EXPECT_EQ(span_texts(l->build_lattice("shi", 40, 100, nullptr), 0, 3).size(), 15u);
    EXPECT_EQ(span_texts(l->build_lattice("shi", 3, 100, nullptr), 0, 3).size(), 3u);
    // The unfinished "sh" collects single characters up to the narrow cap as well.
    EXPECT_EQ(span_texts(l->build_lattice("sh", 4, 100, nullptr), 0, 2).size(), 4u);
}

TEST_F(LatticeTest, ExactWalkStopsAfterItsStepBudget) {
    // From position 0 of sixteen letters every position offers "a" then "aa". The subtree of the
    // first "a" takes 255 steps (paths of up to eight syllables), so "aa" alone is the 256th
    // step and still counts; everything after it is cut off.
    TempDir d;
    auto l = load_lines(d, {"啊\ta\t5", "阿\taa\t4", "啊阿\ta aa\t3", "阿啊\taa a\t2"});
    const Lattice lat = l->build_lattice(std::string(16, 'a'), 5, 10, nullptr);
    ASSERT_FALSE(lat.empty());
    EXPECT_EQ(span_texts(lat, 0, 2), (Texts{"阿"}));
    EXPECT_EQ(span_texts(lat, 0, 3), (Texts{"啊阿"}));  // not the later path aa a
    // A later start has its own budget.
    EXPECT_EQ(span_texts(lat, 1, 4), (Texts{"啊阿"}));
}

class MixedTest : public LatticeTest {
protected:
    void SetUp() override {
        LatticeTest::SetUp();
        const std::string en = testing::write_dict(dir, "en.dict.yaml", {
            "Apple\tapple\t5", "iPhone\tiphone\t5", "xian\txian\t5", "hello\thello\t5",
        });
        lex->load_english({en});
    }
    MixedOptions opt;
};

TEST_F(MixedTest, CapitalisedWordsAndRuns) {
    const Lattice l = lex->build_mixed_lattice("zhongguoApple", 5, 10, opt, nullptr);
    ASSERT_EQ(l.size(), 14u);
    ASSERT_EQ(span_texts(l, 8, 13), (Texts{"Apple"}));
    EXPECT_FLOAT_EQ(l[8].back().words[0].score, -0.6f * 5 - 2.0f);
    EXPECT_TRUE(l[8].back().words[0].literal);
    EXPECT_EQ(l[8].back().words[0].lexicon_id, 0u);
    EXPECT_EQ(span_texts(l, 8, 10), (Texts{"Ap"}));  // a letter run
    EXPECT_FLOAT_EQ(l[8][1].words[0].score, -2.0f * 2 - 2.0f);
    EXPECT_EQ(span_texts(l, 0, 8), (Texts{"中国", "种果"}));
    EXPECT_FLOAT_EQ(l[0][1].words[0].score, 0.0f);

    // The dictionary's own spelling comes first when the case differs.
    const Lattice v = lex->build_mixed_lattice("IPHONE", 5, 10, opt, nullptr);
    ASSERT_EQ(span_texts(v, 0, 6), (Texts{"iPhone", "IPHONE"}));
    EXPECT_FLOAT_EQ(v[0].back().words[0].score, -0.6f * 6 - 2.0f - 0.5f);
    EXPECT_FLOAT_EQ(v[0].back().words[1].score, -0.6f * 6 - 2.0f);
}

TEST_F(MixedTest, ChineseReadingsOfCapitalsArePenalised) {
    const Lattice l = lex->build_mixed_lattice("XiAn", 5, 10, opt, nullptr);
    ASSERT_EQ(l.size(), 5u);
    const Texts whole = span_texts(l, 0, 4);
    ASSERT_EQ(whole, (Texts{"xian", "XiAn", "先", "西安"}));
    EXPECT_FLOAT_EQ(l[0].back().words[1].score, -0.6f * 4 - 2.0f);
    EXPECT_FLOAT_EQ(l[0].back().words[2].score, -4.0f);  // two capitals
    EXPECT_FALSE(l[0].back().words[2].literal);
    EXPECT_EQ(span_texts(l, 2, 4), (Texts{"A" "n", "安"}));
    EXPECT_FLOAT_EQ(l[2].back().words[0].score, -2.0f * 2 - 2.0f);  // a run: no such word
    EXPECT_FLOAT_EQ(l[2].back().words[1].score, -2.0f);
    // A lowercase letter directly before a capital starts dictionary words only.
    const Lattice m = lex->build_mixed_lattice("xianiPHONE", 5, 10, opt, nullptr);
    ASSERT_FALSE(m.empty());
    EXPECT_EQ(span_texts(m, 4, 10), (Texts{"iPhone", "iPHONE"}));
    EXPECT_TRUE(span_texts(m, 4, 6).empty());
}

TEST_F(MixedTest, LowercaseWordsOnlyWhenAllowed) {
    EXPECT_TRUE(lex->build_mixed_lattice("zhongguohello", 5, 10, opt, nullptr).empty());
    opt.lower = true;
    const Lattice l = lex->build_mixed_lattice("zhongguohello", 5, 10, opt, nullptr);
    ASSERT_EQ(l.size(), 14u);
    ASSERT_EQ(span_texts(l, 8, 13), (Texts{"hello"}));
    EXPECT_FLOAT_EQ(l[8][0].words[0].score, -0.6f * 5 - 2.0f - 1.0f);
    // Input that reads as pinyin looks for no English unless asked to; a spelling that is
    // itself pinyin is never offered.
    EXPECT_TRUE(lex->build_mixed_lattice("xian", 5, 10, opt, nullptr).empty());
    opt.ambiguous = true;
    EXPECT_TRUE(lex->build_mixed_lattice("xian", 5, 10, opt, nullptr).empty());
    opt.lower_min = 6;
    EXPECT_TRUE(lex->build_mixed_lattice("zhongguohello", 5, 10, opt, nullptr).empty());
}

TEST_F(MixedTest, RefusesLongOrUncoverableInput) {
    EXPECT_TRUE(lex->build_mixed_lattice("A" + std::string(64, 'a'), 5, 10, opt, nullptr).empty());
    EXPECT_FALSE(lex->build_mixed_lattice("A" + std::string(63, 'a'), 5, 10, opt, nullptr).empty());
    EXPECT_TRUE(lex->build_mixed_lattice("Apple-", 5, 10, opt, nullptr).empty());
    // Runs reach into lowercase letters after a capital, but not before it.
    EXPECT_FALSE(lex->build_mixed_lattice("Appleqq", 5, 10, opt, nullptr).empty());
    EXPECT_TRUE(lex->build_mixed_lattice("qqApple", 5, 10, opt, nullptr).empty());
    EXPECT_TRUE(lex->build_mixed_lattice("", 5, 10, opt, nullptr).empty());
}

TEST_F(MixedTest, AnApostropheBetweenCapitalsSplitsTheWord) {
    const Lattice l = lex->build_mixed_lattice("App'le", 5, 10, opt, nullptr);
    EXPECT_TRUE(span_texts(l, 0, 5).empty());
    const Lattice s = lex->build_mixed_lattice("Xi'An", 5, 10, opt, nullptr);
    ASSERT_FALSE(s.empty());
    EXPECT_EQ(span_texts(s, 0, 4), (Texts{"西安"}));  // the apostrophe keeps 先 out
}


TEST(LatticeTail, AnUnfinishedTailJoinsTheWordsAlreadyEndingThere) {
    // z-hon reaches the end through 紫红 and c-hon through 彩虹; the one-syllable words the
    // tails zhon and chon begin must reach the whole-input span as well.
    TempDir dir;
    auto lex = load_lines(dir, {"紫红\tzi hong\t1", "彩虹\tcai hong\t2", "中\tzhong\t8",
                                "钟\tzhong\t5", "种\tzhong\t3", "虫\tchong\t6", "冲\tchong\t4",
                                "红\thong\t3", "紫\tzi\t2", "彩\tcai\t2"});
    const struct {
        const char* text;
        Texts words;
    } cases[] = {{"zhon", {"中", "钟", "种", "紫红"}}, {"chon", {"虫", "冲", "彩虹"}}};
    for (const auto& c : cases) {
        const Lattice l = lex->build_lattice(c.text, 5, 10, nullptr);
        ASSERT_EQ(l.size(), 5u) << c.text;
        Texts got = span_texts(l, 0, 4);
        std::sort(got.begin(), got.end());
        Texts want = c.words;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want) << c.text;
    }
}

}  // namespace
}  // namespace zavo
