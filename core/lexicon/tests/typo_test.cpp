#include <gtest/gtest.h>

#include <algorithm>

#include "core/lexicon/lexicon.h"
#include "core/lexicon/model_binding.h"
#include "core/lexicon/snapshot.h"
#include "fixture.h"

namespace zavo {
namespace {

using testing::TempDir;
using testing::load_lines;
using testing::make_vocab;
using testing::span_texts;
using Texts = std::vector<std::string>;

TEST(Keyboard, NeighboursFollowTheKeyRows) {
    const Keyboard kb;
    const char* want[26] = {"qsz",  "ghnv", "dfvx", "cefsx", "drw",  "cdgrv", "bfhtv",
                            "bgjny", "kou",  "hkmnu", "ijlm", "ko",   "jkn",   "bhjm",
                            "ilp",  "o",    "aw",   "eft",  "adwxz", "gry", "ijy",
                            "bcfg", "eqs",  "cdsz", "htu",  "asx"};
    for (int i = 0; i < 26; ++i)
        EXPECT_EQ(kb.neighbors(static_cast<char>('a' + i)), want[i]) << char('a' + i);
    EXPECT_EQ(kb.neighbors('1'), "");
    EXPECT_EQ(kb.neighbors('A'), "");
    EXPECT_TRUE(kb.adjacent('a', 's'));
    EXPECT_FALSE(kb.adjacent('a', 'w'));
    EXPECT_FALSE(kb.adjacent('1', 'a'));
}

class TypoTest : public ::testing::Test {
protected:
    void SetUp() override {
        lex = load_lines(dir, {
            "你好\tni hao\t50", "你\tni\t40", "好\thao\t30", "高\tgao\t20", "泥\tni\t5",
            "号\thao\t10", "我\two\t40", "们\tmen\t30", "我们\two men\t60", "是\tshi\t50",
            "时\tshi\t20", "中\tzhong\t8", "国\tguo\t7", "中国\tzhong guo\t10", "他\tta\t30",
            "吃\tchi\t30", "饭\tfan\t20", "吃饭\tchi fan\t40", "一\tyi\t30", "衣\tyi\t5",
            "五\twu\t10", "无\twu\t8", "爱\tai\t30", "阿\ta\t10", "安\tan\t9",
        });
    }
    TypoLattice typo(const std::string& text, const TypoOptions& o = {}) const {
        return lex->build_lattice_typo(text, 7, 0, kb, o, nullptr);
    }
    static std::vector<float> costs(const TypoLattice& t, int start, int end, char typed,
                                    char replaced) {
        std::vector<float> out;
        for (const TypoSyl& s : t.typos)
            if (s.start == start && s.end == end && s.typed == typed && s.replaced == replaced)
                out.push_back(s.cost);
        return out;
    }
    // Source of the word `text` in span [start, end); kind 255 when it is not there.
    static std::pair<WordSource, LatticeWord> find(const TypoLattice& t, size_t start, size_t end,
                                                   const std::string& text) {
        if (start < t.spans.size()) {
            for (size_t s = 0; s < t.spans[start].size(); ++s) {
                if (t.spans[start][s].end != end) continue;
                for (size_t i = 0; i < t.spans[start][s].words.size(); ++i)
                    if (t.spans[start][s].words[i].text == text)
                        return {t.sources[start][s][i], t.spans[start][s].words[i]};
            }
        }
        WordSource none;
        none.kind = 255;
        return {none, {}};
    }
    TempDir dir;
    Keyboard kb;
    std::shared_ptr<Lexicon> lex;
};

TEST_F(TypoTest, ANeighbourAtTheLastSyllablesFirstLetterGivesTheIntendedWords) {
    const TypoLattice t = typo("nigao");
    ASSERT_EQ(t.spans.size(), 6u);
    EXPECT_EQ(t.typo_count, t.typos.size());
    // 高 is what was typed; 好 and 你好 come through the corrected syllable hao.
    EXPECT_EQ(find(t, 2, 5, "高").first.kind, 0);
    for (const auto& [start, text] : {std::pair<size_t, std::string>{2, "好"}, {0, "你好"}}) {
        const auto [src, word] = find(t, start, 5, text);
        EXPECT_EQ(src.kind, 1) << text;
        EXPECT_FLOAT_EQ(src.cost, 3.0f) << text;
        ASSERT_GE(src.typo, 0);
        EXPECT_EQ(t.typos[src.typo].typed, 'g');
        EXPECT_EQ(t.typos[src.typo].replaced, 'h');
        EXPECT_FLOAT_EQ(word.score, -3.0f) << text;  // penalty_scale 1 times cost 3
    }
    // 你 is the plain word of that one-typo sentence; the base span already holds it.
    EXPECT_EQ(find(t, 0, 2, "你").first.kind, 0);
    EXPECT_GT(t.base_duplicates, 0u);
}

TEST_F(TypoTest, EditCostsFollowWhereTheEditFalls) {
    const struct {
        const char* text;
        int start, end;
        char typed, replaced;
        float cost;
    } cases[] = {
        {"zhpng", 0, 5, 'p', 'o', 2.0f},  // middle
        {"nigao", 2, 5, 'g', 'h', 3.0f},  // first letter
        {"shu", 0, 3, 'u', 'i', 2.0f},    // last letter typed u
        {"chu", 0, 3, 'u', 'i', 2.0f},
        {"ak", 0, 2, 'k', 'i', 3.0f},     // last letter
        {"s", 0, 1, 's', 'a', 4.0f},      // one letter
        {"u", 0, 1, 'u', 'y', 0.0f},      // no one-letter syllable y
    };
    for (const auto& c : cases) {
        const std::vector<float> got = costs(typo(c.text), c.start, c.end, c.typed, c.replaced);
        if (c.cost == 0.0f) {
            EXPECT_TRUE(got.empty()) << c.text;
            continue;
        }
        ASSERT_EQ(got.size(), 1u) << c.text;
        EXPECT_FLOAT_EQ(got[0], c.cost) << c.text;
    }
    // one letter typed as i, u or v is not at_last: 3
    TempDir d2;
    auto l2 = load_lines(d2, {"一\ty\t1", "衣\to\t1", "你好\tni hao\t1"});
    const TypoLattice t = l2->build_lattice_typo("u", 7, 0, kb, {}, nullptr);
    const auto got = costs(t, 0, 1, 'u', 'y');
    ASSERT_EQ(got.size(), 1u);
    EXPECT_FLOAT_EQ(got[0], 3.0f);
}

TEST_F(TypoTest, ModesChooseWhichEditsSurvive) {
    TypoOptions o;
    o.mode = 1;
    for (const char* text : {"nigao", "zhpng", "wo", "womne", "chifna"}) {
        for (const TypoSyl& s : typo(text, o).typos) {
            EXPECT_FALSE(s.swapped) << text;
            EXPECT_TRUE(s.certain) << text;
            EXPECT_FALSE(s.at_first) << text;
            EXPECT_EQ(s.cost, 0.0f) << text;
        }
    }
    o.mode = 3;
    for (const TypoSyl& s : typo("wo", o).typos) EXPECT_FALSE(s.at_last);
    o.mode = 2;
    for (const TypoSyl& s : typo("nigao", o).typos) EXPECT_LE(s.cost, 2.000001f);
    // Swaps only where the typed letters begin no syllable.
    const TypoLattice sw = typo("hcifan");
    EXPECT_FALSE(costs(sw, 0, 3, 'h', 'c').empty());
    // "an" begins a syllable: its swap "na" is never tried.
    TempDir d;
    auto l = load_lines(d, {"安\tan\t5", "那\tna\t5", "你好\tni hao\t1"});
    for (const TypoSyl& s : l->build_lattice_typo("an", 7, 0, kb, {}, nullptr).typos) EXPECT_FALSE(s.swapped);
}

TEST_F(TypoTest, InputThatCannotBeEditedIsTheBaseLattice) {
    for (const char* text : {"Nihao", "ni hao", "nihao1"}) {
        const TypoLattice t = typo(text);
        EXPECT_EQ(t.typo_count, 0u) << text;
        for (const auto& row : t.sources)
            for (const auto& span : row)
                for (const WordSource& s : span) EXPECT_EQ(s.kind, 0) << text;
    }
    TypoOptions off;
    off.mode = 0;
    const TypoLattice t = typo("nigao", off);
    EXPECT_EQ(t.typo_count, 0u);
    EXPECT_EQ(span_texts(t.spans, 0, 5).size(), 0u);
    EXPECT_EQ(lex->build_lattice_typo("nigao", 0, 0, kb, {}, nullptr).typo_count, 0u);
}

TEST_F(TypoTest, AnApostropheStopsEverySyllableFromSpanningIt) {
    for (const TypoSyl& s : typo("ni'gao").typos) EXPECT_FALSE(s.start < 2 && s.end > 2);
    const TypoLattice lead = typo("'nigao");
    EXPECT_EQ(find(lead, 0, 5, "你好").first.kind, 1);
}

TEST_F(TypoTest, TwoTyposNeverMeetOnOnePath) {
    // "migao": m for n and g for h; 你好 would need both.
    const TypoLattice t = typo("migao");
    EXPECT_EQ(find(t, 0, 5, "你好").first.kind, 255);
}

TEST_F(TypoTest, CapsAndCollisionsAreCounted) {
    TempDir d;
    std::vector<std::string> lines = {"我\two\t10", "是\tshi\t10", "狮子\tshi zi\t1"};
    const char* chars[] = {"诗", "师", "失", "狮", "施", "湿", "尸", "虱", "嘘"};
    for (int i = 0; i < 9; ++i) lines.push_back(std::string(chars[i]) + "\tshi\t" + std::to_string(i));
    auto l = load_lines(d, lines);
    // "wpshi": p for o gives 我 as a typo word; the ten shi words are plain words of that
    // sentence (the base lattice cannot cover the input), at most 7 of them.
    TypoOptions o;
    o.max_plain_words = 7;
    const TypoLattice t = l->build_lattice_typo("wpshi", 7, 0, kb, o, nullptr);
    ASSERT_FALSE(t.spans.empty());
    EXPECT_EQ(find(t, 0, 2, "我").first.kind, 1);
    EXPECT_TRUE(t.base_empty);
    EXPECT_EQ(t.plain_words_added, 7u);
    EXPECT_EQ(t.plain_words_capped, 3u);
    EXPECT_EQ(find(t, 2, 5, "是").first.kind, 2);
    const TypoLattice t2 = l->build_lattice_typo("shiwp", 2, 0, kb, o, nullptr);
    ASSERT_FALSE(t2.spans.empty());
    size_t plain = 0;
    for (const auto& row : t2.sources)
        for (const auto& span : row)
            for (const WordSource& s : span) plain += s.kind == 2;
    EXPECT_LE(plain, 7u);
    EXPECT_EQ(t2.plain_words_added, plain);
    EXPECT_EQ(t2.plain_words_added + t2.plain_words_capped, 10u);
}

TEST_F(TypoTest, ABudgetStopsTheWalkButKeepsWhatItFound) {
    TypoOptions o;
    o.visit_budget = 1;
    const TypoLattice t = typo("nigao", o);
    EXPECT_GT(t.budget_exhausted, 0u);
    o.visit_budget = 1024;
    EXPECT_EQ(typo("nigao", o).budget_exhausted, 0u);
}

TEST_F(TypoTest, TheWalkGoesEightSyllablesDeepWithinItsVisitsAndNoFurther) {
    TempDir d;
    const std::string eight = "一衣一衣一衣一衣";
    auto l = load_lines(d, {"衣\tyi\t1", "一\tyi\t9", "你好\tni hao\t1",
                            eight + "\tyi yi yi yi yi yi yi yi\t5"});
    // "u" typed for "y" in the first syllable: the corrected word, as long as the lexicon's
    // longest, is found by the walk within its visits
    auto typo_word = [&](int syllables, int32_t visits) {
        std::string text = "ui";
        for (int i = 1; i < syllables; ++i) text += "yi";
        TypoOptions o;
        o.visit_budget = visits;
        const TypoLattice t = l->build_lattice_typo(text, 15, 0, kb, o, nullptr);
        return find(t, 0, text.size(), eight).first.kind;
    };
    EXPECT_EQ(typo_word(8, 512), 1);
    EXPECT_EQ(typo_word(8, 4), 255);  // the visits ran out before the eighth syllable
    // No word is longer than eight syllables: a longer input costs the walk no more visits.
    auto visits_needed = [&](int syllables) {
        std::string text = "ui";
        for (int i = 1; i < syllables; ++i) text += "yi";
        for (int32_t visits = 1; visits < 4096; ++visits) {
            TypoOptions o;
            o.visit_budget = visits;
            if (l->build_lattice_typo(text, 15, 0, kb, o, nullptr).budget_exhausted == 0) return visits;
        }
        return 4096;
    };
    EXPECT_EQ(visits_needed(12), visits_needed(8));
}

TEST_F(TypoTest, AMiddleSubstitutionCostsTwo) {
    TempDir d;
    auto l = load_lines(d, {"子\tzi\t1", "在\tzai\t100", "仔\tzai\t1", "你好\tni hao\t1"});
    TypoOptions o;
    o.rank_by_frequency = false;
    // "zsi": s typed for a gives zai; the heavier 在 comes first among equal costs.
    const TypoLattice t = l->build_lattice_typo("zsi", 7, 0, kb, o, nullptr);
    const auto a = find(t, 0, 3, "在");
    EXPECT_EQ(a.first.kind, 1);
    EXPECT_FLOAT_EQ(a.first.cost, 2.0f);
    ASSERT_FALSE(t.spans.empty());
    EXPECT_EQ(span_texts(t.spans, 0, 3), (Texts{"在", "仔"}));
}

TEST_F(TypoTest, TheSnapshotKeepsOnlyEncodableWordsWithTheirSources) {
    // The vocabulary lacks 高: no word of the lattice holds it.
    auto vocab = make_vocab(dir, {"你", "好", "号", "泥"});
    auto binding = lex->bind(vocab);
    auto snap = LexiconSnapshot::make(lex, binding);
    ASSERT_TRUE(snap);
    uint64_t dropped = 99;
    const TypoLattice t = snap->typo_lattice("nihao", 7, 0, kb, {}, &dropped);
    for (size_t k = 0; k < t.spans.size(); ++k) {
        ASSERT_EQ(t.spans[k].size(), t.sources[k].size());
        for (size_t s = 0; s < t.spans[k].size(); ++s) {
            ASSERT_EQ(t.spans[k][s].words.size(), t.sources[k][s].size());
            for (const LatticeWord& w : t.spans[k][s].words) {
                EXPECT_FALSE(w.tokens.empty());
                EXPECT_EQ(w.text.find("高"), std::string::npos);
            }
        }
    }
    EXPECT_EQ(dropped, 0u);  // the binding already hides characters it cannot encode
    const TypoLattice direct = lex->build_lattice_typo("nihao", 7, 0, kb, {}, nullptr);
    EXPECT_FALSE(direct.spans.empty());
}

}  // namespace
}  // namespace zavo
