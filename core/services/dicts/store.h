// One imported dictionary's entries ("entries.tsv") and the main dictionary summary that
// imports are measured against.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zavo::input::dicts {

struct Entry {
  std::string word;
  std::string reading;  // syllables separated by single spaces
  int64_t weight = -1;  // negative: none
  std::string source;   // where the reading came from
  bool low = false;     // low-confidence reading
  std::string flags;    // comma-separated markers
};

bool load_entries(const std::string& path, std::vector<Entry>* out);
bool save_entries(const std::string& path, const std::vector<Entry>& entries);

struct MainDict {
  std::set<std::string> syllables;
  std::map<std::string, std::vector<std::pair<std::string, int64_t>>> words;
  std::map<std::string, std::vector<std::pair<std::string, int64_t>>> chars;
  int64_t weight_supplement = 0;
  int64_t weight_common = 0;
  std::string signature;
};

// Enabled dictionary ids in composition order: trimmed, valid, first occurrence only.
std::vector<std::string> read_enabled(const std::string& user_dir);
bool write_enabled(const std::string& user_dir, const std::vector<std::string>& ids);
bool is_builtin_dict(const std::string& id, const std::map<std::string, std::string>& manifest);
std::string mode_value(const std::string& requested);
// Every key in byte order, "key=value" lines.
std::string kv_text(const std::map<std::string, std::string>& kv);

// The process-wide main dictionary name, "rime_ice" until a valid name replaces it.
const std::string& main_dict();
void set_main_dict(const std::string& name);

// The file in the user data directory when it holds it as a regular file, else in the shared one.
std::string resolve(const std::string& user_dir, const std::string& shared_dir,
                    const std::string& name);

// Fails with "main_dict_missing" or "main_dict_empty".
// With `short_words`, every word of 2 to 4 code points joins `words` as well: an import asks for
// runs of its words, and only those the main dictionary holds can be found anyway.
bool load_main(const std::string& user_dir, const std::string& shared_dir,
               const std::set<std::string>& wanted, MainDict* out, std::string* error,
               bool short_words = false);
// The same with the wanted words given as a sorted list of views.
bool load_main(const std::string& user_dir, const std::string& shared_dir,
               const std::vector<std::string_view>& wanted_sorted, MainDict* out,
               std::string* error, bool short_words);

}  // namespace zavo::input::dicts
