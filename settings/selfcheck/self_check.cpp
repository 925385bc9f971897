#include "settings/selfcheck/self_check.h"

#include <QUuid>

#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>

#include <nlohmann/json.hpp>

#include "frontend/appearance/appearance_settings.h"
#include "platform/bundle/bundle.h"
#include "settings/store/services.h"
#include "settings/store/settings_backup.h"
#include "settings/store/settings_bridge.h"
#include "settings/store/settings_store.h"
#include "settings/shell/zavo_settings_app.h"

namespace zavo::settings::selfcheck {

namespace fs = std::filesystem;
using frontend::AppearanceSettings;
using SettingsBridge::EmojiEntry;

namespace {

void bare(const char* message) { throw BareFailure(message); }

// "appearance.json" of a folder, decoded and clamped, or `fallback` when it is missing or
// does not decode.
AppearanceSettings loadAppearance(const fs::path& dir, const AppearanceSettings& fallback) {
  std::ifstream in(dir / "appearance.json", std::ios::binary);
  if (!in) return fallback;
  std::ostringstream text;
  text << in.rdbuf();
  auto decoded = AppearanceSettings::decode(text.str());
  return decoded ? decoded->clamped() : fallback;
}

void saveAppearance(const AppearanceSettings& a, const fs::path& dir) {
  std::string error;
  if (!a.save(dir, &error)) throw FileError(error.empty() ? "appearance.json not saved" : error);
}

bool isNumber(const std::map<std::string, SettingValue>& values, const std::string& key, double n) {
  auto it = values.find(key);
  return it != values.end() && it->second.kind == SettingValue::Kind::number && it->second.n == n;
}

bool isBool(const std::map<std::string, SettingValue>& values, const std::string& key, bool b) {
  auto it = values.find(key);
  return it != values.end() && it->second.kind == SettingValue::Kind::boolean && it->second.b == b;
}

std::string summaryText(const SettingsBackup::Summary& s) {
  std::ostringstream o;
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
    if (out.size() > 1) out += ", ";
    out += key + ": " + value.text();
  }
  return out + "]";
}

std::string mappingText(const std::vector<EmojiEntry>& entries) {
  std::string out = "[";
  for (const auto& e : entries) {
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
  explicit ScratchFolders(std::vector<fs::path> d) : dirs(std::move(d)) { clear(); }
  ~ScratchFolders() { clear(); }
  void clear() {
    for (const auto& dir : dirs) {
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  }
};

std::vector<Check> makeWorkDirChecks() {
  return {
      {"model library", nullptr},
      {"range downloader", checkRangeDownloader},
      {"dictionary pack update", nullptr},
      {"settings backup", checkSettingsBackup},
      {"skin import", nullptr},
      {"skin background", nullptr},
      {"frame slices", nullptr},
      {"theme archive", nullptr},
      {"default theme", nullptr},
  };
}

std::vector<Check> makeMainThreadChecks() {
  return {
      {"appearance observation", checkAppearanceObservation},
      {"mapping sync", checkMappingSync},
      {"star layers", nullptr},
      {"input features", nullptr},
      {"fuzzy penalty sync", nullptr},
      {"release notes", nullptr},
      {"settings menu",
       [](const fs::path&) {
         const std::string reason = checkSettingsMenu();
         if (!reason.empty()) throw CheckFailure("ZavoSettings", reason);
       }},
      {"lumeric choices", nullptr},
      {"dictionary store", nullptr},
  };
}

fs::path canonicalOrSelf(const fs::path& p) {
  std::error_code ec;
  fs::path c = fs::weakly_canonical(p, ec);
  return ec ? p : c;
}

}  // namespace

const std::vector<Check>& workDirChecks() {
  static const std::vector<Check> checks = makeWorkDirChecks();
  return checks;
}

const std::vector<Check>& mainThreadChecks() {
  static const std::vector<Check> checks = makeMainThreadChecks();
  return checks;
}

const Check* findCheck(const std::string& name) {
  for (const auto* list : {&workDirChecks(), &mainThreadChecks()})
    for (const Check& c : *list)
      if (c.name == name) return &c;
  return nullptr;
}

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
  if (saved != 2 || loaded.size() != 2 || loaded[0].key != "haha" || loaded[0].candidates != "😄 🤣")
    bare("emoji roundtrip mismatch");
  return fields.size();
}

void checkSettingsBackup(const fs::path& work) {
  const fs::path home = work / "backup-home", office = work / "backup-office";
  ScratchFolders scratch({home, office});
  ensureDirectory(home);
  ensureDirectory(office);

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

  EmojiEntry old;
  old.key = "old";
  old.candidates = "旧";
  SettingsBridge::saveEmojiEntries(office, {old});

  const auto summary = SettingsBackup::apply(SettingsBackup::read(exported), office);
  if (!isNumber(SettingsBridge::readValues(office), "recent_boost_filter/idx", 4))
    throw backupFailure("backup setting not restored");
  const std::string line = "backup summary " + summaryText(summary);
  std::cout << line << "\n";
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
  edited["settings"]["recent_boost_filter/idx"] = 99;
  edited["settings"]["llm_rerank/max_candidates"] = 7;
  edited["settings"]["no/such_key"] = true;
  edited["platform"] = "windows";
  edited["appearance"] = nlohmann::json{{"font_size", 30}};
  const auto partial = SettingsBackup::apply(SettingsBackup::read(edited.dump()), office);
  const auto values = SettingsBridge::readValues(office);
  if (!isNumber(values, "llm_rerank/max_candidates", 7) ||
      !isNumber(values, "recent_boost_filter/idx", 4))
    throw backupFailure("partial backup values " + valuesText(values));
  const std::string partialLine = "partial summary " + summaryText(partial);
  std::cout << partialLine << "\n";
  if (partial.skippedSettings != 2 || partial.appearance || !partial.appearanceFromOtherPlatform)
    throw backupFailure(partialLine);
  if (loadAppearance(office, AppearanceSettings::zavoDefault()).fontSize != 21)
    throw backupFailure("foreign appearance imported");

  bool accepted = true;
  try {
    SettingsBackup::read(R"({"format":"other"})");
  } catch (const std::exception&) {
    accepted = false;
  }
  if (accepted) throw backupFailure("foreign file accepted as backup");
}

void checkAppearanceObservation(const fs::path& work) {
  SettingsStore store(work, work / "Rime", [](bool) {});
  int storeChanges = 0;
  bool previewChanged = false;
  auto whole = QObject::connect(&store, &SettingsStore::changed, [&](const QString&) { ++storeChanges; });
  QObject::connect(&store.draft(), &AppearanceDraft::changed, [&] { previewChanged = true; });
  nlohmann::json value = store.draft().value();
  const double v = value.value("backgroundScrollSpeed", AppearanceSettings::zavoDefault().backgroundScrollSpeed);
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
  SettingsBridge::saveEmojiEntries(dir, {});
  SettingsStore store(dir, dir / "Rime", [](bool) {});
  EmojiEntry edit;
  edit.key = "a";
  edit.candidates = "甲";
  store.setEmojiEntries({edit});
  // a sync writes another mapping meanwhile
  EmojiEntry synced;
  synced.key = "b";
  synced.candidates = "乙";
  SettingsBridge::saveEmojiEntries(dir, {synced});
  store.saveEmoji();
  const bool refused = store.emojiErrorText().has_value();
  const bool kept = !store.emojiEntries().empty() && store.emojiEntries().front().key == "a";
  store.reloadEmoji();
  const bool reloaded = !store.emojiEntries().empty() && store.emojiEntries().front().key == "b";
  if (!refused || !kept || !reloaded) throw CheckFailure("ZavoSettings", "旧编辑内容覆盖了同步映射");
}

bool stringTableHas(const std::string& key) {
  // Lines "KEY" = "VALUE"; in the bundle's Resources.
  const fs::path table =
      platform::Bundle::main().contents() / "Resources" / "zh-Hans.lproj" / "Localizable.strings";
  std::ifstream in(table, std::ios::binary);
  const std::string quoted = "\"" + key + "\"";
  for (std::string line; std::getline(in, line);) {
    const size_t start = line.find_first_not_of(" \t");
    if (start != std::string::npos && line.compare(start, quoted.size(), quoted) == 0 &&
        line.find('=', start + quoted.size()) != std::string::npos)
      return true;
  }
  return false;
}

int runSelfCheck(const fs::path& work, std::ostream& out, std::ostream& err) {
  // Refused where it would overwrite a person's own settings.
  if (canonicalOrSelf(work) == canonicalOrSelf(defaultUserDataDir())) {
    err << "ZavoSettings: the self-check writes settings into its directory; " << work.string()
        << " is the user data directory\n";
    return 2;
  }
  try {
    const size_t fields = checkSettingsRoundTrip(work);
    for (const auto* list : {&workDirChecks(), &mainThreadChecks()})
      for (const Check& c : *list) {
        if (!c.run) throw CheckFailure("ZavoSettings", c.name + " is not built yet");
        c.run(work);
      }
    if (!stringTableHas("排序参数已锁定")) bare("Localizable.strings missing from the app bundle");
    out << "ZavoSettings self-check passed: " << fields
        << " fields, appearance, mappings, model library and dicts\n";
    return 0;
  } catch (const BareFailure& e) {
    err << e.what() << "\n";
  } catch (const std::exception& e) {
    err << "ZavoSettings self-check failed: " << errorDescription(e) << "\n";
  }
  return 1;
}

}  // namespace zavo::settings::selfcheck
