// The YAML patch files librime reads: the generated settings patch and the removal of the hook
// an earlier version put into the schema's custom file.
#pragma once

#include <string>

#include "core/services/settings/reader.h"

namespace zavo::input::settings {

// The text of the settings patch file for a value map (every entry is written).
std::string overrides_text(const Dir& dir, const ValueMap& values);
// Replaces Dir::settings() with overrides_text; false leaves the old file.
bool write_overrides(const Dir& dir, const ValueMap& values);
// True when the custom file was changed or removed.
bool drop_legacy_hook(const Dir& dir);

inline constexpr const char kLegacyHookOnly[] =
    "# 由 Zavo 设置页创建\npatch:\n  __patch: zavo_settings:/patch?\n";
inline constexpr const char kLegacyBackupSuffix[] = ".bak-before-settings";

}  // namespace zavo::input::settings
