#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace zavo::platform {

// The frontmost (focused) host application as the input-method backend last saw it, and the
// notices that it changed. Main loop only.
namespace HostFocus {

struct App {
  int64_t pid = 0;
  std::optional<std::string> bundleIdentifier;
};

std::optional<App> frontmost();
// Records the application and tells the observers when it differs from the previous one.
void activate(const App& app);
void clearForTesting();

using Observer = std::function<void()>;
// Called after every change of the frontmost application.
void observeActivation(Observer observer);

// The selected input source changed to the one with this identifier.
using SourceObserver = std::function<void(const std::string& sourceID)>;
void observeSelectedSource(SourceObserver observer);
void selectedSourceChanged(const std::string& sourceID);

}  // namespace HostFocus
}  // namespace zavo::platform
