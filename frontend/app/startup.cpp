/*
 * Turns the command line into one of several modes and, when serving, brings the input method up,
 * runs the Qt loop and takes everything down again. The short modes check the core, print text or
 * post a notification for the running server, then return. Serving goes in a fixed order: signals,
 * Qt application, main loop, user directory, core library, core, then the servers that create
 * controllers. Controllers hold sessions of the core, so both the normal return and endProcess
 * drop them before the core. Later steps rely on the shared state filled by earlier ones.
 */
#include "frontend/app/startup.h"

#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QGuiApplication>
#include <QCoreApplication>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <iostream>

#include "frontend/app/core_swap.h"
#include "frontend/app/host_changes.h"
#include "frontend/app/keeper.h"
#include "frontend/app/zavo_app.h"
#include "frontend/ax/accessibility_status.h"
#include "frontend/control/user_dict_control_server.h"
#include "frontend/controller/input_controller.h"
#include "frontend/core/core_bridge.h"
#include "frontend/panel/candidate_page.h"
#include "frontend/panel/default_theme.h"
#include "frontend/sync/device_sync.h"
#include "frontend/updates/update_notifier.h"
#include "platform/bundle/shipped_models.h"
#include "platform/imk/imk_server.h"
#ifdef ZAVO_HAVE_IBUS
#include "platform/imk/ibus/ibus_backend.h"
#endif
#include "platform/notify/notify.h"
#include "platform/runtime/qt_loop.h"
#include "platform/runtime/signal_source.h"
#include "platform/ui/window.h"

namespace zavo::frontend {
namespace fs = std::filesystem;

constexpr const char* kDefaultConnectionName = "tovakri.zavo.inputmethod.Zavo_Connection";

// The order of the tests decides, not the order of the arguments: "Zavo --sync --reload" gives
// kReload.
CommandLineMode commandLineMode(const std::vector<std::string>& arguments) {
  auto has = [&](const char* s) {
    for (const auto& a : arguments)
      if (a == s) return true;
    return false;
  };
  if (has("--handshake")) return CommandLineMode::kHandshake;
  if (has("--reload")) return CommandLineMode::kReload;
  if (has("--sync")) return CommandLineMode::kSync;
  if (has("--help") || has("-h")) return CommandLineMode::kHelp;
  // Index 0 is the program path and is skipped. Repeating "--ibus" is accepted, and one unknown
  // word is enough for a usage error.
  for (size_t i = 1; i < arguments.size(); ++i)
    if (arguments[i] != "--ibus") return CommandLineMode::kUsageError;
  return CommandLineMode::kServe;
}

bool startedByIBus(const std::vector<std::string>& arguments) {
  for (size_t i = 1; i < arguments.size(); ++i)
    if (arguments[i] == "--ibus") return true;
  return false;
}

const char* const kUsage =
    "Usage: Zavo [--handshake | --reload | --sync | --ibus | --help]\n"
    "  (none)       serve as the input method (on the session bus and IBus)\n"
    "  --ibus       the same, started by ibus-daemon for its engine\n"
    "  --handshake  load the core, check its interface and type one key, then exit\n"
    "  --reload     ask the running input method to redeploy\n"
    "  --sync       ask the running input method to sync the user data\n"
    "  --help       print this text\n";

fs::path userDataDirectory() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && xdg[0] == '/') return fs::path(xdg) / "Zavo";
  const char* home = std::getenv("HOME");
  std::string base = home && home[0] == '/' ? home : "";
  // The password database is asked only when HOME is unset or not absolute.
  if (base.empty())
    if (const passwd* pw = getpwuid(getuid())) base = pw->pw_dir;
  return fs::path(base) / ".local/share/Zavo";
}

namespace {

// Both fatal stops end the process before the run loop with the message and status 1.
[[noreturn]] void fatal(const platform::Logger& log, const char* message) {
  log.error("%s", message);
  std::fprintf(stderr, "%s\n", message);
  endProcess(1);
}

// serve sets this to the bundle's directory and replaces it once a prepared runtime has loaded.
// startCore reads it, so it must be final before the core is created.
fs::path g_shared_data_dir;

// Returns false when the core cannot be created.
bool startCore(const std::shared_ptr<CoreLibrary>& library, const fs::path& support) {
  auto& app = ZavoApp::state();
  // The core is created on the user directory, so serve has to store it in the state first.
  if (!app.userDataURL) return false;
  auto core = CoreHandle::create(library, g_shared_data_dir.string(), app.userDataURL->string(),
                                 ZavoApp::coreEventTrampoline);
  if (!core) return false;
  app.core = core;
  // This reads the badge texts through the core in the state, so it must follow the assignment
  // above.
  ZavoApp::resetSchemaCache();
  DeviceSync::shared().attach(core, support);
  // One lock spans setting the signal target and reading the source, as both calls work on state
  // guarded by it. A missing SIGTERM source also makes the start fail, although the core exists by
  // then.
  std::lock_guard lock(CoreHandle::signal_lock());
  CoreHandle::set_signal_target_locked(core->raw(), library->api());
  return CoreHandle::sigterm_source_locked() != nullptr;
}

int postNotification(int argc, char** argv, const std::string& name) {
  QCoreApplication app(argc, argv);
  if (!platform::DistributedCenter::post(name)) {
    std::fprintf(stderr, "Cannot reach the session bus to post %s\n", name.c_str());
    return 1;
  }
  return 0;
}

int serve(int argc, char** argv, bool byIBus) {
  // Signals are read from signalfd only: block them before any thread exists.
  platform::block_signals({SIGTERM, SIGUSR1});
  // With a display the candidate panel gets windows; without one it lays out offscreen only.
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  std::unique_ptr<QCoreApplication> qapp;
  // An empty variable counts as unset, so DISPLAY="" alone leads to the offscreen branch.
  if ((x11 && *x11) || (wayland && *wayland)) {
    qapp = std::make_unique<QApplication>(argc, argv);
  } else {
    // Qt picks its platform plugin while the application object is constructed, so the variable
    // has to be set before that.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    qapp = std::make_unique<QGuiApplication>(argc, argv);
  }
  platform::QtMainLoop loop;
  // Core events are dropped while no main loop is set, so this comes before the core is created.
  platform::set_main_loop(&loop);

  const platform::Bundle& bundle = platform::Bundle::main();
  ZavoApp::initFromBundle(bundle);
  const platform::Logger startupLog(ZavoApp::logSubsystem(), "startup");

  fs::path support = userDataDirectory();
  std::error_code ec;
  fs::create_directories(support, ec);
  if (ec || !fs::is_directory(support)) {
    startupLog.error("Could not create the Zavo user directory: %s",
                     (ec ? ec.message() : std::string("not a directory")).c_str());
    return 1;
  }
  auto& app = ZavoApp::state();
  app.userDataURL = support;
  DefaultTheme::markIfNewUser(support);
  std::string seedError;
  // An empty result without a message is no error. Even with one, the start goes on without the
  // model.
  if (platform::seed_shipped_model(bundle.shared_support(), support, &seedError).empty() && !seedError.empty())
    startupLog.error("The shipped model was not installed: %s", seedError.c_str());

  const fs::path runtimeRoot = support / "runtime";
  std::shared_ptr<CoreLibrary> startupLibrary;
  g_shared_data_dir = bundle.shared_support();
  // Preferred path: run the core from a prepared runtime directory. If the bundle gives no
  // identity or a step throws before the library is loaded, startupLibrary stays empty and the
  // bundled library is used below.
  if (auto identity = CoreRuntime::bundle_info(bundle.info())) {
    try {
      CoreRuntime runtime = CoreRuntime::prepare(bundle.path(), identity->token, runtimeRoot);
      startupLibrary = CoreLibrary::load(runtime.library());
      // Set only after the load has succeeded, so a failed load leaves library and data both
      // coming from the bundle.
      g_shared_data_dir = runtime.shared_support();
      app.runtime = runtime;
      CoreRuntime::cleanup(runtimeRoot, {runtime.token});
    } catch (const std::exception& e) {
      startupLog.error("Runtime directory unavailable, using the app bundle: %s", e.what());
    }
  }

  std::shared_ptr<CoreLibrary> library = startupLibrary;
  if (!library) {
    try {
      library = CoreLibrary::bundled();
    } catch (const std::exception& e) {
      startupLog.error("Could not load Zavo Input Core");
      return 1;
    }
  }
  ZavoBuildInfo info;
  // The interface is compared before a core is created, because calls through a mismatched table
  // could misbehave in ways no later check would catch.
  if (handshake(*library, &info) != ZAVO_STATUS_OK)
    fatal(startupLog, "Zavo Input Core 的 ABI 版本与前端不一致");
  if (!startCore(library, support)) {
    startupLog.error("Could not initialize Zavo Input Core");
    return 1;
  }

  const std::string* name = platform::info_string(bundle.info(), "InputMethodConnectionName");
  const std::string connectionName = name ? *name : kDefaultConnectionName;
  std::string error;
  // Both the IMK server and the IBus backend get this factory, so clients of either side are
  // handled by the same controller class.
  platform::ImkServer::Factory makeController =
      [](const std::string& client) -> std::shared_ptr<platform::ImkController> {
    return std::make_shared<ZavoInputController>(client);
  };
  auto server = platform::ImkServer::create(connectionName, bundle.identifier().value_or(""),
                                            makeController, &error);
  if (!server) {
    startupLog.error("IMK server: %s", error.c_str());
    fatal(startupLog, "无法创建 IMKServer");
  }
#ifdef ZAVO_HAVE_IBUS
  // Desktop applications type through IBus: serve its engine when a daemon runs.
  platform::IBusBackend::Options ibusOptions;
  ibusOptions.componentName = kBundleIdentifier;
  ibusOptions.engineName = kInputModeID;
  ibusOptions.exec = (bundle.path() / "Contents/MacOS/Zavo").string() + " --ibus";
  ibusOptions.version = app.runningVersion;
  // This decides how a failure is treated: started by the daemon, the program ends when IBus
  // cannot be served; otherwise it logs the reason and carries on with the IMK server alone.
  ibusOptions.startedByDaemon = byIBus;
  ibusOptions.reattach = restartedAfterCrash();
  ibusOptions.focusedWindow = []() -> std::optional<platform::Rect> {
    if (std::optional<ui::Rect> frame = ui::inputFocusWindowFrame()) return toPlatform(*frame);
    return std::nullopt;
  };
  auto ibus = platform::IBusBackend::create(ibusOptions, makeController, &error);
  if (!ibus && byIBus) {
    startupLog.error("IBus: %s", error.c_str());
    fatal(startupLog, "无法连接 IBus");
  }
  if (!ibus) startupLog.info("IBus engine not served: %s", error.c_str());
#else
  if (byIBus) fatal(startupLog, "无法连接 IBus");
#endif

  // These hooks are filled before the services below start, since accessibilityTrusted() answers
  // false as long as its hook is empty.
  app.accessibilityTrusted = [] { return accessibilityBusReachable(); };
  app.openFolder = ZavoApp::openFolderInFileBrowser;
  app.requestAccessibility = [] { (void)accessibilityBusReachable(true); };
  ZavoApp::observeHostChanges();
  ZavoApp::aiStateChanged();
  AccessibilityStatusReporter::shared().start(support);
  GlyphScanner::startIfNeeded(support);
  UpdateNotifier::shared().start(support);
  CoreSwap::start();
  UserDictControlServer::shared().start(support);

  // The keeper restarts a server whose loop stops turning (stopped, or hung).
  QTimer heartbeat;
  QObject::connect(&heartbeat, &QTimer::timeout, [] { keeperHeartbeat(); });
  // One beat per 1000 ms. The timer fires only while the loop turns, so a blocked main thread also
  // stops the beat.
  heartbeat.start(1000);
  qapp->exec();
  // Controllers hold sessions of the core: drop them before the core itself.
#ifdef ZAVO_HAVE_IBUS
  ibus.reset();
#endif
  // The servers go first so that no client can have a new controller made while the remaining ones
  // are cleared.
  server.reset();
  CoreSwap::state().controllers.clear();
  CoreSwap::state().signalSource.reset();
  DeviceSync::shared().shutdown();
  app.core.reset();
  return 0;
}

}  // namespace

void endProcess(int status) {
  // Sessions and snapshots before their core, the core before the process.
  CoreSwap::state().controllers.clear();
  DeviceSync::shared().shutdown();  // the sync handle goes before its core
  ZavoApp::state().core.reset();
  std::cout.flush();
  std::fflush(nullptr);
  // _exit flushes no stream and runs no destructors, hence the two explicit flushes above; text
  // still buffered would otherwise be lost.
  _exit(status);
}

int zavoMain(int argc, char** argv) {
  std::vector<std::string> arguments(argv, argv + argc);
  // Status 0 means success, 1 a failed check, post or start, and 2 a usage error.
  switch (commandLineMode(arguments)) {
    case CommandLineMode::kHandshake:
      return CoreBridge::runHandshakeCheck(std::cout) ? 0 : 1;
    case CommandLineMode::kReload:
      return postNotification(argc, argv, ZavoNotifications::deploy);
    case CommandLineMode::kSync:
      return postNotification(argc, argv, ZavoNotifications::sync);
    case CommandLineMode::kHelp:
      std::cout << kUsage;
      return 0;
    case CommandLineMode::kUsageError:
      std::cerr << "Zavo: unknown argument\n" << kUsage;
      return 2;
    case CommandLineMode::kServe:
      return serve(argc, argv, startedByIBus(arguments));
  }
  return 1;
}

}  // namespace zavo::frontend
