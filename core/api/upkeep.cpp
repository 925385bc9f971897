#include "core/api/upkeep.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <sstream>
#include <vector>

#include "core/api/core.h"
#include "core/api/data_services.h"
#include "core/api/rime_core.h"
#include "core/logic/files.h"
#include "core/logic/folder_lock.h"
#include "core/logic/temp_files.h"
#include "core/native/build_files.h"
#include "core/native/rime_dicts.h"
#include "core/native/user_dict.h"
#include "core/native/workspace_update.h"
#include "platform/sys/replace_file.h"

namespace zavo::input {
namespace fs = std::filesystem;

namespace {

constexpr int kMaintenancePolls = 1200;
constexpr char kUserRecordKept[] = "zavo/user.yaml.kept";
constexpr std::chrono::milliseconds kMaintenancePoll{100};
// As long as the other locks of a build are waited for.
constexpr std::chrono::seconds kBuildingLockWait{10};

std::string marker_path(const std::string& user_dir) {
  return (fs::path(user_dir) / kMaintenanceMarker).string();
}

// Moves what stands at a name of ours that is no regular file (a FIFO, a socket, a device, a
// folder, a link) out of the way, as "<name>.aside".
bool set_aside_if_odd(const std::string& user_dir, const char* name) {
  return zavo::sys::set_aside_if_odd((fs::path(user_dir) / name).string(), name);
}

// Opens a file of ours in the user folder as a regular file only: never waiting on a FIFO or a
// device and never following a link planted there. What else stands in its place is set aside
// and, with O_CREAT, a file made anew. -1 when none can be opened.
int open_own_file(const std::string& user_dir, const char* name, int flags) {
  return zavo::sys::open_user_file((fs::path(user_dir) / name).string(), flags, 0644, false, name);
}

// glog ends a log's name with the writer's process id, then ".log".
bool writer_alive(const std::string& name) {
  std::string stem = name;
  if (stem.size() > 4 && stem.compare(stem.size() - 4, 4, ".log") == 0) stem.resize(stem.size() - 4);
  const size_t dot = stem.rfind('.');
  if (dot == std::string::npos || dot + 1 == stem.size()) return false;
  long pid = 0;
  for (size_t i = dot + 1; i < stem.size(); ++i) {
    if (stem[i] < '0' || stem[i] > '9' || pid > 100000000) return false;
    pid = pid * 10 + (stem[i] - '0');
  }
  return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

// A compiled file librime can use: readable, not empty, a mapped table beginning with librime's
// format mark, a compiled configuration holding text.
bool compiled_file_usable(const fs::path& p) {
  const int fd = zavo::sys::open_regular(p.string(), O_RDONLY);
  if (fd < 0) return false;
  std::string head(p.extension() == ".bin" ? 64 : 1u << 20, '\0');
  size_t got = 0;
  for (;;) {
    const ssize_t n = ::read(fd, head.data() + got, head.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) got = 0;
    if (n <= 0 || (got += static_cast<size_t>(n)) == head.size()) break;
  }
  ::close(fd);
  if (got == 0) return false;
  head.resize(got);
  if (p.extension() == ".bin") return head.rfind("Rime::", 0) == 0;
  return head.find('\0') == std::string::npos;
}

// librime's prism maps a double array and a spelling map through offsets in its header; one cut
// short points them past its end, and the mapping crashes on the first lookup.
bool prism_fits(const fs::path& p) {
  // format[32], four counts, the array's size, then the two offsets (each from its own place).
  constexpr size_t kArraySizeAt = 48, kArrayAt = 52, kSpellingsAt = 56, kHead = 60;
  const int fd = zavo::sys::open_regular(p.string(), O_RDONLY);
  if (fd < 0) return false;
  struct stat st;
  unsigned char head[kHead];
  bool ok = ::fstat(fd, &st) == 0 && ::pread(fd, head, sizeof head, 0) == kHead;
  auto u32 = [](const unsigned char* at) {
    uint32_t v;
    std::memcpy(&v, at, sizeof v);
    return v;
  };
  const uint64_t size = ok ? static_cast<uint64_t>(st.st_size) : 0;
  const int64_t array = static_cast<int64_t>(kArrayAt) + static_cast<int32_t>(u32(head + kArrayAt));
  // darts-clone units are four bytes each.
  ok = ok && array >= static_cast<int64_t>(kHead) &&
       static_cast<uint64_t>(array) + uint64_t{u32(head + kArraySizeAt)} * 4 <= size;
  const int32_t spellings = static_cast<int32_t>(u32(head + kSpellingsAt));
  if (ok && spellings != 0) {  // a format before the map has none
    // The map: its count, then a list (a count and an offset) per spelling, each pointing at
    // descriptors of 16 bytes.
    const int64_t map = static_cast<int64_t>(kSpellingsAt) + spellings;
    unsigned char count[4];
    ok = map >= static_cast<int64_t>(kHead) && static_cast<uint64_t>(map) + 4 <= size &&
         ::pread(fd, count, sizeof count, map) == 4 &&
         static_cast<uint64_t>(map) + 4 + uint64_t{u32(count)} * 8 <= size;
    if (ok) {
      std::vector<unsigned char> lists(size_t{u32(count)} * 8);
      ok = ::pread(fd, lists.data(), lists.size(), map + 4) == static_cast<ssize_t>(lists.size());
      for (size_t i = 0; ok && i < lists.size(); i += 8) {
        const uint32_t n = u32(lists.data() + i);
        const int64_t at = map + 4 + static_cast<int64_t>(i) + 4 +
                           static_cast<int32_t>(u32(lists.data() + i + 4));
        ok = n == 0 || (at >= static_cast<int64_t>(kHead) &&
                        static_cast<uint64_t>(at) + uint64_t{n} * 16 <= size);
      }
    }
  }
  ::close(fd);
  return ok;
}

void sync_dir(const fs::path& dir) { zavo::logic::sync_dir_of((dir / ".").string()); }

// ---- the record of a finished build ----

struct Recorded {
  uint64_t size = 0;
  int64_t mtime_ns = 0;
  uint64_t digest = 0;
};

int64_t mtime_ns(const struct stat& st) {
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// A 64-bit digest of the bytes (a corruption check, not a secret); false when unreadable.
bool digest_fd(int fd, uint64_t* out) {
  constexpr uint64_t kMul = 0x9E3779B97F4A7C15ull;
  uint64_t h = 0x243F6A8885A308D3ull;
  std::vector<unsigned char> buf(1u << 20);
  uint64_t total = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    size_t i = 0;
    for (; i + 8 <= static_cast<size_t>(n); i += 8) {
      uint64_t w;
      std::memcpy(&w, buf.data() + i, 8);
      h = (h ^ w) * kMul;
      h ^= h >> 29;
    }
    for (; i < static_cast<size_t>(n); ++i) h = (h ^ buf[i]) * kMul;
    total += static_cast<uint64_t>(n);
  }
  h ^= total;
  h *= kMul;
  *out = h ^ (h >> 32);
  return true;
}

// Flushed and described; false when the file cannot be read whole.
bool describe_file(const fs::path& p, bool flush, Recorded* out) {
  const int fd = zavo::sys::open_regular(p.string(), O_RDONLY);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (ok && flush) ::fsync(fd);
  if (ok) ok = digest_fd(fd, &out->digest);
  ::close(fd);
  out->size = static_cast<uint64_t>(st.st_size);
  out->mtime_ns = mtime_ns(st);
  return ok;
}

std::map<std::string, Recorded> read_build_record(const std::string& user_dir) {
  std::map<std::string, Recorded> out;
  std::string text;
  if (!zavo::logic::read_file_text((fs::path(user_dir) / kBuildRecord).string(), text, 1 << 20))
    return out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::istringstream row(line);
    std::string name;
    Recorded r;
    if (std::getline(row, name, '\t') && row >> r.size >> r.mtime_ns >> std::hex >> r.digest &&
        !name.empty() && name.find('/') == std::string::npos)
      out[name] = r;
  }
  return out;
}

bool write_build_record(const std::string& user_dir, const std::map<std::string, Recorded>& files) {
  std::string text;
  char digest[17];
  for (const auto& [name, r] : files) {
    std::snprintf(digest, sizeof digest, "%016llx", static_cast<unsigned long long>(r.digest));
    text += name + "\t" + std::to_string(r.size) + "\t" + std::to_string(r.mtime_ns) + "\t" +
            digest + "\n";
  }
  const fs::path path = fs::path(user_dir) / kBuildRecord;
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  // Whatever holds the record's name and is no file (a folder) would keep every record out.
  const auto type = fs::symlink_status(path, ec).type();
  if (type != fs::file_type::not_found && type != fs::file_type::regular && type != fs::file_type::none)
    fs::remove_all(path, ec);
  // The shared writer flushes the file and its folder.
  return zavo::logic::write_file_atomic(path.string(), text);
}

// The file is not the one the last finished build wrote. Only the size and time are looked at
// while they match the record: a start reads no compiled file whole.
bool differs_from_record(const fs::path& p, const std::map<std::string, Recorded>& record) {
  const auto it = record.find(p.filename().string());
  if (it == record.end()) return false;
  struct stat st;
  if (::lstat(p.c_str(), &st) != 0) return false;
  if (static_cast<uint64_t>(st.st_size) != it->second.size) return true;
  if (mtime_ns(st) == it->second.mtime_ns) return false;
  Recorded now;
  return !describe_file(p, false, &now) || now.digest != it->second.digest;
}

// The pid a build file's name carries after the target's name (0 when none).
long builder_pid(const std::string& name, const std::string& target) {
  if (name.size() <= target.size() + 1) return 0;
  long pid = 0;
  for (size_t i = target.size() + 1; i < name.size() && name[i] != '.'; ++i) {
    if (name[i] < '0' || name[i] > '9' || pid > 100000000) return 0;
    pid = pid * 10 + (name[i] - '0');
  }
  return pid;
}

// A build file whose builder is gone. librime's builders of a compiled file take the file's
// lock ("<name>.lock") before they make their build file, and hold a lock on that from before
// it has a length until it is renamed into place or removed: one whose locks are both free is
// left from a builder that died. Where the folder cannot be locked, one whose pid runs no
// process here is.
void remove_if_unbuilt(const fs::path& p) {
  const std::string name = p.filename().string();
  const std::string target = native::build_file_target(name);
  int target_fd = -1;
  if (!target.empty()) {
    target_fd =
        zavo::sys::open_regular((p.parent_path() / (target + ".lock")).string(), O_RDONLY);
    if (target_fd >= 0 && ::flock(target_fd, LOCK_EX | LOCK_NB) != 0 &&
        !zavo::logic::lock_unsupported(errno)) {
      ::close(target_fd);
      return;
    }
  }
  const int fd = zavo::sys::open_regular(p.string(), O_RDONLY);
  bool unheld = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  if (fd >= 0 && !unheld && zavo::logic::lock_unsupported(errno)) {
    zavo::logic::note_unlockable(p.string(), errno);
    const long pid = builder_pid(name, target);
    unheld = pid > 0 && pid != ::getpid() && ::kill(static_cast<pid_t>(pid), 0) != 0 &&
             errno == ESRCH;
  }
  struct stat held, now;
  if (unheld && ::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) &&
      ::lstat(p.c_str(), &now) == 0 && held.st_ino == now.st_ino && held.st_dev == now.st_dev &&
      ::unlink(p.c_str()) == 0)
    std::fprintf(stderr, "zavo: build/%s was left by a build that did not finish; removed\n",
                 name.c_str());
  if (fd >= 0) ::close(fd);
  if (target_fd >= 0) ::close(target_fd);
}

}  // namespace

BuildingLock::BuildingLock(const std::string& user_dir) {
  const fs::path path = fs::path(user_dir) / kBuildingLock;
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  fd_ = open_own_file(user_dir, kBuildingLock, O_RDWR | O_CREAT);
  if (fd_ < 0) return;
  // Another start takes it exclusively only for a moment, to ask whether anyone builds; one
  // stopped in that moment (a debugger, a frozen group) must not hold this start for good.
  const int rc = zavo::sys::lock_within(fd_, LOCK_SH, kBuildingLockWait);
  if (rc == 0) return;
  if (zavo::logic::lock_unsupported(rc)) {
    zavo::logic::note_unlockable(path.string(), rc);
    return;
  }
  if (rc != EWOULDBLOCK) return;
  std::fprintf(stderr,
               "zavo: %s stayed locked by another process for too long; this build goes on "
               "without it\n",
               kBuildingLock);
}

BuildingLock::~BuildingLock() {
  if (fd_ >= 0) ::close(fd_);  // lets go of the lock
}

bool another_process_builds(const std::string& user_dir) {
  const int fd = open_own_file(user_dir, kBuildingLock, O_RDONLY);
  if (fd < 0) return false;
  const bool busy = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return busy;
}

std::string BuildRoom::shortfall(bool whole_build) const {
  const uint64_t need = whole_build ? whole : margin;
  const uint64_t need_inodes = whole_build ? inodes_whole : inode_margin;
  if (inodes_known && inodes < need_inodes && free >= need)
    return std::to_string(inodes) + " inodes free where a rebuild needs about " +
           std::to_string(need_inodes);
  return std::to_string(free / 1024) + " KiB free where a rebuild needs about " +
         std::to_string(need / 1024) + " KiB";
}

BuildRoom room_for_rebuild(const std::string& user_dir, const std::string& shared_dir) {
  BuildRoom room;
  if (user_dir.empty() || !zavo::logic::free_bytes(user_dir, &room.free)) return room;
  room.known = true;
  // Each compiled file is built beside the old one before it replaces it; a build is at most a
  // few times its sources, which may have grown past the build in place.
  uint64_t sources = 0;
  for (const std::string& dir : {user_dir, shared_dir}) {
    if (dir.empty()) continue;
    sources += zavo::logic::folder_bytes(dir, ".dict.yaml") +
               zavo::logic::folder_bytes((fs::path(dir) / "cn_dicts").string(), ".dict.yaml");
  }
  const fs::path build = fs::path(user_dir) / "build";
  room.whole = std::max(zavo::logic::folder_bytes(build.string()), 4 * sources) + room.margin;
  room.inodes_known = zavo::logic::free_inodes(user_dir, &room.inodes);
  if (room.inodes_known) {
    // A build file beside each compiled file and its lock, and the record's and librime's own.
    uint64_t files = 0;
    std::error_code ec;
    for (fs::directory_iterator it(build, ec), end; !ec && it != end; it.increment(ec)) ++files;
    room.inodes_whole = 2 * std::max<uint64_t>(files, 8) + 16;
  }
  return room;
}

bool record_build(const std::string& user_dir) {
  if (user_dir.empty()) return false;
  const fs::path build = fs::path(user_dir) / "build";
  std::map<std::string, Recorded> files;
  std::error_code ec;
  for (fs::directory_iterator it(build, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code e2;
    if (it->symlink_status(e2).type() != fs::file_type::regular) continue;
    Recorded r;
    if (describe_file(it->path(), true, &r)) files[it->path().filename().string()] = r;
  }
  if (ec) return false;
  sync_dir(build);
  return write_build_record(user_dir, files);
}

void record_build_file(const std::string& user_dir, const std::string& name) {
  if (user_dir.empty()) return;
  auto record = read_build_record(user_dir);
  if (record.empty()) return;  // no finished build recorded yet
  const fs::path p = fs::path(user_dir) / "build" / name;
  const auto it = record.find(name);
  struct stat st;
  if (::lstat(p.c_str(), &st) != 0) {
    if (it == record.end()) return;
    record.erase(it);
  } else {
    if (it != record.end() && static_cast<uint64_t>(st.st_size) == it->second.size &&
        mtime_ns(st) == it->second.mtime_ns)
      return;
    Recorded r;
    if (!describe_file(p, true, &r)) return;
    record[name] = r;
    sync_dir(p.parent_path());
  }
  write_build_record(user_dir, record);
}

namespace {
std::atomic<void (*)(const std::string&)> build_file_listed_hook{nullptr};
}  // namespace

void build_file_listed_hook_for_test(void (*hook)(const std::string& path)) {
  build_file_listed_hook.store(hook);
}

int set_aside_unusable_build(const std::string& user_dir, const BuildRoom& room) {
  if (user_dir.empty()) return 0;
  const fs::path build = fs::path(user_dir) / "build", aside = fs::path(user_dir) / kBuildAside;
  const auto record = read_build_record(user_dir);
  // Without a record a compiled configuration cut short between librime's writes can still
  // parse, and nothing here can tell it from a whole one; compiling them again is cheap.
  std::error_code no_record;
  // Files newer than the record are another process's build under way while it builds: it
  // writes each whole and renames it into place, and records them when it is done.
  const bool others = another_process_builds(user_dir);
  const bool unrecorded = !others &&
      !fs::is_regular_file(fs::path(user_dir) / kBuildRecord, no_record) && room.to_repair();
  std::vector<std::pair<fs::path, const char*>> bad;
  std::error_code ec;
  for (fs::directory_iterator it(build, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code e2;
    const auto ext = it->path().extension();
    if (ext == ".building") {
      if (auto hook = build_file_listed_hook.load()) hook(it->path().string());
      // One another builder has just put in place is gone, and no fault.
      const auto type = it->symlink_status(e2).type();
      if (type == fs::file_type::not_found || e2) continue;
      if (type != fs::file_type::regular)
        bad.emplace_back(it->path(), "is no file");
      else
        remove_if_unbuilt(it->path());
      continue;
    }
    if ((ext != ".bin" && ext != ".yaml") || it->symlink_status(e2).type() != fs::file_type::regular)
      continue;
    const std::string name = it->path().filename().string();
    const bool prism = name.size() > 10 && name.compare(name.size() - 10, 10, ".prism.bin") == 0;
    if (!compiled_file_usable(it->path()) || (prism && !prism_fits(it->path())))
      bad.emplace_back(it->path(), "is unusable");
    else if (!others && differs_from_record(it->path(), record))
      bad.emplace_back(it->path(), "is not what the last finished build wrote");
    else if (unrecorded && ext == ".yaml")
      bad.emplace_back(it->path(), "has no record of the build that wrote it");
  }
  if (bad.empty()) return 0;
  fs::remove_all(aside, ec);
  fs::create_directories(aside, ec);
  int moved = 0;
  for (const auto& [p, why] : bad) {
    std::fprintf(stderr, "zavo: compiled file build/%s %s; set aside for a rebuild\n",
                 p.filename().c_str(), why);
    std::error_code e2;
    fs::rename(p, aside / p.filename(), e2);
    if (e2) fs::remove(p, e2);
    if (!e2) ++moved;
  }
  sync_dir(aside);
  sync_dir(build);
  return moved;
}

const char* while_waiting(const std::string& user_dir) {
  bool table = false, prism = false;
  std::error_code ec;
  for (fs::directory_iterator it(fs::path(user_dir) / "build", ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code e2;
    if (it->symlink_status(e2).type() != fs::file_type::regular) continue;
    auto ends = [&](const char* tail) {
      const size_t n = std::strlen(tail);
      return name.size() > n && name.compare(name.size() - n, n, tail) == 0;
    };
    table = table || ends(".table.bin");
    prism = prism || ends(".prism.bin");
  }
  // Both serve: a table without its prism offers nothing.
  return table && prism ? " and the build in place stays"
                        : "; there is no build yet, and nothing is offered until it is done";
}

bool set_aside_whole_build(const std::string& user_dir) {
  if (user_dir.empty()) return false;
  const fs::path build = fs::path(user_dir) / "build", aside = fs::path(user_dir) / kBuildAside;
  std::error_code ec;
  fs::remove_all(aside, ec);
  fs::create_directories(aside.parent_path(), ec);
  fs::rename(build, aside, ec);
  if (ec) return false;
  sync_dir(aside.parent_path());
  sync_dir(user_dir);
  return true;
}

bool restore_whole_build(const std::string& user_dir) {
  if (user_dir.empty()) return false;
  const fs::path build = fs::path(user_dir) / "build", aside = fs::path(user_dir) / kBuildAside;
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(aside, ec))) return false;
  fs::remove_all(build, ec);
  fs::rename(aside, build, ec);
  if (ec) return false;
  sync_dir(user_dir);
  return true;
}

namespace {

// An entry librime or the core may open that is no regular file after its links (a FIFO, a
// device, a socket, a folder, a link to one of them) is set aside; a link to nothing now (a
// dotfiles disk not mounted yet) stands for a missing file and stays for the next start.
bool set_aside_if_no_source(const fs::path& path, const std::string& shown) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return false;
  if (S_ISLNK(st.st_mode) && (::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode))) return false;
  return zavo::sys::set_aside_if_odd(path.string(), shown);
}

bool ends_with(std::string_view name, std::string_view end) {
  return name.size() > end.size() && name.substr(name.size() - end.size()) == end;
}

}  // namespace

int set_aside_odd_sources(const std::string& user_dir) {
  if (user_dir.empty()) return 0;
  // librime reads every YAML file at the folder's top (configurations, schemas, word lists and
  // their patches, its records), the core its text files and the table of recent words.
  auto read_at_top = [](std::string_view name) {
    return ends_with(name, ".yaml") || ends_with(name, ".txt") || name == "recent_words.tsv";
  };
  std::vector<std::string> odd, dbs;
  std::error_code ec;
  for (fs::directory_iterator it(user_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code type_ec;
    if (read_at_top(name) && !it->is_regular_file(type_ec)) odd.push_back(name);
    else if (ends_with(name, ".userdb") && it->is_directory(type_ec)) dbs.push_back(name);
  }
  // A user dictionary's store opens each of its files (a FIFO at CURRENT holds the session's
  // open for good); one set aside from a store with records is repaired before it opens. A
  // folder there cannot hold an open: the store's own mend puts it right under the store's lock,
  // and leaves alone a store another process has open.
  for (const auto& db : dbs)
    for (fs::directory_iterator it(fs::path(user_dir) / db, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      std::error_code type_ec;
      // "lost" is the store's own, from a repair; what was set aside before stays so.
      if (name == "lost" || ends_with(name, ".aside")) continue;
      if (!it->is_regular_file(type_ec) && !it->is_directory(type_ec)) odd.push_back(db + "/" + name);
    }
  int moved = 0;
  for (const auto& name : odd) moved += set_aside_if_no_source(fs::path(user_dir) / name, name) ? 1 : 0;
  return moved;
}

bool sweep_build_leftovers(const std::string& user_dir) {
  if (user_dir.empty()) return false;
  const fs::path user(user_dir);
  // A start killed while its deploy held the links to nothing aside.
  native::restore_held_links(user_dir);
  set_aside_odd_sources(user_dir);
  for (const char* name : {kBuildingLock, kMaintenanceMarker, kBuildRecord, kUserRecordKept})
    set_aside_if_odd(user_dir, name);
  zavo::sys::remove_dead_temps_of((user / kBuildRecord).string());
  zavo::sys::remove_dead_temps_of((user / kUserRecordKept).string());
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(user / kBuildAside, ec))) return false;
  // A repair killed after it moved the whole build aside: that build is all there is.
  if (!fs::exists(fs::symlink_status(user / "build", ec)) && restore_whole_build(user_dir))
    return false;
  drop_build_aside(user_dir);
  // What went aside may be missing from build/ now, and librime's own check looks only at the
  // sources' times: the rebuild that was to replace it must still run in full.
  return true;
}

void drop_build_aside(const std::string& user_dir) {
  if (user_dir.empty()) return;
  std::error_code ec;
  fs::remove_all(fs::path(user_dir) / kBuildAside, ec);
}

namespace {

void write_marker(const std::string& user_dir, const std::string& text) {
  const std::string path = marker_path(user_dir);
  std::error_code ec;
  fs::create_directories(fs::path(path).parent_path(), ec);
  const int fd = open_own_file(user_dir, kMaintenanceMarker, O_WRONLY | O_CREAT | O_TRUNC);
  if (fd < 0) return;
  ssize_t n;
  while ((n = ::write(fd, text.data(), text.size())) < 0 && errno == EINTR) {
  }
  ::fsync(fd);
  ::close(fd);
  zavo::logic::sync_dir_of(path);
}

std::string started_line() {
  return "started=" + std::to_string(static_cast<long long>(std::time(nullptr))) + "\n";
}

}  // namespace

void mark_maintenance_started(const std::string& user_dir) {
  if (user_dir.empty()) return;
  write_marker(user_dir, started_line());
}

void mark_maintenance_waiting_for_room(const std::string& user_dir) {
  if (user_dir.empty()) return;
  write_marker(user_dir, started_line() + "waits=room\n");
}

bool maintenance_waited_for_room(const std::string& user_dir) {
  std::string text;
  return !user_dir.empty() && zavo::logic::read_file_text(marker_path(user_dir), text, 4096) &&
         text.find("\nwaits=room\n") != std::string::npos;
}

void clear_maintenance_marker(const std::string& user_dir) {
  if (user_dir.empty()) return;
  ::unlink(marker_path(user_dir).c_str());
}

bool maintenance_unfinished(const std::string& user_dir) {
  if (user_dir.empty()) return false;
  struct stat st;
  // Only a marker of ours: anything else there is no rebuild cut short.
  return ::lstat(marker_path(user_dir).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

int prune_rime_logs(const std::string& log_dir, const std::string& app_name, LogLimits limits) {
  if (log_dir.empty() || app_name.empty()) return 0;
  struct Log {
    fs::path path;
    fs::file_time_type time;
    uint64_t size;
  };
  const std::string prefix = app_name + ".";
  const std::string own = "." + std::to_string(static_cast<long long>(::getpid()));
  std::vector<Log> logs;
  std::error_code ec;
  for (fs::directory_iterator it(log_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind(prefix, 0) != 0 || name.find(".log.") == std::string::npos) continue;
    auto ends_with = [&name](const std::string& tail) {
      return name.size() > tail.size() &&
             name.compare(name.size() - tail.size(), tail.size(), tail) == 0;
    };
    if (ends_with(own) || ends_with(own + ".log")) continue;  // written by this process
    if (writer_alive(name)) continue;                           // or another running one
    std::error_code e2;
    if (!it->is_regular_file(e2) || it->is_symlink(e2)) continue;
    const auto time = it->last_write_time(e2);
    if (e2) continue;
    const auto size = it->file_size(e2);
    if (e2) continue;
    logs.push_back({it->path(), time, static_cast<uint64_t>(size)});
  }
  std::sort(logs.begin(), logs.end(), [](const Log& a, const Log& b) {
    return a.time != b.time ? a.time > b.time : a.path.filename() > b.path.filename();
  });
  int removed = 0;
  size_t kept = 0;
  uint64_t bytes = 0;
  for (const auto& log : logs) {
    if (kept < limits.files && bytes + log.size <= limits.bytes) {
      ++kept;
      bytes += log.size;
      continue;
    }
    std::error_code e2;
    if (fs::remove(log.path, e2)) ++removed;
  }
  return removed;
}

Upkeep::Upkeep(RimeCoreState* state) : state_(state) { thread_ = std::thread([this] { run(); }); }

Upkeep::~Upkeep() { stop(); }

void Upkeep::wake() {
  { std::lock_guard lock(mutex_); }
  cv_.notify_one();
}

void Upkeep::request_dictionary_check() {
  {
    std::lock_guard lock(mutex_);
    check_due_ = true;
  }
  cv_.notify_one();
}

void Upkeep::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  cv_.notify_one();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

bool Upkeep::pause(std::chrono::milliseconds d) {
  std::unique_lock lock(mutex_);
  return !cv_.wait_for(lock, d, [this] { return stopping_; });
}

void Upkeep::note_build_room(const BuildRoom& room, bool full_check) {
  std::lock_guard lock(mutex_);
  room_ = room;
  full_check_ = full_check;
}

void Upkeep::follow_install() {
  {
    std::lock_guard lock(mutex_);
    following_install_ = true;
  }
  cv_.notify_one();
}

bool Upkeep::deploy_after_install() {
  if (!state_->core) return true;
  const std::string& user_dir = state_->core->user_data_dir;
  if (services::dicts_install_held_elsewhere(user_dir) || rime_core_is_maintaining(state_))
    return false;
  std::fprintf(stderr, "zavo: the word list another process installed is done; deploying again\n");
  return rime_core_deploy(state_, false) != ZAVO_STATUS_BUSY;
}

// A deploy that waits for room runs again once the disk holds what it may take, or a good
// deal more than when it was tried.
void Upkeep::resume_waiting_deploy() {
  if (!state_->deploy_waiting.load() || !state_->core) return;
  BuildRoom tried;
  bool full = false;
  {
    std::lock_guard lock(mutex_);
    tried = room_;
    full = full_check_;
  }
  const BuildRoom now = room_for_rebuild(state_->core->user_data_dir, state_->core->shared_data_dir);
  if (!now.to_try() || (!now.to_repair() && now.free < tried.free + tried.margin &&
                          now.inodes < tried.inodes + tried.inode_margin)) return;
  std::fprintf(stderr, "zavo: %s; the deploy that waited for room runs\n",
               now.shortfall(true).c_str());
  rime_core_deploy(state_, full || maintenance_unfinished(state_->core->user_data_dir));
}

void Upkeep::run() {
  std::unique_lock lock(mutex_);
  // The look at the disk is kept to its own clock: a commit every second would otherwise
  // begin the wait again each time, and the deploy would never resume while the user types.
  auto next_look = std::chrono::steady_clock::now() + kRoomPoll;
  for (;;) {
    auto due = [this] { return stopping_ || check_due_ || flush_due_.load(); };
    if (following_install_ && !stopping_) {
      if (!cv_.wait_for(lock, kInstallPoll, due)) {
        lock.unlock();
        bool done = false;
        guarded([this, &done] {
          done = deploy_after_install();
          return ZAVO_STATUS_OK;
        });
        lock.lock();
        if (done) following_install_ = false;
        continue;
      }
    } else if (state_->deploy_waiting.load()) {
      if (std::chrono::steady_clock::now() >= next_look || !cv_.wait_until(lock, next_look, due)) {
        next_look = std::chrono::steady_clock::now() + kRoomPoll;
        lock.unlock();
        // Nothing librime or the file system throws on this thread may end the process.
        guarded([this] {
          resume_waiting_deploy();
          return ZAVO_STATUS_OK;
        });
        lock.lock();
        continue;
      }
    } else {
      cv_.wait(lock, due);
      next_look = std::chrono::steady_clock::now() + kRoomPoll;
    }
    if (stopping_) break;
    if (flush_due_.load()) {
      // Commits during the pause ride along with this write.
      cv_.wait_for(lock, kFlushDelay, [this] { return stopping_; });
      flush_due_.store(false);
      lock.unlock();
      guarded([this] {
        flush_learning();
        return ZAVO_STATUS_OK;
      });
      lock.lock();
      continue;
    }
    check_due_ = false;
    lock.unlock();
    guarded([this] {
      check_dictionaries();
      return ZAVO_STATUS_OK;
    });
    lock.lock();
  }
  lock.unlock();
  if (flush_due_.exchange(false)) guarded([this] {
      flush_learning();
      return ZAVO_STATUS_OK;
    });
}

void Upkeep::flush_learning() {
  RimeApi* api = rime_api();
  if (!api || !state_->core) return;
  std::lock_guard lock(state_->api_mutex);
  // Maintenance closed every session first, which wrote what they held.
  if (api->is_maintenance_mode()) return;
  native::commit_pending_learning(state_->core->user_data_dir);
  flushes_.fetch_add(1);
}

namespace {

constexpr char kUserRecord[] = "user.yaml";

// librime rewrites user.yaml in place; a kill can leave it empty or zero-filled. Only that is
// judged torn: any text at all is librime's to read.
bool record_torn(const std::string& text) {
  return text.find_first_not_of(std::string(1, '\0') + " \t\r\n") == std::string::npos;
}

}  // namespace

bool restore_user_record(const std::string& user_dir) {
  const std::string path = (fs::path(user_dir) / kUserRecord).string();
  std::string text, kept;
  if (zavo::logic::read_regular_file(path, 1 << 20, text) != zavo::logic::ReadStatus::ok ||
      !record_torn(text))
    return false;
  if (!zavo::logic::read_file_text((fs::path(user_dir) / kUserRecordKept).string(), kept, 1 << 20) ||
      record_torn(kept) || !zavo::logic::write_file_atomic(path, kept))
    return false;
  std::fprintf(stderr, "zavo: user.yaml was torn; restored from the copy of the last start\n");
  return true;
}

void keep_user_record(const std::string& user_dir) {
  std::string text, kept;
  if (!zavo::logic::read_file_text((fs::path(user_dir) / kUserRecord).string(), text, 1 << 20) ||
      record_torn(text))
    return;
  const std::string copy = (fs::path(user_dir) / kUserRecordKept).string();
  if (zavo::logic::read_file_text(copy, kept, 1 << 20) && kept == text) return;
  std::error_code ec;
  fs::create_directories(fs::path(copy).parent_path(), ec);
  zavo::logic::write_file_atomic(copy, text);
}

void Upkeep::check_dictionaries() {
  RimeApi* api = rime_api();
  if (!api || !state_->core) return;
  for (int i = 0; i < kMaintenancePolls && api->is_maintenance_mode(); ++i) {
    if (!pause(kMaintenancePoll)) return;
  }
  std::string schema, dict;
  {
    std::lock_guard lock(state_->api_mutex);
    if (api->is_maintenance_mode()) return;  // a new deploy asks again when it ends
    RimeSchemaList list{};
    if (api->get_schema_list(&list)) {
      for (size_t i = 0; i < list.size && schema.empty(); ++i) {
        const char* id = list.list[i].schema_id;
        if (id && !native::schema_dictionary_loads(id, &dict)) schema = id;
      }
      api->free_schema_list(&list);
    }
  }
  checks_.fetch_add(1);
  const std::string& user_dir = state_->core->user_data_dir;
  const bool failed = state_->deploy_state.load() == ZAVO_DEPLOY_FAILED;
  if (schema.empty() && !failed) {
    drop_build_aside(user_dir);
    keep_user_record(user_dir);
    return;
  }
  // A deploy short of room is no broken build: a repair would only move the build aside. It
  // waits for room instead.
  BuildRoom room;
  {
    std::lock_guard lock(mutex_);
    room = room_;
  }
  if (!room.to_repair()) {
    if (failed) {
      std::fprintf(stderr, "zavo: the deploy failed with %s; it waits for room%s\n",
                   room.shortfall(true).c_str(), while_waiting(user_dir));
      mark_maintenance_waiting_for_room(user_dir);
      state_->deploy_waiting = true;
      wake();
    }
    return;
  }
  const std::string what = failed ? std::string("the deploy failed")
                                  : "dictionary " + dict + " of schema " + schema + " does not load";
  switch (repair_stage_) {
    case 0:
      std::fprintf(stderr, "zavo: %s; rebuilding in full\n", what.c_str());
      set_aside_unusable_build(user_dir, room);
      if (rime_core_deploy(state_, true) == ZAVO_STATUS_OK) repair_stage_ = 1;
      return;
    case 1:
      // librime itself could not repair its files: it rebuilds from the sources alone.
      std::fprintf(stderr, "zavo: %s after a full rebuild; rebuilding from the sources\n",
                   what.c_str());
      if (set_aside_whole_build(user_dir) && rime_core_deploy(state_, true) == ZAVO_STATUS_OK)
        repair_stage_ = 2;
      else
        repair_stage_ = 3;
      return;
    case 2:
      // Nothing better came of the sources (they are broken themselves): what worked before
      // comes back.
      std::fprintf(stderr, "zavo: %s after a rebuild from the sources\n", what.c_str());
      repair_stage_ = 3;
      if (restore_whole_build(user_dir)) rime_core_deploy(state_, false);
      return;
    default:
      return;
  }
}

}  // namespace zavo::input
