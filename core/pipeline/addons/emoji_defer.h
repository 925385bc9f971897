#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/pipeline/tools.h"

namespace zavo::addons {

// Seconds on a clock that never goes back; the custom file is re-checked at most every 3.
using MonotonicSeconds = std::function<double()>;
std::unique_ptr<pipeline::Filter> make_emoji_defer_filter_with_clock(MonotonicSeconds clock);

// Number of code point ranges whose default presentation is text.
size_t emoji_text_default_ranges();
std::string strip_vs16(std::string_view text);
// Length 1 to 4 of the code point at `at`; 0 for an invalid, overlong, surrogate or out-of-range
// sequence.
size_t decode_one_utf8(std::string_view s, size_t at, uint32_t& cp);

}  // namespace zavo::addons
