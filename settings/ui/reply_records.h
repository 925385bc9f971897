#pragma once

#include <optional>
#include <string>
#include <vector>

// The bodies of the input method's deleted-word replies. Decoding is strict: a required member
// missing, null or of another type, or an optional one of another type, rejects the body
// (nullopt), and one bad entry rejects a whole list. Unknown members are ignored.

namespace zavo::settings {

struct DeletedWordEntry {
  std::string dict, code, rawCode, text;
  bool readonly = false;
  // dict, raw_code and text joined by tabs.
  std::string id() const { return dict + '\t' + rawCode + '\t' + text; }
  static std::optional<DeletedWordEntry> decode(const std::string& json);
};

struct DeletedWordRestoreResponse {
  bool restored = false;
  std::optional<bool> alreadyRestored, readonly;
  std::optional<std::string> error;
  static std::optional<DeletedWordRestoreResponse> decode(const std::string& json);
};

struct ErrorBody {
  std::optional<std::string> error;
  static std::optional<ErrorBody> decode(const std::string& json);
};

struct DeletedWordsListResponse {
  std::vector<DeletedWordEntry> entries;
  long long total = 0, allTotal = 0, offset = 0, limit = 0;
  bool readonly = false, anyReadonly = false;
  static std::optional<DeletedWordsListResponse> decode(const std::string& json);
};

// A list reply: the list on status 0; otherwise the body's "error", else `fallback` with the
// status number appended. A malformed body gives the malformed message.
struct DeletedWordsListResult {
  std::optional<DeletedWordsListResponse> list;
  std::optional<std::string> error;
};
DeletedWordsListResult readListReply(int status, const std::string& json,
                                     const std::string& fallback);

}  // namespace zavo::settings
