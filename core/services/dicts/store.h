// One imported dictionary's entries ("entries.tsv") and the main dictionary summary that
// imports are measured against.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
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

// The process-wide main dictionary name, "rime_ice" until a valid name replaces it.
const std::string& main_dict();
void set_main_dict(const std::string& name);

// The file in the user data directory when it holds it as a regular file, else in the shared one.
std::string resolve(const std::string& user_dir, const std::string& shared_dir,
                    const std::string& name);

// Fails with "main_dict_missing" or "main_dict_empty".
bool load_main(const std::string& user_dir, const std::string& shared_dir,
               const std::set<std::string>& wanted, MainDict* out, std::string* error);

}  // namespace zavo::input::dicts
