#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace zavo {

// What the engine reports about hardware acceleration.
struct HwAccelState {
  bool requested = false;
  bool active = false;
  std::string device;
  std::string reason;  // why acceleration is off, or "warming_up"
  double warmup_ms = 0;
  double gpu_ms = 0;
  double cpu_ms = 0;
};

// The steps of the decision rule, supplied by the engine's model loader.
struct HwAccelTrial {
  // loads accelerated model A / B; false with the load error; warmup_ms as the load measured it
  std::function<bool(std::string* error, double* warmup_ms)> load_a;
  std::function<bool(std::string* error, double* warmup_ms)> load_b;  // empty without model B
  std::function<double()> gpu_ms_a;
  std::function<double()> gpu_ms_b;
  // loads a CPU copy of model A, measures it and lets it go; -1 when it cannot be loaded
  std::function<double()> cpu_ms;
  const std::atomic<bool>* cancel = nullptr;
};

struct HwAccelVerdict {
  bool accepted = false;
  bool cancelled = false;
  HwAccelState state;
};

// Acceleration is kept only when its decode takes less than 0.9 of the CPU's.
bool hw_accel_accepts(double gpu_ms, double cpu_ms, std::string* reason);
HwAccelVerdict decide_hw_accel(const HwAccelTrial& trial, HwAccelState state);

// Runs one warm-up at a time on its own thread and hands its result to the worker through
// a pending slot, only while the load it belongs to is still current.
template <typename Swap>
class HwAccelWarmup {
 public:
  using Job = std::function<std::unique_ptr<Swap>(const std::atomic<bool>& cancel)>;
  // called under the hand-over lock: true when the load is still current (it may wake the worker)
  using Current = std::function<bool(uint64_t generation)>;

  ~HwAccelWarmup() { cancel_and_join(); }

  void start(uint64_t generation, Job job, Current current) {
    join();
    cancel_.store(false);
    thread_ = std::thread([this, generation, job = std::move(job), current = std::move(current)] {
      std::unique_ptr<Swap> swap = job(cancel_);
      if (!swap || cancel_.load()) return;
      std::lock_guard<std::mutex> lock(mutex_);
      if (current && !current(generation)) return;
      pending_ = std::move(swap);
    });
  }

  // set the flag, join, and drop anything that was handed over but not taken
  void cancel_and_join() {
    cancel_.store(true);
    join();
    std::unique_ptr<Swap> dropped;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      dropped = std::move(pending_);
    }
  }

  std::unique_ptr<Swap> take() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::move(pending_);
  }

  // for tests and the worker's wait: blocks until a result was handed over or the thread ended
  std::unique_ptr<Swap> wait_and_take() {
    join();
    return take();
  }

  const std::atomic<bool>& cancel_flag() const { return cancel_; }

 private:
  void join() {
    if (thread_.joinable()) thread_.join();
  }
  std::atomic<bool> cancel_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::unique_ptr<Swap> pending_;
};

}  // namespace zavo
