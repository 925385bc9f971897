#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace zavo::settings {

// The input method's accessibility trust as it reports it, and asking it to request trust.
namespace AccessibilityStatus {

inline constexpr const char* kRequestNotification =
    "tovakri.zavo.inputmethod.Zavo.requestAccessibility";

// "zavo_ax_status.txt" in the user data folder: "1" allowed, "0" not allowed; none for a
// missing file or any other content.
std::optional<bool> read(const std::filesystem::path& userDataDir);
// When a process of this user runs from a bundle with that identifier, posts the request
// notice and returns true; otherwise posts nothing.
bool request(const std::string& inputBundleID);
// The desktop's accessibility settings; a panel that cannot be opened is ignored.
void openSettings();

}  // namespace AccessibilityStatus

}  // namespace zavo::settings
