#pragma once

#include <chrono>
#include <memory>

#include "platform/http/http.h"

namespace zavo::update {

using CancelPtr = std::shared_ptr<platform::http::CancelToken>;
using WallTime = std::chrono::system_clock::time_point;

// The time the update machinery reads and sleeps on; tests pass a clock they move by hand.
class UpdateClock {
 public:
  virtual ~UpdateClock() = default;
  // Monotonic seconds.
  virtual double now() const = 0;
  virtual WallTime wall() const = 0;
  // Sleeps `seconds` or until `cancel` fires; false when it was cut short.
  virtual bool sleep(double seconds, const CancelPtr& cancel) = 0;
};

// The real clocks; one instance for the process.
UpdateClock& system_update_clock();

// A token that fires when `parent` fires (or at once when it already has); cancelling the
// child leaves the parent alone. The link ends when the child is destroyed.
CancelPtr child_token(const CancelPtr& parent);

}  // namespace zavo::update
