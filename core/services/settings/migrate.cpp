#include <cstdio>
#include <filesystem>
#include <system_error>

#include "core/services/settings/patch.h"
#include "core/services/settings/reader.h"
#include "core/services/settings/text.h"
#include "core/services/settings/writer.h"

namespace zavo::input::settings {

namespace {

bool made_folder(const std::string& user_dir) {
  if (user_dir.empty()) return false;
  if (is_directory(user_dir)) return true;
  std::error_code ec;
  std::filesystem::create_directories(user_dir, ec);
  return !ec && is_directory(user_dir);
}

// Under the settings lock, which the caller holds.
bool init_mixed_mode_locked(const std::string& user_dir, const Profile& profile) {
  Dir dir{user_dir, &profile};
  ValueMap values = read_fields(dir.settings(), "patch/");
  if (values.count(kMixedMode)) return false;
  bool existing = path_exists(dir.built()) || path_exists(join_path(user_dir, "installation.yaml"));
  SettingVal v;
  v.num = existing ? profile.mixed_mode_existing : profile.mixed_mode_new;
  values[kMixedMode] = v;
  return write_overrides(dir, values);
}

}  // namespace

bool init_mixed_mode(const std::string& user_dir, const Profile& profile) {
  if (!made_folder(user_dir)) return false;
  SettingsWriteLock lock(user_dir, kStartLockLimit);
  return lock.held() && init_mixed_mode_locked(user_dir, profile);
}

// One wait for the lock covers every adjustment of the start.
bool migrate(const std::string& user_dir) {
  if (!made_folder(user_dir)) return false;
  SettingsWriteLock lock(user_dir, kStartLockLimit);
  if (!lock.held()) {
    std::fprintf(stderr,
                 "zavo: the settings folder stays locked by another program; the start goes on "
                 "with the settings on disk\n");
    return false;
  }
  init_mixed_mode_locked(user_dir, kDesktop);
  return drop_legacy_hook(Dir{user_dir, &kDesktop});
}

}  // namespace zavo::input::settings
