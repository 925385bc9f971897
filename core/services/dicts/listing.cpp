/*
 * Answers the dictionary page from the files under the dictionary root and applies its edits.
 * Nothing is cached: a call reads the manifests, entries and enabled list it needs afresh. A
 * dictionary is a folder with a manifest.txt, while being enabled is kept apart in the list of
 * ids. update is the only writer here; it finishes a commit cut short before reading anything, and
 * composes after its changes are on the disk.
 */
#include "core/services/dicts/listing.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>
#include <vector>

#include "core/services/dicts/compose.h"
#include "core/services/dicts/import.h"
#include "core/services/dicts/infer.h"
#include "core/services/dicts/readings.h"
#include "core/services/dicts/store.h"
#include "core/services/dicts/text.h"
#include "core/services/json/flat_json.h"

namespace zavo::input::dicts {

namespace fs = std::filesystem;
namespace json = zavo::input::json;

namespace {

std::string get(const std::map<std::string, std::string>& kv, const char* key) {
  auto it = kv.find(key);
  return it == kv.end() ? std::string() : it->second;
}

// Numbers copied from files into JSON: 1 to 18 digits, anything else 0.
std::string digits_or_zero(const std::string& v) {
  // The number is printed from its parsed value, so file text never lands unquoted in the JSON.
  int64_t n = 0;
  return parse_count(v, &n) ? std::to_string(n) : "0";
}

std::string folder_of(const std::string& user_dir, const std::string& id) {
  return (P(root(user_dir)) / id).string();
}

std::map<std::string, std::string> manifest_of(const std::string& user_dir, const std::string& id) {
  return read_kv(folder_of(user_dir, id) + "/manifest.txt");
}

}  // namespace

std::string dict_json(const std::string& user_dir, const std::string& id, bool enabled) {
  // Loads the entire entry file just to count it. The load result is not tested, so a dictionary
  // whose entries cannot be read still gets a record. count runs without the main dictionary, so
  // dup_main is 0 here.
  const auto m = manifest_of(user_dir, id);
  std::vector<Entry> es;
  load_entries(folder_of(user_dir, id) + "/entries.tsv", &es);
  return "{\"id\":" + json::quote(id) + ",\"name\":" + json::quote(get(m, "name")) +
         ",\"format\":" + json::quote(get(m, "format")) + ",\"source\":" +
         json::quote(get(m, "source")) + ",\"mode\":" + json::quote(detail::mode_of(m)) +
         ",\"pending\":" + json::quote(detail::pending_of(m)) +
         ",\"enabled\":" + (enabled ? "true" : "false") +
         ",\"imported_at\":" + digits_or_zero(get(m, "imported_at")) +
         ",\"counts\":" + counts_json(count(es)) + "}";
}

int list(const std::string& user_dir, std::string* out) {
  // The vector is kept beside the set: the set answers lookups by id, the vector is walked again
  // below.
  const auto enabled_ids = read_enabled(user_dir);
  const std::set<std::string> enabled(enabled_ids.begin(), enabled_ids.end());
  struct Item {
    int64_t at;
    std::string id;
  };
  std::vector<Item> items;
  std::error_code ec;
  // A root that does not exist yet sets ec and gives an empty listing, not an error.
  fs::directory_iterator it(P(root(user_dir)), ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Staging shares the root with the dictionaries. Other files there, such as next.txt, fall out
    // below because they hold no manifest.
    if (!valid_name(name) || name == "staging") continue;
    if (!is_regular((it->path() / "manifest.txt").string())) continue;
    int64_t at = 0;
    // A missing or malformed time counts as 0 and sorts first.
    if (!parse_count(get(manifest_of(user_dir, name), "imported_at"), &at)) at = 0;
    items.push_back({at, name});
  }
  // Oldest import first. The id breaks ties, as times are in whole seconds and directory order is
  // unspecified.
  std::sort(items.begin(), items.end(),
            [](const Item& a, const Item& b) { return a.at != b.at ? a.at < b.at : a.id < b.id; });
  std::string o = "{\"dicts\":[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) o += ',';
    o += dict_json(user_dir, items[i].id, enabled.count(items[i].id) > 0);
  }
  const std::string r = root(user_dir);
  std::vector<std::string> ignored;
  const auto next = read_kv(r + "/next.txt", &ignored, "sample");
  const auto active = read_kv(r + "/active.txt");
  const auto status = read_kv(r + "/status.txt");
  // A pending.txt outranks the signatures. Otherwise equal signatures mean the active build
  // matches the next one; with both files absent two empty strings compare equal and the state is
  // "ok".
  const char* state = is_regular(r + "/pending.txt")                   ? "building"
                      : get(next, "signature") == get(active, "signature") ? "ok"
                                                                         : "waiting";
  bool user_present = false;
  // Set when at least one enabled dictionary is not built in.
  for (const auto& id : enabled_ids) user_present = user_present || !is_builtin_dict(id, manifest_of(user_dir, id));
  auto user_entries = [&](const std::map<std::string, std::string>& kv) {
    // A record without a user_entries value is estimated: 0 if no user dictionary is enabled, else
    // its total entries.
    const std::string u = get(kv, "user_entries");
    if (!u.empty()) return digits_or_zero(u);
    if (!user_present) return std::string("0");
    return digits_or_zero(get(kv, "entries"));
  };
  o += "],\"build\":{\"state\":\"" + std::string(state) + "\",\"last\":" +
       json::quote(get(status, "state")) + ",\"message\":" + json::quote(get(status, "message")) +
       ",\"time\":" + digits_or_zero(get(status, "time")) +
       ",\"active_entries\":" + digits_or_zero(get(active, "entries")) +
       ",\"next_entries\":" + digits_or_zero(get(next, "entries")) +
       ",\"active_user_entries\":" + user_entries(active) +
       ",\"next_user_entries\":" + user_entries(next) +
       ",\"compose_error\":" + json::quote(get(next, "error")) + "}}";
  *out = std::move(o);
  return 0;
}

int update(const std::string& user_dir, const std::string& shared_dir, const std::string& id,
           const std::string& patch, std::string* out) {
  if (!valid_name(id) || id == "staging") return 1;
  // Replayed first because it can rename this dictionary's folder and rewrite the enabled list,
  // both of which are read below.
  finish_commit(user_dir, shared_dir);
  const std::string folder = folder_of(user_dir, id);
  if (!is_regular(folder + "/manifest.txt")) return 4;
  json::Object members;
  if (!json::parse_flat_object(patch, &members, nullptr)) return 1;
  auto manifest = read_kv(folder + "/manifest.txt");
  auto ids = read_enabled(user_dir);
  // The patch is only gathered in the loop and written after it, so a malformed patch changes
  // nothing and the position of "delete" among the members does not matter.
  bool manifest_touched = false, list_touched = false, remove = false;
  for (const auto& [k, v] : members) {
    if (k == "delete" && v.kind == 1) {
      remove = remove || v.boolean;
    } else if (k == "name" && v.kind == 3) {
      std::string t = trim(v.text);
      if (!t.empty()) {
        manifest["name"] = clean_value(t);
        manifest_touched = true;
      }
    } else if (k == "mode" && v.kind == 3) {
      manifest["mode"] = mode_value(v.text);
      manifest_touched = true;
    } else if (k == "pending" && v.kind == 3) {
      // Any text other than "skip" means include.
      manifest["pending"] = v.text == "skip" ? "skip" : "include";
      manifest_touched = true;
    } else if (k == "enabled" && v.kind == 1) {
      // Enabling an id already listed keeps its place and adds no second copy; a newly enabled one
      // goes to the end.
      const bool present = std::find(ids.begin(), ids.end(), id) != ids.end();
      if (!v.boolean) ids.erase(std::remove(ids.begin(), ids.end(), id), ids.end());
      else if (!present) ids.push_back(id);
      list_touched = true;
    }
  }
  // Deletion wins over the other members: the manifest edits are dropped with the folder.
  if (remove) {
    ids.erase(std::remove(ids.begin(), ids.end(), id), ids.end());
    // The list is written before the folder goes. Stopped in between, this leaves a complete but
    // disabled dictionary, not an enabled id without files.
    if (!write_enabled(user_dir, ids)) return 5;
    std::error_code ec;
    fs::remove_all(P(folder), ec);
  } else {
    if (manifest_touched && !write_atomic(folder + "/manifest.txt", kv_text(manifest))) return 5;
    if (list_touched && !write_enabled(user_dir, ids)) return 5;
  }
  std::string err;
  // Composed for any patch that gets this far, even one that changed nothing. A compose failure is
  // told in the answer while the status stays 0, since the edit itself was stored.
  const int st = compose(user_dir, shared_dir, &err);
  *out = "{\"compose\":" + json::quote(compose_outcome(st, err)) + "}";
  return 0;
}

int entries(const std::string& user_dir, const std::string& scope, const std::string& filter,
            const std::string& query, int32_t offset, int32_t limit, std::string* out) {
  // Checked before scope becomes part of a path.
  if (!valid_scope(scope)) return 1;
  std::vector<Entry> es;
  if (!load_entries((P(root(user_dir)) / scope / "entries.tsv").string(), &es)) return 4;
  // A limit out of range becomes 200 and is not clamped: 0 and 5000 both give 200.
  const int32_t lim = limit >= 1 && limit <= 1000 ? limit : 200;
  const int64_t off = offset < 0 ? 0 : offset;
  const std::string q = trim(query);
  // The query as it would look inside a reading: "Ni'Hao" becomes "nihao", which matches the
  // reading "ni hao" once its spaces are removed.
  std::string compact;
  for (char c : q) {
    if (c == ' ' || c == '\'') continue;
    compact += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  int64_t matched = 0, emitted = 0;
  std::string list;
  for (const auto& e : es) {
    // "limited" accepts an entry with any flag, not just the length one. An unknown filter lets
    // nothing through.
    bool pass = filter == "all" || (filter == "low" && e.low) || (filter == "limited" && !e.flags.empty()) ||
                (filter == "no_reading" && e.reading.empty());
    if (!pass) continue;
    if (!q.empty()) {
      bool hit = e.word.find(q) != std::string::npos;
      // A query of only apostrophes compacts to nothing, and searching for an empty string would
      // hit every entry.
      if (!hit && !compact.empty()) {
        std::string r;
        for (char c : e.reading)
          if (c != ' ') r += c;
        hit = r.find(compact) != std::string::npos;
      }
      if (!hit) continue;
    }
    // Matches are numbered from 0 and counted to the end, also past the page, so the caller learns
    // the total. Offset 200 with limit 100 emits numbers 200 to 299.
    const int64_t number = matched++;
    if (number >= off && emitted < lim) {
      if (emitted++) list += ',';
      list += entry_json(e);
    }
  }
  *out = "{\"entries\":[" + list + "],\"matched\":" + std::to_string(matched) + "}";
  return 0;
}

}  // namespace zavo::input::dicts
