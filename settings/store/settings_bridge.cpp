/*
 * Turns settings calls from the rest of the program into calls on a C interface reached through
 * SettingsCore, with JSON text passed both ways, and reads and writes the mapping and formula
 * files beside them. A call fetches the core or throws, runs one C function, hands the returned
 * buffer to core.take, then decodes the text into typed values. Failures leave mostly as
 * SettingsBridgeError or FileError, whose texts are ready to show. Mapping rows and formula text
 * are checked in full before their files are touched, so a refused save leaves the old file as it
 * was.
 */
#include "settings/store/settings_bridge.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QString>
#include <QStringDecoder>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>

#include "platform/sys/replace_file.h"
#include "settings/core/settings_core.h"
#include "settings/store/model_library.h"

namespace zavo::settings {
namespace fs = std::filesystem;
using nlohmann::json;

// ---- values and fields

std::optional<SettingFieldType> settingFieldTypeFromRaw(const std::string& raw) {
  // Names match exactly, including case. An unknown one gives nullopt, which decode_field turns
  // into an error.
  if (raw == "bool") return SettingFieldType::boolean;
  if (raw == "int") return SettingFieldType::integer;
  if (raw == "float") return SettingFieldType::floating;
  if (raw == "key") return SettingFieldType::key;
  if (raw == "choice") return SettingFieldType::choice;
  return std::nullopt;
}

// Only the member selected by kind counts; leftovers in the other two are ignored. The number 1
// and the boolean true differ, and a NaN does not even equal itself.
bool SettingValue::operator==(const SettingValue& o) const {
  if (kind != o.kind) return false;
  switch (kind) {
    case Kind::boolean: return b == o.b;
    case Kind::number: return n == o.n;
    default: return s == o.s;
  }
}

// Integers and fractions both become a double, so whole numbers beyond 2^53 may lose digits. Null,
// arrays and objects throw, which describeFields and readValues report as invalidJSON.
SettingValue SettingValue::fromJson(const json& j) {
  if (j.is_boolean()) return boolean(j.get<bool>());
  if (j.is_number()) return number(j.get<double>());
  if (j.is_string()) return string(j.get<std::string>());
  throw std::runtime_error("Expected bool, number or string");
}

json SettingValue::toJson() const {
  switch (kind) {
    case Kind::boolean: return b;
    case Kind::number: return n;
    default: return s;
  }
}

// Whole numbers print without a fraction: 3.0 gives "3", while 0.5 goes through JSON and gives
// "0.5". The 1e15 bound keeps the cast inside the range of long long. Strings come back quoted and
// escaped, as JSON text.
std::string SettingValue::text() const {
  switch (kind) {
    case Kind::boolean: return b ? "true" : "false";
    case Kind::number:
      if (std::trunc(n) == n && std::fabs(n) < 1e15) return std::to_string(static_cast<long long>(n));
      return json(n).dump();
    default: return json(s).dump();
  }
}

namespace {

// An absent member and an explicit null both read as nullopt; a value of the wrong type still
// throws.
template <typename T>
std::optional<T> optional_member(const json& j, const char* name) {
  auto it = j.find(name);
  if (it == j.end() || it->is_null()) return std::nullopt;
  return it->get<T>();
}

std::string required_string(const json& j, const char* name) {
  return j.at(name).get<std::string>();
}

// Throws on the first missing or mistyped member. describeFields catches that around its whole
// loop, so one bad field rejects the entire list instead of being skipped.
SettingField decode_field(const json& j) {
  if (!j.is_object()) throw std::runtime_error("field is not an object");
  SettingField f;
  f.key = required_string(j, "key");
  f.group = required_string(j, "group");
  auto type = settingFieldTypeFromRaw(required_string(j, "type"));
  if (!type) throw std::runtime_error("unknown field type " + j.at("type").get<std::string>());
  f.type = *type;
  f.label = required_string(j, "label");
  f.help = required_string(j, "help");
  f.defaultValue = SettingValue::fromJson(j.at("default"));
  if (j.contains("min") && !j["min"].is_number()) throw std::runtime_error("min");
  f.min = optional_member<double>(j, "min");
  f.max = optional_member<double>(j, "max");
  f.step = optional_member<double>(j, "step");
  f.safe = optional_member<bool>(j, "safe");
  f.options = optional_member<std::vector<std::string>>(j, "options");
  f.optionHelp = optional_member<std::vector<std::string>>(j, "option_help");
  f.device = optional_member<bool>(j, "device");
  return f;
}

// Gives callers a usable core or an exception, so none of them needs a null check of its own.
const SettingsCore& core_or_throw() {
  std::string error;
  const SettingsCore* core = SettingsCore::get(&error);
  if (!core) throw SettingsBridgeError::coreUnavailable(error);
  return *core;
}

// Looks the text up in the "Zavo" context; with no translation loaded, Qt hands back the source
// text.
std::string tr(const char* text) { return QCoreApplication::translate("Zavo", text).toStdString(); }

}  // namespace

// ---- errors

SettingsBridgeError SettingsBridgeError::coreFailed(uint32_t status, std::string reason) {
  SettingsBridgeError e;
  e.kind_ = Kind::coreFailed;
  e.status_ = status;
  e.detail_ = std::move(reason);
  // Must come last: description() builds the text from the kind, status and detail set above. The
  // other factories follow the same order.
  e.what_ = e.description();
  return e;
}

SettingsBridgeError SettingsBridgeError::validationFailed(std::map<std::string, std::string> m) {
  SettingsBridgeError e;
  e.kind_ = Kind::validationFailed;
  e.messages_ = std::move(m);
  e.what_ = e.description();
  return e;
}

SettingsBridgeError SettingsBridgeError::invalidJSON(std::string detail) {
  SettingsBridgeError e;
  e.kind_ = Kind::invalidJSON;
  e.detail_ = std::move(detail);
  e.what_ = e.description();
  return e;
}

SettingsBridgeError SettingsBridgeError::coreUnavailable(std::string message) {
  SettingsBridgeError e;
  e.kind_ = Kind::coreUnavailable;
  e.detail_ = std::move(message);
  e.what_ = e.description();
  return e;
}

std::string SettingsBridgeError::description() const {
  switch (kind_) {
    case Kind::coreFailed:
      // A reason given by the core wins over the bare status number.
      if (!detail_.empty()) return tr("无法保存设置：") + detail_;
      return QCoreApplication::translate("Zavo", "设置核心调用失败（错误码 %1）")
          .arg(status_)
          .toStdString();
    case Kind::validationFailed: {
      std::vector<std::string> texts;
      // Setting keys are dropped here and the order follows the messages: {a: "Z", b: "A"} reads
      // "A；Z".
      for (const auto& [k, v] : messages_) texts.push_back(v);
      // UTF-8 byte order is code-point order.
      std::sort(texts.begin(), texts.end());
      std::string out;
      for (size_t i = 0; i < texts.size(); ++i) out += (i ? "；" : "") + texts[i];
      return out;
    }
    case Kind::invalidJSON:
      return QCoreApplication::translate("Zavo", "设置数据解析失败：%1")
          .arg(QString::fromStdString(detail_))
          .toStdString();
    case Kind::coreUnavailable:
      return tr("无法加载输入法核心：") + detail_;
  }
  return {};
}

std::string errorDescription(const std::exception& e) {
  // Falls back to what() for other exceptions, such as FileError or a JSON error.
  if (auto* b = dynamic_cast<const SettingsBridgeError*>(&e)) return b->description();
  return e.what();
}

// ---- files

void ensureDirectory(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  // An existing folder is no error. The second test catches a path that is something else without
  // an error code being set, hence the fallback words.
  if (ec || !fs::is_directory(dir)) {
    throw FileError("无法创建文件夹“" + dir.string() + "”：" +
                    (ec ? ec.message() : std::string("不是文件夹")));
  }
}

void writeFileAtomically(const fs::path& path, const std::string& bytes) {
  int error = 0;
  // Does not create the parent folder; the save functions call ensureDirectory first. Failure is
  // reported through the return value and the error number, and becomes a FileError naming just
  // the file.
  if (!zavo::sys::replace_file(path.string(), bytes, {.keep_mode = true, .through_links = true},
                               &error)) {
    throw FileError("无法写入“" + path.filename().string() + "”：" +
                    zavo::sys::write_failure_words(error, path.string()));
  }
}

void syncFolderOf(const fs::path& path) {
  // The rename is on the disk only once its folder is.
  zavo::sys::sync_folder_of(path.string());
}

std::optional<std::string> readFile(const fs::path& path, size_t limit) {
  return zavo::sys::read_at_most(zavo::sys::open_regular(path.string(), O_RDONLY, 0, /*follow=*/true), limit);
}

std::optional<std::string> readUserFile(const fs::path& path, size_t limit) {
  return zavo::sys::read_at_most(zavo::sys::open_user_file(path.string(), O_RDONLY), limit);
}

bool validUtf8(const std::string& bytes) {
  // Stateless makes a sequence cut off at the end count as an error; otherwise the decoder would
  // hold it back, waiting for more input.
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  // Decoding runs only when the result is converted to a QString, so this unused-looking variable
  // is needed before hasError() means anything.
  QString text = decoder.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
  return !decoder.hasError();
}

// Goes through QString so that Unicode spaces such as U+3000 are trimmed too, not just ASCII ones.
std::string trimmed(const std::string& s) {
  return QString::fromStdString(s).trimmed().toStdString();
}

bool isBlank(const std::string& s) { return trimmed(s).empty(); }

namespace SettingsBridge {

std::vector<SettingField> describeFields() {
  const SettingsCore& core = core_or_throw();
  char* out = nullptr;
  ZavoStatus status = core.api().zavo_settings_describe_json(&out);
  if (status != 0 || !out) {
    // The buffer is handed over before throwing as well, since a failing call may still have
    // filled it.
    core.take(out);
    throw SettingsBridgeError::coreFailed(out ? status : status);
  }
  std::string text = core.take(out);
  try {
    json j = json::parse(text);
    if (!j.is_array()) throw std::runtime_error("not a list");
    std::vector<SettingField> fields;
    for (const auto& item : j) fields.push_back(decode_field(item));
    return fields;
  } catch (const std::exception& e) {
    throw SettingsBridgeError::invalidJSON(e.what());
  }
}

std::map<std::string, SettingValue> readValues(const fs::path& userDataDir) {
  // Even a plain read creates the folder if it is absent.
  ensureDirectory(userDataDir);
  const SettingsCore& core = core_or_throw();
  char* out = nullptr;
  ZavoStatus status = core.api().zavo_settings_read_json(userDataDir.c_str(), &out);
  if (status != 0 || !out) {
    core.take(out);
    throw SettingsBridgeError::coreFailed(status);
  }
  std::string text = core.take(out);
  try {
    json j = json::parse(text);
    if (!j.is_object()) throw std::runtime_error("not an object");
    std::map<std::string, SettingValue> values;
    // One value that is not a bool, number or string fails the whole read; no partial map is
    // returned.
    for (auto it = j.begin(); it != j.end(); ++it) values[it.key()] = SettingValue::fromJson(*it);
    return values;
  } catch (const std::exception& e) {
    throw SettingsBridgeError::invalidJSON(e.what());
  }
}

void writeChanges(const fs::path& userDataDir,
                  const std::map<std::string, std::optional<SettingValue>>& changes) {
  ensureDirectory(userDataDir);
  json object = json::object();
  for (const auto& [key, value] : changes) {
    // A NaN or an infinity would go out as null and reset the setting.
    if (value && value->kind == SettingValue::Kind::number && !std::isfinite(value->n)) {
      throw SettingsBridgeError::invalidJSON(tr("无法编码 JSON"));
    }
    // An empty optional is sent as null, which resets that setting, while keys absent from the
    // changes are not sent at all. For example {a: nullopt, b: 2} goes out as {"a":null,"b":2.0}.
    object[key] = value ? value->toJson() : json(nullptr);
  }
  std::string text;
  try {
    // dump() throws when a string is not valid UTF-8.
    text = object.dump();
  } catch (const json::exception&) {
    throw SettingsBridgeError::invalidJSON(tr("无法编码 JSON"));
  }
  const SettingsCore& core = core_or_throw();
  char* errors = nullptr;
  ZavoStatus status =
      core.api().zavo_settings_write_json(userDataDir.c_str(), text.c_str(), &errors);
  // Taken before the status is looked at, so every outcome below hands the buffer over. From here
  // on the pointer is only tested for null, never read through.
  std::string error_text = core.take(errors);
  if (status == 0) return;
  // This status carries an object of setting key to message. Unless the whole reply decodes, one
  // general message stands in for it.
  if (status == 6) {
    std::map<std::string, std::string> messages;
    bool decoded = false;
    if (errors && validUtf8(error_text)) {
      try {
        json j = json::parse(error_text);
        if (j.is_object()) {
          decoded = true;
          for (auto it = j.begin(); it != j.end(); ++it) {
            if (!it->is_string()) {
              // A single non-string message discards those already collected; the fallback below
              // replaces the map.
              decoded = false;
              break;
            }
            messages[it.key()] = it->get<std::string>();
          }
        }
      } catch (const json::exception&) {
      }
    }
    if (!decoded) messages = {{"_", tr("参数校验未通过")}};
    throw SettingsBridgeError::validationFailed(std::move(messages));
  }
  std::string reason;
  // These two statuses may carry a reason under "_". If it is absent or unreadable the reason
  // stays empty, and description() shows the status number instead.
  if ((status == 3 || status == 5) && errors && validUtf8(error_text)) {
    try {
      const json j = json::parse(error_text);
      if (j.is_object() && j.contains("_") && j["_"].is_string()) reason = j["_"].get<std::string>();
    } catch (const json::exception&) {
    }
  }
  throw SettingsBridgeError::coreFailed(status, std::move(reason));
}

// Gathers what it can without creating the folder; anything unreadable leaves its member at the
// default rather than throwing here.
StatusInfo inspectStatus(const fs::path& userDataDir) {
  StatusInfo info;
  info.userDataDir = userDataDir;
  info.logDir = userDataDir / "logs";
  ModelLibrary library{userDataDir, std::nullopt};
  auto files = library.selectedFiles();
  if (files) {
    if (auto size = ModelLibrary::Files::fileSize(files->weights)) {
      info.modelExists = true;
      // Decimal megabytes to one place: 12345678 bytes gives 123.46, rounded to 123, then 12.3.
      info.modelSizeMB = std::round(static_cast<double>(*size) / 100000.0) / 10.0;
      std::error_code ec;
      (void)fs::read_symlink(files->weights, ec);
      // read_symlink fails on anything but a link, so a clear error code means the weights path is
      // one.
      info.modelIsSymlink = !ec;
    }
    auto vocab = ModelLibrary::Files::fileSize(files->vocab);
    // An empty vocabulary file counts as absent.
    info.vocabExists = vocab && *vocab > 0;
  }
  std::error_code ec;
  auto built = fs::last_write_time(userDataDir / "build" / "rime_ice.schema.yaml", ec);
  if (!ec) {
    info.builtAt = std::chrono::file_clock::to_sys(built);
  }
  if (auto text = readUserFile(userDataDir / "zavo_ai_breaker.txt", 1 << 20)) {
    // Either spelling anywhere in the text counts; a file that is not valid UTF-8 reads as not
    // tripped.
    info.breakerTripped = validUtf8(*text) && (text->find("tripped=1") != std::string::npos ||
                                               text->find("tripped: 1") != std::string::npos);
  }
  // Counts the rows the loader accepts, duplicates included, not the lines of the file.
  info.emojiCount = static_cast<long long>(loadEmojiEntries(userDataDir).size());
  return info;
}

// ---- candidate mapping

const char* const kEmojiHeader =
    "# 候选映射：每行“键<Tab>候选”，候选可以是表情或任意文字，多个用空格隔开。"
    "键全是小写字母时按拼音匹配输入，否则按词匹配候选。";

namespace {

// The line ends every reader of the file knows; other separators (U+2028, VT, ...) belong to
// the key or candidates they stand in.
const QRegularExpression& line_breaks() {
  // The CR LF pair is listed first so that it matches as one break, not two.
  static const QRegularExpression re(QStringLiteral("\\r\\n|[\\n\\r]"));
  return re;
}

// A key that would start like a comment ("#", "\#", "\\#", ...) is written with one more
// "\" in front, which the readers take off again; every other key is written as it is.
bool comment_like(const std::string& key, size_t from) {
  // Skips any run of backslashes from the given position and asks whether "#" follows. A key of
  // backslashes alone is not comment-like.
  const size_t first = key.find_first_not_of('\\', from);
  return first != std::string::npos && key[first] == '#';
}

// "#a" becomes "\#a" and "\#a" becomes "\\#a", while "\a" stays as it is.
std::string escaped_key(const std::string& key) { return comment_like(key, 0) ? "\\" + key : key; }

// Exact inverse of escaped_key: a backslash goes only if the rest still looks like a comment, so
// "\#a" gives "#a" and "\a" keeps its backslash. Change the two together or keys will not survive
// a save and load.
std::string unescaped_key(std::string key) {
  if (!key.empty() && key[0] == '\\' && comment_like(key, 1)) key.erase(0, 1);
  return key;
}

}  // namespace

// An unreadable or non-UTF-8 file gives an empty list, not an error. Malformed lines are skipped,
// file order is kept, and duplicate keys stay as separate rows.
std::vector<EmojiEntry> loadEmojiEntries(const fs::path& userDataDir) {
  auto bytes = readUserFile(userDataDir / kEmojiFileName, 16u * 1024 * 1024);
  if (!bytes || !validUtf8(*bytes)) return {};
  std::vector<EmojiEntry> rows;
  const QStringList lines = QString::fromUtf8(*bytes).split(line_breaks());
  for (const QString& line : lines) {
    QString t = line.trimmed();
    if (t.isEmpty() || t.startsWith(QLatin1Char('#'))) continue;
    // Searches the untrimmed line, so a leading tab means an empty key and the row is dropped
    // instead of its next column becoming the key. Only the first tab splits; later ones stay in
    // the candidates.
    qsizetype tab = line.indexOf(QLatin1Char('\t'));
    if (tab < 0) continue;
    QString key = line.left(tab).trimmed();
    QString candidates = line.mid(tab + 1).trimmed();
    if (key.isEmpty() || candidates.isEmpty()) continue;
    EmojiEntry row;
    // Unescaping follows the comment test above, so a key written as "\#a" passes as data and then
    // regains its "#".
    row.key = unescaped_key(key.toStdString());
    row.candidates = candidates.toStdString();
    rows.push_back(std::move(row));
  }
  return rows;
}

std::optional<std::string> normalizeEmojiKey(const std::string& key) {
  // The conversion drops a leading U+FEFF, so the check below also looks at the raw bytes; its
  // second half finds one hidden behind leading spaces. Trimming first means a tab or line break
  // at either end is removed, and only one inside the key refuses it.
  QString t = QString::fromStdString(key).trimmed();
  if (t.isEmpty()) return std::nullopt;
  // A leading U+FEFF reads as a byte order mark and is dropped, here and heading the file.
  if (key.starts_with("\xEF\xBB\xBF") || t.startsWith(QChar(0xFEFF))) return std::nullopt;
  // VT and FF: the input method trims them and device sync refuses a key holding one.
  if (t.contains(QLatin1Char('\t')) || t.contains(QLatin1Char('\n')) || t.contains(QLatin1Char('\r')) ||
      t.contains(QLatin1Char('\v')) || t.contains(QLatin1Char('\f')) || t.contains(QChar(0))) {
    return std::nullopt;
  }
  // Keys made only of ASCII letters lose apostrophes and spaces and are lowercased: "Ni'Hao" and
  // "ni hao" both give "nihao". Anything else keeps its form, so "A1 b" and "lü" stay unchanged,
  // as does a key of apostrophes alone.
  QString compact = t;
  compact.remove(QLatin1Char('\'')).remove(QLatin1Char(' '));
  bool letters = !compact.isEmpty();
  for (QChar c : compact) {
    letters = letters && ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'));
  }
  if (letters) return compact.toLower().toStdString();
  return t.toStdString();
}

std::optional<std::string> normalizeEmojiCandidates(const std::string& candidates) {
  // Decoded with a leading U+FEFF kept: it is part of the first candidate.
  QStringDecoder utf8(QStringDecoder::Utf8, QStringConverter::Flag::ConvertInitialBom);
  QString t = utf8(QByteArrayView(candidates.data(), qsizetype(candidates.size())));
  // Tested before any trimming, so unlike in a key, a tab at either end refuses the text too.
  if (t.contains(QLatin1Char('\t'))) return std::nullopt;
  // Without the Unicode option \s matches ASCII whitespace only, so the other line separators are
  // listed. Line breaks thus act as plain gaps: "a\n b" gives "a b". U+3000 is not in the set and
  // stays inside a candidate.
  static const QRegularExpression space(QStringLiteral("[\\s\\x{85}\\x{2028}\\x{2029}]+"));
  QStringList parts = t.split(space, Qt::SkipEmptyParts);
  if (parts.isEmpty()) return std::nullopt;
  return parts.join(QLatin1Char(' ')).toStdString();
}

// Builds the complete text in memory first, so a bad row throws before anything but the folder is
// touched. An empty list still writes a file holding just the header. Returns the number of rows
// written.
long long saveEmojiEntries(const fs::path& userDataDir, const std::vector<EmojiEntry>& entries) {
  ensureDirectory(userDataDir);
  std::string out = std::string(kEmojiHeader) + "\n";
  long long count = 0;
  for (const auto& row : entries) {
    // Fully blank rows are dropped silently; a row with just one side filled in is an error.
    if (isBlank(row.key) && isBlank(row.candidates)) continue;
    auto key = normalizeEmojiKey(row.key);
    auto candidates = normalizeEmojiCandidates(row.candidates);
    if (!key || !candidates) {
      throw SettingsBridgeError::validationFailed(
          {{"emoji", tr("每一行都要有键和候选，且不能含 Tab 或换行")}});
    }
    out += escaped_key(*key) + "\t" + *candidates + "\n";
    ++count;
  }
  fs::path file = userDataDir / kEmojiFileName;
  // A file that is not UTF-8 loaded as empty; keep it aside before replacing it.
  auto old = readUserFile(file, 64u * 1024 * 1024);
  // If this copy fails it throws, and the original is still in place. An earlier backup is
  // overwritten.
  if (old && !validUtf8(*old)) writeFileAtomically(userDataDir / "emoji_custom.txt.bak", *old);
  writeFileAtomically(file, out);
  return count;
}

// ---- formula rules

std::string FormulaDiagnostic::id() const {
  return std::to_string(line) + "-" + code + "-" + message;
}

// Leaves out the kind, so items differing only in that share an id.
std::string FormulaPreviewItem::id() const {
  return rule_id + "-" + spelling + "-" + surface + "-" + semantic;
}

namespace {

FormulaDiagnostic decode_diagnostic(const json& j) {
  return {j.at("line").get<long long>(), j.at("code").get<std::string>(),
          j.at("message").get<std::string>()};
}

template <typename T, typename F>
std::vector<T> decode_list(const json& j, const char* name, F decode) {
  // The array check matters because iterating a JSON object would walk its values, and a null
  // would pass as an empty list.
  const json& list = j.at(name);
  if (!list.is_array()) throw json::type_error::create(302, std::string(name) + " is not a list", &list);
  std::vector<T> out;
  for (const auto& item : list) out.push_back(decode(item));
  return out;
}

bool strict_bool(const json& j, const char* name) {
  const json& v = j.at(name);
  if (!v.is_boolean()) throw json::type_error::create(302, std::string(name) + " is not a Boolean", &v);
  return v.get<bool>();
}

// get<long long>() alone would cut 1.5 down to 1. The check refuses every number written with a
// fraction, 3.0 included.
long long strict_int(const json& j, const char* name) {
  const json& v = j.at(name);
  if (!v.is_number_integer()) throw json::type_error::create(302, std::string(name) + " is not an integer", &v);
  return v.get<long long>();
}

std::string strict_string(const json& j, const char* name) {
  const json& v = j.at(name);
  if (!v.is_string()) throw json::type_error::create(302, std::string(name) + " is not a string", &v);
  return v.get<std::string>();
}

}  // namespace

// Every member read here is required; a missing or mistyped one throws, and no partial result is
// returned.
FormulaValidationResult FormulaValidationResult::decode(const json& j) {
  FormulaValidationResult r;
  r.ok = strict_bool(j, "ok");
  auto diag = [](const json& d) {
    return FormulaDiagnostic{strict_int(d, "line"), strict_string(d, "code"),
                             strict_string(d, "message")};
  };
  r.errors = decode_list<FormulaDiagnostic>(j, "errors", diag);
  r.warnings = decode_list<FormulaDiagnostic>(j, "warnings", diag);
  r.previews = decode_list<FormulaPreviewItem>(j, "previews", [](const json& p) {
    // Filled by position, so this order has to match the struct's declaration.
    return FormulaPreviewItem{strict_string(p, "rule_id"),  strict_string(p, "kind"),
                              strict_string(p, "spelling"), strict_string(p, "compact_spelling"),
                              strict_string(p, "surface"),  strict_string(p, "semantic"),
                              strict_bool(p, "has_conflict"), strict_string(p, "conflict_note")};
  });
  const json& stats = j.at("stats");
  r.stats = {strict_int(stats, "compiled_items"), strict_int(stats, "inverse_rules")};
  return r;
}

// Problems in the YAML come back inside the result; exceptions mean the call or its reply failed.
// A reply that does not parse or decode leaves as a nlohmann exception, not as
// SettingsBridgeError.
FormulaValidationResult validateFormulaYaml(const std::string& text) {
  const SettingsCore& core = core_or_throw();
  char* out = nullptr;
  ZavoStatus status = core.api().zavo_formula_validate_json(text.c_str(), &out);
  if (status != 0 || !out) {
    core.take(out);
    throw SettingsBridgeError::coreFailed(status);
  }
  // The trip through QString turns malformed bytes into U+FFFD, which json::parse accepts where it
  // would reject the raw bytes.
  std::string reply = QString::fromUtf8(core.take(out)).toStdString();
  if (reply.empty()) throw SettingsBridgeError::invalidJSON("UTF-8 编码失败");
  return FormulaValidationResult::decode(json::parse(reply));
}

// Validates before touching the disk, even for blank text, which then removes the file. On success
// the result still carries warnings and previews for the caller.
FormulaValidationResult saveFormulaYaml(const fs::path& userDataDir, const std::string& text) {
  FormulaValidationResult result = validateFormulaYaml(text);
  if (!result.ok) {
    std::string joined;
    for (size_t i = 0; i < result.errors.size(); ++i) {
      const auto& e = result.errors[i];
      if (i) joined += "；";
      // Line numbers start at 1; a lower value marks an error tied to no line, shown without the
      // prefix.
      joined += e.line >= 1 ? "第 " + std::to_string(e.line) + " 行：" + e.message : e.message;
    }
    throw SettingsBridgeError::validationFailed({{"formula", joined}});
  }
  ensureDirectory(userDataDir);
  fs::path file = userDataDir / kFormulaFileName;
  if (!isBlank(text)) {
    writeFileAtomically(file, text);
  } else {
    std::error_code ec;
    // Looks at the link itself, so a dangling link is found as well. remove() then deletes the
    // link and leaves its target alone. An absent file is simply a success.
    if (fs::exists(fs::symlink_status(file, ec))) {
      fs::remove(file, ec);
      if (ec) throw FileError("无法删除“" + file.filename().string() + "”：" + ec.message());
    }
  }
  return result;
}

}  // namespace SettingsBridge
}  // namespace zavo::settings
