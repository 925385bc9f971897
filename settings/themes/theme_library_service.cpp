/*
 * Joins the theme library to the settings window. The host presents the store's draft as the
 * current appearance, and the library reads and changes it through that interface, while library
 * messages go to the shared app toast. The service owns both and passes its own host to each
 * library call that needs one, so the store given at construction is the one used throughout.
 */
#include "settings/themes/theme_library_service.h"

#include "settings/store/services.h"
#include "settings/store/settings_store.h"
#include "settings/themes/default_theme.h"
#include "settings/themes/theme_archive.h"

namespace zavo::settings {

namespace fs = std::filesystem;

SettingsStoreThemeHost::SettingsStoreThemeHost(SettingsStore& store, std::shared_ptr<SkinService> skins)
    : store_(store), skins_(std::move(skins)) {}

fs::path SettingsStoreThemeHost::userDataDir() const { return store_.userDataDir(); }
nlohmann::json SettingsStoreThemeHost::currentAppearance() const { return store_.draft().value(); }
void SettingsStoreThemeHost::setCurrentAppearance(const nlohmann::json& value) { store_.draft().setValue(value); }
void SettingsStoreThemeHost::setAppearanceToast(const std::string& text) { store_.setAppearanceToast(text); }
void SettingsStoreThemeHost::reloadSkinPreview() { store_.reloadSkinPreview(); }

// Writes the flag where themeBusy() reads it: in the skin service when there is one, otherwise in
// the local field.
void SettingsStoreThemeHost::setThemeBusy(bool busy) {
  if (skins_) {
    skins_->setThemeBusy(busy);
  } else {
    themeBusy_ = busy;
  }
}

// With a.png in the current appearance and b.png in the previous one, c.png is deleted. The
// previous images stay so that appearance can still be shown.
void SettingsStoreThemeHost::pruneSkins() {
  auto used = ThemeArchiveFormat::referencedImages(store_.draft().value());
  if (previous_) used.merge(ThemeArchiveFormat::referencedImages(*previous_));
  std::error_code ec;
  // A missing "skins" folder sets `ec` and the loop does not run. Links and subfolders are left
  // alone.
  for (fs::directory_iterator it(userDataDir() / "skins", ec), end; !ec && it != end; it.increment(ec)) {
    if (it->symlink_status(ec).type() != fs::file_type::regular) continue;
    if (!used.count(it->path().filename().string())) {
      // A separate code, so one failed removal does not end the walk.
      std::error_code rec;
      fs::remove(it->path(), rec);
    }
  }
}

namespace {

AppToast::Style toAppStyle(ToastStyle s) {
  switch (s) {
    case ToastStyle::info: return AppToast::Style::info;
    case ToastStyle::success: return AppToast::Style::success;
    case ToastStyle::error: return AppToast::Style::error;
    case ToastStyle::progress: return AppToast::Style::progress;
  }
  return AppToast::Style::info;
}

}  // namespace

// host_ is declared before library_, so it is built first and destroyed last. It keeps a reference
// to the store, which must outlive this service.
ThemeLibraryServiceImpl::ThemeLibraryServiceImpl(SettingsStore& store, std::shared_ptr<SkinService> skins)
    : host_(store, std::move(skins)),
      library_(std::make_unique<ThemeLibraryStore>(store.userDataDir(), [](const std::string& text, ToastStyle s) {
        AppToast::shared().show(text, toAppStyle(s));
      })) {}

void ThemeLibraryServiceImpl::installDefaultThemeIfPending(SettingsStore&) {
  library_->installDefaultThemeIfPending(host_, DefaultTheme::resourcesFolder());
}

int ThemeLibraryServiceImpl::customThemeCount() const {
  return int(library_->filteredItems(GalleryFilter::custom).size());
}

void ThemeLibraryServiceImpl::saveCurrent(const std::string& name, const std::string& author,
                                          SettingsStore&, Done done) {
  library_->saveCurrent(name, author, host_, std::move(done));
}

std::shared_ptr<ThemeLibraryService> makeThemeLibraryService(SettingsStore& store,
                                                             std::shared_ptr<SkinService> skins) {
  return std::make_shared<ThemeLibraryServiceImpl>(store, std::move(skins));
}

}  // namespace zavo::settings
