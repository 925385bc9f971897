// "rq", "sj", "xq", "dt", "ts", "rqzh", "rqen": the current date and time in several forms.
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "core/pipeline/addons/common.h"
#include "core/pipeline/addons/makers.h"
#include "core/pipeline/addons/numerals.h"

namespace zavo::addons {
namespace {

// Turns an exact trigger word into items showing the current date or time. configure may replace
// the default triggers, and accepts and translate both ask kind, whose index selects the case to
// run. The clock is read once per translation, so all forms offered together show the same moment.
constexpr const char* kWeekCn[] = {"日", "一", "二", "三", "四", "五", "六"};
constexpr const char* kMonthLong[] = {"January",   "February", "March",    "April",
                                      "May",       "June",     "July",     "August",
                                      "September", "October",  "November", "December"};

// The result is cut at 63 bytes. The arguments go straight to snprintf, so they must fit the
// format: ints for %d and C strings, not std::string, for %s.
template <typename... A>
std::string fmt(const char* f, A... a) {
    char buf[64];
    std::snprintf(buf, sizeof buf, f, a...);
    return buf;
}

// Puts a colon into the offset that strftime gives: "+0800" becomes "+08:00", and a zero offset
// becomes "Z". Text of another length, such as an empty one, is returned as it is.
std::string zone_suffix(const std::tm& tm) {
    char buf[16];
    const size_t n = std::strftime(buf, sizeof buf, "%z", &tm);
    const std::string z(buf, n);
    if (z.size() != 5) return z;
    if (z == "+0000" || z == "-0000") return "Z";
    return z.substr(0, 3) + ":" + z.substr(3, 2);
}

class DateTranslator : public pipeline::Translator, public NameSpaced {
public:
    DateTranslator(std::string_view ns, SecondsClock clock)
        : NameSpaced(ns, "date_translator"), clock_(std::move(clock)) {}
    const char* name() const override { return "date_translator"; }

    void configure(pipeline::ToolHost& host) override {
        const auto& cfg = config_of(host);
        // The order must stay that of the cases in translate and of the defaults in triggers_,
        // since the index is all that ties them together.
        static constexpr const char* kSuffix[kKinds] = {
            "/date", "/time", "/week", "/datetime", "/timestamp", "/datezh", "/dateen"};
        // A missing setting keeps the default. An empty one switches that form off, because kind
        // skips empty triggers.
        for (int i = 0; i < kKinds; ++i)
            if (auto v = cfg.get_string(name_space_ + kSuffix[i])) triggers_[i] = *v;
    }
    bool accepts(const pipeline::InputView& in) const override { return kind(in) >= 0; }

    void translate(const pipeline::InputView& in, std::vector<pipeline::Item>& out) override {
        const int k = kind(in);
        if (k < 0) return;
        // An empty clock means system time.
        const int64_t now = clock_ ? clock_() : static_cast<int64_t>(std::time(nullptr));
        const std::time_t t = static_cast<std::time_t>(now);
        std::tm tm{};
        localtime_r(&t, &tm);
        // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 stand for January 2024.
        const int y = tm.tm_year + 1900, mo = tm.tm_mon + 1, d = tm.tm_mday;
        const int h = tm.tm_hour, mi = tm.tm_min, s = tm.tm_sec;
        auto push = [&](std::string text) {
            out.push_back(generated(std::move(text), in.input.size(), 100.0));
        };
        switch (k) {
            case 0:
                push(fmt("%04d-%02d-%02d", y, mo, d));
                push(fmt("%04d/%02d/%02d", y, mo, d));
                push(fmt("%04d.%02d.%02d", y, mo, d));
                push(fmt("%04d%02d%02d", y, mo, d));
                push(fmt("%04d年%d月%d日", y, mo, d));
                break;
            case 1: {
                // Hour 0 and hour 12 both show as 12, and 15 shows as 3.
                const int h12 = h % 12 == 0 ? 12 : h % 12;
                // The first limit that fits wins, giving the ranges 0 to 4, 5 to 10, 11 to 12, 13
                // to 17 and 18 to 23. At 15:20 the third item reads "下午 03:20".
                const char* part = h <= 4    ? "凌晨"
                                   : h <= 10 ? "早上"
                                   : h <= 12 ? "中午"
                                   : h <= 17 ? "下午"
                                             : "晚上";
                push(fmt("%02d:%02d", h, mi));
                push(fmt("%02d:%02d:%02d", h, mi, s));
                push(fmt("%s %02d:%02d", part, h12, mi));
                // Midnight falls under AM and noon under PM: 00:05 gives "12:05 AM" and 12:05
                // gives "12:05 PM".
                push(fmt("%02d:%02d %s", h12, mi, h < 12 ? "AM" : "PM"));
                break;
            }
            case 2: {
                // tm_wday is 0 on Sunday, which is why 日 leads the table.
                const char* w = tm.tm_wday >= 0 && tm.tm_wday <= 6 ? kWeekCn[tm.tm_wday] : "日";
                push(std::string("星期") + w);
                push(std::string("礼拜") + w);
                push(std::string("周") + w);
                break;
            }
            case 3:
                // The only form with a zone, for example "2024-05-01T09:05:00+08:00"; the others
                // show bare local time.
                push(fmt("%04d-%02d-%02dT%02d:%02d:%02d", y, mo, d, h, mi, s) + zone_suffix(tm));
                push(fmt("%04d-%02d-%02d %02d:%02d:%02d", y, mo, d, h, mi, s));
                push(fmt("%04d%02d%02d%02d%02d%02d", y, mo, d, h, mi, s));
                break;
            case 4:
                // Uses the raw clock value, so the time zone plays no part.
                push(std::to_string(now));
                break;
            case 5: {
                // Shared by the first two forms, which differ only in how the year is written.
                const std::string md =
                    convert_ar_num_to_zh(mo) + "月" + convert_ar_num_to_zh(d) + "日";
                push(convert_digits_to_zh(y, true) + "年" + md);
                push(convert_digits_to_zh(y, false) + "年" + md);
                push(fmt("%04d年%d月%d日", y, mo, d));
                break;
            }
            case 6: {
                const char* m = mo >= 1 && mo <= 12 ? kMonthLong[mo - 1] : "";
                push(fmt("%d %s %04d", d, m, y));
                push(fmt("%s %d, %04d", m, d, y));
                break;
            }
        }
    }

private:
    static constexpr int kKinds = 7;
    // The whole input must equal a trigger, so "rqz" gives -1 although "rq" is its beginning. If
    // two forms are given the same trigger, the lower index wins.
    int kind(const pipeline::InputView& in) const {
        if (in.input.empty()) return -1;
        for (int i = 0; i < kKinds; ++i)
            if (!triggers_[i].empty() && in.input == triggers_[i]) return i;
        return -1;
    }

    SecondsClock clock_;
    std::string triggers_[kKinds] = {"rq", "sj", "xq", "dt", "ts", "rqzh", "rqen"};
};

}  // namespace

std::unique_ptr<pipeline::Translator> make_date_translator(std::string_view ns,
                                                           SecondsClock clock) {
    return std::make_unique<DateTranslator>(ns, std::move(clock));
}

}  // namespace zavo::addons
