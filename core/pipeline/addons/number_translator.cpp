// "R1234.5" as Chinese numerals: lower and upper case, and the two money forms.
#include <memory>
#include <string>
#include <vector>

#include "core/logic/text.h"
#include "core/pipeline/addons/common.h"
#include "core/pipeline/addons/makers.h"
#include "core/pipeline/addons/numerals.h"

namespace zavo::addons {
namespace {

// Indexed by digit value. Entry 0 is also the zero numeral that the clean-up steps below search
// for, so it must match the zero in the Style used with the table.
constexpr const char* kLower[] = {"〇", "一", "二", "三", "四", "五", "六", "七", "八", "九"};
constexpr const char* kUpper[] = {"零", "壹", "贰", "叁", "肆", "伍", "陆", "柒", "捌", "玖"};
// Indexed by the place counted from the right inside a group of four digits; the ones place has no
// mark.
constexpr const char* kUnitL[] = {"", "十", "百", "千"};
constexpr const char* kUnitU[] = {"", "拾", "佰", "仟"};
// Indexed by decimal place. It has four entries, which is why decimal_func() cuts the fraction to
// four digits.
constexpr const char* kPosMap[] = {"角", "分", "厘", "毫"};
constexpr const char* kOverflow = "数值超限！";

void replace_all_inplace(std::string& s, const std::string& from, const std::string& to) {
    s = logic::replace_all(s, from, to);
}

bool starts(const std::string& s, const std::string& p) { return s.compare(0, p.size(), p) == 0; }
bool ends(const std::string& s, const std::string& p) {
    return s.size() >= p.size() && s.compare(s.size() - p.size(), p.size(), p) == 0;
}

// Reads one group of up to four digits with its unit marks. The text is built from the right, so
// the loop index is also the unit index. For "1050" it grows to 一千〇五十〇 and ends as 一千〇五十. An
// empty, overlong or all-zero group gives a single zero numeral, which number2cn_char() later
// removes together with the group mark.
std::string format_num4(std::string_view g, bool upper) {
    const char* const* digits = upper ? kUpper : kLower;
    const char* const* units = upper ? kUnitU : kUnitL;
    const std::string zero = digits[0];
    if (g.empty() || g.size() > 4 || g.find_first_not_of('0') == std::string_view::npos)
        return zero;
    std::string out;
    for (size_t i = 0; i < g.size(); ++i) {
        const size_t pos = g.size() - 1 - i;  // from the right
        // The value indexes the digit table unchecked, so g may hold nothing but ASCII digits;
        // translate() cuts its views that way.
        const int d = g[pos] - '0';
        out = (d == 0 ? zero : std::string(digits[d]) + units[i]) + out;
    }
    replace_all_inplace(out, zero + zero, zero);
    // Three zeros at the end, as in "1000", can still be two after one pass of merging, so the
    // strip runs twice.
    if (ends(out, zero)) out.resize(out.size() - zero.size());
    if (ends(out, zero)) out.resize(out.size() - zero.size());
    return out;
}

// The marks and numerals of one written form. zero, one and ten must be the same characters as in
// the digit and unit tables that upper selects, since number2cn_char() finds them by text
// comparison.
struct Style {
    bool upper;
    const char* wan;
    const char* yi;
    const char* zero;
    const char* one;
    const char* ten;
};

// Cuts the integer from the right into groups of four, reads them with format_num4(), joins them
// with the wan and yi marks and then tidies the zeros. "100000001" first becomes 一亿〇万〇〇一 and ends
// as 一亿〇一. More than twelve digits match no branch, so r stays empty and kOverflow comes back
// without the suffix.
std::string number2cn_char(std::string_view n, const Style& st, const std::string& suffix) {
    // An integer part of zeros (or none, as in "R.5") reads as the zero numeral.
    if (!n.empty() && n.size() <= 12 && n.find_first_not_of('0') == std::string_view::npos)
        return st.zero + suffix;
    if (n.empty()) return st.zero + suffix;
    std::string r;
    if (n.size() <= 4) {
        r = format_num4(n, st.upper);
    } else if (n.size() <= 8) {
        r = format_num4(n.substr(0, n.size() - 4), st.upper) + st.wan +
            format_num4(n.substr(n.size() - 4), st.upper);
    } else if (n.size() <= 12) {
        r = format_num4(n.substr(0, n.size() - 8), st.upper) + st.yi +
            format_num4(n.substr(n.size() - 8, 4), st.upper) + st.wan +
            format_num4(n.substr(n.size() - 4), st.upper);
    }
    const std::string zero = st.zero;
    if (starts(r, zero)) r.erase(0, zero.size());
    // A nonzero group has lost its trailing zeros by now, so a zero right before a group mark
    // means that the whole group was zero and the mark must go too. This runs before zeros are
    // merged, because removing the mark can bring two zeros together.
    replace_all_inplace(r, zero + st.wan, "");
    replace_all_inplace(r, zero + st.yi, "");
    replace_all_inplace(r, zero + zero, zero);
    if (ends(r, zero)) r.resize(r.size() - zero.size());
    // Above four digits a leading "one ten" is shortened to "ten": "120000" reads 十二万. Shorter
    // numbers keep it, so "12" reads 一十二.
    if (n.size() > 4 && starts(r, std::string(st.one) + st.ten))
        r = st.ten + r.substr(std::string(st.one).size() + std::string(st.ten).size());
    if (r.empty()) return kOverflow;
    return r + suffix;
}

std::string number2zh_digits(std::string_view f, bool upper) {
    const char* const* digits = upper ? kUpper : kLower;
    std::string out;
    for (char c : f)
        if (c >= '0' && c <= '9') out += digits[c - '0'];
    const std::string zero = digits[0];
    replace_all_inplace(out, zero + zero, zero);
    replace_all_inplace(out, zero + zero, zero);
    return out;
}

// Reads a money fraction with a mark per decimal place. Digits after the fourth are cut off, not
// rounded, and trailing zeros are dropped: "50" gives 五角 and "05" gives 〇五分, the zero carrying no
// mark. A fraction that is empty or all zeros within those four places gives 整.
std::string decimal_func(std::string_view f, bool upper) {
    const char* const* digits = upper ? kUpper : kLower;
    std::string_view k = f.substr(0, 4);
    while (!k.empty() && k.back() == '0') k.remove_suffix(1);
    if (k.empty()) return "整";
    std::string out;
    for (size_t i = 0; i < k.size(); ++i) {
        const int d = k[i] - '0';
        out += d == 0 ? std::string(digits[0]) : std::string(digits[d]) + kPosMap[i];
    }
    const std::string zero = digits[0];
    replace_all_inplace(out, zero + zero, zero);
    replace_all_inplace(out, zero + zero, zero);
    return out;
}

class NumberTranslator : public pipeline::Translator {
public:
    const char* name() const override { return "number_translator"; }
    void configure(pipeline::ToolHost& host) override {
        // A prefix of '\0' switches the translator off, as accepts() then refuses all input.
        prefix_ = pattern_prefix(config_of(host), "recognizer/patterns/number", 'R');
    }
    bool accepts(const pipeline::InputView& in) const override {
        // The prefix alone is not enough; at least one more character must follow.
        return prefix_ != '\0' && in.input.size() >= 2 && in.input[0] == prefix_;
    }
    void translate(const pipeline::InputView& in, std::vector<pipeline::Item>& out) override {
        if (!accepts(in)) return;
        // Skips the whole run of leading letters, not just the prefix. Input made up of letters
        // alone yields no candidates.
        size_t p = 0;
        const std::string_view s = in.input;
        while (p < s.size() && ((s[p] >= 'a' && s[p] <= 'z') || (s[p] >= 'A' && s[p] <= 'Z'))) ++p;
        if (p == s.size()) return;
        size_t q = p;
        while (q < s.size() && s[q] >= '0' && s[q] <= '9') ++q;
        const std::string_view integer = s.substr(p, q - p);
        std::string_view fraction;
        // The dot is reported apart from the fraction, because "R5." has an empty fraction but
        // still reads 五点, while its money form is 五元整.
        const bool dot = q < s.size() && s[q] == '.';
        if (dot) {
            size_t r = q + 1;
            while (r < s.size() && s[r] >= '0' && s[r] <= '9') ++r;
            fraction = s.substr(q + 1, r - q - 1);
        }
        const NumberForms f = number_forms(integer, fraction, dot);
        const std::string type(in.input);
        out.push_back(generated(f.lower, s.size(), 0, "〔数字小写〕", type));
        out.push_back(generated(f.upper, s.size(), 0, "〔数字大写〕", type));
        out.push_back(generated(f.money_lower, s.size(), 0, "〔金额小写〕", type));
        out.push_back(generated(f.money_upper, s.size(), 0, "〔金额大写〕", type));
    }

private:
    char prefix_ = 'R';
};

}  // namespace

// Builds the four forms from the same digits. For "1234" and "5" they are 一千二百三十四点五, 壹仟贰佰叁拾肆点伍,
// 一千二百三十四元五角 and 壹仟贰佰叁拾肆元伍角. Both arguments must be plain ASCII digits or empty.
NumberForms number_forms(std::string_view integer, std::string_view fraction, bool has_dot) {
    static const Style lower{false, "万", "亿", "〇", "一", "十"};
    static const Style upper{true, "萬", "億", "零", "壹", "拾"};
    // Differs from upper only in the simpler wan and yi marks, which the test on mu below looks
    // for.
    static const Style money_upper{true, "万", "亿", "零", "壹", "拾"};
    NumberForms f;
    f.lower = number2cn_char(integer, lower, "");
    f.upper = number2cn_char(integer, upper, "");
    if (has_dot) {
        f.lower += "点" + number2zh_digits(fraction, false);
        f.upper += "点" + number2zh_digits(fraction, true);
    }
    f.money_lower = number2cn_char(integer, lower, "元") + decimal_func(fraction, false);
    std::string mu = number2cn_char(integer, money_upper, "元");
    // Undoes the shortening in number2cn_char(), since the upper case money form keeps its leading
    // 壹: "120000" comes back as 拾贰万元 and becomes 壹拾贰万元整.
    if (integer.size() > 4 && starts(mu, "拾") &&
        (mu.find("万") != std::string::npos || mu.find("亿") != std::string::npos))
        mu = "壹" + mu;
    f.money_upper = mu + decimal_func(fraction, true);
    return f;
}

// Works on the decimal text and translates digits only, so no unit marks are added and a minus
// sign does not appear.
std::string convert_digits_to_zh(int64_t n, bool zero_circle) {
    static constexpr const char* kZhDigits[] = {"零", "一", "二", "三", "四",
                                                "五", "六", "七", "八", "九"};
    std::string out;
    for (char c : std::to_string(n)) {
        if (c == '0')
            out += zero_circle ? "〇" : "零";
        else if (c >= '1' && c <= '9')
            out += kZhDigits[c - '0'];
    }
    return out;
}

std::string convert_ar_num_to_zh(int64_t n) {
    static constexpr const char* kZhDigits[] = {"零", "一", "二", "三", "四",
                                                "五", "六", "七", "八", "九"};
    static constexpr const char* kZhUnits[] = {"",   "十", "百", "千", "万",
                                               "十", "百", "千", "亿", "十"};
    // Must come before the lookup below, which uses n itself as an index.
    if (n < 0) return std::to_string(n);
    if (n <= 9) return kZhDigits[n];
    if (n == 10) return "十";
    // From 11 to 19 the leading 一 is left out: 12 reads 十二, not 一十二.
    if (n < 20) return std::string("十") + kZhDigits[n - 10];
    const std::string d = std::to_string(n);
    std::string out;
    bool prev_zero = false;
    for (size_t i = 0; i < d.size(); ++i) {
        const size_t pos = d.size() - 1 - i;
        const int v = d[i] - '0';
        if (v != 0) {
            out += kZhDigits[v];
            out += pos < 10 ? kZhUnits[pos] : "";
            prev_zero = false;
        } else {
            // A run of zeros gives one 零, so 1005 reads 一千零五. A run at the end is removed after
            // the loop, so 110 reads 一百一十.
            if (!prev_zero) out += "零";
            prev_zero = true;
        }
    }
    while (ends(out, "零")) out.resize(out.size() - std::string("零").size());
    return out;
}

std::unique_ptr<pipeline::Translator> make_number_translator() {
    return std::make_unique<NumberTranslator>();
}

}  // namespace zavo::addons
