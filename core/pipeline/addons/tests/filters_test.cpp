/*
 * Checks the add-on filters, the helpers under them and two key processors on the fake host. A
 * filter test usually sets config values, calls configure, sends a hand-written menu through
 * run_filter and compares the order of the texts that come out. After a config change the tests
 * configure the filter again or make a new one before they look at the effect, whereas tags are
 * changed between calls with no new configure. Where inactivity is expected, the flag mostly
 * starts as true, so that the check proves run_filter wrote it.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "core/pipeline/addons/emoji_defer.h"
#include "core/pipeline/addons/makers.h"
#include "core/pipeline/addons/reorder.h"
#include "core/pipeline/addons/search.h"
#include "core/pipeline/addons/tests/fakes.h"

namespace zavo::addons {
namespace {

using namespace testing;
using Texts = std::vector<std::string>;

std::vector<pipeline::Item> items(std::initializer_list<const char*> t,
                                  const char* type = "phrase") {
    std::vector<pipeline::Item> out;
    for (const char* s : t) out.push_back(item(s, type));
    return out;
}

// The shape of the typed capitals decides the result: one leading capital gives "Hello", two give
// "HELLO". A word longer than the input is changed only as a completion, so "Hel" turns "help"
// into "Help" for that type and leaves the phrase alone. Text with a space or a Chinese character
// in it passes through, and punctuation typed after the letter, as in "H.", does not stop the
// match.
TEST(Autocap, CapitalisesMatchingEnglish) {
    FakeToolHost host;
    auto f = make_autocap_filter();
    f->configure(host);
    struct Row {
        const char* typed;
        const char* text;
        const char* type;
        const char* out;
        bool changed;
    };
    const Row rows[] = {
        {"Hello", "hello", "phrase", "Hello", true},
        {"HEllo", "hello", "phrase", "HELLO", true},
        {"Hel", "help", "completion", "Help", true},
        {"Hel", "help", "phrase", "help", false},
        {"Hello", "Hello", "phrase", "Hello", false},
        {"Hello", "he你llo", "phrase", "he你llo", false},
        {"Hello", "hel lo", "phrase", "hel lo", false},
        {"H.", "h", "phrase", "H", true},
        {"Don't", "don't", "phrase", "Don't", true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.typed) + " " + r.text);
        std::vector<pipeline::Item> in;
        in.push_back(item(r.text, r.type));
        // Index 3 and start 1 differ from the values a rebuilt item would carry, which makes a
        // replacement visible. An item passed through keeps index 3, while a changed one has -1.
        in[0].index = 3;
        in[0].start = 1;
        auto out = run_filter(*f, r.typed, std::move(in));
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].text, r.out);
        EXPECT_EQ(out[0].index, r.changed ? -1 : 3);
        // A changed item covers the typed text and not its own length: "Hel" giving "Help" ends at
        // 3.
        if (r.changed) {
            EXPECT_EQ(out[0].end, std::string(r.typed).size());
        }
    }
    bool active = true;
    run_filter(*f, "hello", items({"hello"}), &active);
    EXPECT_FALSE(active);
    // An item marked as wrapped keeps its lower case, although the same text as a plain phrase
    // becomes "Hello" in the first row.
    std::vector<pipeline::Item> wrapped;
    wrapped.push_back(item("hello", "phrase", pipeline::kOriginWrapped, "x"));
    EXPECT_EQ(run_filter(*f, "Hello", std::move(wrapped))[0].text, "hello");
}

// A space goes where Chinese characters meet a run of ASCII, on both sides: "版本2更新" becomes "版本 2
// 更新". An ASCII comma counts as part of the run when letters follow it, so the space lands before
// ",world", but a lone "!" gets none. Full-width punctuation separates by itself, and spaces
// already there are not doubled.
TEST(Spacer, SpacesChineseAndLatin) {
    FakeToolHost host;
    auto f = make_cn_en_spacer();
    struct Row {
        const char* in;
        const char* out;
    };
    const Row rows[] = {
        {"用AI写作", "用 AI 写作"},   {"用 AI 写作", "用 AI 写作"},
        {"中文，标点", "中文，标点"}, {"你好,world", "你好 ,world"},
        {"hello", "hello"},           {"版本2更新", "版本 2 更新"},
        {"你好!", "你好!"},
    };
    for (const Row& r : rows) {
        auto out = run_filter(*f, "x", items({r.in}));
        EXPECT_EQ(out[0].text, r.out) << r.in;
        // The modified flag must tell the truth in both directions, so rows that come out equal
        // expect it to be false.
        EXPECT_EQ(out[0].modified, std::string(r.in) != r.out) << r.in;
    }
}

// --- emoji ---

struct EmojiFixture : ::testing::Test {
    TempDir dir;
    FakeToolHost host;
    double now = 100;
    // The lambda reads now through this at the moment of the call, so a test moves the filter's
    // time by adding to now and never has to sleep.
    std::unique_ptr<pipeline::Filter> f =
        make_emoji_defer_filter_with_clock([this] { return now; });
    // The custom file is looked up under the session's user directory, so this has to be set
    // before a test calls configure.
    void SetUp() override { host.session_host.user = dir.path(); }
    // The temporary stream closes at the end of the statement, which puts the text on disk before
    // the filter looks. Opening also truncates, so a second call replaces the earlier entries.
    void custom(const std::string& text) { std::ofstream(dir.file("emoji_custom.txt")) << text; }
    // Emoji come first and the words w0, w1 and so on after them, so any emoji found behind a word
    // was moved by the filter.
    std::vector<pipeline::Item> menu(int words, std::initializer_list<const char*> emoji) {
        std::vector<pipeline::Item> out;
        for (const char* e : emoji) out.push_back(item(e, "simplified"));
        for (int i = 0; i < words; ++i) out.push_back(item(("w" + std::to_string(i)).c_str()));
        return out;
    }
};

// The decoder returns the number of bytes it used, and 0 for bytes that are not valid UTF-8. The
// three rejected inputs are an overlong form, a surrogate and a value above U+10FFFF, which a
// decoder that merely gathers bits would accept.
TEST_F(EmojiFixture, TableAndDecoding) {
    EXPECT_EQ(emoji_text_default_ranges(), 116u);
    uint32_t cp = 0;
    EXPECT_EQ(decode_one_utf8("中", 0, cp), 3u);
    EXPECT_EQ(cp, 0x4E2Du);
    EXPECT_EQ(decode_one_utf8("\xC0\x80", 0, cp), 0u);
    EXPECT_EQ(decode_one_utf8("\xED\xA0\x80", 0, cp), 0u);
    EXPECT_EQ(decode_one_utf8("\xF4\x90\x80\x80", 0, cp), 0u);
    EXPECT_EQ(strip_vs16("\xE2\x9D\xA4\xEF\xB8\x8F"), "\xE2\x9D\xA4");
}

TEST_F(EmojiFixture, DefersToTheSecondPageAndCaps) {
    f->configure(host);
    // By default five other candidates go out before the first emoji. Here these are 笑 and w0 to
    // w3, then the two held emoji follow in their own order, then w4 to w6.
    auto out = run_filter(*f, "xiao", menu(7, {"😀", "笑", "❤"}));
    // 笑 is a Han character: not an emoji
    EXPECT_EQ(texts(out),
              (Texts{"笑", "w0", "w1", "w2", "w3", "😀", "❤\xEF\xB8\x8F", "w4", "w5", "w6"}));
    // The heart arrived without its variation selector and left with one, which counts as a change
    // of text.
    EXPECT_TRUE(out[6].modified);
    host.cfg().ints["emoji_defer_filter/min_position"] = 0;
    // With the minimum position at 0 nothing is held back, and the cap of 2 drops 😂 altogether
    // instead of moving it behind the words.
    host.cfg().ints["emoji_defer_filter/max_count"] = 2;
    f->configure(host);
    out = run_filter(*f, "xiao", menu(2, {"😀", "😁", "😂"}));
    EXPECT_EQ(texts(out), (Texts{"😀", "😁", "w0", "w1"}));
    // a keycap counts despite its digit; a short menu releases at flush
    host.cfg().ints.clear();
    f->configure(host);
    out = run_filter(*f, "x", menu(1, {"1\xEF\xB8\x8F\xE2\x83\xA3"}));
    EXPECT_EQ(texts(out), (Texts{"w0", "1\xEF\xB8\x8F\xE2\x83\xA3"}));
}

TEST_F(EmojiFixture, CustomEntriesByTextAndCode) {
    // Each usable line is a word or a code, a tab, and emoji separated by spaces. The comment, the
    // line without a tab and the line with nothing before its tab add nothing to the menu.
    custom("# comment\nxiao\t😀 😎\n笑\t😂 😀\nnotab\n\t😀\n");
    host.cfg().ints["emoji_defer_filter/min_position"] = 0;
    f->configure(host);
    std::vector<pipeline::Item> in;
    in.push_back(item("笑"));
    in.push_back(item("😂", "simplified"));
    in.push_back(item("小"));
    // The apostrophe is ignored when the code is looked up, so "xi'ao" finds the entry for xiao.
    // Its 😀 and 😎 go behind the first candidate, followed by the 😂 that 笑 has by its own text. The
    // second 😀 of 笑 and the 😂 from the menu are already shown and do not come again.
    auto out = run_filter(*f, "xi'ao", std::move(in));
    EXPECT_EQ(texts(out), (Texts{"笑", "😀", "😎", "😂", "小"}));
    EXPECT_EQ(out[1].type, "emoji_custom_head");
    // This type shows that the 😂 which survived is the custom one, and that the menu's item of
    // type "simplified" was the duplicate left out.
    EXPECT_EQ(out[3].type, "emoji_custom");
    EXPECT_EQ(out[3].origin, pipeline::kOriginTranslator);
}

// Keys as the settings program writes them: one that would start like a comment has one more
// "\\" before it, a U+2028 is part of its key, and any other key is read as it stands.
TEST_F(EmojiFixture, CustomKeysWrittenEscaped) {
    // In the file itself these keys read \#话题, \\#标签 and \o/, since the literal doubles each
    // backslash. One backslash is taken off when what follows it would start like a comment, so
    // the first two become #话题 and \#标签, while \o/ stays whole. The last line is a true comment,
    // so its ❌ must not turn up behind #话题.
    custom("\\#话题\t😀\n\\\\#标签\t😎\n\\o/\t🙌\na\u2028b\t😂\n#话题\t❌\n");
    host.cfg().ints["emoji_defer_filter/min_position"] = 0;
    f->configure(host);
    struct Row {
        const char* word;
        Texts out;
    };
    const Row rows[] = {
        {"#话题", {"#话题", "😀"}},
        {"\\#标签", {"\\#标签", "😎"}},
        {"\\o/", {"\\o/", "🙌"}},
        {"a\u2028b", {"a\u2028b", "😂"}},
        {"话题", {"话题"}},
    };
    for (const auto& row : rows) EXPECT_EQ(texts(run_filter(*f, "x", items({row.word}))), row.out) << row.word;
}

// The file is not read again on each input. One step of the clock after loading, the old entry
// still answers with 2 items. Four steps after, the new one gives the word and its three emoji.
// Three steps after that reload, the removal of the file is noticed and the word stands alone.
TEST_F(EmojiFixture, ReloadsOnTheMonotonicClock) {
    custom("笑\t😂\n");
    f->configure(host);
    EXPECT_EQ(run_filter(*f, "x", items({"笑"})).size(), 2u);
    custom("笑\t😂 😀 😎\n");
    now += 1;
    EXPECT_EQ(run_filter(*f, "x", items({"笑"})).size(), 2u);
    now += 3;
    EXPECT_EQ(run_filter(*f, "x", items({"笑"})).size(), 4u);
    std::filesystem::remove(dir.file("emoji_custom.txt"));
    now += 3;
    EXPECT_EQ(run_filter(*f, "x", items({"笑"})).size(), 1u);
}

// --- search ---

TEST(Wildcard, Matches) {
    // Unless anywhere is set the pattern must match from the start of the token, but it need not
    // reach the end: "a*b" takes "abzz". The star may stand for nothing, as in "ab". With wc set
    // to '\0' there is no wildcard, so the star matches only a star and "a*bc" fits while "abc"
    // does not.
    struct Row {
        const char* token;
        const char* pattern;
        char wc;
        bool anywhere;
        bool match;
    };
    const Row rows[] = {
        {"ab", "a*b", '*', false, true},    {"axyb", "a*b", '*', false, true},
        {"abzz", "a*b", '*', false, true},  {"a", "a*b", '*', false, false},
        {"xab", "ab", '*', false, false},   {"xab", "ab", '*', true, true},
        {"abc", "a**", '*', false, true},   {"abc", "abcd", '*', false, false},
        {"abc", "a*b", '\0', false, false}, {"a*bc", "a*b", '\0', false, true},
        {"xa*b", "a*b", '\0', true, true},  {"abc", "", '*', false, true},
        {"aab", "*ab", '*', false, true},   {"ba", "*c", '*', true, false},
    };
    for (const Row& r : rows)
        EXPECT_EQ(wildcard_match(r.token, r.pattern, r.wc, r.anywhere), r.match)
            << r.token << " " << r.pattern << " " << r.anywhere;
    // many wildcards over a long token that almost matches: answered at once
    std::string token(3000, 'a');
    // Forty stars give a matcher that backtracks over every split an astronomical number of ways
    // to fail on 3000 letters, so such a matcher would hang here and not merely report a wrong
    // answer.
    std::string pattern;
    for (int i = 0; i < 40; ++i) pattern += "a*";
    pattern += "b";
    EXPECT_FALSE(wildcard_match(token, pattern, '*', true));
    // One "b" at the end makes the same pattern match, which proves that the refusal above came
    // from the text and not from a length limit.
    EXPECT_TRUE(wildcard_match(token + "b", pattern, '*', false));
}

// Reverse codes are keyed by dictionary and character. A character may have several codes
// separated by a space, as 好 does, and matching any one of them is enough.
struct SearchFixture : ::testing::Test {
    FakeToolHost host;
    void SetUp() override {
        host.cfg().lists["search/db"] = {"stroke"};
        auto& r = host.session_host.reverse;
        r["stroke|你"] = "pszhs";
        r["stroke|好"] = "zph hp";
        r["stroke|他"] = "pshz";
        r["stroke|们"] = "psdhs";
    }
    // Tests call this again after editing the config, so that the new filter is configured with
    // the current values.
    std::unique_ptr<pipeline::Filter> make() {
        auto f = make_search_filter("");
        f->configure(host);
        return f;
    }
};

TEST_F(SearchFixture, ActivationNeedsCodeKeyAndTag) {
    auto f = make();
    // The three inputs lack, in turn, the spelling before the key, the code after it, and the key
    // itself.
    for (const char* no : {"`ps", "ni`", "nihao"}) {
        bool active = true;
        run_filter(*f, no, {}, &active);
        EXPECT_FALSE(active) << no;
    }
    bool active = false;
    run_filter(*f, "ni`ps", {}, &active);
    EXPECT_TRUE(active);
    // The tag is consulted on each input, so this takes effect on the filter already made.
    host.tags = {"other"};
    run_filter(*f, "ni`ps", {}, &active);
    EXPECT_FALSE(active);
    host.tags = {"abc"};
    // With no database and no schema there is nothing to compare a code with, so the filter stays
    // out of the way. A schema of "0" counts as none.
    host.cfg().lists.erase("search/db");
    f = make();
    run_filter(*f, "ni`ps", {}, &active);
    EXPECT_FALSE(active);
    host.cfg().strings["search/schema"] = "0";
    f = make();
    run_filter(*f, "ni`ps", {}, &active);
    EXPECT_FALSE(active);
}

TEST_F(SearchFixture, FiltersByTheFirstAndSecondCode) {
    auto f = make();
    std::vector<pipeline::Item> menu = items({"你", "他们", "好", "你好"});
    menu.push_back(item("你们", "sentence"));
    // A longer word is judged by its first character when there is one code: 他们 stays because 他 is
    // pshz. 你们 would pass by the same rule, but it is of type "sentence" and is left out.
    EXPECT_EQ(texts(run_filter(*f, "ta`ps", std::move(menu))), (Texts{"你", "他们", "你好"}));
    // The star reaches over several letters: p*z fits pszhs across one letter and pshz across two.
    EXPECT_EQ(texts(run_filter(*f, "ta`p*z", items({"你", "他们", "好"}))), (Texts{"你", "他们"}));
    // two codes: first character by the first, second character by the second
    EXPECT_EQ(texts(run_filter(*f, "x`ps`hp", items({"你好", "他们", "你"}))), (Texts{"你好"}));
    // A single character has no second one to test, so the second code may lie anywhere in its
    // own: "zh" is found inside pszhs.
    EXPECT_EQ(texts(run_filter(*f, "x`ps`zh", items({"你"}))), (Texts{"你"}));  // anywhere
    host.session_host.options.insert("search_single_char");
    host.cfg().bools["search/show_other_cands"] = true;
    f = make();
    // With both settings on, matching single characters come first, then the longer match 你好, then
    // 好, which matches nothing and is shown as one of the others.
    EXPECT_EQ(texts(run_filter(*f, "x`ps", items({"你好", "他", "好", "你"}))),
              (Texts{"他", "你", "你好", "好"}));
    std::vector<pipeline::Item> many;
    // None of these items has a code, so all 250 are non-matching candidates, and the filter keeps
    // 200 of them.
    for (int i = 0; i < 250; ++i) many.push_back(item("x"));
    EXPECT_EQ(run_filter(*f, "x`ps", std::move(many)).size(), 200u);
}

TEST_F(SearchFixture, AuxiliarySchemaTexts) {
    host.cfg().lists.erase("search/db");
    host.cfg().strings["search/schema"] = "stroke";
    // A limit of 0 is not passed on as it stands; the recorded lookup asks for 2000.
    host.cfg().ints["search/schema_search_limit"] = 0;
    host.session_host.texts = {"好", "你"};
    auto f = make();
    // The texts that the other schema returned act as the allowed characters. 好的 passes by its
    // first character, and 他 is not in the list.
    EXPECT_EQ(texts(run_filter(*f, "ni`hp", items({"你", "他", "好的"}))), (Texts{"你", "好的"}));
    // Comparing the whole list also proves that three candidates cost a single lookup.
    EXPECT_EQ(host.session_host.lookups, Texts{"stroke|hp|2000"});
    // a name space is the schema itself
    auto g = make_search_filter("cangjie");
    // The filter's own name wins over search/schema, which is still set to "stroke" here.
    g->configure(host);
    run_filter(*g, "ni`x", items({"你"}));
    EXPECT_EQ(host.session_host.lookups.back(), "cangjie|x|2000");
}

// --- pin ---

TEST(PinCand, PinsInConfiguredOrderWithVariants) {
    FakeToolHost host;
    // An entry is a spelling, a tab, and words separated by spaces. Where a word itself holds a
    // space, " > " separates the words instead, as with 视 界. The malformed entries stand between
    // two good ones, and the last entry must still load.
    host.cfg().lists["pin_cand_filter"] = {"ni hao\t你好 拟好", "\tbad", "nope", "xx\t",
                                           "shi jie\t世界 > 视 界"};
    auto f = make_pin_cand_filter("");
    f->configure(host);
    auto menu = [](std::initializer_list<std::pair<const char*, uint8_t>> t, const char* pre) {
        std::vector<pipeline::Item> out;
        for (auto [s, o] : t) {
            out.push_back(item(s, "phrase", o, o == pipeline::kOriginWrapped ? "你好" : ""));
            out.back().preedit = pre;
        }
        return out;
    };
    // The config lists 你好 before 拟好, so they leave in that order although the menu had them the
    // other way round. 你號 came in ahead of 你好 and goes out right behind it, pinned as well. The
    // second 你好, with origin 2, is not pulled up and keeps its place after 泥.
    auto out = run_filter(
        *f, "nihao",
        menu({{"泥", 0}, {"拟好", 0}, {"你號", 1}, {"你好", 0}, {"你好", 2}, {"尼", 0}}, "ni hao"));
    EXPECT_EQ(texts(out), (Texts{"你好", "你號", "拟好", "泥", "你好", "尼"}));
    EXPECT_TRUE(out[0].pinned && out[1].pinned && out[2].pinned);
    EXPECT_FALSE(out[3].pinned);
    // abbreviations: prefix plus the last syllable's first letter(s)
    for (const char* code : {"nih", "shij"}) {
        std::vector<pipeline::Item> m = {item("a")};
        m[0].preedit = code;
        bool active = false;
        run_filter(*f, code, std::move(m), &active);
        EXPECT_TRUE(active);
    }
    // 世界 is configured first for this spelling but never arrives, and that must not keep 视 界 from
    // being pinned once the menu ends.
    std::vector<pipeline::Item> abbr = {item("x"), item("视 界")};
    for (auto& i : abbr) i.preedit = "shij";
    EXPECT_EQ(texts(run_filter(*f, "shij", std::move(abbr))), (Texts{"视 界", "x"}));
    // a word that never comes: everything after 101 held items, in order
    std::vector<pipeline::Item> many;
    // None of the configured words is among these, so the list has to come out complete and in
    // order, however many items were held while waiting.
    for (int i = 0; i < 120; ++i) {
        many.push_back(item("w" + std::to_string(i)));
        many.back().preedit = "ni hao";
    }
    out = run_filter(*f, "nihao", std::move(many));
    ASSERT_EQ(out.size(), 120u);
    EXPECT_EQ(out[0].text, "w0");
    EXPECT_EQ(out[119].text, "w119");
    // no letters: untouched
    bool active = true;
    run_filter(*f, "123", items({"a"}), &active);
    EXPECT_FALSE(active);
}

// "nih" is both a spelling configured in its own right and the abbreviation of "ni hao". The
// configured entry wins, so 泥 moves to the front and 你好 gets no pin from its abbreviation.
TEST(PinCand, AbbreviationIsNotTakenFromAFullCode) {
    FakeToolHost host;
    host.cfg().lists["pin_cand_filter"] = {"ni hao\t你好", "nih\t泥"};
    auto f = make_pin_cand_filter("");
    f->configure(host);
    std::vector<pipeline::Item> m = {item("你好"), item("泥")};
    for (auto& i : m) i.preedit = "nih";
    EXPECT_EQ(texts(run_filter(*f, "nih", std::move(m))), (Texts{"泥", "你好"}));
}

// --- reordering ---

TEST(LongWord, PromotesLongerWords) {
    FakeToolHost host;
    auto f = make_long_word_filter("");
    f->configure(host);
    // The first three candidates keep their places, then the next two longer words, 五六 and 七八九,
    // overtake 四. After these two the filter is done, so 十百千 stays where it was. abc长词 is longer
    // too, but it contains Latin letters and is not promoted.
    EXPECT_EQ(
        texts(run_filter(
            *f, "x", items({"一", "二", "三", "四", "五六", "abc长词", "七八九", "十百千", "零"}))),
        (Texts{"一", "二", "三", "五六", "七八九", "四", "abc长词", "十百千", "零"}));
    // A variant goes where the word it follows went, after the filter finished too.
    auto variant = [](const char* text, const char* of) {
        return item(text, "phrase", pipeline::kOriginWrapped, of);
    };
    // 八九 is the second promoted word, so 四 and 七 are let go after it with 肆 and 柒. 漆 arrives only
    // then, yet it still belongs behind 七 and 柒, not behind 捌玖, which came just before it. 零 ends
    // the list as an ordinary item.
    std::vector<pipeline::Item> m;
    m.push_back(item("一"));
    m.push_back(variant("壹", "一"));
    for (const char* t : {"二", "三", "四"}) m.push_back(item(t));
    m.push_back(variant("肆", "四"));
    m.push_back(item("五六"));
    m.push_back(variant("伍陆", "五六"));
    m.push_back(item("七"));
    m.push_back(variant("柒", "七"));
    m.push_back(item("八九"));
    m.push_back(variant("捌玖", "八九"));
    m.push_back(variant("漆", "七"));
    m.push_back(item("零"));
    EXPECT_EQ(texts(run_filter(*f, "x", std::move(m))),
              (Texts{"一", "壹", "二", "三", "五六", "伍陆", "八九", "捌玖", "四", "肆", "七", "柒",
                     "漆", "零"}));
    // A negative count switches the filter off.
    host.cfg().ints["long_word_filter/count"] = -1;
    f->configure(host);
    bool active = true;
    run_filter(*f, "x", items({"a"}), &active);
    EXPECT_FALSE(active);
}

// The filter acts when the input itself is a listed word. It then lets one other candidate go
// ahead and puts the matching English ones behind it in their old order, in any letter case: 安的
// now precedes "and" and "AND", while 按 stays last.
TEST(ReduceEnglish, WordsAndModes) {
    EXPECT_EQ(default_english_word_count(), 501u);
    EXPECT_TRUE(is_default_english_word("and"));
    EXPECT_TRUE(is_default_english_word("zip"));
    EXPECT_TRUE(is_default_english_word("aid"));
    EXPECT_FALSE(is_default_english_word("hello"));
    FakeToolHost host;
    auto f = make_reduce_english_filter("");
    f->configure(host);
    std::vector<pipeline::Item> m = items({"and", "AND", "安的", "按"});
    EXPECT_EQ(texts(run_filter(*f, "and", std::move(m))), (Texts{"安的", "and", "AND", "按"}));
    bool active = true;
    run_filter(*f, "hello", items({"hello"}), &active);
    EXPECT_FALSE(active);
    // Custom mode replaces the built-in list and does not extend it, so "and" no longer activates
    // the filter.
    host.cfg().strings["reduce_english_filter/mode"] = "custom";
    host.cfg().lists["reduce_english_filter/words"] = {"hello", ""};
    f->configure(host);
    run_filter(*f, "and", items({"and"}), &active);
    EXPECT_FALSE(active);
    EXPECT_EQ(texts(run_filter(*f, "hello", items({"hello", "哈喽"}))), (Texts{"哈喽", "hello"}));
    // The custom words are still configured here, which shows that the mode alone turns the filter
    // off.
    host.cfg().strings["reduce_english_filter/mode"] = "none";
    f->configure(host);
    run_filter(*f, "hello", items({"hello"}), &active);
    EXPECT_FALSE(active);
}

TEST(VFilter, SingleSymbolsFirst) {
    FakeToolHost host;
    auto f = make_v_filter();
    f->configure(host);
    // Single symbols move up in their own order and the rest follow in theirs. The keycap counts
    // as one symbol though it is several code points long, and "Vs." is ranked with the singles
    // despite its three characters.
    EXPECT_EQ(
        texts(run_filter(*f, "v1", items({"①②", "①", "Vs.", "一二", "1\xEF\xB8\x8F\xE2\x83\xA3"}))),
        (Texts{"①", "Vs.", "1\xEF\xB8\x8F\xE2\x83\xA3", "①②", "一二"}));
    bool active = true;
    // One character after the v activates the filter, two do not.
    run_filter(*f, "v12", items({"a"}), &active);
    EXPECT_FALSE(active);
}

TEST(ModelBadge, OnlyWithTheGrammarFile) {
    TempDir dir;
    FakeToolHost host;
    host.session_host.user = dir.path();
    auto f = make_model_badge_filter("");
    f->configure(host);
    bool active = true;
    run_filter(*f, "x", items({"a"}, "sentence"), &active);
    EXPECT_FALSE(active);
    // A file with one byte in it is enough. It is written before the second configure, and the
    // input that was inactive before now gets a badge.
    std::ofstream(dir.file("wanxiang-lts-zh-hans.gram")) << "g";
    f->configure(host);
    auto out = run_filter(*f, "x", items({"句子"}, "sentence"));
    EXPECT_EQ(out[0].comment, "\xE2\x9D\x96");
    // With the file in place, a plain phrase still gets no badge; the mark is for items of type
    // "sentence".
    out = run_filter(*f, "x", items({"词"}));
    EXPECT_EQ(out[0].comment, "");
}

// --- processors ---

TEST(DigitSep, SettlesPunctuationAfterANumber) {
    FakeToolHost host;
    // This processor is never configured here: it goes by the tag, the options and the input it
    // sees on each key, so the steps below just change the host.
    host.tags = {"punct_number"};
    auto p = make_digit_sep_cn();
    Input dot(".");
    EXPECT_EQ(p->process({'a', 0}, dot.view(), host), 1);
    // The processor sends the dot once more and then the letter, in that order, and returns 1
    // because it has dealt with the key itself.
    EXPECT_EQ(host.keys, (std::vector<std::pair<int, int>>{{'.', 0}, {'a', 0}}));
    host.keys.clear();
    Input two("..");
    EXPECT_EQ(p->process({'A', pipeline::kModShift}, dot.view(), host), 0);  // not a-z
    EXPECT_EQ(p->process({'a', pipeline::kModControl}, dot.view(), host), 0);
    EXPECT_EQ(p->process({'a', 0}, two.view(), host), 0);
    Input letter("a");
    EXPECT_EQ(p->process({'a', 0}, letter.view(), host), 0);
    host.session_host.options.insert("ascii_mode");
    EXPECT_EQ(p->process({'a', 0}, dot.view(), host), 0);
    // The option is cleared before the tag changes, so that the next refusal can come only from
    // the tag.
    host.session_host.options.clear();
    host.tags = {"punct"};
    EXPECT_EQ(p->process({'a', 0}, dot.view(), host), 0);
    // The refusals above must also leave no trace: a key returned as 0 and sent as well would be
    // typed twice.
    EXPECT_TRUE(host.keys.empty());
}

TEST(SelectCharacter, CommitsOneCharacter) {
    FakeToolHost host;
    host.cfg().strings["key_binder/select_first_character"] = "bracketleft";
    host.cfg().strings["key_binder/select_last_character"] = "Shift+braceright";
    auto p = make_select_character();
    p->configure(host);
    Input in("nihao");
    // The highlighted word supplies the character: '[' commits its first one, 你, and clears the
    // composition once. As nothing is left over, the input is not set again.
    host.highlight = item("你好");
    EXPECT_EQ(p->process({'[', 0}, in.view(), host), 1);
    EXPECT_EQ(host.commits, Texts{"你"});
    EXPECT_EQ(host.clears, 1);
    EXPECT_TRUE(host.inputs.empty());
    // the shifted key reported as its unshifted character
    host.session_host.pending_commit = "我们你好世界";
    EXPECT_EQ(p->process({']', pipeline::kModShift}, in.view(), host), 1);
    EXPECT_EQ(host.commits.back(), "我们好");
    EXPECT_EQ(host.inputs, Texts{"世界"});
    // The binding requires Shift, so the plain bracket passes through, and the release of a bound
    // key does nothing.
    EXPECT_EQ(p->process({']', 0}, in.view(), host), 0);
    EXPECT_EQ(p->process({'[', pipeline::kModRelease}, in.view(), host), 0);
    // without a highlight the input itself
    host.highlight.reset();
    host.session_host.pending_commit.reset();
    EXPECT_EQ(p->process({'[', 0}, in.view(), host), 1);
    EXPECT_EQ(host.commits.back(), "n");
    // With nothing typed there is no character to take, so the key goes on to others instead of
    // being swallowed.
    Input empty("");
    EXPECT_EQ(p->process({'[', 0}, empty.view(), host), 0);
}

}  // namespace
}  // namespace zavo::addons
