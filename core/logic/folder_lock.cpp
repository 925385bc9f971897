#include "core/logic/folder_lock.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace zavo::logic {

void note_unlockable(const std::string& path, int err) {
  static std::atomic<bool> said{false};
  if (said.exchange(true)) return;
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
  std::fprintf(stderr,
               "zavo: the folder %s cannot be locked (%s); this process builds and writes there "
               "as if it were the only one\n",
               folder.c_str(), std::strerror(err));
}

}  // namespace zavo::logic
