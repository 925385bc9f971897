/*
 * Decides when to look for a newer release and what to do with the answer. Timers and the wake
 * signal all lead to checkIfDue, which reads the state file, marks the attempt and fetches on a
 * detached thread. The result is posted back to the loop, where it is written to the file,
 * announced and, when due, shown as a desktop notification whose click opens the update page. The
 * state file is loaded afresh at each step because the settings program writes it too. Members are
 * touched on the loop's thread alone, and posted tasks first check alive_, as they can outlive the
 * object.
 */
#include "frontend/updates/update_notifier.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>
#include <thread>

#include "frontend/app/zavo_app.h"
#include "platform/log/log.h"
#include "platform/notify/notify.h"
#include "platform/runtime/loop.h"
#include "update/app_updater_error.h"
#include "update/network_routes.h"

namespace zavo::frontend {
namespace {

constexpr const char* kNotifications = "org.freedesktop.Notifications";
constexpr const char* kNotificationsPath = "/org/freedesktop/Notifications";
constexpr const char* kLogin = "org.freedesktop.login1";
constexpr const char* kLoginPath = "/org/freedesktop/login1";
constexpr const char* kLoginManager = "org.freedesktop.login1.Manager";

const platform::Logger& log() {
  static const platform::Logger logger(kBundleIdentifier, "updater");
  return logger;
}

// Negative when later is in fact the earlier of the two; the callers test for that to spot dates
// in the future.
double seconds_between(update::WallTime later, update::WallTime earlier) {
  return std::chrono::duration<double>(later - earlier).count();
}

}  // namespace

UpdateNotifier::UpdateNotifier() : UpdateNotifier(Services{}) {}

// Fills in just the functions left empty, so a caller can replace some and keep the rest. A
// missing loop or bus is resolved where it is used, and constructing a notifier touches neither.
UpdateNotifier::UpdateNotifier(Services services) : services_(std::move(services)) {
  if (!services_.now) services_.now = [] { return std::chrono::system_clock::now(); };
  if (!services_.fetch)
    services_.fetch = [](const update::SemanticVersion& v, const update::CancelPtr& c) {
      return update::AppUpdater::fetchLatestRelease(v, c);
    };
  if (!services_.announce)
    services_.announce = [] {
      (void)platform::DistributedCenter::post(update::AppUpdater::stateChangedNotification);
    };
  if (!services_.openUpdate) services_.openUpdate = [] { ZavoApp::openSettingsApp(true); };
  if (!services_.currentVersion) services_.currentVersion = [] { return update::AppUpdater::currentVersion(); };
}

// Defined here because the header only forward-declares Observation, and destroying the unique_ptr
// to it needs the full type.
UpdateNotifier::~UpdateNotifier() = default;

UpdateNotifier& UpdateNotifier::shared() {
  // Not deleted, so no static destruction at exit can take it away from code still using it.
  static UpdateNotifier* notifier = new UpdateNotifier();  // for the life of the process
  return *notifier;
}

platform::Loop& UpdateNotifier::loop() const {
  return services_.loop ? *services_.loop : platform::main_loop();
}

void UpdateNotifier::start(const std::filesystem::path& userDataDir) {
  if (started_) return;
  started_ = true;
  userDataDir_ = userDataDir;
#ifdef ZAVO_UPDATE_TEST_ENDPOINTS
  // Only builds made with test endpoints read the table from the environment (loopback only).
  update::load_update_endpoints_from_environment();
#endif
  loadRoutePreferences();
  // Offers a release cached by an earlier run at once, without waiting for the network.
  refreshCachedBadge();

  stateObserver_ = platform::DistributedCenter::observe(
      update::AppUpdater::stateChangedNotification, [this, alive = std::weak_ptr<int>(alive_)](const std::string&) {
        if (alive.lock()) refreshCachedBadge();
      });
  // Only the owners of these well-known names are listened to.
  QDBusConnection notifications = services_.notificationsBus.value_or(QDBusConnection::sessionBus());
  // Without a bus only its signals are lost; the timed checks below still work.
  if (notifications.isConnected())
    notifications.connect(QString::fromLatin1(kNotifications), QString::fromLatin1(kNotificationsPath),
                          QString::fromLatin1(kNotifications), QStringLiteral("ActionInvoked"), this,
                          SLOT(onActionInvoked(uint, QString)));
  QDBusConnection login = services_.loginBus.value_or(QDBusConnection::systemBus());
  if (login.isConnected())
    login.connect(QString::fromLatin1(kLogin), QString::fromLatin1(kLoginPath), QString::fromLatin1(kLoginManager),
                  QStringLiteral("PrepareForSleep"), this, SLOT(onPrepareForSleep(bool)));

  // A task can't be withdrawn from the loop here, so it holds a weak pointer and uses this only
  // when lock() succeeds.
  std::weak_ptr<int> alive = alive_;
  loop().post_after(platform::Millis(30'000), [this, alive] {
    if (alive.lock()) checkIfDue(kPeriodicInterval);
  });
  scheduleHourly();
}

// Each run posts the next one. Ticking hourly against a six-hour interval lets a check start
// within about an hour of being due: after a wake check at 10:30, with ticks on the hour, 16:00 is
// too early and 17:00 runs it.
void UpdateNotifier::scheduleHourly() {
  std::weak_ptr<int> alive = alive_;
  loop().post_after(platform::Millis(3'600'000), [this, alive] {
    if (!alive.lock()) return;
    checkIfDue(kPeriodicInterval);
    scheduleHourly();
  });
}

void UpdateNotifier::onPrepareForSleep(bool sleeping) {
  if (sleeping) return;  // the wake is PrepareForSleep(false)
  std::weak_ptr<int> alive = alive_;
  loop().post_after(platform::Millis(15'000), [this, alive] {
    // The shorter interval applies after a wake: three hours since the last check are enough, one
    // hour is not.
    if (alive.lock()) checkIfDue(kWakeInterval);
  });
}

// Runs at start and again before each fetch, so a preference changed in between is picked up.
void UpdateNotifier::loadRoutePreferences() {
  // The input method never probes: the order follows the preference alone.
  if (userDataDir_) update::NetworkRoutes::shared().configure(*userDataDir_);
}

// Works from the state file and the running version alone, with no network. Before start() there
// is no folder and the call does nothing.
void UpdateNotifier::refreshCachedBadge() {
  if (!userDataDir_) return;
  availableRelease_ = update::AppUpdater::hasAvailableUpdate(update::UpdateState::load(*userDataDir_),
                                                             services_.currentVersion());
}

void UpdateNotifier::checkIfDue(double interval) {
  if (!userDataDir_) return;
  // One check at a time: overlapping triggers would race on the state file and the notices.
  if (running_) return;
  const auto state = update::UpdateState::load(*userDataDir_);
  if (!state.autoCheckEnabled) return;
  if (state.lastCheckedAt) {
    const double age = seconds_between(services_.now(), *state.lastCheckedAt);
    // A future date (clock set back, edited file) counts as due instead of blocking for good.
    if (age >= 0 && age < interval) return;
  }
  loadRoutePreferences();
  // Set before the thread starts and cleared by the task it posts back. Both happen on the loop's
  // thread, so a plain bool is enough.
  running_ = true;
  // The attempt is on record before the fetch: a fetch that ends the process is not retried
  // 30 s after every start. A fetch that fails cleanly puts the earlier date back.
  const auto previous = state.lastCheckedAt;
  // Whole seconds: the state file keeps no more, so the date read back compares equal.
  const update::WallTime attempt = std::chrono::floor<std::chrono::seconds>(services_.now());
  {
    auto marked = state;
    marked.lastCheckedAt = attempt;
    marked.save(*userDataDir_);
  }
  // The worker gets copies, and the loop is looked up here, so that it needs no member of the
  // notifier, which may be gone before the fetch ends.
  auto fetch = services_.fetch;
  const auto current = services_.currentVersion();
  platform::Loop* target = &loop();
  std::weak_ptr<int> alive = alive_;
  std::thread([this, fetch, current, target, alive, previous, attempt] {
    std::optional<Release> latest;
    std::exception_ptr error;
    try {
      latest = fetch(current, nullptr);
    } catch (...) {
      // An exception leaving a thread function would end the process, so it is carried to the loop
      // and handled there.
      error = std::current_exception();
    }
    target->post([this, alive, latest, error, previous, attempt] {
      // Tested on the loop's thread and not in the worker, where the notifier could disappear
      // right after the test.
      if (!alive.lock()) return;
      // Cleared before the two outcomes part, so a failed check doesn't block later ones.
      running_ = false;
      if (error) {
        auto now_state = update::UpdateState::load(*userDataDir_);
        // Puts the old date back only if the file still holds this attempt's mark. Another date
        // means someone else recorded a check meanwhile, and that one stays. If no check had been
        // recorded before, the date becomes empty again.
        if (now_state.lastCheckedAt == attempt) {
          now_state.lastCheckedAt = previous;
          now_state.save(*userDataDir_);
        }
        log().debug("Background update check skipped: %s", update::localized_description(error).c_str());
        return;
      }
      handleResult(latest);
    });
  }).detach();
}

void UpdateNotifier::handleResult(const std::optional<Release>& latest) {
  if (!userDataDir_) return;
  // Loaded again instead of reusing the copy from before the fetch, so a version skipped while it
  // ran is respected and not overwritten.
  auto state = update::UpdateState::load(*userDataDir_);
  const auto now = services_.now();
  const auto current = services_.currentVersion();
  state.lastCheckedAt = now;
  // An empty result clears the cached release as well.
  state.cachedLatest = latest;
  bool notify = false;
  if (latest && current < latest->version) {
    const std::string text = latest->version.description();
    const bool skipped = state.skippedVersion && *state.skippedVersion == text;
    // The same version again within 259200 s counts as recent: after 71 hours yes, after 72 no. A
    // notice date in the future gives a negative age and doesn't silence the notice.
    const bool recently = state.lastNotifiedVersion && *state.lastNotifiedVersion == text && state.lastNotifiedAt &&
                          seconds_between(now, *state.lastNotifiedAt) < kRenotifyAfter &&
                          seconds_between(now, *state.lastNotifiedAt) >= 0;
    notify = !skipped && !recently;
  }
  if (notify) {
    state.lastNotifiedVersion = latest->version.description();
    state.lastNotifiedAt = now;
  }
  // Saved before announcing, because whoever receives the announcement reads the file again.
  state.save(*userDataDir_);
  availableRelease_ = update::AppUpdater::hasAvailableUpdate(state, current);
  if (services_.announce) services_.announce();
  if (notify) deliverSystemNotification(*latest);
}

void UpdateNotifier::deliverSystemNotification(const Release& release) {
  const std::string version = release.version.description();
  QDBusConnection bus = services_.notificationsBus.value_or(QDBusConnection::sessionBus());
  QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(kNotifications),
                                                     QString::fromLatin1(kNotificationsPath),
                                                     QString::fromLatin1(kNotifications), QStringLiteral("Notify"));
  // In order: program name, 0 for a new notice instead of replacing one, no icon, title, body, the
  // actions as pairs of key and label, no hints, and -1 for the server's own timeout.
  call << QStringLiteral("Zavo") << uint(0) << QString() << tr("Zavo 有新版本 v") + QString::fromStdString(version)
       << tr("点击查看更新说明并下载安装。") << QStringList{QStringLiteral("default"), tr("查看")} << QVariantMap()
       << int(-1);
  // Asynchronous, so a slow notification server doesn't stall the loop. As a child of this object
  // the watcher is destroyed with it.
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
  const std::string identifier = "zavo.update." + version;
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, identifier](QDBusPendingCallWatcher* w) {
    QDBusPendingReply<uint> reply = *w;
    if (reply.isError()) {
      log().debug("Notification delivery failed: %s", reply.error().message().toUtf8().constData());
    } else {
      // The server chooses the id, so the notice can be matched to a click only once this reply is
      // in.
      shown_[reply.value()] = identifier;
    }
    // Deleted later because it is still emitting the signal being handled.
    w->deleteLater();
  });
}

// The server signals clicks on every program's notices, so ids that aren't in shown_ are ignored,
// as are actions other than "default".
void UpdateNotifier::onActionInvoked(uint id, const QString& action) {
  auto it = shown_.find(id);
  if (it == shown_.end() || action != QLatin1String("default")) return;
  if (it->second.rfind("zavo.update.", 0) == 0 && services_.openUpdate) services_.openUpdate();
}

}  // namespace zavo::frontend
