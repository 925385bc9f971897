#pragma once

#include <cstddef>
#include <string_view>

namespace zavo::addons {

// The common English words whose code turns the English candidates down.
size_t default_english_word_count();
bool is_default_english_word(std::string_view word);

}  // namespace zavo::addons
