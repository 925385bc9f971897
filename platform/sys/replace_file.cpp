#include "platform/sys/replace_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/sys/file_lock.h"

namespace zavo::sys {
namespace {

// Where nothing locks, how long (seconds) a dead-looking writer's temporary file is left alone.
constexpr time_t kUnlockedTempQuiet = 60;

bool same_file(int fd, const std::string& path) {
  struct stat a, b;
  return ::fstat(fd, &a) == 0 && ::lstat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

std::string folder_of(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string name_of(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool all_digits(std::string_view s) {
  if (s.empty() || s.size() > 10) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// The writer's pid in "<target><tag>.<pid>.<n>" (0 when the name holds none).
long writer_of(std::string_view name) {
  const size_t dot = name.find_last_of('.');
  if (dot == std::string_view::npos || !all_digits(name.substr(dot + 1))) return 0;
  const std::string_view head = name.substr(0, dot);
  const size_t pid_dot = head.find_last_of('.');
  if (pid_dot == std::string_view::npos || !all_digits(head.substr(pid_dot + 1))) return 0;
  return std::stol(std::string(head.substr(pid_dot + 1)));
}

// A new temporary file beside path, locked; -1 (errno set) when none can be made.
int open_temp(const std::string& path, const ReplaceOptions& options, std::string& made) {
  static std::atomic<unsigned long> counter{0};
  const std::string stem = path + options.tag + "." + std::to_string(::getpid()) + ".";
  // Owner-only until the rights are set: nobody else can open it in between.
  const mode_t create = options.exact_mode ? 0600 : static_cast<mode_t>(options.mode);
  for (int attempt = 0; attempt < 100; ++attempt) {
    made = stem + std::to_string(counter.fetch_add(1));
    const int fd = ::open(made.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, create);
    // A name left by an earlier process with our pid.
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return -1;
    int rc;
    while ((rc = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
    }
    // Where nothing can be locked the file is this writer's alone, as its name is; a sweep
    // there tells a dead writer's file by the pid in its name.
    if (rc != 0 && lock_unsupported(errno)) rc = 0;
    // A sweep may have removed the name between the open and the lock.
    if (rc == 0 && same_file(fd, made)) return fd;
    const int why = errno;
    const bool ours = rc != 0 && same_file(fd, made);
    ::close(fd);
    if (rc != 0) {
      if (ours) ::unlink(made.c_str());
      errno = why;
      return -1;
    }
  }
  errno = EEXIST;
  return -1;
}

bool fail(int* error, int why) {
  if (error) *error = why;
  errno = why;
  return false;
}

}  // namespace

int open_regular(const std::string& path, int flags, unsigned mode, bool follow) {
  // O_NONBLOCK: opening a FIFO planted in place of the file must not wait for its other end.
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (follow ? 0 : O_NOFOLLOW),
                        mode_t(mode));
  if (fd < 0) return -1;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    errno = EINVAL;
    return -1;
  }
  const int fl = ::fcntl(fd, F_GETFL);
  if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  return fd;
}

std::optional<std::string> read_at_most(int fd, size_t limit) {
  if (fd < 0) return std::nullopt;
  std::string out;
  char buf[65536];
  bool failed = false;
  while (out.size() < limit) {
    const ssize_t n = ::read(fd, buf, std::min(sizeof buf, limit - out.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failed = true;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  if (failed) return std::nullopt;
  return out;
}

bool set_aside_if_odd(const std::string& path, const std::string& shown, bool follow) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return false;
  // A link to a regular file is the user's own; one to nothing stands for a missing file.
  if (follow && S_ISLNK(st.st_mode) && (::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)))
    return false;
  // A folder where the user keeps a file of theirs holds nobody: opening it fails at once, and
  // it stays the user's.
  if (follow && S_ISDIR(st.st_mode)) return false;
  const std::string aside = path + ".aside";
  std::error_code ec;
  std::filesystem::remove_all(aside, ec);
  if (::rename(path.c_str(), aside.c_str()) != 0) return false;
  // Another process may have set the odd file aside and made a regular one in its place between
  // the look and the rename: that one goes back (unless yet another was made meanwhile).
  if (::lstat(aside.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    if (::link(aside.c_str(), path.c_str()) == 0) ::unlink(aside.c_str());
    return false;
  }
  const std::string& name = shown.empty() ? path : shown;
  std::fprintf(stderr, "zavo: %s is not a regular file; set aside as %s.aside\n", name.c_str(),
               name.c_str());
  return true;
}

int open_user_file(const std::string& path, int flags, unsigned mode, bool follow,
                   const std::string& shown) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    const int fd = open_regular(path, flags, mode, follow);
    if (fd >= 0) return fd;
    const int why = errno;
    if (why == ENOENT) return -1;
    set_aside_if_odd(path, shown, follow);
    // Tried again when the name now holds a regular file or nothing (set aside here or by
    // another process): a second process meeting the odd file opens the one made in its place.
    struct stat st;
    const bool usable = ::lstat(path.c_str(), &st) != 0
                            ? errno == ENOENT
                            : S_ISREG(st.st_mode) || (follow && links_to_regular_file(path));
    if (!usable || (why != EINVAL && why != ELOOP && why != EISDIR && why != ENXIO)) {
      errno = why;
      return -1;
    }
  }
  return -1;
}

bool links_to_regular_file(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && ::stat(path.c_str(), &st) == 0 &&
         S_ISREG(st.st_mode);
}

std::string through_links(const std::string& path) {
  std::string at = path;
  for (int hop = 0; hop < 40; ++hop) {
    struct stat st;
    if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
    std::error_code ec;
    const std::filesystem::path to = std::filesystem::read_symlink(at, ec);
    if (ec) return at;
    at = to.is_absolute() ? to.string() : (std::filesystem::path(folder_of(at)) / to).string();
  }
  return at;
}

std::string write_failure_words(int err, const std::string& path) {
  switch (err) {
    case ENOSPC: {
      struct statvfs vfs;
      const std::string dir = path.empty() ? std::string(".") : folder_of(path);
      if (::statvfs(dir.c_str(), &vfs) == 0 && vfs.f_files > 0 && vfs.f_favail == 0)
        return "磁盘上已无法再建新文件（文件数已满）";
      return "磁盘空间已满";
    }
    case EDQUOT:
      return "已超出磁盘配额";
    case EFBIG:
      return "文件超出了允许的大小";
    case EROFS:
      return "磁盘是只读的";
    case EACCES:
    case EPERM:
      return "没有写入的权限";
    case EWOULDBLOCK:
      return "另一个程序正占用设置";
    default:
      return std::strerror(err);
  }
}

bool write_all(int fd, std::string_view bytes) {
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      errno = EIO;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

void sync_folder_of(const std::string& path) {
  const int fd = ::open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

bool replace_file_with(const std::string& asked_path, const std::function<bool(int fd)>& fill,
                       const ReplaceOptions& asked, int* error) {
  ReplaceOptions options = asked;
  const std::string path = options.through_links ? through_links(asked_path) : asked_path;
  struct stat st;
  if (options.keep_mode && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    options.mode = st.st_mode & 07777;
    options.exact_mode = true;
  }
  // A link's target in a folder not there now (a disk not mounted yet) is missing for now: no
  // folder is made for it elsewhere, and the link stays.
  if (options.make_folders && path == asked_path) {
    std::error_code ec;
    std::filesystem::create_directories(folder_of(path), ec);
  }
  std::string tmp;
  const int fd = open_temp(path, options, tmp);
  if (fd < 0) return fail(error, errno);
  // A copy of another file's rights may be wider than the umask lets open give.
  bool ok = !options.exact_mode || ::fchmod(fd, static_cast<mode_t>(options.mode)) == 0;
  errno = 0;
  if (ok && !fill(fd)) {
    ok = false;
    if (errno == 0) errno = EIO;
  }
  ok = ok && ::fsync(fd) == 0;
  // Renamed while still locked, so a sweep never takes a file that is about to be renamed.
  ok = ok && ::rename(tmp.c_str(), path.c_str()) == 0;
  int why = errno;
  if (!ok) ::unlink(tmp.c_str());
  if (::close(fd) != 0 && ok) {
    ok = false;
    why = errno;
  }
  if (!ok) return fail(error, why ? why : EIO);
  sync_folder_of(path);
  return true;
}

bool replace_file(const std::string& path, std::string_view bytes, const ReplaceOptions& options,
                  int* error) {
  return replace_file_with(path, [bytes](int fd) { return write_all(fd, bytes); }, options, error);
}

bool is_replace_temp(std::string_view name, std::string_view tag) {
  // "<target><tag>.<pid>.<n>"
  const size_t dot = name.find_last_of('.');
  if (dot == std::string_view::npos || dot + 1 == name.size()) return false;
  const auto digits = [](std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
      if (c < '0' || c > '9') return false;
    return true;
  };
  if (!digits(name.substr(dot + 1))) return false;
  const std::string_view head = name.substr(0, dot);
  const size_t pid_dot = head.find_last_of('.');
  if (pid_dot == std::string_view::npos || !digits(head.substr(pid_dot + 1))) return false;
  const std::string_view stem = head.substr(0, pid_dot);
  return stem.size() > tag.size() && stem.substr(stem.size() - tag.size()) == tag;
}

bool remove_unheld_temp(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  bool removed = false;
  struct stat st;
  bool unheld = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  if (!unheld && lock_unsupported(errno)) {
    // No writer holds anything here: one whose pid runs no process is gone, once its file has
    // not changed for a while. A writer in another pid namespace has a pid that means nothing
    // here, and its save takes moments.
    const long pid = writer_of(name_of(path));
    unheld = pid > 0 && pid != ::getpid() && ::kill(static_cast<pid_t>(pid), 0) != 0 &&
             errno == ESRCH && ::fstat(fd, &st) == 0 &&
             ::time(nullptr) - st.st_mtime > kUnlockedTempQuiet;
  }
  // The name is checked again under the lock: a writer renames before it lets go.
  if (unheld && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && same_file(fd, path)) {
    removed = ::unlink(path.c_str()) == 0;
  }
  ::close(fd);
  return removed;
}

int remove_dead_temps_of(const std::string& target, std::string_view tag) {
  const std::string dir = folder_of(target);
  const std::string prefix = name_of(target) + std::string(tag) + ".";
  DIR* d = ::opendir(dir.c_str());
  if (!d) return 0;
  int removed = 0;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name.compare(0, prefix.size(), prefix) != 0 || !is_replace_temp(name, tag)) continue;
    if (remove_unheld_temp(dir + "/" + std::string(name))) ++removed;
  }
  ::closedir(d);
  return removed;
}

int remove_leftover_temps_of(const std::string& target, std::chrono::seconds old_names_after) {
  int removed = remove_dead_temps_of(target);
  const std::string dir = folder_of(target);
  const std::string prefix = "." + name_of(target) + ".";
  constexpr size_t kRandomPart = 6;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return removed;
  const time_t now = ::time(nullptr);
  std::vector<std::string> old;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name.size() != prefix.size() + kRandomPart || name.compare(0, prefix.size(), prefix) != 0)
      continue;
    const std::string path = dir + "/" + std::string(name);
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (old_names_after.count() == 0 || now - st.st_mtime > old_names_after.count()) old.push_back(path);
  }
  ::closedir(d);
  for (const auto& path : old) removed += ::unlink(path.c_str()) == 0 ? 1 : 0;
  return removed;
}

}  // namespace zavo::sys
