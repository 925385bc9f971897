#pragma once

#include <filesystem>

namespace zavo::frontend::DefaultTheme {

// A new user (no "appearance.json" and no "installation.yaml") gets ".default-theme-pending",
// so the panel applies the default theme once. Errors are ignored.
void markIfNewUser(const std::filesystem::path& support);

}  // namespace zavo::frontend::DefaultTheme
