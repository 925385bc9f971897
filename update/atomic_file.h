#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace zavo::update {

// Writes `bytes` to "<target>.tmp" beside the target, flushes it and renames it over the
// target, so a reader sees the old file or the new one, never a part. The folder is created
// first. On failure the temporary file is removed and the old target stays; false is returned.
bool write_file_atomically(const std::filesystem::path& target, const std::string& bytes);

// The whole file when it is a regular file no larger than `limit` bytes.
std::optional<std::string> read_small_file(const std::filesystem::path& path, size_t limit);

}  // namespace zavo::update
