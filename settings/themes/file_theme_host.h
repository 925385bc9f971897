#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "settings/themes/theme_library_store.h"

namespace zavo::settings {

// A settings side of applying themes kept in memory over one user data directory: the
// command-line tool's, and the stand-in until the settings store carries its skin flags.
class FileThemeHost : public ThemeSettingsHost {
 public:
  explicit FileThemeHost(std::filesystem::path userDataDir);
  std::filesystem::path userDataDir() const override { return dir_; }
  nlohmann::json currentAppearance() const override { return current_; }
  void setCurrentAppearance(const nlohmann::json& value) override { current_ = value; }
  void setPreviousAppearance(const nlohmann::json& value) override { previous_ = value; }
  bool skinBusy() const override { return skinBusy_; }
  bool themeBusy() const override { return themeBusy_; }
  void setThemeBusy(bool busy) override { themeBusy_ = busy; }
  void setAppearanceToast(const std::string& text) override { appearanceToast_ = text; }
  void reloadSkinPreview() override { ++skinReloads_; }
  void pruneSkins() override;

  void setSkinBusy(bool busy) { skinBusy_ = busy; }
  const std::optional<nlohmann::json>& previousAppearance() const { return previous_; }
  const std::optional<std::string>& appearanceToast() const { return appearanceToast_; }
  int skinReloads() const { return skinReloads_; }

 private:
  std::filesystem::path dir_;
  nlohmann::json current_;
  std::optional<nlohmann::json> previous_;
  std::optional<std::string> appearanceToast_;
  bool skinBusy_ = false, themeBusy_ = false;
  int skinReloads_ = 0;
};

}  // namespace zavo::settings
