#pragma once

// Small helpers shared by the personal tables: tab fields, digit checks and
// numbers that read and print the same under every locale, and the compaction
// of an append-only table.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/logic/files.h"

namespace zavo::logic::memory {

// Pieces between tabs; k tabs give k + 1 fields, empty ones included.
std::vector<std::string_view> split_tabs(std::string_view line);
bool all_digits(std::string_view s);  // non-empty, '0'..'9' only
// Whole-string decimal seconds; nothing on overflow or any stray byte.
std::optional<int64_t> parse_time(std::string_view s);
// Whole-string decimal number, C locale.
std::optional<double> parse_number(std::string_view s);
// Six significant digits in the C locale, never in exponent form (0.5, 2, 1000000, 0.00001).
std::string fmt_g(double v);
// Seconds cut down to a whole minute.
int64_t minute_of(int64_t t);

// Keeps the newest `keep` records; old lines and the surplus go to the archive
// first, and only once they are kept there is the table rewritten.
template <typename Record, typename Format>
void compact(const std::string& path, const std::vector<std::string>& old_lines,
             const std::vector<Record>& records, size_t keep, Format format) {
  if (records.size() <= keep && old_lines.empty()) return;
  const size_t drop = records.size() > keep ? records.size() - keep : 0;
  std::vector<std::string> dropped = old_lines;
  for (size_t i = 0; i < drop; ++i) dropped.push_back(format(records[i]));
  if (!archive_append(path, dropped)) return;
  std::string text;
  for (size_t i = drop; i < records.size(); ++i) {
    text += format(records[i]);
    text.push_back('\n');
  }
  write_file_atomic(path, text);
}

}  // namespace zavo::logic::memory
