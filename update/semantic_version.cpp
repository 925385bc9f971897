#include "update/semantic_version.h"

#include <nlohmann/json.hpp>

#include <regex>

namespace zavo::update {
namespace {

std::optional<int64_t> to_int64(const std::string& digits) {
  int64_t v = 0;
  for (char c : digits) {
    const int d = c - '0';
    if (v > (INT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

}  // namespace

std::optional<SemanticVersion> SemanticVersion::parse(const std::string& text) {
  // Compiled once; static initialisation is thread-safe.
  static const std::regex pattern(R"((?:^|[^0-9])v?([0-9]+)\.([0-9]+)(?:\.([0-9]+))?(?:$|[^0-9]))");
  std::smatch m;
  if (!std::regex_search(text, m, pattern)) return std::nullopt;
  auto major = to_int64(m[1].str());
  auto minor = to_int64(m[2].str());
  if (!major || !minor) return std::nullopt;
  int64_t patch = 0;
  if (m[3].matched) patch = to_int64(m[3].str()).value_or(0);
  return SemanticVersion{*major, *minor, patch};
}

std::string SemanticVersion::description() const {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

void to_json(nlohmann::json& j, const SemanticVersion& v) {
  j = nlohmann::json{{"major", v.major}, {"minor", v.minor}, {"patch", v.patch}};
}

void from_json(const nlohmann::json& j, SemanticVersion& v) {
  for (const char* key : {"major", "minor", "patch"})
    if (!j.at(key).is_number_integer())
      throw nlohmann::json::type_error::create(302, std::string(key) + " is not an integer", &j);
  v.major = j.at("major").get<int64_t>();
  v.minor = j.at("minor").get<int64_t>();
  v.patch = j.at("patch").get<int64_t>();
}

}  // namespace zavo::update
