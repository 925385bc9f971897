/*
 * Checks the table of pronunciation corrections and the filter that applies it to candidate
 * comments. The table tests compare the rows with kKeys, in order, and then examine the shape of
 * each row, so a missing, misplaced or malformed row makes them fail. The filter test sends one
 * candidate at a time through corrected and looks only at the comment that comes back. Adding or
 * removing a row therefore means changing kKeys and both expected counts as well.
 */
#include "core/pipeline/addons/corrector.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "core/logic/text.h"
#include "core/pipeline/addons/makers.h"
#include "core/pipeline/addons/tests/fakes.h"

namespace zavo::addons {
namespace {

using namespace testing;

// The keys of the table, in order, separated by "|".
constexpr const char* kKeys =
    "a mi tuo fo|an hui liu an|an hui liu an shi|an hui sheng liu an shi|an nai|"
    "an nai bu zhu|an pou|an pou ping|bai qi tun|bai zhe bu rao|bang bu|bao lian tian wu|"
    "ben lin|beng jie|bi ji|bian da|bian tai|biao han|bie jie|bin lang|bo jing|bo jing er|"
    "bo wen qiang shi|bo yang hu|bu di|can he|can huo|cao zhi|cao zhi jian|cao zhi jing|"
    "ceng jin|chan he|cheng zhi|chi pi sa|chui shou ke de|ci ya|ci ya lie zui|ci zhe ya|"
    "cou huo|cu kuang|cu zao|da fu bian bian|da jia lai zhao cha|da jia lai zhao cha er|"
    "da wan ma|dao hang|dao shang|dao zai shi ni|du le le|e fu|fa xiao|fa zhi|feng chan|"
    "feng qi yu qing ping zhi mo|fu gu zhi qu|ga li|ga ran er zhi|gang fu zi yong|gao ju li|"
    "ge shou|ge zhi wo|gei yu|geng quan|gong quan|gong shang jiao zhi yu|gu xian|"
    "gua gua zhui di|guan ka|gui bu|gui ju|gui lie|guo pu|hai shen wei|hao zhou|hou pu|"
    "hua ban xian|hun dun|huo luo|jia ping ao|jiao dou shi|jiao se|jiao xian|jiao zhu|"
    "jie pao|jie si di li|jie su|jie zha|jin kui|jing gao|ju hui|ju mai cai|ju tou|ka bo zi|"
    "li li|li neng kang ding|liu an shi|liu an xian|luo an suan|luo shi fen|mai yuan|"
    "mei shi zi|mi lu|mian mian xiang xu|miao lun|mo ban|mo ju|mo ling liang ke|mo xie zuo|"
    "mo yang|mu na|na mo a mi tuo fo|nan jing liu he|nan jing shi liu he|"
    "nan jing shi liu he qu|nan wu a mi tuo fo|nan wu e mi tuo fo|nao gu|nao zu zhong|"
    "nian tie|nian yi nian|niu jing|niu jing fan|niu kou|niu pi xian|nong tang|nuan he|"
    "nuo da|pan yang hu|pao fen|pao fu chan|pao gong chan|pi sa|pi sa bing|pi yi|po ji pao|"
    "pu an suan|pu gai|pu gai zai|pu jie|pu jie zai|pu ru|qi ke fu|qi yu qing ping zhi mo|"
    "qian ma zhen|qiang jin|qing ping le|qing ping zhi mo|qing zha|ren chen|ren mo gou yang|"
    "rou pu|rou yi|rou yi hua xu|san wei zhen huo|sha cao|sha di li|shan mu|shan qi da deng|"
    "shan qi deng|shan qi shou dian tong|shang feng die|shang jia|shen tu|shen tu yu lei|"
    "shou ru rou yi|shui fu|si ye|suo sha mi|ta sha xing|tai xing shan|tang mu jie she|"
    "teng man|ti an|ti xian|tiao huan|tong ti|tong xia|tou pi xue|tu fan|tu gu hun|tuo ben|"
    "wen bo|wen ting jun|xi yun|xia chi|xian mei|xiang dao|xiao dui|xiao mu|xiao mu jun|"
    "xiao zheng|xie hu|xin guang ti pang|xin kuan ti pang|xin xin xue zi|xing su|"
    "xu yu wei she|xue fo lan|xue mai pen zhang|xun ma|ya lv jiang|yi bao shi han|"
    "yi ji du ren|yi mo yi yang|yi ye bian zhou|yi yu cheng zhen|yin gai|yin hong|"
    "yin jiu jie ke|yin jiu zhi ke|yin li|ying pin|you hui juan|you mai cai|you mo you yang|"
    "you shuo|yu he|yu lei|yu lei shen tu|yuan sui|zhang bai zhi|zhao cha|zhao cha er|"
    "zhao xiang|zheng shang|zhi re|zhi sheng|zhong le le|zhu jiao|zhu you tang|"
    "zhuang mo zuo yang|zhui xin qi xie|zhui xin qi xue|zi yuan zi ai|zong zong|zu xian";

// Two separators in a row give an empty element, while one at the very end gives none, and an
// empty text gives an empty list.
std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> out;
    std::string cur;
    std::istringstream in(s);
    while (std::getline(in, cur, sep)) out.push_back(cur);
    return out;
}

// Letters of toned pinyin: a-z, ü and the vowels with tone marks.
bool toned_syllable(const std::string& s) {
    // Plain ü is listed because it is a valid letter, although it carries no tone; ǖ, ǘ, ǚ and ǜ
    // carry both.
    static const std::set<std::string> marked = {"ā", "á", "ǎ", "à", "ē", "é", "ě", "è", "ī",
                                                 "í", "ǐ", "ì", "ō", "ó", "ǒ", "ò", "ū", "ú",
                                                 "ǔ", "ù", "ü", "ǖ", "ǘ", "ǚ", "ǜ"};
    // Rejecting the empty text also catches a doubled space in a reading, which split turns into
    // an empty element.
    if (s.empty()) return false;
    int marks = 0;
    for (const std::string& ch : logic::utf8_chars(s)) {
        if (ch.size() == 1 && ch[0] >= 'a' && ch[0] <= 'z') continue;
        // Capitals, digits and punctuation end up here as well, since only a to z pass the test
        // above.
        if (!marked.count(ch)) return false;
        // A ü without a tone is not counted, so "lü" has no mark and "lǜ" has one.
        if (ch != "ü") ++marks;
    }
    return marks <= 1;  // neutral-tone syllables carry no mark
}

TEST(CorrectorTable, RowInvariants) {
    const std::vector<std::string> keys = split(kKeys, '|');
    // Both counts are asserted before the loop because it uses the index of keys to read rows; a
    // shorter table would be read past its end.
    ASSERT_EQ(keys.size(), 236u);
    ASSERT_EQ(correction_row_count(), 236u);
    const CorrectionRow* rows = correction_rows();
    for (size_t i = 0; i < keys.size(); ++i) {
        const CorrectionRow& r = rows[i];
        SCOPED_TRACE(r.pinyin);
        EXPECT_EQ(r.pinyin, keys[i]);
        if (i > 0) {
            // Strictly ascending byte order also rules out duplicates. The space sorts before the
            // letters, so "ti xian" comes before "tiao huan", and a key comes before its own
            // extensions, as "an nai" does before "an nai bu zhu".
            EXPECT_LT(std::string(rows[i - 1].pinyin), std::string(r.pinyin));
        }
        const std::vector<std::string> syl = split(r.pinyin, ' ');
        for (const auto& s : syl) EXPECT_TRUE(logic::is_lower_alpha(s)) << s;
        // one syllable per character of the word
        const std::vector<std::string> chars = logic::utf8_chars(r.word);
        // Asserted, not just expected: the syllable count is the measure for the correction below,
        // in either of its forms.
        ASSERT_EQ(chars.size(), syl.size());
        for (const auto& c : chars) EXPECT_TRUE(logic::has_han_wide(c)) << c;
        const std::string corr = r.correction;
        // A correction has one of two forms, told apart by the parenthesis: a complete reading
        // such as "ē mí tuó fó", or the word in characters with one reading inside it, such as
        // "按捺(nà)".
        const size_t open = corr.find('(');
        if (open == std::string::npos) {
            // the reading: one toned syllable per character, differing from the key
            const std::vector<std::string> toned = split(corr, ' ');
            ASSERT_EQ(toned.size(), syl.size());
            for (const auto& t : toned) EXPECT_TRUE(toned_syllable(t)) << t;
            EXPECT_NE(corr, r.pinyin);
        } else {
            // characters plus one "(toned)" right after the corrected character
            const size_t close = corr.find(')', open);
            // Without a closing parenthesis the substr calls below would work with npos, so the
            // test stops here.
            ASSERT_NE(close, std::string::npos);
            EXPECT_EQ(corr.find('(', open + 1), std::string::npos);
            // In "按捺(nà)" the parentheses are at bytes 6 and 10, as each character takes three
            // bytes and à takes two. That gives the 3-byte reading "nà" and leaves "按捺" as bare,
            // two characters for the two syllables of "an nai".
            const std::string reading = corr.substr(open + 1, close - open - 1);
            EXPECT_TRUE(toned_syllable(reading)) << reading;
            const std::string bare = corr.substr(0, open) + corr.substr(close + 1);
            const std::vector<std::string> fixed = logic::utf8_chars(bare);
            ASSERT_EQ(fixed.size(), syl.size());
            for (const auto& c : fixed) EXPECT_TRUE(logic::has_han_wide(c)) << c;
            // At position 0 there would be no character in front for the reading to belong to.
            EXPECT_FALSE(open == 0) << "the reading follows the corrected character";
        }
    }
}

TEST(CorrectorTable, GivenRows) {
    struct Row {
        const char* pinyin;
        const char* word;
        const char* correction;
    };
    // The samples cover both forms. 按耐 gets another character along with its reading, while 粗犷
    // keeps its characters and only gains a reading.
    const Row given[] = {
        {"a mi tuo fo", "阿弥陀佛", "ē mí tuó fó"},
        {"an nai", "按耐", "按捺(nà)"},
        {"cu kuang", "粗犷", "粗犷(guǎng)"},
        {"mai yuan", "埋怨", "mán yuàn"},
        {"ren mo gou yang", "人模狗样", "rén mú gǒu yàng"},
        {"zu xian", "足癣", "zú xuǎn"},
    };
    for (const Row& g : given) {
        // Without this flag a key missing from the table would pass unnoticed, since the loop
        // would skip every row.
        bool found = false;
        for (size_t i = 0; i < correction_row_count(); ++i) {
            const CorrectionRow& r = correction_rows()[i];
            if (std::string(r.pinyin) != g.pinyin) continue;
            found = true;
            EXPECT_STREQ(r.word, g.word);
            EXPECT_STREQ(r.correction, g.correction);
        }
        EXPECT_TRUE(found) << g.pinyin;
    }
}

pipeline::Item with_comment(const std::string& text, const std::string& pinyin,
                            uint8_t origin = pipeline::kOriginMenu,
                            const std::string& genuine = {}) {
    pipeline::Item i = item(text, "phrase", origin, genuine);
    // The full-width brackets mark the comment as a reading; the filter leaves a comment without
    // them as it is.
    i.comment = "［" + pinyin + "］";
    return i;
}

std::string corrected(pipeline::Filter& f, pipeline::Item i) {
    std::vector<pipeline::Item> in;
    in.push_back(std::move(i));
    // Taking element 0 relies on the filter passing the item on even when it clears the comment.
    return run_filter(f, "x", std::move(in))[0].comment;
}

TEST(Corrector, CorrectsRestylesOrClears) {
    FakeToolHost host;
    auto f = make_corrector("");
    f->configure(host);
    // A row applies only when the reading and the word both match. If either differs, the comment
    // is cleared, as the next cases show.
    EXPECT_EQ(corrected(*f, with_comment("按耐", "an nai")), "按捺(nà)");
    EXPECT_EQ(corrected(*f, with_comment("埋怨", "mai yuan")), "mán yuàn");
    EXPECT_EQ(corrected(*f, with_comment("按捺", "an nai")), "");  // another word
    EXPECT_EQ(corrected(*f, with_comment("x", "zzz")), "");
    pipeline::Item plain = item("按耐");
    // No brackets, so the text is not taken as a reading and stays untouched, although the word
    // and the letters fit a row. Empty brackets below are left alone as well.
    plain.comment = "an nai";
    EXPECT_EQ(corrected(*f, std::move(plain)), "an nai");
    pipeline::Item brackets = item("按耐");
    brackets.comment = "［］";
    EXPECT_EQ(corrected(*f, std::move(brackets)), "［］");
    // a wrapped candidate is compared by its genuine text
    EXPECT_EQ(corrected(*f, with_comment("按耐X", "an nai", pipeline::kOriginWrapped, "按耐")),
              "按捺(nà)");

    // The configured text is a template in which {comment} stands for the correction. With
    // keep_comments on, a reading that matches no row goes through the template instead of being
    // cleared.
    host.cfg().strings["corrector"] = "〔{comment}〕";
    host.cfg().bools["translator/keep_comments"] = true;
    // The delimiter separates syllables just as the space does, so "an'nai" finds the row "an
    // nai". A comment that is merely kept shows its delimiter unchanged.
    host.cfg().strings["speller/delimiter"] = "'";
    // The settings are read in configure, so changing the host's values has no effect on the
    // filter until this call.
    f->configure(host);
    EXPECT_EQ(corrected(*f, with_comment("按耐", "an nai")), "〔按捺(nà)〕");
    EXPECT_EQ(corrected(*f, with_comment("按耐", "an'nai")), "〔按捺(nà)〕");
    EXPECT_EQ(corrected(*f, with_comment("按捺", "an'nai")), "〔an'nai〕");

    // A template without {comment} replaces the comment whole, whether or not a row matches.
    host.cfg().strings["corrector"] = "fixed";
    f->configure(host);
    EXPECT_EQ(corrected(*f, with_comment("按耐", "an nai")), "fixed");
    EXPECT_EQ(corrected(*f, with_comment("按捺", "an nai")), "fixed");

    host.cfg().strings["my"] = "<{comment}>";
    host.cfg().strings["speller/delimiter"] = " '";
    // The argument names the setting that holds the template, and an empty one stands for
    // "corrector". A result of "fixed" here would mean that the wrong setting was read.
    auto g = make_corrector("my");
    g->configure(host);
    EXPECT_EQ(corrected(*g, with_comment("按耐", "an nai")), "<按捺(nà)>");
}

}  // namespace
}  // namespace zavo::addons
