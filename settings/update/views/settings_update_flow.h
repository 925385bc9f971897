#pragma once

#include <QPointer>
#include <future>
#include <filesystem>
#include <functional>
#include <optional>
#include <memory>
#include <string>

#include "settings/ui/page_services.h"
#include "update/app_updater.h"
#include "update/update_state.h"

namespace zavo::platform {
class Observation;
}

namespace zavo::settings {

// The settings program's update flow: checks, the phase the sheet and the section show, the
// download, and the state file shared with the input method. Main thread only; the fetch and the
// download run on worker threads and come back to the main thread before they touch anything.
// Every published member announces itself through changed().
class SettingsUpdateFlow : public UpdateService {
  Q_OBJECT
 public:
  using Release = update::GitHubReleaseInfo;
  struct Services {
    // The newest release; runs on a worker thread.
    std::function<std::optional<Release>(const update::SemanticVersion&, const update::CancelPtr&)> fetch;
    // The archive's path; runs on a worker thread.
    std::function<std::filesystem::path(const Release&, const update::AppUpdater::Progress&,
                                        const update::CancelPtr&)>
        download;
    // Posts the state-changed notice to the input method.
    std::function<void()> announce;
    // Hands the verified archive to the desktop's file opener.
    std::function<void(const std::filesystem::path&)> openFile;
    std::function<update::WallTime()> now;
    std::function<update::SemanticVersion()> currentVersion;
  };
  static Services standardServices();

  explicit SettingsUpdateFlow(std::filesystem::path userDataDir, Services services = standardServices());
  ~SettingsUpdateFlow() override;

  const update::UpdateState& updateState() const { return updateState_; }
  const update::UpdatePhase& updatePhase() const { return updatePhase_; }
  const std::optional<Release>& lastUpdateRelease() const { return lastUpdateRelease_; }
  const std::optional<std::string>& updatePreviewNote() const { return updatePreviewNote_; }
  bool isUpdatePreview() const { return isUpdatePreview_; }
  std::optional<Release> updateSheetRelease() const;
  // The release to offer for the published state (cached, newer, not skipped).
  std::optional<Release> availableRelease() const { return offerable(updateState_); }
  update::SemanticVersion runningVersion() const { return services_.currentVersion(); }

  void reloadUpdateState();
  void setAutoCheckUpdates(bool on);
  void checkForUpdatesQuietlyIfDue();
  void checkForUpdates();
  void downloadAndInstallUpdate(const Release& release);
  void cancelUpdateDownload();
  void skipAvailableUpdate(const Release& release);
  void showUpdatePreview();
  void openReleasesPage();
  void openURL(const std::string& url);
  void reopenInstaller();

  // ---- what the window reads through UpdateService
  std::optional<std::string> availableUpdate(const SettingsStore& store) const override;
  std::string currentVersion() const override;
  void showUpdatePreview(SettingsStore& store) override;
  void checkQuietlyIfDue(SettingsStore& store) override;
  void probeRoutesIfNeeded(double maxAgeSeconds) override;

 private:
  struct Task;
  std::optional<Release> offerable(const update::UpdateState& state) const;
  bool busy() const;
  void setPhase(update::UpdatePhase phase);
  void announce();
  void recordResult(const std::optional<Release>& latest, bool manual);
  void cancelTask();
  void endPreviewOnceClosed();

  std::filesystem::path userDataDir_;
  Services services_;
  update::UpdateState updateState_;
  update::UpdatePhase updatePhase_;
  std::optional<Release> lastUpdateRelease_;
  std::optional<std::string> updatePreviewNote_;
  bool isUpdatePreview_ = false;
  update::CancelPtr updateTask_;  // the running manual check or download; at most one
  std::shared_future<void> downloadDone_;  // ready once the last download's thread is done with it
  // The route probe the window starts before the quiet check; the check waits for it.
  std::shared_future<void> probe_;
  std::unique_ptr<platform::Observation> stateObserver_;
};

}  // namespace zavo::settings
