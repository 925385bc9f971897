/*
 * Checks the snapshot that joins a lexicon to an optional model binding, and the word lookups on
 * the lexicon itself. The fixture loads a small dictionary and binds it to a vocabulary that lacks
 * two of its characters; the tests then wrap that pair, or the lexicon alone, and compare results.
 * With a binding, lattice words carry model tokens and unreadable Chinese words disappear; without
 * one, the same calls return plain text matches. The later tests call the lexicon directly for
 * weights and homophones, and the last one uses an installed dictionary.
 */
#include <gtest/gtest.h>

#include <filesystem>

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

// Tests address entries by index, so 中国 must stay entry 0 and 种果 entry 1. Ids 0 to 2 are the pad,
// unknown and start tokens, so the vocabulary numbers 中 as 3, 国 as 4, 果 as 5 and 平 as 6.
class SnapshotTest : public ::testing::Test {
protected:
    void SetUp() override {
        lex = load_lines(dir, {"中国\tzhong guo\t10", "种果\tzhong guo\t2", "中\tzhong\t8",
                               "种\tzhong\t3", "国\tguo\t7", "果\tguo\t6", "苹果\tping guo\t9",
                               "平\tping\t1"});
        lex->load_english({testing::write_dict(dir, "en.dict.yaml", {"Apple\tapple\t5"})});
        // 种 and 苹 have no token.
        vocab = make_vocab(dir, {"中", "国", "果", "平"});
        binding = lex->bind(vocab);
    }
    TempDir dir;
    std::shared_ptr<Lexicon> lex;
    std::shared_ptr<const Vocab> vocab;
    std::shared_ptr<const ModelBinding> binding;
};

TEST_F(SnapshotTest, MakeRefusesUnusablePairs) {
    EXPECT_EQ(LexiconSnapshot::make(nullptr, nullptr), nullptr);
    EXPECT_EQ(LexiconSnapshot::make(std::make_shared<Lexicon>(), nullptr), nullptr);
    TempDir d;
    auto other = load_lines(d, {"中国\tzhong guo\t1"});
    // The binding carries the id of the lexicon that made it, so it cannot be paired with another
    // lexicon, even one that holds the same word.
    EXPECT_EQ(LexiconSnapshot::make(other, binding), nullptr);
    // This vocabulary covers none of the dictionary's characters. The binding would have no
    // readable word, and such a pair is refused rather than giving a snapshot that finds nothing.
    EXPECT_EQ(LexiconSnapshot::make(lex, lex->bind(make_vocab(d, {"乙"}))), nullptr);

    auto text_only = LexiconSnapshot::make(lex, nullptr);
    ASSERT_TRUE(text_only);
    EXPECT_EQ(text_only->cache_key(), std::to_string(lex->id) + ":text");
    auto a = LexiconSnapshot::make(lex, binding);
    // Binding the same lexicon and vocabulary again takes a new sequence number, so results cached
    // under the first snapshot's key are not reused for the second.
    auto b = LexiconSnapshot::make(lex, lex->bind(vocab));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->cache_key(), std::to_string(lex->id) + ":" + std::to_string(binding->seq));
    EXPECT_NE(a->cache_key(), b->cache_key());
}

TEST_F(SnapshotTest, LatticeWordsCarryTokensAndUnreadableOnesAreCounted) {
    auto snap = LexiconSnapshot::make(lex, binding);
    // Starts at a wrong value, so the zero expected below proves that the call writes the count
    // even when nothing is dropped.
    size_t dropped = 99;
    // The binding already keeps 种 and 种果 out, so nothing is left to drop.
    Lattice l = snap->lattice("zhongguo", 5, 10, &dropped);
    EXPECT_EQ(dropped, 0u);
    // Offsets count letters: zhong covers 0 to 5 and guo 5 to 8, so the whole word spans 0 to 8.
    // It is the second span starting at 0, hence l[0][1] on the next line.
    ASSERT_EQ(span_texts(l, 0, 8), (Texts{"中国"}));
    EXPECT_EQ(l[0][1].words[0].tokens, (std::vector<int32_t>{3, 4}));

    // Without a binding nothing is filtered and no tokens are filled.
    auto text_only = LexiconSnapshot::make(lex, nullptr);
    l = text_only->lattice("zhongguo", 5, 10, &dropped);
    EXPECT_EQ(dropped, 0u);
    EXPECT_EQ(span_texts(l, 0, 8), (Texts{"中国", "种果"}));
    EXPECT_TRUE(l[0][1].words[0].tokens.empty());
}

TEST_F(SnapshotTest, DroppedCountCoversWordsWhoseTokensFailLate) {
    // A binding whose vocabulary flags 国 unshared after binding: its words stay in the lattice
    // build but fail the token check.
    auto shared_vocab = std::make_shared<Vocab>(*vocab);
    // The cast allows the vocabulary to be swapped after binding. The unit tokens stay as bind
    // computed them, while encoding consults the flags of whichever vocabulary the binding now
    // holds, so the two disagree about 国.
    auto b = std::const_pointer_cast<ModelBinding>(lex->bind(shared_vocab));
    auto late = std::make_shared<Vocab>(*vocab);
    late->unshared.assign(late->size, 0);
    late->unshared[late->find("国")] = 1;
    b->vocab = late;
    auto snap = LexiconSnapshot::make(lex, b);
    size_t dropped = 0;
    const Lattice l = snap->lattice("zhongguo", 5, 10, &dropped);
    EXPECT_EQ(dropped, 2u);  // 国 and 中国
    EXPECT_EQ(span_texts(l, 5, 8), (Texts{"果"}));
    // Dropping removes words but not their span, so code that walks a lattice must accept a span
    // with an empty word list.
    ASSERT_EQ(l[0].size(), 2u);  // the span of 中国 stays, without words
    EXPECT_EQ(l[0][1].end, 8u);
    EXPECT_TRUE(l[0][1].words.empty());
    EXPECT_EQ(span_texts(l, 0, 5), (Texts{"中"}));
}

TEST_F(SnapshotTest, MixedLatticeKeepsEnglishAndDropsUnreadableChinese) {
    auto snap = LexiconSnapshot::make(lex, binding);
    size_t dropped = 9;
    MixedOptions opt;
    // The Chinese part takes letters 0 to 8 and Apple 8 to 13. English words have no tokens by
    // design, so the empty list must not count as a failed encoding.
    const Lattice l = snap->mixed_lattice("zhongguoApple", 5, 10, opt, &dropped);
    ASSERT_FALSE(l.empty());
    EXPECT_EQ(dropped, 0u);
    EXPECT_EQ(span_texts(l, 8, 13), (Texts{"Apple"}));  // its letters are no model tokens
    EXPECT_TRUE(l[8].back().words[0].tokens.empty());
    EXPECT_EQ(span_texts(l, 0, 8), (Texts{"中国"}));
}

TEST_F(SnapshotTest, EncodeForwardingAndBounds) {
    auto snap = LexiconSnapshot::make(lex, binding);
    // The leftover value shows that encode replaces the contents of the output rather than
    // appending; the failing calls below must clear it too.
    std::vector<int32_t> out = {1};
    EXPECT_TRUE(snap->encode(0, &out));
    EXPECT_EQ(out, (std::vector<int32_t>{3, 4}));
    // The first index past the end is refused, not read.
    EXPECT_FALSE(snap->encode(static_cast<uint32_t>(lex->entries.size()), &out));
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(snap->encode(1, &out));  // 种果
    out = {1};
    EXPECT_FALSE(LexiconSnapshot::make(lex, nullptr)->encode(0, &out));
    EXPECT_TRUE(out.empty());

    // Two bare initials fit both 中国 and 种果, but the snapshot passes its binding along, which
    // leaves only the readable one.
    auto ids = snap->match(snap->segment("zg", nullptr, 32));
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_EQ(lex->text(ids[0]), "中国");
    EXPECT_EQ(snap->word_weight("中国"), 10);
    EXPECT_EQ(snap->word_weight("种果"), -1);
    EXPECT_EQ(LexiconSnapshot::make(lex, nullptr)->word_weight("种果"), 2);
}

TEST(WordLookups, WeightsNeedAnEntryOfTheRightLength) {
    TempDir dir;
    auto lex = load_lines(dir, {"中国\tzhong guo\t10", "中国\tzhong guo\t30", "中\tzhong\t8",
                                "国\tguo\t2"});
    // These are the lexicon's own character ids, not model tokens. One unknown character empties
    // the whole result, so callers never see a partial word.
    EXPECT_EQ(lex->lookup_chars("中国"), (std::vector<uint16_t>{3, 4}));
    EXPECT_TRUE(lex->lookup_chars("中x").empty());
    EXPECT_TRUE(lex->lookup_chars("").empty());
    // The same word and reading is listed with weights 10 and 30; the higher one counts.
    EXPECT_EQ(lex->word_weight("中国", nullptr), 30);
    // 中 has a line of its own with weight 8, but a single character is too short to be an entry.
    // The next two fail because the order is unlisted and because 华 is unknown.
    EXPECT_EQ(lex->word_weight("中", nullptr), -1);
    EXPECT_EQ(lex->word_weight("国中", nullptr), -1);
    EXPECT_EQ(lex->word_weight("中华", nullptr), -1);
    auto b = lex->bind(make_vocab(dir, {"中"}));
    EXPECT_EQ(lex->word_weight("中国", b.get()), -1);
    TempDir d;
    auto other = load_lines(d, {"中国\tzhong guo\t1"});
    EXPECT_EQ(lex->word_weight("中国", other->bind(make_vocab(d, {"中", "国"})).get()), -1);
}

TEST(WordLookups, HomophonesComeFromTheReadingThatHoldsTheWord) {
    TempDir dir;
    auto lex = load_lines(dir, {
        "长\tzhang\t9", "长\tchang\t5", "城\tcheng\t5", "长城\tchang cheng\t9",
        "长成\tzhang cheng\t5", "场城\tchang cheng\t3", "常城\tchang cheng\t2",
        "场\tchang\t1", "常\tchang\t1", "成\tcheng\t1", "孤\tgu\t1", "孤单\tgu dan\t1", "单\tdan\t1",
    });
    // 长 reads zhang first, where 长城 is not found; chang cheng holds it.
    EXPECT_EQ(lex->homophones("长城", 10, nullptr), (Texts{"场城", "常城"}));
    // Results come heaviest first and the limit cuts the tail, so 场城 with weight 3 stays and 常城
    // with weight 2 goes. The word asked about is left out of its own list.
    EXPECT_EQ(lex->homophones("长城", 1, nullptr), (Texts{"场城"}));
    EXPECT_TRUE(lex->homophones("长城", 0, nullptr).empty());
    EXPECT_TRUE(lex->homophones("", 5, nullptr).empty());
    EXPECT_TRUE(lex->homophones("孤单", 5, nullptr).empty());  // alone in its group
    EXPECT_TRUE(lex->homophones("长长长长长长长长长", 5, nullptr).empty());
    auto b = lex->bind(make_vocab(dir, {"长", "城", "常"}));
    // 场 has no token here, so 场城 is skipped and 常城 moves up.
    EXPECT_EQ(lex->homophones("长城", 10, b.get()), (Texts{"常城"}));
}

TEST(WordLookups, HomophonesLookAtTheFirstFifteenWordsOfAGroup) {
    TempDir dir;
    std::vector<std::string> lines = {"中国\tzhong guo\t1"};
    for (int i = 0; i < 16; ++i) {
        // The two lead bytes plus a third running from 0x80 to 0x8f give sixteen consecutive
        // characters in UTF-8, all read yi, with weights falling from 100 to 85.
        std::string c = "\xe4\xb8";
        c.push_back(static_cast<char>(0x80 + i));
        lines.push_back(c + "\tyi\t" + std::to_string(100 - i));
    }
    auto lex = load_lines(dir, lines);
    const std::string last = "\xe4\xb8\x8f";  // the sixteenth
    const std::string first = "\xe4\xb8\x80";
    // The sixteenth word lies outside the fifteen examined, so its group is not recognised as
    // holding it. The first word is inside and gets the other fourteen.
    EXPECT_TRUE(lex->homophones(last, 20, nullptr).empty());
    EXPECT_EQ(lex->homophones(first, 20, nullptr).size(), 14u);
}

TEST(WordLookups, ReadingCombinationsStopAtEightyOne) {
    TempDir dir;
    // Four characters with three readings each: the only reading that holds the word is the
    // last of 81 combinations. Five such characters never get there (243 > 81).
    std::vector<std::string> lines = {"中国\tzhong guo\t1"};
    const char* chars[] = {"甲", "乙", "丙", "丁", "戊"};
    for (const char* c : chars) {
        // Each character reads ax, bx and cx with weights 10, 9 and 8, which puts cx last. Four
        // characters give 3 x 3 x 3 x 3 = 81 combinations, with cx cx cx cx as the final one.
        for (int r = 0; r < 3; ++r)
            lines.push_back(std::string(c) + "\t" + std::string(1, char('a' + r)) + "x\t" + std::to_string(10 - r));
    }
    lines.push_back("甲乙丙丁\tcx cx cx cx\t5");
    lines.push_back("乙乙丙丁\tcx cx cx cx\t4");
    lines.push_back("甲乙丙丁戊\tcx cx cx cx cx\t5");
    lines.push_back("乙乙丙丁戊\tcx cx cx cx cx\t4");
    auto lex = load_lines(dir, lines);
    EXPECT_EQ(lex->homophones("甲乙丙丁", 5, nullptr), (Texts{"乙乙丙丁"}));
    EXPECT_TRUE(lex->homophones("甲乙丙丁戊", 5, nullptr).empty());
}

TEST(RealDictionary, LoadsAndBuildsLattices) {
    const std::string path = "/usr/share/rime-data/pinyin_simp.dict.yaml";
    // The dictionary is a system file that may be absent, so its absence skips the test instead of
    // failing it.
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "no installed pinyin dictionary";
    auto lex = std::make_shared<Lexicon>();
    std::string error;
    ASSERT_TRUE(lex->load({path}, 2, 3, &error)) << error;
    EXPECT_GT(lex->entries.size(), 10000u);
    auto snap = LexiconSnapshot::make(lex, nullptr);
    const Lattice l = snap->lattice("zhongguoren", 5, 10, nullptr);
    // The input has 11 letters and the lattice has one slot more, for the position after the last
    // letter.
    ASSERT_EQ(l.size(), 12u);
    EXPECT_FALSE(span_texts(l, 0, 8).empty());
    EXPECT_FALSE(snap->lattice("zgr", 5, 10, nullptr).empty());
    EXPECT_FALSE(snap->segment("nihao", nullptr, 32).empty());
    EXPECT_GT(snap->word_weight("中国"), 0);
}

}  // namespace
}  // namespace zavo
