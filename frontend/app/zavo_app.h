#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "frontend/core/core_handle.h"
#include "frontend/core/core_runtime.h"
#include "frontend/panel/candidate_panel.h"
#include "platform/bundle/bundle.h"
#include "platform/log/log.h"

namespace zavo::frontend {

class ZavoInputController;

inline constexpr const char* kBundleIdentifier = "tovakri.zavo.inputmethod.Zavo";
using platform::kInputModeID;

// The program-wide values of the input method and the operations on the current core.
// Everything here runs on the main loop.
namespace ZavoApp {

struct State {
  std::optional<std::filesystem::path> userDataURL;
  std::optional<CoreRuntime> runtime;
  std::string runningVersion = "0.0.0";
  std::shared_ptr<CoreHandle> core;
  std::weak_ptr<ZavoInputController> active;
  std::optional<int32_t> lastAIState;
  std::optional<bool> cursorSwapSetting;
  // The bundle the program runs from and its information dictionary at launch.
  std::filesystem::path bundlePath;
  platform::InfoDictionary launchInfo;
  // How the program ends itself so that the system starts it again (SIGTERM to itself).
  std::function<void()> terminate;
  std::unique_ptr<CandidatePanel> panel;
  // Screen frames in the system's order. X11 coordinates are 16-bit: one frame covers them
  // until the panel's windowing reports the real screens.
  std::vector<platform::Rect> screens{{0, 0, 32768, 32768}};
  std::optional<platform::Point> mouseLocation;
  std::function<bool()> accessibilityTrusted;
  // Asks the desktop to turn accessibility on (the permission prompt of the design).
  std::function<void()> requestAccessibility;
  // Starts a program with arguments; false when it could not be started.
  std::function<bool(const std::filesystem::path&, const std::vector<std::string>&)> launch;
  // Opens a folder in the file browser.
  std::function<void(const std::filesystem::path&)> openFolder;
};

State& state();
// Fills the state from the running program's bundle.
void initFromBundle(const platform::Bundle& bundle);
void resetForTesting();

// The main bundle's identifier, or "Zavo".
std::string logSubsystem();
const platform::Logger& logger();

// Given to the core as its event callback: copies the detail and hops to the main loop.
extern "C" void coreEventTrampoline(void* user_data, ZavoEventType type,
                                    const ZavoSession* session, const char* detail);
void handleCoreEvent(ZavoEventType type, const std::optional<std::string>& detail);
void aiStateChanged();
bool cursorSwapEnabled();
void reloadSettings();
void requestDeploy(bool fullCheck);
// Types what the active controller's session held while librime maintained, once it serves.
void resumeHeldKeys();
// Refreshes what is cached from the current schema.
void resetSchemaCache();

std::shared_ptr<ZavoInputController> activeController();
CandidatePanel& panel();
// Seconds on the main loop's monotonic clock (the system uptime of the design).
double uptime();
bool accessibilityTrusted();
// Opens the settings program from the bundle, at its update page when `showUpdate`.
void openSettingsApp(bool showUpdate);
// Opens a folder with the desktop's file browser (xdg-open).
void openFolderInFileBrowser(const std::filesystem::path& folder);

}  // namespace ZavoApp

}  // namespace zavo::frontend
