// The core's view of the process-wide candidate engine. Until the engine is built this is an
// engine that stays off: no model, no jobs, no results.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace zavo::input::engine {

enum class State { idle, loading, ready, failed, off };

State state();
// Configured model file; empty when none.
std::string model_path();
void set_enabled(bool enabled);
void pause_for(int64_t ms);
void set_fault(bool fault);
int64_t stall_ms();
bool job_running();
// kind: the wait outcome of one waited request (0 ok .. 3 and above: failures).
void set_wait_observer(std::function<void(int kind)> observer);
void set_late_result_observer(std::function<void()> observer);
void shutdown();
// JSON members (without braces) describing the engine.
std::string status_fields();
void refresh_lexicon();

}  // namespace zavo::input::engine

namespace zavo::input::engine {
// Hands a late model result to the late-result observer (what the worker does when a result
// arrives after its caller stopped waiting).
void announce_late_result();
}  // namespace zavo::input::engine

namespace zavo::input::engine {
// Whether the breaker currently lets the engine run.
bool enabled();
}  // namespace zavo::input::engine

namespace zavo::input::engine {
// Brings the model's context to `text` ahead of a request.
void prepare(const std::string& text);
// How many preparations were asked for.
uint64_t prepare_count();
}  // namespace zavo::input::engine
