#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/tis/tis.h"

namespace zavo::tools {

// The folders and services one run of zavo-input-source works with.
struct InputSourceInstaller {
  std::filesystem::path helpersURL;  // the folder of this program, Contents/Helpers
  std::filesystem::path bundleURL;
  std::string modeID;
  std::filesystem::path helperURL;
  std::filesystem::path firstEnableURL;
  std::filesystem::path selectURL;
  std::filesystem::path introURL;
  // Marks an enable left to the next login, which the autostart entry carries out.
  std::filesystem::path enableAtLoginURL;
  std::filesystem::path autostartFolder;  // the user's XDG autostart folder
  platform::InputSources* sources = nullptr;
  // Asks a new process whether the mode is enabled (the registry may cache per process).
  std::function<bool()> isEnabledInFreshProcess;
  // Starts the settings program detached; returns the spawn's status or an error text.
  std::function<int(const std::vector<std::string>& args, std::string* error)> startSettings;
  // The shared applications folder (/usr/local/share/applications) and the user's.
  std::filesystem::path systemApplications;
  std::filesystem::path userApplications;
  // Runs update-desktop-database on a folder; its exit status.
  std::function<int(const std::filesystem::path&)> registerApplications;
  double pollSeconds = 0.5;
};

// Context from the program's resolved location and the user's folders.
InputSourceInstaller make_installer(const std::filesystem::path& helpers,
                                    const std::filesystem::path& userDataDir);

// The mode of an input method bundle's Info.plist, or the built-in one.
std::string read_mode_id(const std::filesystem::path& bundle);
std::string parent_id(const std::string& modeID);

int run_command(InputSourceInstaller& ctx, int argc, char** argv);
int install(InputSourceInstaller& ctx);
int finish(InputSourceInstaller& ctx);
int enableAtLogin(InputSourceInstaller& ctx);
bool isListedAsEnabled(InputSourceInstaller& ctx, const std::string& modeID);
bool selectIfRequestedByInstaller(InputSourceInstaller& ctx);
int installLauncher(InputSourceInstaller& ctx);

void log_line(const std::string& message);

// Desktop entry values.
std::string desktop_exec_quote(const std::string& arg);

}  // namespace zavo::tools
