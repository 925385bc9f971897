#pragma once

#include <QUuid>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace zavo::settings {

enum class SettingFieldType { boolean, integer, floating, key, choice };
std::optional<SettingFieldType> settingFieldTypeFromRaw(const std::string& raw);

// bool, number (integers and choices travel as numbers) or string.
struct SettingValue {
  enum class Kind { boolean, number, string };
  Kind kind = Kind::number;
  bool b = false;
  double n = 0;
  std::string s;

  static SettingValue boolean(bool v) { return {Kind::boolean, v, 0, {}}; }
  static SettingValue number(double v) { return {Kind::number, false, v, {}}; }
  static SettingValue string(std::string v) { return {Kind::string, false, 0, std::move(v)}; }
  bool operator==(const SettingValue& o) const;
  // Bool, then number, then string; anything else throws.
  static SettingValue fromJson(const nlohmann::json& j);
  nlohmann::json toJson() const;
  std::string text() const;  // for printing
};

struct SettingField {
  std::string key, group;
  SettingFieldType type = SettingFieldType::boolean;
  std::string label, help;
  SettingValue defaultValue;
  std::optional<double> min, max, step;
  std::optional<bool> safe;
  std::optional<std::vector<std::string>> options, optionHelp;
  std::optional<bool> device;
};

// The error of every bridge operation; description() is the text shown to the user.
class SettingsBridgeError : public std::exception {
 public:
  enum class Kind { coreFailed, validationFailed, invalidJSON, coreUnavailable };
  // With `reason` (the core's words for why a file was not written) the description names it.
  static SettingsBridgeError coreFailed(uint32_t status, std::string reason = {});
  static SettingsBridgeError validationFailed(std::map<std::string, std::string> messages);
  static SettingsBridgeError invalidJSON(std::string detail);
  static SettingsBridgeError coreUnavailable(std::string message);

  Kind kind() const { return kind_; }
  uint32_t status() const { return status_; }
  const std::map<std::string, std::string>& messages() const { return messages_; }
  const std::string& detail() const { return detail_; }
  std::string description() const;
  const char* what() const noexcept override { return what_.c_str(); }

 private:
  Kind kind_ = Kind::coreFailed;
  uint32_t status_ = 0;
  std::map<std::string, std::string> messages_;
  std::string detail_;
  std::string what_;
};

// A file operation that failed; what() is its description.
struct FileError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The localized description of anything a bridge, backup or file operation throws.
std::string errorDescription(const std::exception& e);

// Creates the folder (with parents) or throws FileError.
void ensureDirectory(const std::filesystem::path& dir);
// Writes through a temporary file in the same folder renamed over the target (a link's target,
// the link kept); throws FileError naming the reason.
void writeFileAtomically(const std::filesystem::path& path, const std::string& bytes);
// Flushes the folder holding path, so that a rename into it survives a power loss.
void syncFolderOf(const std::filesystem::path& path);
// At most `limit` bytes of the file; nullopt when it cannot be read or is no regular file (a
// FIFO or a device is never waited on).
std::optional<std::string> readFile(const std::filesystem::path& path,
                                    size_t limit = 64u * 1024 * 1024);
// The same for a file of the user folder: what stands in its place as no regular file is set
// aside (with a line in the log) and the file is read as missing.
std::optional<std::string> readUserFile(const std::filesystem::path& path,
                                        size_t limit = 64u * 1024 * 1024);

namespace SettingsBridge {

inline constexpr const char* deployNotification = "tovakri.zavo.inputmethod.Zavo.deploy";
inline constexpr const char* syncNotification = "tovakri.zavo.inputmethod.Zavo.sync";
inline constexpr const char* settingsChangedNotification =
    "tovakri.zavo.inputmethod.Zavo.settingsChanged";

struct StatusInfo {
  std::filesystem::path userDataDir, logDir;
  bool modelExists = false;
  std::optional<double> modelSizeMB;
  bool modelIsSymlink = false;
  bool vocabExists = false;
  std::optional<std::chrono::system_clock::time_point> builtAt;
  bool breakerTripped = false;
  long long emojiCount = 0;
  bool operator==(const StatusInfo&) const = default;
};

std::vector<SettingField> describeFields();
std::map<std::string, SettingValue> readValues(const std::filesystem::path& userDataDir);
// An absent value resets the key to its default.
void writeChanges(const std::filesystem::path& userDataDir,
                  const std::map<std::string, std::optional<SettingValue>>& changes);
StatusInfo inspectStatus(const std::filesystem::path& userDataDir);

// ---- candidate mapping file "emoji_custom.txt"
inline constexpr const char* kEmojiFileName = "emoji_custom.txt";
extern const char* const kEmojiHeader;

struct EmojiEntry {
  QUuid id = QUuid::createUuid();
  std::string key, candidates;
  bool operator==(const EmojiEntry&) const = default;
};

std::vector<EmojiEntry> loadEmojiEntries(const std::filesystem::path& userDataDir);
std::optional<std::string> normalizeEmojiKey(const std::string& key);
std::optional<std::string> normalizeEmojiCandidates(const std::string& candidates);
long long saveEmojiEntries(const std::filesystem::path& userDataDir,
                           const std::vector<EmojiEntry>& entries);

// ---- spelling-variant rules "zavo_variants.yaml"
inline constexpr const char* kFormulaFileName = "zavo_variants.yaml";

struct FormulaDiagnostic {
  long long line = 0;
  std::string code, message;
  std::string id() const;
  bool operator==(const FormulaDiagnostic&) const = default;
};
struct FormulaPreviewItem {
  std::string rule_id, kind, spelling, compact_spelling, surface, semantic;
  bool has_conflict = false;
  std::string conflict_note;
  std::string id() const;
  bool operator==(const FormulaPreviewItem&) const = default;
};
struct FormulaStats {
  long long compiled_items = 0, inverse_rules = 0;
  bool operator==(const FormulaStats&) const = default;
};
struct FormulaValidationResult {
  bool ok = false;
  std::vector<FormulaDiagnostic> errors, warnings;
  std::vector<FormulaPreviewItem> previews;
  FormulaStats stats;
  bool operator==(const FormulaValidationResult&) const = default;
  // Every member required with its type; throws nlohmann::json::exception otherwise.
  static FormulaValidationResult decode(const nlohmann::json& j);
};

FormulaValidationResult validateFormulaYaml(const std::string& text);
FormulaValidationResult saveFormulaYaml(const std::filesystem::path& userDataDir,
                                        const std::string& text);

}  // namespace SettingsBridge

// Text helpers shared by the store and the backup.
bool validUtf8(const std::string& bytes);
std::string trimmed(const std::string& s);
bool isBlank(const std::string& s);

}  // namespace zavo::settings
