/*
 * These tests pin how add-on text from a schema is read: key specs such as "Control+d", keysym
 * names, and tool names with an optional "@name space" part. Tables of rows run through the
 * parsing functions and the three factories, and a trace names the failing row. The factory tests
 * also read back the name of the tool that was made, and for filters and translators its name
 * space, so they check that the text reaches the right tool.
 */
#include <gtest/gtest.h>

#include "core/pipeline/addons/factories.h"
#include "core/pipeline/addons/common.h"
#include "core/pipeline/addons/key_spec.h"

using namespace zavo::addons;

namespace {

// The first number is the keysym and the second the modifier mask: Control is 4 and Shift 1, so
// "Control+Shift+Return" gives 5. One pair of braces around a spec is dropped, yet a lone "{" is
// the brace key itself, while "{}" holds no key and fails. The plus sign separates parts, so the
// plus key has to be written "plus". Modifier and key names are case-sensitive.
TEST(KeySpec, Parses) {
    struct Row { const char* text; std::optional<KeySpec> expected; };
    const Row rows[] = {
        {"Control+d", KeySpec{0x64, 4}},
        {"{Control+Shift+Return}", KeySpec{0xFF0D, 5}},
        {"Super+space", KeySpec{0x20, 1u << 26}},
        {"Control+Release+F1", KeySpec{0xFFBE, 4u | 1u << 30}},
        {"Alt+plus", KeySpec{0x2B, 8}},
        {"%", KeySpec{0x25, 0}},
        {"percent", KeySpec{0x25, 0}},
        {"{", KeySpec{0x7B, 0}},
        {"Page_Down", KeySpec{0xFF56, 0}},
        {"Control+", std::nullopt},
        {"Ctrl+d", std::nullopt},
        {"Control+xy", std::nullopt},
        {"", std::nullopt},
        {"{}", std::nullopt},
        {"Control++d", std::nullopt},
        {"+", std::nullopt},
        {"control+d", std::nullopt},
        {"Control+return", std::nullopt},
        {"\x7f", std::nullopt},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        // Comparing whole optionals checks rejection too: a bad spec has to give nullopt, not a
        // KeySpec with keysym 0.
        EXPECT_EQ(parse_key_spec(r.text), r.expected);
    }
}

// A single printable character stands for its own code, so "~" and "asciitilde" both give 0x7E.
// The result 0 means the name is unknown, as for an empty name, a tab, "F13" or the wrong case in
// "return".
TEST(KeySpec, KeysymNames) {
    struct Row { const char* name; uint32_t keysym; };
    const Row rows[] = {
        {"Return", 0xFF0D}, {"Delete", 0xFFFF}, {"F12", 0xFFC9},     {"Page_Up", 0xFF55},
        {"asciitilde", 0x7E}, {"BackSpace", 0xFF08}, {"at", 0x40}, {"bracketright", 0x5D},
        {" ", 0x20},        {"~", 0x7E},        {"", 0},             {"F13", 0},
        {"return", 0},      {"\t", 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(keysym_from_name(r.name), r.keysym);
    }
}

// Maps a character typed with Shift on a US keyboard to the one on the same key without Shift, so
// '%' becomes '5'. Characters that need no Shift come back unchanged, and so do those outside
// ASCII: 0xC4 is not turned into its lower-case letter.
TEST(KeySpec, UnshiftUs) {
    EXPECT_EQ(unshift_us('Q'), 'q');
    EXPECT_EQ(unshift_us('%'), '5');
    EXPECT_EQ(unshift_us('|'), '\\');
    EXPECT_EQ(unshift_us('"'), '\'');
    EXPECT_EQ(unshift_us('~'), '`');
    EXPECT_EQ(unshift_us('q'), 'q');
    EXPECT_EQ(unshift_us('5'), '5');
    EXPECT_EQ(unshift_us(0x4E2D), 0x4E2D);
    EXPECT_EQ(unshift_us(0xC4), 0xC4);
}

// Tools without a name space of their own answer "".
template <class Tool>
std::string name_space_of(const Tool* tool) {
    // Filters and translators have unrelated bases, so the cast asks the object itself whether it
    // also derives from NameSpaced and gives null when it does not.
    if (auto* n = dynamic_cast<const NameSpaced*>(tool)) return n->name_space();
    return "";
}

// The text splits at the first "@", so "reduce_english_filter@a@b" has the name space "a@b". With
// nothing after the "@", corrector falls back to its own name, but search stays at "". The short
// "cold_word_drop" makes the same filter as its full name.
TEST(Factories, FilterNamesAndNameSpaces) {
    struct Row { const char* text; const char* name; const char* ns; };
    const Row rows[] = {
        {"corrector@my_corr", "corrector", "my_corr"},
        {"corrector", "corrector", "corrector"},
        {"corrector@", "corrector", "corrector"},
        {"search", "search", ""},
        {"search@", "search", ""},
        {"search@lookup", "search", "lookup"},
        {"pin_cand_filter", "pin_cand_filter", "pin_cand_filter"},
        {"long_word_filter@lw", "long_word_filter", "lw"},
        {"model_badge_filter", "model_badge_filter", "model_badge_filter"},
        {"reduce_english_filter@a@b", "reduce_english_filter", "a@b"},
        {"cold_word_drop", "cold_word_drop.filter", ""},
        {"cold_word_drop.filter", "cold_word_drop.filter", ""},
        {"v_filter", "v_filter", ""},
        {"cn_en_spacer", "cn_en_spacer", ""},
        {"autocap_filter@x", "autocap_filter", ""},
        {"emoji_defer_filter", "emoji_defer_filter", ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        auto f = make_filter(r.text);
        // Ends the test here on null, because the next checks dereference the tool.
        ASSERT_NE(f, nullptr);
        EXPECT_STREQ(f->name(), r.name);
        EXPECT_EQ(name_space_of(f.get()), r.ns);
    }
    // Names have to match exactly, case included, and a processor or translator name makes no
    // filter.
    for (const char* unknown : {"Corrector", "corrector_x", "", "@corrector", "cold_word_drop.processor",
                                "date_translator"}) {
        SCOPED_TRACE(unknown);
        EXPECT_EQ(make_filter(unknown), nullptr);
    }
}

// An empty part after "@" falls back to the tool name here as well. Tools that take no name space
// accept the suffix and ignore it, as "number_translator@n" shows.
TEST(Factories, TranslatorNamesAndNameSpaces) {
    struct Row { const char* text; const char* name; const char* ns; };
    const Row rows[] = {
        {"uuid", "uuid", "uuid"},
        {"lunar@nongli", "lunar", "nongli"},
        {"date_translator", "date_translator", "date_translator"},
        {"date_translator@", "date_translator", "date_translator"},
        {"unicode", "unicode", ""},
        {"calc_translator", "calc_translator", ""},
        {"number_translator@n", "number_translator", ""},
        {"ab_question_translator", "ab_question_translator", ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        auto t = make_translator(r.text);
        ASSERT_NE(t, nullptr);
        EXPECT_STREQ(t->name(), r.name);
        EXPECT_EQ(name_space_of(t.get()), r.ns);
    }
    EXPECT_EQ(make_translator("Lunar"), nullptr);
    EXPECT_EQ(make_translator("search"), nullptr);
}

// The short name "cold_word_drop" gives the processor here and the filter in make_filter, so the
// factory that is called decides which half is made.
TEST(Factories, ProcessorsIgnoreTheNameSpace) {
    struct Row { const char* text; const char* name; };
    const Row rows[] = {
        {"cold_word_drop", "cold_word_drop.processor"},
        {"cold_word_drop@anything", "cold_word_drop.processor"},
        {"cold_word_drop.processor", "cold_word_drop.processor"},
        {"select_character@x", "select_character"},
        {"digit_sep_cn", "digit_sep_cn"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        auto p = make_processor(r.text);
        ASSERT_NE(p, nullptr);
        EXPECT_STREQ(p->name(), r.name);
    }
    EXPECT_EQ(make_processor("Cold_word_drop"), nullptr);
    // The full name of the other half is refused, so the two kinds cannot be mixed up.
    EXPECT_EQ(make_processor("cold_word_drop.filter"), nullptr);
    EXPECT_EQ(make_processor(""), nullptr);
}

}  // namespace
