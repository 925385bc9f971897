/*
 * Turns the core's JSON into records, derives the titles and notes the picker shows, and decides
 * whether a model may be downloaded. lumericCall passes the text to parseCoreText and the parsed
 * value to a record's decode, which reads its keys through the typed readers below. A reader that
 * meets bad data throws DecodeError, which passes up through any outer decode and leaves
 * lumericCall with an empty result. The hashes at the end cover the same fields as the records'
 * defaulted equality and must stay in step with it.
 */
#include "settings/models/lumeric_records.h"

#include <QRegularExpression>
#include <QString>
#include <cmath>

namespace zavo::settings::models {
using nlohmann::json;

// The round trip through QString does the repair: json::parse throws on ill-formed UTF-8, so
// without it one bad byte in a title would lose the whole document. Malformed JSON still throws.
nlohmann::json parseCoreText(const char* text) {
  return json::parse(QString::fromUtf8(text).toStdString());
}

namespace {

// Treats an absent key and an explicit null alike. With required set the result is never null, so
// callers use it unchecked; the pointer leads into j and must not outlive it.
const json* field(const json& j, const char* key, bool required) {
  if (!j.is_object()) throw DecodeError("not an object");
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) {
    if (required) throw DecodeError(std::string("missing ") + key);
    return nullptr;
  }
  return &*it;
}

std::string text(const json& j, const char* key) {
  const json* v = field(j, key, true);
  if (!v->is_string()) throw DecodeError(std::string("not text: ") + key);
  return v->get<std::string>();
}

// Only absence or null gives nullopt; a value of another type, such as 5, still throws.
std::optional<std::string> optionalText(const json& j, const char* key) {
  const json* v = field(j, key, false);
  if (!v) return std::nullopt;
  if (!v->is_string()) throw DecodeError(std::string("not text: ") + key);
  return v->get<std::string>();
}

bool flag(const json& j, const char* key) {
  const json* v = field(j, key, true);
  if (!v->is_boolean()) throw DecodeError(std::string("not a boolean: ") + key);
  return v->get<bool>();
}

double number(const json& j, const char* key) {
  const json* v = field(j, key, true);
  if (!v->is_number()) throw DecodeError(std::string("not a number: ") + key);
  return v->get<double>();
}

// A whole number within 64 bits; the core may write a large one in exponent form.
int64_t integer(const json& j, const char* key) {
  const json* v = field(j, key, true);
  // Tested first because the library stores non-negative literals as unsigned and
  // is_number_integer is true for them too; 2^63 would otherwise wrap to a negative value.
  if (v->is_number_unsigned()) {
    uint64_t u = v->get<uint64_t>();
    if (u > static_cast<uint64_t>(INT64_MAX)) throw DecodeError(std::string("overflow: ") + key);
    return static_cast<int64_t>(u);
  }
  if (v->is_number_integer()) return v->get<int64_t>();
  if (v->is_number_float()) {
    double d = v->get<double>();
    // -2^63 fits int64_t and passes, 2^63 does not, hence >=; converting a double outside the
    // range is undefined. So 1.5e9 gives 1500000000, while 1.5 and 1e19 throw.
    if (!std::isfinite(d) || d != std::floor(d) || d < -9223372036854775808.0 ||
        d >= 9223372036854775808.0)
      throw DecodeError(std::string("not a whole number: ") + key);
    return static_cast<int64_t>(d);
  }
  throw DecodeError(std::string("not a number: ") + key);
}

template <class T>
std::vector<T> array(const json& j, const char* key) {
  const json* v = field(j, key, true);
  if (!v->is_array()) throw DecodeError(std::string("not an array: ") + key);
  std::vector<T> out;
  for (const auto& e : *v) out.push_back(T::decode(e));
  return out;
}

bool isOpening(QChar c) { return c == QChar(0xFF08) || c == QLatin1Char('('); }
bool isClosing(QChar c) { return c == QChar(0xFF09) || c == QLatin1Char(')'); }

// Tab needs its own test because Unicode classes it as a control character; Separator_Space covers
// the ideographic space too. Line feeds stay.
QString trimHorizontal(const QString& s) {
  auto horizontal = [](QChar c) {
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
  };
  qsizetype b = 0, e = s.size();
  while (b < e && horizontal(s[b])) ++b;
  while (e > b && horizontal(s[e - 1])) --e;
  return s.mid(b, e - b);
}

QString beforeOpening(const QString& s) {
  for (qsizetype i = 0; i < s.size(); ++i)
    if (isOpening(s[i])) return s.left(i);
  return s;
}

bool lowerHex(const std::string& s, size_t length) {
  if (s.size() != length) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

}  // namespace

LumericModel LumericModel::decode(const json& j) {
  LumericModel m;
  m.id = text(j, "id");
  m.title = text(j, "title");
  m.picker_title = optionalText(j, "picker_title");
  m.note = text(j, "note");
  m.role = text(j, "role");
  m.available = flag(j, "available");
  m.owned = flag(j, "owned");
  m.file = text(j, "file");
  m.vocab = text(j, "vocab");
  m.repo = text(j, "repo");
  m.revision = text(j, "revision");
  m.sha256 = text(j, "sha256");
  m.size = integer(j, "size");
  m.vocab_remote = text(j, "vocab_remote");
  m.vocab_sha256 = text(j, "vocab_sha256");
  m.vocab_size = integer(j, "vocab_size");
  return m;
}

// Tries three forms in turn: "Zavo-Lumeric-Mini" gives "Mini", "Zavo-UER-v2-Large" gives "Large"
// after its last dash, and otherwise the picker title or title is cut at its first bracket, so
// "Base (fast)" gives "Base". A title that ends right at the prefix or dash falls through to the
// last form.
std::string LumericModel::shortTitle() const {
  const QString t = QString::fromStdString(title);
  const QString prefix = QStringLiteral("Zavo-Lumeric-");
  if (t.startsWith(prefix) && t.size() > prefix.size()) return t.mid(prefix.size()).toStdString();
  if (t.startsWith(QStringLiteral("Zavo-UER"))) {
    qsizetype dash = t.lastIndexOf(QLatin1Char('-'));
    if (dash >= 0 && dash + 1 < t.size()) return t.mid(dash + 1).toStdString();
  }
  const QString base = QString::fromStdString(picker_title.value_or(title));
  return trimHorizontal(beforeOpening(base)).toStdString();
}

// A picker_title equal to title counts as none. Title "Zavo-Lumeric-Mini" with note "fast" then
// becomes "Mini" with "fast" in fullwidth brackets, which pickerNote takes apart again.
std::string LumericModel::pickerTitle() const {
  if (picker_title && *picker_title != title) return *picker_title;
  std::string shortened = shortTitle();
  if (shortened != title && !note.empty()) return shortened + "\xEF\xBC\x88" + note + "\xEF\xBC\x89";
  return title;
}

std::string LumericModel::pickerNote() const {
  const QString t = QString::fromStdString(pickerTitle());
  qsizetype open = -1, close = -1;
  for (qsizetype i = 0; i < t.size(); ++i) {
    // First opening to last closing bracket, so nested ones stay inside: "Mini (fast (beta))"
    // gives "fast (beta)".
    if (open < 0 && isOpening(t[i])) open = i;
    if (isClosing(t[i])) close = i;
  }
  if (open >= 0 && close > open) return trimHorizontal(t.mid(open + 1, close - open - 1)).toStdString();
  return trimHorizontal(beforeOpening(QString::fromStdString(note))).toStdString();
}

// Decoding accepts any text and size, so names, hashes and sizes are checked here. A name cannot
// be empty, hold a slash or begin with a dot, which rules out ".." and ".downloads".
bool LumericModel::canDownload() const {
  static const QRegularExpression name(QStringLiteral("^[A-Za-z0-9_-][A-Za-z0-9_.-]*$"));
  static const QRegularExpression repoName(QStringLiteral("^") + QLatin1String(kHubAccount) +
                                           QStringLiteral("/[A-Za-z0-9_-]+$"));
  for (const std::string* s : {&id, &file, &vocab, &vocab_remote}) {
    // QRegularExpression's $ also matches before a final line feed.
    if (s->find('\n') != std::string::npos) return false;
    if (!name.match(QString::fromStdString(*s)).hasMatch()) return false;
  }
  if (repo.find('\n') != std::string::npos || !repoName.match(QString::fromStdString(repo)).hasMatch())
    return false;
  if (!lowerHex(revision, 40) || !lowerHex(sha256, 64) || !lowerHex(vocab_sha256, 64)) return false;
  if (size < 1 || size > 10'000'000'000LL) return false;
  if (vocab_size < 1 || vocab_size > 10'000'000) return false;
  return true;
}

LumericPreset LumericPreset::decode(const json& j) {
  LumericPreset p;
  p.id = text(j, "id");
  p.name = text(j, "name");
  p.title = text(j, "title");
  p.a = text(j, "a");
  p.b = text(j, "b");
  p.weight_a = number(j, "weight_a");
  return p;
}

// An error is ordinary data here: models and presets must still be present beside it, though
// either may be an empty array.
LumericLibrary LumericLibrary::decode(const json& j) {
  LumericLibrary l;
  l.dir = text(j, "dir");
  l.models = array<LumericModel>(j, "models");
  l.presets = array<LumericPreset>(j, "presets");
  l.error = optionalText(j, "error");
  return l;
}

LumericLoaded LumericLoaded::decode(const json& j) {
  LumericLoaded l;
  l.mode = text(j, "mode");
  l.model = text(j, "model");
  l.model_b = optionalText(j, "model_b");
  return l;
}

LumericStatus LumericStatus::decode(const json& j) {
  LumericStatus s;
  s.state = text(j, "state");
  s.planned = optionalText(j, "planned");
  if (const json* v = field(j, "loaded", false)) s.loaded = LumericLoaded::decode(*v);
  s.error = optionalText(j, "error");
  return s;
}

LumericSelection LumericSelection::decode(const json& j) {
  LumericSelection s;
  s.enabled = flag(j, "enabled");
  s.id_a = text(j, "id_a");
  s.id_b = text(j, "id_b");
  s.weight_a = number(j, "weight_a");
  s.model_a = text(j, "model_a");
  s.model_b = text(j, "model_b");
  s.mode = text(j, "mode");
  s.id_single = text(j, "id_single");
  s.model_single = text(j, "model_single");
  // An absent status is fine, but a bad key inside it, or inside its loaded record, fails the
  // whole selection.
  if (const json* v = field(j, "status", false)) s.status = LumericStatus::decode(*v);
  return s;
}

}  // namespace zavo::settings::models

namespace {
void mix(size_t& seed, size_t h) { seed ^= h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); }
// -0.0 equals 0.0 under operator==, so both must hash alike; the test turns either into 0.0.
size_t hashWeight(double w) { return std::hash<double>{}(w == 0 ? 0.0 : w); }
}  // namespace

size_t std::hash<zavo::settings::models::LumericPreset>::operator()(
    const zavo::settings::models::LumericPreset& p) const noexcept {
  size_t seed = 0;
  std::hash<std::string> h;
  for (const std::string* s : {&p.id, &p.name, &p.title, &p.a, &p.b}) mix(seed, h(*s));
  mix(seed, hashWeight(p.weight_a));
  return seed;
}

size_t std::hash<zavo::settings::models::LumericModel>::operator()(
    const zavo::settings::models::LumericModel& m) const noexcept {
  size_t seed = 0;
  std::hash<std::string> h;
  mix(seed, h(m.id));
  mix(seed, h(m.title));
  // Keeps an absent picker_title apart from a present but empty one, as equality does.
  mix(seed, m.picker_title.has_value());
  if (m.picker_title) mix(seed, h(*m.picker_title));
  for (const std::string* s : {&m.note, &m.role}) mix(seed, h(*s));
  mix(seed, m.available);
  mix(seed, m.owned);
  for (const std::string* s : {&m.file, &m.vocab, &m.repo, &m.revision, &m.sha256}) mix(seed, h(*s));
  mix(seed, std::hash<int64_t>{}(m.size));
  for (const std::string* s : {&m.vocab_remote, &m.vocab_sha256}) mix(seed, h(*s));
  mix(seed, std::hash<int64_t>{}(m.vocab_size));
  return seed;
}
