#include "settings/dicts/dict_transfer.h"

#include <fcntl.h>
#include <signal.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

extern char** environ;

namespace zavo::settings::dicts {
namespace fs = std::filesystem;

std::string lowercase(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

std::optional<std::string> sha256File(const fs::path& file, int64_t* size) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  std::vector<unsigned char> buffer(1 << 20);
  int64_t total = 0;
  for (;;) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    crypto_hash_sha256_update(&state, buffer.data(), static_cast<unsigned long long>(n));
    total += n;
  }
  ::close(fd);
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&state, digest);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : digest) {
    out.push_back(hex[b >> 4]);
    out.push_back(hex[b & 15]);
  }
  if (size) *size = total;
  return out;
}

NetResult<std::string> hedged(std::vector<std::function<NetResult<std::string>()>> attempts,
                              std::chrono::milliseconds delay) {
  if (attempts.empty()) return NetResult<std::string>::failed("没有可用的下载地址");
  struct Shared {
    std::mutex mutex;
    std::condition_variable wake;
    std::vector<std::optional<NetResult<std::string>>> results;
    std::optional<std::string> winner;
    size_t failures = 0;
  };
  auto shared = std::make_shared<Shared>();
  shared->results.resize(attempts.size());
  auto start = [&](size_t i) {
    std::thread([shared, i, attempt = attempts[i]] {
      auto r = attempt();
      std::lock_guard<std::mutex> lock(shared->mutex);
      if (r.ok() && !shared->winner) shared->winner = *r.value;
      if (!r.ok()) ++shared->failures;
      shared->results[i] = std::move(r);
      shared->wake.notify_all();
    }).detach();
  };
  std::unique_lock<std::mutex> lock(shared->mutex);
  size_t started = 0;
  for (;;) {
    if (started < attempts.size()) {
      size_t failuresBefore = shared->failures;
      lock.unlock();
      start(started++);
      lock.lock();
      if (started == attempts.size()) continue;
      shared->wake.wait_for(lock, delay,
                            [&] { return shared->winner || shared->failures > failuresBefore; });
      if (shared->winner) break;
      continue;
    }
    shared->wake.wait(lock, [&] { return shared->winner || shared->failures == attempts.size(); });
    break;
  }
  if (shared->winner) return NetResult<std::string>::success(*shared->winner);
  for (const auto& r : shared->results)
    if (r && !r->ok()) return *r;
  return NetResult<std::string>::failed("已取消");
}

int streamTool(const std::vector<std::string>& argv, const std::function<bool(const char*, size_t)>& sink) {
  int pipeFD[2];
  if (::pipe2(pipeFD, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFD[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFD[1]);
  if (rc != 0) {
    ::close(pipeFD[0]);
    return -1;
  }
  std::vector<char> buffer(1 << 16);
  bool stopped = false;
  for (;;) {
    ssize_t n = ::read(pipeFD[0], buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (sink && !sink(buffer.data(), static_cast<size_t>(n))) {
      stopped = true;
      ::kill(pid, SIGKILL);
      break;
    }
  }
  ::close(pipeFD[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (stopped) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int runTool(const std::vector<std::string>& argv, std::string* out) {
  return streamTool(argv, [out](const char* data, size_t n) {
    if (out) out->append(data, n);
    return true;
  });
}

namespace {

constexpr const char* kUnzip = "/usr/bin/unzip";
constexpr const char* kPastCap = "archive expands past 2 GiB";

bool unsafeName(const std::string& name) {
  if (name.empty() || name[0] == '/' || name[0] == '\\') return true;
  if (name.size() >= 2 && name[1] == ':') return true;  // a drive letter
  for (size_t i = 0, start = 0; i <= name.size(); ++i) {
    if (i == name.size() || name[i] == '/' || name[i] == '\\') {
      if (i - start == 2 && name.compare(start, 2, "..") == 0) return true;
      start = i + 1;
    }
  }
  return false;
}

struct Entry {
  std::string name;
  bool folder = false;
};

// The entries of `unzip -Z -s`: type character, size, name. False when the listing does not
// read as expected. The sizes are only what the archive claims; extraction counts again.
bool checkListing(const std::string& listing, uint64_t cap, std::vector<Entry>* entries,
                  std::string* why) {
  std::istringstream in(listing);
  std::string line;
  size_t expected = SIZE_MAX, seen = 0;
  uint64_t total = 0;
  int lineNo = 0;
  while (std::getline(in, line)) {
    ++lineNo;
    if (lineNo == 1) continue;  // "Archive:  …"
    if (lineNo == 2) {
      auto at = line.find("number of entries: ");
      if (at == std::string::npos) break;
      expected = std::stoull(line.substr(at + 19));
      continue;
    }
    if (seen == expected) break;  // the totals line
    // permissions, version, system, size, type, method, date, time, then the name
    size_t pos = 0;
    std::vector<std::string> fields;
    while (fields.size() < 8) {
      while (pos < line.size() && line[pos] == ' ') ++pos;
      size_t end = line.find(' ', pos);
      if (end == std::string::npos) break;
      fields.push_back(line.substr(pos, end - pos));
      pos = end;
    }
    if (fields.size() < 8 || pos >= line.size()) {
      *why = "unreadable listing line";
      return false;
    }
    std::string name = line.substr(pos + 1);
    char type = fields[0].empty() ? '?' : fields[0][0];
    if (type != '-' && type != 'd') {
      *why = "special entry " + name;
      return false;
    }
    if (unsafeName(name)) {
      *why = "unsafe name " + name;
      return false;
    }
    uint64_t size = 0;
    try {
      size = std::stoull(fields[3]);
    } catch (...) {
      *why = "unreadable size";
      return false;
    }
    total += size;
    if (total > cap) {
      *why = kPastCap;
      return false;
    }
    entries->push_back({name, type == 'd'});
    ++seen;
  }
  if (expected == SIZE_MAX || seen != expected) {
    *why = "listing does not match the entry count";
    return false;
  }
  return true;
}

}  // namespace

namespace {

// unzip reads its name arguments as wildcard patterns.
std::string literalPattern(const std::string& name) {
  std::string out;
  for (char c : name) {
    if (c == '\\' || c == '[' || c == ']' || c == '*' || c == '?') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// Streams one entry into a new file, counting what unzip actually inflates against `left`.
bool extractEntry(const fs::path& archive, const Entry& entry, const fs::path& file, uint64_t& left,
                  std::string* why) {
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    *why = "cannot create " + entry.name;
    return false;
  }
  bool pastCap = false, writeFailed = false;
  int rc = streamTool({kUnzip, "-p", "-qq", archive.string(), literalPattern(entry.name)},
                   [&](const char* data, size_t n) {
                     if (n > left) return !(pastCap = true);
                     left -= n;
                     for (size_t done = 0; done < n;) {
                       ssize_t w = ::write(fd, data + done, n - done);
                       if (w < 0 && errno == EINTR) continue;
                       if (w <= 0) return !(writeFailed = true);
                       done += size_t(w);
                     }
                     return true;
                   });
  bool closed = ::close(fd) == 0;
  if (pastCap) *why = kPastCap;
  else if (writeFailed || !closed) *why = "cannot write " + entry.name;
  else if (rc != 0) *why = "unzip failed";
  return !pastCap && !writeFailed && closed && rc == 0;
}

}  // namespace

bool safeUnzip(const fs::path& archive, const fs::path& target, std::string* why, uint64_t cap) {
  std::string listing;
  if (runTool({kUnzip, "-Z", "-s", archive.string()}, &listing) != 0) {
    *why = "cannot list archive";
    return false;
  }
  std::vector<Entry> entries;
  if (!checkListing(listing, cap, &entries, why)) return false;
  std::set<std::string> names;
  for (const Entry& e : entries) {
    // One name, one file: extracting by name would join the two.
    if (!names.insert(e.folder ? e.name.substr(0, e.name.find_last_not_of('/') + 1) : e.name).second) {
      *why = "duplicate entry " + e.name;
      return false;
    }
  }
  std::error_code ec;
  const bool existed = fs::exists(target, ec);
  std::vector<fs::path> made;  // what this call created, parents first
  auto makeFolder = [&](const fs::path& folder) {
    std::vector<fs::path> missing;
    for (fs::path p = folder; !p.empty() && !fs::exists(fs::symlink_status(p, ec)); p = p.parent_path()) {
      missing.push_back(p);
      if (p == p.parent_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
      if (fs::create_directory(*it, ec)) made.push_back(*it);
      if (ec) return false;
    }
    return fs::is_directory(fs::symlink_status(folder, ec));
  };
  auto undo = [&] {
    std::error_code ignored;
    if (!existed) fs::remove_all(target, ignored);
    for (auto it = made.rbegin(); it != made.rend(); ++it) fs::remove(*it, ignored);
  };
  if (!makeFolder(target)) {
    *why = ec ? ec.message() : "cannot create " + target.string();
    undo();
    return false;
  }
  uint64_t left = cap;
  for (const Entry& e : entries) {
    fs::path path = target / e.name.substr(0, e.name.find_last_not_of('/') + 1);
    if (e.folder) {
      if (!makeFolder(path)) {
        *why = "cannot create " + e.name;
        undo();
        return false;
      }
      continue;
    }
    if (!makeFolder(path.parent_path())) {
      *why = "cannot create " + e.name;
      undo();
      return false;
    }
    made.push_back(path);
    if (!extractEntry(archive, e, path, left, why)) {
      undo();
      return false;
    }
  }
  for (fs::recursive_directory_iterator it(target, ec), end; !ec && it != end; it.increment(ec)) {
    auto type = it->symlink_status(ec).type();
    if (type != fs::file_type::regular && type != fs::file_type::directory) {
      *why = "special file " + it->path().string();
      return false;
    }
  }
  if (ec) {
    *why = ec.message();
    return false;
  }
  return true;
}

}  // namespace zavo::settings::dicts
