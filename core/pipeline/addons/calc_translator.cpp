// "cC1+2*3" offers 7 and 1+2*3=7: a small recursive-descent calculator.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/pipeline/addons/calc.h"
#include "core/pipeline/addons/common.h"
#include "core/pipeline/addons/makers.h"

namespace zavo::addons {
namespace {

constexpr double kE = 2.718281828459045;
constexpr double kPi = 3.141592653589793;

// One generator per thread, seeded at its first use, so evaluations on several threads need no
// lock.
std::mt19937_64& rng() {
    thread_local std::mt19937_64 gen{std::random_device{}()};
    return gen;
}

CalcValue fail() { return CalcValue{}; }
CalcValue number(double x) {
    CalcValue v;
    v.ok = true;
    v.number = x;
    return v;
}

// 170 is the largest whole number whose factorial fits a double. NaN fails the first test because
// it differs from itself. out is written only on success, and x is a copy, so a caller may pass
// the same variable for both.
bool factorial(double x, double& out) {
    if (x != std::floor(x) || x < 0 || x > 170) return false;
    double r = 1;
    for (int i = 2; i <= static_cast<int>(x); ++i) r *= i;
    out = r;
    return true;
}

// Each level calls the one that binds tighter: parse_add, parse_mul, parse_unary, then primary,
// which returns to parse_add for brackets and arguments. All move the one cursor pos_ forward. A
// failed value is passed up through every level, so the first error ends the parse.
class ExprParser {
public:
    explicit ExprParser(std::string_view text) : s_(text) {}

    CalcValue parse_add() {
        // A refused enter() leaves depth_ raised without a leave(), which has no effect because
        // the failure ends the whole parse. A bracket costs two levels, one here and one in
        // parse_unary: 31 nested brackets around a number reach depth 64 and pass, 32 do not.
        if (!enter()) return fail();
        CalcValue v = parse_mul();
        // Looping instead of recursing makes the operators group from the left: 8-3-2 is (8-3)-2 =
        // 3.
        while (v.ok) {
            skip();
            const char op = peek();
            if (op != '+' && op != '-') break;
            // A text can only be the whole result. Any operator after it fails, here with a break
            // instead of a return so that leave() still runs.
            if (v.is_text) {
                v = fail();
                break;
            }
            ++pos_;
            CalcValue r = parse_mul();
            if (!r.ok || r.is_text) {
                v = fail();
                break;
            }
            v.number = op == '+' ? v.number + r.number : v.number - r.number;
        }
        leave();
        return v;
    }

    void skip() {
        while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t')) ++pos_;
    }
    bool at_end() const { return pos_ >= s_.size(); }

private:
    // Nesting is bounded so that a long run of "(" or "-" cannot exhaust the stack.
    bool enter() { return ++depth_ <= kCalcMaxDepth; }
    void leave() { --depth_; }
    // The zero character stands for the end of the text; it matches no operator, so the loops stop
    // there without a test of their own.
    char peek() const { return pos_ < s_.size() ? s_[pos_] : '\0'; }

    CalcValue parse_mul() {
        CalcValue v = parse_unary();
        while (v.ok) {
            skip();
            const char op = peek();
            if (op != '*' && op != '/' && op != '%') break;
            if (v.is_text) return fail();
            ++pos_;
            CalcValue r = parse_unary();
            if (!r.ok || r.is_text) return fail();
            if (op == '*') {
                v.number *= r.number;
            } else if (r.number == 0) {
                return fail();
            } else if (op == '/') {
                v.number /= r.number;
            } else {
                // Remainder that takes the sign of the divisor, unlike fmod: for -7%3 the quotient
                // -2.33 is floored to -3, and 3*3-7 gives 2. fma rounds once, at the end.
                v.number = std::fma(-std::floor(v.number / r.number), r.number, v.number);
            }
        }
        return v;
    }

    CalcValue parse_unary() {
        if (!enter()) return fail();
        CalcValue v = unary_body();
        leave();
        return v;
    }

    // Reads signs, then a primary with its postfix "!" and "%", then an optional power. The minus
    // is applied after the power, so -2^2 is -4.
    CalcValue unary_body() {
        skip();
        // Plus signs are dropped in a loop and cost no depth; each minus recurses and costs one
        // level.
        while (peek() == '+') {
            ++pos_;
            skip();
        }
        if (peek() == '-') {
            ++pos_;
            CalcValue v = parse_unary();
            if (!v.ok || v.is_text) return fail();
            v.number = -v.number;
            return v;
        }
        CalcValue v = primary();
        if (!v.ok) return v;
        // Postfix signs can follow one another: 3!! is 6! = 720.
        for (;;) {
            skip();
            const char c = peek();
            if (c == '!') {
                if (v.is_text || !factorial(v.number, v.number)) return fail();
                ++pos_;
            } else if (c == '%') {
                // "%" is a remainder when an operand follows and a percent sign otherwise, so it
                // looks past the blanks first. 10%3 leaves the sign to parse_mul and gives 1;
                // 50%+1 divides 50 by 100 and gives 1.5.
                size_t q = pos_ + 1;
                while (q < s_.size() && (s_[q] == ' ' || s_[q] == '\t')) ++q;
                if (q < s_.size()) {
                    const unsigned char n = static_cast<unsigned char>(s_[q]);
                    if (n == '(' || n == '.' || std::isdigit(n) || std::isalpha(n)) break;
                }
                if (v.is_text) return fail();
                v.number /= 100;
                ++pos_;
            } else {
                break;
            }
        }
        skip();
        if (peek() == '^') {
            if (v.is_text) return fail();
            ++pos_;
            // The exponent is read by parse_unary, which accepts a sign and makes powers group
            // from the right: 2^-1 is 0.5, and 2^3^2 is 2^9 = 512.
            CalcValue e = parse_unary();
            if (!e.ok || e.is_text) return fail();
            v.number = std::pow(v.number, e.number);
        }
        return v;
    }

    CalcValue primary() {
        skip();
        const char c = peek();
        if (c == '(') {
            ++pos_;
            // Stops at the first character it cannot use, which has to be the closing bracket.
            CalcValue v = parse_add();
            if (!v.ok) return v;
            skip();
            if (peek() != ')') return fail();
            ++pos_;
            return v;
        }
        if (std::isdigit(static_cast<unsigned char>(c)) || c == '.') {
            // strtod needs a terminated string and s_ is only a view, so up to 64 characters are
            // copied and closed with a zero.
            char buf[65];
            const size_t n = std::min<size_t>(64, s_.size() - pos_);
            std::memcpy(buf, s_.data() + pos_, n);
            buf[n] = '\0';
            char* end = nullptr;
            const double x = std::strtod(buf, &end);
            // Nothing was read, as for a lone ".".
            if (end == buf) return fail();
            // Moves by what strtod used, which can include an exponent: "2e3" is one number, 2000.
            pos_ += static_cast<size_t>(end - buf);
            return number(x);
        }
        if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
            const size_t b = pos_;
            while (pos_ < s_.size() &&
                   (std::isalnum(static_cast<unsigned char>(s_[pos_])) || s_[pos_] == '_'))
                ++pos_;
            // A name followed by "(", with or without blanks between, is a function; otherwise
            // only the constants e and pi are known.
            const std::string name(s_.substr(b, pos_ - b));
            skip();
            if (peek() == '(') {
                ++pos_;
                std::vector<double> args;
                skip();
                if (peek() == ')') {
                    ++pos_;
                } else {
                    for (;;) {
                        // Each argument is a full expression, so calls can nest. After a comma
                        // another one must follow: "avg(1,)" fails because ")" starts no
                        // expression.
                        CalcValue a = parse_add();
                        if (!a.ok || a.is_text) return fail();
                        args.push_back(a.number);
                        skip();
                        if (peek() == ',') {
                            ++pos_;
                            continue;
                        }
                        if (peek() == ')') {
                            ++pos_;
                            break;
                        }
                        return fail();
                    }
                }
                return call(name, args);
            }
            if (name == "e") return number(kE);
            if (name == "pi") return number(kPi);
            return fail();
        }
        return fail();
    }

    // Turns an infinite or undefined result into a failure: asin(2) is NaN and exp(1000)
    // overflows, so neither yields a number.
    static CalcValue finite(double x) { return std::isfinite(x) ? number(x) : fail(); }

    // Picks the function by name and number of arguments. An unknown name or a wrong count matches
    // no branch and reaches the fail() at the end.
    static CalcValue call(const std::string& f, const std::vector<double>& a) {
        const size_t n = a.size();
        if (n == 1) {
            const double x = a[0];
            if (f == "sin") return finite(std::sin(x));
            if (f == "cos") return finite(std::cos(x));
            if (f == "tan") return finite(std::tan(x));
            if (f == "asin") return finite(std::asin(x));
            if (f == "acos") return finite(std::acos(x));
            if (f == "atan") return finite(std::atan(x));
            if (f == "sinh") return finite(std::sinh(x));
            if (f == "cosh") return finite(std::cosh(x));
            if (f == "tanh") return finite(std::tanh(x));
            if (f == "deg") return finite(x * 180 / kPi);
            if (f == "rad") return finite(x * kPi / 180);
            if (f == "exp") return finite(std::exp(x));
            if (f == "sqrt") return x < 0 ? fail() : finite(std::sqrt(x));
            if (f == "loge") return x <= 0 ? fail() : finite(std::log(x));
            if (f == "log10") return x <= 0 ? fail() : finite(std::log10(x));
            if (f == "fact") {
                double r;
                return factorial(x, r) ? finite(r) : fail();
            }
            // Gives the fraction and the power of two as text: frexp(8) is "0.5 * 2^4". With
            // is_text set, it cannot be used in further arithmetic.
            if (f == "frexp") {
                int e = 0;
                const double m = std::frexp(x, &e);
                char buf[64];
                std::snprintf(buf, sizeof buf, "%.14g * 2^%d", m, e);
                CalcValue v;
                v.ok = true;
                v.is_text = true;
                v.text = buf;
                return v;
            }
        }
        if (n == 2) {
            if (f == "atan2") return finite(std::atan2(a[0], a[1]));
            if (f == "log") {
                // The base comes first: log(2,8) is 3. Base 1 would divide by log(1) = 0. The
                // negated comparisons refuse NaN as well.
                if (!(a[0] > 0) || a[0] == 1 || !(a[1] > 0)) return fail();
                return finite(std::log(a[1]) / std::log(a[0]));
            }
            if (f == "ldexp") return finite(std::ldexp(a[0], static_cast<int32_t>(a[1])));
        }
        if ((f == "avg" || f == "var") && n >= 1) {
            double sum = 0;
            for (double x : a) sum += x;
            const double mean = sum / static_cast<double>(n);
            if (f == "avg") return finite(mean);
            double sq = 0;
            for (double x : a) sq += (x - mean) * (x - mean);
            // Divides by n, not n-1: for var(1,3) the mean is 2, the squares add up to 2, and the
            // result is 1.
            return finite(sq / static_cast<double>(n));
        }
        if (f == "random" || f == "rdm") {
            if (n == 0) return number(std::uniform_real_distribution<double>(0.0, 1.0)(rng()));
            if (n == 1) {
                // Fractions are cut, so random(6.9) draws a whole number from 1 to 6, both
                // included. The limit of 9.0e18 lies below the largest int64_t, which keeps the
                // cast in range.
                const double hi = std::trunc(a[0]);
                if (!(hi >= 1) || hi > 9.0e18) return fail();
                return number(static_cast<double>(
                    std::uniform_int_distribution<int64_t>(1, static_cast<int64_t>(hi))(rng())));
            }
            if (n == 2) {
                const double lo = std::trunc(a[0]), hi = std::trunc(a[1]);
                // The distribution requires lo <= hi, so reversed bounds fail. Both ends are
                // limited before the casts to int64_t.
                if (!(hi >= lo) || lo < -9.0e18 || hi > 9.0e18) return fail();
                return number(static_cast<double>(std::uniform_int_distribution<int64_t>(
                    static_cast<int64_t>(lo), static_cast<int64_t>(hi))(rng())));
            }
        }
        return fail();
    }

    std::string_view s_;
    size_t pos_ = 0;
    int depth_ = 0;
};

class CalcTranslator : public pipeline::Translator {
public:
    const char* name() const override { return "calc_translator"; }
    void configure(pipeline::ToolHost& host) override {
        const auto& cfg = config_of(host);
        prefix_ = cfg.get_string("calculator/prefix").value_or("cC");
        show_prefix_ = cfg.get_bool("calculator/show_prefix").value_or(false);
    }
    // Something must follow the prefix. An empty prefix turns the calculator off, since it would
    // otherwise match every input.
    bool accepts(const pipeline::InputView& in) const override {
        return !prefix_.empty() && in.input.size() > prefix_.size() &&
               in.input.compare(0, prefix_.size(), prefix_) == 0;
    }
    void translate(const pipeline::InputView& in, std::vector<pipeline::Item>& out) override {
        if (!accepts(in)) return;
        const std::string expr(in.input.substr(prefix_.size()));
        const CalcValue v = evaluate(expr);
        // Each item covers the whole input, prefix included. Unless show_prefix is set, the
        // preedit shows the expression alone.
        auto add = [&](std::string text, std::string comment) {
            pipeline::Item item =
                generated(std::move(text), in.input.size(), 99999.0, std::move(comment), "calc");
            if (!show_prefix_) item.preedit = expr;
            out.push_back(std::move(item));
        };
        // A half-typed expression such as "1+" lands here too; the expression itself is then
        // offered, so the list is not empty.
        if (!v.ok) {
            add(expr, "解析失败");
            add(expr, "入参");
            return;
        }
        const std::string value = format_value(v);
        add(value, "");
        add(expr + "=" + value, "");
    }

private:
    std::string prefix_ = "cC";
    bool show_prefix_ = false;
};

}  // namespace

// parse_add stops quietly at anything it cannot continue with, so the text must also be used up:
// "1 2" reads 1, stops at the 2 and fails. The blanks are skipped first so that trailing ones do
// no harm.
CalcValue evaluate(std::string_view expr) {
    if (expr.size() > kCalcMaxLength) return fail();
    ExprParser p(expr);
    CalcValue v = p.parse_add();
    p.skip();
    if (!v.ok || !p.at_end()) return fail();
    if (!v.is_text && !std::isfinite(v.number)) return fail();
    return v;
}

std::string format_value(const CalcValue& v) {
    if (v.is_text) return v.text;
    double x = v.number;
    if (x == 0) x = 0;  // -0 prints as 0
    char buf[64];
    // "%.14g" alone would spoil long whole numbers: 123456789012346 would print as
    // 1.2345678901235e+14. For fractions its 14 digits hide rounding noise, so 0.1+0.2 prints as
    // 0.3.
    if (std::fabs(x) < 1e15 && x == std::floor(x)) {
        std::snprintf(buf, sizeof buf, "%.0f", x);
    } else {
        std::snprintf(buf, sizeof buf, "%.14g", x);
    }
    return buf;
}

std::unique_ptr<pipeline::Translator> make_calc_translator() {
    return std::make_unique<CalcTranslator>();
}

}  // namespace zavo::addons
