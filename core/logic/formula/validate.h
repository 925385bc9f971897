#pragma once

// The settings program's view of a rules file being edited: one JSON report of whether it
// compiles, its errors and warnings by line, and what each rule produces. Nothing is stored.

#include <string>
#include <string_view>

namespace zavo::logic {

std::string formula_validate_json(std::string_view yaml);

}  // namespace zavo::logic
