#include "settings/store/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/sys/file_lock.h"
#include "platform/sys/replace_file.h"
#include "settings/store/settings_bridge.h"

namespace zavo::settings {

namespace {

// Never truncated or removed: removing a lock file would let two holders lock different files.
// Opened without waiting: a FIFO or a link in its place is set aside for a new lock file; -2 for
// a name that still holds no regular file.
int openLockFile(const std::filesystem::path& path) {
  int fd = zavo::sys::open_user_file(path.string(), O_RDWR | O_CREAT, 0644, /*follow=*/false);
  // A folder the user may only read still has its writers' lock to respect.
  if (fd < 0 && errno != ENOENT && errno != EINVAL && errno != ELOOP) {
    fd = zavo::sys::open_regular(path.string(), O_RDONLY);
  }
  if (fd < 0) return errno == ELOOP || errno == EINVAL ? -2 : -1;
  return fd;
}

}  // namespace

FolderLock::FolderLock(const std::filesystem::path& lockFile, Mode mode,
                       std::chrono::milliseconds wait)
    : fd_(openLockFile(lockFile)) {
  if (fd_ == -2) {
    std::fprintf(stderr, "zavo: %s is not a regular file; going on without its lock\n",
                 lockFile.c_str());
    fd_ = -1;
    return;
  }
  if (fd_ < 0) {
    throw FileError("无法写入“" + lockFile.filename().string() + "”：" + std::strerror(errno));
  }
  const int rc = zavo::sys::lock_within(fd_, mode == Mode::shared ? LOCK_SH : LOCK_EX, wait);
  if (rc == 0) return;
  ::close(fd_);
  fd_ = -1;
  // Otherwise a file system without locks: the writer goes on unguarded, as it must there.
  if (rc != EWOULDBLOCK) return;
  if (mode == Mode::exclusive) {
    throw FileError("无法写入“" + lockFile.filename().string() + "”：另一个程序占用太久");
  }
  std::fprintf(stderr, "zavo: %s stayed locked by another program for too long; going on\n",
               lockFile.c_str());
}

std::optional<FolderLock> FolderLock::tryExclusive(const std::filesystem::path& lockFile) {
  const int fd = openLockFile(lockFile);
  if (fd < 0) return FolderLock(-1);  // no lock file, or none that anyone could hold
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
