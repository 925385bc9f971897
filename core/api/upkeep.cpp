#include "core/api/upkeep.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <vector>

#include "core/api/core.h"
#include "core/api/rime_core.h"
#include "core/logic/temp_files.h"
#include "core/native/rime_dicts.h"
#include "core/native/user_dict.h"

namespace zavo::input {
namespace fs = std::filesystem;

namespace {

constexpr int kMaintenancePolls = 1200;
constexpr std::chrono::milliseconds kMaintenancePoll{100};

std::string marker_path(const std::string& user_dir) {
  return (fs::path(user_dir) / kMaintenanceMarker).string();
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
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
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

void sync_dir(const fs::path& dir) { zavo::logic::sync_dir_of((dir / ".").string()); }

}  // namespace

int set_aside_unusable_build(const std::string& user_dir) {
  if (user_dir.empty()) return 0;
  const fs::path build = fs::path(user_dir) / "build", aside = fs::path(user_dir) / kBuildAside;
  std::vector<fs::path> bad;
  std::error_code ec;
  for (fs::directory_iterator it(build, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code e2;
    const auto ext = it->path().extension();
    if ((ext == ".bin" || ext == ".yaml") && it->symlink_status(e2).type() == fs::file_type::regular &&
        !compiled_file_usable(it->path()))
      bad.push_back(it->path());
  }
  if (bad.empty()) return 0;
  fs::remove_all(aside, ec);
  fs::create_directories(aside, ec);
  int moved = 0;
  for (const auto& p : bad) {
    std::fprintf(stderr, "zavo: compiled file build/%s is unusable; set aside for a rebuild\n",
                 p.filename().c_str());
    std::error_code e2;
    fs::rename(p, aside / p.filename(), e2);
    if (e2) fs::remove(p, e2);
    if (!e2) ++moved;
  }
  sync_dir(aside);
  sync_dir(build);
  return moved;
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

void drop_build_aside(const std::string& user_dir) {
  if (user_dir.empty()) return;
  std::error_code ec;
  fs::remove_all(fs::path(user_dir) / kBuildAside, ec);
}

void mark_maintenance_started(const std::string& user_dir) {
  if (user_dir.empty()) return;
  const std::string path = marker_path(user_dir);
  std::error_code ec;
  fs::create_directories(fs::path(path).parent_path(), ec);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return;
  const std::string text = "started=" + std::to_string(static_cast<long long>(std::time(nullptr))) +
                           "\n";
  ssize_t n;
  while ((n = ::write(fd, text.data(), text.size())) < 0 && errno == EINTR) {
  }
  ::fsync(fd);
  ::close(fd);
  zavo::logic::sync_dir_of(path);
}

void clear_maintenance_marker(const std::string& user_dir) {
  if (user_dir.empty()) return;
  ::unlink(marker_path(user_dir).c_str());
}

bool maintenance_unfinished(const std::string& user_dir) {
  if (user_dir.empty()) return false;
  struct stat st;
  return ::lstat(marker_path(user_dir).c_str(), &st) == 0;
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

void Upkeep::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    cv_.wait(lock, [this] { return stopping_ || check_due_ || flush_due_.load(); });
    if (stopping_) break;
    if (flush_due_.load()) {
      // Commits during the pause ride along with this write.
      cv_.wait_for(lock, kFlushDelay, [this] { return stopping_; });
      flush_due_.store(false);
      lock.unlock();
      flush_learning();
      lock.lock();
      continue;
    }
    check_due_ = false;
    lock.unlock();
    check_dictionaries();
    lock.lock();
  }
  lock.unlock();
  if (flush_due_.exchange(false)) flush_learning();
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
    return;
  }
  const std::string what = failed ? std::string("the deploy failed")
                                  : "dictionary " + dict + " of schema " + schema + " does not load";
  switch (repair_stage_) {
    case 0:
      std::fprintf(stderr, "zavo: %s; rebuilding in full\n", what.c_str());
      set_aside_unusable_build(user_dir);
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
