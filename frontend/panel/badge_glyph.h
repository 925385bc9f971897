#pragma once

#include <string>
#include <vector>

namespace zavo::frontend::BadgeGlyph {

// The current schema's own badge marks, which the candidate panel shows; main loop only.
inline std::vector<std::string>& customMarks() {
  static std::vector<std::string> marks;
  return marks;
}

}  // namespace zavo::frontend::BadgeGlyph
