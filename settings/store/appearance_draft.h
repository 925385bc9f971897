#pragma once

#include <QObject>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace zavo::settings {

// What the store and the backup use of the candidate panel's appearance record, in the
// record's own JSON form: its default, its lenient clamped reading, its atomic save and its
// basic style. The record itself lives with the panel.
class AppearanceRecord {
 public:
  virtual ~AppearanceRecord() = default;
  virtual nlohmann::json defaultValue() const = 0;
  // The clamped record of a document, or nullopt when the document does not decode.
  virtual std::optional<nlohmann::json> decodeClamped(const nlohmann::json& document) const = 0;
  // Writes "appearance.json" into the folder; throws FileError.
  virtual void save(const std::filesystem::path& dir, const nlohmann::json& value) const = 0;
  virtual nlohmann::json basicStyle(const nlohmann::json& value) const = 0;
  virtual void applyBasicStyle(nlohmann::json& value, const nlohmann::json& style) const = 0;

  // "appearance.json" clamped, or the default.
  nlohmann::json load(const std::filesystem::path& dir) const;
  // "appearance.json" clamped; nullopt when it is missing or does not decode.
  std::optional<nlohmann::json> read(const std::filesystem::path& dir) const;
  // The record stores use when they are given none: the panel's once the program installs it.
  static const AppearanceRecord& standard();
  static void setStandard(const AppearanceRecord* record);
};

inline constexpr const char* kAppearanceChangedNotification =
    "tovakri.zavo.inputmethod.Zavo.appearanceChanged";

// The appearance being edited. Setting an equal value stores it without a signal.
class AppearanceDraft : public QObject {
  Q_OBJECT
 public:
  explicit AppearanceDraft(nlohmann::json value) : value_(std::move(value)) {}
  const nlohmann::json& value() const { return value_; }
  void setValue(const nlohmann::json& value);

 signals:
  void changed();

 private:
  nlohmann::json value_;
};

// The members `edited` changed from `base` (added, altered or dropped), made in `onto`: what one
// window edited, laid over what another saved since.
nlohmann::json overlayEdits(const nlohmann::json& base, const nlohmann::json& edited,
                            nlohmann::json onto);

// The installed members of the common font families, in their order (exact names).
std::vector<std::string> detectCommonFonts();
std::vector<std::string> detectCommonFonts(const std::vector<std::string>& installed);
extern const char* const kCommonFontFamilies[15];

}  // namespace zavo::settings

namespace zavo::settings {
// Installed font families; the window sets this from its font database.
void setInstalledFontFamilies(std::function<std::vector<std::string>()> provider);
}  // namespace zavo::settings
