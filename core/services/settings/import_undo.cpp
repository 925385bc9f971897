#include "core/services/settings/import_undo.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>

#include "core/logic/files.h"
#include "core/logic/overrides.h"
#include "core/logic/temp_files.h"
#include "core/services/settings/writer.h"
#include "platform/sys/replace_file.h"

namespace zavo::input::settings {

namespace fs = std::filesystem;

namespace {

// The files an import replaces, as its list names them ("<name>\t1" kept, "<name>\t0" absent).
constexpr const char* kReplaced[] = {"zavo_settings.yaml", "emoji_custom.txt", "appearance.json"};
constexpr char kUndoList[] = "files.txt";

bool present(const fs::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

}  // namespace

bool recover_import(const std::string& user_dir) {
  if (user_dir.empty()) return false;
  const fs::path user(user_dir), undo = user / kImportUndoDir;
  const fs::path staging = user / (std::string(kImportUndoDir) + ".tmp");
  // Nothing made in the folder without an import to undo: librime takes a new file there for a
  // changed source.
  if (!present(undo) && !present(staging)) return false;
  const int lock = zavo::sys::open_user_file((user / kImportLock).string(), O_RDWR | O_CREAT, 0644, false);
  if (lock >= 0) {
    int rc;
    while ((rc = ::flock(lock, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (rc != 0 && errno == EWOULDBLOCK) {
      ::close(lock);
      return false;  // an import runs: it finishes or undoes its own work
    }
  }
  std::error_code ec;
  fs::remove_all(staging, ec);
  bool undone = false;
  if (present(undo)) {
    std::string list;
    bool whole = true;
    // Without the list the import had finished: what it kept is only to be dropped.
    if (zavo::logic::read_file_text((undo / kUndoList).string(), list, 1 << 16)) {
      std::istringstream lines(list);
      for (std::string line; whole && std::getline(lines, line);) {
        const size_t tab = line.find('\t');
        if (tab == std::string::npos) continue;
        const std::string name = line.substr(0, tab);
        bool known = false;
        for (const char* r : kReplaced) known = known || name == r;
        if (!known) continue;
        if (line.substr(tab + 1) == "1") {
          std::string bytes;
          // Unreadable: kept for the next try.
          whole = zavo::logic::read_file_text((undo / name).string(), bytes) &&
                  zavo::logic::write_file_atomic((user / name).string(), bytes);
        } else if (!fs::is_symlink(user / name, ec)) {
          // A link there is the user's (to a file not reachable when the import began): kept.
          fs::remove(user / name, ec);
          zavo::logic::sync_dir_of((user / name).string());
        }
      }
      undone = whole;
    }
    // What the import's killed save of the appearance left; a save still writing keeps its own.
    zavo::sys::remove_leftover_temps_of((user / "appearance.json").string(), std::chrono::seconds(0));
    if (whole) {
      // The list first: a kill part way through the removal leaves nothing to undo.
      ::unlink((undo / kUndoList).c_str());
      zavo::logic::sync_dir_of((undo / kUndoList).string());
      fs::remove_all(undo, ec);
    }
  }
  if (lock >= 0) ::close(lock);
  if (undone) {
    // The lock sweeps the temporary file of a settings write the kill cut short.
    { SettingsWriteLock sweep(user_dir, kStartLockLimit); }
    zavo::logic::RuntimeOverrides::notify_changed();
    std::fprintf(stderr, "zavo: a settings import was cut short; the settings before it are back\n");
  }
  return undone;
}

}  // namespace zavo::input::settings
