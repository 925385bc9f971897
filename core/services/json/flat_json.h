// Flat JSON: the writers every JSON entry point of the core uses, and a reader for one object of
// scalar members (nested containers are checked for well-formedness, their contents dropped).
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zavo::input::json {

struct Value {
  int kind = 0;  // 0 null, 1 boolean, 2 number, 3 string, 4 object or array
  bool boolean = false;
  double number = 0;
  std::string text;
};

using Object = std::vector<std::pair<std::string, Value>>;

// The bytes as a JSON string literal, quotes included; each byte of malformed UTF-8 becomes U+FFFD.
std::string quote(std::string_view s);

// The shortest form that reads back exactly, independent of the locale; "null" for NaN and
// infinities.
std::string number(double v);

// A malloc'd NUL-terminated copy for the C interface (freed by zavo_string_free); null when out
// of memory.
char* dup(std::string_view s);

// Parses one JSON object. On failure `error` (when given) receives a Chinese message; `out` then
// holds what was read before the failure and is not meant to be used.
bool parse_flat_object(std::string_view text, Object* out, std::string* error);

}  // namespace zavo::input::json
