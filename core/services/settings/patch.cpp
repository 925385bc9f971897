#include "core/services/settings/patch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <string_view>
#include <vector>

#include "core/logic/shuangpin/schemes.h"
#include "core/logic/shuangpin/t9.h"
#include "core/services/json/flat_json.h"
#include "core/services/settings/text.h"

namespace zavo::input::settings {

namespace {

namespace sp = zavo::logic::shuangpin;
namespace t9 = zavo::logic::t9;

constexpr const char* kDate[] = {"date", "time", "week", "datetime", "timestamp", "datezh",
                                 "dateen"};
constexpr const char kPunctPattern[] = "^V([0-9]|10|[A-Za-z]+)$";

struct FuzzyRule {
  const char* key;
  const char* rule;
};
constexpr FuzzyRule kFuzzyRules[] = {
    {"zavo_fuzzy/nl", "l/n"}, {"zavo_fuzzy/rl", "l/r"}, {"zavo_fuzzy/nl", "n/l"},
    {"zavo_fuzzy/rl", "r/l"}, {"zavo_fuzzy/fh", "f/h"}, {"zavo_fuzzy/fh", "h/f"},
};

bool on(const ValueMap& m, const char* key) {
  auto it = m.find(key);
  return it != m.end() && it->second.num != 0;
}

std::string float_text(double v) {
  std::string s = json::number(std::round(v * 1000000.0) / 1000000.0);
  if (s.find_first_of(".en") == std::string::npos) s += ".0";
  return s;
}

// As value_json, but a float is rounded to six decimals and written with a decimal point.
std::string value_text(const Field& f, const SettingVal& v) {
  return f.type == FieldType::Float ? float_text(v.num) : value_json(f, v);
}

bool re_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// ^\s+__patch:\s*zavo_settings:/patch\??\s*$
bool is_hook_line(std::string_view s) {
  size_t p = 0;
  while (p < s.size() && re_space(s[p])) ++p;
  if (p == 0) return false;
  constexpr std::string_view kHead = "__patch:";
  if (s.substr(p, kHead.size()) != kHead) return false;
  p += kHead.size();
  while (p < s.size() && re_space(s[p])) ++p;
  constexpr std::string_view kRef = "zavo_settings:/patch";
  if (s.substr(p, kRef.size()) != kRef) return false;
  p += kRef.size();
  if (p < s.size() && s[p] == '?') ++p;
  while (p < s.size() && re_space(s[p])) ++p;
  return p == s.size();
}

// ^\s+# Zavo 设置页的覆盖值.*$
bool is_hook_comment(std::string_view s) {
  size_t p = 0;
  while (p < s.size() && re_space(s[p])) ++p;
  if (p == 0) return false;
  constexpr std::string_view kHead = "# Zavo 设置页的覆盖值";
  if (s.substr(p, kHead.size()) != kHead) return false;
  return s.find_first_of("\r\n", p + kHead.size()) == std::string_view::npos;
}

}  // namespace

std::string overrides_text(const Dir& dir, const ValueMap& values) {
  const Profile& p = *dir.profile;
  std::string out = "# 由 Zavo 设置页生成，请在设置页里修改。由 ";
  out += p.schema;
  out += ".schema.yaml 的 __patch 在 ";
  out += p.schema;
  out += ".custom 之后引用，优先于其中的同名设置。\n";
  out += "patch:\n";
  for (const auto& f : kFields) {
    auto it = values.find(f.key);
    if (it == values.end()) continue;
    out += "  \"";
    out += file_key(f);
    out += "\": " + value_text(f, it->second) + "\n";
  }

  const sp::SchemeDef* scheme = nullptr;
  if (auto it = values.find("zavo_shuangpin/scheme"); it != values.end()) {
    double v = it->second.num;
    if (v >= 1 && v <= static_cast<double>(sp::kSchemeCount) && v == std::trunc(v)) {
      scheme = &sp::kSchemes[static_cast<size_t>(v) - 1];
    }
  }
  bool nine = p.mobile && on(values, "zavo_t9/enabled");
  if (nine) scheme = nullptr;
  bool fuzzy = on(values, kFuzzySwitch);
  bool raw = on(values, "zavo_shuangpin/raw_preedit");

  bool algebra_open = false;
  if (fuzzy) {
    for (const auto& r : kFuzzyRules) {
      if (!on(values, r.key)) continue;
      if (!algebra_open) {
        out += (scheme || nine) ? "  \"speller/algebra\":\n" : "  \"speller/algebra/+\":\n";
        algebra_open = true;
      }
      out += "    - derive/^";
      out += r.rule;
      out += "/\n";
    }
  }
  if (scheme) {
    if (!algebra_open) out += "  \"speller/algebra\":\n";
    for (size_t i = 0; i < scheme->algebra_count; ++i) {
      out += "    - " + yaml_sq(scheme->algebra[i]) + "\n";
    }
    if (raw) {
      out += "  \"translator/preedit_format\": []\n";
    } else {
      out += "  \"translator/preedit_format\":\n";
      for (size_t i = 0; i < scheme->preedit_count; ++i) {
        out += "    - " + yaml_sq(scheme->preedit[i]) + "\n";
      }
    }
    out += "  \"speller/alphabet\": " + yaml_sq(scheme->alphabet) + "\n";
    out += "  \"recognizer/patterns/punct\": " + yaml_sq(kPunctPattern) + "\n";
    out += "  \"punctuator/symbols\":\n";
    out += "    __include: symbols_caps_v:/symbols\n";
    for (const char* d : kDate) {
      out += "  \"date_translator/";
      out += d;
      out += "\": ";
      out += d;
      out += "\n";
    }
    out += "  \"lunar\": lunar\n";
    out += "  \"";
    out += sp::kCompiledKey;
    out += "\":\n    - ";
    out += scheme->id;
    out += "\n";
  }
  if (nine) {
    if (!algebra_open) out += "  \"speller/algebra\":\n";
    for (const char* rule : t9::kAlgebra) out += "    - " + yaml_sq(rule) + "\n";
    out += "  \"speller/alphabet\": " + yaml_sq(t9::kAlphabet) + "\n";
    out += "  \"speller/initials\": " + yaml_sq(t9::kInitials) + "\n";
    out += "  \"translator/keep_comments\": true\n";
    out += "  \"";
    out += t9::kCompiledKey;
    out += "\":\n    - ";
    out += t9::kCompiledValue;
    out += "\n";
  }
  return out;
}

bool write_overrides(const Dir& dir, const ValueMap& values) {
  return write_atomic(dir.settings(), overrides_text(dir, values));
}

bool drop_legacy_hook(const Dir& dir) {
  if (dir.profile->legacy_hook != 1) return false;
  std::string path = dir.custom();
  std::string content;
  if (!read_file(path, &content)) return false;
  std::vector<std::string> lines = split_lines(content);
  bool has_hook = false;
  for (const auto& l : lines) has_hook = has_hook || is_hook_line(l);
  if (!has_hook) return false;
  if (content == kLegacyHookOnly) return ::unlink(path.c_str()) == 0;

  std::string backup = path + kLegacyBackupSuffix;
  struct stat st;
  if (::stat(backup.c_str(), &st) != 0) {
    if (!write_atomic(backup, content)) return false;
  }
  std::vector<std::string> kept;
  for (auto& l : lines) {
    if (!is_hook_line(l)) {
      kept.push_back(std::move(l));
      continue;
    }
    if (!kept.empty() && is_hook_comment(kept.back())) kept.pop_back();
    if (!kept.empty() && strip(kept.back()).empty()) kept.pop_back();
  }
  std::string text;
  for (const auto& l : kept) text += l + "\n";
  return write_atomic(path, text);
}

}  // namespace zavo::input::settings
