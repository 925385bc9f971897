/*
 * Replaces a committed formula result in context text, for the one host it was recorded for, and
 * forgets it once it no longer applies.
 */
#include "core/logic/session_host.h"

#include "core/logic/edit.h"

namespace zavo::logic {

std::string FormulaContextMap::map(const SessionHost& by, const std::string& text) {
  if (!active || host != &by) return text;
  if (by.get_option("ai_no_log")) {
    clear();
    return text;
  }
  std::string mapped = apply_formula_context(text, committed, replacement, true);
  // Empty text also comes back unchanged, but keeps the mapping.
  if (!text.empty() && mapped == text) clear();
  return mapped;
}

void FormulaContextMap::clear() {
  committed.clear();
  replacement.clear();
  active = false;
  host = nullptr;
}

}  // namespace zavo::logic
