/*
 * Pins down how dictionary lines become a lexicon: which lines, readings and weights survive, how
 * the indexes are ordered and what a failed load leaves behind. The loading tests write small
 * files into a temporary folder, load them and inspect the lexicon's tables directly, with two
 * helpers turning id-based tables back into text. Expected ids, entry numbers and counts depend on
 * the exact lines and their order, so a changed line can shift several checks below it.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <filesystem>

#include "core/lexicon/lexicon.h"
#include "fixture.h"

namespace zavo {
namespace {

using testing::TempDir;
using testing::write_dict;
using testing::write_file;

// Gives "text:weight" for each word of one reading, in stored order, or nothing when the reading
// has no group. Pass only syllables the lexicon knows: the -1 for an unknown one would become id
// 65535 in the cast.
std::vector<std::string> group_texts(const Lexicon& lex, const std::vector<std::string>& syls) {
    std::vector<uint16_t> ids;
    for (const std::string& s : syls) ids.push_back(static_cast<uint16_t>(lex.syl_lookup(s, nullptr)));
    std::vector<std::string> out;
    const Lexicon::LatGroup* g = lex.find_group(ids.data(), ids.size(), nullptr);
    if (!g) return out;
    for (uint32_t i = 0; i < g->word_count; ++i) {
        LatticeWord w = lex.make_word(lex.words[g->first_word + i]);
        out.push_back(w.text + ":" + std::to_string(w.weight));
    }
    return out;
}

// The words of an initial lie side by side in lex.words, so a first index and a count describe
// them. An unknown key gives an empty list.
std::vector<std::string> initial_texts(const Lexicon& lex, const std::string& key) {
    std::vector<std::string> out;
    auto it = lex.initial_words.find(key);
    if (it == lex.initial_words.end()) return out;
    for (uint32_t i = 0; i < it->second.count; ++i)
        out.push_back(lex.make_word(lex.words[it->second.first + i]).text);
    return out;
}

// Mixes ordinary lines with odd ones in one file, then adds an overlapping second file. The
// missing file between them must not stop the load.
TEST(LexiconLoad, ReadsLinesIntoGroupsEntriesAndCharacters) {
    TempDir dir;
    const std::string a = write_dict(dir, "a.dict.yaml", {
        "中国\tzhong guo\t10",
        "中\t\tzhong\t50",           // two tabs: the empty piece is dropped
        "终\tzhong\t40",
        "种\tzhong\t40",
        "种\tzhong\t30",             // same character and reading again: kept once
        "中\tzhu\t5",
        "中\tzhong\t1",
        "中\tzhun\t9", "中\tzhui\t8", "中\tzheng\t7",  // five readings: the best three stay
        "重\tchong\t3",
        "子\tz\t2",                  // a bare letter: initial z only
        "九个字的一句话啊呀\tjiu ge zi de yi ju hua a ya\t1",
        "不行\tbu 2xing\t1",
        "缺列",
        "# 注释\tzhu shi\t1",
        "\r",
    });
    // This file covers carriage returns before the line ends, a repeated 中国 with a higher weight,
    // and a weight with trailing text, where "-3x" is read as -3.
    write_file(dir.file("b.dict.yaml"), "---\nname: b\n...\r\n中国\tzhong guo\t20\r\n中华\tzhong hua\t-3x\r\n");
    Lexicon lex;
    std::string error;
    ASSERT_TRUE(lex.load({a, dir.file("missing.dict.yaml"), dir.file("b.dict.yaml")}, 2, 3, &error))
        << error;
    EXPECT_GT(lex.id, 0u);

    // The 20 of the second file replaces the 10 of the first.
    EXPECT_EQ(group_texts(lex, {"zhong", "guo"}), (std::vector<std::string>{"中国:20"}));
    // 终 and 种 tie at 40 and stay in file order. The later, lighter lines for 中 and 种 merge into
    // the better ones.
    EXPECT_EQ(group_texts(lex, {"zhong"}), (std::vector<std::string>{"中:50", "终:40", "种:40"}));
    EXPECT_EQ(group_texts(lex, {"zhong", "hua"}), (std::vector<std::string>{"中华:-3"}));
    // Entries keep both 中国 lines; the weight table keeps the best.
    ASSERT_EQ(lex.entries.size(), 3u);
    EXPECT_EQ(lex.text(0), "中国");
    EXPECT_EQ(lex.text(1), "中国");
    // The weight table is keyed by a hash of the unit ids, not by text, so the test has to build
    // the same hash to find the word.
    const uint16_t zg[] = {lex.unit_ids.at("中"), lex.unit_ids.at("国")};
    const uint64_t h = Lexicon::hash_tokens(zg, 2);
    auto it = std::find_if(lex.freq.begin(), lex.freq.end(),
                           [h](const Lexicon::FreqEntry& f) { return f.hash == h; });
    ASSERT_NE(it, lex.freq.end());
    EXPECT_EQ(it->weight, 20);
    // Three entries but only two distinct words, 中国 and 中华.
    EXPECT_EQ(lex.freq.size(), 2u);
    // Entry 1 weighs 20 and entry 0 weighs 10, so the index lists heavier entries first rather
    // than following the files.
    EXPECT_EQ(lex.abbrev_index.at("zg"), (std::vector<uint32_t>{1, 0}));

    std::vector<std::string> readings;
    for (uint16_t s : lex.readings.at(lex.unit_ids.at("中"))) readings.push_back(lex.syllables[s]);
    // The order is by weight: 50, 9 and 8. The readings zheng with 7 and zhu with 5 fall out.
    EXPECT_EQ(readings, (std::vector<std::string>{"zhong", "zhun", "zhui"}));

    EXPECT_EQ(initial_texts(lex, "zh"), (std::vector<std::string>{"中", "终", "种"}));
    // A zh reading is filed under both "zh" and "z", while 子, read as a bare z, joins only the
    // shorter key. That is why this list has one word more than the one above.
    EXPECT_EQ(initial_texts(lex, "z"), (std::vector<std::string>{"中", "终", "种", "子"}));
    EXPECT_EQ(initial_texts(lex, "c"), (std::vector<std::string>{"重"}));
    EXPECT_EQ(initial_texts(lex, "ch"), (std::vector<std::string>{"重"}));

    // The nine-character word is dropped but its characters got ids; the bad syllable left an
    // orphan with the syllable read before it.
    EXPECT_TRUE(lex.unit_ids.count("呀"));
    // Unlike its characters, the syllables of that long word were not registered.
    EXPECT_EQ(lex.syl_lookup("jiu", nullptr), -1);
    ASSERT_EQ(lex.orphans.size(), 1u);
    EXPECT_EQ(lex.orphans[0].syllables.size(), 1u);
    EXPECT_EQ(lex.syllables[lex.orphans[0].syllables[0]], "bu");
    EXPECT_EQ(lex.max_syllable_len, 5u);
    EXPECT_TRUE(lex.initial_letters['z' - 'a']);
    // The only x in a reading is in "2xing", which is not accepted as a syllable, so it must not
    // switch the initial on.
    EXPECT_FALSE(lex.initial_letters['x' - 'a']);
}

TEST(LexiconLoad, GroupsAreSortedAndDistinct) {
    TempDir dir;
    Lexicon lex;
    ASSERT_TRUE(lex.load({write_dict(dir, "a.dict.yaml",
                                     {"他们\tta men\t1", "他\tta\t1", "大\tda\t1", "大家\tda jia\t1",
                                      "他们的\tta men de\t1"})},
                         2, 3, nullptr));
    // Comparing neighbours is enough for the whole list. The comparison is strict and false for
    // equal sequences, so it rules out duplicate groups as well as wrong order.
    for (size_t i = 1; i < lex.groups.size(); ++i) {
        const auto& a = lex.groups[i - 1];
        const auto& b = lex.groups[i];
        EXPECT_TRUE(std::lexicographical_compare(
            lex.word_syllables.begin() + a.syllable_offset,
            lex.word_syllables.begin() + a.syllable_offset + a.syllable_count,
            lex.word_syllables.begin() + b.syllable_offset,
            lex.word_syllables.begin() + b.syllable_offset + b.syllable_count));
    }
    // Five different readings give five groups; ta, ta men and ta men de stay separate although
    // each begins the next.
    EXPECT_EQ(lex.groups.size(), 5u);
}

// Three ways to end up without entries: single characters when the minimum is two, a file without
// the "..." that ends the header, and no readable file. The first two still count as read, which
// the number in the message shows.
TEST(LexiconLoad, FailsWithoutUsableEntries) {
    TempDir dir;
    const std::string singles = write_dict(dir, "s.dict.yaml", {"中\tzhong\t1"});
    write_file(dir.file("noheader.dict.yaml"), "中国\tzhong guo\t1\n");
    struct Case {
        std::vector<std::string> files;
        const char* error;
    } cases[] = {
        {{singles}, "lexicon: no usable dictionary (1 files read)"},
        {{dir.file("noheader.dict.yaml")}, "lexicon: no usable dictionary (1 files read)"},
        {{dir.file("missing")}, "lexicon: no usable dictionary (0 files read)"},
        {{}, "lexicon: no usable dictionary (0 files read)"},
    };
    for (const Case& c : cases) {
        Lexicon lex;
        std::string error;
        EXPECT_FALSE(lex.load(c.files, 2, 3, &error));
        EXPECT_EQ(error, c.error);
        // Id 0 is how other code recognises an unloaded lexicon; LexiconSnapshot::make() returns
        // null for it.
        EXPECT_EQ(lex.id, 0u);
        EXPECT_TRUE(lex.entries.empty());
    }
}

TEST(LexiconLoad, ClampsLengthsAndSkipsOverlongLines) {
    TempDir dir;
    const std::string f = write_dict(dir, "a.dict.yaml", {
        "中\tzhong\t1", "中国人民\tzhong guo ren min\t1",
        "长\t" + std::string(5000, 'a') + "\t1",  // far beyond any dictionary line
        "国\tguo\t99999999999999",                 // out of range: clamped, not wrapped
    });
    Lexicon lex;
    // Asked for lengths 0 to 9, the loader settles on 1 to 3. With a minimum of one, single
    // characters become entries too.
    ASSERT_TRUE(lex.load({f}, 0, 9, nullptr));
    EXPECT_EQ(lex.min_len, 1);
    EXPECT_EQ(lex.max_len, 3);
    ASSERT_EQ(lex.entries.size(), 2u);  // 中 and 国; four characters are beyond the cap
    EXPECT_EQ(lex.entries[1].weight, INT32_MAX);
    // The overlong line must be skipped before its reading is registered, or the huge syllable
    // would stay in the table.
    EXPECT_EQ(lex.syllable_ids.count(std::string(5000, 'a')), 0u);
}

TEST(LexiconLoad, FoldersAndPipesInTheListAreSkippedUncounted) {
    TempDir dir;
    const std::string good = write_dict(dir, "a.dict.yaml", {"中国\tzhong guo\t1"});
    std::filesystem::create_directory(dir.file("folder.dict.yaml"));
    // Opening a pipe for reading normally blocks until a writer appears, so a loader that tried it
    // would hang here.
    ASSERT_EQ(::mkfifo(dir.file("pipe.dict.yaml").c_str(), 0600), 0);
    const std::vector<std::string> odd = {dir.file("folder.dict.yaml"), dir.file("pipe.dict.yaml")};
    Lexicon lex;
    std::string error;
    EXPECT_FALSE(lex.load(odd, 2, 3, &error));  // neither hangs nor throws
    EXPECT_EQ(error, "lexicon: no usable dictionary (0 files read)");
    std::vector<std::string> mixed = odd;
    mixed.push_back(good);
    // Reuses the lexicon whose load just failed, so a failure must not spoil a later load.
    EXPECT_TRUE(lex.load(mixed, 2, 3, &error));
    EXPECT_EQ(lex.entries.size(), 1u);
}

// Leading blanks and a sign are accepted, and reading stops at the first other character, so "3.9"
// gives 3. A column without digits gives 0, and values beyond 32 bits stop at the nearest limit.
TEST(LexiconLoad, WeightColumnIsTheLeadingDecimalNumber) {
    const struct {
        const char* column;
        int32_t weight;
    } cases[] = {
        {"12", 12}, {"  +7", 7}, {" -5x", -5}, {"3.9", 3}, {"abc", 0}, {"-", 0},
        {"-99999999999", INT32_MIN}, {"2147483647", INT32_MAX},
    };
    for (const auto& c : cases) {
        TempDir dir;
        Lexicon lex;
        ASSERT_TRUE(lex.load({write_dict(dir, "a.dict.yaml",
                                         {std::string("中国\tzhong guo\t") + c.column})},
                             2, 3, nullptr));
        EXPECT_EQ(lex.entries.at(0).weight, c.weight) << c.column;
    }
    TempDir dir;
    Lexicon lex;
    // A line with no weight column at all is still a usable entry.
    ASSERT_TRUE(lex.load({write_dict(dir, "a.dict.yaml", {"中国\tzhong guo"})}, 2, 3, nullptr));
    EXPECT_EQ(lex.entries.at(0).weight, 0);
}

TEST(LexiconLoad, EnglishKeepsTheHeaviestSpellingPerLowercaseKey) {
    TempDir dir;
    const std::string a = write_dict(dir, "en.dict.yaml", {"Apple\tapple\t5", "iPhone\tIPHONE\t7",
                                                           "e-mail\te-mail\t9", "mp3\tmp3\t9",
                                                           "Same\tsame\t7", "\tempty\t1"});
    const std::string b = write_dict(dir, "en_ext.dict.yaml", {"APPLE\tApple\t7", "SAME\tsame\t7"});
    Lexicon lex;
    lex.load_english({a, dir.file("missing"), b});
    // The three keys are apple, iphone and same. The words with a hyphen or a digit are left out,
    // as is the line with an empty word.
    EXPECT_EQ(lex.english.size(), 3u);
    // The second file's 7 beats the earlier 5, so the spelling changes along with the weight.
    EXPECT_EQ(lex.english.at("apple"), std::make_pair(std::string("APPLE"), 7));
    EXPECT_EQ(lex.english.at("iphone"), std::make_pair(std::string("iPhone"), 7));
    // Both spellings weigh 7, and on a tie the one read first stays.
    EXPECT_EQ(lex.english.at("same").first, "Same");
    EXPECT_EQ(lex.id, 0u);  // independent of the pinyin load
}

TEST(LexiconLoad, HashOfNothingIsTheStartValue) {
    EXPECT_EQ(Lexicon::hash_tokens(nullptr, 0), 0x14650fb0739d0383ULL);
    const uint16_t a[] = {3, 4}, b[] = {4, 3};
    // Order has to matter, since the same characters reversed form a different word.
    EXPECT_NE(Lexicon::hash_tokens(a, 2), Lexicon::hash_tokens(b, 2));
}


// Syllable ids are 16 bits wide, so 65536 fit, numbered 0 to 65535. zhong and guo take the first
// two and the generated spellings take the rest.
TEST(LexiconLoad, ALineNeedingA65537thSyllableIsSkipped) {
    TempDir dir;
    std::vector<std::string> lines = {"中国\tzhong guo\t1"};
    // Fill the 16-bit id space: 65534 more distinct spellings.
    auto spelling = [](size_t i) {
        // Writes i in base 26, lowest digit first, after a fixed q: 0 gives "qaaaa" and 27 gives
        // "qbbaa". Four digits allow 456976 values, so the 65534 spellings are all different.
        std::string s = "q";
        for (int d = 0; d < 4; ++d, i /= 26) s.push_back(static_cast<char>('a' + i % 26));
        return s;
    };
    for (size_t i = 0; i < 65534; ++i) lines.push_back("一\t" + spelling(i) + "\t1");
    lines.push_back("二三\tzhong xinxin\t5");  // would take id 65536
    lines.push_back("国中\tguo zhong\t3");   // known syllables still load
    auto lex = testing::load_lines(dir, lines);
    ASSERT_EQ(lex->syllables.size(), 65536u);
    EXPECT_EQ(lex->syllable_ids.count("xinxin"), 0u);
    EXPECT_EQ(lex->word_weight("国中", nullptr), 3);
    // zhong was already known, but one syllable without an id is enough to lose the whole line, so
    // the word has no weight.
    EXPECT_EQ(lex->word_weight("二三", nullptr), -1);
    const uint16_t zg[] = {lex->syllable_ids.at("guo"), lex->syllable_ids.at("zhong")};
    EXPECT_NE(lex->find_group(zg, 2, nullptr), nullptr);
    // No id wrapped onto an earlier syllable.
    for (const auto& [text, id] : lex->syllable_ids) EXPECT_EQ(lex->syllables[id], text);
}

}  // namespace
}  // namespace zavo
