/*
 * Reads single keys of a JSON object in layers: required finds the key, the typed readers check
 * the value's kind before converting it, and url_at adds a URL check to string_at. Rejections go
 * through fail, which throws, so the code after a check can rely on it.
 */
#include "update/json_fields.h"

#include "platform/http/http.h"

namespace zavo::update::json_fields {

void fail(const nlohmann::json& j, const std::string& what) {
  throw nlohmann::json::type_error::create(302, what, &j);
}

// The reference points into j, so it must not outlive that document.
const nlohmann::json& required(const nlohmann::json& j, const char* key) {
  if (!j.is_object()) fail(j, "not an object");
  auto it = j.find(key);
  if (it == j.end()) fail(j, std::string("missing key ") + key);
  return *it;
}

std::string string_at(const nlohmann::json& j, const char* key) {
  const auto& v = required(j, key);
  if (!v.is_string()) fail(j, std::string(key) + " is not a string");
  return v.get<std::string>();
}

std::optional<std::string> optional_string_at(const nlohmann::json& j, const char* key) {
  if (!j.is_object()) fail(j, "not an object");
  auto it = j.find(key);
  // Null counts as missing, but a value of another wrong type, such as a number, still throws.
  if (it == j.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) fail(j, std::string(key) + " is not a string");
  return it->get<std::string>();
}

int64_t int_at(const nlohmann::json& j, const char* key) {
  const auto& v = required(j, key);
  // The library's own conversion would cut 1.5 to 1; this check refuses floats, even 1.0.
  if (!v.is_number_integer()) fail(j, std::string(key) + " is not an integer");
  return v.get<int64_t>();
}

bool bool_at(const nlohmann::json& j, const char* key) {
  const auto& v = required(j, key);
  if (!v.is_boolean()) fail(j, std::string(key) + " is not a boolean");
  return v.get<bool>();
}

std::string url_at(const nlohmann::json& j, const char* key) {
  std::string text = string_at(j, key);
  if (!platform::http::parse_url(text)) fail(j, std::string(key) + " is not an absolute URL");
  return text;
}

}  // namespace zavo::update::json_fields
