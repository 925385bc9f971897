#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zavo::addons {

// 2008 -> 二〇〇八 (zero_circle) or 二零零八.
std::string convert_digits_to_zh(int64_t n, bool zero_circle);
// 105 -> 一百零五; negative numbers stay decimal.
std::string convert_ar_num_to_zh(int64_t n);

// The number translator's four forms of an integer part and a fraction, as
// 〔数字小写〕, 〔数字大写〕, 〔金额小写〕, 〔金额大写〕.
struct NumberForms {
    std::string lower, upper, money_lower, money_upper;
};
NumberForms number_forms(std::string_view integer, std::string_view fraction, bool has_dot);

}  // namespace zavo::addons
