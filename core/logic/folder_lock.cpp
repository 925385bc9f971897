#include "core/logic/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

namespace zavo::logic {

bool lock_unsupported(int err) { return err == ENOLCK || err == EOPNOTSUPP || err == ENOSYS; }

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

FileLock::FileLock(const std::string& path, bool exclusive, std::chrono::milliseconds wait) {
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd_ < 0) return;
  const auto until = std::chrono::steady_clock::now() + wait;
  for (;;) {
    if (::flock(fd_, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0) {
      state_ = State::held;
      return;
    }
    const int err = errno;
    if (lock_unsupported(err)) {
      note_unlockable(path, err);
      state_ = State::unlockable;
      return;
    }
    if ((err != EWOULDBLOCK && err != EINTR) || std::chrono::steady_clock::now() >= until) {
      state_ = State::busy;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);  // lets go of the lock
}

}  // namespace zavo::logic
