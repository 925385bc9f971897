#pragma once

// The shortcuts page: the editable key bindings with their recorder, and the fixed keys.
#include <QObject>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>

#include "settings/rules/rime_shortcut.h"

class QLabel;
class QPushButton;

namespace zavo::settings {

class SettingsStore;

// Captures one key press for a binding while recording; an application event filter stands in
// for the local key monitor.
class ShortcutRecorder : public QObject {
  Q_OBJECT
 public:
  ShortcutRecorder();
  ~ShortcutRecorder() override;
  const std::optional<std::string>& recordingKey() const { return recordingKey_; }
  const std::optional<std::string>& hintText() const { return hintText_; }
  bool monitoring() const { return monitoring_; }
  void toggle(const std::string& key, std::function<void(const std::string&)> onRecorded);
  void stop();
  // What the monitor does with one key press: true when it is swallowed.
  bool handle(const ShortcutKeyPress& press);

 signals:
  void changed();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::optional<std::string> recordingKey_, hintText_;
  std::function<void(const std::string&)> onRecorded_;
  bool monitoring_ = false;
};

class EditableShortcutRow : public QWidget {
  Q_OBJECT
 public:
  EditableShortcutRow(const EditableShortcutSpec& spec, QWidget* parent = nullptr);
  void update(const std::string& current, const std::string& defaultKey, bool recording);
  QPushButton* recordButton() const { return record_; }
  QPushButton* resetButton() const { return reset_; }
  std::function<void()> onToggleRecord, onReset;

 private:
  QPushButton* record_;
  QPushButton* reset_;
};

class ShortcutsView : public QWidget {
  Q_OBJECT
 public:
  explicit ShortcutsView(SettingsStore& store, bool quarneActive = false, QWidget* parent = nullptr);
  ~ShortcutsView() override;
  ShortcutRecorder& recorder() { return recorder_; }
  EditableShortcutRow* row(const std::string& settingKey) const;
  QLabel* messageLabel() const { return message_; }
  int readonlyRowCount() const { return readonlyRows_; }
  void refresh();

 protected:
  void hideEvent(QHideEvent* e) override;

 private:
  SettingsStore& store_;
  ShortcutRecorder recorder_;
  QLabel* message_;
  std::vector<std::pair<EditableShortcutSpec, EditableShortcutRow*>> rows_;
  int readonlyRows_ = 0;
};

}  // namespace zavo::settings
