/*
 * Exports the portable settings, candidate mapping and appearance as one JSON document, and
 * imports such a document as a whole or not at all. read() checks the bytes and yields Contents
 * without touching the disk; apply() then works under the import lock: it repairs an interrupted
 * import, keeps copies of the old files, writes the new ones and drops the copies. If a step
 * throws, or the process is killed and recoverImport() runs later, the copies are put back. The
 * Summary says what was taken or skipped, and successMessage() words it.
 */
#include "settings/store/settings_backup.h"

#include <QCoreApplication>
#include <QStringDecoder>
#include <algorithm>
#include <chrono>
#include <cmath>

#include "platform/sys/json_depth.h"
#include "platform/sys/replace_file.h"
#include "settings/store/folder_lock.h"

namespace zavo::settings::SettingsBackup {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

std::string tr(const char* text) { return QCoreApplication::translate("Zavo", text).toStdString(); }

// A field with no device flag counts as portable. Export and import both filter through this set,
// so a device-bound key in a foreign backup is skipped rather than applied.
std::set<std::string> portable_keys(const std::vector<SettingField>& fields) {
  std::set<std::string> keys;
  for (const auto& f : fields) {
    if (!f.device.value_or(false)) keys.insert(f.key);
  }
  return keys;
}

// While an import applies, the files it replaces wait here as they were: a kill part way is
// undone by the next import or start of the store, so the settings, the mapping and the
// appearance always come from one place. "files.txt" goes last when kept and first when done.
constexpr const char* kUndoDir = ".zavo_backup_import";
constexpr const char* kUndoList = "files.txt";
// Held by an import from its first file to its last, so that a store starting in another program
// never undoes an import still running, and a second import waits for the first.
constexpr const char* kImportLock = ".zavo_settings_import.lock";

Summary applyFiles(const Contents& contents, const fs::path& userDataDir,
                   const AppearanceRecord& appearance);

// The files an import may replace. keepOldFiles() copies these and undoCutShort() accepts no other
// name, so a further file written by applyFiles() must be added here or it would not be rolled
// back.
std::vector<std::string> replacedFiles() {
  return {"zavo_settings.yaml", SettingsBridge::kEmojiFileName, "appearance.json"};
}

void removeTree(const fs::path& dir) {
  std::error_code ec;
  fs::remove_all(dir, ec);
}

// Copies are gathered under a temporary name and renamed in one step, so a folder called kUndoDir
// is complete. An undo folder with content must be dealt with beforehand: the rename fails on it,
// which stops the import before older copies are lost.
void keepOldFiles(const fs::path& userDataDir) {
  const fs::path undo = userDataDir / kUndoDir;
  const fs::path staging = userDataDir / (std::string(kUndoDir) + ".tmp");
  removeTree(staging);
  ensureDirectory(staging);
  std::string list;
  for (const auto& name : replacedFiles()) {
    auto bytes = readUserFile(userDataDir / name);
    if (bytes) writeFileAtomically(staging / name, *bytes);
    // One line per file, such as "appearance.json\t1"; 0 records that there was nothing to copy,
    // and undoing then removes the file the import created.
    list += name + (bytes ? "\t1\n" : "\t0\n");
  }
  writeFileAtomically(staging / kUndoList, list);
  std::error_code ec;
  fs::rename(staging, undo, ec);
  if (ec) throw FileError("无法写入“" + undo.filename().string() + "”：" + ec.message());
  syncFolderOf(undo);
}

void dropOldFiles(const fs::path& userDataDir) {
  const fs::path undo = userDataDir / kUndoDir;
  std::error_code ec;
  // Without the list a later recovery restores nothing and just deletes the folder. Were the
  // copies removed first, a kill in between would leave a list that names missing copies.
  fs::remove(undo / kUndoList, ec);
  syncFolderOf(undo / kUndoList);
  removeTree(undo);
}

}  // namespace

namespace {

// The caller holds the import lock.
void undoCutShort(const fs::path& userDataDir) {
  // Serves both a later recovery and the rollback of a failing import. Repeating it is harmless,
  // since it writes the same copies again and drops them at the end.
  const fs::path undo = userDataDir / kUndoDir;
  // A staging folder under its temporary name means no file had been replaced yet, so it can go
  // without restoring anything.
  removeTree(userDataDir / (std::string(kUndoDir) + ".tmp"));
  std::error_code ec;
  const bool cut_short = fs::exists(undo, ec);
  // What killed saves of the appearance left: the temporaries no writer holds, and older
  // versions' ones, which held no lock: any when an import was cut short, else a minute old.
  zavo::sys::remove_leftover_temps_of((userDataDir / "appearance.json").string(),
                                      cut_short ? std::chrono::seconds(0) : std::chrono::minutes(1));
  if (!cut_short) return;
  // No list means the import had finished and only its clean-up was cut short; the new files stay.
  if (auto list = readFile(undo / kUndoList)) {
    size_t at = 0;
    while (at < list->size()) {
      size_t end = list->find('\n', at);
      // A last line without a newline is still read, and `at` then passes the end and stops the
      // loop.
      if (end == std::string::npos) end = list->size();
      const std::string line = list->substr(at, end - at);
      at = end + 1;
      const size_t tab = line.find('\t');
      if (tab == std::string::npos) continue;
      const std::string name = line.substr(0, tab);
      const auto known = replacedFiles();
      // The name is joined to the user folder below, so anything but a known file name is ignored.
      if (std::find(known.begin(), known.end(), name) == known.end()) continue;
      if (line.substr(tab + 1) == "1") {
        auto bytes = readFile(undo / name);
        // Leaving before dropOldFiles() keeps the list and the other copies in place.
        if (!bytes) return;  // kept for the next try
        writeFileAtomically(userDataDir / name, *bytes);
      } else {
        fs::remove(userDataDir / name, ec);
        syncFolderOf(userDataDir / name);
      }
    }
  }
  // Reached when every listed file is back, or when there was nothing to restore.
  dropOldFiles(userDataDir);
  // An empty write through the core: its lock sweeps the temporary file of a settings write
  // the kill cut short.
  SettingsBridge::writeChanges(userDataDir, {});
}

}  // namespace

void recoverImport(const fs::path& userDataDir) {
  // Named so that the lock lasts until the function returns; a temporary would release it before
  // the undo.
  const auto held = FolderLock::tryExclusive(userDataDir / kImportLock);
  if (!held) return;  // an import runs: it finishes or undoes its own work
  undoCutShort(userDataDir);
}

std::string BackupError::describe(Kind kind) {
  return kind == Kind::tooLarge ? tr("备份文件过大") : tr("无法读取这份 Zavo 设置备份");
}

// A backup that names no platform has an empty string here, so its appearance is not applied
// either.
bool appearancePlatformApplies(const std::string& platform) {
  return platform == "linux" || platform == "macos";
}

std::string exportBackup(const fs::path& userDataDir, const AppearanceRecord& appearance) {
  auto values = SettingsBridge::readValues(userDataDir);
  auto fields = SettingsBridge::describeFields();
  auto portable = portable_keys(fields);
  json settings = json::object();
  for (const auto& [key, value] : values) {
    // Stored values whose key is unknown or bound to the device are left out of the backup.
    if (portable.count(key)) settings[key] = value.toJson();
  }
  json mapping = json::array();
  for (const auto& row : SettingsBridge::loadEmojiEntries(userDataDir)) {
    mapping.push_back({{"key", row.key}, {"candidates", row.candidates}});
  }
  json doc = {{"format", "zavo-settings"},       {"version", 1},
              {"platform", kPlatform},           {"settings", settings},
              {"candidate_mapping", mapping},    {"appearance", appearance.load(userDataDir)}};
  std::string bytes = doc.dump(2);
  // The same limit that read() applies, so an export that succeeds is not too large to import.
  if (bytes.size() > kMaxBytes) throw BackupError(BackupError::Kind::tooLarge);
  return bytes;
}

// Strict about the envelope and lenient about the parts: a wrong format, version or settings
// member throws, while an unusable mapping, appearance or platform is treated as absent.
Contents read(const std::string& bytes) {
  if (bytes.size() > kMaxBytes) throw BackupError(BackupError::Kind::tooLarge);
  json doc;
  try {
    doc = zavo::platform::parse_outside_json(bytes);
  } catch (const json::exception&) {
    throw BackupError(BackupError::Kind::invalid);
  }
  if (!doc.is_object()) throw BackupError(BackupError::Kind::invalid);
  auto format = doc.find("format");
  auto version = doc.find("version");
  auto settings = doc.find("settings");
  if (format == doc.end() || !format->is_string() || *format != "zavo-settings" ||
      version == doc.end() || !version->is_number() || settings == doc.end() ||
      !settings->is_object()) {
    throw BackupError(BackupError::Kind::invalid);
  }
  double v = version->get<double>();
  // Any number that truncates to 1 passes, so 1, 1.0 and 1.5 are accepted while 0.9 and 2 are
  // refused.
  if (!std::isfinite(v) || std::trunc(v) != 1) throw BackupError(BackupError::Kind::invalid);

  Contents c;
  for (auto it = settings->begin(); it != settings->end(); ++it) {
    // Nulls, arrays and objects are dropped here and so do not appear in the count of skipped
    // settings.
    if (it->is_boolean() || it->is_number() || it->is_string()) {
      c.settings[it.key()] = SettingValue::fromJson(*it);
    }
  }
  auto mapping = doc.find("candidate_mapping");
  if (mapping != doc.end() && mapping->is_array()) {
    // One row that is not an object discards the whole mapping, which leaves c.mapping empty and
    // the user's own mapping untouched. An empty array is different: it gives a mapping with no
    // rows, and that is saved.
    bool all_objects = true;
    for (const auto& item : *mapping) all_objects = all_objects && item.is_object();
    if (all_objects) {
      std::vector<SettingsBridge::EmojiEntry> rows;
      for (const auto& item : *mapping) {
        auto k = item.find("key");
        auto cands = item.find("candidates");
        if (k == item.end() || !k->is_string() || cands == item.end() || !cands->is_string())
          continue;
        auto nk = SettingsBridge::normalizeEmojiKey(k->get<std::string>());
        auto nc = SettingsBridge::normalizeEmojiCandidates(cands->get<std::string>());
        // A key of only U+FEFF reads as blank once decoded, yet it is a key the file cannot keep.
        const std::string& key = k->get<std::string>();
        // A row is reported when its key or its candidates are refused, yet a blank key is dropped
        // silently because there is nothing to name.
        if ((!nk || !nc) && (!isBlank(key) || key.starts_with("\xEF\xBB\xBF"))) c.refusedMappingKeys.push_back(key);
        if (!nk || !nc) continue;
        SettingsBridge::EmojiEntry row;
        row.key = *nk;
        row.candidates = *nc;
        rows.push_back(std::move(row));
      }
      c.mapping = std::move(rows);
    }
  }
  auto appearance = doc.find("appearance");
  if (appearance != doc.end() && appearance->is_object()) c.appearance = *appearance;
  auto platform = doc.find("platform");
  if (platform != doc.end() && platform->is_string()) c.platform = platform->get<std::string>();
  return c;
}

// Gives the rules in effect, not the switches as stored, so that two states can be compared by
// what they do.
std::set<std::string> fuzzyRules(const std::map<std::string, SettingValue>& values,
                                 const std::vector<SettingField>& fields) {
  auto on = [&](const std::string& key) {
    std::optional<SettingValue> v;
    // A stored value wins over the field's default; a key with neither is off. Strings are never
    // on.
    if (auto it = values.find(key); it != values.end()) {
      v = it->second;
    } else {
      for (const auto& f : fields) {
        if (f.key == key) {
          v = f.defaultValue;
          break;
        }
      }
    }
    if (!v) return false;
    return (v->kind == SettingValue::Kind::boolean && v->b) ||
           (v->kind == SettingValue::Kind::number && v->n != 0);
  };
  std::set<std::string> rules;
  // The main switch gates the single rules: with it off, a zavo_fuzzy/ switch that is on adds
  // nothing.
  if (on("llm_rerank/unified/fp")) {
    for (const auto& f : fields) {
      if (f.key.starts_with("zavo_fuzzy/") && on(f.key)) rules.insert(f.key);
    }
  }
  if (on("zavo_shuangpin/scheme") && on("zavo_shuangpin/raw_preedit")) {
    rules.insert("zavo_shuangpin/raw_preedit");
  }
  return rules;
}

Summary apply(const Contents& contents, const fs::path& userDataDir,
              const AppearanceRecord& appearance) {
  // The lock file lies in this folder, so the folder must exist first.
  ensureDirectory(userDataDir);
  const FolderLock held(userDataDir / kImportLock, FolderLock::Mode::exclusive);
  // Has to precede keepOldFiles(): otherwise the half-imported files of a killed import would be
  // kept as the old state.
  undoCutShort(userDataDir);
  keepOldFiles(userDataDir);
  try {
    Summary summary = applyFiles(contents, userDataDir, appearance);
    dropOldFiles(userDataDir);
    return summary;
  } catch (...) {
    // Still under the import lock, so no other import can start between the failure and the
    // restored files.
    undoCutShort(userDataDir);
    throw;
  }
}

namespace {

Summary applyFiles(const Contents& contents, const fs::path& userDataDir,
                   const AppearanceRecord& appearance) {
  auto fields = SettingsBridge::describeFields();
  auto portable = portable_keys(fields);
  // Taken before the first write, as the comparison of the rules below needs the old state.
  auto before = SettingsBridge::readValues(userDataDir);

  std::map<std::string, std::optional<SettingValue>> changes;
  for (const auto& [key, value] : contents.settings) {
    if (portable.count(key)) changes[key] = value;
  }
  Summary summary;
  // With 10 settings of which 7 are portable, 3 are skipped. If validation then refuses 2 of the
  // 7, skipped becomes 5 and the other 5 are written.
  summary.skippedSettings =
      static_cast<long long>(contents.settings.size()) - static_cast<long long>(changes.size());
  if (!changes.empty()) {
    try {
      SettingsBridge::writeChanges(userDataDir, changes);
    } catch (const SettingsBridgeError& e) {
      // Other failures go up to apply(), which rolls back; a refused value just costs its own
      // setting.
      if (e.kind() != SettingsBridgeError::Kind::validationFailed) throw;
      long long rejected = 0;
      for (const auto& [key, message] : e.messages()) rejected += changes.erase(key);
      // If no refused key is among the changes, a retry would send the same set and fail again, so
      // the error is passed on.
      if (rejected == 0) throw;
      summary.skippedSettings += rejected;
      // A second refusal is not caught and makes the whole import fail.
      if (!changes.empty()) SettingsBridge::writeChanges(userDataDir, changes);
    }
  }
  summary.settings = static_cast<long long>(changes.size());
  // Read back rather than taken from `changes`, so the comparison uses what the store now returns.
  auto after = SettingsBridge::readValues(userDataDir);
  summary.fuzzyRulesChanged = fuzzyRules(before, fields) != fuzzyRules(after, fields);

  if (contents.mapping) {
    summary.mapping = SettingsBridge::saveEmojiEntries(userDataDir, *contents.mapping);
    summary.refusedMappingKeys = contents.refusedMappingKeys;
  }
  if (contents.appearance) {
    if (!appearancePlatformApplies(contents.platform)) {
      summary.appearanceFromOtherPlatform = true;
    } else {
      // The backup's members are laid over the present appearance, so members it lacks keep their
      // values. The merge is one level deep: a nested object is replaced whole.
      json merged = appearance.load(userDataDir);
      if (!merged.is_object()) merged = json::object();
      for (auto it = contents.appearance->begin(); it != contents.appearance->end(); ++it) {
        merged[it.key()] = *it;
      }
      // A merged record that does not decode is not saved and raises no error; summary.appearance
      // stays false.
      if (auto decoded = appearance.decodeClamped(merged)) {
        appearance.save(userDataDir, *decoded);
        summary.appearance = true;
      }
    }
  }
  return summary;
}

}  // namespace

// The platform affects only the wording about a skipped appearance; whether it was skipped comes
// from the summary.
std::string successMessage(const Summary& summary, const std::string& platform) {
  std::string text = tr("已导入设置");
  if (summary.skippedSettings > 0) {
    text += QCoreApplication::translate("Zavo", "，%1 项本版本不支持，已跳过")
                .arg(summary.skippedSettings)
                .toStdString();
  }
  if (!summary.refusedMappingKeys.empty()) {
    // Named as they can be shown: control characters as their code.
    QStringList names;
    for (const auto& key : summary.refusedMappingKeys) {
      QString shown;
      // Decoded with a leading U+FEFF kept: it is what makes such a key differ.
      QStringDecoder utf8(QStringDecoder::Utf8, QStringConverter::Flag::ConvertInitialBom);
      for (QChar c : QString(utf8(QByteArrayView(key.data(), qsizetype(key.size())))))
        shown += c.isPrint() ? QString(c) : QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
      names << QStringLiteral("“%1”").arg(shown);
    }
    text += QCoreApplication::translate("Zavo", "，%1 个候选映射无法保存，未导入：%2")
                .arg(summary.refusedMappingKeys.size())
                .arg(names.join(QStringLiteral("、")))
                .toStdString();
  }
  if (summary.appearanceFromOtherPlatform) {
    text += platform == "windows" ? tr("。外观来自 Windows，未导入") : tr("。外观来自其他平台，未导入");
  }
  return text;
}

}  // namespace zavo::settings::SettingsBackup
