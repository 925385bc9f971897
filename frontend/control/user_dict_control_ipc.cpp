/*
 * Turns control requests and responses into compact JSON text and back. Both encoders end in one
 * dump helper; both decoders start in one strict parser and then pull members out through typed
 * read overloads, where a single bad member fails the whole message. Nothing is kept between
 * calls, so the server's connection threads share no state here.
 */
#include "frontend/control/user_dict_control_ipc.h"

#include <limits>
#include <set>
#include <vector>
#include <nlohmann/json.hpp>

#include "platform/sys/json_depth.h"

namespace zavo::frontend::UserDictControlIPC {
namespace {

using nlohmann::json;

// Reads an optional member: false when it is present with the wrong type.
bool read(const json& object, const char* key, std::optional<std::string>* out) {
  auto it = object.find(key);
  // Absent and null both count as success and leave `out` untouched, so a caller that requires the
  // member must test the optional afterwards.
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  *out = it->get<std::string>();
  return true;
}

bool read(const json& object, const char* key, std::optional<bool>* out) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_boolean()) return false;
  *out = it->get<bool>();
  return true;
}

bool read(const json& object, const char* key, std::optional<int32_t>* out) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  // Unsigned values are tested before any conversion to int64_t: 18446744073709551615 would turn
  // into -1 there and pass the range check.
  if (it->is_number_unsigned()) {
    uint64_t v = it->get<uint64_t>();
    if (v > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return false;
    *out = static_cast<int32_t>(v);
    return true;
  }
  // Fractions end here, even 1.0, since the parser stores them as floating point.
  if (!it->is_number_integer()) return false;
  int64_t v = it->get<int64_t>();
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
    return false;
  *out = static_cast<int32_t>(v);
  return true;
}

// A member named twice is refused: the two readings of such a request (first or last wins)
// must never differ between the client that checked it and this side.
std::optional<json> parseObject(std::string_view text) {
  // One set of names per nesting level. An object starting at depth d clears seen[d], and its keys
  // arrive at depth d + 1. In {"a":{"x":1},"b":{"x":2}} the second inner object clears seen[1], so
  // "x" is no repeat, while seen[0] still holds "a" and "b".
  std::vector<std::set<std::string>> seen;
  bool repeated = false;
  json::parser_callback_t check = [&](int depth, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::object_start) {
      seen.resize(std::size_t(depth) + 1);
      seen[std::size_t(depth)].clear();
    } else if (event == json::parse_event_t::key && depth >= 1 &&
               seen.size() >= std::size_t(depth) &&
               !seen[std::size_t(depth) - 1].insert(parsed.get<std::string>()).second) {
      repeated = true;
    }
    return true;
  };
  if (!zavo::platform::json_depth_within(text)) return std::nullopt;
  // With exceptions off, a syntax error yields a discarded value, caught below.
  json value = json::parse(text.begin(), text.end(), check, false);
  if (repeated || value.is_discarded() || !value.is_object()) return std::nullopt;
  return value;
}

std::string dump(const json& value) {
  // Invalid UTF-8 is replaced instead of throwing. Line breaks inside strings are escaped, which
  // keeps a message on one line; the server stops reading at the first raw one.
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

std::string encode(const Request& r) {
  json out = json::object();
  out["action"] = r.action;
  // Presence decides, not value: an offset of 0, a false or an empty string is still written.
  if (r.query) out["query"] = *r.query;
  if (r.offset) out["offset"] = *r.offset;
  if (r.limit) out["limit"] = *r.limit;
  if (r.dict) out["dict"] = *r.dict;
  if (r.raw_code) out["raw_code"] = *r.raw_code;
  if (r.text) out["text"] = *r.text;
  if (r.peer) out["peer"] = *r.peer;
  if (r.accept) out["accept"] = *r.accept;
  if (r.prefs) out["prefs"] = *r.prefs;
  return dump(out);
}

std::string encode(const Response& r) {
  json out = json::object();
  out["status"] = r.status;
  // The body travels as a JSON string, not as a nested object: {"a":1} is sent as "{\"a\":1}".
  out["json"] = r.json;
  return dump(out);
}

std::optional<Request> decodeRequest(std::string_view text) {
  auto object = parseObject(text);
  if (!object) return std::nullopt;
  auto action = object->find("action");
  // Unlike the optional members, a null action is refused.
  if (action == object->end() || !action->is_string()) return std::nullopt;
  Request r;
  r.action = action->get<std::string>();
  if (!read(*object, "query", &r.query) || !read(*object, "offset", &r.offset) ||
      !read(*object, "limit", &r.limit) || !read(*object, "dict", &r.dict) ||
      !read(*object, "raw_code", &r.raw_code) || !read(*object, "text", &r.text) ||
      !read(*object, "peer", &r.peer) || !read(*object, "accept", &r.accept) ||
      !read(*object, "prefs", &r.prefs))
    return std::nullopt;
  return r;
}

std::optional<Response> decodeResponse(std::string_view text) {
  auto object = parseObject(text);
  if (!object) return std::nullopt;
  std::optional<int32_t> status;
  std::optional<std::string> body;
  if (!read(*object, "status", &status) || !read(*object, "json", &body) || !status || !body)
    return std::nullopt;
  return Response{*status, *body};
}

std::filesystem::path socketPath(const std::filesystem::path& userDataDir) {
  return userDataDir / kSocketName;
}

}  // namespace zavo::frontend::UserDictControlIPC
