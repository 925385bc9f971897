/*
 * Turns the YAML files of the settings folder into typed values, and those into JSON or a single
 * flag. Text goes through read_yaml_paths, which flattens nested keys into slash-joined paths;
 * read_fields picks out the catalogue's paths and convert checks each raw string against its
 * field. read_json and read_bool then layer the results: the settings file wins over the built
 * schema, which wins over the default. Nothing is cached, so each call reads the files again.
 */
#include "core/services/settings/reader.h"

#include <cmath>
#include <unordered_set>
#include <vector>

#include <locale.h>
#include <stdlib.h>

#include "core/services/json/flat_json.h"
#include "core/services/settings/keys.h"
#include "core/services/settings/text.h"

namespace zavo::input::settings {

// Dereferences profile only in built() and custom(); this path is the same for every profile.
std::string Dir::settings() const { return join_path(path, profile->settings_file); }
std::string Dir::built() const {
  return join_path(join_path(path, "build"), std::string(profile->schema) + ".schema.yaml");
}
std::string Dir::custom() const {
  return join_path(path, std::string(profile->schema) + ".custom.yaml");
}

// Two fields live in the files under another path than their catalogue key. Lookups in the files
// must use this name, while a ValueMap stays keyed by f.key.
const char* file_key(const Field& f) {
  std::string_view k = f.key;
  if (k == kFuzzySwitch) return "zavo_fuzzy/enabled";
  if (k == kFuzzyPenalty) return "llm_rerank/unified/fp";
  return f.key;
}

namespace {

// Independent of the process locale; bytes of UTF-8 text above 0x7F never match.
bool re_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Copies the line up to its comment and trims the right end. A "#" starts a comment only outside
// quotes and after a space or tab: "k: a#b # c" becomes "k: a#b", and "k: 'a # b'" stays whole.
void drop_comment(std::string_view line, std::string* out) {
  out->clear();
  if (!line.empty() && line[0] == '#') return;
  if (line.find('#') == std::string_view::npos) {
    out->assign(line);  // nothing to cut; quotes only matter around a "#"
  } else {
    char quote = 0;
    for (size_t i = 0; i < line.size(); ++i) {
      char c = line[i];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '#' && i > 0 && (line[i - 1] == ' ' || line[i - 1] == '\t')) {
        break;
      }
      out->push_back(c);
    }
  }
  while (!out->empty() && re_space(out->back())) out->pop_back();
}

// After the name: \s*:(?:\s+(.*))?$
bool match_rest(std::string_view s, size_t p, std::string_view* value) {
  while (p < s.size() && re_space(s[p])) ++p;
  // Text between a closing quote and the colon ends up here, and the caller then tries the
  // plain-name rule.
  if (p >= s.size() || s[p] != ':') return false;
  ++p;
  *value = {};
  // "name:" alone matches with an empty value, which read_yaml_paths takes as the start of a
  // nested block.
  if (p == s.size()) return true;
  // The colon must be followed by space or the end of the line, so "a:b" is not a key line.
  if (!re_space(s[p])) return false;
  while (p < s.size() && re_space(s[p])) ++p;
  std::string_view rest = s.substr(p);
  // '.' does not match line terminators
  if (rest.find_first_of("\r\n") != std::string_view::npos) return false;
  *value = rest;
  return true;
}

// A linear matcher equal to ^("[^"]*"|'[^']*'|[^:]+?)\s*:(?:\s+(.*))?$ on the whole text; a
// backtracking regex engine can run out of stack on long lines.
bool match_key_line(std::string_view s, std::string_view* name, std::string_view* value) {
  // A quoted name may contain colons: for "a:b": 1 the name runs to the closing quote, and the
  // quotes stay on it until the caller strips them.
  if (!s.empty() && (s[0] == '"' || s[0] == '\'')) {
    size_t close = s.find(s[0], 1);
    if (close != std::string_view::npos && match_rest(s, close + 1, value)) {
      *name = s.substr(0, close + 1);
      return true;
    }
  }
  // Only the first colon can end a plain name, since the name part of the pattern admits no colon;
  // there is no later one to try.
  size_t colon = s.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  size_t end = colon;
  while (end > 1 && re_space(s[end - 1])) --end;
  if (!match_rest(s, end, value)) return false;
  *name = s.substr(0, end);
  return true;
}

std::string_view strip_view(std::string_view s) {
  while (!s.empty() && re_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && re_space(s.back())) s.remove_suffix(1);
  return s;
}

// unquote without copying
std::string_view unquote_view(std::string_view s) {
  s = strip_view(s);
  // The length test keeps a lone quote character from counting as its own closing partner.
  if (s.size() >= 2 && s.front() == s.back() && (s.front() == '"' || s.front() == '\'')) {
    return s.substr(1, s.size() - 2);
  }
  return s;
}

}  // namespace

// Tracks nesting by indentation alone. "patch:" opens a parent at indent 0 and makes the prefix
// "patch/"; "  a/b: 1" below it is stored as "patch/a/b" with "1"; the next line at indent 0
// closes the parent and cuts the prefix back to empty. When a path occurs twice, the last value
// stays.
std::map<std::string, std::string> read_yaml_paths(
    std::string_view text, const std::function<bool(const std::string&)>& wanted) {
  std::map<std::string, std::string> flat;
  // The parents' names joined with "/" and, per parent, its indent and where its name starts.
  std::string prefix;
  std::vector<std::pair<size_t, size_t>> parents;
  std::string line, path;
  std::string_view name, value;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    std::string_view raw =
        text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    drop_comment(raw, &line);
    size_t lead = 0;
    while (lead < line.size() && re_space(line[lead])) ++lead;
    std::string_view content = std::string_view(line).substr(lead);  // right side already trimmed
    if (content.empty()) continue;
    if (content.starts_with("- ") || content == "-") continue;
    size_t indent = 0;
    while (indent < line.size() && line[indent] == ' ') ++indent;
    // name and value are views into line, so they hold only until the next round overwrites it.
    if (!match_key_line(content, &name, &value)) continue;
    name = unquote_view(name);
    value = strip_view(value);
    // A sibling has the same indent as the parent entry before it, so equality closes that entry
    // too.
    while (!parents.empty() && parents.back().first >= indent) {
      prefix.resize(parents.back().second);
      parents.pop_back();
    }
    // Such a key is only recorded as a parent and gets no entry of its own in the map.
    if (value.empty() || value == "|" || value == ">") {
      parents.emplace_back(indent, prefix.size());
      prefix += name;
      prefix += '/';
    } else if (value[0] != '{' && value[0] != '[') {
      // Inline maps and lists are left out. A quoted value that starts with a brace inside its
      // quotes is kept, because the test sees the quote first.
      path.assign(prefix).append(name);
      if (!wanted || wanted(path)) flat[path] = std::string(unquote_view(value));
    }
  }
  return flat;
}

bool parse_number(std::string_view t, double* out) {
  // strtod skips leading space, and on empty text it stops at the start, which the end check below
  // would take for success.
  if (t.empty() || re_space(t[0])) return false;
  // strtod's grammar (decimal, exponent, hexadecimal, inf, nan) without LC_NUMERIC
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t(0));
  if (!c_locale) return false;
  std::string copy(t);
  char* end = nullptr;
  double v = strtod_l(copy.c_str(), &end, c_locale);
  // Parsing must use up the whole text: "12ms" stops after the 2 and fails, as does text with
  // trailing space or an embedded NUL.
  if (end != copy.c_str() + copy.size()) return false;
  *out = v;
  return true;
}

namespace {

// False means the stored text is unusable; read_fields then leaves the field out and the next
// layer supplies it.
bool convert(const Field& f, const std::string& raw, SettingVal* out) {
  std::string t = strip(raw);
  switch (f.type) {
    case FieldType::Bool: {
      for (char& c : t) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      }
      if (t == "true" || t == "yes" || t == "on") out->num = 1;
      else if (t == "false" || t == "no" || t == "off") out->num = 0;
      else return false;
      return true;
    }
    case FieldType::Key:
      if (!valid_key_spec(t)) return false;
      out->str = t;
      out->is_str = true;
      return true;
    default: {
      double v;
      // parse_number accepts inf and nan, which no range check can bring to a usable setting, so
      // they are refused here.
      if (!parse_number(t, &v) || !std::isfinite(v)) return false;
      // Fractions are cut off before clamping, and a value out of range is moved to the nearest
      // bound instead of refused. With a range of 1 to 10, a whole-number field stored as "12.7"
      // becomes 12, then 10.
      if (f.type == FieldType::Int || f.type == FieldType::Choice) v = std::trunc(v);
      if (v < f.min) v = f.min;
      if (v > f.max) v = f.max;
      out->num = v;
      return true;
    }
  }
}

}  // namespace

SettingVal default_val(const Field& f, const Profile& p) {
  SettingVal v;
  if (f.type == FieldType::Key) {
    v.is_str = true;
    v.str = f.default_key ? f.default_key : "";
  } else {
    v.num = default_number(f, p);
  }
  return v;
}

// The prefix is where the fields sit in that file: "patch/" for the settings file, empty for the
// built schema. An unreadable file gives an empty map, the same as a file with no known field.
ValueMap read_fields(const std::string& path, std::string_view prefix) {
  ValueMap out;
  std::string text;
  if (!read_file(path, &text)) return out;
  std::unordered_set<std::string> keys;
  for (const auto& f : kFields) keys.insert(std::string(prefix) + file_key(f));
  auto flat = read_yaml_paths(text, [&](const std::string& p) { return keys.count(p) > 0; });
  for (const auto& f : kFields) {
    auto it = flat.find(std::string(prefix) + file_key(f));
    if (it == flat.end()) continue;
    SettingVal v;
    if (convert(f, it->second, &v)) out[f.key] = v;
  }
  // A file with a penalty but no switch still implies one: 2 means on, anything else off. This is
  // done per file, so a penalty in the settings file also decides over a switch in the built
  // schema.
  auto penalty = out.find(kFuzzyPenalty);
  if (penalty != out.end() && !out.count(kFuzzySwitch)) {
    SettingVal sw;
    sw.num = penalty->second.num == 2 ? 1 : 0;
    out[kFuzzySwitch] = sw;
  }
  return out;
}

// Looks at the built schema alone, without the settings file or the defaults.
ValueMap read_effective(const Dir& dir) { return read_fields(dir.built(), ""); }

std::string value_json(const Field& f, const SettingVal& v) {
  switch (f.type) {
    case FieldType::Bool: return v.num != 0 ? "true" : "false";
    case FieldType::Int:
    case FieldType::Choice: return std::to_string(static_cast<long long>(std::trunc(v.num)));
    case FieldType::Key: return json::quote(v.str);
    default: return json::number(v.num);
  }
}

int read_json(const std::string& user_dir, std::string* out, const Profile& profile) {
  if (!is_directory(user_dir)) return 4;
  Dir dir{user_dir, &profile};
  ValueMap overrides = read_fields(dir.settings(), "patch/");
  ValueMap built = read_fields(dir.built(), "");
  std::string s = "{";
  bool first = true;
  for (const auto& f : kFields) {
    const SettingVal* v = nullptr;
    // Declared outside the if chain because v may point to it until the value is written out.
    SettingVal def;
    if (auto it = overrides.find(f.key); it != overrides.end()) v = &it->second;
    else if (auto it2 = built.find(f.key); it2 != built.end()) v = &it2->second;
    else v = &(def = default_val(f, profile));
    if (!first) s.push_back(',');
    first = false;
    s += json::quote(f.key) + ":" + value_json(f, *v);
  }
  s.push_back('}');
  *out = std::move(s);
  return 0;
}

// The fallback counts only when the folder is missing or the key is not in the catalogue; a known
// key falls back to its catalogue default. A key-type field always gives false.
bool read_bool(const std::string& user_dir, std::string_view key, bool fallback,
               const Profile& profile) {
  if (!is_directory(user_dir)) return fallback;
  const Field* f = find_field(key);
  SettingVal v;
  if (f) v = default_val(*f, profile);
  else v.num = fallback ? 1 : 0;
  Dir dir{user_dir, &profile};
  ValueMap overrides = read_fields(dir.settings(), "patch/");
  std::string k(key);
  if (auto it = overrides.find(k); it != overrides.end()) {
    v = it->second;
  } else {
    // The built schema is parsed only when the settings file does not decide.
    ValueMap built = read_fields(dir.built(), "");
    if (auto it2 = built.find(k); it2 != built.end()) v = it2->second;
  }
  return !v.is_str && v.num != 0;
}

}  // namespace zavo::input::settings
