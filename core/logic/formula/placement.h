#pragma once

// Pure helpers around the compiled rules: typed pinyin with its separators, reduplication splits,
// and where a rule candidate goes in the menu.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/logic/formula/compile.h"

namespace zavo::logic {

struct InverseSplit {
  std::string syllable_a;
  std::string syllable_b;
};

struct FormulaNormalCandView {
  std::string text;
  std::string type;
  uint64_t start = 0;
  uint64_t end = 0;
  bool pinned = false;
  bool protected_kind = false;  // emoji and the session's protected origin
  bool is_sentence = false;
  bool is_phrase = false;
};

struct FormulaPlacement {
  bool insert = false;
  uint64_t position = 0;
  std::string reason;
};

// Letters a-z with a space or apostrophe allowed between two letters; each boundary is the
// number of letters before a separator. False for anything else.
bool parse_raw_pinyin_input(std::string_view input, std::string& letters,
                            std::vector<uint64_t>& boundaries);

// True when every separator typed in input falls between two of the syllables (by length).
bool match_explicit_boundaries(std::string_view input, const std::vector<std::string>& syllables);

// The A and B syllables that make input read AABB (or AA you BB for aa_you_bb), shortest A first.
std::vector<InverseSplit> enumerate_inverse_splits(std::string_view input, FormulaInverseKind kind,
                                                   int max_results);

// Already a reduplicated word: AABB or AA又BB, all Han.
bool is_natural_reduplication(std::string_view text);

FormulaPlacement decide_formula_position(const std::vector<FormulaNormalCandView>& menu,
                                         std::string_view text, uint64_t input_length);

}  // namespace zavo::logic
