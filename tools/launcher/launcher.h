#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zavo::tools {

// "--setup" when any address names the setup guide (host "setup", or path "setup" between
// slashes), else nothing.
std::vector<std::string> launcherArguments(const std::vector<std::string>& addresses);

// The first installed settings program under the input method folders.
std::optional<std::filesystem::path> settingsAppURL(const std::vector<std::filesystem::path>& bases);

struct LauncherDelegate {
  std::vector<std::filesystem::path> bases;
  // Waits before the default start (an injected clock in tests).
  std::function<void(double seconds)> sleep;
  // Starts the program detached; an empty text on success, else the failure.
  std::function<std::string(const std::filesystem::path& program,
                            const std::vector<std::string>& args)> open;
  std::function<void(const std::string& message, const std::string& informative)> alert;
  std::function<void(const std::string& line)> log;

  // The whole run: opens the settings program once, or alerts; the exit status.
  int run(const std::vector<std::string>& addresses);
  int openSettings(const std::vector<std::string>& arguments);
};

}  // namespace zavo::tools
