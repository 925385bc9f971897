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

}  // namespace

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
  if (schema.empty()) return;
  if (repair_tried_) {
    std::fprintf(stderr, "zavo: dictionary %s of schema %s still does not load after a full rebuild\n",
                 dict.c_str(), schema.c_str());
    return;
  }
  std::fprintf(stderr, "zavo: dictionary %s of schema %s does not load; rebuilding in full\n",
               dict.c_str(), schema.c_str());
  if (rime_core_deploy(state_, true) == ZAVO_STATUS_OK) repair_tried_ = true;
}

}  // namespace zavo::input
