#pragma once

// Small helpers shared by the personal tables: tab fields, digit checks and
// numbers that read and print the same under every locale.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zavo::logic::memory {

// Pieces between tabs; k tabs give k + 1 fields, empty ones included.
std::vector<std::string_view> split_tabs(std::string_view line);
bool all_digits(std::string_view s);  // non-empty, '0'..'9' only
// Whole-string decimal seconds; nothing on overflow or any stray byte.
std::optional<int64_t> parse_time(std::string_view s);
// Whole-string decimal number, C locale.
std::optional<double> parse_number(std::string_view s);
// "%g" in the C locale (0.5, 2, 1e+06).
std::string fmt_g(double v);
// Seconds cut down to a whole minute.
int64_t minute_of(int64_t t);

}  // namespace zavo::logic::memory
