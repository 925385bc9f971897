#include "update/semantic_version.h"

#include <nlohmann/json.hpp>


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
  // A single left-to-right scan over digit runs: the first run that starts the text or follows a
  // non-digit and is followed by "." and another digit begins the version. Linear in the text,
  // so a feed's version field of any length costs no stack.
  const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  const size_t n = text.size();
  const auto run_end = [&](size_t i) {
    while (i < n && is_digit(text[i])) ++i;
    return i;
  };
  size_t i = 0;
  while (i < n) {
    if (!is_digit(text[i])) {
      ++i;
      continue;
    }
    const size_t major_end = run_end(i);
    if (major_end + 1 < n && text[major_end] == '.' && is_digit(text[major_end + 1])) {
      const size_t minor_end = run_end(major_end + 1);
      auto major = to_int64(text.substr(i, major_end - i));
      auto minor = to_int64(text.substr(major_end + 1, minor_end - major_end - 1));
      if (!major || !minor) return std::nullopt;
      int64_t patch = 0;
      if (minor_end + 1 < n && text[minor_end] == '.' && is_digit(text[minor_end + 1])) {
        const size_t patch_end = run_end(minor_end + 1);
        patch = to_int64(text.substr(minor_end + 1, patch_end - minor_end - 1)).value_or(0);
      }
      return SemanticVersion{*major, *minor, patch};
    }
    i = major_end;
  }
  return std::nullopt;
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
