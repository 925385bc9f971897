/*
 * Drives the update sheet through its phases: checking, offering, downloading and handing over a
 * release. Network work runs on detached threads that get copies of what they need and post their
 * results back through on_main, where the flow's state changes. Manual checks and downloads carry
 * a cancel token kept in updateTask_, and a result whose token was cancelled is dropped. What must
 * outlast the session, such as the last check and the skipped version, is saved in the user data
 * folder and announced to other processes. After construction, phases change through setPhase,
 * which emits changed.
 */
#include "settings/update/views/settings_update_flow.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QUrl>
#include <thread>

#include "platform/notify/notify.h"
#include "settings/store/settings_store.h"
#include "settings/update/views/release_notes.h"
#include "update/app_updater_error.h"
#include "update/hedged.h"
#include "update/network_routes.h"
#include "update/update_endpoints.h"

namespace zavo::settings {
namespace {

using update::UpdatePhase;
using Kind = UpdatePhase::Kind;
// In seconds: one hour between quiet checks.
constexpr double kQuietInterval = 3600;

// Runs `work` on the main thread unless the flow has gone by then.
void on_main(QPointer<SettingsUpdateFlow> flow, std::function<void(SettingsUpdateFlow&)> work) {
  // The call is queued on the application object and the pointer is tested inside it, on the main
  // thread, so a worker never has to touch a flow that may be going away.
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [flow, work = std::move(work)] {
        if (flow) work(*flow);
      },
      Qt::QueuedConnection);
}

bool is_http(const std::string& url) {
  auto parts = platform::http::parse_url(url);
  return parts && (parts->scheme == "https" || parts->scheme == "http");
}

}  // namespace

SettingsUpdateFlow::Services SettingsUpdateFlow::standardServices() {
  Services s;
  s.fetch = [](const update::SemanticVersion& v, const update::CancelPtr& c) {
    return update::AppUpdater::fetchLatestRelease(v, c);
  };
  s.download = [](const Release& r, const update::AppUpdater::Progress& p, const update::CancelPtr& c) {
    return update::AppUpdater::downloadPackage(r, p, c);
  };
  s.announce = [] { (void)platform::DistributedCenter::post(update::AppUpdater::stateChangedNotification); };
  // The archive is handed to the desktop (the file manager or archive tool); never unpacked or
  // run here.
  s.openFile = [](const std::filesystem::path& file) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(file.string())));
  };
  s.now = [] { return std::chrono::system_clock::now(); };
  s.currentVersion = [] { return update::AppUpdater::currentVersion(); };
  return s;
}

// A service left empty gets its standard version, so a caller can replace just the clock or the
// fetch. The first phase is assigned directly, without a changed signal.
SettingsUpdateFlow::SettingsUpdateFlow(std::filesystem::path userDataDir, Services services)
    : userDataDir_(std::move(userDataDir)), services_(std::move(services)) {
  const Services defaults = standardServices();
  if (!services_.fetch) services_.fetch = defaults.fetch;
  if (!services_.download) services_.download = defaults.download;
  if (!services_.announce) services_.announce = defaults.announce;
  if (!services_.openFile) services_.openFile = defaults.openFile;
  if (!services_.now) services_.now = defaults.now;
  if (!services_.currentVersion) services_.currentVersion = defaults.currentVersion;
  updateState_ = update::UpdateState::load(userDataDir_);
  if (auto r = offerable(updateState_)) updatePhase_ = UpdatePhase::available(*r);
  // The input method writes the file too and says so.
  QPointer<SettingsUpdateFlow> self(this);
  stateObserver_ = platform::DistributedCenter::observe(update::AppUpdater::stateChangedNotification,
                                                        [self](const std::string&) {
                                                          if (self) self->reloadUpdateState();
                                                        });
  connect(this, &UpdateService::changed, this, &SettingsUpdateFlow::endPreviewOnceClosed);
}

// A preview lasts as long as its sheet: closed in any way ("稍后", Escape), it leaves no offer
// of its sample release behind, only what the state file offers.
void SettingsUpdateFlow::endPreviewOnceClosed() {
  if (!isUpdatePreview_ || showUpdateSheet()) return;
  // Cleared before setPhase, because setPhase emits changed and that runs this method again; the
  // nested call then returns at its first test.
  isUpdatePreview_ = false;
  updatePreviewNote_.reset();
  if (auto r = offerable(updateState_)) setPhase(UpdatePhase::available(*r));
  else setPhase(UpdatePhase::idle());
}

// The worker threads are detached and not waited for. The cancelled token tells a running task to
// stop, and on_main drops whatever still arrives.
SettingsUpdateFlow::~SettingsUpdateFlow() { cancelTask(); }

std::optional<SettingsUpdateFlow::Release> SettingsUpdateFlow::offerable(
    const update::UpdateState& state) const {
  return update::AppUpdater::hasAvailableUpdate(state, services_.currentVersion());
}

// An archive that is ready counts as busy, so a state reload or a quiet check cannot replace it
// with a fresh offer.
bool SettingsUpdateFlow::busy() const {
  return updatePhase_.kind == Kind::checking || updatePhase_.kind == Kind::downloading ||
         updatePhase_.kind == Kind::readyToInstall;
}

// Listeners run before this returns, endPreviewOnceClosed among them, so the members they read
// must be set before the call.
void SettingsUpdateFlow::setPhase(UpdatePhase phase) {
  updatePhase_ = std::move(phase);
  emit changed();
}

void SettingsUpdateFlow::announce() {
  if (services_.announce) services_.announce();
}

// Only marks the token and lets go of it; the thread may run on for a while. Callers set the next
// phase themselves, since the cancelled task no longer reports.
void SettingsUpdateFlow::cancelTask() {
  if (updateTask_) updateTask_->cancel();
  updateTask_.reset();
}

// Phases without a release of their own fall back to the last one a download was started for, so
// the sheet can still describe it after that download fails.
std::optional<SettingsUpdateFlow::Release> SettingsUpdateFlow::updateSheetRelease() const {
  switch (updatePhase_.kind) {
    case Kind::available:
    case Kind::downloading:
    case Kind::readyToInstall: return updatePhase_.release;
    default: return lastUpdateRelease_;
  }
}

// Listeners hear of the new state even when the phase stays. Finding no offer leaves the phase
// alone, so the outcome of a check is not wiped by a mere reload.
void SettingsUpdateFlow::reloadUpdateState() {
  updateState_ = update::UpdateState::load(userDataDir_);
  emit changed();
  if (isUpdatePreview_ || busy()) return;
  if (auto r = offerable(updateState_)) setPhase(UpdatePhase::available(*r));
}

void SettingsUpdateFlow::setAutoCheckUpdates(bool on) {
  updateState_.autoCheckEnabled = on;
  updateState_.save(userDataDir_);
  emit changed();
  announce();
}

void SettingsUpdateFlow::recordResult(const std::optional<Release>& latest, bool manual) {
  // Loaded afresh because another process writes the file too; saving the copy in memory could
  // undo its changes.
  auto state = update::UpdateState::load(userDataDir_);
  state.lastCheckedAt = services_.now();
  state.cachedLatest = latest;
  // A manual check that finds a different version forgets the skipped one: with 1.8.0 skipped,
  // finding 1.9.0 clears the entry, while finding 1.8.0 again keeps it.
  if (manual && latest && state.skippedVersion &&
      *state.skippedVersion != latest->version.description())
    state.skippedVersion.reset();
  state.save(userDataDir_);
  updateState_ = state;
  emit changed();
  announce();
}

void SettingsUpdateFlow::checkForUpdatesQuietlyIfDue() {
  if (isUpdatePreview_ || busy()) return;
  const auto state = update::UpdateState::load(userDataDir_);
  if (!state.autoCheckEnabled) return;
  if (state.lastCheckedAt) {
    // An age of 1800 s returns here; 3600 s or -5 s goes on to the check.
    const double age = std::chrono::duration<double>(services_.now() - *state.lastCheckedAt).count();
    // A date in the future (a clock set back, a hand-edited file) counts as due, or no quiet
    // check would ever run again.
    if (age >= 0 && age < kQuietInterval) return;
  }
  QPointer<SettingsUpdateFlow> self(this);
  auto fetch = services_.fetch;
  const auto current = services_.currentVersion();
  auto probe = probe_;
  // The thread uses copies taken on the calling side and does not read the flow's members. The
  // fetch gets no token, so cancelTask has no effect on a quiet check.
  std::thread([self, fetch, current, probe] {
    if (probe.valid()) probe.wait();  // order the URLs with fresh probe results
    std::optional<Release> latest;
    try {
      latest = fetch(current, nullptr);
    } catch (...) {
      return;  // silent; lastCheckedAt stays, so the next due trigger tries again
    }
    on_main(self, [latest](SettingsUpdateFlow& flow) {
      flow.recordResult(latest, false);
      // Tested again because a preview, a manual check or a download may have begun during the
      // fetch. The result is recorded either way; only the phase is left alone.
      if (auto r = flow.offerable(flow.updateState_); r && !flow.isUpdatePreview_ && !flow.busy())
        flow.setPhase(UpdatePhase::available(*r));
    });
  }).detach();
}

// Starting a manual check cancels the task in hand, a running download included.
void SettingsUpdateFlow::checkForUpdates() {
  cancelTask();
  setPhase(UpdatePhase::checking());
  auto token = std::make_shared<platform::http::CancelToken>();
  updateTask_ = token;
  QPointer<SettingsUpdateFlow> self(this);
  auto fetch = services_.fetch;
  const auto current = services_.currentVersion();
  std::thread([self, fetch, current, token] {
    std::optional<Release> latest;
    std::exception_ptr error;
    try {
      latest = fetch(current, token);
    } catch (...) {
      error = std::current_exception();
    }
    on_main(self, [latest, error, token, current](SettingsUpdateFlow& flow) {
      // Tested on the main thread, where cancelTask is called from the flow's own methods, so a
      // result that was already queued is dropped too, and not recorded.
      if (token->cancelled()) return;
      // Clears the slot only if it still holds this task's token, so a newer task stays
      // cancellable.
      if (flow.updateTask_ == token) flow.updateTask_.reset();
      if (error) {
        if (update::ReleaseMirror::isCancellation(error)) return;
        flow.setPhase(UpdatePhase::failed(update::localized_description(error)));
        return;
      }
      flow.recordResult(latest, true);
      // The skipped version plays no part in a manual check.
      if (latest && current < latest->version) {
        // The phase is set before the sheet opens, so updateSheetRelease already returns this
        // release when the sheet asks.
        flow.setPhase(UpdatePhase::available(*latest));
        flow.setShowUpdateSheet(true);
      } else {
        flow.setPhase(UpdatePhase::upToDate());
      }
    });
  }).detach();
}

void SettingsUpdateFlow::downloadAndInstallUpdate(const Release& release) {
  if (isUpdatePreview_) {
    updatePreviewNote_ = "这是预览数据，不会下载或安装。";
    emit changed();
    return;
  }
  cancelTask();
  // Kept for updateSheetRelease, which needs it once the phase no longer carries a release, for
  // example after a failure.
  lastUpdateRelease_ = release;
  setPhase(UpdatePhase::downloading(release, 0, release.assetSize));
  auto token = std::make_shared<platform::http::CancelToken>();
  updateTask_ = token;
  QPointer<SettingsUpdateFlow> self(this);
  auto download = services_.download;
  // The download this one replaces was cancelled above; it is over before this one starts, so
  // two never write into the staging folder at once.
  std::shared_future<void> previous = downloadDone_;
  // Fulfilled when this download is over. The shared future lets the next download wait for it
  // without holding up the main thread.
  auto done = std::make_shared<std::promise<void>>();
  downloadDone_ = done->get_future().share();
  std::thread([self, download, release, token, previous, done] {
    if (previous.valid()) previous.wait();
    // Reports of a task that has been replaced or cancelled are dropped, so they never show
    // over the download that runs now.
    auto progress = [self, token, release](int64_t received, int64_t total) {
      // Progress comes in on the worker thread. The phase is tested as well as the token, so a
      // late report cannot turn a finished download back into a running one.
      on_main(self, [token, release, received, total](SettingsUpdateFlow& flow) {
        if (token->cancelled() || flow.updatePhase_.kind != Kind::downloading) return;
        flow.setPhase(UpdatePhase::downloading(release, received, total));
      });
    };
    std::filesystem::path file;
    std::exception_ptr error;
    try {
      // A download cancelled while it waited for its predecessor never starts. Throwing inside the
      // try sends it down the same path as a transfer that was cut off.
      if (token->cancelled()) update::ReleaseMirror::throwCancellation();
      file = download(release, progress, token);
    } catch (...) {
      error = std::current_exception();
    }
    // Placed after the catch so that success, failure and cancellation all reach it, and before
    // the hop to the main thread, because the next download waits for the end of the transfer and
    // not for the phase change.
    done->set_value();
    on_main(self, [file, error, token, release](SettingsUpdateFlow& flow) {
      if (token->cancelled()) return;
      if (flow.updateTask_ == token) flow.updateTask_.reset();
      if (error) {
        if (update::ReleaseMirror::isCancellation(error)) return;
        flow.setPhase(UpdatePhase::failed(update::localized_description(error)));
        return;
      }
      // The phase goes first, so reopenInstaller can hand over the same file again if the
      // desktop's window was closed.
      flow.setPhase(UpdatePhase::readyToInstall(release, file));
      if (flow.services_.openFile) flow.services_.openFile(file);
    });
  }).detach();
}

// The cancelled worker reports nothing, so the phase is put back here: to the stored offer if
// there is one, otherwise to idle.
void SettingsUpdateFlow::cancelUpdateDownload() {
  cancelTask();
  if (auto r = offerable(updateState_)) setPhase(UpdatePhase::available(*r));
  else setPhase(UpdatePhase::idle());
}

// In a preview nothing is saved, so the sample version never ends up as the skipped one. Otherwise
// the version is stored as its description text, the form recordResult compares.
void SettingsUpdateFlow::skipAvailableUpdate(const Release& release) {
  if (isUpdatePreview_) {
    isUpdatePreview_ = false;
    updatePreviewNote_.reset();
    setPhase(UpdatePhase::idle());
    return;
  }
  updateState_.skippedVersion = release.version.description();
  updateState_.save(userDataDir_);
  setPhase(UpdatePhase::idle());
  announce();
}

void SettingsUpdateFlow::showUpdatePreview() {
  // The sheet first: a preview whose sheet is not shown ends at once.
  setShowUpdateSheet(true);
  isUpdatePreview_ = true;
  updatePreviewNote_.reset();
  // The sample lives in the phase alone and is not written to updateState_, which is why ending
  // the preview can restore the real offer from there.
  setPhase(UpdatePhase::available(ReleaseNotes::previewRelease(services_.currentVersion())));
}

void SettingsUpdateFlow::openURL(const std::string& url) {
  // Addresses come from the release feed and a user-writable file: web pages only.
  if (is_http(url)) QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
}

void SettingsUpdateFlow::openReleasesPage() { openURL(update::AppUpdater::releasesPageURL()); }

// Does nothing outside readyToInstall, the phase that carries the downloaded file.
void SettingsUpdateFlow::reopenInstaller() {
  if (updatePhase_.kind == Kind::readyToInstall && services_.openFile)
    services_.openFile(updatePhase_.fileURL);
}

// Answers from the stored state and not from the phase, so a preview's sample version is not
// reported here.
std::optional<std::string> SettingsUpdateFlow::availableUpdate(const SettingsStore&) const {
  if (auto r = offerable(updateState_)) return r->version.description();
  return std::nullopt;
}

std::string SettingsUpdateFlow::currentVersion() const {
  return services_.currentVersion().description();
}

void SettingsUpdateFlow::showUpdatePreview(SettingsStore&) { showUpdatePreview(); }

void SettingsUpdateFlow::checkQuietlyIfDue(SettingsStore&) { checkForUpdatesQuietlyIfDue(); }

// Call this before the quiet check, which copies probe_ as it starts and would not wait for a
// later probe. Waiting does not rethrow, so a probe that fails with an exception does not stop the
// check. The manual check does not wait for it.
void SettingsUpdateFlow::probeRoutesIfNeeded(double maxAgeSeconds) {
  // Off the main thread; the quiet check started next waits for it on its own thread.
  probe_ = std::async(std::launch::async, [maxAgeSeconds] {
             update::NetworkRoutes::shared().probeIfNeeded(maxAgeSeconds);
           }).share();
}

}  // namespace zavo::settings
