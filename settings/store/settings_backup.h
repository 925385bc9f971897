#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "settings/store/appearance_draft.h"
#include "settings/store/settings_bridge.h"

namespace zavo::settings {

// One JSON file with the settings values, the candidate mapping and the panel appearance.
namespace SettingsBackup {

inline constexpr size_t kMaxBytes = 1048576;
inline constexpr const char* kPlatform = "linux";

class BackupError : public std::exception {
 public:
  enum class Kind { invalid, tooLarge };
  explicit BackupError(Kind kind) : kind_(kind), text_(describe(kind)) {}
  Kind kind() const { return kind_; }
  const std::string& description() const { return text_; }
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  static std::string describe(Kind kind);
  Kind kind_;
  std::string text_;
};

struct Contents {
  std::map<std::string, SettingValue> settings;
  std::optional<std::vector<SettingsBridge::EmojiEntry>> mapping;
  // Keys of mapping rows the file cannot hold (a tab, line break, VT or FF in the key, or no
  // usable candidates), left out of `mapping`.
  std::vector<std::string> refusedMappingKeys;
  std::optional<nlohmann::json> appearance;
  std::string platform;
};

struct Summary {
  long long settings = 0;
  long long skippedSettings = 0;
  std::optional<long long> mapping;
  std::vector<std::string> refusedMappingKeys;
  bool appearance = false;
  bool appearanceFromOtherPlatform = false;
  bool fuzzyRulesChanged = false;
  bool operator==(const Summary&) const = default;
};

std::string exportBackup(const std::filesystem::path& userDataDir,
                         const AppearanceRecord& appearance = AppearanceRecord::standard());
Contents read(const std::string& bytes);
// Undoes an import that was cut short, so its files are all as they were before it; leaves alone
// one still running in another program.
void recoverImport(const std::filesystem::path& userDataDir);
Summary apply(const Contents& contents, const std::filesystem::path& userDataDir,
              const AppearanceRecord& appearance = AppearanceRecord::standard());
// The active spelling rules of a set of values.
std::set<std::string> fuzzyRules(const std::map<std::string, SettingValue>& values,
                                 const std::vector<SettingField>& fields);
// Appearances of these platforms share one format.
bool appearancePlatformApplies(const std::string& platform);
// "已导入设置" with the skipped count, the mapping keys left out and a note on an appearance
// left out.
std::string successMessage(const Summary& summary, const std::string& platform);

}  // namespace SettingsBackup
}  // namespace zavo::settings
