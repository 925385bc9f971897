/*
 * Starts the bundled settings program and the desktop's file browser as separate processes. The
 * folder request goes straight to spawnDetached, while the settings request first lets the launch
 * hook in the shared state take over. Failures are logged, and those of the settings program are
 * also shown through the active controller. An update request travels both as an argument and as a
 * notification posted after the start.
 */
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "frontend/app/zavo_app.h"
#include "frontend/controller/input_controller.h"
#include "frontend/updates/update_notifier.h"
#include "platform/notify/notify.h"

extern char** environ;

namespace zavo::frontend::ZavoApp {
namespace {

namespace fs = std::filesystem;

const platform::Logger& settingsLog() {
  static const platform::Logger log(logSubsystem(), "settings");
  return log;
}

void notice(const std::string& text, double seconds) {
  if (auto controller = activeController()) controller->showNotice(text, seconds);
}

// Starts the program with our environment and an empty signal mask; a thread reaps it.
bool spawnDetached(const fs::path& exe, const std::vector<std::string>& args, bool search) {
  std::vector<std::string> argvStrings{exe.string()};
  argvStrings.insert(argvStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers lead into argvStrings, so it must not grow after this loop: a reallocation
  // would leave argv dangling.
  for (auto& s : argvStrings) argv.push_back(s.data());
  argv.push_back(nullptr);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);  // our blocked signals stay ours
  pid_t pid = -1;
  int rc = search ? posix_spawnp(&pid, exe.c_str(), nullptr, &attr, argv.data(), environ)
                  : posix_spawn(&pid, exe.c_str(), nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return false;
  // waitpid blocks until the program exits, so it waits on its own thread; without the wait the
  // ended child would stay a zombie. A true result means only that the program started.
  std::thread([pid] {
    int status = 0;
    (void)waitpid(pid, &status, 0);
  }).detach();
  return true;
}

}  // namespace

void openSettingsApp(bool showUpdate) {
  const fs::path app = state().bundlePath / "Contents/Helpers/ZavoSettings.app";
  std::error_code ec;
  // With the error code, a path that cannot be examined counts as missing instead of throwing.
  if (!fs::exists(app, ec)) {
    settingsLog().error("ZavoSettings.app not found at %s", app.c_str());
    notice("未找到 Zavo 设置应用", 1.8);
    return;
  }
  std::vector<std::string> args;
  if (showUpdate) args.push_back("--show-update");
  const fs::path exe = app / "Contents/MacOS/ZavoSettings";
  auto& launch = state().launch;
  bool started = launch ? launch(exe, args) : spawnDetached(exe, args, false);
  if (!started) {
    settingsLog().error("Failed to open ZavoSettings.app: %s", "the program could not be started");
    notice("无法打开 Zavo 设置", 1.8);
    return;
  }
  if (showUpdate) (void)platform::DistributedCenter::post(AppUpdater::openUpdateSheetNotification);
}

void openFolderInFileBrowser(const fs::path& folder) {
  if (!spawnDetached("xdg-open", {folder.string()}, true))
    settingsLog().error("Cannot open the folder: %s", "xdg-open could not be started");
}

}  // namespace zavo::frontend::ZavoApp
