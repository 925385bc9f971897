/*
 * Declares the widget that lists emoji mappings as rows and edits one in place, with its own
 * EmojiEditModel next to a SettingsStore it only refers to. The accessors hand out child widgets,
 * and those for the edit row can be null.
 */
#pragma once

// The candidate mapping page: a two-column table of key → candidates edited in place.
#include <QWidget>
#include <memory>

#include "settings/params/emoji_edit.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace zavo::settings {

class SettingsStore;

class EmojiMappingView : public QWidget {
  Q_OBJECT
 public:
  explicit EmojiMappingView(SettingsStore& store, bool quarneActive = false, QWidget* parent = nullptr);
  EmojiEditModel& model() { return *model_; }
  QLabel* countLabel() const { return count_; }
  QLabel* statusLabel() const { return status_; }
  QLabel* emptyLabel() const { return empty_; }
  QPushButton* addButton() const { return add_; }
  QToolButton* moreButton() const { return more_; }
  QWidget* rowsHost() const { return rowsHost_; }
  // Null at first, as are candidatesField() and saveButton(), so callers must check before use.
  QLineEdit* keyField() const { return keyField_; }
  QLineEdit* candidatesField() const { return candidatesField_; }
  QPushButton* saveButton() const { return check_; }
  void rebuild();
  void refreshStatus();
  void backgroundTap();

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  QWidget* displayRow(const SettingsBridge::EmojiEntry& entry);
  QWidget* inlineEditRow(const SettingsBridge::EmojiEntry& entry);
  void dismissFocus();

  // A reference, so the store has to outlive the view.
  SettingsStore& store_;
  bool quarneActive_;
  // Owned by the view; model() dereferences it, so it must be set before that call.
  std::unique_ptr<EmojiEditModel> model_;
  // No initialisers here, so the constructor must assign these before an accessor reads them.
  QLabel *count_, *status_, *statusIcon_, *empty_;
  QPushButton* add_;
  QToolButton* more_;
  void applyStyles();
  QWidget* content_;
  QWidget* card_ = nullptr;
  QWidget* rowsHost_;
  QVBoxLayout* rows_;
  QLineEdit* keyField_ = nullptr;
  QLineEdit* candidatesField_ = nullptr;
  QPushButton* check_ = nullptr;
  bool rebuilding_ = false;
};

}  // namespace zavo::settings
