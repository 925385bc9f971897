#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/include/zavo_core.h"

namespace zavo::settings::dicts {

struct Counts {
  int64_t total = 0, with_reading = 0, from_file = 0, inferred = 0, low_confidence = 0,
          no_reading = 0, bad_file_reading = 0, ai_limited = 0, dup_main = 0, certain = 0;
  bool operator==(const Counts&) const = default;
};

struct Dict {
  std::string id, name, format, source, mode, pending;
  bool enabled = false;
  int64_t imported_at = 0;
  Counts counts;
  bool operator==(const Dict&) const = default;
};

struct Build {
  std::string state, last, message;
  int64_t time = 0;
  int64_t active_entries = 0;
  std::optional<int64_t> active_user_entries;
  int64_t next_entries = 0;
  std::string compose_error;
  bool operator==(const Build&) const = default;
};

struct Weights {
  int64_t supplement = 0, common = 0;
  bool operator==(const Weights&) const = default;
};

struct Entry {
  std::string word, reading, source;
  bool low = false;
  std::string flags;
  std::string id() const { return word + "\t" + reading; }
  bool operator==(const Entry&) const = default;
};

struct Preview {
  std::string token, name, format;
  int64_t bad_lines = 0, dup_in_file = 0;
  Counts counts;
  Weights weights;
  std::vector<Entry> samples;
  bool operator==(const Preview&) const = default;
};

struct ListResult {
  std::vector<Dict> dicts;
  Build build;
};

struct EntriesResult {
  std::vector<Entry> entries;
  int64_t matched = 0;
};

struct Addon {
  std::string id, title, source, license, url, sha256;
  int64_t size = 0;
  std::string weight;
  bool operator==(const Addon&) const = default;
};

struct PackStatus {
  std::string pack, commit, bundled_commit;
  bool downloaded = false;
  bool operator==(const PackStatus&) const = default;
};

struct RemotePack {
  std::string id, repo, commit, url, sha256;
  int64_t size = 0;
  bool operator==(const RemotePack&) const = default;
};

// Strict decoders: a missing or mistyped required member gives nothing.
std::optional<ListResult> decodeList(const std::string& text);
std::optional<Preview> decodePreview(const std::string& text);
std::optional<EntriesResult> decodeEntries(const std::string& text);
std::optional<Dict> decodeCommitDict(const std::string& text);  // {"dict":…}
std::optional<PackStatus> decodePackStatus(const std::string& text);
std::optional<std::vector<Addon>> decodeAddonCatalog(const std::string& text);
std::optional<std::vector<RemotePack>> decodeRemoteCatalog(const std::string& text);
std::optional<std::string> decodeErrorCode(const std::string& text);  // {"error":…}

// The dictionary id rule of the core: 1 to 40 of [a-z0-9_-], a letter first, never "staging".
bool isValidDictId(const std::string& id);

// Message of a core error code; none for the empty code, the code itself when unknown.
std::optional<std::string> describe(const std::string& code);
// The one sentence shown for a failed core call.
std::string failure(ZavoStatus status, const std::string& reply, const std::string& fallback);
std::string formatLabel(const std::string& code);
std::string sourceLabel(const std::string& code);

// Tabs and Unicode space separators (Zs, U+3000 among them) off both ends; line breaks stay.
std::string trimSpaces(const std::string& text);
// The locale's integer format with grouping ("12,345").
std::string groupedNumber(int64_t value);
// Decimal byte counts: whole KB, MB with one decimal, GB with two.
std::string byteCount(int64_t bytes);

}  // namespace zavo::settings::dicts
