// The AI circuit breaker between the candidate engine and the core. This is its minimal form:
// it keeps the user's switch and the availability and tells the engine whether it may run;
// trip and pause bookkeeping and its state files come with the full breaker.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace zavo::input {

struct BreakerPolicy {
  int crash_threshold = 3;
  int soft_threshold = 6;
  int64_t pause_base_ms = 5000;
  int64_t pause_max_ms = 60000;
  int64_t hang_ms = 10000;
  int64_t stable_ms = 600000;
  bool crash_trip = false;
};

class AiBreaker {
 public:
  struct Hooks {
    std::function<int64_t()> clock;
    std::function<void(bool)> on_allowed;
    std::function<void(int64_t)> on_pause;
    std::function<void(bool)> on_stall;
    std::function<int64_t()> stall_probe;
    std::function<bool()> busy_probe;
    std::function<void()> on_change;
  };
  struct Status {
    bool available = false;
    bool user_enabled = true;
    int trip_kind = 0;  // 0 none, 1 crashes, 2 stalled
    uint32_t consecutive_crashes = 0;
    uint32_t consecutive_timeouts = 0;
    int64_t tripped_at_ms = 0;
    bool busy = false;
    int64_t pause_until_ms = 0;
  };

  AiBreaker(std::string state_dir, std::string build_id, bool available, BreakerPolicy policy,
            Hooks hooks);

  void start();
  void mark_planned_exit();
  void clean_exit();
  void on_outcome(int kind);
  void on_activate();
  void set_user_enabled(bool enabled);
  void set_crash_trip(bool on);
  void reset();
  Status status() const;
  BreakerPolicy policy() const;
  std::string diagnostics_json() const;

 private:
  void publish(bool changed);

  const std::string state_dir_;
  const std::string build_id_;
  Hooks hooks_;
  mutable std::mutex mutex_;
  BreakerPolicy policy_;
  Status status_;
  bool started_ = false;
};

}  // namespace zavo::input
