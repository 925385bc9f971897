/*
 * Finds the core library, checks its file and folder, binds its two function tables and keeps the
 * result for the process. get is the way in: it asks libraryPath for the file, then calls load
 * once under the mutex, and load runs trustedLibraryFile before either table is bound. The shared
 * State holds the outcome, success or failure, until useLibrary clears it. Pointers handed out by
 * get end at that reset.
 */
#include "settings/core/settings_core.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/bundle/bundle.h"

namespace zavo::settings {
namespace fs = std::filesystem;
namespace {

struct State {
  std::mutex mutex;
  bool tried = false;
  fs::path override_path;
  std::unique_ptr<SettingsCore> core;
  std::string error;
};

State& state() {
  static State s;
  return s;
}

bool safe_mode(const struct stat& st, std::string* why, const char* what) {
  // Mode 0755 passes; 0775 has the group write bit and is refused.
  if (st.st_mode & (S_IWGRP | S_IWOTH)) {
    *why = std::string(what) + " is writable by others";
    return false;
  }
  if (st.st_uid != geteuid() && st.st_uid != 0) {
    *why = std::string(what) + " belongs to another user";
    return false;
  }
  return true;
}

}  // namespace

bool trustedLibraryFile(const fs::path& path, std::string* why) {
  std::error_code ec;
  // Links are resolved first, so the checks below look at the real file and its real folder, not
  // at the link.
  fs::path real = fs::canonical(path, ec);
  if (ec) {
    *why = path.string() + ": " + ec.message();
    return false;
  }
  struct stat st{};
  if (stat(real.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    *why = real.string() + " is not a regular file";
    return false;
  }
  if (!safe_mode(st, why, real.c_str())) return false;
  struct stat dir{};
  if (stat(real.parent_path().c_str(), &dir) != 0) {
    *why = real.parent_path().string() + " cannot be read";
    return false;
  }
  // A sticky shared folder (/tmp) still lets others plant files under new names only.
  if ((dir.st_mode & S_IWOTH) && !(dir.st_mode & S_ISVTX)) {
    *why = real.parent_path().string() + " is writable by others";
    return false;
  }
  return true;
}

fs::path SettingsCore::libraryPath() {
  {
    // get calls libraryPath before taking this same mutex, which is not recursive; calling it with
    // the lock held would deadlock.
    std::lock_guard lock(state().mutex);
    if (!state().override_path.empty()) return state().override_path;
  }
  fs::path exe = platform::executable_path();
  // .../Zavo.app/Contents/Helpers/ZavoSettings.app/Contents/MacOS/ZavoSettings
  fs::path macos = exe.parent_path();
  fs::path helper = macos.parent_path().parent_path();
  fs::path contents = helper.parent_path().parent_path();
  if (macos.filename() == "MacOS" && helper.extension() == ".app" &&
      helper.parent_path().filename() == "Helpers") {
    return contents / "Frameworks" / "libzavo_input_core.so";
  }
  return contents / "Frameworks" / "libzavo_input_core.so";
}

void SettingsCore::useLibrary(const fs::path& path) {
  std::lock_guard lock(state().mutex);
  state().override_path = path;
  state().tried = false;
  state().core.reset();
  state().error.clear();
}

std::string SettingsCore::load(const fs::path& path, std::unique_ptr<SettingsCore>* out) {
  std::string why;
  if (!trustedLibraryFile(path, &why)) return why;
  char error[512] = {0};
  ZavoCoreApi* core = zavo_core_api_load(path.c_str(), error, sizeof error);
  if (!core) return error;
  ZavoBuildInfo info{};
  info.struct_size = sizeof info;
  ZavoStatus status = core->zavo_core_handshake(ZAVO_ABI_VERSION, &info);
  if (status != 0 || info.abi_version != ZAVO_ABI_VERSION) {
    // From here on a failure has to free the core table, since no object holds it yet.
    std::free(core);
    return "Zavo Input Core 的 ABI 版本与设置程序不一致";
  }
  ZavoSettingsApi* api = zavo_settings_api_load(path.c_str(), error, sizeof error);
  if (!api) {
    std::free(core);
    return error;
  }
  auto loaded = std::unique_ptr<SettingsCore>(new SettingsCore());
  loaded->core_ = core;
  loaded->api_ = api;
  // A null version becomes empty, as a string cannot be built from null.
  loaded->version_ = info.core_version ? info.core_version : "";
  *out = std::move(loaded);
  return "";
}

const SettingsCore* SettingsCore::get(std::string* error) {
  fs::path path = libraryPath();
  std::lock_guard lock(state().mutex);
  State& s = state();
  if (!s.tried) {
    // The mutex stays held through load, so a second thread asking at the same time waits and gets
    // the first one's result.
    s.tried = true;
    s.error = load(path, &s.core);
  }
  if (!s.core && error) *error = s.error;
  return s.core.get();
}

std::string SettingsCore::take(char* s) const {
  if (!s) return {};
  // The copy must come first: s is gone after the next call.
  std::string copy(s);
  core_->zavo_string_free(s);
  return copy;
}

}  // namespace zavo::settings
