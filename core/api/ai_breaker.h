// The AI circuit breaker: decides whether model inference may run at all. It trips after
// repeated crashes while inference was allowed (seen across restarts through a run marker),
// pauses inference after repeated timeouts, and faults a stalled model job. Its counters and the
// user's AI switch live in "zavo_ai_breaker.txt" in the state folder. Every effect on the engine
// goes through the hooks.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace zavo::input {

struct BreakerPolicy {
  uint32_t crash_threshold = 3;
  uint32_t soft_threshold = 6;
  int64_t pause_base_ms = 5000;
  int64_t pause_max_ms = 60000;
  int64_t hang_ms = 10000;
  int64_t stable_ms = 600000;
  bool crash_trip = false;
};

enum BreakerOutcome : int { kOutcomeOk = 0, kOutcomeTimeout = 1, kOutcomeExcused = 2, kOutcomeFailed = 3 };

struct BreakerStatus {
  bool available = false;
  bool user_enabled = true;
  bool allowed = false;
  int32_t trip = 0;  // 0 none, 1 crashes, 2 stalled
  uint32_t consecutive_crashes = 0;
  uint32_t consecutive_timeouts = 0;
  int64_t tripped_at = 0;
  bool busy = false;
  int64_t busy_until = 0;
  int32_t pause_level = 0;
  uint64_t total_crashes = 0;
  uint64_t total_trips = 0;
  uint64_t total_timeouts = 0;
  uint64_t total_pauses = 0;
  uint64_t total_stalls = 0;
  bool persisted = true;
};

class AiBreaker {
 public:
  struct Hooks {
    std::function<int64_t()> clock;  // Unix ms; empty: the system clock
    std::function<void(bool)> on_allowed;
    std::function<void(int64_t)> on_pause;
    std::function<void(bool)> on_stall;
    std::function<double()> stall_probe;
    std::function<bool()> busy_probe;
    std::function<void()> on_change;
  };
  using Status = BreakerStatus;

  AiBreaker(std::string state_dir, std::string build_id, bool available, BreakerPolicy policy,
            Hooks hooks);
  ~AiBreaker();
  AiBreaker(const AiBreaker&) = delete;
  AiBreaker& operator=(const AiBreaker&) = delete;

  bool start();
  void on_outcome(int outcome);
  void on_activate();
  void set_user_enabled(bool enabled);
  void set_crash_trip(bool on);
  void reset();
  void clean_exit();
  // Without the lock: may run from any thread.
  int mark_planned_exit();
  int write_marker(char letter);
  BreakerStatus status() const;
  BreakerPolicy policy() const;
  std::string diagnostics_json() const;
  int64_t now() const;

 private:
  bool allowed_locked() const;
  void load_locked();
  bool save_locked();
  void sync_allowed_locked(bool notify);
  void start_pause_locked();
  void clear_pause_locked();
  void enter_stall_locked();
  void try_recover_stall_locked();
  void maybe_mark_stable_locked();
  BreakerStatus status_locked() const;
  void changed() const;

  const std::string state_dir_;
  const std::string build_id_;
  const bool available_;
  BreakerPolicy policy_;
  Hooks hooks_;
  mutable std::mutex mutex_;
  bool user_enabled_ = true;
  bool allowed_ = false;
  int32_t trip_ = 0;
  uint32_t consecutive_crashes_ = 0;
  uint32_t consecutive_timeouts_ = 0;
  int64_t tripped_at_ = 0;
  int64_t busy_until_ = 0;
  int32_t pause_level_ = 0;
  uint64_t total_crashes_ = 0, total_trips_ = 0, total_timeouts_ = 0, total_pauses_ = 0,
           total_stalls_ = 0;
  bool persisted_ = true;
  bool in_backoff_ = false;
  bool started_ = false;
  bool exiting_ = false;
  bool published_ = false;
  bool published_allowed_ = false;
  int64_t allowed_since_ = 0;
  std::string stored_build_;
  // Lock order: breaker mutex, then the engine's (the hooks run under ours) or the marker's. The
  // engine therefore calls its wait observer, on_outcome, only after releasing its own mutex.
  std::mutex marker_mutex_;
  int marker_fd_ = -1;
};

// An empty folder yields the bare name.
std::string utf8_join_path(const std::string& dir, const std::string& name);

}  // namespace zavo::input
