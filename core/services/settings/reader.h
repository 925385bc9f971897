// Reading the stored settings: the settings patch file over the built schema over the defaults.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "core/services/settings/catalogue.h"

namespace zavo::input::settings {

struct Dir {
  std::string path;
  const Profile* profile;

  std::string settings() const;  // <dir>/zavo_settings.yaml
  std::string built() const;     // <dir>/build/<schema>.schema.yaml
  std::string custom() const;    // <dir>/<schema>.custom.yaml
};

struct SettingVal {
  double num = 0;
  std::string str;
  bool is_str = false;
};

using ValueMap = std::map<std::string, SettingVal>;

// The catalogue default of a field under a profile.
SettingVal default_val(const Field& f, const Profile& p);

// The key a catalogue field is stored under in the YAML files.
const char* file_key(const Field& f);
// A field's value as a JSON literal: true or false, a whole number, a quoted string or a number.
std::string value_json(const Field& f, const SettingVal& v);

// Every path the line reader understands (or only those `wanted` accepts), mapped to its
// unquoted raw value.
std::map<std::string, std::string> read_yaml_paths(
    std::string_view text, const std::function<bool(const std::string&)>& wanted = nullptr);
// Full-number parse as strtod reads it (decimal, exponent, hexadecimal), without the locale.
bool parse_number(std::string_view text, double* out);

ValueMap read_fields(const std::string& path, std::string_view prefix);
ValueMap read_effective(const Dir& dir);
// 0, or 4 when the directory does not exist.
int read_json(const std::string& user_dir, std::string* out, const Profile& profile);
bool read_bool(const std::string& user_dir, std::string_view key, bool fallback,
               const Profile& profile);

}  // namespace zavo::input::settings
