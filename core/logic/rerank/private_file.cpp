#include "core/logic/rerank/private_file.h"

#include <fcntl.h>
#include <unistd.h>

#include "platform/sys/replace_file.h"

namespace zavo::logic {

void create_private(const std::string& path) {
  const int fd = zavo::sys::open_user_file(path, O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (fd >= 0) ::close(fd);
}

std::string tsv_field(const std::string& text) {
  std::string out = text;
  for (char& c : out)
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  return out;
}

}  // namespace zavo::logic
