// Byte-string helpers shared by the dictionary services: reading normalisation, UTF-8, the
// key-value state files and atomic file replacement. No operation here looks at the locale.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace zavo::input::dicts {

// Lowercase syllables of a-z joined by single spaces; empty when the text is no valid reading.
std::string normalize_reading(std::string_view text);
std::vector<std::string> split(std::string_view text, char sep);
std::string trim(std::string_view text);
// Empty when the text is not well-formed UTF-8.
std::vector<uint32_t> codepoints(std::string_view text);
// The same rule as codepoints, without building the list.
bool well_formed_utf8(std::string_view text);
// Carriage returns and line feeds become spaces, so a value stays on its line.
std::string clean_value(std::string_view text);
bool is_han(uint32_t cp);
void append_utf8(std::string& out, uint32_t cp);
// UTF-16 (little-endian unless `big_endian`) to UTF-8; stops at a 0x0000 unit.
std::string utf16_to_utf8(const unsigned char* bytes, size_t n, bool big_endian);
// The file name without ".dict.yaml", ".yaml", ".txt" or ".scel".
std::string file_stem_name(const std::string& path);

std::filesystem::path P(const std::string& s);
// The dictionaries directory of a user data directory; no file access.
std::string root(const std::string& user_dir);

// A name: 1 to 40 characters, a lowercase letter first, then lowercase letters, digits, _ or -.
bool valid_name(std::string_view s);
// A name, or "staging/" and a name.
bool valid_scope(std::string_view id);

// 1 to 18 ASCII digits and nothing else.
bool parse_count(std::string_view s, int64_t* out);

bool read_file(const std::string& path, std::string* out, uint64_t max_bytes);
// Replaces the path whole through a temporary file of its own ("<path>.tmp.<pid>.<n>"); parent
// folders are created unless `make_parents` is false. On failure the old file stays.
bool write_atomic(const std::string& path, std::string_view text, bool make_parents = true);
// Removes the temporary files of writes cut short that no writer holds (and older versions'
// "<name>.tmp"): below the dictionaries directory, and the candidate packs and patch beside it.
void sweep_temps(const std::string& user_dir);
// Lines of key=value; with `list` and `list_key`, lines of that key are collected in order.
std::map<std::string, std::string> read_kv(const std::string& path,
                                           std::vector<std::string>* list = nullptr,
                                           const char* list_key = nullptr);
bool is_regular(const std::string& path);
// Deletes one file; true when it was there and is gone.
bool remove_file(const std::string& path);

}  // namespace zavo::input::dicts
