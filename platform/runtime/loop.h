#pragma once

#include <chrono>
#include <functional>

namespace zavo::platform {

using Task = std::function<void()>;
using Millis = std::chrono::milliseconds;

// A queue whose tasks run one at a time on one thread, in posting order. The program's main
// loop is one (Qt's event loop); tests use TestLoop, whose clock only moves when told.
class Loop {
 public:
  virtual ~Loop() = default;
  // Thread-safe; the task runs later on the loop's thread, after every task posted before it.
  virtual void post(Task task) = 0;
  // Thread-safe; the task runs once `delay` has passed on the loop's clock.
  virtual void post_after(Millis delay, Task task) = 0;
  // The loop's monotonic clock.
  virtual Millis now() const = 0;
  virtual bool on_loop_thread() const = 0;
};

// The program's main loop. Set once at start-up (or by a test); never null after that.
Loop& main_loop();
void set_main_loop(Loop* loop);
bool has_main_loop();

}  // namespace zavo::platform
