/*
 * Checks the add-on translators and the number helpers on the fake host: calculator, dates, lunar
 * dates, numerals, code points, UUIDs and the A-not-A question. Most tests configure a translator,
 * pass a whole input string with its prefix to translate and compare the candidates in order. Time
 * is handed in as a function and the zone is set through the environment, so that date results do
 * not depend on the machine. A translator whose settings were changed is configured again before
 * the next check.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <set>

#include "core/pipeline/addons/calc.h"
#include "core/pipeline/addons/makers.h"
#include "core/pipeline/addons/numerals.h"
#include "core/pipeline/addons/tests/fakes.h"

namespace zavo::addons {
namespace {

using namespace testing;

// Sets TZ for its lifetime.
class Zone {
public:
    // The time functions of the C library take the zone from the environment, so this affects the
    // whole process and not just the test's own objects. Zones must therefore end in the reverse
    // order of their creation.
    explicit Zone(const char* tz) {
        const char* old = std::getenv("TZ");
        had_ = old != nullptr;
        // The old value is copied before setenv runs, because the pointer from getenv may not
        // survive a change of the environment.
        if (had_) old_ = old;
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    ~Zone() {
        if (had_)
            ::setenv("TZ", old_.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    // Tells a TZ that was not set from one that was set but empty; the destructor removes the
    // variable in the first case and writes it back in the second.
    bool had_ = false;
    std::string old_;
};

// Adds the default prefix, so it suits a host that leaves the prefix alone. Without a host the
// calculator runs on an empty config.
std::vector<pipeline::Item> calc(const std::string& expr, FakeToolHost* host = nullptr) {
    FakeToolHost local;
    auto t = make_calc_translator();
    t->configure(host ? *host : local);
    return translate(*t, "cC" + expr);
}

TEST(Calculator, Values) {
    struct Row {
        const char* expr;
        const char* value;
    };
    // What follows the percent sign decides its meaning. "7%3" and "7%(-3)" are remainders that
    // take the sign of the divisor, hence -2, but "7%-3" is seven percent minus three, -2.93.
    // Powers group from the right, so 2^3^2 is 2^9, and bind tighter than a leading minus. log
    // takes its base first, and var divides by the number of values: for 1 and 3 the mean is 2 and
    // the result (1+1)/2.
    const Row rows[] = {
        {"1+2*3", "7"},     {"10/4", "2.5"},     {"2^0.5", "1.4142135623731"},
        {"1e15", "1e+15"},  {"-0", "0"},         {"50%", "0.5"},
        {"50%+1", "1.5"},   {"7%3", "1"},        {"-7%3", "2"},
        {"7%(-3)", "-2"},   {"7%-3", "-2.93"},   {"3!", "6"},
        {"-2^2", "-4"},     {"2^3^2", "512"},    {"2^-1", "0.5"},
        {"0x1F", "31"},     {"+ +3", "3"},       {"( 1 + 2 ) * 3", "9"},
        {"log(2,8)", "3"},  {"avg(1,2,3)", "2"}, {"var(1,3)", "1"},
        {"fact(5)", "120"}, {"ldexp(1,3)", "8"}, {"deg(pi)", "180"},
        {"sqrt(16)", "4"},  {"atan2(0,1)", "0"}, {"frexp(8)", "0.5 * 2^4"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.expr);
        auto out = calc(r.expr);
        ASSERT_EQ(out.size(), 2u);
        EXPECT_EQ(out[0].text, r.value);
        EXPECT_EQ(out[1].text, std::string(r.expr) + "=" + r.value);
        EXPECT_EQ(out[0].comment, "");
        EXPECT_EQ(out[0].type, "calc");
        EXPECT_EQ(out[0].preedit, r.expr);
        // The two letters of the prefix belong to the range that the candidate replaces: "10/4"
        // ends at 4 + 2 = 6.
        EXPECT_EQ(out[0].end, std::string(r.expr).size() + 2);
        EXPECT_EQ(out[0].quality, 99999.0);
        EXPECT_EQ(out[0].origin, pipeline::kOriginTranslator);
    }
}

TEST(Calculator, FailuresAndCaps) {
    // Among these, "Sin(1)" fails because names are case-sensitive, "frexp(8)+1" because frexp
    // yields a text and not a number to go on with, "log(1,5)" because the logarithm of the base
    // is zero, and "171!" because the result exceeds a double.
    std::vector<std::string> bad = {"1/0",       "(1+2",        "2 3",        "foo",    "sqrt(-1)",
                                    "171!",      "2.5!",        "frexp(8)+1", "7%0",    "log(1,5)",
                                    "random(0)", "random(3,1)", "sin(1,2)",   "Sin(1)", "1e400",
                                    "-frexp(2)", "1+"};
    // nesting and length beyond the caps fail instead of exhausting the stack
    bad.push_back(std::string(100000, '(') + "1" + std::string(100000, ')'));
    bad.push_back(std::string(100000, '-') + "1");
    std::string deep;
    // This nesting sits exactly at the cap and is already refused, unlike the far larger ones
    // above, which would fail under almost any limit.
    for (int i = 0; i < kCalcMaxDepth; ++i) deep += "(";
    deep += "1";
    for (int i = 0; i < kCalcMaxDepth; ++i) deep += ")";
    bad.push_back(deep);
    // Grows by two characters until it has just passed the length cap. The sum is valid apart from
    // its size, so nothing else can cause the failure.
    std::string longsum = "1";
    while (longsum.size() <= kCalcMaxLength) longsum += "+1";
    bad.push_back(longsum);
    for (const std::string& e : bad) {
        // Some of these expressions run to 200001 characters, so the trace shows just the
        // beginning.
        SCOPED_TRACE(e.substr(0, 20));
        auto out = calc(e);
        ASSERT_EQ(out.size(), 2u);
        // A failure still gives two candidates, the first with the expression as typed, so the
        // user's input is not lost.
        EXPECT_EQ(out[0].text, e);
        EXPECT_EQ(out[0].comment, "解析失败");
        EXPECT_EQ(out[1].comment, "入参");
    }
    // well inside the caps nesting still works
    EXPECT_EQ(calc("((((((((1))))))))")[0].text, "1");
}

TEST(Calculator, PrefixAndRandom) {
    FakeToolHost host;
    auto t = make_calc_translator();
    t->configure(host);
    EXPECT_TRUE(translate(*t, "cC").empty());
    EXPECT_TRUE(translate(*t, "c1+1").empty());
    // Both bounds of random can come up, while rdm stays below 1. Twenty rounds make a value
    // outside the range likely to show.
    for (int i = 0; i < 20; ++i) {
        const std::string v = translate(*t, "cCrandom(2,3)")[0].text;
        EXPECT_TRUE(v == "2" || v == "3") << v;
        const double u = std::stod(translate(*t, "cCrdm()")[0].text);
        EXPECT_TRUE(u >= 0 && u < 1);
    }
    // A configured prefix replaces "cC", and with show_prefix on the preedit is left empty instead
    // of showing the bare expression.
    host.cfg().bools["calculator/show_prefix"] = true;
    host.cfg().strings["calculator/prefix"] = "=";
    t->configure(host);
    auto out = translate(*t, "=2*2");
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].text, "4");
    EXPECT_EQ(out[0].preedit, "");
    host.cfg().strings["calculator/prefix"] = "";
    t->configure(host);
    EXPECT_TRUE(translate(*t, "cC1").empty());
}

// The translator gets the fixed time as its clock, so a Zone must already be in place when the
// expected texts are in local time.
std::vector<std::string> date_texts(const std::string& input, int64_t at,
                                    FakeToolHost* h = nullptr) {
    FakeToolHost local;
    auto t = make_date_translator("", [at] { return at; });
    t->configure(h ? *h : local);
    return texts(translate(*t, input));
}

// Converts in the zone set at the time of the call. The tm structure counts years from 1900 and
// months from 0.
int64_t local_time(int y, int mo, int d, int h, int mi, int s) {
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    // A value of -1 leaves it to mktime to work out whether daylight saving applies on that day.
    tm.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&tm));
}

TEST(Date, FormsOnAnInjectedClock) {
    Zone zone("Asia/Shanghai");
    // Half past midnight is the awkward case of a 12-hour clock: hour 0 has to read 12:30 AM, and
    // the noon case below 12:05 PM.
    const int64_t t = local_time(2008, 3, 10, 0, 30, 5);
    EXPECT_EQ(date_texts("rq", t),
              (std::vector<std::string>{"2008-03-10", "2008/03/10", "2008.03.10", "20080310",
                                        "2008年3月10日"}));
    EXPECT_EQ(date_texts("sj", t),
              (std::vector<std::string>{"00:30", "00:30:05", "凌晨 12:30", "12:30 AM"}));
    const int64_t noon = local_time(2008, 3, 10, 12, 5, 0);
    EXPECT_EQ(date_texts("sj", noon)[2], "中午 12:05");
    EXPECT_EQ(date_texts("sj", noon)[3], "12:05 PM");
    EXPECT_EQ(date_texts("xq", t), (std::vector<std::string>{"星期一", "礼拜一", "周一"}));
    EXPECT_EQ(date_texts("dt", t),
              (std::vector<std::string>{"2008-03-10T00:30:05+08:00", "2008-03-10 00:30:05",
                                        "20080310003005"}));
    EXPECT_EQ(date_texts("ts", t), std::vector<std::string>{std::to_string(t)});
    EXPECT_EQ(
        date_texts("rqzh", t),
        (std::vector<std::string>{"二〇〇八年三月十日", "二零零八年三月十日", "2008年3月10日"}));
    EXPECT_EQ(date_texts("rqen", t), (std::vector<std::string>{"10 March 2008", "March 10, 2008"}));
    // The trigger must be the whole input; a letter more and the translator stays silent.
    EXPECT_TRUE(date_texts("rqx", t).empty());
    EXPECT_TRUE(date_texts("", t).empty());
    // Months and days are read as numbers, so 12 is 十二 and 31 is 三十一, while the year is read digit
    // by digit.
    EXPECT_EQ(date_texts("rqzh", local_time(2024, 12, 20, 9, 0, 0))[0], "二〇二四年十二月二十日");
    EXPECT_EQ(date_texts("rqzh", local_time(2024, 1, 31, 9, 0, 0))[0], "二〇二四年一月三十一日");
}

TEST(Date, ZonesAndTriggers) {
    {
        Zone utc("UTC");
        EXPECT_EQ(date_texts("dt", 0)[0], "1970-01-01T00:00:00Z");
    }
    {
        Zone india("Asia/Kolkata");
        // India's offset is not a whole number of hours, which shows that the minutes are worked
        // out and not just written as 00.
        EXPECT_EQ(date_texts("dt", 0)[0], "1970-01-01T05:30:00+05:30");
    }
    Zone utc("UTC");
    FakeToolHost host;
    host.cfg().strings["date_translator/time"] = "rq";  // same as the date trigger: date wins
    host.cfg().strings["date_translator/week"] = "";
    EXPECT_EQ(date_texts("rq", 0, &host)[0], "1970-01-01");
    EXPECT_TRUE(date_texts("xq", 0, &host).empty());
    // A named translator takes its triggers from settings under its own name, so "d" gives the
    // five date forms.
    host.cfg().strings["mine/date"] = "d";
    auto t = make_date_translator("mine", [] { return int64_t{0}; });
    t->configure(host);
    EXPECT_EQ(translate(*t, "d").size(), 5u);
}

TEST(Lunar, LooksUpAndLaysOut) {
    Zone zone("Asia/Shanghai");
    FakeToolHost host;
    auto& rev = host.session_host.reverse;
    // Month, day, year name and animal are rearranged for the text: this record reads 甲辰龙年正月初一.
    // The weekday goes to the comment, followed by the solar term if there is one.
    rev["lua/lunar.db|20240210"] = "甲辰-正月-初一-星期六-龙-";
    rev["lua/lunar.db|20250128"] = "甲辰-十二月-二十九-星期二-龙-";
    rev["lua/lunar.db|20240204"] = "癸卯-十二月-二十五-星期日-兔-立春";
    rev["lua/lunar.db|20240229"] = "甲辰-正月-二十-星期四-龙-";
    rev["lua/lunar.db|20240310"] = "甲辰-二月-初一-星期日-龙-";
    rev["lua/lunar.db|20240309"] = "甲辰-正月-三十-星期六-龙-";
    const int64_t now = local_time(2024, 2, 10, 9, 0, 0);
    auto t = make_lunar_translator("", [now] { return now; });
    std::vector<pipeline::Item> none;
    t->translate(Input("N20240210").view(), none);
    EXPECT_TRUE(none.empty());  // no session before configure
    t->configure(host);
    auto out = translate(*t, "N20240210");
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].text, "甲辰龙年正月初一");
    EXPECT_EQ(out[0].comment, "星期六");
    EXPECT_EQ(out[0].type, "lunar");
    EXPECT_EQ(out[0].quality, 99999);
    EXPECT_EQ(translate(*t, "lunar")[0].text, "甲辰龙年正月初一");
    // The default layout uses the popular name of the month, so the record's 十二月 is shown as 腊月.
    EXPECT_EQ(translate(*t, "N20250128")[0].text, "甲辰龙年腊月二十九");
    EXPECT_EQ(translate(*t, "N20240204")[0].comment, "星期日 立春");
    // Too few digits bring a hint on the format, but a ninth digit or a letter brings nothing,
    // since no further typing can repair that.
    EXPECT_EQ(translate(*t, "N2024021")[0].text, "输入完整的日期");
    EXPECT_EQ(translate(*t, "N2024021")[0].comment, "YYYYMMDD");
    EXPECT_TRUE(translate(*t, "N202402101").empty());
    EXPECT_TRUE(translate(*t, "N2024a").empty());
    EXPECT_EQ(translate(*t, "N18991231")[0].comment, "仅支持1900-2100之间的日期");
    EXPECT_EQ(translate(*t, "N21010101")[0].comment, "仅支持1900-2100之间的日期");
    // The year is in range but there is no month 13, so the lookup finds no record and the message
    // differs from the one for the range.
    EXPECT_EQ(translate(*t, "N20241340")[0].comment, "未找到对应的农历信息");

    // An unknown field and an empty one both vanish, and a brace that is never closed stays as
    // text. For 20250128 this gives 十二月, 廿九, the bar, 腊月, the bracket, nothing for the term, and
    // then {星期 as written.
    host.cfg().strings["lunar_template"] = "{农历月}{简记农历日}|{俗称农历月}{未知}[{节气}{星期";
    // The prefix comes from the literal start of the pattern, so L now works and N no longer does.
    host.cfg().strings["recognizer/patterns/gregorian_to_lunar"] = "^L[0-9]+";
    t->configure(host);
    EXPECT_TRUE(translate(*t, "N20240210").empty());
    EXPECT_EQ(translate(*t, "L20250128")[0].text, "十二月廿九|腊月[{星期");
    // The short form of the day affects the twenties past 20: 二十九 became 廿九, but 二十 and 三十 stay
    // whole.
    EXPECT_EQ(translate(*t, "L20240229")[0].text, "正月二十|正月[{星期");
    EXPECT_EQ(translate(*t, "L20240309")[0].text, "正月三十|正月[{星期");
}

TEST(Numerals, ChineseNumbers) {
    struct Row {
        int64_t n;
        const char* zh;
    };
    // Ten to nineteen drop the leading 一, a gap of several zeros is read as a single 零, and a
    // negative number comes back in plain digits.
    const Row rows[] = {{0, "零"},          {9, "九"},      {10, "十"},        {15, "十五"},
                        {20, "二十"},       {31, "三十一"}, {105, "一百零五"}, {1000, "一千"},
                        {1001, "一千零一"}, {-3, "-3"}};
    for (const Row& r : rows) EXPECT_EQ(convert_ar_num_to_zh(r.n), r.zh) << r.n;
    // The flag chooses the sign for zero: 〇 when true, 零 when false.
    EXPECT_EQ(convert_digits_to_zh(2008, true), "二〇〇八");
    EXPECT_EQ(convert_digits_to_zh(2008, false), "二零零八");
}

TEST(Number, Forms) {
    struct Row {
        const char* input;
        const char* lower;
        const char* upper;
        const char* ml;
        const char* mu;
    };
    // The plain reading keeps every decimal, including the last zero of 3.50, while the amount
    // drops that zero and stops after four places, at 毫. Reading ends at the first character that
    // does not fit, so 12x.5 is 12. Twelve integer digits are accepted; with thirteen the limit
    // message takes the place of the integer part, and decimals are still added to it.
    const Row rows[] = {
        {"R100000", "十万", "拾萬", "十万元整", "壹拾万元整"},
        {"R10100", "一万〇一百", "壹萬零壹佰", "一万〇一百元整", "壹万零壹佰元整"},
        {"R12.5", "一十二点五", "壹拾贰点伍", "一十二元五角", "壹拾贰元伍角"},
        {"R1.05", "一点〇五", "壹点零伍", "一元〇五分", "壹元零伍分"},
        {"R3.50", "三点五〇", "叁点伍零", "三元五角", "叁元伍角"},
        {"R2.123456", "二点一二三四五六", "贰点壹贰叁肆伍陆", "二元一角二分三厘四毫",
         "贰元壹角贰分叁厘肆毫"},
        {"R12x.5", "一十二", "壹拾贰", "一十二元整", "壹拾贰元整"},
        {"R123456789012", "一千二百三十四亿五千六百七十八万九千〇一十二",
         "壹仟贰佰叁拾肆億伍仟陆佰柒拾捌萬玖仟零壹拾贰",
         "一千二百三十四亿五千六百七十八万九千〇一十二元整",
         "壹仟贰佰叁拾肆亿伍仟陆佰柒拾捌万玖仟零壹拾贰元整"},
        {"R1234567890123", "数值超限！", "数值超限！", "数值超限！整", "数值超限！整"},
        {"R1234567890123.5", "数值超限！点五", "数值超限！点伍", "数值超限！五角",
         "数值超限！伍角"},
        // an integer part of zeros, or none, reads as zero
        {"R0", "〇", "零", "〇元整", "零元整"},
        {"R000.5", "〇点五", "零点伍", "〇元五角", "零元伍角"},
        {"R.5", "〇点五", "零点伍", "〇元五角", "零元伍角"},
    };
    FakeToolHost host;
    auto t = make_number_translator();
    t->configure(host);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.input);
        auto out = translate(*t, r.input);
        ASSERT_EQ(out.size(), 4u);
        EXPECT_EQ(texts(out), (std::vector<std::string>{r.lower, r.upper, r.ml, r.mu}));
        EXPECT_EQ(out[0].comment, "〔数字小写〕");
        EXPECT_EQ(out[3].comment, "〔金额大写〕");
        // The type repeats the whole input and is not a fixed name.
        EXPECT_EQ(out[0].type, r.input);
    }
    EXPECT_TRUE(translate(*t, "Rabc").empty());
    EXPECT_TRUE(translate(*t, "R").empty());
    EXPECT_TRUE(translate(*t, "X12").empty());
    // Here too the prefix is taken from the recognizer pattern, so N replaces R.
    host.cfg().strings["recognizer/patterns/number"] = "^N[0-9]+";
    t->configure(host);
    EXPECT_EQ(translate(*t, "N5").size(), 4u);
}

TEST(Unicode, CharacterAndExtensions) {
    FakeToolHost host;
    auto t = make_unicode_translator();
    t->configure(host);
    auto out = translate(*t, "U4e2d");
    ASSERT_EQ(out.size(), 1u);  // 0x4e2d * 16 is beyond 0x40000
    EXPECT_EQ(out[0].text, "中");
    EXPECT_EQ(out[0].comment, "U4e2d");
    EXPECT_EQ(out[0].type, "unicode");

    // Reading stops at the z, which leaves 4e: the letter N, followed by the sixteen characters
    // that one more hex digit could reach, 4e0 to 4ef.
    out = translate(*t, "U4ez");
    ASSERT_EQ(out.size(), 17u);
    EXPECT_EQ(out[0].text, "N");
    EXPECT_EQ(out[1].text, "\xd3\xa0");  // U+04E0
    EXPECT_EQ(out[1].comment, "U4e~0");
    EXPECT_EQ(translate(*t, "Ud80").size(), 1u);  // surrogate extensions
    // 0x4000 * 16 is exactly 0x40000, and the limit itself is already too far, so no extensions
    // are listed.
    EXPECT_EQ(translate(*t, "U4000").size(), 1u);
    EXPECT_EQ(translate(*t, "Ufdd").size(), 1u);        // FDD0..FDDF excluded
    EXPECT_EQ(translate(*t, "Ufff").size(), 1u + 14u);  // FFFE, FFFF excluded
    out = translate(*t, "U110000");
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].text, "数值超限！");
    // Far more digits than a code point needs must give the same message, not wrap round to a
    // small valid number.
    EXPECT_EQ(translate(*t, "U1fffffffffffff")[0].text, "数值超限！");
    EXPECT_TRUE(translate(*t, "U4").empty());
    EXPECT_TRUE(translate(*t, "Ug00").empty());
}

TEST(Uuid, FreshVersionFour) {
    FakeToolHost host;
    auto a = make_uuid_translator("");
    auto b = make_uuid_translator("");
    a->configure(host);
    b->configure(host);
    // Shared by both translators, so two instances that produced the same sequence would be caught
    // as well as one that repeats itself.
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        for (auto* t : {a.get(), b.get()}) {
            auto out = translate(*t, "uuid");
            ASSERT_EQ(out.size(), 1u);
            const std::string& u = out[0].text;
            ASSERT_EQ(u.size(), 36u);
            EXPECT_EQ(u[8], '-');
            // Position 14 holds the version, and position 19 holds the variant, for which a
            // version 4 UUID allows 8, 9, a or b.
            EXPECT_EQ(u[14], '4');
            EXPECT_NE(std::string("89ab").find(u[19]), std::string::npos);
            EXPECT_TRUE(seen.insert(u).second);
        }
    }
    EXPECT_TRUE(translate(*a, "uuidx").empty());
    // The trigger is a plain setting, and the input has to equal it: "uuidx" gave nothing.
    host.cfg().strings["uuid"] = "gid";
    a->configure(host);
    EXPECT_EQ(translate(*a, "gid").size(), 1u);
}

TEST(AbQuestionTranslator, AcceptsAndHandsOnTheBuilder) {
    FakeToolHost host;
    auto& s = host.session_host;
    s.cfg.strings["translator/dictionary"] = "dict";
    s.reverse["dict|喜"] = "xi";
    s.reverse["dict|欢"] = "huan";
    pipeline::Item best;
    logic::Cand c;
    c.text = "喜欢";
    c.type = "phrase";
    c.end = 6;
    s.queries["xihuan"] = {c};
    c.text = "稀不稀罕";
    c.end = 10;
    c.quality = 3;
    // The dictionary has its own answer for the full input, 稀不稀罕, but the translator returns just
    // the question built from 喜欢.
    s.queries["xibuxihuan"] = {c};

    auto t = make_ab_question_translator();
    EXPECT_FALSE(t->accepts(Input("xibuxihuan").view()));  // not configured
    t->configure(host);
    EXPECT_EQ(t->order(), 1);
    // Uppercase and an apostrophe rule an input out, and so do very short and very long ones.
    // Plain lower-case letters are not enough either: "abcdef" is declined, while "meiy" is taken.
    const std::string rejected[] = {"abu", std::string(31, 'b'), "xiBuxi", "xi'bu", "abcdef"};
    for (const std::string& no : rejected) EXPECT_FALSE(t->accepts(Input(no).view())) << no;
    EXPECT_TRUE(t->accepts(Input("meiy").view()));
    auto out = translate(*t, "xibuxihuan");
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].text, "喜不喜欢");
    EXPECT_EQ(out[0].type, "ab_question");
    EXPECT_EQ(out[0].origin, pipeline::kOriginTranslator);
    // The tag is read on each input, so the same spelling stops working without a new configure.
    host.tags = {"punct"};
    EXPECT_TRUE(translate(*t, "xibuxihuan").empty());
}

}  // namespace
}  // namespace zavo::addons
