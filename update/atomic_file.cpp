#include "update/atomic_file.h"

#include <fcntl.h>

#include "platform/sys/replace_file.h"

namespace zavo::update {

bool write_file_atomically(const std::filesystem::path& target, const std::string& bytes) {
  // Both programs save the update state: each write has a temporary file of its own, and what
  // a writer killed before its rename left goes first.
  zavo::sys::remove_dead_temps_of(target.string());
  return zavo::sys::replace_file(target.string(), bytes, {.make_folders = true});
}

std::optional<std::string> read_small_file(const std::filesystem::path& path, size_t limit) {
  // A FIFO or a device in the file's place is set aside, never waited on.
  auto text = zavo::sys::read_at_most(zavo::sys::open_user_file(path.string(), O_RDONLY), limit + 1);
  if (!text || text->size() > limit) return std::nullopt;
  return text;
}

}  // namespace zavo::update
