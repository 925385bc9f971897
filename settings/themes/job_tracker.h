#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

namespace zavo::settings {

// Counts an owner's jobs on the thread pool, so that the owner can wait for them when it goes:
// a job that outlived its owner would post into a loop that may be gone by then.
class JobTracker {
 public:
  void begin() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++running_;
  }
  void end() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (--running_ == 0) idle_.notify_all();
  }
  void waitIdle() {
    std::unique_lock<std::mutex> lock(mutex_);
    idle_.wait(lock, [this] { return running_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  int running_ = 0;
};

}  // namespace zavo::settings
