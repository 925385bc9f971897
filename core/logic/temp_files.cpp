/*
 * Sweeps leftover temporary files out of one folder and measures room on the disk. The sweep tries
 * the fixed names first, then walks the folder for per-writer names. In both passes age or a dead
 * process only makes a file a candidate, and its lock decides whether it goes. Nothing is
 * remembered between calls, so an interrupted sweep can simply be run again.
 */
#include "core/logic/temp_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "platform/sys/replace_file.h"

namespace zavo::logic {
namespace {

constexpr time_t kPerWriterStaleSeconds = 60;
// Writers that do not take the lock finish in milliseconds; an untouched file is theirs no more.
constexpr time_t kFixedStaleSeconds = 2;

// Tells whether path still names the file open as fd, since a rename may have put another there.
// lstat makes a symbolic link compare as itself, not as its target.
bool same_file(int fd, const std::string& path) {
  struct stat a, b;
  return ::fstat(fd, &a) == 0 && ::lstat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

bool older_than(const struct stat& st, time_t seconds) {
  const time_t now = std::time(nullptr);
  // The age must exceed the limit: at exactly 60 seconds a file stays. A modification time in the
  // future gives a negative age and counts as fresh.
  return now - st.st_mtime > seconds;
}

// "<name>.tmp.<pid>.<n>" gives pid; -1 for other names.
long writer_pid(const std::string& name) {
  // The last ".tmp." counts, so "a.tmp.b.tmp.12.3" gives 12.
  const size_t at = name.rfind(".tmp.");
  if (at == std::string::npos || at == 0) return -1;
  const char* p = name.c_str() + at + 5;
  char* end = nullptr;
  errno = 0;
  const long pid = std::strtol(p, &end, 10);
  if (errno != 0 || end == p || *end != '.' || pid <= 0) return -1;
  const char* n = end + 1;
  if (*n == '\0') return -1;
  for (; *n; ++n)
    if (*n < '0' || *n > '9') return -1;
  return pid;
}

// Signal 0 delivers nothing and only checks the process. EPERM means it runs under another user,
// so ESRCH alone counts as gone.
bool process_gone(long pid) { return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH; }

// A fixed name nobody holds that has also been quiet a while: an older writer may not lock it.
bool remove_fixed_if_unheld(const std::string& path) {
  // O_NONBLOCK keeps a FIFO of this name from blocking the open.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  bool removed = false;
  struct stat st;
  // The lock comes first, so age and identity are read while no lock-taking writer can hold the
  // file.
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
      older_than(st, kFixedStaleSeconds) && same_file(fd, path)) {
    removed = ::unlink(path.c_str()) == 0;
  }
  ::close(fd);
  return removed;
}

}  // namespace

bool write_synced(int fd, std::string_view bytes) { return zavo::sys::write_all(fd, bytes) && ::fsync(fd) == 0; }

void sync_dir_of(const std::string& path) { zavo::sys::sync_folder_of(path); }

bool remove_unheld_temp(const std::string& path) { return zavo::sys::remove_unheld_temp(path); }

const std::vector<std::string>& fixed_temp_names() {
  static const std::vector<std::string> names = {
      "recent_words.tsv.tmp", "recent_pairs.tsv.tmp", "zavo_ai_breaker.txt.tmp"};
  return names;
}

int remove_stale_temp_files(const std::string& dir) {
  // An empty dir would turn the paths below into names in the root folder.
  if (dir.empty()) return 0;
  int removed = 0;
  for (const auto& name : fixed_temp_names()) {
    if (remove_fixed_if_unheld(dir + "/" + name)) ++removed;
  }
  DIR* d = ::opendir(dir.c_str());
  if (!d) return removed;
  const long self = static_cast<long>(::getpid());
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    const long pid = writer_pid(name);
    if (pid < 0) continue;
    const std::string path = dir + "/" + name;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    // Another process id that is not running, or any writer that would have renamed long ago
    // (a pid may have been reused); a writer still holding it keeps it however long it takes.
    const bool stale = (pid != self && process_gone(pid)) || older_than(st, kPerWriterStaleSeconds);
    if (stale && zavo::sys::remove_unheld_temp(path)) ++removed;
  }
  ::closedir(d);
  return removed;
}

bool free_bytes(const std::string& path, uint64_t* out) {
  struct statvfs st {};
  // On failure *out keeps its old value.
  if (::statvfs(path.c_str(), &st) != 0) return false;
  *out = static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
  return true;
}

bool free_inodes(const std::string& path, uint64_t* out) {
  struct statvfs st {};
  if (::statvfs(path.c_str(), &st) != 0 || st.f_files == 0) return false;
  *out = static_cast<uint64_t>(st.f_favail);
  return true;
}

uint64_t folder_bytes(const std::string& dir, std::string_view suffix) {
  uint64_t total = 0;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return 0;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    // The length test keeps the unsigned subtraction from wrapping. An empty suffix matches every
    // name.
    if (name.size() < suffix.size() || name.substr(name.size() - suffix.size()) != suffix) continue;
    struct stat st;
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
      total += static_cast<uint64_t>(st.st_size);
  }
  ::closedir(d);
  return total;
}

}  // namespace zavo::logic
