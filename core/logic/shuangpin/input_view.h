#pragma once

// The reranking filter's view of the typed input under the schema's keyboard
// scheme: which shuangpin scheme (if any) or T9 is active, how many syllable
// units the input holds, its full pinyin, and whether a candidate's readings
// match the keys exactly.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/logic/shuangpin/schemes.h"

namespace zavo::logic {
class ConfigReader;
}

namespace zavo::logic::shuangpin {

// The first known id of the compiled list, else one derived from the schema id
// ("double_pinyin" is natural, "double_pinyin_<id>" is <id>); empty for none.
std::string active_scheme(const std::string& schema_id, const ConfigReader& config);

class InputView {
 public:
  InputView(const std::string& schema_id, const ConfigReader& config, std::string_view input);

  bool active() const { return scheme != nullptr || t9; }
  // One character per typed unit (always true without a scheme).
  bool fits(std::string_view text) const;
  // Only keys of the active scheme or keypad, apostrophes and spaces.
  bool keys(std::string_view text) const;
  // The input with ';' as 'z' (scheme) or digits as 'a' (T9), for letter patterns.
  std::string code_input(std::string_view input) const;
  // True when the readings of the candidate over [start, end) match the keys only
  // loosely; false for an exact match or when it cannot be judged.
  bool fuzzy(size_t start, size_t end, std::string_view input,
             const std::vector<std::vector<std::string>>& readings) const;

  const Scheme* scheme = nullptr;  // null under T9
  bool t9 = false;
  std::optional<std::string> full;  // only when the input splits under `scheme`
  size_t units = 0;
};

}  // namespace zavo::logic::shuangpin
