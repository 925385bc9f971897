/*
 * Reads and writes the dictionary store's text files and loads the main dictionary with the tables
 * it imports. load_main resolves each table to the user's copy or the shared one, scans its rows
 * into syllables, character readings and word readings, then derives two reference weights and a
 * signature. The main dictionary's name is process-wide state, so set_main_dict must run before
 * the load it is meant to affect. Rows that cannot be used are skipped rather than failing the
 * read, and the writers hand their whole text to write_atomic.
 */
#include "core/services/dicts/store.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <system_error>

#include "core/services/dicts/text.h"

namespace zavo::input::dicts {

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kMainDictMax = 268435456;

std::string& main_name() {
  static std::string name = "rime_ice";
  return name;
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Collects the list items under "import_tables:" from the header, which ends at a line starting
// with "...". Items may be indented or not, and a trailing comment is cut: "  - a/b # note" gives
// "a/b".
std::vector<std::string> import_tables(std::string_view text) {
  std::vector<std::string> out;
  bool in_section = false;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? text.npos : nl - pos);
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (starts_with(line, "...")) break;
    if (starts_with(line, "import_tables:")) {
      in_section = true;
      continue;
    }
    if (!in_section) continue;
    std::string t = trim(line);
    if (t.empty() || t[0] == '#') continue;
    if (starts_with(t, "- ")) {
      std::string name = trim(std::string_view(t).substr(2));
      size_t hash = name.find('#');
      if (hash != std::string::npos) name = trim(std::string_view(name).substr(0, hash));
      // The name is later joined to a folder path, so one holding ".." or starting with '/' is
      // dropped.
      if (!name.empty() && name.find("..") == std::string::npos && name[0] != '/')
        out.push_back(name);
      continue;
    }
    // Only an unindented line that is no item closes the list; other indented lines are passed
    // over.
    if (line[0] != ' ') in_section = false;
  }
  return out;
}

// FNV-1a over bytes. `h` carries on between calls, so consecutive calls hash the strings as if
// joined. The unsigned char keeps bytes above 0x7F from being sign-extended into the high bits.
void fnv(uint64_t& h, std::string_view s) {
  for (unsigned char c : s) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
}

// Heaviest first; the sort is stable, so equal weights stay in file order.
void by_weight(std::vector<std::pair<std::string, int64_t>>& v) {
  std::stable_sort(v.begin(), v.end(), [](const auto& a, const auto& b) {
    return a.second > b.second;
  });
}

}  // namespace

// Appends to *out without clearing it. Only a failed read gives false, so a file with no usable
// row still gives true.
bool load_entries(const std::string& path, std::vector<Entry>* out) {
  std::string text;
  if (!read_file(path, &text, kMainDictMax)) return false;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    auto f = split(line, '\t');
    if (f.size() < 6) continue;
    Entry e;
    e.word = f[0];
    e.reading = f[1];
    int64_t w;
    // A weight that does not parse leaves the Entry's default in place.
    if (parse_count(f[2], &w)) e.weight = w;
    e.source = f[3];
    e.low = f[4] == "low";
    e.flags = f[5];
    out->push_back(std::move(e));
  }
  return true;
}

bool save_entries(const std::string& path, const std::vector<Entry>& entries) {
  std::string text = "# 词\t读音\t来源权重\t读音来源\t置信度\t标记\n";
  for (const auto& e : entries) {
    text += e.word;
    text += '\t';
    text += e.reading;
    text += '\t';
    // A negative weight is written as an empty column.
    if (e.weight >= 0) text += std::to_string(e.weight);
    text += '\t';
    text += e.source;
    text += '\t';
    text += e.low ? "low" : "high";
    text += '\t';
    text += e.flags;
    text += '\n';
  }
  return write_atomic(path, text);
}

std::vector<std::string> read_enabled(const std::string& user_dir) {
  std::vector<std::string> ids;
  std::string text;
  if (!read_file((P(root(user_dir)) / "enabled.txt").string(), &text, 1 << 20)) return ids;
  std::set<std::string> seen;
  for (const auto& line : split(text, '\n')) {
    std::string id = trim(line);
    // A repeated id keeps its first position, and "staging" is never returned as a dictionary.
    if (valid_name(id) && id != "staging" && seen.insert(id).second) ids.push_back(id);
  }
  return ids;
}

bool write_enabled(const std::string& user_dir, const std::vector<std::string>& ids) {
  std::string text;
  for (const auto& id : ids) text += id + "\n";
  return write_atomic((P(root(user_dir)) / "enabled.txt").string(), text);
}

// An id counts as imported only when it is 'd' followed by at least eight lowercase hex digits,
// such as "d12ab34cd", and the manifest lacks builtin=1. Everything else is built in.
bool is_builtin_dict(const std::string& id, const std::map<std::string, std::string>& manifest) {
  auto it = manifest.find("builtin");
  if (it != manifest.end() && it->second == "1") return true;
  if (id.size() < 9 || id[0] != 'd') return true;
  for (size_t i = 1; i < id.size(); ++i) {
    const char c = id[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return true;
  }
  return false;
}

std::string mode_value(const std::string& requested) {
  return requested == "common" || requested == "source" ? requested : "supplement";
}

// The map iterates in key order, so equal maps give identical text.
std::string kv_text(const std::map<std::string, std::string>& kv) {
  std::string t;
  for (const auto& [k, v] : kv) t += k + "=" + v + "\n";
  return t;
}

const std::string& main_dict() { return main_name(); }

void set_main_dict(const std::string& name) {
  if (valid_name(name)) main_name() = name;
}

// The user's copy wins over the shared one. The shared path is returned without a check, so
// callers must handle a file that is not there.
std::string resolve(const std::string& user_dir, const std::string& shared_dir,
                    const std::string& name) {
  if (!user_dir.empty()) {
    std::string p = (P(user_dir) / name).string();
    if (is_regular(p)) return p;
  }
  return (P(shared_dir) / name).string();
}

namespace {

template <typename Wanted>
bool load_main_impl(const std::string& user_dir, const std::string& shared_dir,
                    const Wanted& wanted, MainDict* out, std::string* error, bool short_words) {
  std::string main_path = resolve(user_dir, shared_dir, main_dict() + ".dict.yaml");
  std::string text;
  if (!read_file(main_path, &text, kMainDictMax)) {
    if (error) *error = "main_dict_missing";
    return false;
  }
  std::vector<std::string> files{main_path};
  // Imports are followed one level deep: an imported table's own import list is not read.
  for (const auto& t : import_tables(text)) files.push_back(resolve(user_dir, shared_dir, t + ".dict.yaml"));
  // The text may be up to kMainDictMax bytes and the loop below reads this file again, so it is
  // released first.
  text.clear();
  text.shrink_to_fit();

  uint64_t h = 0x14650fb0739d0383ULL;
  fnv(h, "1");
  std::vector<int64_t> sample;
  for (const auto& file : files) {
    std::error_code ec;
    uintmax_t size = fs::file_size(P(file), ec);
    if (ec) continue;
    // The signature covers each file's path and size, not its contents, in load order.
    fnv(h, file);
    fnv(h, "\t");
    fnv(h, std::to_string(size));
    std::string text;
    if (!read_file(file, &text, kMainDictMax)) continue;
    std::istringstream in(text);
    std::string line;
    bool body = false;
    while (std::getline(in, line)) {
      if (!body) {
        // Rows start after the "..." line; that line itself is not parsed.
        body = starts_with(line, "...");
        continue;
      }
      if (line.empty() || line[0] == '#') continue;
      if (line.back() == '\r') line.pop_back();
      size_t t1 = line.find('\t');
      if (t1 == std::string::npos) continue;
      size_t t2 = line.find('\t', t1 + 1);
      std::string word = line.substr(0, t1);
      std::string code = line.substr(t1 + 1, t2 == std::string::npos ? std::string::npos : t2 - t1 - 1);
      int64_t weight = 0;
      if (t2 != std::string::npos && !parse_count(trim(std::string_view(line).substr(t2 + 1)), &weight))
        weight = 0;
      size_t pieces = 0;
      bool valid = true;
      for (const auto& piece : split(code, ' ')) {
        if (piece.empty()) continue;
        for (char c : piece)
          if (c < 'a' || c > 'z') valid = false;
        if (!valid) break;
        ++pieces;
        out->syllables.insert(piece);
      }
      if (!valid || pieces == 0) continue;
      auto cps = codepoints(word);
      // `chars` takes only single Han characters with one syllable. A wanted single character goes
      // into `words` as well.
      if (cps.size() == 1 && is_han(cps[0]) && pieces == 1) out->chars[word].emplace_back(code, weight);
      // Every valid row of two or more code points is sampled, whether or not its word is kept, so
      // the reference weights do not depend on `wanted`.
      if (cps.size() >= 2) sample.push_back(weight);
      if ((short_words && cps.size() >= 2 && cps.size() <= 4) || wanted(word))
        out->words[word].emplace_back(code, weight);
    }
  }
  // Without syllables no reading could be found legal, so this counts as a failed load.
  if (out->syllables.empty()) {
    if (error) *error = "main_dict_empty";
    return false;
  }
  if (!sample.empty()) {
    std::sort(sample.begin(), sample.end());
    double n1 = static_cast<double>(sample.size() - 1);
    // The median and the 90th percentile, by index: 11 sorted weights give n1 = 10 and positions 5
    // and 9. With no sample both fields stay as they were.
    out->weight_supplement = sample[static_cast<size_t>(n1 * 0.5)];
    out->weight_common = sample[static_cast<size_t>(n1 * 0.9)];
  }
  for (auto& [w, list] : out->words) by_weight(list);
  for (auto& [w, list] : out->chars) by_weight(list);
  // Sixteen zero-padded digits and the terminating NUL.
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
  out->signature = hex;
  return true;
}

}  // namespace

bool load_main(const std::string& user_dir, const std::string& shared_dir,
               const std::set<std::string>& wanted, MainDict* out, std::string* error,
               bool short_words) {
  return load_main_impl(user_dir, shared_dir,
                        [&](const std::string& w) { return wanted.count(w) > 0; }, out, error,
                        short_words);
}

// `wanted_sorted` must be in ascending string_view order, or the binary search misses words. The
// strings behind the views must outlive the call.
bool load_main(const std::string& user_dir, const std::string& shared_dir,
               const std::vector<std::string_view>& wanted_sorted, MainDict* out,
               std::string* error, bool short_words) {
  return load_main_impl(user_dir, shared_dir,
                        [&](const std::string& w) {
                          return std::binary_search(wanted_sorted.begin(), wanted_sorted.end(),
                                                    std::string_view(w));
                        },
                        out, error, short_words);
}

}  // namespace zavo::input::dicts
