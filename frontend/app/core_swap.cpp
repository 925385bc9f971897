/*
 * Carries a swap from the signal to the finished exchange while the process keeps running.
 * handleRequest compares the running identity with the installed bundle, loads and handshakes the
 * new library while the old core still serves, and posts perform. perform waits for a pause in
 * composing, lets go of the old core through releaseCurrentCore and calls install, which it calls
 * again with the old library if the new core fails to start. The steps are chained by callbacks on
 * the main loop and share one State, whose pending flag stays set until perform finishes, so a
 * second swap is declined meanwhile.
 */
#include "frontend/app/core_swap.h"

#include <signal.h>
#include <unistd.h>

#include "frontend/app/zavo_app.h"
#include "frontend/controller/input_controller.h"
#include "frontend/sync/device_sync.h"
#include "frontend/updates/update_notifier.h"
#include "platform/runtime/loop.h"
#include "platform/runtime/signal_source.h"

namespace zavo::frontend {
namespace fs = std::filesystem;

ZavoStatus handshake(const CoreLibrary& library, ZavoBuildInfo* info) {
  *info = ZavoBuildInfo{};
  // Set after the zeroing, which would wipe it, and before the library receives the record.
  info->struct_size = sizeof(ZavoBuildInfo);
  return library.api()->zavo_core_handshake(ZAVO_ABI_VERSION, info);
}

namespace CoreSwap {
namespace {

State& mutable_state() {
  static State s;
  return s;
}

const platform::Logger& logger() {
  static const platform::Logger log(ZavoApp::logSubsystem(), "core-swap");
  return log;
}

void decline(const char* reason) {
  logger().info("Core swap declined, restart instead: %s", reason);
  reply("restart");
}

void terminate() {
  auto& app = ZavoApp::state();
  if (app.terminate) app.terminate();
  else kill(getpid(), SIGTERM);
}

// Mixes two sources: the frontend hash and ABI stay those read at launch, because a swap leaves
// the frontend as it is, while version and token come from the core running now. After a swap, a
// request is therefore compared with the swapped-in core and not with the one the process started
// with. Empty without a runtime or launch identity.
std::optional<CoreRuntime::BundleInfo> currentIdentity() {
  auto& app = ZavoApp::state();
  auto& launch = state().launchInfo;
  if (!app.runtime || !launch) return std::nullopt;
  CoreRuntime::BundleInfo info = *launch;
  info.version = app.runningVersion;
  info.token = app.runtime->token;
  return info;
}

// Polls every 250 ms while the active controller is composing, but at most kComposeWaits times:
// after 32 x 250 ms = 8 s, `next` runs even in the middle of a composition. When nothing is being
// composed, `next` runs at once, inside this call.
void waitForComposition(int waited, std::function<void()> next) {
  auto active = ZavoApp::activeController();
  bool composing = active && active->snapshot && (*active->snapshot)->composing;
  if (!composing || waited >= kComposeWaits) {
    next();
    return;
  }
  platform::main_loop().post_after(platform::Millis(250), [waited, next = std::move(next)] {
    waitForComposition(waited + 1, next);
  });
}

// Stopping device sync and letting go of the old core share one deadline.
void waitForRelease(std::weak_ptr<CoreHandle> old, platform::Millis deadline,
                    std::function<void(bool)> done) {
  // Tested before the deadline, so a core that is already gone counts as released even when time
  // is up. The weak pointer lets the polling watch the handle without keeping it alive itself.
  if (old.expired()) {
    done(true);
    return;
  }
  if (platform::main_loop().now() >= deadline) {
    done(false);
    return;
  }
  platform::main_loop().post_after(platform::Millis(50), [old, deadline, done = std::move(done)] {
    waitForRelease(old, deadline, done);
  });
}

}  // namespace

State& state() { return mutable_state(); }
void resetForTesting() { mutable_state() = State(); }

void addController(const std::shared_ptr<ZavoInputController>& controller) {
  auto& list = state().controllers;
  // Entries are weak and are pruned only when a controller is added, so other loops over the list
  // must expect expired ones.
  std::erase_if(list, [](const auto& weak) { return weak.expired(); });
  for (const auto& weak : list)
    if (weak.lock() == controller) return;  // a new session of a controller already listed
  list.push_back(controller);
}

void writeState() {
  auto& app = ZavoApp::state();
  if (!app.userDataURL) return;
  // The same two conditions currentIdentity needs. With "swap=0" a request could only be answered
  // "restart".
  bool can_swap = app.runtime && state().launchInfo;
  std::string text = "pid=" + std::to_string(getpid()) + "\n" + "swap=" + (can_swap ? "1" : "0") +
                     "\n" + "token=" + (app.runtime ? app.runtime->token : "") + "\n";
  write_file_atomic(*app.userDataURL / "zavo_runtime.txt", text);
}

void reply(const std::string& word) {
  auto& app = ZavoApp::state();
  if (!app.userDataURL) return;
  write_file_atomic(*app.userDataURL / "zavo_swap_reply.txt",
                    std::to_string(getpid()) + " " + word + "\n");
}

void start(bool watchSignal) {
  // Read once here and kept, because the bundle on disk may be replaced later; handleRequest reads
  // that one afresh for each request.
  state().launchInfo = CoreRuntime::bundle_info(ZavoApp::state().launchInfo);
  writeState();
  if (!watchSignal) return;
  state().signalSource = platform::MainLoopSignal::create(SIGUSR1, handleRequest);
  if (!state().signalSource) logger().error("Cannot watch SIGUSR1; core swap requests are ignored");
}

void handleRequest() {
  auto& app = ZavoApp::state();
  auto& s = state();
  auto current = currentIdentity();
  auto installed = CoreRuntime::bundle_info(app.bundlePath);
  if (!current || !installed) return decline("missing version info");
  // Without both hashes nobody can tell whether the frontend changed, so the answer is "unknown"
  // instead of "restart". The check also has to precede the dereferences below.
  if (!current->frontend_hash || !installed->frontend_hash) {
    logger().error("Build identity unknown, not replacing: %s", "frontend hash unavailable");
    return reply("unknown");
  }
  if (*current->frontend_hash != *installed->frontend_hash) return decline("frontend changed");
  // Comes before the pending, limit and failure checks: a request for the core already running
  // gets "current" even when the swap limit is used up.
  if (current->token == installed->token) return reply("current");
  if (s.pending) return decline("a swap is already pending");
  if (current->frontend_abi != installed->frontend_abi) return decline("frontend ABI changed");
  if (s.swapCount >= kSwapLimit) return decline("swap limit reached");
  if (s.failedTokens.count(installed->token)) return decline("this version failed to load before");
  if (!app.userDataURL) return;

  CoreRuntime runtime;
  std::shared_ptr<CoreLibrary> library;
  // Everything that can fail without disturbing the running core happens here, before "accepted"
  // is written. On an exception the token is remembered, so a later request for the same build is
  // declined without loading it again.
  try {
    runtime = CoreRuntime::prepare(app.bundlePath, installed->token, *app.userDataURL / "runtime");
    library = CoreLibrary::load(runtime.library());
    ZavoBuildInfo info;
    if (handshake(*library, &info) != ZAVO_STATUS_OK) throw CoreLibrary::LoadError("handshake failed");
  } catch (const std::exception& e) {
    s.failedTokens.insert(installed->token);
    logger().error("Core swap preparation failed: %s", e.what());
    return reply("restart");
  }
  s.pending = true;
  reply("accepted");
  logger().info("Core swap accepted: %s -> %s", app.runningVersion.c_str(),
                installed->version.c_str());
  std::string version = installed->version;
  // The captured library pointer keeps the new library loaded until perform takes it over.
  platform::main_loop().post([runtime, library, version] { perform(runtime, library, version); });
}

void perform(CoreRuntime runtime, std::shared_ptr<CoreLibrary> library, std::string version,
             std::function<void()> done) {
  auto finish = [done] {
    state().pending = false;
    if (done) done();
  };
  waitForComposition(0, [runtime, library, version, finish] {
    auto& app = ZavoApp::state();
    // Checked again because the wait for composition may have taken seconds. finish still has to
    // run here, or pending would stay set and block later swaps.
    if (!app.runtime || !app.core) return finish();
    // Library, runtime and version are copied before the release, which empties app.core. Holding
    // the library does not hold the CoreHandle, so it does not delay the release check, yet it
    // keeps what the rollback needs.
    auto oldLibrary = app.core->library();
    CoreRuntime oldRuntime = *app.runtime;
    std::string oldVersion = app.runningVersion;
    releaseCurrentCore([=](bool released) {
      auto& app = ZavoApp::state();
      auto& s = state();
      if (!released) {
        logger().error("Old core is still referenced; exiting so the system relaunches Zavo");
        terminate();
      } else if (install(library, runtime, version)) {
        ++s.swapCount;
        fs::path root = app.userDataURL ? *app.userDataURL / "runtime" : runtime.directory.parent_path();
        CoreRuntime::cleanup(root, {runtime.token});
        logger().info("Core swapped to %s (%d of %d)", version.c_str(), s.swapCount, kSwapLimit);
        writeState();
      } else {
        // Only a successful install raises swapCount; a failed one bars this token instead, so the
        // next request does not repeat the same rollback.
        s.failedTokens.insert(runtime.token);
        logger().error("New core failed to start; rolling back to %s", oldVersion.c_str());
        if (install(oldLibrary, oldRuntime, oldVersion)) {
          writeState();
        } else {
          logger().error("Rollback failed; exiting so the system relaunches Zavo");
          terminate();
        }
      }
      finish();
    });
  });
}

void releaseCurrentCore(std::function<void(bool)> done) {
  auto& app = ZavoApp::state();
  for (auto& weak : state().controllers)
    if (auto controller = weak.lock()) controller->releaseForSwap();
  // Needs the handle, so it must come before app.core is reset in `proceed`.
  if (app.core) app.core->api().zavo_core_cursor_swap_cancel(app.core->raw());

  // Device sync gets a bounded time to stop; a sync that still holds the core afterwards is
  // caught by the reference check below.
  auto continued = std::make_shared<bool>(false);
  const platform::Millis deadline = platform::main_loop().now() + platform::Millis(kReleaseWaits * 50);
  // Runs from whichever comes first, the timer or the end of device sync. The shared flag makes
  // the later one do nothing; without it, a timer firing after a quick swap would reset the newly
  // installed core. Both paths reach it on the main loop, so a plain bool is enough.
  auto proceed = [continued, done, deadline](bool timedOut) {
    if (*continued) return;
    *continued = true;
    if (timedOut)
      logger().error("Device sync did not stop within %d ms; releasing the core anyway",
                     kSyncStopLimitMs);
    auto& app = ZavoApp::state();
    std::weak_ptr<CoreHandle> old = app.core;
    app.core.reset();
    waitForRelease(old, deadline, done);
  };
  platform::main_loop().post_after(platform::Millis(kSyncStopLimitMs), [proceed] { proceed(true); });
  DeviceSync::shared().stop([proceed] {
    platform::main_loop().post([proceed] { proceed(false); });
  });
}

bool install(const std::shared_ptr<CoreLibrary>& library, const CoreRuntime& runtime,
             const std::string& version) {
  auto& app = ZavoApp::state();
  // Both failure returns come before any field of the app state is written, which lets perform
  // call install again with the old library.
  if (!app.userDataURL) return false;
  auto core = CoreHandle::create(library, runtime.shared_support().string(), app.userDataURL->string(),
                                 ZavoApp::coreEventTrampoline);
  if (!core) return false;
  {
    std::lock_guard lock(CoreHandle::signal_lock());
    CoreHandle::set_signal_target_locked(core->raw(), library->api());
  }
  app.core = core;
  app.runtime = runtime;
  app.runningVersion = version;
  update::AppUpdater::setRunningVersionOverride(version);
  UpdateNotifier::shared().refreshCachedBadge();
  ZavoApp::resetSchemaCache();
  if (auto active = ZavoApp::activeController()) active->syncCursorSwap();
  app.lastAIState.reset();
  ZavoApp::aiStateChanged();
  // releaseCurrentCore stopped device sync, so it is attached again here, after a rollback as well
  // as after a swap.
  DeviceSync::shared().attach(core, *app.userDataURL);
  return true;
}

}  // namespace CoreSwap
}  // namespace zavo::frontend
