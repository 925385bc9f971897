/*
 * Runs tasks on one worker thread, fed by a queue and a map of timed tasks that share one mutex.
 * Callers add under the lock and wake the worker, which moves due timed tasks to the back of the
 * queue and takes from its front.
 */
#include "platform/runtime/serial_queue.h"

#include <pthread.h>

#include <future>

namespace zavo::platform {

SerialQueue::SerialQueue(std::string name) : name_(std::move(name)) {
  thread_ = std::thread([this] { run(); });
  // Linux thread names hold 15 characters and a terminator; a longer one would be refused.
  pthread_setname_np(thread_.native_handle(), name_.substr(0, 15).c_str());
}

SerialQueue::~SerialQueue() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void SerialQueue::async(Task task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void SerialQueue::async_after(Millis delay, Task task) {
  {
    std::lock_guard lock(mutex_);
    timed_.emplace(std::chrono::steady_clock::now() + delay, std::move(task));
  }
  wake_.notify_one();
}

void SerialQueue::sync(Task task) {
  std::promise<void> done;
  auto finished = done.get_future();
  async([&] {
    task();
    done.set_value();
  });
  finished.wait();
}

void SerialQueue::run() {
  for (;;) {
    Task task;
    {
      std::unique_lock lock(mutex_);
      for (;;) {
        // Due timed tasks join the queue in deadline order; pending ones are dropped at stop.
        auto now = std::chrono::steady_clock::now();
        while (!timed_.empty() && timed_.begin()->first <= now) {
          tasks_.push_back(std::move(timed_.begin()->second));
          timed_.erase(timed_.begin());
        }
        // A stop does not end the loop while tasks are left: each pass takes one until the queue
        // is empty.
        if (!tasks_.empty() || stopping_) break;
        if (timed_.empty()) wake_.wait(lock);
        else wake_.wait_until(lock, timed_.begin()->first);
      }
      if (tasks_.empty()) return;  // stopping and drained
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    // Run without the mutex, so a task may itself call async.
    task();
  }
}

}  // namespace zavo::platform
