#pragma once

// Rule codes typed inside a longer input: the syllable-aligned spans some rule can match, and the
// evaluation of the best of them.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/logic/formula/store.h"

namespace zavo::logic {

struct FormulaSpanHint {
  bool active = false;
  size_t start = 0;
  size_t end = 0;
};

struct FormulaSpanCandidate {
  size_t start = 0;  // byte of the span's first letter
  size_t end = 0;    // one past its last letter
  std::string prefix;  // input before the span, outer separators trimmed
  std::string text;
  std::string suffix;
};

// At most 12 spans, the hinted one first, then by start and longest first.
std::vector<FormulaSpanCandidate> find_valid_formula_spans(const FormulaSnapshot& snapshot,
                                                           std::string_view input,
                                                           const FormulaSpanHint& hint);

// Evaluates the first 6 spans in order; the first match carries its span. convert turns the code
// before a span into the text shown for it (may be empty).
FormulaMatchResult evaluate_formula_in_sentence(
    const FormulaSnapshot& snapshot, const FormulaEvalInput& in, const FormulaSpanHint& hint,
    SessionHost& host, AiBackend* backend,
    const std::function<std::string(const std::string&)>& convert);

}  // namespace zavo::logic
