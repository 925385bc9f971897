#pragma once

#include <QWidget>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "frontend/appearance/appearance_settings.h"

namespace zavo::settings {

using frontend::AppearanceSettings;

// Theme archives as the store drives them; the theme library provides the real reader and
// writer. Every operation throws std::exception whose what() is the reason shown to the user.
class ThemeArchive {
 public:
  struct Contents {
    AppearanceSettings settings;  // picture names already those `install` writes
    std::map<std::string, std::string> images;  // name → bytes
  };
  virtual ~ThemeArchive() = default;
  virtual Contents read(const std::filesystem::path& archive) = 0;
  // Writes the pictures into "skins" (never over an existing file) and saves `settings` as the
  // appearance; on failure removes what it wrote.
  virtual void install(const Contents& contents, const std::filesystem::path& userDataDir,
                       const AppearanceSettings& settings) = 0;
  virtual void exportTheme(const AppearanceSettings& settings,
                           const std::filesystem::path& userDataDir,
                           const std::filesystem::path& destination, const std::string& author,
                           const std::filesystem::path& workDir) = 0;

  // The picture names a record refers to, the widget's vector twin included.
  static std::set<std::string> referencedImages(const AppearanceSettings& s);
  // Until the theme library lands: every operation fails with a plain reason.
  static std::shared_ptr<ThemeArchive> standIn();
};

// The open and save panels of the skin and theme flows.
class SkinDialogs {
 public:
  virtual ~SkinDialogs() = default;
  virtual std::optional<std::filesystem::path> chooseThemeArchive() = 0;
  virtual std::optional<std::filesystem::path> chooseThemeDestination(const std::string& proposed,
                                                                      const std::string& message) = 0;
  virtual std::optional<std::filesystem::path> chooseSvgDestination(const std::string& proposed) = 0;
  // Modal Qt file dialogs over `parent`.
  static std::shared_ptr<SkinDialogs> qt(QWidget* parent);
};

}  // namespace zavo::settings
