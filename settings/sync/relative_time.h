#pragma once

#include <string>

namespace zavo::settings {

// `seconds` ago (or ahead, when negative) in the user's language, through ICU's relative date
// formatter, e.g. "2小时前".
std::string relativeTimeText(double secondsAgo);

}  // namespace zavo::settings
