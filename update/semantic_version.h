#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace zavo::update {

// A three-part version; there is no pre-release or build part.
struct SemanticVersion {
  int64_t major = 0;
  int64_t minor = 0;
  int64_t patch = 0;

  // The first version number in any text (a tag, a file name, a bundle version): "v?M.m[.p]"
  // between non-digits. A patch too long for 64 bits reads as 0; a major or minor that long
  // gives nothing.
  static std::optional<SemanticVersion> parse(const std::string& text);
  // "1.8.0".
  std::string description() const;

  auto operator<=>(const SemanticVersion&) const = default;
};

// {"major":1,"minor":8,"patch":0}; all three keys required when reading.
void to_json(nlohmann::json& j, const SemanticVersion& v);
void from_json(const nlohmann::json& j, SemanticVersion& v);

}  // namespace zavo::update
