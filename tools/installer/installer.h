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
  // Ends every process of the bundle's programs wherever it runs from (a moved or deleted copy
  // too); false when one could not be ended, which it says.
  std::function<bool()> stopInputMethod;
  // Ends the processes of an earlier copy (those not running this bundle's files); how many.
  std::function<int()> stopEarlierCopies;
  // Where install.sh puts the bundle; the installed one when the desktop's registration names
  // none.
  std::filesystem::path installedBundleURL;
  // Asks whether the user's own data, in the places named, goes too; null: nobody to ask, it
  // stays.
  std::function<bool(const std::vector<std::filesystem::path>&)> askRemoveUserData;
  double pollSeconds = 0.5;
};

// Context from the program's resolved location and the user's folders.
InputSourceInstaller make_installer(const std::filesystem::path& helpers,
                                    const std::filesystem::path& userDataDir);

// What keeps `bundle` from being acted on (no bundle, or one without its Info.plist); empty
// when nothing does.
std::string bundle_problem(const std::filesystem::path& bundle);
// The bundle installed for this user: the one the desktop's registration names, else the one
// where install.sh puts it; empty when neither is there.
std::filesystem::path installed_bundle(InputSourceInstaller& ctx);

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
