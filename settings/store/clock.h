#pragma once

#include <functional>
#include <memory>
#include <vector>

namespace zavo::platform {
class TestLoop;
}

namespace zavo::settings {

// Handle of one scheduled call; cancel() makes it a no-op.
class Pending {
 public:
  void cancel() { cancelled_ = true; }
  bool cancelled() const { return cancelled_; }

 private:
  bool cancelled_ = false;
};

// The program's monotonic clock and its main-thread timers, over a platform loop: Qt's event
// loop, or in tests a ManualClock's test loop moved by hand, so timed behaviour is checked
// without waiting.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual double now() const = 0;  // seconds
  // Calls fn once on the main thread after `seconds`, unless cancelled first.
  virtual std::shared_ptr<Pending> after(double seconds, std::function<void()> fn) = 0;

  static Clock& shared();
  static void setShared(Clock* clock);  // null: the real clock
};

// A clock of its own platform test loop, moved by hand.
class ManualClock : public Clock {
 public:
  ManualClock();
  ~ManualClock() override;
  double now() const override;
  std::shared_ptr<Pending> after(double seconds, std::function<void()> fn) override;
  // Moves time forward, running what falls due in time order.
  void advance(double seconds);
  size_t pendingCount() const;

 private:
  std::unique_ptr<platform::TestLoop> loop_;
  std::vector<std::shared_ptr<Pending>> waiting_;
};

}  // namespace zavo::settings
