#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zavo::addons {

// Longest expression and deepest nesting the calculator takes; beyond them it fails like a
// syntax error.
constexpr size_t kCalcMaxLength = 1024;
constexpr int kCalcMaxDepth = 64;

struct CalcValue {
    bool ok = false;
    bool is_text = false;  // only "frexp" gives a text
    double number = 0;
    std::string text;
};

// The whole expression, or a failed value; infinite and undefined results fail.
CalcValue evaluate(std::string_view expr);
// "%.0f" for whole numbers below 1e15, else "%.14g"; the text of a text value.
std::string format_value(const CalcValue& v);

}  // namespace zavo::addons
