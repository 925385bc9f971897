#pragma once

#include <QDBusConnection>
#include <QObject>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "update/app_updater.h"
#include "update/update_endpoints.h"

namespace zavo::platform {
class Loop;
class Observation;
}  // namespace zavo::platform

namespace zavo::frontend {

// The updater shared with the settings program (addresses, notices, the running version).
namespace AppUpdater = zavo::update::AppUpdater;

// The input method's background update watcher: a few times a day it asks the updater for the
// newest release, records it in the state file shared with the settings program, shows one
// desktop notification per new version (again at most every three days) and keeps the release
// the input menu offers. Main loop only; the fetch runs on a worker thread.
class UpdateNotifier : public QObject {
  Q_OBJECT
 public:
  using Release = update::GitHubReleaseInfo;
  struct Services {
    platform::Loop* loop = nullptr;  // timers and results; the main loop when null
    std::function<update::WallTime()> now;
    std::function<std::optional<Release>(const update::SemanticVersion&, const update::CancelPtr&)> fetch;
    std::function<void()> announce;    // the state-changed notice to the settings program
    std::function<void()> openUpdate;  // opens the settings program at its update sheet
    std::function<update::SemanticVersion()> currentVersion;
    // Where org.freedesktop.Notifications and org.freedesktop.login1 are reached.
    std::optional<QDBusConnection> notificationsBus;
    std::optional<QDBusConnection> loginBus;
  };

  static constexpr double kPeriodicInterval = 21600;
  static constexpr double kWakeInterval = 7200;
  static constexpr double kRenotifyAfter = 259200;

  UpdateNotifier();
  explicit UpdateNotifier(Services services);
  ~UpdateNotifier() override;
  static UpdateNotifier& shared();

  // Once per process; later calls do nothing.
  void start(const std::filesystem::path& userDataDir);
  void refreshCachedBadge();
  // The release the input menu offers as its first item, or none.
  const std::optional<Release>& availableRelease() const { return availableRelease_; }
  void setAvailableReleaseForTesting(std::optional<Release> r) { availableRelease_ = std::move(r); }

  // Starts a background check when one is due and none runs.
  void checkIfDue(double interval);
  bool checkRunning() const { return running_; }
  bool started() const { return started_; }

 private slots:
  void onActionInvoked(uint id, const QString& action);
  void onPrepareForSleep(bool sleeping);

 private:
  void handleResult(const std::optional<Release>& latest);
  void deliverSystemNotification(const Release& release);
  void scheduleHourly();
  void loadRoutePreferences();
  platform::Loop& loop() const;

  Services services_;
  bool started_ = false;
  bool running_ = false;
  std::optional<std::filesystem::path> userDataDir_;
  std::optional<Release> availableRelease_;
  std::map<uint, std::string> shown_;  // notification id → "zavo.update.<version>"
  std::unique_ptr<platform::Observation> stateObserver_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace zavo::frontend
