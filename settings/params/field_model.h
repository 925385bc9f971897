#pragma once

// How a settings field shows on the parameters and input features pages, apart from widgets.

#include <filesystem>
#include <optional>
#include <string>

#include "settings/store/settings_bridge.h"

namespace zavo::settings {

class SettingsStore;

// The bool true or a number other than 0; a text is off.
bool fieldIsOn(const SettingValue& value);
// The selected index of a choice: a bool counts as 1 or 0, a text as 0; nearest whole number,
// halves away from zero, clamped to the options.
int choiceIndex(const SettingValue& value, size_t optionCount);

struct NumberRange {
  double min = 0, max = 0, step = 1;
};
// int: 0–100 and a whole step of at least 1 when absent; float: 0–10 and 0.1. A minimum above
// the maximum shows a fixed value at the minimum.
NumberRange numberRange(const SettingField& field);

// The help under a row: the selected option's help when there is one, else the field's help.
std::string currentHelp(const SettingField& field, const SettingValue& value);

// A shuangpin scheme is chosen: the scheme field's value is a number other than 0 or true.
bool shuangpinChosen(const SettingsStore& store);

namespace Shuangpin {

inline constexpr const char* fieldKey = "zavo_shuangpin/scheme";
inline constexpr const char* lastSchemeKey = "zavo.lastShuangpinScheme";

// The scheme index of librime's compiled schema "build/rime_ice.schema.yaml": none when the file
// cannot be read or its "scheme:" holds no whole number; 0 without the top-level block.
std::optional<long long> readCompiled(const std::filesystem::path& userDataDir);

int current(const SettingsStore& store, const SettingField& field);
int lastScheme();
void setLastScheme(int scheme);
// Stores the index, remembering the scheme in use before a switch to full pinyin.
void set(SettingsStore& store, const SettingField& field, int index);
// What "双拼" stores: the remembered scheme when it is an option, else 1.
int doublePinyinChoice(const SettingField& field);

}  // namespace Shuangpin

}  // namespace zavo::settings
