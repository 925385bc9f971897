/*
 * Keeps the editable settings in memory and moves them between the pages, the files in the user
 * folder and other programs listening for notices. Ordinary fields change in values_ and reach the
 * file on save(); fields marked safe and shortcuts are written at once; appearance edits go
 * through a short delayed save. Beside the edited data stands a copy of what was last read or
 * written (savedValues_, savedEmojiEntries_, appearanceBase_), and comparing the two tells unsaved
 * edits from changes made elsewhere. The constructor loads everything first and starts watching
 * for notices last.
 */
#include "settings/store/settings_store.h"

#include <QCoreApplication>
#include <cmath>
#include <cstdio>
#include <random>

#include "platform/notify/notify.h"
#include "platform/runtime/loop.h"
#include "settings/store/settings_backup.h"

namespace zavo::settings {
namespace fs = std::filesystem;
using Kind = SettingValue::Kind;

namespace {

// The source text doubles as the lookup key in the "Zavo" context, and Qt returns it unchanged
// when no translation is loaded, so editing a literal also breaks its link to existing
// translations.
std::string loc(const char* text) { return QCoreApplication::translate("Zavo", text).toStdString(); }

bool is_key_field(const SettingField& f) { return f.type == SettingFieldType::key; }
// A field that leaves safe unset counts as an ordinary draft field and waits for save().
bool is_immediate(const SettingField& f) { return f.safe.value_or(false); }

// Halves go away from zero whatever the rounding mode: 2.5 gives 3 and -2.5 gives -3.
double round_half_away(double v) { return std::round(v); }

// Tells this store's notices from those of other windows, in this process or another.
std::string newAppearanceNotice() {
  std::random_device random;
  char mark[17];
  // Two 32-bit numbers of eight hex digits make 16 characters, and the terminator fills the 17th.
  std::snprintf(mark, sizeof mark, "%08x%08x", random(), random());
  return nlohmann::json{{"from", mark}}.dump();
}

}  // namespace

// A change to the spelling rules asks for a deployment and says why in the payload; other changes
// send the plain settings notice, which stores also watch to refresh their values.
SettingsStore::FeatureChange SettingsStore::standardFeatureChange() {
  return [](bool spelling) {
    if (spelling) {
      Notifications::post(SettingsBridge::deployNotification, R"({"fuzzyPairsChanged":true})");
    } else {
      Notifications::post(SettingsBridge::settingsChangedNotification);
    }
  };
}

SettingsStore::SettingsStore(fs::path userDataDir, fs::path rimeDir, FeatureChange notify,
                             Services services)
    : notifyFeatureChange_(std::move(notify)),
      userDataDir_(std::move(userDataDir)),
      rimeDir_(std::move(rimeDir)),
      services_(std::move(services)),
      self_(std::make_shared<SettingsStore*>(this)) {
  // Has to be filled before inspect() below, which calls through it.
  if (!services_.migrator) services_.migrator = SquirrelMigrator::standard();
  // The record is borrowed, not owned: one passed in through the services must outlive the store.
  appearance_ = services_.appearance ? services_.appearance : &AppearanceRecord::standard();
  // A settings import cut short is undone before anything is read.
  try {
    SettingsBackup::recoverImport(userDataDir_);
  } catch (const std::exception&) {
    // Kept for the next import, which tries again.
  }
  // Appearance.
  draft_ = std::make_unique<AppearanceDraft>(appearance_->load(userDataDir_));
  // Base and draft start out equal, so nothing counts as an unsaved appearance edit yet.
  appearanceBase_ = draft_->value();
  // Mapping, status, update state, inspection, fonts.
  emojiEntries_ = SettingsBridge::loadEmojiEntries(userDataDir_);
  // saveEmoji compares the file with this snapshot to notice a change made elsewhere.
  savedEmojiEntries_ = emojiEntries_;
  statusInfo_ = SettingsBridge::inspectStatus(userDataDir_);
  updateState_ = update::UpdateState::load(userDataDir_);
  inspection_ = services_.migrator->inspect(rimeDir_, userDataDir_);
  availableFonts_ = detectCommonFonts();
  reloadSkinPreview();
  reload();
  // What another window saves shows here too; this store's own save is already in its base.
  ownAppearanceNotice_ = newAppearanceNotice();
  appearanceWatch_ = platform::DistributedCenter::observe(
      kAppearanceChangedNotification, [this](const std::string& info) {
        // The whole payload text is compared, so a notice with another mark, or with none, leads
        // to a fresh read of the file.
        if (info != ownAppearanceNotice_) takeSavedAppearance();
      });
  valuesWatch_ = platform::DistributedCenter::observe(
      SettingsBridge::settingsChangedNotification, [this](const std::string&) {
        // Without field descriptions, as after a failed first reload, there is nothing to match
        // the values against.
        if (fields_.empty()) return;
        // Unsaved edits are collected before the file is read again, so another window's save
        // refreshes the untouched fields and leaves the edited ones alone.
        syncSavedValues(draftKeys());
        updateDirty();
      });
}

// The delayed appearance save holds a weak pointer to self_ and also checks the pointer inside, so
// a callback that fires after this does nothing. A save still pending is dropped here unless
// flushPendingAppearanceSave ran first.
SettingsStore::~SettingsStore() {
  *self_ = nullptr;
}

// ---- fields and values

const SettingField* SettingsStore::field(const std::string& key) const {
  // The result points into fields_, so a successful reload(), which replaces that vector, leaves
  // it dangling. Don't keep it across one.
  for (const auto& f : fields_) {
    if (f.key == key) return &f;
  }
  return nullptr;
}

SettingValue SettingsStore::value(const SettingField& f) const {
  // A key missing from values_ shows the field's default, so absence and an explicit default look
  // the same to callers.
  auto it = values_.find(f.key);
  return it != values_.end() ? it->second : f.defaultValue;
}

void SettingsStore::reload() {
  set(errorText_, std::optional<std::string>(), "errorText");
  try {
    // Both calls finish before a member is replaced. If either throws, fields, values and the
    // dirty flag stay as they were and the error text alone changes.
    auto described = SettingsBridge::describeFields();
    auto read = SettingsBridge::readValues(userDataDir_);
    set(fields_, std::move(described), "fields");
    set(values_, read, "values");
    set(savedValues_, std::move(read), "savedValues");
    set(isDirty_, false, "isDirty");
  } catch (const std::exception& e) {
    set(errorText_, std::optional<std::string>(errorDescription(e)), "errorText");
  }
}

// Names the fields whose edited value differs from the saved one. A key present in just one of the
// two maps counts as edited too, even if the value equals the default. Shortcut fields are left
// out because saveShortcut writes them directly.
std::set<std::string> SettingsStore::draftKeys() const {
  std::set<std::string> keys;
  for (const auto& f : fields_) {
    if (is_key_field(f)) continue;
    auto a = values_.find(f.key);
    auto b = savedValues_.find(f.key);
    bool ha = a != values_.end(), hb = savedValues_.end() != b;
    if (ha != hb || (ha && !(a->second == b->second))) keys.insert(f.key);
  }
  return keys;
}

void SettingsStore::setValue(const SettingValue& v, const SettingField& f) {
  // Compared with the effective value, so choosing the default for a key that has no stored value
  // writes nothing.
  if (value(f) == v) return;
  if (is_immediate(f)) {
    // Taken before the write, while the two maps still show which other fields hold unsaved edits.
    // Without it the sync below would replace those edits with the file's values.
    auto keep = draftKeys();
    try {
      SettingsBridge::writeChanges(userDataDir_, {{f.key, v}});
    } catch (const std::exception& e) {
      set(featureErrorText_, std::optional<std::string>(errorDescription(e)), "featureErrorText");
      // A value the core refuses is no change; one it could not write now (the settings held
      // by another program, a full disk) stays as a change not yet saved, for the next save.
      const auto* refused = dynamic_cast<const SettingsBridgeError*>(&e);
      if (refused && refused->kind() == SettingsBridgeError::Kind::validationFailed) return;
      values_[f.key] = v;
      publish("values");
      updateDirty();
      return;
    }
    // Recorded before the sync, because syncSavedValues gives up silently when the file can't be
    // read, and the field would then look unsaved although its write succeeded.
    savedValues_[f.key] = v;
    publish("savedValues");
    set(featureErrorText_, std::optional<std::string>(), "featureErrorText");
    bool spelling = changesSpellingRules(f);
    if (notifyFeatureChange_) notifyFeatureChange_(spelling);
    syncSavedValues(keep);
  }
  // Ordinary fields stop here as a draft for save(). For an immediate field this comes after the
  // sync, so the chosen value is what ends up shown.
  values_[f.key] = v;
  publish("values");
  updateDirty();
}

void SettingsStore::setNumber(const SettingField& f, double number) {
  // A NaN or an infinity would reach the core as null and reset the setting.
  if (!std::isfinite(number)) return;
  // Clamping needs both bounds; a field with just a minimum or just a maximum passes through
  // unclamped.
  if (f.min && f.max) {
    if (number > *f.max) {
      number = *f.max;
    } else if (number <= *f.min) {
      number = *f.min;
    }
  }
  if (f.type == SettingFieldType::integer || f.type == SettingFieldType::choice) {
    number = round_half_away(number);
  } else {
    // Keeps six decimals, which drops the noise of repeated steps: 0.30000000000000004 becomes
    // 300000 after scaling and rounding, then 0.3.
    number = round_half_away(number * 1000000.0) / 1000000.0;
  }
  setValue(SettingValue::number(number), f);
}

// Reads the file again and takes its values as the saved ones. Fields named in keep hold on to
// their edited value but still get the new saved value, so they stay dirty against what is now on
// disk. It doesn't recompute the dirty flag; callers run updateDirty() afterwards.
void SettingsStore::syncSavedValues(const std::set<std::string>& keep) {
  std::map<std::string, SettingValue> read;
  try {
    read = SettingsBridge::readValues(userDataDir_);
  } catch (const std::exception&) {
    // Both maps keep their last known contents when the file can't be read.
    return;
  }
  for (const auto& f : fields_) {
    if (is_key_field(f)) continue;
    auto it = read.find(f.key);
    // A key the file doesn't return keeps its entries in both maps rather than being erased.
    if (it == read.end()) continue;
    if (!keep.count(f.key)) values_[f.key] = it->second;
    savedValues_[f.key] = it->second;
  }
  publish("values");
  publish("savedValues");
}

void SettingsStore::updateDirty() {
  set(isDirty_, !(values_ == savedValues_), "isDirty");
  // The "saved" message would be untrue once there are new edits. save() therefore sets it after
  // its own call to this method.
  if (isDirty_) set(statusText_, std::optional<std::string>(), "statusText");
}

void SettingsStore::save() {
  set(errorText_, std::optional<std::string>(), "errorText");
  set(statusText_, std::optional<std::string>(), "statusText");
  std::map<std::string, std::optional<SettingValue>> changes;
  bool spelling = false;
  for (const auto& f : fields_) {
    // A switch is written as it changes; one whose write failed is saved here with the rest.
    if (is_key_field(f)) continue;
    // Uses the effective value, so a field with no saved entry is written out explicitly, even at
    // its default.
    SettingValue now = value(f);
    auto saved = savedValues_.find(f.key);
    if (saved != savedValues_.end() && saved->second == now) continue;
    changes[f.key] = now;
    // Looks at switches whose earlier immediate write failed, since their spelling notice is still
    // owed.
    spelling = spelling || (is_immediate(f) && changesSpellingRules(f));
  }
  if (!changes.empty()) {
    try {
      SettingsBridge::writeChanges(userDataDir_, changes);
    } catch (const std::exception& e) {
      set(errorText_, std::optional<std::string>(errorDescription(e)), "errorText");
      // The drafts and the dirty flag are left as they are, so the user can press save again.
      return;
    }
  }
  set(savedValues_, values_, "savedValues");
  // With an empty keep set, fields the file returns take its values in both maps, so a value the
  // core stored in another form is shown as stored.
  syncSavedValues({});
  updateDirty();
  set(featureErrorText_, std::optional<std::string>(), "featureErrorText");
  // Also reached when there was nothing to write, so a save without edits still sends the notice.
  if (notifyFeatureChange_) notifyFeatureChange_(spelling);
  std::string text = loc("已保存，立即生效");
  set(statusText_, std::optional<std::string>(text), "statusText");
  AppToast::shared().show(text, AppToast::Style::success);
}

// Changes the draft and writes nothing until save(). Switches and shortcuts are skipped because
// they are written as they change, so a reset here would sit unsaved.
void SettingsStore::resetToDefaults() {
  for (const auto& f : fields_) {
    if (is_immediate(f) || is_key_field(f)) continue;
    values_[f.key] = f.defaultValue;
  }
  publish("values");
  updateDirty();
}

// Tells whether the one dependent field is ruled out by its mode. The mode is rounded first, so
// 1.6 counts as 2 and opens the field while 1.4 counts as 1 and gates it; a boolean or a string
// can't reach 2. If the mode field isn't described, the field stays open.
bool SettingsStore::isGated(const SettingField& f) const {
  if (f.key != "llm_rerank/mixed_ambiguous") return false;
  const SettingField* mode = field("llm_rerank/mixed_mode");
  if (!mode) return false;
  SettingValue v = value(*mode);
  double n = v.kind == Kind::number ? v.n : v.kind == Kind::boolean ? (v.b ? 1 : 0) : 0;
  return round_half_away(n) != 2;
}

bool SettingsStore::isOn(const std::string& key) const {
  const SettingField* f = field(key);
  if (!f) return false;
  SettingValue v = value(*f);
  // A non-zero number counts as on, which covers choice fields whose 0 means off; a string counts
  // as off.
  return (v.kind == Kind::boolean && v.b) || (v.kind == Kind::number && v.n != 0);
}

// Decides whether a change needs a deployment by looking at the counterpart setting, not at the
// changed field. With llm_rerank/unified/fp off, flipping a zavo_fuzzy/ switch gives false;
// turning fp itself on or off gives true once at least one such switch is on. The changed field's
// own value isn't consulted, so setValue may ask before storing it.
bool SettingsStore::changesSpellingRules(const SettingField& f) const {
  if (f.key.starts_with("zavo_fuzzy/")) return isOn("llm_rerank/unified/fp");
  if (f.key == "llm_rerank/unified/fp") {
    for (const auto& other : fields_) {
      if (other.key.starts_with("zavo_fuzzy/") && isOn(other.key)) return true;
    }
    return false;
  }
  if (f.key == "zavo_shuangpin/raw_preedit") return isOn("zavo_shuangpin/scheme");
  return false;
}

// Groups appear in the order their first field does, and fields keep their order inside: groups A,
// B, A become A with the first and third field, then B with the second.
std::vector<std::pair<std::string, std::vector<SettingField>>> SettingsStore::grouped(bool safe) const {
  std::vector<std::pair<std::string, std::vector<SettingField>>> groups;
  for (const auto& f : fields_) {
    if (f.safe.value_or(false) != safe || is_key_field(f)) continue;
    auto it = std::find_if(groups.begin(), groups.end(),
                           [&](const auto& g) { return g.first == f.group; });
    if (it == groups.end()) {
      groups.push_back({f.group, {f}});
    } else {
      it->second.push_back(f);
    }
  }
  return groups;
}

// ---- shortcuts

std::string SettingsStore::shortcutValue(const std::string& key, const std::string& fallback) const {
  auto it = values_.find(key);
  // An empty or non-string value counts as no shortcut stored; the field's default comes next,
  // then the caller's fallback.
  if (it != values_.end() && it->second.kind == Kind::string && !it->second.s.empty()) {
    return it->second.s;
  }
  return shortcutDefault(key, fallback);
}

std::string SettingsStore::shortcutDefault(const std::string& key, const std::string& fallback) const {
  const SettingField* f = field(key);
  if (!f) return fallback;
  if (f->defaultValue.kind == Kind::string && !f->defaultValue.s.empty()) return f->defaultValue.s;
  return fallback;
}

void SettingsStore::saveShortcut(const std::string& key, const std::string& text) {
  set(shortcutErrorText_, std::optional<std::string>(), "shortcutErrorText");
  try {
    SettingsBridge::writeChanges(userDataDir_, {{key, SettingValue::string(text)}});
  } catch (const std::exception& e) {
    set(shortcutErrorText_, std::optional<std::string>(errorDescription(e)), "shortcutErrorText");
    return;
  }
  // Both maps get the text, so a shortcut doesn't make the page dirty. After a failed write
  // neither is touched and the old shortcut stays shown.
  values_[key] = SettingValue::string(text);
  savedValues_[key] = SettingValue::string(text);
  publish("values");
  publish("savedValues");
  Notifications::post(SettingsBridge::settingsChangedNotification);
}

void SettingsStore::clearShortcutError() {
  set(shortcutErrorText_, std::optional<std::string>(), "shortcutErrorText");
}

// ---- candidate mapping

void SettingsStore::setEmojiEntries(std::vector<SettingsBridge::EmojiEntry> entries) {
  set(emojiEntries_, std::move(entries), "emojiEntries");
  set(emojiDirty_, true, "emojiDirty");
  set(emojiStatusText_, std::optional<std::string>(), "emojiStatusText");
}

// The mapping page's in-place edits.
void SettingsStore::editEmojiEntries(std::vector<SettingsBridge::EmojiEntry> entries) {
  set(emojiEntries_, std::move(entries), "emojiEntries");
}

// Drops unsaved rows and takes the file as the new snapshot, which also clears a conflict reported
// by saveEmoji.
void SettingsStore::reloadEmoji() {
  auto rows = SettingsBridge::loadEmojiEntries(userDataDir_);
  set(emojiEntries_, rows, "emojiEntries");
  savedEmojiEntries_ = std::move(rows);
  set(emojiDirty_, false, "emojiDirty");
  set(emojiErrorText_, std::optional<std::string>(), "emojiErrorText");
  set(emojiStatusText_, std::optional<std::string>(), "emojiStatusText");
}

void SettingsStore::removeEmojiRow(const QUuid& id) {
  // Matches by id, since two rows may hold the same key while being edited.
  std::erase_if(emojiEntries_, [&](const auto& row) { return row.id == id; });
  publish("emojiEntries");
  set(emojiDirty_, true, "emojiDirty");
  set(emojiStatusText_, std::optional<std::string>(), "emojiStatusText");
}

void SettingsStore::saveEmoji() {
  set(emojiErrorText_, std::optional<std::string>(), "emojiErrorText");
  set(emojiStatusText_, std::optional<std::string>(), "emojiStatusText");
  // The file is read again just before writing, so rows saved elsewhere since the last load aren't
  // overwritten unnoticed.
  auto onDisk = SettingsBridge::loadEmojiEntries(userDataDir_);
  bool same = onDisk.size() == savedEmojiEntries_.size();
  for (size_t i = 0; same && i < onDisk.size(); ++i) {
    // Compares the texts and not whole entries: an entry gets a random id by default, so equal
    // rows from two loads could still differ under ==. Order matters, so reordered rows count as a
    // change.
    same = onDisk[i].key == savedEmojiEntries_[i].key &&
           onDisk[i].candidates == savedEmojiEntries_[i].candidates;
  }
  if (!same) {
    set(emojiDirty_, true, "emojiDirty");
    set(emojiErrorText_,
        std::optional<std::string>(
            loc("候选映射已在其他地方更新。请先保留本次修改，再从更多操作中重新读取。")),
        "emojiErrorText");
    return;
  }
  long long count = 0;
  try {
    count = SettingsBridge::saveEmojiEntries(userDataDir_, emojiEntries_);
  } catch (const std::exception& e) {
    set(emojiErrorText_, std::optional<std::string>(errorDescription(e)), "emojiErrorText");
    return;
  }
  // Moves the snapshot on to what was just written; otherwise the next save would take this one
  // for a foreign change. It also clears the status text, so the success message has to be set
  // after it.
  reloadEmoji();
  // %lld is no placeholder to QString, which expects %1, so the count is put in by plain
  // replacement. Translations must keep %lld literally.
  std::string text = QCoreApplication::translate("Zavo", "已保存 %lld 条映射，几秒内生效")
                         .replace(QLatin1String("%lld"), QString::number(count))
                         .toStdString();
  set(emojiStatusText_, std::optional<std::string>(text), "emojiStatusText");
  AppToast::shared().show(text, AppToast::Style::success);
  set(statusInfo_, SettingsBridge::inspectStatus(userDataDir_), "statusInfo");
  reloadUpdateState();
}

// ---- status and migration

void SettingsStore::refreshInspection() {
  set(inspection_, services_.migrator->inspect(rimeDir_, userDataDir_), "inspection");
  set(statusInfo_, SettingsBridge::inspectStatus(userDataDir_), "statusInfo");
}

void SettingsStore::runMigration() {
  SquirrelMigrationReport report =
      services_.migrator->migrate(rimeDir_, userDataDir_, migrationOptions_);
  set(migrationReport_, std::optional<SquirrelMigrationReport>(report), "migrationReport");
  // Runs whatever the outcome, so the page shows what a partly failed migration left behind.
  refreshInspection();
  // A deployment is asked for when something was migrated and nothing failed; a run with errors
  // leaves it to the user.
  if (report.errors.empty() && !report.migrated.empty()) {
    Notifications::post(SettingsBridge::deployNotification);
  }
}

void SettingsStore::refreshStatus() {
  set(statusInfo_, SettingsBridge::inspectStatus(userDataDir_), "statusInfo");
  reloadUpdateState();
}

void SettingsStore::triggerDeployFromStatus() {
  Notifications::post(SettingsBridge::deployNotification);
  AppToast::shared().show(loc("已通知输入法重新部署"), AppToast::Style::success);
}

void SettingsStore::triggerSyncFromStatus() {
  Notifications::post(SettingsBridge::syncNotification);
  AppToast::shared().show(loc("已通知输入法同步用户数据"), AppToast::Style::success);
}

// ---- appearance

void SettingsStore::scheduleAppearanceSave() {
  // Cancels the earlier callback, so a burst of edits ends in one write. With edits at 0 and 50
  // ms, the callback at 80 ms finds its flag set and returns, and the one at 130 ms saves.
  if (saveWorkItem_) *saveWorkItem_ = true;
  auto cancelled = std::make_shared<bool>(false);
  saveWorkItem_ = cancelled;
  std::weak_ptr<SettingsStore*> weak = self_;
  platform::main_loop().post_after(platform::Millis(80), [weak, cancelled] {
    if (*cancelled) return;
    auto self = weak.lock();
    if (self && *self) (*self)->saveAppearanceImmediately();
  });
}

void SettingsStore::flushPendingAppearanceSave() {
  if (saveWorkItem_ && !*saveWorkItem_) saveAppearanceImmediately();
}

void SettingsStore::saveAppearanceImmediately() {
  // Marks the posted callback as cancelled before letting go of the flag; otherwise it would still
  // fire and save a second time.
  if (saveWorkItem_) *saveWorkItem_ = true;
  saveWorkItem_.reset();
  // Only this store's edits go over the file: what another window saved meanwhile stays. A
  // file that cannot be read counts as unchanged since this store last saw it.
  const nlohmann::json saved =
      overlayEdits(appearanceBase_, draft_->value(),
                   appearance_->read(userDataDir_).value_or(appearanceBase_));
  try {
    appearance_->save(userDataDir_, saved);
  } catch (const std::exception& e) {
    std::string text = loc("保存外观失败：") + errorDescription(e);
    set(appearanceToast_, std::optional<std::string>(text), "appearanceToast");
    AppToast::shared().show(text, AppToast::Style::error);
    // appearanceBase_ hasn't moved, so the edits still count as this store's own and go out with
    // the next save. No retry is scheduled.
    return;
  }
  appearanceBase_ = saved;
  // They differ when the file held another window's changes. With a base of a=1, b=1, a draft of
  // a=2, b=1 and a file of a=1, b=3, the result is a=2, b=3, and the draft must take over b=3.
  if (saved != draft_->value()) {
    draft_->setValue(saved);
    reloadSkinPreview();
  }
  Notifications::post(kAppearanceChangedNotification, ownAppearanceNotice_);
  if (appearanceToast_) set(appearanceToast_, std::optional<std::string>(), "appearanceToast");
}

void SettingsStore::takeSavedAppearance() {
  auto onDisk = appearance_->read(userDataDir_);
  if (!onDisk || *onDisk == appearanceBase_) return;
  const nlohmann::json shown = overlayEdits(appearanceBase_, draft_->value(), *onDisk);
  // The base becomes the file's content, not the merged value, so the edits laid over it still
  // differ from the base and remain to be saved.
  appearanceBase_ = *onDisk;
  if (shown == draft_->value()) return;
  draft_->setValue(shown);
  reloadSkinPreview();
}

// Switches between two basic styles, one for each mode, and parks the one being left in
// otherBasicStyle. Asking for the mode already in use changes no data and schedules no save, but
// the preview still reloads.
void SettingsStore::setDecorationsEnabled(bool enabled) {
  nlohmann::json v = draft_->value();
  // Checks the type first because value() with a bool default throws if the stored member has
  // another type; such a member counts as off.
  bool current_mode = v.is_object() && v.value("decorationsEnabled", nlohmann::json(false)).is_boolean()
                          ? v.value("decorationsEnabled", false)
                          : false;
  if (enabled != current_mode) {
    nlohmann::json current = appearance_->basicStyle(v);
    nlohmann::json target;
    if (v.contains("otherBasicStyle") && v["otherBasicStyle"].is_object()) {
      target = v["otherBasicStyle"];
    } else {
      // On the first switch no style is parked yet: turning decorations on keeps the present look,
      // turning them off starts from the default style.
      target = enabled ? current : appearance_->basicStyle(appearance_->defaultValue());
    }
    appearance_->applyBasicStyle(v, target);
    v["otherBasicStyle"] = current;
    v["decorationsEnabled"] = enabled;
  }
  if (v != draft_->value()) {
    draft_->setValue(v);
    scheduleAppearanceSave();
  }
  reloadSkinPreview();
}

void SettingsStore::reloadSkinPreview() {
  ++skinPreviewReloads_;
  if (skinPreviewHandler_) skinPreviewHandler_();
  publish("skinPreview");
}

// ---- update state

void SettingsStore::reloadUpdateState() {
  set(updateState_, update::UpdateState::load(userDataDir_), "updateState");
}

// ---- backup

void SettingsStore::exportSettings() {
  if (!services_.dialogs) return;
  // No chosen location means the user cancelled, so it ends without a message.
  auto location = services_.dialogs->chooseSaveLocation("zavo-settings.json");
  if (!location) return;
  try {
    std::string bytes = SettingsBackup::exportBackup(userDataDir_, *appearance_);
    // The backup is built in full before this point, so a failure while collecting it leaves an
    // existing file at the location untouched.
    writeFileAtomically(*location, bytes);
  } catch (const std::exception& e) {
    AppToast::shared().show(loc("无法导出设置：") + errorDescription(e), AppToast::Style::error);
    return;
  }
  AppToast::shared().show(loc("已导出设置"), AppToast::Style::success);
}

void SettingsStore::importSettings() {
  if (!services_.dialogs) return;
  auto location = services_.dialogs->chooseOpenLocation();
  if (!location) return;
  SettingsBackup::Contents contents;
  try {
    // One byte past the limit is enough to tell that the file is too large.
    auto bytes = readFile(*location, SettingsBackup::kMaxBytes + 1);
    // An unreadable file gets the same error as a malformed backup. Up to the confirmation below
    // nothing on this machine has been changed.
    if (!bytes) throw SettingsBackup::BackupError(SettingsBackup::BackupError::Kind::invalid);
    contents = SettingsBackup::read(*bytes);
  } catch (const SettingsBackup::BackupError& e) {
    AppToast::shared().show(e.description(), AppToast::Style::error);
    return;
  } catch (const std::exception&) {
    AppToast::shared().show(loc("无法读取这份 Zavo 设置备份"), AppToast::Style::error);
    return;
  }
  // The result is the index of the button pressed: 0 is import, and anything else, including a
  // dismissed dialog, stops here.
  if (services_.dialogs->alert(loc("导入设置"), loc("将覆盖本机的设置、候选映射和外观。"),
                               {loc("导入"), loc("取消")}) != 0) {
    return;
  }
  SettingsBackup::Summary summary;
  try {
    summary = SettingsBackup::apply(contents, userDataDir_, *appearance_);
  } catch (const std::exception& e) {
    AppToast::shared().show(loc("无法导入设置：") + errorDescription(e), AppToast::Style::error);
    return;
  }
  // The files have changed under the store, so values, mapping rows and the draft are loaded
  // again, which discards unsaved edits in them.
  reload();
  reloadEmoji();
  draft_->setValue(appearance_->load(userDataDir_));
  // Sent without this store's mark, unlike the notice of an ordinary save, so its own watch
  // doesn't skip it and can bring appearanceBase_ up to the imported file.
  Notifications::post(kAppearanceChangedNotification);
  reloadSkinPreview();
  // Same choice as in standardFeatureChange, but posted directly, so a custom notifyFeatureChange_
  // isn't called for an import.
  if (summary.fuzzyRulesChanged) {
    Notifications::post(SettingsBridge::deployNotification, R"({"fuzzyPairsChanged":true})");
  } else {
    Notifications::post(SettingsBridge::settingsChangedNotification);
  }
  set(statusInfo_, SettingsBridge::inspectStatus(userDataDir_), "statusInfo");
  reloadUpdateState();
  AppToast::shared().show(SettingsBackup::successMessage(summary, contents.platform),
                          AppToast::Style::success);
}

}  // namespace zavo::settings
