/*
 * Keeps tasks in a map sorted by due time and runs them only when the test asks, against a clock
 * that is a plain number. The mutex guards the map and the clock but is never held while a task
 * runs, so tasks may post more.
 */
#include "platform/runtime/test_loop.h"

namespace zavo::platform {

TestLoop::TestLoop() : owner_(std::this_thread::get_id()) {}

void TestLoop::post(Task task) { post_after(Millis(0), std::move(task)); }

void TestLoop::post_after(Millis delay, Task task) {
  std::lock_guard lock(mutex_);
  if (delay < Millis(0)) delay = Millis(0);
  // The sequence number breaks ties: two tasks due at 10 get keys like (10, 1) and (10, 3) and run
  // in that order.
  tasks_.emplace(std::make_pair(now_ + delay, seq_++), std::move(task));
}

Millis TestLoop::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

bool TestLoop::on_loop_thread() const { return std::this_thread::get_id() == owner_; }

bool TestLoop::take_due(Task* task) {
  std::lock_guard lock(mutex_);
  auto it = tasks_.begin();
  if (it == tasks_.end() || it->first.first > now_) return false;
  *task = std::move(it->second);
  tasks_.erase(it);
  return true;
}

size_t TestLoop::run_ready() {
  size_t ran = 0;
  Task task;
  while (take_due(&task)) {
    task();
    ++ran;
  }
  return ran;
}

void TestLoop::advance(Millis span) {
  Millis end;
  {
    std::lock_guard lock(mutex_);
    end = now_ + span;
  }
  run_ready();
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      auto it = tasks_.begin();
      if (it == tasks_.end() || it->first.first > end) {
        now_ = end;
        break;
      }
      // With tasks due at 10 and 20, advance(15) from 0 runs the first at clock 10, then ends at
      // 15.
      if (it->first.first > now_) now_ = it->first.first;
    }
    run_ready();
  }
  run_ready();
}

bool TestLoop::run_until_idle(Millis limit) {
  Millis end = now() + limit;
  for (;;) {
    run_ready();
    Millis next;
    {
      std::lock_guard lock(mutex_);
      if (tasks_.empty()) return true;
      next = tasks_.begin()->first.first;
      // The clock stays at the last task reached; it does not move on to the limit.
      if (next > end) return false;
      if (next > now_) now_ = next;
    }
  }
}

size_t TestLoop::pending() const {
  std::lock_guard lock(mutex_);
  return tasks_.size();
}

}  // namespace zavo::platform
