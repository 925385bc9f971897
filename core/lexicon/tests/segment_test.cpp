#include <gtest/gtest.h>

#include "core/lexicon/lexicon.h"
#include "core/lexicon/model_binding.h"
#include "fixture.h"

namespace zavo {
namespace {

using testing::TempDir;
using testing::load_lines;
using testing::make_vocab;

std::string show(const Segmentation& s) {
    std::string out;
    for (const InputUnit& u : s) out += (out.empty() ? "" : " ") + u.text + (u.prefix ? "*" : "");
    return out;
}

std::vector<std::string> show_all(const std::vector<Segmentation>& segs) {
    std::vector<std::string> out;
    for (const Segmentation& s : segs) out.push_back(show(s));
    return out;
}

class Segment : public ::testing::Test {
protected:
    void SetUp() override {
        lex = load_lines(dir, {"西安\txi an\t5", "先\txian\t9", "中国\tzhong guo\t10",
                               "种果\tzhong guo\t2", "中\tzhong\t8", "国\tguo\t7", "安\tan\t1",
                               "西\txi\t1", "长\tchang\t3", "长\tzhang\t3", "长城\tchang cheng\t6",
                               "长成\tzhang cheng\t4", "个\tge\t1", "哈\tha\t1"});
    }
    TempDir dir;
    std::shared_ptr<Lexicon> lex;
};

TEST_F(Segment, WholeSyllablesLongestFirstThenInitials) {
    bool complete = false;
    auto segs = lex->segment("xian", nullptr, &complete, 32);
    EXPECT_TRUE(complete);
    // "xian" alone has one unit, too few for a two-character entry; "a" and "x" begin
    // syllables but nothing after them continues.
    EXPECT_EQ(show_all(segs), (std::vector<std::string>{"xi an"}));
    EXPECT_EQ(show_all(lex->segment("xiang", nullptr, nullptr, 32)),
              (std::vector<std::string>{"xian g*", "xi an g*"}));
    EXPECT_EQ(show_all(lex->segment("zg", nullptr, &complete, 32)),
              (std::vector<std::string>{"z* g*"}));
    EXPECT_FALSE(complete);
    EXPECT_EQ(show_all(lex->segment("zhg", nullptr, nullptr, 32)),
              (std::vector<std::string>{"zh* g*", "z* h* g*"}));
}

TEST_F(Segment, ApostrophesSplitPartsAndNothingElseIsAccepted) {
    bool complete = true;
    EXPECT_EQ(show_all(lex->segment("xi'an", nullptr, &complete, 32)),
              (std::vector<std::string>{"xi an"}));
    EXPECT_EQ(show_all(lex->segment("zh'g", nullptr, nullptr, 32)),
              (std::vector<std::string>{"zh* g*", "z* h* g*"}));
    EXPECT_TRUE(complete);
    lex->segment("xi'an'zho", nullptr, &complete, 32);
    EXPECT_FALSE(complete);
    for (const char* bad : {"", "'''", "Xian", "xi2an", "xi an"}) {
        complete = true;
        EXPECT_TRUE(lex->segment(bad, nullptr, &complete, 32).empty()) << bad;
        EXPECT_FALSE(complete);
    }
    // Four syllables never fit three characters.
    EXPECT_TRUE(lex->segment("xianxian", nullptr, nullptr, 32).size() > 0);
    EXPECT_TRUE(lex->segment("xi'an'xi'an", nullptr, nullptr, 32).empty());
}

TEST_F(Segment, LimitBoundsEachPartAndTheCombinations) {
    // The lone syllable "xian" takes the only place, then falls below two units.
    EXPECT_TRUE(lex->segment("xian", nullptr, nullptr, 1).empty());
    EXPECT_EQ(show_all(lex->segment("zhg", nullptr, nullptr, 1)), (std::vector<std::string>{"zh* g*"}));
    EXPECT_EQ(show_all(lex->segment("x'an", nullptr, nullptr, 1)), (std::vector<std::string>{"x* an"}));
    EXPECT_EQ(show_all(lex->segment("zh'g'g", nullptr, nullptr, 1)),
              (std::vector<std::string>{"zh* g* g*"}));
}

TEST_F(Segment, MatchFindsEachWordOnceBestFirst) {
    auto ids = lex->match(lex->segment("zg", nullptr, nullptr, 32), nullptr);
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_EQ(lex->text(ids[0]), "中国");
    EXPECT_EQ(lex->text(ids[1]), "种果");
    // 长城 read as chang cheng and 长成 as zhang cheng; "c c" reaches the first only.
    ids = lex->match(lex->segment("cc", nullptr, nullptr, 32), nullptr);
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_EQ(lex->text(ids[0]), "长城");
    // A unit longer than the syllable never matches it.
    EXPECT_FALSE(lex->unit_matches({"zhonga", true}, static_cast<uint16_t>(lex->syl_lookup("zhong", nullptr))));
    EXPECT_TRUE(lex->unit_matches({"zho", true}, static_cast<uint16_t>(lex->syl_lookup("zhong", nullptr))));
    EXPECT_FALSE(lex->unit_matches({"zho", false}, static_cast<uint16_t>(lex->syl_lookup("zhong", nullptr))));
}

TEST_F(Segment, MatchReturnsAWordWithTwoReadingsOnce) {
    TempDir d;
    auto l = load_lines(d, {"长长\tchang chang\t5", "长长\tzhang zhang\t9", "长\tchang\t1",
                            "长\tzhang\t1"});
    std::vector<Segmentation> segs = {{{"chang", false}, {"chang", false}},
                                      {{"zhang", false}, {"zhang", false}}};
    auto ids = l->match(segs, nullptr);
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_EQ(l->entries[ids[0]].weight, 9);
}

TEST_F(Segment, BindingNarrowsTheSyllables) {
    // Only 中, 国, 西, 安 are readable: "xian" (先) is no syllable under the binding.
    auto b = lex->bind(make_vocab(dir, {"中", "国", "西", "安"}));
    EXPECT_TRUE(lex->can_split_full("xian", nullptr));
    EXPECT_TRUE(lex->full_pinyin("xian", b.get()));  // still xi + an
    EXPECT_FALSE(lex->can_split_full("chang", b.get()));
    EXPECT_TRUE(lex->can_split_full("", b.get()));
    EXPECT_TRUE(lex->pinyin_with_tail("zhongguozh", b.get()));
    EXPECT_TRUE(lex->pinyin_with_tail("", b.get()));
    EXPECT_FALSE(lex->pinyin_with_tail("zhongguocha", b.get()));  // cha only begins unusable chang
    EXPECT_TRUE(lex->pinyin_with_tail("zhongguocha", nullptr));
    EXPECT_FALSE(lex->pinyin_with_tail("zhongguozhongq", b.get()));
    // No ha under the binding, and no usable longer syllable begins with it.
    EXPECT_FALSE(lex->pinyin_with_tail("ha", b.get()));
    auto ids = lex->match(lex->segment("zg", b.get(), nullptr, 32), b.get());
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_EQ(lex->text(ids[0]), "中国");

    // Another lexicon's binding gets nothing.
    TempDir d;
    auto other = load_lines(d, {"中国\tzhong guo\t1"});
    auto ob = other->bind(make_vocab(d, {"中", "国"}));
    bool complete = true;
    EXPECT_TRUE(lex->segment("zhongguo", ob.get(), &complete, 32).empty());
    EXPECT_FALSE(complete);
    EXPECT_TRUE(lex->match({{{"zhong", false}, {"guo", false}}}, ob.get()).empty());
}

}  // namespace
}  // namespace zavo
