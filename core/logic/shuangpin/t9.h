// Phone-keypad (T9) pinyin. The engine converts digits itself through the algebra
// below, which the settings writer puts into the schema patch; the reranking
// logic only tests keys and whether a candidate's readings fit the digits.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zavo::logic {
class ConfigReader;
}

namespace zavo::logic::t9 {

inline constexpr char kCompiledKey[] = "zavo_t9/compiled";
inline constexpr char kCompiledValue[] = "t9";

// Speller initials and alphabet written with the algebra.
inline constexpr char kInitials[] =
    "zyxwvutsrqponmlkjihgfedcbaZYXWVUTSRQPONMLKJIHGFEDCBA23456789";
inline constexpr char kAlphabet[] =
    "zyxwvutsrqponmlkjihgfedcbaZYXWVUTSRQPONMLKJIHGFEDCBA`23456789";

inline constexpr const char* kAlgebra[] = {
    "erase/^hm$/",
    "erase/^m$/",
    "erase/^n$/",
    "erase/^ng$/",
    "abbrev/^([a-z]).+$/$1/",
    "abbrev/^([zcs]h).+$/$1/",
    "derive/^([nl])ve$/$1ue/",
    "derive/^([jqxy])u/$1v/",
    "derive/^([nl])ue$/$1ve/",
    "derive/^([jqxy])v/$1u/",
    "derive/[abc]/2/",
    "derive/[def]/3/",
    "derive/[ghi]/4/",
    "derive/[jkl]/5/",
    "derive/[mno]/6/",
    "derive/[pqrs]/7/",
    "derive/[tuv]/8/",
    "derive/[wxyz]/9/",
    "erase/^[a-z]+[2-9].*$/",
    "erase/^[2-9]+[a-z].*$/",
};
inline constexpr size_t kAlgebraCount = sizeof(kAlgebra) / sizeof(kAlgebra[0]);

// The keypad digit of a letter 'a'..'z'; NUL for any other byte.
char digit_of(unsigned char c);
bool is_digit_key(unsigned char c);
// Letters to digits, digits '2'..'9' kept, everything else dropped.
std::string code_of(std::string_view text);
// The list at kCompiledKey holds kCompiledValue.
bool active(const ConfigReader& config);
// Only digits '2'..'9', letters, apostrophes and spaces, with at least one key.
bool keys(std::string_view text);
// The typed keys cut into one non-empty prefix of a reading per character,
// each byte the reading's letter or its digit, using up all keys.
bool matches(std::string_view keys, const std::vector<std::vector<std::string>>& readings);

}  // namespace zavo::logic::t9
