#pragma once

#include "platform/runtime/loop.h"

namespace zavo::platform {

// The main loop over the running QCoreApplication (which must exist for the object's life).
class QtMainLoop final : public Loop {
 public:
  QtMainLoop();
  void post(Task task) override;
  void post_after(Millis delay, Task task) override;
  Millis now() const override;
  bool on_loop_thread() const override;
};

}  // namespace zavo::platform
