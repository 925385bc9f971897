#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "frontend/core/core_handle.h"
#include "frontend/core/core_runtime.h"
#include "platform/bundle/bundle.h"
#include "platform/log/log.h"

namespace zavo::frontend {

class ZavoInputController;

inline constexpr const char* kBundleIdentifier = "tovakri.zavo.inputmethod.Zavo";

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
// Refreshes what is cached from the current schema.
void resetSchemaCache();

std::shared_ptr<ZavoInputController> activeController();

}  // namespace ZavoApp

}  // namespace zavo::frontend
