// Validation report for the rules file until the rule compiler lands in the reranking logic:
// the whole-file checks, and an "unavailable" error for anything they let through.
#pragma once

#include <string>
#include <string_view>

namespace zavo::input::settings {

std::string formula_report(std::string_view yaml);

}  // namespace zavo::input::settings
