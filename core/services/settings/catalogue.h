// The settings catalogue: every setting the settings program can show, read and change.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zavo::input::settings {

// librime's C header defines Bool as a macro.
#pragma push_macro("Bool")
#undef Bool
enum class FieldType : int { Bool = 0, Int = 1, Float = 2, Key = 3, Choice = 4 };
#pragma pop_macro("Bool")

struct Field {
  const char* group;
  const char* key;
  FieldType type;
  double min, max, step;
  double default_value;
  const char* label;
  const char* help;
  bool safe;
  const char* default_key;  // Key fields only
  bool experimental;
  const char* options;      // Choice fields only, "|"-joined
  const char* option_help;  // Choice fields only, "|"-joined
};

struct Profile {
  const char* schema;
  const char* settings_file;
  int legacy_hook;
  int mixed_mode_new;
  int mixed_mode_existing;
  bool mobile;
};

extern const Profile kDesktop;
extern const Profile kAndroid;

inline constexpr size_t kFieldCount = 50;
extern const std::array<Field, kFieldCount> kFields;

struct DeviceAvailability {
  std::vector<std::string> hidden;
  std::vector<std::pair<std::string, std::string>> unavailable;
};

inline constexpr const char* kFuzzySwitch = "llm_rerank/unified/fp";
inline constexpr const char* kFuzzyPenalty = "zavo_ai/fuzzy_penalty";
inline constexpr const char* kMixedMode = "llm_rerank/mixed_mode";

const Field* find_field(std::string_view key);
bool desktop_only(std::string_view key);
bool mobile_only(std::string_view key);
bool device_specific(std::string_view key);
// Whether the profile shows the field at all.
bool in_profile(const Field& f, const Profile& p);
// The numeric default under a profile (mixed mode follows the profile).
double default_number(const Field& f, const Profile& p);
const char* type_name(FieldType t);

std::string describe_json(const DeviceAvailability& avail, const Profile& profile);

}  // namespace zavo::input::settings
