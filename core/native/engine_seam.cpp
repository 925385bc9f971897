/*
 * Answers every engine query with a fixed "off" result, while still keeping what callers register.
 * Observers and the enabled flag live in one process-wide record behind its mutex; preparations
 * are counted in a separate atomic. The enabled flag is only stored and read back: state() reports
 * off whatever it holds.
 */
#include "core/native/engine_seam.h"

#include <atomic>
#include <mutex>

namespace zavo::input::engine {
namespace {

struct Off {
  std::mutex mutex;
  std::function<void(int)> wait_observer;
  std::function<void()> late_observer;
  bool enabled = false;
};

// Made on first use and never deleted, so a call during process exit still finds a valid mutex.
Off& off() {
  static Off* instance = new Off;  // outlives every core, like the real engine
  return *instance;
}

}  // namespace

State state() { return State::off; }
std::string model_path() { return {}; }
void set_enabled(bool enabled) {
  std::lock_guard lock(off().mutex);
  off().enabled = enabled;
}
void pause_for(int64_t) {}
void set_fault(bool) {}
int64_t stall_ms() { return 0; }
bool job_running() { return false; }
void set_wait_observer(std::function<void(int)> observer) {
  std::lock_guard lock(off().mutex);
  off().wait_observer = std::move(observer);
}
void set_late_result_observer(std::function<void()> observer) {
  std::lock_guard lock(off().mutex);
  off().late_observer = std::move(observer);
}
void shutdown() {}
std::string status_fields() { return "\"state\":\"off\""; }
void refresh_lexicon() {}

}  // namespace zavo::input::engine

namespace zavo::input::engine {
void announce_late_result() {
  // The observer is copied under the lock and called after its release, so it may itself call
  // set_late_result_observer or enabled() without deadlocking on the mutex.
  std::function<void()> observer;
  {
    std::lock_guard lock(off().mutex);
    observer = off().late_observer;
  }
  if (observer) observer();
}
}  // namespace zavo::input::engine

namespace zavo::input::engine {
bool enabled() {
  std::lock_guard lock(off().mutex);
  return off().enabled;
}
}  // namespace zavo::input::engine

namespace zavo::input::engine {
namespace {
std::atomic<uint64_t> prepares{0};
}
void prepare(const std::string&) { prepares.fetch_add(1); }
uint64_t prepare_count() { return prepares.load(); }
}  // namespace zavo::input::engine
