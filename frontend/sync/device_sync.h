#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "frontend/core/core_handle.h"

namespace zavo::frontend {

// The device-sync front end. Until the sync service joins, it only remembers the core it was
// attached to (weakly, so it never keeps a swapped-out core alive) and stops at once.
class DeviceSync {
 public:
  static DeviceSync& shared();
  void attach(const std::shared_ptr<CoreHandle>& core, const std::filesystem::path& support);
  // Stops the service on the current core; `completion` runs once it has stopped.
  void stop(std::function<void()> completion);
  // Tests: replaces what stop does (for example a service that never reports back).
  void setStopForTesting(std::function<void(std::function<void()>)> stop) {
    stop_override_ = std::move(stop);
  }

 private:
  std::weak_ptr<CoreHandle> core_;
  std::filesystem::path support_;
  std::function<void(std::function<void()>)> stop_override_;
};

namespace ZavoApp {
// Asks the core to sync the librime user data and tells the user how that went.
void requestSync();
}  // namespace ZavoApp

}  // namespace zavo::frontend
