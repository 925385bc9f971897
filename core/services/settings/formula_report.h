// Validation report for the rules file until the rule compiler lands in the reranking logic:
// the whole-file checks and every problem of the line reader, with their codes and lines; sets
// and rules that read well get one "unavailable" error, since only the compiler can judge them.
#pragma once

#include <string>
#include <string_view>

namespace zavo::input::settings {

std::string formula_report(std::string_view yaml);

}  // namespace zavo::input::settings
