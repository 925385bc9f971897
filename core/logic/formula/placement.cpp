/*
 * Checks typed pinyin against syllable splits and picks the menu slot for a rule candidate,
 * keeping no state between calls. Both split checks first run the input through
 * parse_raw_pinyin_input, which separates the letters from the separator positions. They then
 * accept a split only if it cuts the letters at every typed separator. The placement decision is
 * independent of them: it works from the menu views and uses is_natural_reduplication on the first
 * candidate.
 */
#include "core/logic/formula/placement.h"

#include <algorithm>

#include "core/logic/text.h"

namespace zavo::logic {

namespace {

// Empty boundaries give true, so input typed without separators fits every split.
bool all_in(const std::vector<uint64_t>& boundaries, const std::vector<uint64_t>& cuts) {
  return std::all_of(boundaries.begin(), boundaries.end(), [&](uint64_t b) {
    return std::find(cuts.begin(), cuts.end(), b) != cuts.end();
  });
}

}  // namespace

// For "xi'an" this yields letters "xian" and boundaries {2}. A false return can leave both outputs
// partly filled, so callers must drop them.
bool parse_raw_pinyin_input(std::string_view input, std::string& letters,
                            std::vector<uint64_t>& boundaries) {
  letters.clear();
  boundaries.clear();
  if (input.empty()) return false;
  bool after_letter = false;
  for (size_t i = 0; i < input.size(); ++i) {
    char c = input[i];
    if (c >= 'a' && c <= 'z') {
      letters.push_back(c);
      // A separator needs a letter before it and some character after it, which rejects leading,
      // doubled and trailing separators.
      after_letter = true;
    } else if ((c == ' ' || c == '\'') && after_letter && i + 1 < input.size()) {
      boundaries.push_back(letters.size());
      after_letter = false;
    } else {
      return false;
    }
  }
  return after_letter;
}

// Typed "xi'an" has a boundary at 2: syllables {xi, an} cut there and match, while the single
// syllable {xian} has no inner cut and fails.
bool match_explicit_boundaries(std::string_view input, const std::vector<std::string>& syllables) {
  std::string letters;
  std::vector<uint64_t> boundaries;
  if (!parse_raw_pinyin_input(input, letters, boundaries)) return false;
  std::vector<uint64_t> cuts;
  uint64_t total = 0;
  for (const std::string& s : syllables) {
    total += s.size();
    if (total < letters.size()) cuts.push_back(total);
  }
  if (total != letters.size()) return false;
  return all_in(boundaries, cuts);
}

// "gaogaoxingxing" has 14 letters: at a = 3, b_start is 6, rest is 8 and b is 4, so the cuts are
// {3, 6, 10} and the result is gao and xing.
std::vector<InverseSplit> enumerate_inverse_splits(std::string_view input, FormulaInverseKind kind,
                                                   int max_results) {
  std::vector<InverseSplit> out;
  if (kind == FormulaInverseKind::none || max_results < 1) return out;
  std::string letters;
  std::vector<uint64_t> boundaries;
  if (!parse_raw_pinyin_input(input, letters, boundaries)) return out;
  const bool you = kind == FormulaInverseKind::aa_you_bb;
  const size_t n = letters.size();
  if (n < (you ? 7u : 4u)) return out;
  std::string_view l(letters);
  for (size_t a = 1; a <= 6; ++a) {
    size_t b_start = 2 * a + (you ? 3 : 0);
    // b_start grows with a, so no longer A can fit once this fails. Testing b_start > n first
    // keeps the unsigned subtraction from wrapping.
    if (b_start > n || n - b_start < 2) break;
    size_t rest = n - b_start;
    if (rest % 2 != 0 || rest > 12) continue;
    size_t b = rest / 2;
    if (l.substr(0, a) != l.substr(a, a)) continue;
    if (you && l.substr(2 * a, 3) != "you") continue;
    if (l.substr(b_start, b) != l.substr(b_start + b, b)) continue;
    std::string_view sa = l.substr(0, a), sb = l.substr(b_start, b);
    if (!is_valid_pinyin_syllable(sa) || !is_valid_pinyin_syllable(sb)) continue;
    std::vector<uint64_t> cuts = {a, 2 * a};
    if (you) cuts.push_back(2 * a + 3);
    cuts.push_back(b_start + b);
    if (!all_in(boundaries, cuts)) continue;
    out.push_back({std::string(sa), std::string(sb)});
    if (out.size() >= static_cast<size_t>(max_results)) break;
  }
  return out;
}

bool is_natural_reduplication(std::string_view text) {
  std::vector<uint32_t> cps;
  if (!utf8_decode(text, cps)) return false;
  if (cps.size() != 4 && cps.size() != 5) return false;
  if (!std::all_of(cps.begin(), cps.end(), is_han)) return false;
  if (cps.size() == 5) return cps[0] == cps[1] && cps[2] == 0x53C8 && cps[3] == cps[4];
  return cps[0] == cps[1] && cps[2] == cps[3];
}

// The order of the tests matters: a duplicate anywhere in the menu wins over everything, then the
// leading protected run, then the nature of the first candidate. Position 0 is given only when
// that candidate is a sentence spanning the whole input, is not flagged as a phrase and is not
// itself a reduplication.
FormulaPlacement decide_formula_position(const std::vector<FormulaNormalCandView>& menu,
                                         std::string_view text, uint64_t input_length) {
  if (menu.empty() || text.empty() || input_length == 0) return {false, 0, "no_menu_or_empty"};
  for (const FormulaNormalCandView& c : menu) {
    if (c.text == text && c.start == 0 && c.end == input_length) return {false, 0, "duplicate"};
  }
  // Only the unbroken run at the top counts; a pinned entry further down does not move the slot.
  // If the whole menu is protected, the position equals its size, meaning append.
  uint64_t prefix = 0;
  while (prefix < menu.size() && (menu[prefix].pinned || menu[prefix].protected_kind)) ++prefix;
  if (prefix > 0) return {true, prefix, "after_protected_prefix"};
  const FormulaNormalCandView& first = menu.front();
  if (is_natural_reduplication(first.text)) return {true, 1, "natural_redup_protected"};
  if (first.start != 0 || first.end != input_length) return {true, 1, "unknown_origin_protected"};
  if (first.is_phrase) return {true, 1, "whole_word_protected"};
  if (first.is_sentence) return {true, 0, "split_top"};
  return {true, 1, "unknown_origin_protected"};
}

}  // namespace zavo::logic
