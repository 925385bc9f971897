#include "core/services/dicts/pipeline.h"

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <memory>
#include <sstream>
#include <thread>
#include <fstream>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <set>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "core/logic/files.h"
#include "core/logic/folder_lock.h"
#include "core/logic/temp_files.h"
#include "core/services/dicts/text.h"
#include "platform/sys/replace_file.h"

namespace zavo::input::dicts {

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kCandidateMax = 536870912;
// An installation cut short is tried again at the next start; only one whose own work crashed
// the process this many times in a row is refused, in case the build itself takes the process
// down. A kill (a logout, a quit) is no crash of the build and counts nothing.
constexpr int64_t kInterruptedTries = 3;
constexpr char kCrashRecord[] = "crashed.txt";

// ---- the crash record ----
// While an installation's work runs (librime building its table, the probe of its words), a fatal
// signal of the process writes "crashed.txt" naming the candidate, then goes on to the handler
// before ours. Everything the handler touches is set up before it is armed.
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr size_t kFatalCount = sizeof kFatalSignals / sizeof kFatalSignals[0];
struct sigaction g_before[kFatalCount];
char g_crash_path[4096];
char g_crash_text[512];
size_t g_crash_len = 0;
std::atomic<bool> g_armed{false};
// Per signal: ours is in its chain, set directly or reached through a handler set after it.
bool g_installed[kFatalCount] = {};
std::mutex g_arm_mutex;

void on_fatal_signal(int sig) {
  if (g_armed.exchange(false)) {
    const int fd = ::open(g_crash_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
    if (fd >= 0) {
      ssize_t n = ::write(fd, g_crash_text, g_crash_len);
      (void)n;
      ::fsync(fd);
      ::close(fd);
    }
  }
  for (size_t i = 0; i < kFatalCount; ++i)
    if (kFatalSignals[i] == sig) ::sigaction(sig, &g_before[i], nullptr);
  // Delivered once this returns, to the handler before ours (a fault also recurs).
  ::raise(sig);
}

void arm_crash_record(const std::string& path, const std::string& signature) {
  std::lock_guard lock(g_arm_mutex);
  g_armed.store(false);
  const std::string text = "signature=" + signature + "\n";
  if (path.size() >= sizeof g_crash_path || text.size() >= sizeof g_crash_text) return;
  std::memcpy(g_crash_path, path.c_str(), path.size() + 1);
  std::memcpy(g_crash_text, text.data(), text.size());
  g_crash_len = text.size();
  struct sigaction ours {};
  ours.sa_handler = on_fatal_signal;
  sigemptyset(&ours.sa_mask);
  // Set again over a handler that calls ours, ours would come before itself: every crash would
  // then go round the two for ever.
  for (size_t i = 0; i < kFatalCount; ++i)
    if (!g_installed[i]) g_installed[i] = ::sigaction(kFatalSignals[i], &ours, &g_before[i]) == 0;
  g_armed.store(true);
}

void disarm_crash_record() {
  std::lock_guard lock(g_arm_mutex);
  g_armed.store(false);
  for (size_t i = 0; i < kFatalCount; ++i) {
    if (!g_installed[i]) continue;
    struct sigaction now {};
    ::sigaction(kFatalSignals[i], nullptr, &now);
    // A handler set after ours stays; it calls what it found, which is ours, disarmed.
    if (now.sa_handler == on_fatal_signal)
      g_installed[i] = ::sigaction(kFatalSignals[i], &g_before[i], nullptr) != 0;
  }
}

std::string in_root(const std::string& user_dir, const char* name) {
  return (P(root(user_dir)) / name).string();
}

std::string get(const std::map<std::string, std::string>& kv, const char* key) {
  auto it = kv.find(key);
  return it == kv.end() ? std::string() : it->second;
}

int64_t count_or(const std::map<std::string, std::string>& kv, const char* key, int64_t dflt) {
  int64_t v;
  return parse_count(get(kv, key), &v) ? v : dflt;
}

std::string pack_of(const std::map<std::string, std::string>& kv, const char* key) {
  std::string p = get(kv, key);
  return valid_name(p) ? p : std::string();
}

void split_samples(const std::vector<std::string>& lines,
                   std::vector<std::pair<std::string, std::string>>* out) {
  out->clear();
  for (const auto& l : lines) {
    size_t tab = l.find('\t');
    if (tab != std::string::npos) out->emplace_back(l.substr(0, tab), l.substr(tab + 1));
  }
}

int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// What this process holds per user folder it installs for: the install lock's descriptor (-1
// where it has none) and, where the folder cannot be locked, the claim file it made.
// Renews the time of this process's claim while it holds it: one made in another pid namespace
// is judged by that time alone.
class ClaimRenewal {
 public:
  explicit ClaimRenewal(std::string path) : path_(std::move(path)), thread_([this] { run(); }) {}
  ~ClaimRenewal() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  ClaimRenewal(const ClaimRenewal&) = delete;
  ClaimRenewal& operator=(const ClaimRenewal&) = delete;

 private:
  void run();
  const std::string path_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};

struct InstallHold {
  int fd = -1;
  std::string claim;
  std::shared_ptr<ClaimRenewal> renewal;
};
std::mutex g_install_mutex;
std::map<std::string, InstallHold> g_install_locks;
// Lists whose build failed here for a reason that goes by itself, by folder: tried again by the
// next start, not by this process's next deploy.
std::set<std::pair<std::string, std::string>> g_passed_over;

// Where install.lock cannot be locked, "install.claim" made new names the one process that
// installs. One made in another pid namespace, whose pid says nothing here, is renewed by its
// maker while it works: unrenewed for kForeignClaimAge, it is a gone process's.
constexpr char kClaimFile[] = "install.claim";
constexpr std::chrono::seconds kForeignClaimAge{30};
constexpr std::chrono::seconds kClaimRenewed{5};

void ClaimRenewal::run() {
  std::unique_lock lock(mutex_);
  while (!wake_.wait_for(lock, kClaimRenewed, [this] { return stop_; }))
    ::utimensat(AT_FDCWD, path_.c_str(), nullptr, AT_SYMLINK_NOFOLLOW);
}

bool claimed_elsewhere(const std::string& user_dir) {
  return zavo::sys::claim_held(in_root(user_dir, kClaimFile), kForeignClaimAge);
}

// Who holds the install, for the log: the claim's maker, or the holder of install.lock as the
// system lists its locks.
std::string install_holder(const std::string& user_dir, int lock_fd) {
  const std::string claim = in_root(user_dir, kClaimFile);
  std::string text;
  struct stat st;
  if (zavo::logic::read_file_text(claim, text, 4096) && ::stat(claim.c_str(), &st) == 0) {
    auto field = [&](const std::string& key) {
      const size_t at = text.find(key + "=");
      return at == std::string::npos ? std::string()
                                     : text.substr(at + key.size() + 1, text.find('\n', at) - at - key.size() - 1);
    };
    std::error_code ec;
    const bool here = field("ns") == fs::read_symlink("/proc/self/ns/pid", ec).string();
    const long long age = static_cast<long long>(std::time(nullptr) - st.st_mtime);
    return "process " + field("pid") + (here ? "" : " of another pid namespace") + " by zavo_dicts/" +
           kClaimFile + ", renewed " + std::to_string(age) + " s ago";
  }
  std::string locks;
  if (lock_fd >= 0 && ::fstat(lock_fd, &st) == 0 && zavo::logic::read_file_text("/proc/locks", locks, 1 << 20)) {
    // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"
    std::istringstream lines(locks);
    for (std::string line; std::getline(lines, line);) {
      std::istringstream f(line);
      std::string n, kind, mode, access, pid, dev_ino;
      f >> n >> kind >> mode >> access >> pid >> dev_ino;
      const size_t colon = dev_ino.rfind(':');
      if (kind == "FLOCK" && colon != std::string::npos &&
          dev_ino.substr(colon + 1) == std::to_string(static_cast<unsigned long long>(st.st_ino)) &&
          pid != std::to_string(::getpid()))
        return "process " + pid + " by zavo_dicts/install.lock";
    }
  }
  return "another process by zavo_dicts/install.lock";
}

void say_held(const std::string& user_dir, int lock_fd) {
  std::fprintf(stderr, "zavo: a word-list install is held by %s; this one keeps off until it is done\n",
               install_holder(user_dir, lock_fd).c_str());
}

}  // namespace

bool claim_install(const std::string& user_dir) {
  std::lock_guard lock(g_install_mutex);
  if (g_install_locks.count(user_dir)) return true;
  std::error_code ec;
  fs::create_directories(P(root(user_dir)), ec);
  const std::string path = in_root(user_dir, "install.lock");
  // What stands there as no regular file (a link, a folder, a FIFO) is set aside for a new one.
  const int fd = zavo::sys::open_user_file(path, O_RDWR | O_CREAT, 0644, false, "zavo_dicts/install.lock");
  int rc = fd < 0 ? errno : 0;
  if (fd >= 0) {
    while ((rc = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (rc != 0) rc = errno;
  }
  if (rc == 0) {
    // A process on another machine that cannot lock this folder claims it by the file instead.
    if (claimed_elsewhere(user_dir)) {
      ::close(fd);
      say_held(user_dir, -1);
      return false;
    }
    g_install_locks[user_dir] = {fd, ""};
    return true;
  }
  if (fd >= 0 && !zavo::logic::lock_unsupported(rc)) {  // another process installs
    say_held(user_dir, fd);
    ::close(fd);
    return false;
  }
  if (fd >= 0) ::close(fd);
  if (fd >= 0) {
    zavo::logic::note_unlockable(path, rc);
  } else {
    std::fprintf(stderr, "zavo: zavo_dicts/install.lock cannot be opened (%s); claiming the install by a file\n",
                 std::strerror(rc));
  }
  // No lock to have: one process at a time still, by a claim file made new.
  const std::string claim = in_root(user_dir, kClaimFile);
  const int claimed = zavo::sys::claim_within(claim, std::chrono::milliseconds(0), kForeignClaimAge);
  if (claimed == 0) {
    g_install_locks[user_dir] = {-1, claim, std::make_shared<ClaimRenewal>(claim)};
    return true;
  }
  if (claimed == EWOULDBLOCK) {
    say_held(user_dir, -1);
    return false;
  }
  // A folder that takes no file at all: nothing can be installed, and install_next finds that.
  g_install_locks[user_dir] = {};
  return true;
}

void release_install(const std::string& user_dir) {
  std::lock_guard lock(g_install_mutex);
  auto it = g_install_locks.find(user_dir);
  if (it == g_install_locks.end()) return;
  if (it->second.fd >= 0) ::close(it->second.fd);  // lets go of the lock
  it->second.renewal.reset();
  if (!it->second.claim.empty()) zavo::sys::drop_claim(it->second.claim);
  g_install_locks.erase(it);
}

bool holds_install(const std::string& user_dir) {
  std::lock_guard lock(g_install_mutex);
  return g_install_locks.count(user_dir) > 0;
}

bool install_held_elsewhere(const std::string& user_dir) {
  if (holds_install(user_dir)) return false;
  const std::string path = in_root(user_dir, "install.lock");
  if (claimed_elsewhere(user_dir)) return true;
  const int fd = zavo::sys::open_regular(path, O_RDONLY);
  if (fd < 0) return false;
  // Shared, and let go at once: an installer's claim meeting it finds the lock held, and waits
  // for its own deploy after this one's install as this one does.
  const bool held = zavo::sys::lock_within(fd, LOCK_SH, std::chrono::milliseconds(0)) == EWOULDBLOCK;
  ::close(fd);
  return held;
}

namespace detail {

std::string pending_text(const Pending& p) {
  std::string t;
  t += "gen=" + std::to_string(p.gen) + "\n";
  t += "pack=" + p.pack + "\n";
  t += "prev_pack=" + p.prev_pack + "\n";
  t += "signature=" + p.signature + "\n";
  t += "entries=" + std::to_string(p.entries) + "\n";
  t += "user_entries=" + std::to_string(p.user_entries) + "\n";
  t += "started_ms=" + std::to_string(p.started_ms) + "\n";
  for (const auto& [word, reading] : p.samples) t += "sample=" + word + "\t" + reading + "\n";
  return t;
}

std::string patch_text(const std::string& pack) {
  return "# 由 Zavo 生成：用户导入词库的合并词库，请勿手改\npatch:\n  \"translator/packs\": [" + pack +
         "]\n";
}

void remove_pack(const std::string& user_dir, const std::string& pack) {
  if (!valid_name(pack)) return;
  remove_file((P(user_dir) / (pack + ".dict.yaml")).string());
  remove_file((P(user_dir) / "build" / (pack + ".table.bin")).string());
}

void write_status(const std::string& user_dir, const std::string& state,
                  const std::string& message) {
  int64_t secs = std::chrono::duration_cast<std::chrono::seconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
  write_atomic(in_root(user_dir, "status.txt"), "state=" + state + "\nmessage=" +
                                                    clean_value(message) + "\ntime=" +
                                                    std::to_string(secs) + "\n");
}

}  // namespace detail

bool read_pending(const std::string& user_dir, Pending* out) {
  std::string path = in_root(user_dir, "pending.txt");
  if (!is_regular(path)) return false;
  std::vector<std::string> samples;
  auto kv = read_kv(path, &samples, "sample");
  out->signature = get(kv, "signature");
  out->pack = pack_of(kv, "pack");
  out->prev_pack = pack_of(kv, "prev_pack");
  split_samples(samples, &out->samples);
  out->gen = count_or(kv, "gen", out->gen);
  out->entries = count_or(kv, "entries", out->entries);
  out->started_ms = count_or(kv, "started_ms", out->started_ms);
  if (!get(kv, "user_entries").empty()) out->user_entries = count_or(kv, "user_entries", out->user_entries);
  return true;
}

bool install_next(const std::string& user_dir, Pending* out) {
  if (!claim_install(user_dir)) return false;
  const std::string pending_path = in_root(user_dir, "pending.txt");
  if (is_regular(pending_path)) return false;
  const std::string next_path = in_root(user_dir, "next.txt");
  if (!is_regular(next_path)) return false;
  std::vector<std::string> sample_lines;
  auto next = read_kv(next_path, &sample_lines, "sample");
  if (!get(next, "error").empty()) return false;
  auto active = read_kv(in_root(user_dir, "active.txt"));
  const std::string signature = get(next, "signature");
  if (signature == get(active, "signature")) return false;
  {
    std::lock_guard lock(g_install_mutex);
    if (g_passed_over.count({user_dir, signature})) return false;
  }
  const std::string failed_path = in_root(user_dir, "failed.txt");
  if (is_regular(failed_path)) {
    auto failed = read_kv(failed_path);
    int64_t room = 0;
    uint64_t free = 0;
    if (get(failed, "signature") == signature && parse_count(get(failed, "room"), &room)) {
      // Short of room the last time: tried again once the room is there.
      if (!zavo::logic::free_bytes(user_dir, &free) || free < static_cast<uint64_t>(room))
        return false;
    } else if (get(failed, "signature") == signature &&
               (get(failed, "interrupted").empty() ||
                count_or(failed, "interrupted", kInterruptedTries) >= kInterruptedTries)) {
      return false;
    }
  }

  Pending p;
  p.gen = std::max(count_or(active, "gen", 0), count_or(read_kv(in_root(user_dir, "gen.txt")), "gen", 0)) + 1;
  p.signature = signature;
  p.entries = count_or(next, "entries", 0);
  p.user_entries = count_or(next, "user_entries", -1);
  p.prev_pack = pack_of(active, "pack");
  p.started_ms = now_ms();
  split_samples(sample_lines, &p.samples);

  if (p.entries >= 1) {
    std::string text;
    if (!read_file(in_root(user_dir, "next.dict.yaml"), &text, kCandidateMax)) return false;
    if (text.find("# signature: " + signature + "\n") == std::string::npos) return false;
    p.pack = "zavo_ud_" + std::to_string(p.gen);
    const std::string name_line = "\nname: zavo_ud\n";
    size_t at = text.find(name_line);
    if (at == std::string::npos) return false;
    text.replace(at, name_line.size(), "\nname: " + p.pack + "\n");
    if (!write_atomic((P(user_dir) / (p.pack + ".dict.yaml")).string(), text)) return false;
  }

  if (!write_atomic(in_root(user_dir, "gen.txt"), "gen=" + std::to_string(p.gen) + "\n") ||
      !write_atomic(pending_path, detail::pending_text(p)) ||
      !write_atomic((P(user_dir) / kPatchFile).string(), detail::patch_text(p.pack))) {
    detail::remove_pack(user_dir, p.pack);
    remove_file(pending_path);
    return false;
  }
  detail::write_status(user_dir, "building", "");
  remove_file(in_root(user_dir, kCrashRecord));
  arm_crash_record(in_root(user_dir, kCrashRecord), p.signature);
  if (out) *out = p;
  return true;
}

namespace {

// What follows the write of active.txt: the list in it is the one in use, built and checked.
void finish_active(const std::string& user_dir, const Pending& p) {
  remove_file(in_root(user_dir, "pending.txt"));
  if (p.prev_pack != p.pack) detail::remove_pack(user_dir, p.prev_pack);
  // An earlier try of this list that failed or was cut short is over.
  const std::string failed_path = in_root(user_dir, "failed.txt");
  if (get(read_kv(failed_path), "signature") == p.signature) remove_file(failed_path);
  remove_file(in_root(user_dir, kCrashRecord));
  detail::write_status(user_dir, "ok", "");
}

}  // namespace

bool commit_pending(const std::string& user_dir) {
  Pending p;
  if (!read_pending(user_dir, &p)) return false;
  std::string t = "gen=" + std::to_string(p.gen) + "\npack=" + p.pack + "\nsignature=" +
                  p.signature + "\nentries=" + std::to_string(p.entries) + "\n";
  if (p.user_entries >= 0) t += "user_entries=" + std::to_string(p.user_entries) + "\n";
  disarm_crash_record();
  if (!write_atomic(in_root(user_dir, "active.txt"), t)) {
    detail::write_status(user_dir, "failed", "active_write_failed");
    return false;
  }
  finish_active(user_dir, p);
  return true;
}

namespace {

bool roll_back(const std::string& user_dir, const std::string& message, bool interrupted,
               uint64_t room_needed, bool passing = false) {
  Pending p;
  if (!read_pending(user_dir, &p)) return false;
  disarm_crash_record();
  const std::string active = pack_of(read_kv(in_root(user_dir, "active.txt")), "pack");
  write_atomic((P(user_dir) / kPatchFile).string(), detail::patch_text(active));
  const bool removed = p.pack != active;
  if (removed) detail::remove_pack(user_dir, p.pack);
  remove_file(in_root(user_dir, "pending.txt"));
  std::string failed = "signature=" + p.signature + "\n";
  if (room_needed > 0) failed += "room=" + std::to_string(room_needed) + "\n";
  if (interrupted) {
    // Counted per candidate, and only crashes of its own work in a row: an earlier record of
    // another one does not carry over, and a start that ended otherwise starts the count again.
    const std::string crash_path = in_root(user_dir, kCrashRecord);
    const bool crashed = get(read_kv(crash_path), "signature") == p.signature;
    remove_file(crash_path);
    const std::string failed_path = in_root(user_dir, "failed.txt");
    auto before = read_kv(failed_path);
    int64_t tries = get(before, "signature") == p.signature && !get(before, "interrupted").empty()
                        ? count_or(before, "interrupted", 0)
                        : 0;
    failed += "interrupted=" + std::to_string(crashed ? tries + 1 : 0) + "\n";
  }
  const std::string failed_path = in_root(user_dir, "failed.txt");
  if (!passing) {
    write_atomic(failed_path, failed);
  } else {
    if (get(read_kv(failed_path), "signature") == p.signature) remove_file(failed_path);
    std::lock_guard lock(g_install_mutex);
    g_passed_over.insert({user_dir, p.signature});
  }
  detail::write_status(user_dir, "failed", message);
  return removed;
}

}  // namespace

bool rollback_pending(const std::string& user_dir, const std::string& message,
                      uint64_t room_needed, bool passing) {
  return roll_back(user_dir, message, false, room_needed, passing);
}

uint64_t room_for_pack(const std::string& user_dir, const Pending& pending) {
  std::error_code ec;
  const uintmax_t source =
      pending.pack.empty() ? 0 : fs::file_size(P(user_dir) / (pending.pack + ".dict.yaml"), ec);
  return 4 * static_cast<uint64_t>(ec ? 0 : source) + (1u << 20);
}

bool recover(const std::string& user_dir) {
  Pending p;
  // One another process holds is under way, not interrupted.
  if (!claim_install(user_dir)) return false;
  if (!read_pending(user_dir, &p)) {
    const auto active = read_kv(in_root(user_dir, "active.txt"));
    const std::string next = get(read_kv(in_root(user_dir, "next.txt")), "signature");
    if (get(read_kv(in_root(user_dir, "status.txt")), "state") == "building") {
      // Killed between its commit's last steps: the list in use is the one asked for.
      if (!get(active, "signature").empty() && next == get(active, "signature"))
        detail::write_status(user_dir, "ok", "");
      // Killed between a roll-back's last steps: the list asked for is not the one in use.
      else if (!next.empty() && get(read_kv(in_root(user_dir, "failed.txt")), "signature") == next)
        detail::write_status(user_dir, "failed", "interrupted");
    }
    return false;
  }
  // Killed after its commit wrote active.txt: the list was checked and is the one in use.
  const auto active = read_kv(in_root(user_dir, "active.txt"));
  if (!p.signature.empty() && get(active, "signature") == p.signature &&
      pack_of(active, "pack") == p.pack) {
    disarm_crash_record();
    finish_active(user_dir, p);
    return false;
  }
  roll_back(user_dir, "interrupted", true, 0);
  return true;
}

bool check_artifact(const std::string& user_dir, const Pending& pending, std::string* reason) {
  if (pending.pack.empty()) return true;
  auto fail = [&](const char* r) {
    if (reason) *reason = r;
    return false;
  };
  const fs::path table = P(user_dir) / "build" / (pending.pack + ".table.bin");
  std::error_code ec;
  uintmax_t size = fs::file_size(table, ec);
  if (ec) return fail("table_missing");
  if (size < 64) return fail("table_empty");
  struct stat st;
  if (::stat(table.c_str(), &st) != 0) return fail("table_unreadable");
  int64_t mtime_ms = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
  if (mtime_ms + 2000 < pending.started_ms) return fail("table_stale");
  char head[16] = {};
  const int fd = zavo::sys::open_regular(table.string(), O_RDONLY);
  const ssize_t got = fd < 0 ? -1 : ::pread(fd, head, sizeof head, 0);
  if (fd >= 0) ::close(fd);
  if (got < 11 || std::string_view(head, 11) != "Rime::Table") return fail("table_bad_header");
  return true;
}

void forget_failure(const std::string& user_dir) { remove_file(in_root(user_dir, "failed.txt")); }

}  // namespace zavo::input::dicts
