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
  // The user data folder (words, settings, themes, and the runtime copy of the bundle's
  // libraries), the programs' cache folders and the settings program's preferences.
  std::filesystem::path userDataDir;
  std::vector<std::filesystem::path> cacheFolders;
  std::vector<std::filesystem::path> preferences;
  // Ends the input method running from this bundle, if it runs.
  std::function<void()> stopInputMethod;
  // Asks whether the user's own data goes too; null: nobody to ask, it stays.
  std::function<bool()> askRemoveUserData;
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
// Undoes install, finish and install-launcher and removes the bundle; the user's own data goes
// only when `userData` says so (ask: when askRemoveUserData answers yes).
enum class UserData { keep, remove, ask };
int uninstall(InputSourceInstaller& ctx, UserData userData);

void log_line(const std::string& message);

// Desktop entry values.
std::string desktop_exec_quote(const std::string& arg);

}  // namespace zavo::tools
