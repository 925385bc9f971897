#pragma once

#include <memory>

#include "settings/themes/theme_library_store.h"
#include "settings/ui/page_services.h"

namespace zavo::settings {

class SettingsStore;

// The theme side of the settings store, over the store's draft and the skin service's flags.
class SettingsStoreThemeHost : public ThemeSettingsHost {
 public:
  SettingsStoreThemeHost(SettingsStore& store, std::shared_ptr<SkinService> skins);
  std::filesystem::path userDataDir() const override;
  nlohmann::json currentAppearance() const override;
  void setCurrentAppearance(const nlohmann::json& value) override;
  void setPreviousAppearance(const nlohmann::json& value) override { previous_ = value; }
  bool skinBusy() const override { return skins_ && skins_->skinBusy(); }
  bool themeBusy() const override { return skins_ ? skins_->themeBusy() : themeBusy_; }
  void setThemeBusy(bool busy) override;
  void setAppearanceToast(const std::string& text) override;
  void reloadSkinPreview() override;
  // Keeps the images of the current and the previous appearance.
  void pruneSkins() override;

 private:
  SettingsStore& store_;
  std::shared_ptr<SkinService> skins_;
  std::optional<nlohmann::json> previous_;
  bool themeBusy_ = false;
};

// The window's theme library: one store for the window's life.
class ThemeLibraryServiceImpl : public ThemeLibraryService {
  Q_OBJECT
 public:
  ThemeLibraryServiceImpl(SettingsStore& store, std::shared_ptr<SkinService> skins);
  void installDefaultThemeIfPending(SettingsStore& store) override;
  int customThemeCount() const override;
  void saveCurrent(const std::string& name, const std::string& author, SettingsStore& store,
                   Done done) override;

  ThemeLibraryStore& library() { return *library_; }
  ThemeSettingsHost& host() { return host_; }

 private:
  SettingsStoreThemeHost host_;
  std::unique_ptr<ThemeLibraryStore> library_;
};

std::shared_ptr<ThemeLibraryService> makeThemeLibraryService(SettingsStore& store,
                                                             std::shared_ptr<SkinService> skins);

}  // namespace zavo::settings
