#pragma once

// The input features page, the locked parameters page and their field rows.
#include <QPointer>
#include <QWidget>
#include <optional>

#include "settings/store/settings_bridge.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QMessageBox;
class QPushButton;
class QTimer;
class QVBoxLayout;

namespace zavo::settings {

class NumberControl;
class SettingsStore;

// One setting: its label, a control chosen by its kind and the help under it.
class FieldRowView : public QWidget {
  Q_OBJECT
 public:
  FieldRowView(SettingField field, SettingsStore& store, QWidget* parent = nullptr);
  const SettingField& field() const { return field_; }
  QCheckBox* toggle() const { return toggle_; }
  QComboBox* picker() const { return picker_; }
  NumberControl* number() const { return number_; }
  QLabel* help() const { return help_; }
  void refresh();

 private:
  SettingField field_;
  SettingsStore& store_;
  QCheckBox* toggle_ = nullptr;
  QComboBox* picker_ = nullptr;
  NumberControl* number_ = nullptr;
  QLabel* help_ = nullptr;
};

// Full pinyin or a shuangpin scheme, with the hint while librime still runs another scheme.
class ShuangpinRow : public QWidget {
  Q_OBJECT
 public:
  ShuangpinRow(SettingField field, SettingsStore& store, QWidget* parent = nullptr);
  QComboBox* schemePicker() const { return scheme_; }
  QComboBox* modePicker() const { return mode_; }
  QLabel* hint() const { return hint_; }
  QPushButton* deployButton() const { return deploy_; }
  std::optional<long long> compiled() const { return compiled_; }
  bool deployRequested() const { return deployRequested_; }
  void set(int index);
  void requestDeploy();
  // One read of the compiled schema (the watch's step).
  void poll();
  void refresh();

 private:
  void watch();

  SettingField field_;
  SettingsStore& store_;
  std::optional<long long> compiled_;
  bool deployRequested_ = false;
  std::optional<int> watchedCurrent_;
  QComboBox* scheme_;
  QComboBox* mode_;
  QLabel* help_;
  QWidget* hintRow_;
  QLabel* hint_;
  QPushButton* deploy_;
  QTimer* timer_;
  bool updating_ = false;
};

class InputFeaturesView : public QWidget {
  Q_OBJECT
 public:
  explicit InputFeaturesView(SettingsStore& store, bool quarneActive = false,
                             QWidget* parent = nullptr);
  QLabel* errorLabel() const { return error_; }
  FieldRowView* row(const std::string& key) const;
  ShuangpinRow* shuangpinRow() const { return shuangpin_; }
  QCheckBox* fuzzyBox(const std::string& key) const;
  // Under the fuzzy pairs while they have no effect: what turns them on.
  QLabel* fuzzyHint() const { return fuzzyHint_; }
  void refresh();

 private:
  SettingsStore& store_;
  QLabel* error_;
  std::vector<FieldRowView*> rows_;
  std::vector<std::pair<std::string, QCheckBox*>> fuzzy_;
  QLabel* fuzzyHint_ = nullptr;
  ShuangpinRow* shuangpin_ = nullptr;
};

class ParametersView : public QWidget {
  Q_OBJECT
 public:
  explicit ParametersView(SettingsStore& store, bool quarneActive = false, QWidget* parent = nullptr);
  bool unlocked() const { return unlocked_; }
  QWidget* form() const { return form_; }
  QWidget* lockOverlay() const { return overlay_; }
  QLabel* errorLabel() const { return error_; }
  QPushButton* saveButton() const { return save_; }
  QPushButton* resetButton() const { return reset_; }
  QPushButton* lockButton() const { return lock_; }
  QPushButton* unlockButton() const { return unlockButton_; }
  FieldRowView* row(const std::string& key) const;
  // The unlock warning; the caller runs it.
  QMessageBox* makeUnlockAlert();
  void confirmUnlock();
  void setUnlocked(bool on);
  void refresh();

 protected:
  // Return is the page's default action: "保存", once a number box took what was typed.
  void keyPressEvent(QKeyEvent* event) override;

 private:
  SettingsStore& store_;
  bool unlocked_ = false;
  QWidget* form_;
  QWidget* overlay_;
  QLabel* error_;
  QPushButton *reset_, *openDir_, *lock_, *save_, *unlockButton_;
  std::vector<FieldRowView*> rows_;
};

}  // namespace zavo::settings
