#include "update/atomic_file.h"

#include <fstream>
#include <sstream>

#include "platform/sys/replace_file.h"

namespace zavo::update {

bool write_file_atomically(const std::filesystem::path& target, const std::string& bytes) {
  // Both programs save the update state: each write has a temporary file of its own, and what
  // a writer killed before its rename left goes first.
  zavo::sys::remove_dead_temps_of(target.string());
  return zavo::sys::replace_file(target.string(), bytes, {.make_folders = true});
}

std::optional<std::string> read_small_file(const std::filesystem::path& path, size_t limit) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec || size > limit) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace zavo::update
