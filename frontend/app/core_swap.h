#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "frontend/core/core_library.h"
#include "frontend/core/core_runtime.h"

namespace zavo::platform {
class MainLoopSignal;
}

namespace zavo::frontend {

class ZavoInputController;

// Replaces the running core in place when only the core of the bundle changed. A requester
// reads "zavo_runtime.txt", sends SIGUSR1 and reads the answer in "zavo_swap_reply.txt".
namespace CoreSwap {

inline constexpr int kSwapLimit = 8;
inline constexpr int kComposeWaits = 32;        // x 250 ms
inline constexpr int kReleaseWaits = 100;       // x 50 ms
inline constexpr int kSyncStopLimitMs = 5000;   // device sync gets this long to stop

struct State {
  std::optional<CoreRuntime::BundleInfo> launchInfo;
  int swapCount = 0;
  bool pending = false;
  std::set<std::string> failedTokens;
  std::vector<std::weak_ptr<ZavoInputController>> controllers;
  std::unique_ptr<platform::MainLoopSignal> signalSource;
};

State& state();
void resetForTesting();

// Reads the launch identity, publishes the state file and, with `watchSignal`, handles
// SIGUSR1 (blocked beforehand) on the main loop.
void start(bool watchSignal = true);
void handleRequest();
void writeState();
void reply(const std::string& word);
void addController(const std::shared_ptr<ZavoInputController>& controller);

// Asynchronous steps on the main loop; `done` runs at the end.
void perform(CoreRuntime runtime, std::shared_ptr<CoreLibrary> library, std::string version,
             std::function<void()> done = {});
void releaseCurrentCore(std::function<void(bool released)> done);
bool install(const std::shared_ptr<CoreLibrary>& library, const CoreRuntime& runtime,
             const std::string& version);

}  // namespace CoreSwap

// Zeroes a build record, sets its size and calls the handshake with interface version 1.
ZavoStatus handshake(const CoreLibrary& library, ZavoBuildInfo* info);

}  // namespace zavo::frontend
