// A small engine for the speller's rule language ("xform", "derive", "abbrev",
// "erase", "xlit") that runs a rule list over the pinyin syllables and reports
// which syllables end up under each key form. It only serves to build the
// shuangpin key tables; the engine itself applies the same lists at typing time.
#pragma once

#include <cstddef>
#include <regex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zavo::logic::shuangpin {

// The 416 pinyin syllables in alphabetical order, ü written v.
const std::vector<std::string>& syllables();

struct Rule {
  enum Kind { xform = 0, derive = 1, erase = 2, xlit = 3, abbrev = 4 };
  Kind kind = xform;
  std::wregex pattern;       // xform, derive, abbrev, erase
  std::wstring replacement;  // template (xform, derive, abbrev); source letters (xlit)
  std::wstring xlit_target;  // xlit only
};

using AlgebraResult = std::vector<std::pair<std::string, std::vector<std::string>>>;

// Runs `count` rules over `syls` and returns (form, syllables) per final form,
// ascending by form. Rules that do not parse or compile are skipped.
AlgebraResult apply_algebra(const char* const* rules, size_t count,
                            const std::vector<std::string>& syls);

// UTF-8 to one wide character per code point; undecodable bytes become '?'.
std::wstring widen(std::string_view s);

}  // namespace zavo::logic::shuangpin
