#include "settings/themes/file_theme_host.h"

#include "settings/store/appearance_draft.h"
#include "settings/themes/theme_archive.h"

namespace zavo::settings {

namespace fs = std::filesystem;

FileThemeHost::FileThemeHost(fs::path userDataDir)
    : dir_(std::move(userDataDir)), current_(AppearanceRecord::standard().load(dir_)) {}

void FileThemeHost::pruneSkins() {
  const auto used = ThemeArchiveFormat::referencedImages(current_);
  std::error_code ec;
  for (fs::directory_iterator it(dir_ / "skins", ec), end; !ec && it != end; it.increment(ec)) {
    if (it->symlink_status(ec).type() != fs::file_type::regular) continue;
    if (!used.count(it->path().filename().string())) {
      std::error_code rec;
      fs::remove(it->path(), rec);
    }
  }
}

}  // namespace zavo::settings
