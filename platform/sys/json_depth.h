// JSON from outside the program (servers, archives, files a person picks) read with a bound on
// how deep arrays and objects nest. The reader itself keeps up with any depth, but every level
// costs a heap value, and copying, comparing or writing a value recurses once per level: a
// document nested deeper than any the program writes is refused like malformed text.
#pragma once

#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zavo::platform {

// Deeper than any record, catalog, release list or reply the program reads.
inline constexpr size_t kJsonDepthLimit = 64;

// True when no array or object in `text` opens more than `limit` levels deep. Only brackets
// outside strings count; whether the text is valid JSON is the reader's business.
inline bool json_depth_within(std::string_view text, size_t limit = kJsonDepthLimit) {
  size_t depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

// `nlohmann::json::parse` for outside bytes. Too deep a document is a parse error (thrown, or
// a discarded value when `allow_exceptions` is false), as malformed text is.
inline nlohmann::json parse_outside_json(std::string_view text, bool allow_exceptions = true) {
  if (!json_depth_within(text)) {
    if (!allow_exceptions) return nlohmann::json(nlohmann::json::value_t::discarded);
    throw nlohmann::json::parse_error::create(
        101, 0, "syntax error: arrays and objects nest deeper than " + std::to_string(kJsonDepthLimit) + " levels",
        nullptr);
  }
  return nlohmann::json::parse(text, nullptr, allow_exceptions);
}

}  // namespace zavo::platform
