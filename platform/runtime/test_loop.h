#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/runtime/loop.h"

namespace zavo::platform {

// A deterministic loop for tests: tasks run only inside run_ready()/advance(), on the calling
// thread, and the clock moves only through advance(). post() may come from any thread.
class TestLoop final : public Loop {
 public:
  TestLoop();
  void post(Task task) override;
  void post_after(Millis delay, Task task) override;
  Millis now() const override;
  bool on_loop_thread() const override;

  // Runs every task that is due now (also those the tasks post); returns how many ran.
  size_t run_ready();
  // Moves the clock forward step by step to each due timer within `span`, running tasks.
  void advance(Millis span);
  // Runs until nothing is due and no timer is pending, moving the clock as needed; stops
  // after `limit` of clock time. Returns false when tasks were still pending at the limit.
  bool run_until_idle(Millis limit = Millis(60'000));
  size_t pending() const;

 private:
  bool take_due(Task* task);

  mutable std::mutex mutex_;
  Millis now_{0};
  uint64_t seq_ = 0;
  std::multimap<std::pair<Millis, uint64_t>, Task> tasks_;
  std::thread::id owner_;
};

}  // namespace zavo::platform
