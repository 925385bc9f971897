/*
 * Drives a real SettingsUpdateFlow through checks, downloads, previews and skips, with its
 * services replaced by lambdas that read from and record into one Script. Fetches and downloads
 * run on worker threads, so the Script's mutex guards what they share with the test, and their
 * results reach the flow only while spin_until runs the Qt event loop. The flow reads the state
 * file when it is built, so a test that needs a given state saves it before calling make(). Clock
 * and running version are plain fixture members that a test may change between calls.
 */
#include "settings/update/views/settings_update_flow.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <QApplication>
#include <QElapsedTimer>
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "platform/http/http.h"
#include "update/hedged.h"
#include "update/tests/update_test_support.h"

namespace zavo::settings {
namespace {

using update::GitHubReleaseInfo;
using update::UpdatePhase;
using update::UpdateState;
using update::WallTime;
using update::testing::TempDir;
using Kind = UpdatePhase::Kind;

// One application for the whole process, made on first use and not deleted. argc and argv are
// static because QApplication refers to them for as long as it lives.
QApplication& app() {
  static int argc = 1;
  static char name[] = "update-flow-test";
  static char* argv[] = {name, nullptr};
  static QApplication* a = new QApplication(argc, argv);
  return *a;
}

// Runs the main thread's event loop until done() holds or ms have passed. Worker results are
// delivered by that loop, so a plain sleep would wait in vain. done() is asked once more at the
// end, so a condition met in the last round still counts. With a predicate that is always false it
// simply lets events run for a fixed time.
bool spin_until(const std::function<bool()>& done, int ms = 20000) {
  app();
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  return done();
}

// Derives every name from the version: {1, 9, 0} gives the tag "linux-v1.9.0" and the asset
// "zavo-linux-v1.9.0.tar.gz". The hash only has the length of a SHA-256 in hex; the scripted
// download returns a path without writing or checking a file.
GitHubReleaseInfo release(update::SemanticVersion v) {
  GitHubReleaseInfo r;
  r.tagName = "linux-v" + v.description();
  r.version = v;
  r.title = r.tagName;
  r.htmlURL = "https://github.com/tovakri/zavo/releases/tag/" + r.tagName;
  r.assetName = "zavo-linux-v" + v.description() + ".tar.gz";
  r.assetURL = "https://github.com/tovakri/zavo/releases/download/" + r.tagName + "/" + r.assetName;
  // The total a download shows before its first progress report, as in downloading(r, 0, 1000).
  r.assetSize = 1000;
  r.assetSHA256 = std::string(64, 'a');
  return r;
}

// A scripted updater: answers, failures and downloads the test controls.
struct Script {
  std::mutex mutex;  // guards everything below
  std::condition_variable cv;
  std::optional<GitHubReleaseInfo> latest;
  bool fetch_fails = false;
  int fetches = 0;
  int announces = 0;
  std::vector<std::filesystem::path> opened;
  int downloads = 0;
  bool hold_downloads = false;  // a download waits until cancelled or released
  std::vector<update::AppUpdater::Progress> progress;
};

// The services capture this fixture, so a flow must be destroyed before it. The tests keep the
// flow in a local variable, which goes at the end of the test body.
struct FlowFixture : ::testing::Test {
  void SetUp() override {
    app();
    // A fixed moment, so that lastCheckedAt can be compared with now for equality.
    now = WallTime(std::chrono::seconds(1'750'000'000));
  }
  std::unique_ptr<SettingsUpdateFlow> make() {
    SettingsUpdateFlow::Services s;
    s.fetch = [this](const update::SemanticVersion&, const update::CancelPtr&) {
      std::lock_guard<std::mutex> lock(script.mutex);
      // Counted before the failure is thrown, so a failed fetch counts as well.
      ++script.fetches;
      if (script.fetch_fails) throw platform::http::Error(platform::http::ErrorCode::timed_out, "t");
      return script.latest;
    };
    s.download = [this](const GitHubReleaseInfo& r, const update::AppUpdater::Progress& p,
                        const update::CancelPtr& cancel) {
      std::unique_lock<std::mutex> lock(script.mutex);
      // The number is taken under the same lock as the push below, so download n has its callback
      // at progress[n - 1] and n in its package name.
      const int n = ++script.downloads;
      script.progress.push_back(p);
      script.cv.notify_all();
      if (script.hold_downloads) {
        // Cancelling does not by itself notify script.cv, so this wake does. It takes the mutex
        // first; otherwise the notice could fall between the wait's look at the predicate and its
        // sleep, and be lost.
        const uint64_t wake = cancel->add_wake([this] {
          std::lock_guard<std::mutex> l(script.mutex);
          script.cv.notify_all();
        });
        script.cv.wait(lock, [&] { return cancel->cancelled() || !script.hold_downloads; });
        // The wake takes this mutex too, so the lock is given up before the wake is removed; the
        // removal then cannot block on a wake that is itself waiting for the lock.
        lock.unlock();
        cancel->remove_wake(wake);
        // A cancelled download ends with an exception and yields no path; a released one goes on
        // to return its package.
        if (cancel->cancelled()) update::ReleaseMirror::throwCancellation();
      }
      return dir.path / ("package-" + std::to_string(n) + "-" + r.assetName);
    };
    s.announce = [this] {
      std::lock_guard<std::mutex> lock(script.mutex);
      ++script.announces;
    };
    s.openFile = [this](const std::filesystem::path& f) {
      std::lock_guard<std::mutex> lock(script.mutex);
      script.opened.push_back(f);
    };
    // Read through the fixture at each call, so changing now or current affects a flow that
    // already exists.
    s.now = [this] { return now; };
    s.currentVersion = [this] { return current; };
    return std::make_unique<SettingsUpdateFlow>(dir.path, s);
  }
  int fetches() {
    std::lock_guard<std::mutex> lock(script.mutex);
    return script.fetches;
  }
  // Downloads run on their own threads: read what they record under the lock.
  int downloads() {
    std::lock_guard<std::mutex> lock(script.mutex);
    return script.downloads;
  }
  // at() throws if that download has not started, so wait for downloads() to reach download + 1
  // first. The callback is returned by value and called after the lock is gone.
  update::AppUpdater::Progress progressOf(size_t download) {
    std::lock_guard<std::mutex> lock(script.mutex);
    return script.progress.at(download);
  }
  // The notice is needed for a release: a waiting download looks at hold_downloads again only when
  // woken.
  void holdDownloads(bool hold) {
    std::lock_guard<std::mutex> lock(script.mutex);
    script.hold_downloads = hold;
    script.cv.notify_all();
  }
  size_t openedCount() {
    std::lock_guard<std::mutex> lock(script.mutex);
    return script.opened.size();
  }
  void save_state(const UpdateState& s) { s.save(dir.path); }
  UpdateState state() { return UpdateState::load(dir.path); }

  TempDir dir;
  Script script;
  WallTime now;
  update::SemanticVersion current{1, 8, 0};
};

TEST_F(FlowFixture, QuietCheckIsDueAfterAnHour) {
  struct Row {
    const char* name;
    std::optional<double> ago;
    bool autoCheck;
    bool fetches;
  };
  // The limit is inclusive: 3599 seconds after the last check nothing is fetched, at 3600 a check
  // is due.
  const Row rows[] = {
      {"3599 s ago", 3599, true, false},
      {"3600 s ago", 3600, true, true},
      {"never checked", std::nullopt, true, true},
      {"a date in the future counts as due", -7200, true, true},
      {"automatic checks off", std::nullopt, false, false},
  };
  for (const auto& row : rows) {
    script.fetches = 0;
    UpdateState s;
    s.autoCheckEnabled = row.autoCheck;
    // A negative age lies ahead of the clock: -7200 puts the last check two hours after now.
    if (row.ago) s.lastCheckedAt = now - std::chrono::seconds(static_cast<int64_t>(*row.ago));
    save_state(s);
    script.latest = release({1, 9, 0});
    auto flow = make();
    flow->checkForUpdatesQuietlyIfDue();
    if (row.fetches) {
      // Waits for the recorded time and not for the fetch count, which rises on the worker before
      // the result has reached the main thread.
      EXPECT_TRUE(spin_until([&] { return flow->updateState().lastCheckedAt == now; })) << row.name;
      EXPECT_EQ(flow->updatePhase().kind, Kind::available) << row.name;
      EXPECT_FALSE(flow->showUpdateSheet()) << row.name;  // the quiet check never opens the sheet
    } else {
      // There is no event to wait for when nothing should happen, so a fetch gets 100 ms in which
      // it could show itself.
      spin_until([] { return false; }, 100);
      EXPECT_EQ(fetches(), 0) << row.name;
    }
  }
}

// One flow goes through the outcomes in turn, each check starting from the state the last one
// left. Automatic checks are off, which must not stop a manual one.
TEST_F(FlowFixture, ManualChecks) {
  UpdateState s;
  s.autoCheckEnabled = false;
  s.skippedVersion = "1.9.0";
  save_state(s);
  auto flow = make();
  // The skipped version that is still newest is offered again and stays skipped.
  script.latest = release({1, 9, 0});
  flow->checkForUpdates();
  // The phase changes inside the call, before any event runs. The waits below rely on this: an
  // outcome left by the previous check cannot satisfy them.
  EXPECT_EQ(flow->updatePhase().kind, Kind::checking);
  ASSERT_TRUE(spin_until([&] { return flow->updatePhase().kind == Kind::available; }));
  EXPECT_TRUE(flow->showUpdateSheet());
  EXPECT_EQ(state().skippedVersion, "1.9.0");
  EXPECT_EQ(state().lastCheckedAt, now);
  // Another version removes the skip.
  script.latest = release({1, 9, 1});
  flow->checkForUpdates();
  ASSERT_TRUE(spin_until([&] { return flow->updatePhase().kind == Kind::available && flow->updatePhase().release->version.patch == 1; }));
  EXPECT_FALSE(state().skippedVersion);
  // The running version itself: up to date, and cached.
  script.latest = release({1, 8, 0});
  flow->checkForUpdates();
  ASSERT_TRUE(spin_until([&] { return flow->updatePhase().kind == Kind::upToDate; }));
  // The cache holds the newest release even when it is not newer than the running version;
  // offering it is a separate decision.
  EXPECT_EQ(state().cachedLatest->version, (update::SemanticVersion{1, 8, 0}));
  // No release at all: the cache is removed.
  script.latest.reset();
  flow->checkForUpdates();
  ASSERT_TRUE(spin_until([&] { return flow->updatePhase().kind == Kind::upToDate && !state().cachedLatest; }));
  // 1.10.0 running against 1.9.0: not newer.
  current = {1, 10, 0};
  // Compared as numbers, 10 is above 9; compared as text, "1.10.0" would sort before "1.9.0" and
  // the older release would be offered.
  script.latest = release({1, 9, 0});
  flow->checkForUpdates();
  ASSERT_TRUE(spin_until([&] { return flow->updatePhase().kind == Kind::upToDate; }));
  // A failure shows its message.
  script.fetch_fails = true;
  flow->checkForUpdates();
  ASSERT_TRUE(spin_until([&] { return flow->updatePhase().kind == Kind::failed; }));
  // The message follows from the error code; the "t" given to the exception does not appear.
  EXPECT_EQ(flow->updatePhase().message, "请求超时。");
  EXPECT_GE(script.announces, 4);
}

TEST_F(FlowFixture, DownloadsAndCancellation) {
  auto flow = make();
  const auto r = release({1, 9, 0});
  // Set before the download starts, so that it stays in its downloading phase until the test lets
  // it go.
  holdDownloads(true);
  // A quiet check that ends while the download runs writes the state; the phase stays.
  script.latest = release({1, 9, 0});
  flow->checkForUpdatesQuietlyIfDue();
  flow->downloadAndInstallUpdate(r);
  EXPECT_EQ(flow->updatePhase(), UpdatePhase::downloading(r, 0, 1000));
  ASSERT_TRUE(spin_until([&] { return downloads() == 1; }));
  // This test saves no state beforehand, so a check time in the file means that the quiet check
  // has been recorded.
  ASSERT_TRUE(spin_until([&] { return state().lastCheckedAt.has_value(); }));
  // Lets events queued behind that save run, so a phase change that came late would be seen below.
  spin_until([] { return false; }, 50);
  EXPECT_EQ(flow->updatePhase().kind, Kind::downloading);

  // A second download replaces the first: only the second is ready.
  const auto second = release({1, 9, 1});
  flow->downloadAndInstallUpdate(second);
  ASSERT_TRUE(spin_until([&] { return downloads() == 2; }));
  progressOf(0)(500, 1000);  // a late report of the replaced download
  spin_until([] { return false; }, 50);
  // Had the late report been accepted, 500 bytes would show here.
  EXPECT_EQ(flow->updatePhase(), UpdatePhase::downloading(second, 0, 1000));
  progressOf(1)(700, 1000);
  ASSERT_TRUE(spin_until([&] { return flow->updatePhase().received == 700; }));
  holdDownloads(false);
  ASSERT_TRUE(spin_until([&] { return flow->updatePhase().kind == Kind::readyToInstall; }));
  EXPECT_EQ(flow->updatePhase().release, second);
  // One opened file for two started downloads: the replaced one handed nothing over.
  ASSERT_EQ(openedCount(), 1u);
  EXPECT_EQ(script.opened[0].filename().string(), "package-2-zavo-linux-v1.9.1.tar.gz");
  EXPECT_EQ(flow->updateSheetRelease(), second);

  // Cancelling goes back to the offer; a late completion changes nothing.
  holdDownloads(true);
  flow->downloadAndInstallUpdate(second);
  ASSERT_TRUE(spin_until([&] { return downloads() == 3; }));
  flow->cancelUpdateDownload();
  // Read without running the loop: the cancel itself restores the offer and does not wait for the
  // worker to end.
  EXPECT_EQ(flow->updatePhase().kind, Kind::available);  // 1.9.0 is cached and newer
  spin_until([] { return false; }, 100);
  EXPECT_EQ(flow->updatePhase().kind, Kind::available);
  EXPECT_EQ(openedCount(), 1u);
}

// "稍后" closes the preview's sheet: no offer of the sample release is left behind, only what
// the state file offers.
TEST_F(FlowFixture, APreviewClosedLaterLeavesNoOffer) {
  // 1.8.5 is newer than the running 1.8.0 but differs from the sample's 1.9.0, so the two offers
  // can be told apart.
  for (const bool offered : {false, true}) {
    SCOPED_TRACE(offered ? "a release offered" : "none offered");
    UpdateState s;
    if (offered) s.cachedLatest = release({1, 8, 5});
    save_state(s);
    auto flow = make();
    flow->showUpdatePreview();
    ASSERT_EQ(flow->updatePhase().kind, Kind::available);
    // Closing the sheet ends the preview within this call; no event has to run before the checks
    // below.
    flow->setShowUpdateSheet(false);
    EXPECT_FALSE(flow->isUpdatePreview());
    if (offered) {
      EXPECT_EQ(flow->updatePhase().kind, Kind::available);
      EXPECT_EQ(flow->updateSheetRelease()->version, (update::SemanticVersion{1, 8, 5}));
    } else {
      EXPECT_EQ(flow->updatePhase().kind, Kind::idle);
      EXPECT_FALSE(flow->updateSheetRelease());
    }
  }
}

TEST_F(FlowFixture, SkipAndPreview) {
  // Saved so that update_state.json exists and can be compared byte for byte after the preview.
  save_state(UpdateState{});
  auto flow = make();
  flow->showUpdatePreview();
  EXPECT_TRUE(flow->isUpdatePreview());
  EXPECT_TRUE(flow->showUpdateSheet());
  // A copy, since the calls below replace the phase that holds the release.
  const auto preview = *flow->updatePhase().release;
  EXPECT_EQ(preview.version, (update::SemanticVersion{1, 9, 0}));
  flow->downloadAndInstallUpdate(preview);
  EXPECT_EQ(flow->updatePreviewNote(), "这是预览数据，不会下载或安装。");
  EXPECT_EQ(flow->updatePhase().kind, Kind::available);
  EXPECT_EQ(script.downloads, 0);
  const std::string before = update::testing::read_file(dir.path / "update_state.json");
  flow->skipAvailableUpdate(preview);
  EXPECT_FALSE(flow->isUpdatePreview());
  EXPECT_FALSE(flow->updatePreviewNote());
  EXPECT_EQ(flow->updatePhase().kind, Kind::idle);
  EXPECT_EQ(update::testing::read_file(dir.path / "update_state.json"), before);  // the preview writes nothing

  // The same version as the sample, but outside the preview: now the skip reaches the file and is
  // announced once.
  const int announced = script.announces;
  flow->skipAvailableUpdate(release({1, 9, 0}));
  EXPECT_EQ(state().skippedVersion, "1.9.0");
  EXPECT_EQ(script.announces, announced + 1);
  flow->setAutoCheckUpdates(false);
  EXPECT_FALSE(state().autoCheckEnabled);
  EXPECT_EQ(script.announces, announced + 2);
}

TEST_F(FlowFixture, StartAndReloadOfferWhatTheFileHolds) {
  UpdateState s;
  s.cachedLatest = release({2, 0, 0});
  save_state(s);
  auto flow = make();
  EXPECT_EQ(flow->updatePhase().kind, Kind::available);
  EXPECT_EQ(flow->availableRelease()->version.description(), "2.0.0");
  // Written straight to the file, past the flow, which takes it up on the reload. The release
  // stays cached; only the skip withholds it.
  s.skippedVersion = "2.0.0";
  save_state(s);
  flow->reloadUpdateState();
  EXPECT_EQ(flow->availableRelease(), std::nullopt);
}

}  // namespace
}  // namespace zavo::settings
