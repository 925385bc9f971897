#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "update/github_release_info.h"
#include "update/update_clock.h"
#include "update/update_state.h"

namespace zavo::update {

// Where the update flow stands, as the views show it.
struct UpdatePhase {
  enum class Kind { idle, checking, upToDate, available, downloading, readyToInstall, failed };
  Kind kind = Kind::idle;
  std::optional<GitHubReleaseInfo> release{};  // available, downloading, readyToInstall
  int64_t received = 0;                      // downloading
  int64_t total = 0;                         // downloading
  std::filesystem::path fileURL{};             // readyToInstall
  std::string message{};                       // failed

  static UpdatePhase idle() { return {}; }
  static UpdatePhase checking() { return {Kind::checking}; }
  static UpdatePhase upToDate() { return {Kind::upToDate}; }
  static UpdatePhase available(GitHubReleaseInfo r) { return {Kind::available, std::move(r)}; }
  static UpdatePhase downloading(GitHubReleaseInfo r, int64_t received, int64_t total) {
    return {Kind::downloading, std::move(r), received, total};
  }
  static UpdatePhase readyToInstall(GitHubReleaseInfo r, std::filesystem::path file) {
    return {Kind::readyToInstall, std::move(r), 0, 0, std::move(file)};
  }
  static UpdatePhase failed(std::string message) {
    UpdatePhase p{Kind::failed};
    p.message = std::move(message);
    return p;
  }
  bool operator==(const UpdatePhase&) const = default;
};

namespace AppUpdater {

inline constexpr const char* stateChangedNotification =
    "tovakri.zavo.inputmethod.Zavo.updateStateChanged";
inline constexpr const char* openUpdateSheetNotification =
    "tovakri.zavo.inputmethod.Zavo.openUpdateSheet";

// The newest known Linux release from the code host and the mirror, raced; may be older than
// or equal to the running version. Throws when both sources fail.
std::optional<GitHubReleaseInfo> fetchLatestRelease(const SemanticVersion& currentVersion,
                                                    const CancelPtr& cancel,
                                                    UpdateClock& clock = system_update_clock());
// The cached release when it is newer than `current` and not the skipped version.
std::optional<GitHubReleaseInfo> hasAvailableUpdate(const UpdateState& state,
                                                    const SemanticVersion& current);
// The newest Linux release of a release-list body; throws on a malformed list.
std::optional<GitHubReleaseInfo> selectLatestLinuxRelease(const std::string& body);

// The code-host path's steps, open for tests.
std::optional<std::pair<std::string, std::string>> latestTagFromReleasePage(
    const CancelPtr& cancel);
std::optional<GitHubReleaseInfo> releaseFromAssetNames(const std::string& tag,
                                                       const std::string& pageURL,
                                                       const CancelPtr& cancel);
std::optional<GitHubReleaseInfo> fetchFromGitHub(const SemanticVersion& currentVersion,
                                                 const CancelPtr& cancel);

// Downloads the release's archive into the staging folder, checks its size and SHA-256 and
// gives its path. `progress` (received, total) may be called from any thread.
using Progress = std::function<void(int64_t received, int64_t total)>;
std::filesystem::path downloadPackage(const GitHubReleaseInfo& release, const Progress& progress,
                                      const CancelPtr& cancel);
// $XDG_CACHE_HOME/tovakri.zavo.settings/updates (~/.cache when unset).
std::filesystem::path stagingFolder();
// The most bytes an installer download takes, whatever the release or the server announce
// (512 MiB); tests lower it.
int64_t packageCeiling();
void setPackageCeilingForTesting(int64_t bytes);

}  // namespace AppUpdater
}  // namespace zavo::update
