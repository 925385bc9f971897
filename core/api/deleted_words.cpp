/*
 * Lists and restores deleted words, both those in the user dictionaries and those in the cold-drop
 * list, and answers in JSON. A listing finds the dictionaries by folder, reuses a cached scan
 * where it still holds, rescans the others, then filters, ranks and pages the result. A restore
 * writes one word back and drops that dictionary's cached scan, so the next listing reads it
 * again. Both take maintenance_mutex before api_mutex for dictionary work, and answer busy during
 * maintenance.
 */
#include "core/api/deleted_words.h"

#include <cstring>

#include <rime_api.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "core/api/core.h"
#include "core/api/rime_core.h"
#include "core/pipeline/addons/cold_store.h"
#include "core/native/user_dict.h"
#include "core/services/json/flat_json.h"

namespace zavo::input {
namespace {
namespace fs = std::filesystem;

// The dictionary name and the raw code together mark a row as belonging to the cold-drop list. A
// client sends them back on restore, so they must match what the listing gave out.
constexpr const char* kColdDict = "强制删词";
constexpr const char* kColdCode = "全局屏蔽";
constexpr const char* kColdRawCode = "__cold_drop__";

// code is what the search matches against; raw_code is what a restore needs to find the record.
struct DeletedWordCacheItem {
  std::string dict;
  std::string code;
  std::string raw_code;
  std::string text;
};

// tick is the dictionary's change mark at the time of the scan. Without one the scan is not
// cached.
struct DeletedDictCache {
  std::string name;
  std::string tick;
  bool readonly = false;
  bool readable = false;
  std::vector<DeletedWordCacheItem> items;
};

using ListingCache = std::unordered_map<std::string, DeletedDictCache>;

// One listing cache per core state, kept beside it.
std::mutex g_cache_mutex;
// Keyed by address, so an entry must be erased before its state is freed; otherwise a new state at
// the same address would inherit the old listing.
std::unordered_map<const RimeCoreState*, ListingCache>& caches() {
  static auto* map = new std::unordered_map<const RimeCoreState*, ListingCache>;
  return *map;
}

std::string user_dir_of(const RimeCoreState* state) {
  return state && state->core ? state->core->user_data_dir : std::string();
}

// Takes names from the folders alone, without opening a dictionary. An error during the walk ends
// it, and the names found so far are returned.
std::vector<std::string> dictionary_names(const std::string& user_dir) {
  std::vector<std::string> names;
  if (user_dir.empty()) return names;
  std::error_code ec;
  fs::directory_iterator it(user_dir, ec), end;
  static constexpr std::string_view kSuffix = ".userdb";
  for (; !ec && it != end; it.increment(ec)) {
    const std::string file = it->path().filename().string();
    // The size test rejects a folder called just ".userdb", which would leave an empty name.
    // "pinyin.userdb" gives "pinyin".
    if (file.size() <= kSuffix.size() || file.front() == '.' ||
        file.compare(file.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0)
      continue;
    std::error_code dir_ec;
    if (!it->is_directory(dir_ec) || dir_ec) continue;
    names.push_back(file.substr(0, file.size() - kSuffix.size()));
  }
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

bool librime_maintaining(RimeApi* api) { return api && api->is_maintenance_mode(); }

// Changes ASCII letters only, so the bytes of UTF-8 Chinese text pass through untouched.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string compact_lower(std::string_view s) {
  std::string out;
  // Without the unsigned cast, UTF-8 bytes above 0x7F could be negative where char is signed, and
  // would be dropped as blanks.
  for (const char c : s)
    if (static_cast<unsigned char>(c) > 0x20) out.push_back(c);
  return ascii_lower(out);
}

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= 0x20) s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= 0x20) s.remove_suffix(1);
  return s;
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool contains(std::string_view s, std::string_view p) { return s.find(p) != std::string_view::npos; }

struct Query {
  std::string trimmed, normalized, compact;
};

// 0 exact, 1 prefix, 2 contains, -1 no match.
int rank_of(const Query& q, const DeletedWordCacheItem& item) {
  // With no query everything ranks equal, and the listing order falls to dictionary, code and
  // text.
  if (q.trimmed.empty()) return 0;
  const std::string text = ascii_lower_collapse_spaces(item.text);
  const std::string code = ascii_lower_collapse_spaces(item.code);
  const std::string compact = compact_lower(item.code);
  const bool has_compact = !q.compact.empty();
  // For the code "ni hao", the query "NIHAO" is exact through the compact form, "ni" is a prefix,
  // and "hao" is only contained.
  if (item.text == q.trimmed || text == q.normalized || code == q.normalized ||
      (has_compact && compact == q.compact))
    return 0;
  if (starts_with(item.text, q.trimmed) || starts_with(text, q.normalized) ||
      starts_with(code, q.normalized) || (has_compact && starts_with(compact, q.compact)))
    return 1;
  if (contains(item.text, q.trimmed) || q.normalized.empty() || contains(text, q.normalized) ||
      contains(code, q.normalized) || (has_compact && contains(compact, q.compact)))
    return 2;
  return -1;
}

const char* json_bool(bool b) { return b ? "true" : "false"; }

ZavoStatus answer(char** out_json, const std::string& text, ZavoStatus status) {
  // A restore may be called without an output pointer and still gets its status. If the copy
  // yields null, the status turns into an internal error even when the work itself succeeded.
  if (!out_json) return status;
  *out_json = json::dup(text);
  return *out_json ? status : ZAVO_STATUS_INTERNAL;
}

std::string error_object(bool readonly, const std::string& message) {
  return std::string("{\"restored\":false,\"readonly\":") + json_bool(readonly) +
         ",\"error\":" + json::quote(message) + "}";
}

std::string success_object(bool already, const std::string& dict, const std::string& code,
                           const std::string& text) {
  return std::string("{\"restored\":true,\"already_restored\":") + json_bool(already) +
         ",\"dict\":" + json::quote(dict) + ",\"code\":" + json::quote(code) +
         ",\"text\":" + json::quote(text) + "}";
}

}  // namespace

std::string ascii_lower_collapse_spaces(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // A run of blanks is only remembered, then written as one space before the next character, so
  // blanks at either end vanish: "  Ni   HAO " becomes "ni hao".
  bool blank = false;
  for (const char c : text) {
    if (static_cast<unsigned char>(c) <= 0x20) {
      blank = true;
      continue;
    }
    if (blank && !out.empty()) out.push_back(' ');
    blank = false;
    out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return out;
}

// Takes only the cache mutex itself. It must run while the state is still alive, because the cache
// is keyed by its address.
void release_deleted_words_state_locked(RimeCoreState* state) {
  native::release_idle_user_dict_handles(true);
  std::lock_guard lock(g_cache_mutex);
  caches().erase(state);
}

ZavoStatus rime_core_deleted_words_list_json(RimeCoreState* state, const char* query,
                                             int32_t offset, int32_t limit, char** out_json) {
  // Cleared before the first return, so a caller never finds an old pointer after a failure.
  if (out_json) *out_json = nullptr;
  if (!state || !out_json || !state->core) return ZAVO_STATUS_INVALID_ARGUMENT;
  // A quick refusal only. Maintenance can still begin afterwards, so the test is repeated for each
  // dictionary below.
  if (rime_core_is_maintaining(state)) return ZAVO_STATUS_BUSY;
  RimeApi* api = rime_api();
  const std::string user_dir = user_dir_of(state);
  // A limit of 0 becomes 200, and 5000 becomes 1000.
  const int32_t page_limit = limit < 1 ? 200 : std::min<int32_t>(limit, 1000);
  const auto names = dictionary_names(user_dir);

  std::vector<DeletedDictCache> listed;
  {
    std::lock_guard maintenance(state->maintenance_mutex);
    // Working on a copy keeps the cache mutex free during slow scans. fresh receives only
    // dictionaries met this time, so removed ones fall out when it replaces the cache; a busy
    // return leaves the old cache in place.
    ListingCache old, fresh;
    {
      std::lock_guard lock(g_cache_mutex);
      old = caches()[state];
    }
    auto maintaining = [&] {
      return state->maintenance_pending.load() > 0 || librime_maintaining(api);
    };
    for (const auto& name : names) {
      native::UserDictPeek peek;
      {
        // Held for one dictionary at a time, so other users of the api mutex can get in between.
        // Maintenance may have started in such a gap, hence the test under the lock.
        std::lock_guard lock(state->api_mutex);
        if (maintaining()) return ZAVO_STATUS_BUSY;
        native::release_idle_user_dict_handles(false);
        peek = native::peek_user_dict(user_dir, name);
      }
      if (!peek.exists) continue;
      const auto cached = old.find(name);
      // A dictionary that is not loaded is taken as unchanged and its cached scan is reused. A
      // loaded one must match in both tick and read-only state. A cached scan that was unreadable
      // is always repeated.
      if (cached != old.end() && cached->second.readable &&
          (!peek.loaded ||
           (peek.tick == cached->second.tick && peek.readonly == cached->second.readonly))) {
        listed.push_back(cached->second);
        fresh.emplace(name, cached->second);
        continue;
      }
      // api_mutex is released by now and passed in, along with the maintenance test that lets the
      // scan stop early.
      const auto scan =
          native::scan_deleted_words_in_dict(user_dir, name, state->api_mutex, maintaining);
      if (scan.aborted) return ZAVO_STATUS_BUSY;
      DeletedDictCache dict{scan.name, scan.tick, scan.readonly, scan.readable, {}};
      dict.items.reserve(scan.entries.size());
      for (const auto& e : scan.entries) dict.items.push_back({e.dict, e.code, e.raw_code, e.text});
      // An empty tick offers nothing to compare later, so such a scan is not kept. The copy into
      // the cache must come before the move below.
      if (!dict.tick.empty()) fresh.emplace(name, dict);
      listed.push_back(std::move(dict));
    }
    std::lock_guard lock(g_cache_mutex);
    caches()[state] = std::move(fresh);
  }

  // Read anew on each listing and never cached. It joins as a readable, writable dictionary, and
  // only when it holds words.
  const auto dropped = addons::list_cold_dropped_words(user_dir);
  if (!dropped.empty()) {
    DeletedDictCache cold{kColdDict, "", false, true, {}};
    for (const auto& word : dropped) cold.items.push_back({kColdDict, kColdCode, kColdRawCode, word});
    listed.push_back(std::move(cold));
  }

  Query q;
  q.trimmed = std::string(trim_blanks(query ? std::string_view(query) : std::string_view()));
  q.normalized = ascii_lower_collapse_spaces(q.trimmed);
  q.compact = compact_lower(q.trimmed);

  struct RankedItem {
    int rank;
    const DeletedWordCacheItem* item;
    bool readonly;
  };
  // Holds pointers into listed, which must not grow or be reordered from here on.
  std::vector<RankedItem> matches;
  size_t all_total = 0;
  bool any_readable = false, any_readonly = false;
  for (const auto& dict : listed) {
    // A dictionary that cannot be read is also reported as read-only, since nothing in it can be
    // restored.
    const bool readonly = dict.readonly || !dict.readable;
    any_readable = any_readable || dict.readable;
    any_readonly = any_readonly || readonly;
    // Counted before the filter, so all_total covers each listed word while total covers just the
    // matches.
    all_total += dict.items.size();
    for (const auto& item : dict.items) {
      const int rank = rank_of(q, item);
      if (rank >= 0) matches.push_back({rank, &item, readonly});
    }
  }
  std::sort(matches.begin(), matches.end(), [](const RankedItem& a, const RankedItem& b) {
    return std::tie(a.rank, a.item->dict, a.item->code, a.item->text) <
           std::tie(b.rank, b.item->dict, b.item->code, b.item->text);
  });

  const size_t total = matches.size();
  // A negative offset starts at 0, and one past the end gives an empty page with the totals
  // intact. With 250 matches, offset 200 and limit 100, the page holds the last 50.
  const int32_t first = std::max<int32_t>(offset, 0);
  const size_t begin = std::min(static_cast<size_t>(first), total);
  const size_t end = std::min(begin + static_cast<size_t>(page_limit), total);

  std::string json = "{\"entries\":[";
  for (size_t i = begin; i < end; ++i) {
    const auto& m = matches[i];
    if (i > begin) json += ',';
    json += "{\"dict\":" + json::quote(m.item->dict) + ",\"code\":" + json::quote(m.item->code) +
            ",\"raw_code\":" + json::quote(m.item->raw_code) +
            ",\"text\":" + json::quote(m.item->text) + ",\"readonly\":" + json_bool(m.readonly) +
            "}";
  }
  // The top-level readonly is true only when dictionaries exist and none can be read; any_readonly
  // needs just one that is read-only or unreadable.
  json += "],\"total\":" + std::to_string(total) + ",\"all_total\":" + std::to_string(all_total) +
          ",\"offset\":" + std::to_string(first) + ",\"limit\":" + std::to_string(page_limit) +
          ",\"readonly\":" + json_bool(!listed.empty() && !any_readable) +
          ",\"any_readonly\":" + json_bool(any_readonly) + ",\"dicts\":[";
  for (size_t i = 0; i < listed.size(); ++i) {
    const auto& d = listed[i];
    if (i) json += ',';
    json += "{\"name\":" + json::quote(d.name) +
            ",\"readonly\":" + json_bool(d.readonly || !d.readable) +
            ",\"readable\":" + json_bool(d.readable) +
            ",\"deleted_count\":" + std::to_string(d.items.size()) + "}";
  }
  json += "]}";
  return answer(out_json, json, ZAVO_STATUS_OK);
}

ZavoStatus rime_core_deleted_word_restore_json(RimeCoreState* state, const char* dict,
                                               const char* raw_code, const char* text,
                                               char** out_json) {
  if (out_json) *out_json = nullptr;
  if (!state || !state->core || !dict || !*dict || !raw_code || !*raw_code || !text || !*text)
    return ZAVO_STATUS_INVALID_ARGUMENT;
  // These come from the control server: bounded before any lookup or write.
  constexpr size_t kMaxField = 1024;
  if (std::strlen(dict) > kMaxField || std::strlen(raw_code) > kMaxField ||
      std::strlen(text) > kMaxField)
    return ZAVO_STATUS_INVALID_ARGUMENT;
  const std::string user_dir = user_dir_of(state);
  const std::string name(dict), code(raw_code), word(text);

  // Handled before the maintenance checks and without the dictionary locks, so a cold-dropped word
  // can be restored even during a deploy.
  if (name == kColdDict && code == kColdRawCode) {
    const int r = addons::restore_cold_dropped_word(user_dir, word);
    // 2 means the write failed; 1 means the word was already restored, which still counts as
    // success.
    if (r == 2)
      return answer(out_json, error_object(false, "写入强制删词表失败，已保留原记录"),
                    ZAVO_STATUS_READ_ONLY);
    return answer(out_json, success_object(r == 1, kColdDict, kColdCode, word), ZAVO_STATUS_OK);
  }

  // A deploy holding or awaiting the maintenance lock answers busy rather than blocking.
  if (state->maintenance_pending.load() > 0 || rime_core_is_maintaining(state))
    return ZAVO_STATUS_BUSY;
  native::RestoreWordResult result;
  {
    std::lock_guard maintenance(state->maintenance_mutex);
    {
      // This inner scope ends before the cache mutex is taken, so the two are not held together
      // here.
      std::lock_guard lock(state->api_mutex);
      if (librime_maintaining(rime_api())) return ZAVO_STATUS_BUSY;
      native::release_idle_user_dict_handles(false);
      result = native::restore_deleted_word(user_dir, name, code, word);
    }
    std::lock_guard lock(g_cache_mutex);
    // Erased whatever the outcome, so the next listing rescans this dictionary instead of trusting
    // its tick.
    caches()[state].erase(name);
  }
  auto message_or = [&](const char* fallback) {
    return result.message.empty() ? std::string(fallback) : result.message;
  };
  // 0 is restored and 1 already restored, both successes; 2 is no such record and 3 a read-only
  // dictionary.
  switch (result.status) {
    case 0:
    case 1:
      return answer(out_json, success_object(result.status == 1, name, result.code, word),
                    ZAVO_STATUS_OK);
    case 2:
      return answer(out_json, error_object(false, message_or("未找到该词条记录")),
                    ZAVO_STATUS_FAILED);
    case 3:
      return answer(out_json, error_object(true, message_or("用户词库为只读，无法恢复")),
                    ZAVO_STATUS_READ_ONLY);
    default:
      return answer(out_json, error_object(false, message_or("恢复词条失败")),
                    ZAVO_STATUS_READ_ONLY);
  }
}

}  // namespace zavo::input
