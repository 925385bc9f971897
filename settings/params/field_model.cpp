/*
 * Turns a settings field and its stored value into what a row shows: on or off, a selected option,
 * a number range, a help text. choiceIndex is the shared path from value to option index, so the
 * help and the current shuangpin scheme agree on odd values. The scheme has three sources: the
 * store holds the chosen index, QSettings a remembered nonzero one, and the compiled schema file
 * its own, which is only read here.
 */
#include "settings/params/field_model.h"

#include <QSettings>
#include <cmath>
#include <limits>

#include "settings/store/settings_store.h"

namespace zavo::settings {

bool fieldIsOn(const SettingValue& value) {
  return (value.kind == SettingValue::Kind::boolean && value.b) ||
         (value.kind == SettingValue::Kind::number && value.n != 0);
}

int choiceIndex(const SettingValue& value, size_t optionCount) {
  double n = value.kind == SettingValue::Kind::number    ? value.n
             : value.kind == SettingValue::Kind::boolean ? (value.b ? 1 : 0)
                                                         : 0;
  // NaN would pass both clamps below, since its comparisons are false, and casting it to int is
  // undefined.
  if (std::isnan(n)) n = 0;
  double last = optionCount > 0 ? static_cast<double>(optionCount - 1) : 0;
  double r = std::round(n);  // halves away from zero
  // Clamps while still a double, so infinity or a huge number ends at the last option instead of
  // overflowing the cast.
  if (r < 0) r = 0;
  if (r > last) r = last;
  return static_cast<int>(r);
}

NumberRange numberRange(const SettingField& field) {
  NumberRange r;
  if (field.type == SettingFieldType::integer) {
    r.min = field.min.value_or(0);
    r.max = field.max.value_or(100);
    // Rounds first, then applies the floor: 2.6 gives 3, while 0.4 rounds to 0 and is raised to 1.
    r.step = field.step ? std::max(1.0, std::round(*field.step)) : 1;
  } else {
    r.min = field.min.value_or(0);
    r.max = field.max.value_or(10);
    r.step = field.step.value_or(0.1);
  }
  // Written as a negation so that a NaN maximum also falls back to the minimum.
  if (!(r.max >= r.min)) r.max = r.min;
  return r;
}

std::string currentHelp(const SettingField& field, const SettingValue& value) {
  if (field.type == SettingFieldType::choice && field.optionHelp) {
    size_t options = field.options ? field.options->size() : 0;
    int index = choiceIndex(value, options);
    // The help list can be shorter than the options; an index past its end gets the field's help.
    if (index >= 0 && static_cast<size_t>(index) < field.optionHelp->size()) {
      return (*field.optionHelp)[index];
    }
  }
  return field.help;
}

bool shuangpinChosen(const SettingsStore& store) {
  const SettingField* f = store.field(Shuangpin::fieldKey);
  if (!f) return false;
  return fieldIsOn(store.value(*f));
}

namespace Shuangpin {

namespace {

std::string trimSpaceTab(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return s.substr(b, e - b);
}

std::optional<long long> wholeNumber(const std::string& s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  if (i == s.size()) return std::nullopt;
  for (size_t j = i; j < s.size(); ++j) {
    if (s[j] < '0' || s[j] > '9') return std::nullopt;
  }
  try {
    // stoll throws when the digits exceed long long, which then reads as no number.
    return std::stoll(s);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

std::optional<long long> readCompiled(const std::filesystem::path& userDataDir) {
  auto text = readFile(userDataDir / "build" / "rime_ice.schema.yaml", 4u * 1024 * 1024);
  if (!text) return std::nullopt;
  // Lines without their CR; the block is the top-level "zavo_shuangpin:" line, also on the
  // first line and with trailing spaces.
  std::vector<std::string> lines;
  size_t start = 0;
  // The <= keeps a last line that has no newline; after a final newline it adds one empty line.
  while (start <= text->size()) {
    size_t end = text->find('\n', start);
    if (end == std::string::npos) end = text->size();
    std::string line = text->substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    start = end + 1;
  }
  size_t i = 0;
  for (; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    if (l.rfind("zavo_shuangpin:", 0) == 0 && trimSpaceTab(l.substr(15)).empty()) break;
  }
  if (i == lines.size()) return 0;
  for (++i; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    // An unindented or empty line ends the block, so a "scheme:" under a later key is not taken.
    if (l.rfind("  ", 0) != 0) return 0;
    std::string t = trimSpaceTab(l);
    if (t.rfind("scheme:", 0) == 0) {
      std::string rest = trimSpaceTab(t.substr(7));
      if (rest.empty()) return std::nullopt;
      return wholeNumber(rest);
    }
  }
  return 0;
}

int current(const SettingsStore& store, const SettingField& field) {
  return choiceIndex(store.value(field), field.options ? field.options->size() : 0);
}

int lastScheme() { return QSettings().value(lastSchemeKey, 1).toInt(); }

void setLastScheme(int scheme) { QSettings().setValue(lastSchemeKey, scheme); }

void set(SettingsStore& store, const SettingField& field, int index) {
  // Read before setNumber overwrites it: going from 3 to 0 must still remember 3.
  int now = current(store, field);
  if (index > 0) {
    setLastScheme(index);
  } else if (index == 0 && now > 0) {
    setLastScheme(now);
  }
  store.setNumber(field, index);
}

int doublePinyinChoice(const SettingField& field) {
  int last = lastScheme();
  int options = field.options ? static_cast<int>(field.options->size()) : 0;
  // Index 0 is full pinyin and never qualifies; without options the count is 0 and the result is
  // 1.
  return last >= 1 && last < options ? last : 1;
}

}  // namespace Shuangpin

}  // namespace zavo::settings
