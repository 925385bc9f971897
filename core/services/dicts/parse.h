// Word lists a person imports: tab-separated text, librime dictionaries and cell dictionaries,
// read from memory into entries with an optional reading and weight. Nothing here looks at a
// dictionary; checking readings is the preview's work.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zavo::input::dicts {

struct ParsedEntry {
  std::string word;
  std::string reading;  // normalized; empty when the file gave none
  int64_t weight = -1;  // -1: none
};

struct ParseResult {
  std::string format;  // "txt", "rime_yaml" or "scel"; empty when the encoding was refused
  std::string title;   // cell dictionaries only
  std::vector<ParsedEntry> entries;
  uint64_t bad_lines = 0;
  std::string error;  // non-empty: the whole parse failed
};

inline constexpr size_t kMaxEntries = 3000000;
inline constexpr size_t kMaxLine = 4096;

ParseResult parse_bytes(std::string_view content, const std::string& file_name);
void parse_scel(std::string_view content, ParseResult* out);

}  // namespace zavo::input::dicts
