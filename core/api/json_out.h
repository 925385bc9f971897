// Small JSON helpers for the C interface's answers.
#pragma once

#include <string>

namespace zavo::input {

// A malloc copy of `text` (released with zavo_string_free), or null when allocation fails.
char* json_dup(const std::string& text);
// `text` as a JSON string literal.
std::string json_quote(const std::string& text);

}  // namespace zavo::input
