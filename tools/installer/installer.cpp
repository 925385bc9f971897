/*
 * Adds a Zavo bundle to the desktop's input sources, completes that at login where needed, and
 * takes it all away again. run_command picks one step per call, and the steps hand over to each
 * other through empty marker files in the user data folder: install leaves the first-enable mark,
 * finish turns it into the select mark, and selectIfRequestedByInstaller uses that one up. Where
 * the running daemon does not list the mode yet, install leaves another mark and a login entry for
 * enableAtLogin. The desktop is reached through ctx.sources, whose answers can lag behind a
 * request, so steps poll with wait_until.
 */
#include "tools/installer/installer.h"

#include <fcntl.h>
#include <plist/plist.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/bundle/bundle.h"
#include "platform/log/log.h"
#include "platform/sys/replace_file.h"

namespace zavo::tools {
namespace fs = std::filesystem;

namespace {

constexpr const char* kUsage =
    "用法：zavo-input-source install | finish | enabled | select-if-requested | install-launcher"
    " | enable-at-login | uninstall [--remove-user-data | --keep-user-data]\n";
constexpr const char* kEntryName = "zavo-settings.desktop";
constexpr const char* kAutostartName = "zavo-input-source.desktop";

// A file that is already gone is no error, and a real failure is ignored, so callers need not
// check first.
void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}
// Looks at the name itself and not through a symbolic link, so a dangling link counts as present
// and is neither overwritten nor overlooked in a removal.
bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}
// Makes an empty mark, or leaves the content of an existing one alone, as O_TRUNC is not given. A
// failure is silent: if the first-enable mark cannot be made, finish goes the way of an upgrade.
void touch(const fs::path& p) {
  std::error_code ec;
  fs::create_directories(p.parent_path(), ec);
  const int fd = zavo::sys::open_user_file(p.string(), O_WRONLY | O_CREAT, 0644, /*follow=*/false);
  if (fd >= 0) ::close(fd);
}

// The same shape for every wait: evaluate, step the loop, once more past the deadline.
bool wait_until(InputSourceInstaller& ctx, double limit, const std::function<bool()>& cond) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(limit);
  for (;;) {
    // The last evaluation counts a condition that came true during the final step of the loop. A
    // wait can therefore last longer than limit by about one poll and one evaluation.
    if (std::chrono::steady_clock::now() > deadline) return cond();
    if (cond()) return true;
    ctx.sources->runFor(ctx.pollSeconds);
  }
}

std::string quoted_list(const std::vector<std::string>& args) {
  std::string out = "[";
  for (size_t i = 0; i < args.size(); ++i) out += (i ? ", \"" : "\"") + args[i] + "\"";
  return out + "]";
}

// Failing to start the settings program is logged and nothing more; finish returns 0 either way.
void openSettings(InputSourceInstaller& ctx, const std::vector<std::string>& args) {
  std::string error;
  int status = ctx.startSettings(args, &error);
  if (!error.empty()) {
    log_line("could not open the setup guide: " + error);
    return;
  }
  log_line("opened the setup guide " + quoted_list(args) + ": " + std::to_string(status));
}

std::optional<std::string> entry_identifier(const fs::path& entry) {
  // An entry is a few lines; a FIFO or a device at its name is set aside, never waited on.
  const auto text = zavo::sys::read_at_most(zavo::sys::open_user_file(entry.string(), O_RDONLY), 1 << 20);
  // No value stands for a missing file, an unreadable one and an entry without the key alike, so
  // callers that must tell these apart also ask present.
  if (!text) return std::nullopt;
  std::istringstream in(*text);
  std::string line;
  while (std::getline(in, line)) {
    // A test for the line's start; the key with its equals sign is 17 characters long, so the rest
    // of the line is the identifier.
    if (line.rfind("X-Zavo-Bundle-Id=", 0) == 0) return line.substr(17);
  }
  return std::nullopt;
}

bool writable_folder(const fs::path& folder) {
  std::error_code ec;
  return fs::is_directory(folder, ec) && access(folder.c_str(), W_OK) == 0;
}

// The outer of two layers for Exec lines. desktop_exec_quote goes first, then this doubles its
// backslashes, since a desktop undoes them in the opposite order: /a$b becomes "/a\$b" and then
// "/a\\$b".
std::string desktop_value_escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

// Written whole through a fresh temporary beside the target (never an existing file or a
// symbolic link planted there), renamed over the target.
bool place(const std::string& text, const fs::path& target, std::string* error) {
  // error is written on failure alone, so callers pass an empty string and read it after a false
  // return.
  sys::ReplaceOptions options;
  options.mode = 0644;
  options.make_folders = true;
  int why = 0;
  if (sys::replace_file(target.string(), text, options, &why)) return true;
  *error = std::strerror(why);
  return false;
}

// Enables the mode (and its parent, where the desktop has one) once the desktop lists it.
int enableListed(InputSourceInstaller& ctx) {
  // For tovakri.zavo.inputmethod.Zavo.Hans the parent is tovakri.zavo.inputmethod.Zavo. The parent
  // is enabled ahead of the mode, and a desktop that does not know it goes straight to the mode.
  const std::string parent = parent_id(ctx.modeID);
  if (!parent.empty() && ctx.sources->hasSource(parent)) {
    log_line("enable " + parent + ": " + std::to_string(ctx.sources->enable(parent)));
  }
  if (ctx.sources->hasSource(ctx.modeID)) {
    log_line("enable " + ctx.modeID + ": " + std::to_string(ctx.sources->enable(ctx.modeID)));
  }
  // The statuses above are logged but decide nothing; success is what a fresh process sees within
  // 10 seconds.
  if (!wait_until(ctx, 10, [&] { return ctx.isEnabledInFreshProcess(); })) {
    log_line("macOS did not add " + ctx.modeID +
             " to the enabled list; the setup guide will ask the user to add it");
    return 1;
  }
  log_line(ctx.modeID + " enabled");
  return 0;
}

// The login entry that runs "enable-at-login" from this bundle.
bool placeAutostart(InputSourceInstaller& ctx, std::string* error) {
  const fs::path program = ctx.helpersURL / "zavo-input-source";
  const std::string entry =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Zavo\n"
      "Exec=" + desktop_value_escape(desktop_exec_quote(program.string())) + " enable-at-login\n"
      "NoDisplay=true\n"
      "X-GNOME-Autostart-Phase=Applications\n";
  return place(entry, ctx.autostartFolder / kAutostartName, error);
}

}  // namespace

void log_line(const std::string& message) {
  static const platform::Logger logger("tovakri.zavo.settings", "installer");
  // The message is passed as an argument below, never as the format, so a percent sign in a path
  // stays plain text.
  std::fputs(("Zavo installer: " + message + "\n").c_str(), stdout);
  std::fflush(stdout);
  logger.info("%s", message.c_str());
}

std::string read_mode_id(const fs::path& bundle) {
  // Each way out before the last step returns this built-in mode, so a missing, oversized or
  // differently shaped Info.plist still gives a usable id.
  std::string mode = platform::kInputModeID;
  std::ifstream in(bundle / "Contents/Info.plist", std::ios::binary);
  if (!in) return mode;
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The cap of 1 MiB also keeps the cast to 32 bits below from losing anything.
  if (data.size() > (1u << 20)) return mode;
  plist_t root = nullptr;
  plist_from_memory(data.data(), static_cast<uint32_t>(data.size()), &root);
  if (!root) return mode;
  if (plist_get_node_type(root) == PLIST_DICT) {
    plist_t dict = plist_dict_get_item(root, "ComponentInputModeDict");
    if (dict && plist_get_node_type(dict) == PLIST_DICT) {
      plist_t order = plist_dict_get_item(dict, "tsVisibleInputModeOrderedArrayKey");
      if (order && plist_get_node_type(order) == PLIST_ARRAY && plist_array_get_size(order) > 0) {
        // Nodes fetched from the tree belong to root and go with the one plist_free; the string
        // taken from the node is a copy and needs its own free.
        plist_t first = plist_array_get_item(order, 0);
        if (plist_get_node_type(first) == PLIST_STRING) {
          char* s = nullptr;
          plist_get_string_val(first, &s);
          // An empty string in the list keeps the built-in mode.
          if (s && *s) mode = s;
          std::free(s);
        }
      }
    }
  }
  plist_free(root);
  return mode;
}

std::string parent_id(const std::string& modeID) {
  // An id without a dot has no parent and gives an empty string, which both callers test before
  // using it.
  auto dot = modeID.rfind('.');
  return dot == std::string::npos ? std::string() : modeID.substr(0, dot);
}

std::string desktop_exec_quote(const std::string& arg) {
  std::string out = "\"";
  for (char c : arg) {
    // These four characters keep a meaning inside double quotes, in Exec lines as well as in a
    // shell, which is why uninstall can use the result in the command it prints.
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string bundle_problem(const fs::path& bundle) {
  // An empty result means the bundle can be used. The name must end in .app, so a folder /opt/Zavo
  // is turned away even if its contents are complete.
  std::error_code ec;
  if (bundle.extension() != ".app" || !fs::is_directory(bundle, ec))
    return "Zavo.app not found at " + bundle.string();
  if (!fs::exists(bundle / "Contents/Info.plist", ec))
    return bundle.string() + " is damaged: Contents/Info.plist is missing; unpack the release "
           "archive again and run its install.sh";
  return "";
}

fs::path installed_bundle(InputSourceInstaller& ctx) {
  std::error_code ec;
  // The desktop's registration wins over the configured place, but not when its folder is gone. An
  // empty path means that no installed copy was found, and uninstall then goes on with its own
  // bundle.
  if (auto registered = ctx.sources->registeredBundle(); registered && fs::is_directory(*registered, ec))
    return *registered;
  if (!ctx.installedBundleURL.empty() && fs::is_directory(ctx.installedBundleURL, ec))
    return ctx.installedBundleURL;
  return {};
}

InputSourceInstaller make_installer(const fs::path& helpers, const fs::path& userDataDir) {
  InputSourceInstaller ctx;
  ctx.helpersURL = helpers;
  // Two levels up from the helpers: /opt/Zavo.app/Contents/Helpers gives /opt/Zavo.app. The path
  // must not end in a slash, because parent_path would then strip just the slash and the result
  // would be Contents.
  ctx.bundleURL = helpers.parent_path().parent_path();
  ctx.modeID = read_mode_id(ctx.bundleURL);
  ctx.helperURL = helpers / "ZavoSettings.app";
  ctx.firstEnableURL = userDataDir / ".installer-first-enable";
  ctx.selectURL = userDataDir / ".installer-select";
  ctx.introURL = userDataDir / ".intro-inference-seen";
  ctx.enableAtLoginURL = userDataDir / ".installer-enable-at-login";
  ctx.userDataDir = userDataDir;
  // The caller still has to fill in sources, the callbacks and the application, autostart and
  // cache folders before running a command.
  return ctx;
}

int install(InputSourceInstaller& ctx) {
  // Marks of an earlier run go before anything can fail, or a finish after a failed install would
  // act on them.
  remove_quietly(ctx.firstEnableURL);
  remove_quietly(ctx.selectURL);
  if (const std::string problem = bundle_problem(ctx.bundleURL); !problem.empty()) {
    log_line(problem);
    return 1;
  }
  // Asked before earlier copies are ended, so the answer describes what the user had when the
  // install began.
  const bool enabled = ctx.isEnabledInFreshProcess();
  // An update: the input method of the copy this one replaced ends, and this one serves
  // from now on, started as at a respawn.
  const int ended = ctx.stopEarlierCopies ? ctx.stopEarlierCopies() : 0;
  if (ended > 0) log_line("ended " + std::to_string(ended) + " processes of an earlier copy of Zavo");
  if (enabled) {
    // With no process ended there is nothing to start again, and an enabled mode is left as it is.
    if (ended > 0) {
      const int32_t status = ctx.sources->registerBundle(ctx.bundleURL);
      log_line("register " + ctx.bundleURL.string() + ": " + std::to_string(status));
      // On this path the registration status counts as well as the outcome, unlike the first
      // install below, where the status is logged and the wait decides.
      if (status != 0 || !wait_until(ctx, 15, [&] { return ctx.sources->servesSource(ctx.modeID); })) {
        log_line("Zavo did not start serving " + ctx.modeID + " again");
        return 1;
      }
    }
    log_line(ctx.modeID + " is already in the enabled list; keeping the user's input sources");
    return 0;
  }
  // Set before registering, so that finish treats this run as a first install; an already enabled
  // mode has returned above and never gets the mark.
  touch(ctx.firstEnableURL);
  int32_t status = ctx.sources->registerBundle(ctx.bundleURL);
  log_line("register " + ctx.bundleURL.string() + ": " + std::to_string(status));
  if (!wait_until(ctx, 5, [&] { return ctx.sources->hasSource(ctx.modeID); })) {
    log_line(ctx.modeID + " did not appear after registration");
    return 1;
  }
  // IBus's panel reports every enabled engine its daemon does not list, and a running daemon
  // lists only the components it read at its start: the engine the running Zavo registered
  // is selectable now and enabled from the next login on.
  if (!ctx.sources->listsSource(ctx.modeID)) {
    std::string error;
    // Without an autostart folder the entry is not attempted and the step fails, because nothing
    // would enable the mode at the next login.
    if (ctx.autostartFolder.empty() || !placeAutostart(ctx, &error)) {
      log_line("could not place the login entry that enables " + ctx.modeID + ": " + error);
      return 1;
    }
    // Left after the entry is in place. The "enabled" command reads this mark as an enable that is
    // still pending.
    touch(ctx.enableAtLoginURL);
    // only a running Zavo makes the mode selectable until then
    if (!wait_until(ctx, 15, [&] { return ctx.sources->servesSource(ctx.modeID); })) {
      log_line("Zavo did not start serving " + ctx.modeID + " with the running ibus-daemon");
      return 1;
    }
    log_line(ctx.modeID + " registered with the running ibus-daemon; enabled at the next login");
    return 0;
  }
  return enableListed(ctx);
}

int enableAtLogin(InputSourceInstaller& ctx) {
  // Ends the follow-up by removing the mark and the login entry together; leaving the entry would
  // run this command at every login.
  const auto done = [&] {
    remove_quietly(ctx.enableAtLoginURL);
    if (!ctx.autostartFolder.empty()) remove_quietly(ctx.autostartFolder / kAutostartName);
  };
  // An entry whose mark is gone has no work left and cleans itself up.
  if (!present(ctx.enableAtLoginURL)) {
    done();
    return 0;
  }
  // the daemon of a new session may still be reading its components
  if (!wait_until(ctx, 30, [&] { return ctx.sources->listsSource(ctx.modeID); })) {
    log_line("ibus-daemon does not list " + ctx.modeID + "; trying again at the next login");
    return 1;
  }
  const int status = enableListed(ctx);
  // After a failure both mark and entry stay, so the next login tries again.
  if (status == 0) done();
  return status;
}

int finish(InputSourceInstaller& ctx) {
  // The variable's presence is what counts; even an empty value makes this a command line install.
  const bool commandLine = std::getenv("COMMAND_LINE_INSTALL") != nullptr;
  if (present(ctx.firstEnableURL)) {
    // The first mark is exchanged for the select mark. If the mode is not enabled yet, that mark
    // stays for a later "select-if-requested".
    remove_quietly(ctx.firstEnableURL);
    touch(ctx.selectURL);
    if (ctx.isEnabledInFreshProcess()) selectIfRequestedByInstaller(ctx);
    if (commandLine) {
      log_line("command line install; not opening the setup guide");
      return 0;
    }
    openSettings(ctx, {"--setup"});
    return 0;
  }
  log_line("upgrade; keeping the current input source");
  // After an upgrade the settings open without --setup, and just for a user whose intro mark is
  // absent.
  if (!present(ctx.introURL) && !commandLine) openSettings(ctx, {});
  return 0;
}

bool isListedAsEnabled(InputSourceInstaller& ctx, const std::string& modeID) {
  for (const auto& id : ctx.sources->enabledSources()) {
    if (id == modeID) return true;
  }
  return false;
}

bool selectIfRequestedByInstaller(InputSourceInstaller& ctx) {
  if (!present(ctx.selectURL)) return false;
  // Used up before the attempt, so one request leads to one try whatever comes of it, and a later
  // call does not take the user away from a source chosen since.
  remove_quietly(ctx.selectURL);
  if (!ctx.sources->hasSource(ctx.modeID)) return false;
  log_line("select " + ctx.modeID + ": " + std::to_string(ctx.sources->select(ctx.modeID)));
  // The status of select is logged; what the desktop reports as current within 5 seconds decides.
  if (wait_until(ctx, 5, [&] { return ctx.sources->currentSource() == ctx.modeID; })) {
    log_line(ctx.modeID + " selected");
    return true;
  }
  auto current = ctx.sources->currentSource();
  log_line("current input source is still " +
           (current && !current->empty() ? *current : std::string("unknown")));
  return false;
}

int installLauncher(InputSourceInstaller& ctx) {
  const fs::path source = ctx.helpersURL / "ZavoSettingsLauncher.app";
  // This identifier also marks an entry as ours. Knowing it has a value here matters below: an
  // entry without one can then never compare equal.
  const auto sourceID = platform::Bundle(source).identifier();
  if (!sourceID) {
    log_line("settings launcher not found at " + source.string());
    return 1;
  }
  const fs::path program = source / "Contents/MacOS/ZavoSettingsLauncher";
  // the settings program's own icon, which menus and docks show for the entry
  const fs::path icon = ctx.helpersURL / "ZavoSettings.app/Contents/Resources/AppIcon.svg";
  std::error_code iconError;
  const std::string iconLine =
      fs::is_regular_file(icon, iconError) ? "Icon=" + desktop_value_escape(icon.string()) + "\n" : "";
  const std::string entry =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Zavo 设置\n"
      "Exec=" + desktop_value_escape(desktop_exec_quote(program.string())) + " %u\n" +
      iconLine +
      "MimeType=x-scheme-handler/zavo-settings;\n"
      "Categories=Settings;\n"
      "NoDisplay=false\n"
      "X-Zavo-Bundle-Id=" + *sourceID + "\n";

  const std::vector<fs::path> candidates = {ctx.systemApplications, ctx.userApplications};
  auto ours = [&](const fs::path& folder) {
    return entry_identifier(folder / kEntryName) == sourceID;
  };
  // A folder that already holds our entry comes first, so an update stays where it was. With an
  // entry in the user folder and a writable system folder the order is user, system, user; the
  // loop returns at the first entry it places, so the repeat matters only after a failure.
  std::vector<fs::path> order;
  for (const auto& f : candidates) {
    if (ours(f)) order.push_back(f);
  }
  if (writable_folder(ctx.systemApplications)) order.push_back(ctx.systemApplications);
  order.push_back(ctx.userApplications);

  for (const auto& folder : order) {
    const fs::path target = folder / kEntryName;
    // A file without the key gives no identifier and so counts as another app's; it is skipped,
    // never replaced.
    if (present(target) && entry_identifier(target) != sourceID) {
      log_line(target.string() + " belongs to another app; skipping");
      continue;
    }
    std::string error;
    if (!place(entry, target, &error)) {
      log_line("could not place the settings launcher at " + target.string() + ": " + error);
      continue;
    }
    // Runs once the new entry is in place, so menus do not show two and a failed write does not
    // cost the user the old one.
    for (const auto& other : candidates) {
      if (other != folder && ours(other)) remove_quietly(other / kEntryName);
    }
    const int status = ctx.registerApplications(folder);
    // -1 stands for a missing update tool and still counts as success. Another nonzero status
    // fails the command although the entry is in place.
    if (status == -1) {
      // desktops read the entry's folder themselves; the cache only speeds that up
      log_line("settings launcher at " + target.string() +
               " (update-desktop-database is not installed; the desktop finds the entry itself)");
      return 0;
    }
    log_line("settings launcher at " + target.string() + ": " + std::to_string(status));
    if (status != 0) {
      log_line("update-desktop-database failed for " + folder.string());
      return 1;
    }
    return 0;
  }
  // Reached when each folder was skipped or could not be written.
  return 1;
}

namespace {

bool remove_tree(const fs::path& p) {
  // False covers both nothing to remove and a failed removal. Callers that take it for a failure
  // must know the path was present.
  if (p.empty() || !present(p)) return false;
  std::error_code ec;
  fs::remove_all(p, ec);
  if (ec) log_line("could not remove " + p.string() + ": " + ec.message());
  return !ec;
}

// The launcher's entries install-launcher placed (those naming this bundle's launcher), each
// folder's cache brought up to date.
void removeLauncher(InputSourceInstaller& ctx) {
  // The identifier is read from the bundle, so this has to run before uninstall removes the
  // bundle.
  const auto id = platform::Bundle(ctx.helpersURL / "ZavoSettingsLauncher.app").identifier();
  if (!id) return;
  for (const fs::path& folder : {ctx.systemApplications, ctx.userApplications}) {
    const fs::path entry = folder / kEntryName;
    if (folder.empty() || entry_identifier(entry) != id) continue;
    std::error_code ec;
    if (!fs::remove(entry, ec) || ec) {
      log_line("could not remove the settings launcher at " + entry.string());
      continue;
    }
    log_line("removed the settings launcher at " + entry.string());
    if (ctx.registerApplications) ctx.registerApplications(folder);
  }
}

}  // namespace

int uninstall(InputSourceInstaller& ctx, UserData userData) {
  if (const std::string problem = bundle_problem(ctx.bundleURL); !problem.empty()) {
    log_line(problem);
    return 1;
  }
  // Another copy (the unpacked archive, say) never takes the installed one apart.
  std::error_code ec;
  const fs::path installed = installed_bundle(ctx);
  // equivalent compares the files themselves, so a path through a symbolic link still counts as
  // the same bundle. If the comparison fails it gives false, and nothing is removed.
  if (!installed.empty() && !fs::equivalent(installed, ctx.bundleURL, ec)) {
    log_line("this is not the installed Zavo; nothing was removed. Zavo is installed at " +
             installed.string() + "; to remove it, run: " +
             desktop_exec_quote((installed / "Contents/Helpers/zavo-input-source").string()) +
             " uninstall");
    return 1;
  }
  // Later steps run even after one fails; the failure is remembered here and returned at the end.
  int status = 0;
  // Off the desktop's lists first, while it still knows the source; the mode goes from
  // every list even where it is not enabled (IBus keeps an order of the engines used).
  for (const std::string& id : {ctx.modeID, parent_id(ctx.modeID)}) {
    // The parent is disabled just when it is listed as enabled, while the mode is disabled in any
    // case.
    if (id.empty() || (id != ctx.modeID && !isListedAsEnabled(ctx, id))) continue;
    const int32_t off = ctx.sources->disable(id);
    log_line("disable " + id + ": " + std::to_string(off));
    if (off != 0) status = 1;
  }
  // A running Zavo keeps its engine registered with the daemon until it ends.
  if (ctx.stopInputMethod && !ctx.stopInputMethod()) status = 1;
  const int32_t unregistered = ctx.sources->unregisterBundle(ctx.bundleURL);
  log_line("unregister " + ctx.bundleURL.string() + ": " + std::to_string(unregistered));
  if (unregistered != 0) status = 1;
  if (!ctx.autostartFolder.empty()) remove_quietly(ctx.autostartFolder / kAutostartName);
  removeLauncher(ctx);
  // What the programs made for themselves: the runtime copy, the installer's marks, caches.
  std::vector<fs::path> made = {ctx.userDataDir / "runtime", ctx.firstEnableURL, ctx.selectURL,
                                ctx.enableAtLoginURL};
  // These go even if the user keeps the data, although the runtime copy lies inside the user data
  // folder. A failure here is logged and leaves the status alone.
  made.insert(made.end(), ctx.cacheFolders.begin(), ctx.cacheFolders.end());
  for (const fs::path& p : made)
    if (remove_tree(p)) log_line("removed " + p.string());

  std::vector<fs::path> own = {ctx.userDataDir};
  own.insert(own.end(), ctx.preferences.begin(), ctx.preferences.end());
  // Tested after the removals above. Dropping absent paths keeps the question to what exists, and
  // lets a false from remove_tree below mean a real failure.
  std::erase_if(own, [](const fs::path& p) { return !present(p); });
  bool removeData = userData == UserData::remove;
  // With no way to ask, or nothing to ask about, the data is kept; removal needs a clear yes or
  // the flag.
  if (userData == UserData::ask)
    removeData = !own.empty() && ctx.askRemoveUserData && ctx.askRemoveUserData(own);
  for (const fs::path& p : own) {
    if (!removeData) log_line("kept your words, settings and themes in " + p.string());
    else if (remove_tree(p)) log_line("removed " + p.string());
    else status = 1;
  }
  // Last: this program is one of the bundle's files.
  if (!remove_tree(ctx.bundleURL)) status = 1;
  else log_line("removed " + ctx.bundleURL.string());
  return status;
}

int run_command(InputSourceInstaller& ctx, int argc, char** argv) {
  // Results are 0 for success, 1 for a step that failed or a no, and 2 for a command line that was
  // not understood.
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "install") return install(ctx);
  if (command == "finish") return finish(ctx);
  if (command == "enabled") {
    // an enable left to the next login counts while the mode is selectable; either counts only
    // while the desktop can switch to it, which a Zavo that ended leaves it unable to do
    const bool pending = present(ctx.enableAtLoginURL);
    // A mode that is enabled or pending but not served gives 1, so the caller does not try to
    // switch to it.
    return (isListedAsEnabled(ctx, ctx.modeID) || pending) && ctx.sources->servesSource(ctx.modeID)
               ? 0
               : 1;
  }
  if (command == "select-if-requested") return selectIfRequestedByInstaller(ctx) ? 0 : 1;
  if (command == "install-launcher") return installLauncher(ctx);
  if (command == "enable-at-login") return enableAtLogin(ctx);
  // Extra arguments and unknown flags fall through to the usage text, so a mistyped
  // --keep-user-data removes nothing.
  if (command == "uninstall" && argc <= 3) {
    const std::string flag = argc == 3 ? argv[2] : "";
    if (flag.empty()) return uninstall(ctx, UserData::ask);
    if (flag == "--remove-user-data") return uninstall(ctx, UserData::remove);
    if (flag == "--keep-user-data") return uninstall(ctx, UserData::keep);
  }
  std::fputs(kUsage, stderr);
  return 2;
}

}  // namespace zavo::tools
