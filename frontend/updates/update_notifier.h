#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace zavo::frontend {

// The update checks against the release feeds; not started yet. The core swap keeps the
// running version here so that later checks compare against the core that runs.
struct AppUpdater {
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
};

}  // namespace zavo::frontend
