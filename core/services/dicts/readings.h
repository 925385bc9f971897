// Reading correction of one imported entry, the source-weight map, and the small rules the
// composer and the import parsers share.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/services/dicts/store.h"

namespace zavo::input::dicts {

// 0 changed; 1 bad id; 4 entries, main dictionary or entry missing; 5 write failed;
// 6 reading not legal ({"error":"invalid_reading"} in *out). *out is {"reading":...} on 0.
int set_reading(const std::string& user_dir, const std::string& shared_dir, const std::string& id,
                const std::string& word, const std::string& old_reading,
                const std::string& new_reading, std::string* out);

int64_t scale_source_weight(int64_t w);
// Installs the points, or empties the map when they break a rule.
void set_source_weight_map(const std::vector<std::pair<double, double>>& points);

namespace detail {
bool reading_legal(const MainDict& main, const std::string& reading, size_t han, size_t n);
std::string mode_of(const std::map<std::string, std::string>& manifest);
std::string pending_of(const std::map<std::string, std::string>& manifest);
// Trims `word` in place; true when it may be imported.
bool clean_word(std::string& word);
}  // namespace detail

}  // namespace zavo::input::dicts
