#include "settings/dicts/dict_transfer.h"

#include <fcntl.h>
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

int runTool(const std::vector<std::string>& argv, std::string* out) {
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
  char buffer[8192];
  for (;;) {
    ssize_t n = ::read(pipeFD[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (out) out->append(buffer, static_cast<size_t>(n));
  }
  ::close(pipeFD[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {

constexpr uint64_t kMaxUnpacked = 2ULL * 1024 * 1024 * 1024;
constexpr const char* kUnzip = "/usr/bin/unzip";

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

// The entries of `unzip -Z -s`: type character, size, name. False when the listing does not
// read as expected.
bool checkListing(const std::string& listing, std::string* why) {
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
    if (total > kMaxUnpacked) {
      *why = "archive expands past 2 GiB";
      return false;
    }
    ++seen;
  }
  if (expected == SIZE_MAX || seen != expected) {
    *why = "listing does not match the entry count";
    return false;
  }
  return true;
}

}  // namespace

bool safeUnzip(const fs::path& archive, const fs::path& target, std::string* why) {
  std::string listing;
  if (runTool({kUnzip, "-Z", "-s", archive.string()}, &listing) != 0) {
    *why = "cannot list archive";
    return false;
  }
  if (!checkListing(listing, why)) return false;
  std::error_code ec;
  fs::create_directories(target, ec);
  if (ec) {
    *why = ec.message();
    return false;
  }
  if (runTool({kUnzip, "-q", "-o", archive.string(), "-d", target.string()}, nullptr) != 0) {
    *why = "unzip failed";
    return false;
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
