/*
 * Gives the sync tests temporary folders, file access, bounded polling, a Unix socket client and
 * child processes. run and spawn both go through spawn_with, which merges the environment and
 * redirects output; run then waits with wait_exit and reads the captured file, while spawn hands
 * the process id to the caller, who must reap it. Most failures come back as an empty string or -1
 * and not as an exception.
 */
#include "frontend/sync/tests/support.h"

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace zavo::synctest {

TempDir::TempDir() {
  // mkdtemp fills in the X characters in place, so it needs this writable copy. If it fails, path
  // stays empty.
  std::string pattern = (fs::temp_directory_path() / "zs-XXXXXX").string();
  if (mkdtemp(pattern.data())) path = pattern;
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  fs::remove_all(path, ec);
}

// A file that cannot be opened reads as empty, which lets callers poll for one that is yet to
// appear.
std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_text(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

bool eventually(const std::function<bool()>& condition, int seconds) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // One last check, so a condition that came true during the final sleep still counts.
  return condition();
}

std::string exchange(const fs::path& socket, const std::string& bytes, bool shut_write, bool* connected) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socket.c_str(), sizeof addr.sun_path - 1);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  if (connected) *connected = ok;
  std::string reply;
  if (ok) {
    size_t done = 0;
    while (done < bytes.size()) {
      // send may take part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer into an
      // error return where SIGPIPE would kill the test.
      ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    if (shut_write) ::shutdown(fd, SHUT_WR);
    // The limit applies to each recv, not to the whole reply; a timeout ends the loop like a close
    // does and keeps what has arrived.
    timeval timeout{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    char buffer[4096];
    for (;;) {
      ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      reply.append(buffer, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  return reply;
}

namespace {
// Inherited entries whose key is overridden are dropped first, so no name appears twice.
std::vector<std::string> environment(const std::map<std::string, std::string>& env) {
  std::vector<std::string> out;
  for (char** e = environ; *e; ++e) {
    std::string s(*e);
    std::string key = s.substr(0, s.find('='));
    if (!env.count(key)) out.push_back(s);
  }
  for (const auto& [k, v] : env) out.push_back(k + "=" + v);
  return out;
}

pid_t spawn_with(const fs::path& exe, const std::vector<std::string>& args,
                 const std::map<std::string, std::string>& env, int out_fd, int err_fd) {
  // envp and argv point into these strings, so they must stay alive and unmoved until posix_spawn
  // returns.
  auto strings = environment(env);
  std::vector<char*> envp;
  for (auto& s : strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_s{exe.string()};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argv_s) argv.push_back(s.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The duplicates on 1 and 2 survive exec, while the callers' O_CLOEXEC descriptors close there.
  posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
  pid_t pid = -1;
  if (posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}
}  // namespace

pid_t spawn(const fs::path& exe, const std::vector<std::string>& args,
            const std::map<std::string, std::string>& env, const fs::path& log) {
  int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  pid_t pid = spawn_with(exe, args, env, fd, fd);
  ::close(fd);
  return pid;
}

// A child killed by a signal gives -1, as does a failed spawn.
int wait_exit(pid_t pid) {
  int status = 0;
  if (pid <= 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int run(const fs::path& exe, const std::vector<std::string>& args,
        const std::map<std::string, std::string>& env, std::string* out) {
  TempDir dir;
  // Output goes to a file because a child could block on a full pipe while the parent waits for
  // its exit.
  fs::path o = dir.path / "out";
  int fd = ::open(o.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  pid_t pid = spawn_with(exe, args, env, fd, null);
  ::close(fd);
  ::close(null);
  int status = wait_exit(pid);
  if (out) *out = read_text(o);
  return status;
}

}  // namespace zavo::synctest
