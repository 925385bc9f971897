/*
 * Decodes the JSON replies about deleted words into plain records. Each decode() goes through
 * decodeWith(), which parses the text and passes a Reader to a small function that picks out the
 * members. Reader reports a bad member by throwing, and decodeWith() turns that into nullopt, so
 * no decoding exception reaches the caller. readListReply() builds on this to produce either a
 * list or an error text.
 */
#include "settings/ui/reply_records.h"

#include <nlohmann/json.hpp>

namespace zavo::settings {

namespace {

using nlohmann::json;

// Throws on a wrong type; the callers turn any throw into "does not decode".
struct Reader {
  // Only a reference, so a Reader must not outlive the parsed document; the strings it returns are
  // copies.
  const json& j;
  const json& need(const char* key) const {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) throw std::invalid_argument(key);
    return *it;
  }
  std::string str(const char* key) const {
    const json& v = need(key);
    if (!v.is_string()) throw std::invalid_argument(key);
    return v.get<std::string>();
  }
  bool boolean(const char* key) const {
    const json& v = need(key);
    if (!v.is_boolean()) throw std::invalid_argument(key);
    return v.get<bool>();
  }
  long long integer(const char* key) const {
    const json& v = need(key);
    // Checks the JSON type, not the value: 3 is accepted, but 3.0 is a floating-point number and
    // is rejected.
    if (!v.is_number_integer()) throw std::invalid_argument(key);
    return v.get<long long>();
  }
  // A missing member and an explicit null both give nullopt; only a value of another type rejects
  // the body.
  std::optional<bool> optBool(const char* key) const {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return std::nullopt;
    if (!it->is_boolean()) throw std::invalid_argument(key);
    return it->get<bool>();
  }
  std::optional<std::string> optStr(const char* key) const {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) throw std::invalid_argument(key);
    return it->get<std::string>();
  }
};

template <typename T, typename F>
std::optional<T> decodeWith(const std::string& text, F f) {
  // Covers the parser's own errors for broken text as well as those thrown by Reader.
  try {
    json j = json::parse(text);
    if (!j.is_object()) return std::nullopt;
    return f(Reader{j});
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

DeletedWordEntry entryOf(const Reader& r) {
  // List elements arrive here directly, while decodeWith() has checked only the outermost value.
  if (!r.j.is_object()) throw std::invalid_argument("entry");
  // Filled by position, so the order must match the members of DeletedWordEntry; swapping two
  // strings would still compile.
  return {r.str("dict"), r.str("code"), r.str("raw_code"), r.str("text"), r.boolean("readonly")};
}

}  // namespace

std::optional<DeletedWordEntry> DeletedWordEntry::decode(const std::string& text) {
  return decodeWith<DeletedWordEntry>(text, entryOf);
}

std::optional<DeletedWordRestoreResponse> DeletedWordRestoreResponse::decode(
    const std::string& text) {
  return decodeWith<DeletedWordRestoreResponse>(text, [](const Reader& r) {
    return DeletedWordRestoreResponse{r.boolean("restored"), r.optBool("already_restored"),
                                      r.optBool("readonly"), r.optStr("error")};
  });
}

std::optional<ErrorBody> ErrorBody::decode(const std::string& text) {
  // An object without "error" still decodes, which is why readListReply() tests both the body and
  // its member.
  return decodeWith<ErrorBody>(text, [](const Reader& r) { return ErrorBody{r.optStr("error")}; });
}

std::optional<DeletedWordsListResponse> DeletedWordsListResponse::decode(const std::string& text) {
  return decodeWith<DeletedWordsListResponse>(text, [](const Reader& r) {
    DeletedWordsListResponse out;
    const json& entries = r.need("entries");
    if (!entries.is_array()) throw std::invalid_argument("entries");
    for (const json& e : entries) out.entries.push_back(entryOf(Reader{e}));
    out.total = r.integer("total");
    out.allTotal = r.integer("all_total");
    out.offset = r.integer("offset");
    out.limit = r.integer("limit");
    out.readonly = r.boolean("readonly");
    out.anyReadonly = r.boolean("any_readonly");
    return out;
  });
}

DeletedWordsListResult readListReply(int status, const std::string& text,
                                     const std::string& fallback) {
  if (status == 0) {
    if (auto list = DeletedWordsListResponse::decode(text)) return {std::move(list), {}};
    return {std::nullopt, "输入法返回的数据无法识别"};
  }
  // With a non-zero status, a body that cannot be decoded is not reported as malformed but leads
  // to the fallback: "失败" with status 5 gives "失败（5）".
  auto body = ErrorBody::decode(text);
  if (body && body->error) return {std::nullopt, body->error};
  return {std::nullopt, fallback + "（" + std::to_string(status) + "）"};
}

}  // namespace zavo::settings
