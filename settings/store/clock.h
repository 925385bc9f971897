#pragma once

#include <functional>
#include <memory>
#include <vector>

namespace zavo::settings {

// Handle of one scheduled call; cancel() makes it a no-op.
class Pending {
 public:
  void cancel() { cancelled_ = true; }
  bool cancelled() const { return cancelled_; }

 private:
  bool cancelled_ = false;
};

// The program's monotonic clock and its main-thread timers. Tests install a ManualClock and
// move time by hand, so timed behaviour is checked without waiting.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual double now() const = 0;  // seconds
  // Calls fn once on the main thread after `seconds`, unless cancelled first.
  virtual std::shared_ptr<Pending> after(double seconds, std::function<void()> fn) = 0;

  static Clock& shared();
  static void setShared(Clock* clock);  // null: the real clock
};

class ManualClock : public Clock {
 public:
  ManualClock();
  ~ManualClock() override;
  double now() const override { return now_; }
  std::shared_ptr<Pending> after(double seconds, std::function<void()> fn) override;
  // Moves time forward, running what falls due in time order.
  void advance(double seconds);
  size_t pendingCount() const;

 private:
  struct Entry;
  double now_ = 0;
  long long order_ = 0;
  std::unique_ptr<std::vector<Entry>> entries_;
};

}  // namespace zavo::settings
