#include <cstdio>
#include <filesystem>
#include <system_error>

#include "core/services/settings/patch.h"
#include "core/services/settings/reader.h"
#include "core/services/settings/text.h"
#include "core/services/settings/writer.h"

namespace zavo::input::settings {

bool init_mixed_mode(const std::string& user_dir, const Profile& profile) {
  if (user_dir.empty()) return false;
  if (!is_directory(user_dir)) {
    std::error_code ec;
    std::filesystem::create_directories(user_dir, ec);
    if (ec || !is_directory(user_dir)) return false;
  }
  SettingsWriteLock lock(user_dir, kStartLockLimit);
  if (!lock.held()) return false;
  Dir dir{user_dir, &profile};
  ValueMap values = read_fields(dir.settings(), "patch/");
  if (values.count(kMixedMode)) return false;
  bool existing = path_exists(dir.built()) || path_exists(join_path(user_dir, "installation.yaml"));
  SettingVal v;
  v.num = existing ? profile.mixed_mode_existing : profile.mixed_mode_new;
  values[kMixedMode] = v;
  return write_overrides(dir, values);
}

bool migrate(const std::string& user_dir) {
  init_mixed_mode(user_dir, kDesktop);
  SettingsWriteLock lock(user_dir, kStartLockLimit);
  if (!lock.held()) {
    std::fprintf(stderr,
                 "zavo: the settings folder stays locked by another program; the start goes on "
                 "with the settings on disk\n");
    return false;
  }
  return drop_legacy_hook(Dir{user_dir, &kDesktop});
}

}  // namespace zavo::input::settings
