/*
 * Turns a word file into a dictionary folder through calls that share no memory, only files under
 * the dictionary root. A preview parses, annotates and merges the words and leaves entries.tsv and
 * manifest.txt in staging/<token>. A commit completes that manifest, writes the journal
 * committing.txt, then renames the folder to its id, updates the enabled list and composes.
 * finish_commit replays a journal left behind, so it has to run before another commit writes its
 * own to the same path.
 */
#include "core/services/dicts/import.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <system_error>

#include "core/logic/temp_files.h"
#include "core/services/dicts/compose.h"
#include "core/services/dicts/infer.h"
#include "core/services/dicts/listing.h"
#include "core/services/dicts/parse.h"
#include "core/services/dicts/readings.h"
#include "core/services/dicts/text.h"
#include "core/services/json/flat_json.h"

namespace zavo::input::dicts {

namespace fs = std::filesystem;
namespace json = zavo::input::json;

namespace {

int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Without a slash the whole path is the name; a path ending in a slash gives an empty one.
std::string last_component(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// For prefix "s", 1700000000000 ms and low random bits 0x2a the id is "s18bcfe56800002a": the zero
// padding keeps the random part at four digits.
std::string new_id(const char* prefix) {
  const uint64_t ms = static_cast<uint64_t>(now_ms());
  uint32_t seed = 0;
  // If the device cannot be opened or read, the seed is 0 and the random digits follow from the
  // clock alone.
  if (FILE* f = std::fopen("/dev/urandom", "rb")) {
    if (std::fread(&seed, sizeof seed, 1, f) != 1) seed = 0;
    std::fclose(f);
  }
  std::mt19937_64 rng(static_cast<uint64_t>(seed) ^ ms);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%s%llx%04x", prefix, static_cast<unsigned long long>(ms),
                static_cast<unsigned>(rng() & 0xFFFF));
  return buf;
}

// A staging folder's age is its own modification time. Plain files directly in staging are left
// alone.
void cleanup_staging(const std::string& user_dir) {
  std::error_code ec;
  const fs::path staging = P(root(user_dir)) / "staging";
  fs::directory_iterator it(staging, ec), end;
  const auto now = fs::file_time_type::clock::now();
  // A missing staging folder sets ec, so the loop is skipped and nothing is thrown.
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code e2;
    if (!fs::is_directory(it->path(), e2)) continue;
    const auto when = fs::last_write_time(it->path(), e2);
    // A folder whose time cannot be read is kept, as its age is unknown.
    if (e2) continue;
    if (now - when > std::chrono::seconds(86400)) fs::remove_all(it->path(), e2);
  }
}

int preview(const std::string& user_dir, const std::string& shared_dir, const std::string& path,
            std::string* out) {
  std::error_code ec;
  const uintmax_t size = fs::file_size(P(path), ec);
  if (ec) return 4;
  // The size is tested before any byte is loaded; a file of exactly kImportMax bytes still passes.
  if (size > kImportMax) {
    *out = "{\"error\":\"file_too_large\"}";
    return 6;
  }
  std::string content;
  // The bound is handed over again because the file can grow after its size was taken.
  if (!read_file(path, &content, kImportMax)) return 5;
  const std::string file_name = last_component(path);
  ParseResult parsed = parse_bytes(content, file_name);
  // The raw bytes are no longer needed once parsed, and dropping them here lowers the memory peak
  // of the steps below.
  content.clear();
  content.shrink_to_fit();
  if (!parsed.error.empty()) {
    *out = "{\"error\":" + json::quote(parsed.error) + "}";
    return 6;
  }
  if (parsed.entries.empty()) {
    *out = "{\"error\":\"no_entries\"}";
    return 6;
  }
  // The parsed words, as views into the parse; their runs of 2 to 4 characters are answered
  // from the main dictionary's own short words, so a crafted file cannot make the wanted set
  // grow with every run it holds.
  MainDict main;
  {
    // The views point into parsed.entries, so those strings must stay untouched until load_main
    // returns; they are emptied only after this block.
    std::vector<std::string_view> wanted;
    wanted.reserve(parsed.entries.size());
    for (const auto& e : parsed.entries) wanted.emplace_back(e.word);
    std::sort(wanted.begin(), wanted.end());
    wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
    std::string err;
    if (!load_main(user_dir, shared_dir, wanted, &main, &err, true)) {
      *out = "{\"error\":" + json::quote(err) + "}";
      return 4;
    }
  }
  std::vector<Entry> entries;
  entries.reserve(parsed.entries.size());
  for (auto& p : parsed.entries) {
    entries.push_back(annotate(p, main));
    // annotate has copied the word and reading, so the parsed strings are released one by one
    // while the entry list grows.
    std::string().swap(p.word);
    std::string().swap(p.reading);
  }
  // Swapping with an empty vector gives back the capacity, which clear() would keep.
  std::vector<ParsedEntry>().swap(parsed.entries);
  // Duplicates of (word, reading): the first stays where it is and takes the larger weight.
  uint64_t dups = 0;
  {
    // Indices are sorted instead of entries, so the file's order survives. The stable sort puts
    // the earliest of equal pairs at the head of its run, which makes it the one that is kept.
    std::vector<uint32_t> order(entries.size());
    for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
      const int c = entries[a].word.compare(entries[b].word);
      return c != 0 ? c < 0 : entries[a].reading < entries[b].reading;
    });
    std::vector<bool> drop(entries.size(), false);
    // With (A,x) of weight 5, (B,y), then (A,x) of weight 9, the order is 0, 2, 1: entry 2 is
    // dropped, entry 0 gets weight 9 and dups becomes 1. Starting at 1 also makes an empty list a
    // no-op.
    for (size_t i = 1, first = 0; i < order.size(); ++i) {
      const Entry& a = entries[order[first]];
      Entry& b = entries[order[i]];
      if (a.word == b.word && a.reading == b.reading) {
        entries[order[first]].weight = std::max(entries[order[first]].weight, b.weight);
        drop[order[i]] = true;
        ++dups;
      } else {
        first = i;
      }
    }
    size_t w = 0;
    // Closes the gaps in place, in file order; the test on w avoids moving an entry onto itself.
    for (size_t i = 0; i < entries.size(); ++i)
      if (!drop[i]) {
        if (w != i) entries[w] = std::move(entries[i]);
        ++w;
      }
    entries.resize(w);
  }
  cleanup_staging(user_dir);
  const std::string token = new_id("s");
  const std::string folder = (P(root(user_dir)) / "staging" / token).string();
  const std::string name = !trim(parsed.title).empty() ? trim(parsed.title) : file_stem_name(path);
  const Counts c = count(entries, &main);
  // Tested before anything is written, so a file without a single usable reading leaves no staging
  // folder.
  if (c.with_reading == 0) {
    *out = "{\"error\":\"no_entries\"}";
    return 6;
  }
  // commit reads these lines back with read_kv and adds its own keys to them.
  const std::string manifest = "version=1\nname=" + clean_value(name) + "\nformat=" +
                               parsed.format + "\nsource=" + clean_value(file_name) +
                               "\nentries=" + std::to_string(entries.size()) + "\n";
  // The manifest goes last and only after the entries were saved, because apply_commit takes its
  // presence as the sign of a whole staged folder.
  if (!save_entries(folder + "/entries.tsv", entries) ||
      !write_atomic(folder + "/manifest.txt", manifest))
    return 5;
  std::string samples;
  int shown = 0;
  // Up to eight entries that have a reading, in file order; the post-increment puts a comma before
  // all but the first.
  for (const auto& e : entries) {
    if (shown >= 8) break;
    if (e.reading.empty()) continue;
    if (shown++) samples += ',';
    samples += entry_json(e);
  }
  *out = "{\"token\":" + json::quote(token) + ",\"name\":" + json::quote(name) +
         ",\"format\":" + json::quote(parsed.format) + ",\"bad_lines\":" +
         std::to_string(parsed.bad_lines) + ",\"dup_in_file\":" + std::to_string(dups) +
         ",\"counts\":" + counts_json(c) + ",\"weights\":{\"supplement\":" +
         std::to_string(main.weight_supplement) + ",\"common\":" +
         std::to_string(main.weight_common) + "},\"samples\":[" + samples + "]}";
  return 0;
}

namespace {

// The file's presence is what marks a commit as begun and not yet finished.
std::string commit_journal(const std::string& user_dir) {
  return (P(root(user_dir)) / "committing.txt").string();
}

// The steps of a commit after its journal is on the disk; each may have been done already by
// a run that was killed, so the next run repeats what is left. An earlier dictionary of the id
// waits under its aside name until the new one is in place.
int apply_commit(const std::string& user_dir, const std::string& shared_dir,
                 const std::map<std::string, std::string>& journal, std::string* compose_error) {
  auto get = [&](const char* k) {
    auto it = journal.find(k);
    return it == journal.end() ? std::string() : it->second;
  };
  const std::string token = get("token"), id = get("id"), aside_name = get("aside");
  const bool enabled = get("enabled") == "1";
  // These values come from a file and become path components, so they are checked before any path
  // is built. An id of "staging" would make the target the folder that holds the staged one.
  if (!valid_name(token) || !valid_name(id) || id == "staging" ||
      (!aside_name.empty() && !valid_name(aside_name)))
    return 1;
  const fs::path staged = P(root(user_dir)) / "staging" / token;
  const fs::path target = P(root(user_dir)) / id;
  const fs::path aside = aside_name.empty() ? fs::path() : P(root(user_dir)) / "staging" / aside_name;
  std::error_code ec;
  // A manifest still in staging means the rename to the id has not happened. Once it has, a replay
  // finds the manifest under the target, skips both renames and goes on with the enabled list.
  if (fs::exists(staged / "manifest.txt", ec)) {
    // symlink_status sees the link itself, so a dangling link also counts as something occupying
    // the name.
    if (fs::exists(fs::symlink_status(target, ec))) {
      // Without a free aside name the existing dictionary would have to be overwritten, so the
      // commit stops before moving anything.
      if (aside.empty() || fs::exists(fs::symlink_status(aside, ec))) return 5;
      fs::rename(target, aside, ec);
      if (ec) return 5;
      // On the disk before the new one takes its name, so a power cut keeps one of them.
      zavo::logic::sync_dir_of(aside.string());
    }
    fs::rename(staged, target, ec);
    if (ec) {
      // Puts the earlier dictionary back under its name. A separate error code is used since there
      // may be nothing to move back.
      std::error_code e2;
      if (!aside.empty()) fs::rename(aside, target, e2);
      return 5;
    }
    zavo::logic::sync_dir_of(target.string());
  } else if (!fs::exists(target / "manifest.txt", ec)) {
    // Neither copy is whole: the earlier dictionary comes back.
    if (!aside.empty() && fs::exists(aside / "manifest.txt", ec)) fs::rename(aside, target, ec);
    // With no staged copy left a replay could not succeed, so the journal goes too.
    remove_file(commit_journal(user_dir));
    return 5;
  }
  auto ids = read_enabled(user_dir);
  // Taking the id out and appending it gives the same list however often the step is repeated: {a,
  // id, b} becomes {a, b, id} when enabled and {a, b} when not.
  std::vector<std::string> next;
  for (const auto& x : ids)
    if (x != id) next.push_back(x);
  if (enabled) next.push_back(id);
  // The journal stays on this failure, so the next call repeats the step.
  if (next != ids && !write_enabled(user_dir, next)) return 5;
  const int cst = compose(user_dir, shared_dir, compose_error);
  // Only a failed write switches the dictionary off; after other compose errors it stays enabled
  // and the error is passed on.
  const bool unwritten = cst != 0 && enabled && compose_error && *compose_error == "write_failed";
  if (unwritten) {
    // Its words could not be written (a full disk): listed as enabled it would never be
    // offered. It stays imported but off, and enabling it once there is room composes it.
    next.pop_back();
    if (write_enabled(user_dir, next)) {
      std::string ignored;
      (void)compose(user_dir, shared_dir, &ignored);
    }
  }
  // The aside copy goes before the journal, which is the only record of its name; a run killed
  // between the two simply repeats the removal.
  if (!aside.empty()) fs::remove_all(aside, ec);
  remove_file(commit_journal(user_dir));
  if (unwritten) return 5;
  // The sign separates the outcomes: positive means the commit failed, negative means the
  // dictionary is in place but compose returned an error.
  return cst == 0 ? 0 : -cst;
}

}  // namespace

bool finish_commit(const std::string& user_dir, const std::string& shared_dir) {
  sweep_temps(user_dir);
  const std::string journal = commit_journal(user_dir);
  // Without a journal there is nothing to replay, which is the usual case.
  if (!is_regular(journal)) return false;
  std::string ignored;
  const auto kv = read_kv(journal);
  // After a positive status the journal is kept only if its token is valid and the staged folder
  // is gone, that is, when the rename was done and later steps remain.
  auto token = kv.find("token");
  // Refused before anything moved: the earlier state stands, and retrying cannot help.
  if (apply_commit(user_dir, shared_dir, kv, &ignored) > 0 &&
      (token == kv.end() || !valid_name(token->second) ||
       fs::exists(P(root(user_dir)) / "staging" / token->second)))
    remove_file(journal);
  return true;
}

int commit(const std::string& user_dir, const std::string& shared_dir, const std::string& token,
           const std::string& options, std::string* out) {
  if (!valid_name(token)) return 1;
  json::Object opts;
  if (!options.empty() && !json::parse_flat_object(options, &opts, nullptr)) return 1;
  // Must come before this commit's journal is written, since both use one path, and before the
  // enabled list is read.
  finish_commit(user_dir, shared_dir);
  const fs::path staged = P(root(user_dir)) / "staging" / token;
  if (!is_regular((staged / "manifest.txt").string()) || !is_regular((staged / "entries.tsv").string()))
    return 4;
  auto manifest = read_kv((staged / "manifest.txt").string());
  bool enabled = true;
  std::string given_id;
  // Unknown keys and values of another kind are ignored; only an unusable id refuses the call.
  for (const auto& [k, v] : opts) {
    if (k == "name" && v.kind == 3) {
      std::string t = trim(v.text);
      // A blank name leaves the one chosen by the preview.
      if (!t.empty()) manifest["name"] = clean_value(t);
    } else if (k == "mode" && v.kind == 3) {
      manifest["mode"] = mode_value(v.text);
    } else if (k == "pending" && v.kind == 3) {
      manifest["pending"] = v.text == "skip" ? "skip" : "include";
    } else if (k == "enabled" && v.kind == 1) {
      enabled = v.boolean;
    } else if (k == "id" && v.kind == 3) {
      if (!valid_name(v.text) || v.text == "staging") return 1;
      given_id = v.text;
    }
  }
  if (manifest["mode"].empty()) manifest["mode"] = "supplement";
  // An id given by the caller, not a generated one, is what marks the dictionary as built in.
  if (!given_id.empty()) manifest["builtin"] = "1";
  manifest["imported_at"] = std::to_string(now_ms() / 1000);
  const std::string id = given_id.empty() ? new_id("d") : given_id;
  // The manifest must be final before the journal exists, because a replay moves the folder but
  // never edits it.
  if (!write_atomic((staged / "manifest.txt").string(), kv_text(manifest))) return 5;
  // From here the commit is all or nothing: the journal names every step, and a commit cut
  // short is finished by the next call or start.
  std::map<std::string, std::string> journal = {
      {"token", token}, {"id", id}, {"enabled", enabled ? "1" : "0"}};
  std::error_code ec;
  // The name for the earlier copy is fixed in the journal, so a replay finds the copy that the
  // first run moved. Without an earlier dictionary the key is absent.
  if (fs::exists(fs::symlink_status(P(root(user_dir)) / id, ec)))
    journal["aside"] = new_id("o") + "-" + id;
  // A failure up to here leaves the staged folder where it was, so the token can be committed
  // again.
  if (!write_atomic(commit_journal(user_dir), kv_text(journal))) return 5;
  std::string cerr;
  const int st = apply_commit(user_dir, shared_dir, journal, &cerr);
  if (st > 0) {
    // Nothing moved: the earlier state stands. Otherwise the next call finishes it.
    if (fs::exists(staged, ec)) remove_file(commit_journal(user_dir));
    return st;
  }
  *out = "{\"dict\":" + dict_json(user_dir, id, enabled) + ",\"compose\":" +
         json::quote(compose_outcome(-st, cerr)) + "}";
  return 0;
}

}  // namespace zavo::input::dicts
