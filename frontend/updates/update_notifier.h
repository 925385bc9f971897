#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace zavo::frontend {

// The update checks against the release feeds; not started yet. The core swap keeps the
// running version here so that later checks compare against the core that runs.
struct AppUpdater {
  static constexpr const char* openUpdateSheetNotification =
      "tovakri.zavo.inputmethod.Zavo.openUpdateSheet";
  static std::optional<std::string>& runningVersionOverride() {
    static std::optional<std::string> version;
    return version;
  }
};

struct UpdateNotifier {
  static UpdateNotifier& shared() {
    static UpdateNotifier notifier;
    return notifier;
  }
  void start(const std::filesystem::path&) {}
  void refreshCachedBadge() {}
  // The version text of a newer release, once the update checks have found one.
  std::optional<std::string> availableRelease() const { return available; }
  std::optional<std::string> available;
};

}  // namespace zavo::frontend
