#pragma once

#include <QObject>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "settings/store/appearance_draft.h"
#include "settings/store/services.h"
#include "settings/store/settings_bridge.h"
#include "update/update_state.h"

namespace zavo::platform {
class Observation;
}

namespace zavo::settings {

// What the store is given besides its folders; anything left empty takes the standard one.
struct StoreServices {
  std::shared_ptr<SquirrelMigrator> migrator;
  std::shared_ptr<SettingsDialogs> dialogs;
  const AppearanceRecord* appearance = nullptr;
};

// The one store every page edits. Main thread only. Every published property announces its
// change through changed(name).
class SettingsStore : public QObject {
  Q_OBJECT
 public:
  using FeatureChange = std::function<void(bool spellingRulesChanged)>;
  using Services = StoreServices;

  SettingsStore(std::filesystem::path userDataDir, std::filesystem::path rimeDir,
                FeatureChange notifyFeatureChange = standardFeatureChange(),
                Services services = {});
  ~SettingsStore() override;

  static FeatureChange standardFeatureChange();

  // ---- fields and values
  const std::vector<SettingField>& fields() const { return fields_; }
  const std::map<std::string, SettingValue>& values() const { return values_; }
  const std::map<std::string, SettingValue>& savedValues() const { return savedValues_; }
  const std::optional<std::string>& statusText() const { return statusText_; }
  const std::optional<std::string>& errorText() const { return errorText_; }
  const std::optional<std::string>& shortcutErrorText() const { return shortcutErrorText_; }
  const std::optional<std::string>& featureErrorText() const { return featureErrorText_; }
  bool isDirty() const { return isDirty_; }

  const SettingField* field(const std::string& key) const;
  SettingValue value(const SettingField& field) const;
  void setValue(const SettingValue& value, const SettingField& field);
  void setNumber(const SettingField& field, double number);
  void save();
  void reload();
  void resetToDefaults();
  bool isGated(const SettingField& field) const;
  std::vector<std::pair<std::string, std::vector<SettingField>>> grouped(bool safe) const;

  // ---- shortcuts
  std::string shortcutValue(const std::string& key, const std::string& fallback) const;
  std::string shortcutDefault(const std::string& key, const std::string& fallback) const;
  void saveShortcut(const std::string& key, const std::string& value);
  // The shortcuts page clears the last error when recording starts.
  void clearShortcutError();

  // ---- candidate mapping
  const std::vector<SettingsBridge::EmojiEntry>& emojiEntries() const { return emojiEntries_; }
  void setEmojiEntries(std::vector<SettingsBridge::EmojiEntry> entries);
  bool emojiDirty() const { return emojiDirty_; }
  const std::optional<std::string>& emojiStatusText() const { return emojiStatusText_; }
  const std::optional<std::string>& emojiErrorText() const { return emojiErrorText_; }
  void reloadEmoji();
  void removeEmojiRow(const QUuid& id);
  void saveEmoji();
  // The mapping page's in-place edits (append, change, drop a draft); not a dirty change.
  void editEmojiEntries(std::vector<SettingsBridge::EmojiEntry> entries);

  // ---- status and migration
  const SettingsBridge::StatusInfo& statusInfo() const { return statusInfo_; }
  const SquirrelInspection& inspection() const { return inspection_; }
  SquirrelMigrationOptions& migrationOptions() { return migrationOptions_; }
  const std::optional<SquirrelMigrationReport>& migrationReport() const { return migrationReport_; }
  void refreshInspection();
  void runMigration();
  void triggerDeployFromStatus();
  void triggerSyncFromStatus();
  // The status page's refresh: status values read again, then the update state.
  void refreshStatus();

  // ---- appearance
  AppearanceDraft& draft() { return *draft_; }
  const std::optional<std::string>& appearanceToast() const { return appearanceToast_; }
  const std::vector<std::string>& availableFonts() const { return availableFonts_; }
  void scheduleAppearanceSave();
  void saveAppearanceImmediately();
  void setDecorationsEnabled(bool enabled);
  bool hasPendingAppearanceSave() const { return saveWorkItem_ != nullptr; }
  // Runs a pending delayed save now (the program calls it before it exits).
  void flushPendingAppearanceSave();
  // What another window or program saved into the appearance file since this store last read
  // or wrote it comes into the draft; this store's unsaved edits stay. Runs on each appearance
  // change notice.
  void takeSavedAppearance();
  // Reprocesses the draft's skin images through the handler the skin store installs.
  void reloadSkinPreview();
  // The skin store's preview reload; and the window's appearance message.
  void setSkinPreviewHandler(std::function<void()> handler) { skinPreviewHandler_ = std::move(handler); }
  void setAppearanceToast(std::optional<std::string> text) { set(appearanceToast_, std::move(text), "appearanceToast"); }
  int skinPreviewReloads() const { return skinPreviewReloads_; }

  // ---- backup
  void exportSettings();
  void importSettings();

  // ---- update state: the file both programs share; the update flow follows its changes
  const update::UpdateState& updateState() const { return updateState_; }
  void reloadUpdateState();

  const std::filesystem::path& userDataDir() const { return userDataDir_; }
  const std::filesystem::path& rimeDir() const { return rimeDir_; }
  const AppearanceRecord& appearanceRecord() const { return *appearance_; }

 signals:
  void changed(const QString& property);

 private:
  std::set<std::string> draftKeys() const;
  void syncSavedValues(const std::set<std::string>& keepingDrafts);
  void updateDirty();
  bool changesSpellingRules(const SettingField& field) const;
  bool isOn(const std::string& key) const;
  void publish(const char* name) { emit changed(QString::fromLatin1(name)); }
  template <typename T>
  void set(T& member, T value, const char* name) {
    member = std::move(value);
    publish(name);
  }

  std::vector<SettingField> fields_;
  std::map<std::string, SettingValue> values_, savedValues_;
  std::optional<std::string> statusText_, errorText_, shortcutErrorText_, featureErrorText_;
  FeatureChange notifyFeatureChange_;
  bool isDirty_ = false;
  std::unique_ptr<AppearanceDraft> draft_;
  // The appearance file as this store last read or wrote it: the draft's members that differ
  // from it are this store's own edits, the only ones a save writes over the file.
  nlohmann::json appearanceBase_;
  std::unique_ptr<platform::Observation> appearanceWatch_, valuesWatch_;
  // The user information of this store's appearance saves.
  std::string ownAppearanceNotice_;
  std::optional<std::string> appearanceToast_;
  std::vector<SettingsBridge::EmojiEntry> emojiEntries_, savedEmojiEntries_;
  std::optional<std::string> emojiStatusText_, emojiErrorText_;
  bool emojiDirty_ = false;
  SettingsBridge::StatusInfo statusInfo_;
  update::UpdateState updateState_;
  SquirrelInspection inspection_;
  SquirrelMigrationOptions migrationOptions_;
  std::optional<SquirrelMigrationReport> migrationReport_;
  std::filesystem::path userDataDir_, rimeDir_;
  std::vector<std::string> availableFonts_;
  std::shared_ptr<bool> saveWorkItem_;  // the pending delayed save's cancel flag
  int skinPreviewReloads_ = 0;
  std::function<void()> skinPreviewHandler_;
  Services services_;
  const AppearanceRecord* appearance_;
  std::shared_ptr<SettingsStore*> self_;  // weak handle for delayed work
};

}  // namespace zavo::settings
