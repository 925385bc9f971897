#include "frontend/updates/update_notifier.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QVariantMap>
#include <atomic>
#include <mutex>

#include "platform/runtime/test_loop.h"
#include "update/update_state.h"

namespace zavo::frontend {

// A desktop notification server on its own bus connection, recording what it was asked to show.
class FakeNotifications : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
 public:
  // The object is registered before the name, so a call that reaches the name finds its object
  // there.
  explicit FakeNotifications(const QString& name) : bus_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, name)) {
    bus_.registerObject(QStringLiteral("/org/freedesktop/Notifications"), this, QDBusConnection::ExportAllSlots);
    bus_.registerService(QStringLiteral("org.freedesktop.Notifications"));
  }
  // Gives the well-known name back, so that the next test's server can own it.
  ~FakeNotifications() override {
    bus_.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
    QDBusConnection::disconnectFromBus(bus_.name());
  }
  // Takes any id, including ones Notify never handed out, so tests can imitate a click on another
  // program's notice.
  void invoke(uint id, const QString& action) {
    auto signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                             QStringLiteral("org.freedesktop.Notifications"),
                                             QStringLiteral("ActionInvoked"));
    signal << id << action;
    bus_.send(signal);
  }
  std::vector<QString> summaries;
  std::vector<QStringList> actions;

 public slots:
  uint Notify(const QString&, uint, const QString&, const QString& summary, const QString&,
              const QStringList& acts, const QVariantMap&, int) {
    summaries.push_back(summary);
    actions.push_back(acts);
    // Counted after the push, so the first notice gets id 101 and the second 102; the click test
    // relies on that.
    return static_cast<uint>(100 + summaries.size());
  }

 private:
  QDBusConnection bus_;
};

// logind's sleep signal, from the owner of org.freedesktop.login1.
class FakeLogin : public QObject {
  Q_OBJECT
 public:
  FakeLogin() : bus_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("login"))) {
    bus_.registerService(QStringLiteral("org.freedesktop.login1"));
  }
  ~FakeLogin() override { QDBusConnection::disconnectFromBus(bus_.name()); }
  // As logind does it: true before the machine sleeps, false once it is awake again.
  void prepareForSleep(bool sleeping) {
    auto signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                             QStringLiteral("org.freedesktop.login1.Manager"),
                                             QStringLiteral("PrepareForSleep"));
    signal << sleeping;
    bus_.send(signal);
  }

 private:
  QDBusConnection bus_;
};

namespace {

using update::GitHubReleaseInfo;
using update::UpdateState;
using update::WallTime;

// Qt keeps references to argc and argv for as long as the application lives, hence the statics.
// The object is made once and left alive, because every test in the process shares it.
QCoreApplication& app() {
  static int argc = 1;
  static char name[] = "update-notifier-test";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* a = new QCoreApplication(argc, argv);
  return *a;
}

GitHubReleaseInfo release(update::SemanticVersion v) {
  GitHubReleaseInfo r;
  r.tagName = "linux-v" + v.description();
  r.version = v;
  r.title = r.tagName;
  r.htmlURL = "https://github.com/tovakri/zavo/releases/tag/" + r.tagName;
  r.assetName = "zavo-linux-v" + v.description() + ".tar.gz";
  r.assetURL = "https://github.com/tovakri/zavo/releases/download/x/" + r.assetName;
  return r;
}

struct Notifier : ::testing::Test {
  void SetUp() override {
    // D-Bus delivery needs the application object, so it comes before the first connection.
    app();
    dir = std::filesystem::temp_directory_path() / ("zavo-notifier-" + std::to_string(::getpid()) + "-" +
                                                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    notifications = std::make_unique<FakeNotifications>(QStringLiteral("fake-notifications"));
  }
  void TearDown() override {
    // The notifier goes first, while its server and folder still exist. Tasks it left in the loop
    // find their weak pointer expired and do nothing.
    notifier.reset();
    notifications.reset();
    std::filesystem::remove_all(dir);
  }
  // The lambdas read the fixture's fields when they are called, so a test can change now, current
  // or latest after this and the next check sees it.
  void make() {
    UpdateNotifier::Services s;
    s.loop = &loop;
    s.now = [this] { return now; };
    s.fetch = [this](const update::SemanticVersion&, const update::CancelPtr&) {
      std::unique_lock<std::mutex> lock(mutex);
      // Counted before the wait, which lets a test see that a held fetch has begun.
      ++fetches;
      cv.wait(lock, [&] { return !hold; });
      if (fail) throw std::runtime_error("offline");
      return latest;
    };
    s.announce = [this] { ++announces; };
    s.openUpdate = [this] { ++opened; };
    s.currentVersion = [this] { return current; };
    s.notificationsBus = QDBusConnection::sessionBus();
    // Login signals are taken from the session bus too, where FakeLogin sends them, so the tests
    // need no system bus.
    s.loginBus = QDBusConnection::sessionBus();
    notifier = std::make_unique<UpdateNotifier>(s);
  }
  // Runs the loop's ready tasks and the bus until `done` or two seconds.
  bool pump(const std::function<bool()>& done) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 2000) {
      // Both are needed in each round: the loop runs the results posted by the worker, Qt delivers
      // the D-Bus messages and replies.
      loop.run_ready();
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      if (done()) return true;
    }
    return done();
  }
  void settle() {
    pump([] { return false; });
  }
  // Waits for the running check (if any) to be recorded.
  void finish_check() {
    // checkRunning() turns false inside the task that records the result. The short settle
    // afterwards gives the bus time to carry a notice that the same task sent.
    pump([&] { return !notifier->checkRunning(); });
    settle_short();
  }
  // Runs for a fixed 100 ms, for the cases where nothing is expected and there is no condition to
  // wait for.
  void settle_short() {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 100) {
      loop.run_ready();
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
  }
  // Starts from a default state and not from the stored one, so whatever edit doesn't set is reset
  // in the file.
  void state_with(std::function<void(UpdateState&)> edit) {
    UpdateState s;
    edit(s);
    s.save(dir);
  }
  UpdateState state() { return UpdateState::load(dir); }

  std::filesystem::path dir;
  platform::TestLoop loop;
  // A whole number of seconds, as the state file keeps no more; dates read back can then be
  // compared for equality.
  WallTime now = WallTime(std::chrono::seconds(1'750'000'000));
  update::SemanticVersion current{1, 3, 9};
  std::optional<GitHubReleaseInfo> latest;
  std::mutex mutex;
  std::condition_variable cv;
  bool hold = false;
  bool fail = false;
  // Atomic because the fetch counts on the worker thread while the test reads on its own.
  std::atomic<int> fetches{0}, announces{0}, opened{0};
  std::unique_ptr<FakeNotifications> notifications;
  std::unique_ptr<UpdateNotifier> notifier;
};

// Until start() has given it a folder the notifier neither reads the state nor fetches, even with
// a cached 2.0.0 that is newer than the running 1.3.9.
TEST_F(Notifier, NothingBeforeStart) {
  make();
  state_with([&](UpdateState& s) { s.cachedLatest = release({2, 0, 0}); });
  notifier->refreshCachedBadge();
  notifier->checkIfDue(0);
  EXPECT_FALSE(notifier->availableRelease());
  EXPECT_EQ(fetches.load(), 0);
}

TEST_F(Notifier, TriggersAndIntervals) {
  make();
  // One second short of the 21600 s periodic interval, yet well past the 7200 s used after a wake.
  state_with([&](UpdateState& s) { s.lastCheckedAt = now - std::chrono::seconds(21599); });
  latest = release({1, 3, 9});
  notifier->start(dir);
  const size_t timers = loop.pending();
  notifier->start(dir);  // a second start installs nothing
  EXPECT_EQ(loop.pending(), timers);
  loop.advance(platform::Millis(30'000));  // the first check: 21599 s is not due
  settle_short();
  EXPECT_EQ(fetches.load(), 0);

  FakeLogin login;
  // Going to sleep must schedule nothing; only the false that follows posts the delayed check.
  login.prepareForSleep(true);
  login.prepareForSleep(false);
  // The signal has to arrive before the loop's time moves, or there would be no 15 s timer yet to
  // fire.
  settle_short();
  loop.advance(platform::Millis(15'000));  // the wake check uses two hours
  finish_check();
  EXPECT_EQ(fetches.load(), 1);
  EXPECT_EQ(state().lastCheckedAt, now);
  EXPECT_EQ(announces.load(), 1);
  EXPECT_TRUE(notifications->summaries.empty());  // the same version as the running one
  EXPECT_FALSE(notifier->availableRelease());

  // 21600 s later the hourly timer's check is due.
  now += std::chrono::seconds(21600);
  // Loop time and the wall clock are separate. This hour takes the loop from 45 s to 3645 s, past
  // the hourly timer, while now decides whether the check is due: an age of exactly 21600 is no
  // longer below the interval.
  loop.advance(platform::Millis(3'600'000));
  finish_check();
  EXPECT_EQ(fetches.load(), 2);

  // A last check in the future counts as due.
  state_with([&](UpdateState& s) { s.lastCheckedAt = now + std::chrono::hours(48); });
  // The age is -172800 s here, and a negative age doesn't hold the check back.
  notifier->checkIfDue(UpdateNotifier::kPeriodicInterval);
  finish_check();
  EXPECT_EQ(fetches.load(), 3);
  // Automatic checks off: nothing.
  state_with([](UpdateState& s) { s.autoCheckEnabled = false; });
  // Even an interval of 0 doesn't override the switch.
  notifier->checkIfDue(0);
  finish_check();
  EXPECT_EQ(fetches.load(), 3);
}

TEST_F(Notifier, NoticesAtMostEveryThreeDays) {
  make();
  notifier->start(dir);
  latest = release({1, 4, 0});
  // No check is on record yet, so this one is due whatever the interval.
  notifier->checkIfDue(UpdateNotifier::kPeriodicInterval);
  ASSERT_TRUE(pump([&] { return notifications->summaries.size() == 1; }));
  EXPECT_EQ(notifications->summaries[0], QStringLiteral("Zavo 有新版本 v1.4.0"));
  EXPECT_TRUE(notifications->actions[0].contains(QStringLiteral("default")));
  EXPECT_EQ(state().lastNotifiedVersion, "1.4.0");
  EXPECT_EQ(notifier->availableRelease()->version, (update::SemanticVersion{1, 4, 0}));

  // Clicking the notice opens the settings program; an unknown id does nothing.
  notifications->invoke(999, QStringLiteral("default"));
  notifications->invoke(101, QStringLiteral("default"));
  ASSERT_TRUE(pump([&] { return opened.load() == 1; }));
  settle_short();
  EXPECT_EQ(opened.load(), 1);

  // 71 hours are 255600 s, below the 259200 s limit, so the check runs without a notice. It leaves
  // the notice date alone, and one more hour makes exactly 259200 s, which is enough.
  now += std::chrono::hours(71);
  notifier->checkIfDue(0);
  finish_check();
  EXPECT_EQ(notifications->summaries.size(), 1u);
  now += std::chrono::hours(1);
  notifier->checkIfDue(0);
  ASSERT_TRUE(pump([&] { return notifications->summaries.size() == 2; }));

  // A different version an hour after a notice: at once.
  now += std::chrono::hours(1);
  // The three days count per version, so another version number isn't held back by the last
  // notice.
  latest = release({2, 0, 0});
  notifier->checkIfDue(0);
  ASSERT_TRUE(pump([&] { return notifications->summaries.size() == 3; }));
}

TEST_F(Notifier, SkippedVersionsAndNumericComparison) {
  make();
  notifier->start(dir);
  state_with([](UpdateState& s) { s.skippedVersion = "1.4.0"; });
  latest = release({1, 4, 0});
  notifier->checkIfDue(0);
  finish_check();
  EXPECT_TRUE(notifications->summaries.empty());
  EXPECT_FALSE(notifier->availableRelease());
  // Skipping holds for the exact version 1.4.0, and 1.4.1 is announced again.
  latest = release({1, 4, 1});
  notifier->checkIfDue(0);
  ASSERT_TRUE(pump([&] { return notifications->summaries.size() == 1; }));
  EXPECT_TRUE(notifier->availableRelease());

  // Compared as text, "1.9.0" would sort after "1.10.0"; as numbers 9 is below 10 and there is no
  // update.
  current = {1, 10, 0};
  latest = release({1, 9, 0});
  notifier->checkIfDue(0);
  finish_check();
  EXPECT_EQ(notifications->summaries.size(), 1u);
  EXPECT_FALSE(notifier->availableRelease());

  latest.reset();  // no release: the cache goes
  notifier->checkIfDue(0);
  finish_check();
  EXPECT_FALSE(state().cachedLatest);
}

TEST_F(Notifier, ChecksNeverOverlap) {
  make();
  notifier->start(dir);
  // Keeps the worker inside the fetch, so the check is still running when the next two calls come.
  hold = true;
  latest = release({1, 4, 0});
  notifier->checkIfDue(0);
  ASSERT_TRUE(pump([&] { return fetches.load() == 1; }));
  // The attempt is on record while the fetch still runs.
  EXPECT_EQ(state().lastCheckedAt, now);
  // With interval 0 both calls would be due; the running check alone turns them away.
  notifier->checkIfDue(0);
  notifier->checkIfDue(0);
  {
    std::lock_guard<std::mutex> lock(mutex);
    hold = false;
  }
  cv.notify_all();
  finish_check();
  EXPECT_EQ(fetches.load(), 1);
  EXPECT_EQ(announces.load(), 1);
}

TEST_F(Notifier, AFailedCheckKeepsTheEarlierDate) {
  make();
  notifier->start(dir);
  // Seven hours are 25200 s, past the periodic interval, so the check runs and its fetch throws.
  const WallTime earlier = now - std::chrono::hours(7);
  state_with([&](UpdateState& s) { s.lastCheckedAt = earlier; });
  fail = true;
  notifier->checkIfDue(UpdateNotifier::kPeriodicInterval);
  finish_check();
  EXPECT_EQ(fetches.load(), 1);
  // The attempt's date was written before the fetch and has been taken back. No announcement
  // follows, since a failure doesn't reach handleResult.
  EXPECT_EQ(state().lastCheckedAt, earlier);
  EXPECT_EQ(announces.load(), 0);
}

}  // namespace
}  // namespace zavo::frontend

#include "update_notifier_test.moc"
