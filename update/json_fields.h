#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

// Strict readers for the update files: a wrong type or a missing required key throws, so that
// the whole document is rejected instead of half read.
namespace zavo::update::json_fields {

[[noreturn]] void fail(const nlohmann::json& j, const std::string& what);
const nlohmann::json& required(const nlohmann::json& j, const char* key);
std::string string_at(const nlohmann::json& j, const char* key);
std::optional<std::string> optional_string_at(const nlohmann::json& j, const char* key);
int64_t int_at(const nlohmann::json& j, const char* key);
bool bool_at(const nlohmann::json& j, const char* key);
// An absolute URL text.
std::string url_at(const nlohmann::json& j, const char* key);

}  // namespace zavo::update::json_fields
