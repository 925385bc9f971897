// zavo-input-source: registers, enables and selects Zavo's input source and places the
// settings launcher. Lives in Zavo.app/Contents/Helpers.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

#include "platform/bundle/bundle.h"
#include "platform/tis/tis.h"
#include "tools/installer/installer.h"

extern char** environ;
namespace fs = std::filesystem;

namespace {

fs::path env_path(const char* name, const char* fallbackUnderHome) {
  if (const char* v = std::getenv(name); v && *v) return v;
  const char* home = std::getenv("HOME");
  return fs::path(home ? home : "/") / fallbackUnderHome;
}

std::vector<char*> vec(const std::vector<std::string>& argv) {
  std::vector<char*> out;
  for (const auto& a : argv) out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

// Waits for a child started by its argument vector; -1 when it cannot start, 128 + the
// signal when one ended it.
int run_and_wait(const std::vector<std::string>& argv, bool quietStdout) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (quietStdout) posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  auto args = vec(argv);
  pid_t pid;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The processes running a program of `bundle`, this one aside.
std::vector<pid_t> bundle_processes(const fs::path& bundle) {
  std::vector<pid_t> out;
  const std::string prefix = bundle.string() + "/";
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    if (pid == getpid()) continue;
    std::error_code link;
    const std::string exe = fs::read_symlink(it->path() / "exe", link).string();
    if (!link && exe.rfind(prefix, 0) == 0) out.push_back(pid);
  }
  return out;
}

// Asks them to end, and ends those still there after a few seconds.
void stop_bundle_programs(const fs::path& bundle) {
  for (pid_t pid : bundle_processes(bundle)) kill(pid, SIGTERM);
  for (int i = 0; i < 50 && !bundle_processes(bundle).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  for (pid_t pid : bundle_processes(bundle)) kill(pid, SIGKILL);
}

}  // namespace

int main(int argc, char** argv) {
  // Our own location comes from the kernel, not from argv[0], which the caller chooses.
  std::error_code ec;
  const fs::path self = fs::canonical("/proc/self/exe", ec);
  if (ec) {
    std::fprintf(stderr, "zavo-input-source: cannot find its own program: %s\n",
                 ec.message().c_str());
    return 1;
  }
  const fs::path userData = env_path("XDG_DATA_HOME", ".local/share") / "Zavo";
  auto ctx = zavo::tools::make_installer(self.parent_path(), userData);
  auto sources = zavo::platform::make_ibus_input_sources();
  ctx.sources = sources.get();
  ctx.isEnabledInFreshProcess = [self] {
    return run_and_wait({self.string(), "enabled"}, true) == 0;
  };
  ctx.startSettings = [&ctx](const std::vector<std::string>& args, std::string* error) {
    std::vector<std::string> argv = {
        (ctx.helperURL / "Contents/MacOS/ZavoSettings").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    auto a = vec(argv);
    pid_t pid;
    int rc = posix_spawn(&pid, a[0], &actions, &attr, a.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) *error = std::strerror(rc);
    return rc;
  };
  ctx.autostartFolder = env_path("XDG_CONFIG_HOME", ".config") / "autostart";
  ctx.systemApplications = zavo::platform::local_prefix() / "share/applications";
  ctx.userApplications = env_path("XDG_DATA_HOME", ".local/share") / "applications";
  ctx.registerApplications = [](const fs::path& folder) {
    return run_and_wait({"update-desktop-database", folder.string()}, true);
  };
  const fs::path cache = env_path("XDG_CACHE_HOME", ".cache");
  ctx.cacheFolders = {cache / "tovakri.zavo.inputmethod.Zavo", cache / "tovakri.zavo.settings",
                      cache / "zavo"};
  const fs::path config = env_path("XDG_CONFIG_HOME", ".config");
  ctx.preferences = {config / "Zavo", config / "Unknown Organization/ZavoSettings.conf"};
  ctx.stopInputMethod = [&ctx] { stop_bundle_programs(ctx.bundleURL); };
  // Asked only of a person at a terminal; anything but yes keeps the data.
  if (isatty(STDIN_FILENO) && isatty(STDOUT_FILENO)) {
    ctx.askRemoveUserData = [&ctx] {
      std::cout << "删除你的词库、设置和外观（" << ctx.userDataDir.string() << "）吗？[y/N] "
                << std::flush;
      std::string answer;
      std::getline(std::cin, answer);
      return answer == "y" || answer == "Y" || answer == "yes";
    };
  }
  return zavo::tools::run_command(ctx, argc, argv);
}
