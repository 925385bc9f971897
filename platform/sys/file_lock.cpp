/*
 * Offers two ways to keep processes apart, each waiting for a bounded time by trying again every
 * 20 ms. One polls flock; the other makes a claim file whose text names its maker. To judge a
 * claim left by someone else, the code compares that text with what /proc says about the pid now.
 * A claim found dead is renamed away before it is deleted, because several processes may be
 * cleaning up at once.
 */
#include "platform/sys/file_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <thread>

#include "platform/sys/replace_file.h"

namespace zavo::sys {

bool lock_unsupported(int err) { return err == ENOLCK || err == EOPNOTSUPP || err == ENOSYS; }

int lock_within(int fd, int op, std::chrono::milliseconds wait) {
  const auto until = std::chrono::steady_clock::now() + wait;
  for (;;) {
    // Tried before the clock is looked at, so a wait of zero still makes one attempt.
    if (::flock(fd, op | LOCK_NB) == 0) return 0;
    const int err = errno;
    if (err == EINTR) continue;
    if (err != EWOULDBLOCK) return err;
    if (std::chrono::steady_clock::now() >= until) return EWOULDBLOCK;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

namespace {

// A claim still being written when its maker was stopped or killed: judged by its age.
constexpr std::chrono::seconds kUnwrittenClaimAge{60};

// An unreadable file gives the same empty text as an empty one; callers then find no fields in it.
std::string small_file(const std::string& path) {
  const int fd = open_regular(path, O_RDONLY, 0, /*follow=*/true);
  if (fd < 0) return {};
  std::string out;
  char buf[512];
  for (ssize_t n; out.size() < 4096 && ((n = ::read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR));)
    if (n > 0) out.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return out;
}

std::string process_start(long pid) {
  const std::string stat = small_file("/proc/" + std::to_string(pid) + "/stat");
  // The name in parentheses may hold spaces; the start is the 20th field after it.
  size_t at = stat.rfind(')');
  // The first space found precedes the state, which is field 3 of the line, so the 20th precedes
  // field 22, the start time. Searching from the last parenthesis also copes with a name that
  // contains one.
  for (int field = 0; field < 20 && at != std::string::npos; ++field) at = stat.find(' ', at + 1);
  if (at == std::string::npos) return {};
  return stat.substr(at + 1, stat.find(' ', at + 1) - at - 1);
}

std::string pid_namespace() {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/ns/pid", ec).string();
}

std::string field(const std::string& text, const std::string& key) {
  std::istringstream in(text);
  // The key must begin the line and be followed by "=": with "pid=12" and "start=99", the key
  // "start" gives "99".
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
  return {};
}

// Fills seen before judging, so that try_claim can later tell whether the file it moved is the one
// judged here. A missing file counts as not held.
bool held_by_other(const std::string& path, std::chrono::seconds foreign_age, struct stat* seen) {
  if (::lstat(path.c_str(), seen) != 0) return false;
  const auto age = std::chrono::system_clock::now() -
                   std::chrono::system_clock::from_time_t(seen->st_mtime);
  const std::string text = small_file(path);
  long pid = 0;
  try {
    pid = std::stol(field(text, "pid"));
  } catch (...) {
    // No number could be read for the pid, so only the file's age is left to go by.
    return age < kUnwrittenClaimAge;
  }
  if (field(text, "ns") != pid_namespace()) return age < foreign_age;
  // A claim with this process's own pid does not count as held, so try_claim replaces it. Zero and
  // negative values are kept from kill, where they would address process groups.
  if (pid <= 0 || pid == ::getpid()) return false;
  // Signal 0 only asks whether the pid exists; EPERM means it does, under another user.
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return false;
  // The same pid with another start time is a later process that was given the number again.
  return process_start(pid) == field(text, "start");
}

// 0 made; EWOULDBLOCK held by a live process; else why none could be made.
int try_claim(const std::string& path, std::chrono::seconds foreign_age) {
  const std::string text = "pid=" + std::to_string(::getpid()) + "\nstart=" +
                           process_start(::getpid()) + "\nns=" + pid_namespace() + "\n";
  for (int attempt = 0; attempt < 3; ++attempt) {
    // O_EXCL lets only one process create the name; the rest get EEXIST and go on to judge the
    // claim that is there.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd >= 0) {
      const bool ok = write_all(fd, text) && ::fsync(fd) == 0;
      const int why = errno;
      ::close(fd);
      if (ok) return 0;
      ::unlink(path.c_str());
      return why ? why : EIO;
    }
    if (errno != EEXIST) return errno;
    // Something other than a regular file was moved out of the way, so the name can be tried
    // again.
    if (set_aside_if_odd(path)) continue;
    struct stat seen;
    if (held_by_other(path, foreign_age, &seen)) return EWOULDBLOCK;
    // A gone maker's claim, moved to a name of this process's own first: a fresh claim another
    // process made in between goes back.
    const std::string mine = path + ".gone." + std::to_string(::getpid());
    if (::rename(path.c_str(), mine.c_str()) != 0) continue;
    struct stat moved;
    // Say the claim judged dead was inode 5, but another process replaced it with inode 6 before
    // the rename: the numbers differ, so the live claim was taken by mistake.
    if (::lstat(mine.c_str(), &moved) == 0 && (moved.st_ino != seen.st_ino || moved.st_dev != seen.st_dev)) {
      // link fails when the name exists, where a rename back would overwrite a newer claim.
      if (::link(mine.c_str(), path.c_str()) != 0) {
        // Yet another was made meanwhile: this one's maker finds its own gone when it drops it.
      }
      ::unlink(mine.c_str());
      return EWOULDBLOCK;
    }
    ::unlink(mine.c_str());
    std::fprintf(stderr, "zavo: the claim %s of a process that is gone was dropped\n", path.c_str());
  }
  // Three rounds without a result count as held, so claim_within waits and tries again.
  return EWOULDBLOCK;
}

}  // namespace

bool claim_held(const std::string& path, std::chrono::seconds foreign_age) {
  struct stat seen;
  return held_by_other(path, foreign_age, &seen);
}

int claim_within(const std::string& path, std::chrono::milliseconds wait,
                 std::chrono::seconds foreign_age) {
  const auto until = std::chrono::steady_clock::now() + wait;
  for (;;) {
    const int rc = try_claim(path, foreign_age);
    // Only a held claim is waited for; success or an error such as EACCES returns at once.
    if (rc != EWOULDBLOCK || std::chrono::steady_clock::now() >= until) return rc;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void drop_claim(const std::string& path) {
  // The pid is compared first, so a claim that another process has since made at this path stays.
  if (field(small_file(path), "pid") == std::to_string(::getpid())) ::unlink(path.c_str());
}

}  // namespace zavo::sys
