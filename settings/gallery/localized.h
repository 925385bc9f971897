#pragma once

#include <string>

namespace zavo::settings {

// A visible text through the localization table; the Chinese literal is its own key.
std::string localized(const char* key);
// A key with one "%@" (text) or "%lld" (integer) in it.
std::string localizedFormat(const char* key, const std::string& value);
std::string localizedFormat(const char* key, long long value);

}  // namespace zavo::settings
