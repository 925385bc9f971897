// Small text and file helpers of the settings service.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zavo::input::settings {

// Without leading and trailing bytes 0x09..0x0D and 0x20.
std::string strip(std::string_view s);
// Trimmed, then one pair of matching outer double quotes or apostrophes removed.
std::string unquote(std::string_view s);
// Lines split at "\n", one trailing "\r" removed from each; no empty line after a final "\n".
std::vector<std::string> split_lines(std::string_view text);
// Settings files are small; a larger one is refused rather than read.
constexpr size_t kMaxSettingsFileBytes = 16u << 20;
// A regular file of at most kMaxSettingsFileBytes, read whole; false for anything else (a FIFO
// or a device planted in its place is refused without being read).
bool read_file(const std::string& path, std::string* out);
// Writes a temporary file of this writer's own beside path, flushes it and renames it over path;
// the old file stays on any failure and no temporary file is left.
bool write_atomic(const std::string& path, std::string_view text);
// An apostrophe-quoted YAML scalar.
std::string yaml_sq(std::string_view s);
bool is_directory(const std::string& path);
// Any file type at the path (a status error counts as absent).
bool path_exists(const std::string& path);
std::string join_path(const std::string& dir, std::string_view name);

}  // namespace zavo::input::settings
