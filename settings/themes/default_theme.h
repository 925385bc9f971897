#pragma once

#include <filesystem>

namespace zavo::settings::DefaultTheme {

inline constexpr const char* kMarker = ".default-theme-pending";
inline constexpr const char* kResourceName = "cream-studio";

// Neither "appearance.json" nor "installation.yaml" in the directory.
bool isNewUser(const std::filesystem::path& userDataDir);
// Whether the default theme is due; deletes the marker once the user has an appearance.
bool isPending(const std::filesystem::path& userDataDir);
void markIfNewUser(const std::filesystem::path& userDataDir);
// The program's resources folder (the bundle's, else the source tree's).
std::filesystem::path resourcesFolder();

}  // namespace zavo::settings::DefaultTheme
