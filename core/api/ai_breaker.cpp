#include "core/api/ai_breaker.h"

namespace zavo::input {

AiBreaker::AiBreaker(std::string state_dir, std::string build_id, bool available,
                     BreakerPolicy policy, Hooks hooks)
    : state_dir_(std::move(state_dir)),
      build_id_(std::move(build_id)),
      hooks_(std::move(hooks)),
      policy_(policy) {
  status_.available = available;
}

void AiBreaker::publish(bool changed) {
  bool allowed;
  {
    std::lock_guard lock(mutex_);
    allowed = status_.available && status_.user_enabled && status_.trip_kind == 0;
  }
  // Hooks run without the breaker's lock: they call into the engine and the event queue.
  if (hooks_.on_allowed) hooks_.on_allowed(allowed);
  if (changed && hooks_.on_change) hooks_.on_change();
}

void AiBreaker::start() {
  {
    std::lock_guard lock(mutex_);
    started_ = true;
  }
  publish(false);
}

void AiBreaker::mark_planned_exit() {}
void AiBreaker::clean_exit() {}
void AiBreaker::on_outcome(int) {}
void AiBreaker::on_activate() {}

void AiBreaker::set_user_enabled(bool enabled) {
  bool changed;
  {
    std::lock_guard lock(mutex_);
    changed = status_.user_enabled != enabled;
    status_.user_enabled = enabled;
  }
  publish(changed);
}

void AiBreaker::set_crash_trip(bool on) {
  std::lock_guard lock(mutex_);
  policy_.crash_trip = on;
}

void AiBreaker::reset() {
  {
    std::lock_guard lock(mutex_);
    status_.trip_kind = 0;
    status_.consecutive_crashes = 0;
    status_.consecutive_timeouts = 0;
    status_.tripped_at_ms = 0;
    status_.busy = false;
    status_.pause_until_ms = 0;
  }
  publish(true);
}

AiBreaker::Status AiBreaker::status() const {
  std::lock_guard lock(mutex_);
  return status_;
}

BreakerPolicy AiBreaker::policy() const {
  std::lock_guard lock(mutex_);
  return policy_;
}

std::string AiBreaker::diagnostics_json() const {
  std::lock_guard lock(mutex_);
  std::string out = "{\"available\":";
  out += status_.available ? "true" : "false";
  out += ",\"user_enabled\":";
  out += status_.user_enabled ? "true" : "false";
  out += ",\"trip_kind\":" + std::to_string(status_.trip_kind);
  out += ",\"crash_trip\":";
  out += policy_.crash_trip ? "true" : "false";
  out += ",\"persisted\":false}";
  return out;
}

}  // namespace zavo::input
