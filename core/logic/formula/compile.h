#pragma once

// The rules file ("zavo_variants.yaml") compiled into the model that rule evaluation reads:
// alias and set entries keyed by their compact spelling, and the reduplication (inverse) rules.
// Every problem of the file is a diagnostic with its line; nothing here throws on bad input.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/logic/formula/model.h"

namespace zavo::logic {

// Compiles the whole rules file; the generation is stored in the snapshot.
FormulaCompileResult compile_variants_yaml(std::string_view text, uint64_t generation);

// Lowercase toneless pinyin with "v" for u-umlaut; exact and case-sensitive.
bool is_valid_pinyin_syllable(std::string_view s);
// Every non-empty prefix of every accepted syllable.
const std::unordered_set<std::string>& valid_syllable_prefixes();

// Fills {1} and {2} from values (when placeholders are allowed); false with a code and message
// on a bad template.
bool expand_template(std::string_view tpl, const std::vector<std::string>& values,
                     bool allow_placeholders, std::string& out, std::string& code,
                     std::string& message);
// The pieces between runs of spaces and TABs.
std::vector<std::string> split_ws(std::string_view s);
std::string join_syllables(const std::vector<std::string>& parts, std::string_view sep);

}  // namespace zavo::logic
