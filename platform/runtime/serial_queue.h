#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "platform/runtime/loop.h"

namespace zavo::platform {

// A worker thread of our own that runs tasks one at a time, in order. The destructor runs
// what is already queued and joins the thread.
class SerialQueue {
 public:
  explicit SerialQueue(std::string name);
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  void async(Task task);
  // Runs the task once `delay` has passed (steady clock), in due order with the other tasks.
  void async_after(Millis delay, Task task);
  // Runs the task on the queue and waits for it; must not be called from the queue itself.
  void sync(Task task);
  bool on_queue() const { return std::this_thread::get_id() == thread_.get_id(); }

 private:
  void run();

  std::string name_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Task> tasks_;
  std::multimap<std::chrono::steady_clock::time_point, Task> timed_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace zavo::platform
