/*
 * Runs a settings round trip and then a list of named checks against a work directory, and reduces
 * the outcome to printed lines and an exit code. A check passes by returning and reports by
 * throwing: the exception's type decides whether runSelfCheck records a skip, a line printed as it
 * stands or a prefixed failure. The checks defined here write through SettingsBridge or a
 * SettingsStore, then compare what the store holds with what a fresh read of the folder returns.
 * They share no state beyond that folder, so several make a subfolder of their own. The two check
 * lists are built on first use and then stay fixed, which lets findCheck hand out plain pointers
 * into them.
 */
#include "settings/selfcheck/self_check.h"

#include <QUuid>

#include <algorithm>
#include <cstdio>

#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>

#include <nlohmann/json.hpp>

#include "frontend/appearance/appearance_settings.h"
#include "platform/bundle/bundle.h"
#include "settings/selfcheck/dict_checks.h"
#include "settings/selfcheck/install_check.h"
#include "settings/store/services.h"
#include "settings/store/settings_backup.h"
#include "settings/store/settings_bridge.h"
#include "settings/store/settings_store.h"
#include "settings/selfcheck/model_checks.h"
#include "settings/selfcheck/notes_check.h"
#include "settings/shell/zavo_settings_app.h"
#include "settings/selfcheck/theme_checks.h"

namespace zavo::settings::selfcheck {

namespace fs = std::filesystem;
using frontend::AppearanceSettings;
using SettingsBridge::EmojiEntry;

namespace {

void bare(const char* message) { throw BareFailure(message); }

// "appearance.json" of a folder, decoded and clamped, or `fallback` when it is missing or
// does not decode.
AppearanceSettings loadAppearance(const fs::path& dir, const AppearanceSettings& fallback) {
  // A missing file and an undecodable one both end in the fallback, so a caller can't tell them
  // apart. Callers therefore compare against values they have just saved. The result is clamped,
  // so a size used in a check, such as 18.5 or 21, has to lie inside the clamp's range to come
  // back unchanged.
  std::ifstream in(dir / "appearance.json", std::ios::binary);
  if (!in) return fallback;
  std::ostringstream text;
  text << in.rdbuf();
  auto decoded = AppearanceSettings::decode(text.str());
  return decoded ? decoded->clamped() : fallback;
}

void saveAppearance(const AppearanceSettings& a, const fs::path& dir) {
  std::string error;
  // Turns the false return into an exception, so a save that fails ends the check here and not
  // later as a puzzling mismatch. The fixed text stands in when save leaves the error empty.
  if (!a.save(dir, &error)) throw FileError(error.empty() ? "appearance.json not saved" : error);
}

bool isNumber(const std::map<std::string, SettingValue>& values, const std::string& key, double n) {
  auto it = values.find(key);
  // A missing key and a value of another kind both give false, so a boolean stored where a number
  // belongs counts as a mismatch. The comparison is exact, which suits small whole numbers such as
  // 12 or 4.
  return it != values.end() && it->second.kind == SettingValue::Kind::number && it->second.n == n;
}

bool isBool(const std::map<std::string, SettingValue>& values, const std::string& key, bool b) {
  auto it = values.find(key);
  return it != values.end() && it->second.kind == SettingValue::Kind::boolean && it->second.b == b;
}

std::string summaryText(const SettingsBackup::Summary& s) {
  std::ostringstream o;
  // An absent mapping is written as "absent" and not as 0, so the failure text keeps apart a
  // backup without a mapping and one whose mapping restored nothing.
  o << "Summary(settings: " << s.settings << ", skippedSettings: " << s.skippedSettings
    << ", mapping: " << (s.mapping ? std::to_string(*s.mapping) : std::string("absent"))
    << ", appearance: " << (s.appearance ? "true" : "false")
    << ", appearanceFromOtherPlatform: " << (s.appearanceFromOtherPlatform ? "true" : "false")
    << ", fuzzyRulesChanged: " << (s.fuzzyRulesChanged ? "true" : "false") << ")";
  return o.str();
}

std::string valuesText(const std::map<std::string, SettingValue>& values) {
  std::string out = "[";
  for (const auto& [key, value] : values) {
    // The opening bracket alone has length 1, so the separator is added before every entry but the
    // first.
    if (out.size() > 1) out += ", ";
    out += key + ": " + value.text();
  }
  return out + "]";
}

std::string mappingText(const std::vector<EmojiEntry>& entries) {
  std::string out = "[";
  for (const auto& e : entries) {
    // Same separator rule as valuesText: two entries give "[haha: 😄 🤣, 点赞: 👍]" and an empty list
    // gives "[]".
    if (out.size() > 1) out += ", ";
    out += e.key + ": " + e.candidates;
  }
  return out + "]";
}

CheckFailure backupFailure(const std::string& message) {
  return CheckFailure("ZavoSettings", "settings backup: " + message);
}

// Removes both scratch folders however the check ends.
struct ScratchFolders {
  std::vector<fs::path> dirs;
  // Clears on construction as well, so leftovers of an earlier run can't affect the check. The
  // folders must therefore be created after this object, or it deletes them.
  explicit ScratchFolders(std::vector<fs::path> d) : dirs(std::move(d)) { clear(); }
  ~ScratchFolders() { clear(); }
  void clear() {
    for (const auto& dir : dirs) removeQuietly(dir);
  }
};

// The installed-parts entry must carry kInstalledParts as its name, since runSelfCheck recognises
// it by that text and not by its place in the list. The lambdas without a named parameter wrap
// checks that need no folder.
std::vector<Check> makeWorkDirChecks() {
  return {
      {kInstalledParts, [](const fs::path&) { checkInstalledParts(); }},
      {"model library", checkModelLibrary},
      {"range downloader", checkRangeDownloader},
      {"dictionary pack update", checkDictPackUpdate},
      {"settings backup", checkSettingsBackup},
      {"picture guard", [](const fs::path&) { checkPictureGuardInstalled(); }},
      {"skin import", checkSkinImport},
      {"skin background", [](const fs::path&) { checkSkinBackground(); }},
      {"frame slices", [](const fs::path&) { checkFrameSlices(); }},
      {"theme archive", [](const fs::path& w) { checkThemeArchive(w); }},
      {"default theme", checkDefaultTheme},
  };
}

std::vector<Check> makeMainThreadChecks() {
  return {
      {"appearance observation", checkAppearanceObservation},
      {"mapping sync", checkMappingSync},
      {"star layers", [](const fs::path&) { checkStarLayers(); }},
      {"input features", checkInputFeatures},
      {"fuzzy penalty sync", checkFuzzyPenaltySync},
      {"release notes", checkReleaseNotes},
      {"settings menu",
       [](const fs::path&) {
         // checkSettingsMenu reports by returning a text, empty when it passes, so the lambda
         // turns a non-empty one into the exception that runSelfCheck understands.
         const std::string reason = checkSettingsMenu();
         if (!reason.empty()) throw CheckFailure("ZavoSettings", reason);
       }},
      {"lumeric choices", [](const fs::path& work) { checkLumericChoices(work); }},
      {"dictionary store", checkDictStore},
      {"string table",
       [](const fs::path&) {
         if (!stringTableHas("排序参数已锁定")) bare("Localizable.strings missing from the app bundle");
       }},
  };
}

fs::path canonicalOrSelf(const fs::path& p) {
  // weakly_canonical resolves links and dot segments in the part of the path that exists, so it
  // also works for a folder not made yet. On an error the path is compared as given.
  std::error_code ec;
  fs::path c = fs::weakly_canonical(p, ec);
  return ec ? p : c;
}

}  // namespace

void removeQuietly(const fs::path& dir) {
  std::error_code ec;
  fs::remove_all(dir, ec);
}

bool isUserDataDirectory(const fs::path& dir) {
  // Both sides are resolved first, so a symbolic link to the user data directory is recognised as
  // that directory too.
  return canonicalOrSelf(dir) == canonicalOrSelf(defaultUserDataDir());
}

const std::vector<Check>& workDirChecks() {
  // Built once, on the first call, and never changed afterwards, so pointers to its elements stay
  // valid for the rest of the run. Making this list mutable would break the pointers findCheck
  // returns.
  static const std::vector<Check> checks = makeWorkDirChecks();
  return checks;
}

const std::vector<Check>& mainThreadChecks() {
  static const std::vector<Check> checks = makeMainThreadChecks();
  return checks;
}

const Check* findCheck(const std::string& name) {
  // The work directory list is searched first and the first match wins, so a name used in both
  // lists would reach only that entry. Names have to match exactly. The settings round trip is in
  // neither list and gives null here.
  for (const auto* list : {&workDirChecks(), &mainThreadChecks()})
    for (const Check& c : *list)
      if (c.name == name) return &c;
  return nullptr;
}

// Works directly in the given folder and leaves its files there, unlike the checks that use
// subfolders. Each step throws at the first mismatch, so a later step can rely on the earlier
// ones.
size_t checkSettingsRoundTrip(const fs::path& work) {
  // 1-2: the core describes its fields and reads the folder's values
  const auto fields = SettingsBridge::describeFields();
  if (fields.empty()) bare("describeFields returned empty");
  if (!SettingsBridge::readValues(work).count("llm_rerank/max_candidates"))
    bare("readValues missing llm_rerank/max_candidates");

  // 3-5: four values written, read back with their kinds, and the settings file made
  SettingsBridge::writeChanges(work, {{"llm_rerank/max_candidates", SettingValue::number(12)},
                                      {"llm_rerank/stage2", SettingValue::boolean(false)},
                                      {"llm_rerank/unified/fp", SettingValue::boolean(true)},
                                      {"zavo_fuzzy/nl", SettingValue::boolean(true)}});
  const auto values = SettingsBridge::readValues(work);
  // The kind is checked along with the value: 12 must come back as a number and the switches as
  // booleans. One of them is written as false, so a reader that returns true for any key present
  // would fail.
  if (!isNumber(values, "llm_rerank/max_candidates", 12) ||
      !isBool(values, "llm_rerank/stage2", false) || !isBool(values, "llm_rerank/unified/fp", true) ||
      !isBool(values, "zavo_fuzzy/nl", true))
    bare("readback mismatch after write");
  if (!fs::exists(work / "zavo_settings.yaml")) bare("zavo_settings.yaml not created");

  // 6: the appearance file keeps an odd size and a colour exactly
  AppearanceSettings a = AppearanceSettings::wechatDefault();
  a.fontSize = 18.5;
  a.highlightBackgroundHex = "#123456";
  saveAppearance(a, work);
  const AppearanceSettings back = loadAppearance(work, AppearanceSettings::zavoDefault());
  // 18.5 shows that fractions survive the file, and the colour must return with the same text.
  // Both are exact comparisons; 18.5 has an exact binary form, so no tolerance is needed.
  if (back.fontSize != 18.5 || back.highlightBackgroundHex != "#123456")
    bare("appearance roundtrip mismatch");

  // 7: the mapping file normalises keys and candidates
  EmojiEntry haha, like;
  haha.key = "Ha Ha";
  haha.candidates = "😄  🤣";
  like.key = "点赞";
  like.candidates = "👍";
  const long long saved = SettingsBridge::saveEmojiEntries(work, {haha, like});
  const auto loaded = SettingsBridge::loadEmojiEntries(work);
  // "Ha Ha" must come back as "haha", lower case without the space, and the double space between
  // the two emoji must shrink to one. Order counts as well, because index 0 has to be the first
  // entry saved.
  if (saved != 2 || loaded.size() != 2 || loaded[0].key != "haha" || loaded[0].candidates != "😄 🤣")
    bare("emoji roundtrip mismatch");
  return fields.size();
}

void checkSettingsBackup(const fs::path& work) {
  const fs::path home = work / "backup-home", office = work / "backup-office";
  ScratchFolders scratch({home, office});
  ensureDirectory(home);
  ensureDirectory(office);

  // Unified matching and one fuzzy rule are both switched on here, which is why the summary of the
  // restore must later report that the fuzzy rules changed.
  SettingsBridge::writeChanges(home, {{"recent_boost_filter/idx", SettingValue::number(4)},
                                      {"llm_rerank/unified/fp", SettingValue::boolean(true)},
                                      {"zavo_fuzzy/nl", SettingValue::boolean(true)}});
  EmojiEntry xiao;
  xiao.key = "xiao";
  xiao.candidates = "😄 😆";
  SettingsBridge::saveEmojiEntries(home, {xiao});
  AppearanceSettings a = AppearanceSettings::zavoDefault();
  a.fontSize = 21;
  saveAppearance(a, home);
  const std::string exported = SettingsBackup::exportBackup(home);

  // The target folder starts with a mapping of its own, so the restore has to replace it. A merge
  // would leave two entries and fail the size test below.
  EmojiEntry old;
  old.key = "old";
  old.candidates = "旧";
  SettingsBridge::saveEmojiEntries(office, {old});

  const auto summary = SettingsBackup::apply(SettingsBackup::read(exported), office);
  if (!isNumber(SettingsBridge::readValues(office), "recent_boost_filter/idx", 4))
    throw backupFailure("backup setting not restored");
  const std::string line = "backup summary " + summaryText(summary);
  // mapping is an optional compared with 1, so an absent one also counts as different and fails.
  // The text is built beforehand, so the failure shows the whole summary and not just the field
  // that was wrong.
  if (summary.skippedSettings != 0 || summary.mapping != 1 || !summary.appearance ||
      !summary.fuzzyRulesChanged)
    throw backupFailure(line);
  const auto mapping = SettingsBridge::loadEmojiEntries(office);
  if (mapping.size() != 1 || mapping[0].key != "xiao" || mapping[0].candidates != "😄 😆")
    throw backupFailure("backup mapping " + mappingText(mapping));
  if (loadAppearance(office, AppearanceSettings::zavoDefault()).fontSize != 21)
    throw backupFailure("backup appearance not restored");

  // A hand-edited backup: one valid change, a refused value, an unknown key, another
  // platform's appearance.
  nlohmann::json edited = nlohmann::json::parse(exported);
  // 99 is meant to be refused, so the 4 restored by the first apply must survive in the office
  // folder. Together with the unknown key that makes exactly two skipped settings, while
  // max_candidates still changes to 7: one bad entry must not stop the good ones.
  edited["settings"]["recent_boost_filter/idx"] = 99;
  edited["settings"]["llm_rerank/max_candidates"] = 7;
  edited["settings"]["no/such_key"] = true;
  edited["platform"] = "windows";
  // The size 30 differs from the 21 already restored, so the last comparison shows whether this
  // appearance was taken over although it names another platform.
  edited["appearance"] = nlohmann::json{{"font_size", 30}};
  const auto partial = SettingsBackup::apply(SettingsBackup::read(edited.dump()), office);
  const auto values = SettingsBridge::readValues(office);
  if (!isNumber(values, "llm_rerank/max_candidates", 7) ||
      !isNumber(values, "recent_boost_filter/idx", 4))
    throw backupFailure("partial backup values " + valuesText(values));
  const std::string partialLine = "partial summary " + summaryText(partial);
  if (partial.skippedSettings != 2 || partial.appearance || !partial.appearanceFromOtherPlatform)
    throw backupFailure(partialLine);
  if (loadAppearance(office, AppearanceSettings::zavoDefault()).fontSize != 21)
    throw backupFailure("foreign appearance imported");

  // The verdict is kept in a flag and thrown after the try block. CheckFailure is itself a
  // std::exception, so throwing it inside would be caught by the handler below and read as a
  // correct refusal.
  bool accepted = true;
  try {
    SettingsBackup::read(R"({"format":"other"})");
  } catch (const std::exception&) {
    accepted = false;
  }
  if (accepted) throw backupFailure("foreign file accepted as backup");
}

void checkAppearanceObservation(const fs::path& work) {
  // The store gets a callback that does nothing, since this check looks only at signals and not at
  // redeploy notices.
  SettingsStore store(work, work / "Rime", [](bool) {});
  checkAppearanceObservationOn(store);
}

void checkAppearanceObservationOn(SettingsStore& store) {
  int storeChanges = 0;
  bool previewChanged = false;
  // Connected without a receiver object, so the lambda runs directly inside the emit and the count
  // is final once setValue returns. It captures a local by reference, hence the disconnect before
  // the results are judged.
  auto whole = QObject::connect(&store, &SettingsStore::changed, [&](const QString&) { ++storeChanges; });
  QObject::connect(&store.draft(), &AppearanceDraft::changed, [&] { previewChanged = true; });
  nlohmann::json value = store.draft().value();
  const double v = value.value("backgroundScrollSpeed", AppearanceSettings::zavoDefault().backgroundScrollSpeed);
  // Adding 1 guarantees a value different from the current one, whatever that is, so the draft has
  // a real change to announce. The default serves only when the draft has no such key.
  value["backgroundScrollSpeed"] = v + 1;
  store.draft().setValue(value);
  QObject::disconnect(whole);
  const auto now = store.draft().value().find("backgroundScrollSpeed");
  if (!previewChanged || storeChanges != 0 || now == store.draft().value().end() ||
      !now->is_number() || now->get<double>() != v + 1)
    throw CheckFailure("ZavoSettings", "外观编辑应通知预览，不应刷新整个设置窗口");
}

void checkMappingSync(const fs::path& work) {
  const fs::path dir = work / "mapping-sync";
  ensureDirectory(dir);
  // An empty mapping is saved first, so an entry left by an earlier run in the same work folder
  // can't pass for "a" or "b".
  SettingsBridge::saveEmojiEntries(dir, {});
  SettingsStore store(dir, dir / "Rime", [](bool) {});
  checkMappingSyncOn(MappingEditor::of(store), dir);
}

// Wraps a store in plain functions, so checkMappingSyncOn depends on these operations and not on
// the store's type. Each lambda holds the store by reference: the editor must not be used after
// the store is gone.
MappingEditor MappingEditor::of(SettingsStore& store) {
  MappingEditor m;
  m.setEntries = [&store](std::vector<EmojiEntry> e) { store.setEmojiEntries(std::move(e)); };
  m.save = [&store] { store.saveEmoji(); };
  m.refused = [&store] { return store.emojiErrorText().has_value(); };
  m.entries = [&store] { return store.emojiEntries(); };
  m.reload = [&store] { store.reloadEmoji(); };
  return m;
}

void checkMappingSyncOn(const MappingEditor& store, const fs::path& dir) {
  EmojiEntry edit;
  edit.key = "a";
  edit.candidates = "甲";
  store.setEntries({edit});
  // a sync writes another mapping meanwhile
  EmojiEntry synced;
  synced.key = "b";
  synced.candidates = "乙";
  // Writes past the store, straight to the folder, as a sync would. The store now holds "a" as an
  // unsaved edit while the disk holds "b", which is the conflict save has to notice.
  SettingsBridge::saveEmojiEntries(dir, {synced});
  store.save();
  // Whether the save was refused and whether the edit "a" was kept must be read before reload,
  // which replaces the edit with the disk's mapping. After it the first entry has to be "b", which
  // also proves that the refused save left the disk alone.
  const bool refused = store.refused();
  auto entries = store.entries();
  const bool kept = !entries.empty() && entries.front().key == "a";
  store.reload();
  entries = store.entries();
  const bool reloaded = !entries.empty() && entries.front().key == "b";
  if (!refused || !kept || !reloaded) throw CheckFailure("ZavoSettings", "旧编辑内容覆盖了同步映射");
}

namespace {

// Gives each run a folder name of its own, so files from an earlier run in the same work directory
// are not picked up.
std::string freshUuid() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString(); }

// The same case and value.
bool sameValue(const std::map<std::string, SettingValue>& values, const std::string& key,
               const SettingValue& want) {
  auto it = values.find(key);
  return it != values.end() && it->second == want;
}

const SettingField* fieldOf(const SettingsStore& store, const std::string& key) {
  // May be null for an unknown key. The pointer leads into the store's field list, so it must not
  // be kept across a reset or reload.
  return store.field(key);
}

}  // namespace

void checkInputFeatures(const fs::path& work) {
  const fs::path dir = work / freshUuid();
  ensureDirectory(dir);
  // Records the flag of every deploy notice in order, so the check can test both how many there
  // were and what each one said. It is declared before the store, whose callback refers to it, and
  // so outlives it.
  std::vector<bool> log;
  auto fail = [] { throw CheckFailure("ZavoSettings", "输入功能自动保存或部署通知异常"); };
  SettingsStore store(dir, dir / "Rime", [&log](bool rules) { log.push_back(rules); });
  // Fields by key: a reload replaces the store's field list.
  std::vector<std::string> fuzzy;
  for (const SettingField& f : store.fields())
    if (f.key.rfind("zavo_fuzzy/", 0) == 0) fuzzy.push_back(f.key);
  const std::string unified = "llm_rerank/unified/fp", emoji = "emoji_defer_filter/min_position",
                    count = "llm_rerank/max_candidates";
  if (fuzzy.size() != 3 || !store.field(unified) || !store.field(emoji) || !store.field(count))
    fail();
  // Copied by value, because the field it comes from disappears when the list is replaced, while
  // the default is still needed after the reset.
  const SettingValue countDefault = store.field(count)->defaultValue;
  // Looks the field up anew at each use and never keeps the pointer. fail always throws, so the
  // dereference is reached only with a field found.
  auto field = [&](const std::string& key) -> const SettingField& {
    const SettingField* f = store.field(key);
    if (!f) fail();
    return *f;
  };
  auto set = [&](const std::string& key, bool on) { store.setValue(SettingValue::boolean(on), field(key)); };
  const SettingValue on = SettingValue::boolean(true), off = SettingValue::boolean(false);

  // Starts a draft: this field isn't saved at once, so 14 must stay off the disk through all the
  // immediate saves that follow, and the store must remain dirty.
  store.setNumber(field(count), 14);
  set(unified, true);
  store.setNumber(field(emoji), 8);
  for (const std::string& key : fuzzy)
    if (!(store.value(field(key)) == on)) set(key, true);
  auto disk = SettingsBridge::readValues(dir);
  // Trace of the log: unified on gives false, as no fuzzy rule is active yet; the emoji position
  // gives false; each of the three fuzzy switches gives true, since unified is on. The count draft
  // adds nothing. All three switches must start off, or fewer than five entries would be logged.
  bool ok = store.isDirty() && sameValue(disk, count, countDefault) && sameValue(disk, unified, on) &&
            sameValue(disk, emoji, SettingValue::number(8)) &&
            log == std::vector<bool>{false, false, true, true, true};
  for (const std::string& key : fuzzy) ok = ok && sameValue(disk, key, on);
  if (!ok) fail();

  store.resetToDefaults();
  // The reset drops the draft of 14 but must leave the immediately saved unified switch on. The
  // store is still dirty afterwards: turning unified on had moved the saved penalty to 2, and the
  // reset only drafts its default of 3.
  if (!store.isDirty() || !(store.value(field(unified)) == on) ||
      !(store.value(field(count)) == countDefault) ||
      !sameValue(store.savedValues(), "zavo_ai/fuzzy_penalty", SettingValue::number(2)))
    fail();
  store.reload();
  // Reload throws the reset's drafts away, which gives the next steps a clean store to start from.
  if (store.isDirty()) fail();

  set(fuzzy[0], false);
  disk = SettingsBridge::readValues(dir);
  // Switching one rule off while unified is on must reach the disk at once, leave the other rules
  // alone and announce changed rules. This is the sixth log entry.
  if (!sameValue(disk, fuzzy[0], off) || !sameValue(disk, fuzzy[1], on) || store.isDirty() ||
      log.empty() || !log.back())
    fail();
  set(unified, false);
  // Turning unified off also takes the two remaining fuzzy rules out of effect, so the seventh
  // entry must be true, although the first switch-on logged false.
  if (log.empty() || !log.back()) fail();
  set(fuzzy[0], true);
  // With unified off, a single fuzzy switch has no effect on the active rules, so the eighth entry
  // is false. The exact size also shows that the reset and the reload announced nothing.
  if (log.size() != 8 || log.back()) fail();

  // the next immediate save fails (the folder has become a file): the switch stays a change
  // not yet saved, and nothing is announced
  fs::remove_all(dir);
  // An empty file now takes the folder's name, so nothing can be written beneath it.
  writeFileAtomically(dir, "");
  set(unified, true);
  // All four conditions belong together: an error is shown, the switch still reads on, the store
  // is dirty, and the log stays at 8 because a failed save must not trigger a deploy.
  const bool refused = store.featureErrorText().has_value() && store.value(field(unified)) == on &&
                       store.isDirty() && log.size() == 8;
  // The result is already held in a local, so the obstacle is removed before the check can throw.
  std::error_code ec;
  fs::remove_all(dir, ec);
  if (!refused) fail();
}

void checkFuzzyPenaltySync(const fs::path& work) {
  const fs::path dir = work / ("fuzzy-penalty-" + freshUuid());
  ensureDirectory(dir);
  // Built empty and filled in afterwards, because the constructor would delete the folder just
  // created. It is declared before the stores and therefore removes the folder only after they are
  // destroyed.
  ScratchFolders scratch({});
  scratch.dirs = {dir};
  const std::string penaltyKey = "zavo_ai/fuzzy_penalty";
  std::vector<bool> log;
  SettingsStore store(dir, dir / "Rime", [&log](bool rules) { log.push_back(rules); });
  auto fail = [](const std::string& step) {
    throw CheckFailure("ZavoSettings", "模糊音扣分同步异常：" + step);
  };
  const SettingField* unified = fieldOf(store, "llm_rerank/unified/fp");
  const SettingField* penalty = fieldOf(store, penaltyKey);
  const SettingField* gate = fieldOf(store, "llm_rerank/unified/top_gate");
  // a reset or reload replaces the store's field list: look the fields up again after each step
  auto refresh = [&] {
    // Must run before any of the three pointers is used after a reset or reload, since the old
    // ones then point into a list that no longer exists. It throws if a field has vanished.
    unified = fieldOf(store, "llm_rerank/unified/fp");
    penalty = fieldOf(store, penaltyKey);
    gate = fieldOf(store, "llm_rerank/unified/top_gate");
    if (!unified || !penalty || !gate) throw CheckFailure("ZavoSettings", "模糊音扣分同步异常：字段");
  };
  bool listed = false;
  for (const auto& [group, fields] : store.grouped(false))
    for (const SettingField& f : fields) listed = listed || f.key == penaltyKey;
  // Fixes what the later steps build on: the unified switch is saved at once, the penalty is a
  // draft-only floating value with default 3 and is listed for the user. The help texts must
  // mention 3 and 0 respectively.
  if (!unified || !penalty || !gate || unified->safe != true || penalty->safe == true ||
      penalty->type != SettingFieldType::floating ||
      !(penalty->defaultValue == SettingValue::number(3)) || !listed ||
      unified->help.find('3') == std::string::npos || penalty->help.find('0') == std::string::npos)
    fail("字段");

  // True only when four things agree: the value shown, the store's saved values, a fresh read from
  // disk, and no draft pending. Use it for settled states.
  auto penaltyIs = [&](double x) {
    refresh();
    return store.value(*penalty) == SettingValue::number(x) &&
           sameValue(store.savedValues(), penaltyKey, SettingValue::number(x)) &&
           sameValue(SettingsBridge::readValues(dir), penaltyKey, SettingValue::number(x)) &&
           !store.isDirty();
  };
  // Looks only at the stored sides, for steps where a draft is meant to differ from what is saved.
  auto saved = [&](double x) {
    return sameValue(store.savedValues(), penaltyKey, SettingValue::number(x)) &&
           sameValue(SettingsBridge::readValues(dir), penaltyKey, SettingValue::number(x));
  };
  auto toggle = [&](bool on) {
    refresh();
    store.setValue(SettingValue::boolean(on), *unified);
  };

  if (!penaltyIs(3)) fail("初始");
  toggle(true);
  // The penalty follows the switch while it holds the value that belongs to the switch's old
  // position: 3 becomes 2 when unified goes on, and 2 becomes 3 when it goes off.
  if (!penaltyIs(2)) fail("开启 3→2");
  toggle(false);
  if (!penaltyIs(3)) fail("关闭 2→3");
  refresh();
  store.setNumber(*penalty, 1.5);
  toggle(true);
  // The draft of 1.5 must survive the toggle, while the saved value beneath it still moves from 3
  // to 2. So the store shows 1.5, the disk holds 2 and the store is dirty.
  if (!(store.value(*penalty) == SettingValue::number(1.5)) || !saved(2) || !store.isDirty())
    fail("保留草稿");
  store.save();
  if (!penaltyIs(1.5)) fail("保存 1.5");
  toggle(false);
  // Once 1.5 is saved it is neither 2 nor 3, so turning the switch off must leave it alone.
  if (!penaltyIs(1.5)) fail("自定值关闭不变");
  refresh();
  store.setNumber(*penalty, 0);
  store.save();
  // Zero has to count as a value the user set, not as unset. Both directions are tried, and
  // neither may turn it into 2 or 3.
  for (bool on : {true, false}) {
    toggle(on);
    auto shown = store.values().find(penaltyKey);
    // Reads the raw map, and takes the default if the key is missing. That default is 3, so a zero
    // dropped as if it were empty fails the comparison.
    const SettingValue value = shown != store.values().end() ? shown->second : penalty->defaultValue;
    if (!(value == SettingValue::number(0)) || !saved(0) || store.isDirty()) fail("0 切换不变");
  }
  refresh();
  store.setNumber(*penalty, 3);
  store.save();
  toggle(true);
  refresh();
  store.setNumber(*gate, 2);
  store.resetToDefaults();
  refresh();
  // Before the reset unified is on and the saved penalty is 2. The reset must only draft the
  // default: 3 is shown, 2 stays saved, and the store is dirty until save.
  if (!(store.value(*penalty) == SettingValue::number(3)) || !saved(2) || !store.isDirty())
    fail("恢复默认草稿");
  store.save();
  if (!penaltyIs(3)) fail("恢复默认保存");
  refresh();
  store.setNumber(*penalty, 1.5);
  store.save();
  // A second store on the same folder sees only what reached the disk, so it proves that 1.5 and
  // the unified switch outlive the first store.
  SettingsStore again(dir, dir / "Rime", [](bool) {});
  const SettingField* penalty2 = again.field(penaltyKey);
  const SettingField* unified2 = again.field("llm_rerank/unified/fp");
  bool quiet = true;
  // No fuzzy rule is switched on in this check, so toggling unified changes no active rule and
  // every logged flag must be false.
  for (bool entry : log) quiet = quiet && !entry;
  if (!penalty2 || !unified2 || !(again.value(*penalty2) == SettingValue::number(1.5)) ||
      !(again.value(*unified2) == SettingValue::boolean(true)) || again.isDirty() || !quiet)
    fail("重开读回");
}

bool stringTableHas(const std::string& key) {
  // Lines "KEY" = "VALUE"; in the bundle's Resources.
  const fs::path table =
      platform::Bundle::main().contents() / "Resources" / "zh-Hans.lproj" / "Localizable.strings";
  // If the table is missing the stream fails, the loop never runs and the answer is false, just as
  // for a missing key.
  std::ifstream in(table, std::ios::binary);
  const std::string quoted = "\"" + key + "\"";
  for (std::string line; std::getline(in, line);) {
    const size_t start = line.find_first_not_of(" \t");
    // The closing quote is part of the comparison, so a key that only begins a longer one doesn't
    // match. For a line of two blanks, "A", a blank and =, start is 2, the quoted key is 3 long,
    // and the search for the equals sign begins at 5 and finds it at 6. Escapes are not decoded.
    if (start != std::string::npos && line.compare(start, quoted.size(), quoted) == 0 &&
        line.find('=', start + quoted.size()) != std::string::npos)
      return true;
  }
  return false;
}

int runSelfCheck(const fs::path& work, std::ostream& out, std::ostream& err) {
  // A copy, so joining the lists leaves the shared static one unchanged. The order decides the run
  // order.
  std::vector<Check> checks = workDirChecks();
  checks.insert(checks.end(), mainThreadChecks().begin(), mainThreadChecks().end());
  return runSelfCheck(work, checks, out, err);
}

int runSelfCheck(const fs::path& work, const std::vector<Check>& checks, std::ostream& out,
                 std::ostream& err) {
  // Refused where it would overwrite a person's own settings.
  if (isUserDataDirectory(work)) {
    err << "ZavoSettings: the self-check writes settings into its directory; " << work.string()
        << " is the user data directory\n";
    // Returned before any check has run, so nothing has been written by then.
    return 2;
  }
  // Each part is checked whatever failed before it, and each failure is listed once. Parts
  // of the install missing are the cause of what else fails: that line alone says so.
  std::vector<std::string> skipped, failed;
  std::optional<std::string> incomplete;
  int others = 0;
  // Runs one part and files its outcome. The handlers for SkippedCheck and BareFailure must come
  // before the one for std::exception, their base, or they would never be reached.
  auto attempt = [&](const std::string& name, const std::function<void()>& run) {
    std::string line;
    try {
      run();
      return;
    } catch (const SkippedCheck& e) {
      skipped.push_back("ZavoSettings self-check skipped: " + name + ": " + e.what());
      return;
    } catch (const BareFailure& e) {
      line = e.what();
    } catch (const std::exception& e) {
      line = "ZavoSettings self-check failed: " + errorDescription(e);
    }
    // Equal texts are listed once, but others counts every failed part: two checks failing with
    // the same line give one entry and a count of 2. A skipped check returns earlier and isn't
    // counted.
    if (name == kInstalledParts) incomplete = line;
    else if (std::find(failed.begin(), failed.end(), line) == failed.end()) failed.push_back(line);
    ++others;
  };
  size_t fields = 0;
  // Runs ahead of the installed-parts check, so it may fail before the cause is known. That is why
  // lines are collected and printed only at the end.
  attempt("settings round trip", [&] { fields = checkSettingsRoundTrip(work); });
  for (const Check& c : checks)
    attempt(c.name, [&] {
      // Calling an empty std::function would throw bad_function_call, so a check without a body
      // gets a readable failure instead.
      if (!c.run) throw CheckFailure("ZavoSettings", c.name + " is not built yet");
      c.run(work);
    });
  if (incomplete) {
    // The count includes the installed-parts failure itself, which is taken off here. With three
    // other failures it goes from 4 to 3, and the line names those 3. The collected failure and
    // skip lines are not printed in this case.
    --others;
    err << *incomplete;
    if (others > 0) err << "（其余 " << others << " 项检查因此未能通过）";
    err << "\n";
    return 1;
  }
  for (const std::string& line : skipped) out << line << "\n";
  for (const std::string& line : failed) err << line << "\n";
  // Skipped checks alone don't fail the run. A failed round trip returns here, so the pass line
  // below never shows the initial field count of 0 in its place.
  if (!failed.empty()) return 1;
  out << "ZavoSettings self-check passed: " << fields
      << " fields, appearance, mappings, model library and dicts\n";
  return 0;
}

}  // namespace zavo::settings::selfcheck
