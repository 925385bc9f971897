#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace zavo::update {

// Replaces the target with `bytes` through a temporary file of this write's own, so a reader
// sees one whole version even while the other program writes it too. The folder is created
// first. On failure the old target stays; false is returned.
bool write_file_atomically(const std::filesystem::path& target, const std::string& bytes);

// The whole file when it is a regular file no larger than `limit` bytes.
std::optional<std::string> read_small_file(const std::filesystem::path& path, size_t limit);

}  // namespace zavo::update
