#include "core/api/seams/cold_words.h"

namespace zavo::addons {

std::vector<std::string> list_cold_dropped_words(const std::string&) { return {}; }
int restore_cold_dropped_word(const std::string&, const std::string&) { return 1; }

}  // namespace zavo::addons
