#include "settings/store/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "settings/store/settings_bridge.h"

namespace zavo::settings {

namespace {

// Never truncated or removed: removing a lock file would let two holders lock different files.
int openLockFile(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  // A folder the user may only read still has its writers' lock to respect.
  if (fd < 0 && errno != ENOENT) fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  return fd;
}

}  // namespace

FolderLock::FolderLock(const std::filesystem::path& lockFile, Mode mode) : fd_(openLockFile(lockFile)) {
  if (fd_ < 0) {
    throw FileError("无法写入“" + lockFile.filename().string() + "”：" + std::strerror(errno));
  }
  int rc;
  while ((rc = ::flock(fd_, mode == Mode::shared ? LOCK_SH : LOCK_EX)) != 0 && errno == EINTR) {
  }
  // A file system without locks: the writer goes on unguarded, as it must there.
  if (rc != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

std::optional<FolderLock> FolderLock::tryExclusive(const std::filesystem::path& lockFile) {
  const int fd = openLockFile(lockFile);
  if (fd < 0) return FolderLock(-1);
  int rc;
  while ((rc = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  if (rc != 0) {
    const bool held = errno == EWOULDBLOCK;
    ::close(fd);
    if (held) return std::nullopt;
    return FolderLock(-1);
  }
  return FolderLock(fd);
}

FolderLock::~FolderLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace zavo::settings
