#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "frontend/appearance/appearance_settings.h"

namespace zavo::frontend {

// The file of a skin image: base/"skins"/name, or nothing for a name that is empty, holds "/"
// or "..", or begins with "." (it could leave the folder).
std::optional<std::filesystem::path> skinURL(const std::string& name, const std::filesystem::path& base);

namespace ThemeMotion {
// Whether the appearance moves: a scrolling background or an image of several frames.
bool isAnimated(const AppearanceSettings& s, const std::filesystem::path& dir);
}  // namespace ThemeMotion

}  // namespace zavo::frontend
