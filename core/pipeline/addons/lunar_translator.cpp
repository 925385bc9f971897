// "lunar" or "N20240210": the lunar calendar reading of a date, looked up in "lua/lunar.db" and
// laid out through a template.
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "core/pipeline/addons/common.h"
#include "core/pipeline/addons/makers.h"

namespace zavo::addons {
namespace {

enum Kind : uint8_t {
    kLiteral,
    kYear,
    kMonth,
    kDay,
    kWeek,
    kZodiac,
    kTerm,
    kCommonMonth,
    kShortDay
};

constexpr std::pair<const char*, Kind> kPlaceholders[] = {
    {"干支年", kYear},
    {"农历月", kMonth},
    {"农历日", kDay},
    {"星期", kWeek},
    {"生肖", kZodiac},
    {"节气", kTerm},
    {"俗称农历月", kCommonMonth},
    {"简记农历日", kShortDay},
};

struct Part {
    Kind kind;
    std::string text;
};

std::string short_day(const std::string& day) {
    // three characters: "二十" and a digit from 一 to 九
    static const std::string kTwenty = "二十";
    if (day.size() == 9 && day.compare(0, 6, kTwenty) == 0) {
        const std::string last = day.substr(6);
        for (const char* d : {"一", "二", "三", "四", "五", "六", "七", "八", "九"})
            if (last == d) return "廿" + last;
    }
    return day;
}

class LunarTranslator : public pipeline::Translator, public NameSpaced {
public:
    LunarTranslator(std::string_view ns, SecondsClock clock)
        : NameSpaced(ns, "lunar"), clock_(std::move(clock)) {}
    const char* name() const override { return "lunar"; }

    void configure(pipeline::ToolHost& host) override {
        session_ = &host.session();
        const auto& cfg = config_of(host);
        trigger_ = cfg.get_string(name_space_).value_or("lunar");
        prefix_ = pattern_prefix(cfg, "recognizer/patterns/gregorian_to_lunar", 'N');
        parse_template(cfg.get_string(name_space_ + "_template")
                           .value_or("{干支年}{生肖}年{俗称农历月}{农历日}"));
    }

    bool accepts(const pipeline::InputView& in) const override {
        const std::string_view s = in.input;
        if (s.empty()) return false;
        if (s == trigger_) return true;
        if (s.size() < 2 || s.size() > 9 || s[0] != prefix_) return false;
        for (size_t i = 1; i < s.size(); ++i)
            if (s[i] < '0' || s[i] > '9') return false;
        return true;
    }

    void translate(const pipeline::InputView& in, std::vector<pipeline::Item>& out) override {
        if (!session_ || !accepts(in)) return;
        const size_t n = in.input.size();
        auto emit = [&](std::string text, std::string comment, double quality) {
            out.push_back(generated(std::move(text), n, quality, std::move(comment), "lunar"));
        };
        std::string key;
        if (in.input == trigger_) {
            const std::time_t t = clock_ ? static_cast<std::time_t>(clock_()) : std::time(nullptr);
            std::tm tm{};
            localtime_r(&t, &tm);
            char buf[32];
            std::snprintf(buf, sizeof buf, "%04d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                          tm.tm_mday);
            key = buf;
        } else {
            key = std::string(in.input.substr(1));
            if (key.size() < 8) {
                emit("输入完整的日期", "YYYYMMDD", 0);
                return;
            }
        }
        const int year = std::stoi(key.substr(0, 4));
        if (year < 1900 || year > 2100) {
            emit("错误", "仅支持1900-2100之间的日期", 0);
            return;
        }
        const auto value = session_->reverse_lookup("lua/lunar.db", key);
        if (!value || value->empty()) {
            emit("错误", "未找到对应的农历信息", 0);
            return;
        }
        std::string fields[6];
        size_t p = 0;
        for (int i = 0; i < 6 && p <= value->size(); ++i) {
            const size_t dash = value->find('-', p);
            fields[i] = value->substr(p, dash == std::string::npos ? std::string::npos : dash - p);
            if (dash == std::string::npos) break;
            p = dash + 1;
        }
        std::string text;
        for (const Part& part : template_) {
            switch (part.kind) {
                case kLiteral:
                    text += part.text;
                    break;
                case kYear:
                    text += fields[0];
                    break;
                case kMonth:
                    text += fields[1];
                    break;
                case kDay:
                    text += fields[2];
                    break;
                case kWeek:
                    text += fields[3];
                    break;
                case kZodiac:
                    text += fields[4];
                    break;
                case kTerm:
                    text += fields[5];
                    break;
                case kCommonMonth: {
                    std::string m = fields[1];
                    for (size_t at; (at = m.find("十二月")) != std::string::npos;)
                        m.replace(at, 9, "腊月");
                    text += m;
                    break;
                }
                case kShortDay:
                    text += short_day(fields[2]);
                    break;
            }
        }
        std::string comment = fields[3];
        if (!fields[5].empty()) comment += " " + fields[5];
        emit(std::move(text), std::move(comment), 99999);
    }

private:
    void parse_template(const std::string& t) {
        template_.clear();
        size_t p = 0;
        while (p < t.size()) {
            const size_t open = t.find('{', p);
            if (open == std::string::npos) {
                template_.push_back({kLiteral, t.substr(p)});
                return;
            }
            if (open > p) template_.push_back({kLiteral, t.substr(p, open - p)});
            const size_t close = t.find('}', open + 1);
            if (close == std::string::npos) {
                template_.push_back({kLiteral, t.substr(open)});
                return;
            }
            const std::string name = t.substr(open + 1, close - open - 1);
            for (const auto& [n, k] : kPlaceholders)
                if (name == n) template_.push_back({k, {}});
            p = close + 1;
        }
    }

    SecondsClock clock_;
    logic::SessionHost* session_ = nullptr;
    std::string trigger_ = "lunar";
    char prefix_ = 'N';
    std::vector<Part> template_;
};

}  // namespace

std::unique_ptr<pipeline::Translator> make_lunar_translator(std::string_view ns,
                                                            SecondsClock clock) {
    return std::make_unique<LunarTranslator>(ns, std::move(clock));
}

}  // namespace zavo::addons
