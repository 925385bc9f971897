#pragma once

#include <string_view>

namespace zavo::addons {

// The pattern matches a prefix of the token (anywhere: of any suffix of it); the wildcard stands
// for any run of bytes, and a wildcard of '\0' for none. Linear in the token for each pattern
// byte, however many wildcards the pattern holds.
bool wildcard_match(std::string_view token, std::string_view pattern, char wildcard, bool anywhere);

}  // namespace zavo::addons
