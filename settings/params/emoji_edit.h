#pragma once

// The editing states of the candidate mapping page: one row at most in inline edit, commit on
// Return, cancel, add, delete. Works on the store's list; widgets only show it.

#include <QUuid>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "settings/store/settings_bridge.h"

namespace zavo::settings {

class SettingsStore;

class EmojiEditModel {
 public:
  using Entry = SettingsBridge::EmojiEntry;

  // `dismissFocus` ends text editing in the window.
  EmojiEditModel(SettingsStore& store, std::function<void()> dismissFocus = {});

  const std::optional<QUuid>& editingId() const { return editingId_; }
  bool isNewDraft() const { return isNewDraft_; }
  const std::string& editKey() const { return editKey_; }
  const std::string& editCandidates() const { return editCandidates_; }
  // Typed text; line breaks are dropped as they come, the file holds one mapping per line.
  void setEditKey(const std::string& text);
  void setEditCandidates(const std::string& text);
  bool canSave() const;

  void addNewMapping();
  void beginEdit(const QUuid& id);
  void commitEdit();
  void cancelEdit();
  void commitOrCancelCurrent();
  void deleteEntry(const QUuid& id);
  void handleBackgroundTap();
  void reload();  // "重新读取"
  void pageShown();

  // "编辑中，按回车保存", the error text or "所有修改均已保存".
  std::string statusText() const;
  bool statusIsError() const;

 private:
  // The id that `id` has after a commit of the current row re-read the list.
  std::optional<QUuid> commitOrCancelFollowing(const QUuid& id);
  void dismissFocus();

  SettingsStore& store_;
  std::function<void()> dismissFocus_;
  std::optional<QUuid> editingId_;
  bool isNewDraft_ = false;
  std::string editKey_, editCandidates_;
};

}  // namespace zavo::settings
