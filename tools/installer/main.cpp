// zavo-input-source: registers, enables and selects Zavo's input source and places the
// settings launcher. Lives in Zavo.app/Contents/Helpers.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>

#include "platform/bundle/bundle.h"
#include "platform/tis/tis.h"
#include "tools/installer/installer.h"

// Builds the table of folders and callbacks that the installer's commands run on, then hands it to
// run_command, whose result is the exit status. The callbacks lean on two mechanisms: spawning a
// child process, waited for or detached, and scanning /proc for processes that run a program of
// the bundle. Stopping works in layers: the bundle's files give relative program paths, the scan
// turns these into live processes, and one loop signals them and scans again until none is left.
// The callbacks that hold ctx by reference read its paths when called, so a bundleURL or helperURL
// changed after setup still takes effect.
extern char** environ;
namespace fs = std::filesystem;

namespace {

// An empty variable counts as unset. With HOME=/home/u and no XDG_CACHE_HOME, ".cache" gives
// /home/u/.cache; without HOME the fallback sits under "/".
fs::path env_path(const char* name, const char* fallbackUnderHome) {
  if (const char* v = std::getenv(name); v && *v) return v;
  const char* home = std::getenv("HOME");
  return fs::path(home ? home : "/") / fallbackUnderHome;
}

// The pointers borrow the strings of `argv`, which must outlive the result and stay unchanged
// while it is used. The closing null is how the spawn calls find the end of the list.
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
  // The p variant looks the program up in PATH, so a bare name such as update-desktop-database
  // works as well as a full path.
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  // A signal to this process can interrupt the wait; without the retry the child's status would be
  // lost.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child that exits with 3 gives 3; one ended by SIGKILL (9) gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The bundle-relative paths of its programs: what a process of any copy of it runs.
std::vector<std::string> bundle_programs(const fs::path& bundle) {
  std::vector<std::string> out;
  std::error_code ec;
  // A folder that cannot be opened ends the walk without an exception, so a missing bundle gives
  // an empty list, which matches no process.
  for (fs::recursive_directory_iterator it(bundle / "Contents", ec), end; !ec && it != end;
       it.increment(ec)) {
    std::error_code st;
    if (!it->is_regular_file(st) || st) continue;
    const std::string name = it->path().filename().string();
    // Shared libraries may carry the execute bit too; the test finds ".so" anywhere in the name,
    // so versioned names like libx.so.1 are left out as well.
    if (name.find(".so") != std::string::npos) continue;
    if ((it->status(st).permissions() & fs::perms::owner_exec) == fs::perms::none) continue;
    out.push_back(it->path().lexically_relative(bundle).string());
  }
  return out;
}

// Reads to the end of the stream because /proc files report no useful size. The text is empty when
// the file cannot be opened, for instance because the process has just ended; NUL bytes are kept.
std::string proc_text(pid_t pid, const char* file) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// This program and those that started it, which an uninstall run from them must not end.
std::vector<pid_t> callers() {
  std::vector<pid_t> out;
  // Climbs from parent to parent and stops before process 1; the cap of 64 bounds the climb.
  for (pid_t pid = getpid(); pid > 1 && out.size() < 64;) {
    out.push_back(pid);
    const std::string status = proc_text(pid, "status");
    const size_t at = status.find("\nPPid:");
    if (at == std::string::npos) break;
    // Skips the 6 characters of "\nPPid:"; atol passes over the tab before the number.
    pid = static_cast<pid_t>(std::atol(status.c_str() + at + 6));
  }
  return out;
}

// A snapshot from one scan: the process may be gone by the time the entry is used.
struct Running {
  pid_t pid;
  std::string exe;      // as the kernel names it, " (deleted)" for a copy that is gone
  std::string program;  // its bundle-relative path
};

// The processes of this user's session (its HOME) running one of `programs` from any folder.
std::vector<Running> bundle_processes(const std::vector<std::string>& programs) {
  std::vector<Running> out;
  const char* home = std::getenv("HOME");
  const std::string homeEntry = std::string("HOME=") + (home ? home : "");
  const std::vector<pid_t> skip = callers();
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Only the all-digit entries of /proc are processes.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    if (std::find(skip.begin(), skip.end(), pid) != skip.end()) continue;
    std::error_code link;
    const std::string exe = fs::read_symlink(it->path() / "exe", link).string();
    // The link cannot be read for a process that has ended or that this user may not inspect; such
    // a process is passed over.
    if (link) continue;
    std::string path = exe;
    constexpr std::string_view kDeleted = " (deleted)";
    // Only the copy used for matching loses the suffix: "/old/Zavo.app/Contents/Helpers/x
    // (deleted)" then ends with "/Contents/Helpers/x", while `exe` keeps the kernel's text for the
    // log.
    if (path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
    const auto program = std::find_if(programs.begin(), programs.end(), [&](const std::string& p) {
      return path.size() > p.size() && path.ends_with("/" + p);
    });
    if (program == programs.end()) continue;
    const std::string environ = proc_text(pid, "environ");
    bool sameHome = false;
    // The entries are separated by NUL. Each is compared whole, so HOME=/home/u matches neither
    // HOME=/home/u2 nor OLDHOME=/home/u.
    for (size_t at = 0; at < environ.size() && !sameHome;) {
      const size_t stop = std::min(environ.find('\0', at), environ.size());
      sameHome = environ.compare(at, stop - at, homeEntry) == 0;
      at = stop + 1;
    }
    if (sameHome) out.push_back({pid, exe, *program});
  }
  return out;
}

// Asks them to end, ends those still there after a few seconds, and names any that stays.
bool stop_processes(const std::function<std::vector<Running>()>& find) {
  for (const Running& r : find()) kill(r.pid, SIGTERM);
  // Up to 50 waits of 100 ms, about 5 seconds plus the scans, leaving early once nothing is found.
  for (int i = 0; i < 50 && !find().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  for (const Running& r : find()) kill(r.pid, SIGKILL);
  // SIGKILL takes effect asynchronously, so up to 2 more seconds pass before the final count.
  for (int i = 0; i < 20 && !find().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const std::vector<Running> left = find();
  for (const Running& r : left)
    zavo::tools::log_line("could not end process " + std::to_string(r.pid) + " (" + r.exe + ")");
  return left.empty();
}

// Whether a process runs the file now at that place in `bundle` rather than an earlier one.
bool runs_this_copy(const Running& r, const fs::path& bundle) {
  struct stat running{}, here{};
  // Following /proc/<pid>/exe reaches the file the process really runs, even after its path was
  // replaced or deleted. Device and inode are compared because a replacement at the same path has
  // the same name but another inode. If either stat fails the answer is false, and the process
  // counts as an earlier copy.
  return stat(("/proc/" + std::to_string(r.pid) + "/exe").c_str(), &running) == 0 &&
         stat((bundle / r.program).c_str(), &here) == 0 && running.st_dev == here.st_dev &&
         running.st_ino == here.st_ino;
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
  // ctx borrows the pointer; `sources` keeps ownership and lives until main returns, after
  // run_command is done.
  ctx.sources = sources.get();
  ctx.isEnabledInFreshProcess = [self] {
    // Runs this same program with the "enabled" command; any status but 0, a failed start
    // included, reads as not enabled.
    return run_and_wait({self.string(), "enabled"}, true) == 0;
  };
  ctx.startSettings = [&ctx](const std::vector<std::string>& args, std::string* error) {
    std::vector<std::string> argv = {
        (ctx.helperURL / "Contents/MacOS/ZavoSettings").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A session of its own detaches the settings program from the installer's terminal, so closing
    // that terminal does not hang it up. The child is not waited for.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    auto a = vec(argv);
    pid_t pid;
    int rc = posix_spawn(&pid, a[0], &actions, &attr, a.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // posix_spawn returns the error number instead of setting errno, so the text comes from rc;
    // `error` is left untouched on success.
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
  ctx.stopInputMethod = [&ctx] {
    // Listed once, before anything is signalled, so each scan of the stop looks for the same
    // programs.
    const std::vector<std::string> programs = bundle_programs(ctx.bundleURL);
    return stop_processes([&] { return bundle_processes(programs); });
  };
  ctx.stopEarlierCopies = [&ctx] {
    const std::vector<std::string> programs = bundle_programs(ctx.bundleURL);
    const auto earlier = [&] {
      std::vector<Running> out = bundle_processes(programs);
      // Leaves the processes whose file is not the one now in the bundle, such as those still
      // running from before an update.
      std::erase_if(out, [&](const Running& r) { return runs_this_copy(r, ctx.bundleURL); });
      return out;
    };
    // Counted before the stop, so the result is how many were found, including any that could not
    // be ended.
    const int count = static_cast<int>(earlier().size());
    if (count > 0) stop_processes(earlier);
    return count;
  };
  ctx.installedBundleURL = fs::path(std::getenv("HOME") ? std::getenv("HOME") : "/") /
                           ".local/lib/input-methods/Zavo.app";
  // Asked only of a person at a terminal; anything but yes keeps the data.
  if (isatty(STDIN_FILENO) && isatty(STDOUT_FILENO)) {
    ctx.askRemoveUserData = [](const std::vector<fs::path>& places) {
      std::string names;
      for (const fs::path& p : places) names += (names.empty() ? "" : "、") + p.string();
      std::cout << "删除你的词库、设置和外观（" << names << "）吗？[y/N] " << std::flush;
      std::string answer;
      // At end of input the answer stays empty, which counts as no.
      std::getline(std::cin, answer);
      return answer == "y" || answer == "Y" || answer == "yes";
    };
  }
  return zavo::tools::run_command(ctx, argc, argv);
}
