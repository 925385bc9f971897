/*
 * Holds the state of the one row being edited, while the entries themselves live in the store.
 * Typed text stays in the model until commitEdit() trims it, writes it into a copy of the list,
 * hands that back and saves. Opening, adding or deleting another row first settles the running
 * edit. As a save can give the rows new ids, an id held from before is then looked up again by
 * position.
 */
#include "settings/params/emoji_edit.h"

#include <algorithm>

#include "settings/store/settings_store.h"

namespace zavo::settings {

namespace {

// Strips spaces and tabs at the ends and keeps those inside, since spaces separate candidates: " a
// b" followed by a tab gives "a b". A text of blanks gives an empty string.
std::string trimSpaceTab(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return s.substr(b, e - b);
}

std::string withoutLineBreaks(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c != '\r' && c != '\n') out += c;
  }
  return out;
}

}  // namespace

EmojiEditModel::EmojiEditModel(SettingsStore& store, std::function<void()> dismissFocus)
    : store_(store), dismissFocus_(std::move(dismissFocus)) {}

// The callback is empty by default, and calling an empty std::function throws.
void EmojiEditModel::dismissFocus() {
  if (dismissFocus_) dismissFocus_();
}

void EmojiEditModel::setEditKey(const std::string& text) { editKey_ = withoutLineBreaks(text); }

void EmojiEditModel::setEditCandidates(const std::string& text) {
  editCandidates_ = withoutLineBreaks(text);
}

bool EmojiEditModel::canSave() const {
  return !trimSpaceTab(editKey_).empty() && !trimSpaceTab(editCandidates_).empty();
}

void EmojiEditModel::commitOrCancelCurrent() {
  if (canSave()) {
    commitEdit();
  } else {
    cancelEdit();
  }
}

// Settles the running edit and returns the id under which the wanted row can then be found, or
// nothing if it is gone. With no edit running, or with the edited row itself wanted, the id comes
// straight back and nothing is committed.
std::optional<QUuid> EmojiEditModel::commitOrCancelFollowing(const QUuid& id) {
  if (!editingId_ || *editingId_ == id) return id;
  // The store writes the list in order and reads it back in order; entries blank in both
  // fields are not written, and a cancelled draft leaves the list.
  auto before = store_.emojiEntries();
  // Noted before the commit, which clears both the editing id and the draft flag.
  std::optional<QUuid> draft = isNewDraft_ ? editingId_ : std::nullopt;
  bool willCommit = canSave();
  auto pos = std::find_if(before.begin(), before.end(), [&](const Entry& e) { return e.id == id; });
  if (pos == before.end()) {
    commitOrCancelCurrent();
    return std::nullopt;
  }
  // Counts the rows ahead of the wanted one that will remain, which becomes its index in the new
  // list. With A, a blank row, a draft to be saved and then the wanted row, the count is 2, so
  // after[2] is taken.
  size_t survivors = 0;
  for (auto it = before.begin(); it != pos; ++it) {
    bool isDraft = draft && it->id == *draft;
    bool blank = trimSpaceTab(it->key).empty() && trimSpaceTab(it->candidates).empty();
    // The stored copy of a draft is still blank, as its text lives in the model until the commit,
    // so it has to be counted as filled here.
    if (isDraft && willCommit) blank = false;
    if (isDraft && !willCommit) continue;
    if (!blank) ++survivors;
  }
  commitOrCancelCurrent();
  const auto& after = store_.emojiEntries();
  // If the old id is still in the list, it wins over the position.
  if (std::any_of(after.begin(), after.end(), [&](const Entry& e) { return e.id == id; })) return id;
  if (survivors < after.size()) return after[survivors].id;
  return std::nullopt;
}

void EmojiEditModel::addNewMapping() {
  if (editingId_) commitOrCancelCurrent();
  // Read after the commit above, which may have changed the list. push_back stores a copy, so
  // `fresh.id` still names the new row below.
  auto entries = store_.emojiEntries();
  Entry fresh;
  entries.push_back(fresh);
  store_.editEmojiEntries(std::move(entries));
  editingId_ = fresh.id;
  isNewDraft_ = true;
  editKey_.clear();
  editCandidates_.clear();
}

void EmojiEditModel::beginEdit(const QUuid& id) {
  auto target = commitOrCancelFollowing(id);
  if (!target) return;
  const auto& entries = store_.emojiEntries();
  // Searched again, because settling the other edit may have replaced the list.
  auto it = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.id == *target; });
  if (it == entries.end()) return;
  editingId_ = it->id;
  isNewDraft_ = false;
  editKey_ = it->key;
  editCandidates_ = it->candidates;
}

void EmojiEditModel::commitEdit() {
  auto entries = store_.emojiEntries();
  auto it = editingId_ ? std::find_if(entries.begin(), entries.end(),
                                      [&](const Entry& e) { return e.id == *editingId_; })
                       : entries.end();
  // The row is no longer in the list, so the edit state is dropped and nothing is written.
  if (it == entries.end()) {
    editingId_.reset();
    isNewDraft_ = false;
    return;
  }
  std::string key = trimSpaceTab(editKey_), candidates = trimSpaceTab(editCandidates_);
  if (key.empty() || candidates.empty()) {
    cancelEdit();
    return;
  }
  it->key = key;
  it->candidates = candidates;
  store_.editEmojiEntries(std::move(entries));
  // Cleared before the save, so that code run by the store while it saves finds no row in edit.
  editingId_.reset();
  isNewDraft_ = false;
  store_.saveEmoji();
  dismissFocus();
}

void EmojiEditModel::cancelEdit() {
  // A new draft leaves the list. An existing row needs no restoring, since its typed text had not
  // reached the store. The id is reset afterwards because the search still reads it.
  if (editingId_ && isNewDraft_) {
    auto entries = store_.emojiEntries();
    std::erase_if(entries, [&](const Entry& e) { return e.id == *editingId_; });
    store_.editEmojiEntries(std::move(entries));
  }
  editingId_.reset();
  isNewDraft_ = false;
  dismissFocus();
}

void EmojiEditModel::deleteEntry(const QUuid& id) {
  // An edit of another row is settled first, as before add and open, so that no stale edit
  // is left pointing at a re-read list.
  std::optional<QUuid> target = id;
  // Deleting the row in edit drops its typed text without a commit. In the other case the id may
  // change or vanish; with no target nothing is removed, but the list is still saved.
  if (editingId_ && *editingId_ == id) {
    editingId_.reset();
    isNewDraft_ = false;
  } else if (editingId_) {
    target = commitOrCancelFollowing(id);
  }
  if (target) store_.removeEmojiRow(*target);
  store_.saveEmoji();
  dismissFocus();
}

void EmojiEditModel::handleBackgroundTap() {
  if (editingId_) {
    commitOrCancelCurrent();
  } else {
    dismissFocus();
  }
}

void EmojiEditModel::reload() {
  // Ends the edit first, so that its id does not outlast the list it came from.
  cancelEdit();
  store_.reloadEmoji();
}

void EmojiEditModel::pageShown() {
  // An open edit or unsaved changes hold the re-read back, as it would replace the list under
  // them.
  if (!editingId_ && !store_.emojiDirty()) store_.reloadEmoji();
}

std::string EmojiEditModel::statusText() const {
  // An error comes before the editing text, so it stays visible while a row is open.
  if (store_.emojiErrorText()) return *store_.emojiErrorText();
  if (editingId_) return "编辑中，按回车保存";
  return "所有修改均已保存";
}

bool EmojiEditModel::statusIsError() const { return store_.emojiErrorText().has_value(); }

}  // namespace zavo::settings
