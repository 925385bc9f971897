/*
 * Holds the engine's control side: configuration, on and off, load requests, request gates,
 * status, observers, and the pause, fault and stall controls. Callers change state under mutex_
 * and leave flags such as load_requested_ and unload_requested_ for the worker, which alone
 * touches the scorer. Nothing loads on construction: a request that passes the gates, or
 * set_enabled(true), asks for the model and starts the worker. Methods ending in _locked expect
 * mutex_ to be held already. Observers have mutexes of their own and are called with no lock held.
 */
#include "core/pipeline/engine/engine.h"

#include <cstdio>
#include <cstdlib>

#include "core/support/event_log.h"

namespace zavo {
namespace {

double wall_ms() {
  using namespace std::chrono;
  return duration<double, std::milli>(system_clock::now().time_since_epoch()).count();
}

template <typename F>
void swap_observer(std::mutex& m, std::shared_ptr<F>& slot, F fn) {
  // Built before the lock is taken, so the critical section is a mere pointer swap. An empty
  // function is stored as null, which the notifiers read as no observer.
  std::shared_ptr<F> holder = fn ? std::make_shared<F>(std::move(fn)) : nullptr;
  {
    std::lock_guard<std::mutex> g(m);
    std::swap(slot, holder);
  }
  // the old observer is released outside the lock
}

}  // namespace

std::string model_pool_key(const std::string& model_path, const std::string& vocab_path, const ModelOptions& o) {
  char buf[160];
  // The nine load options are part of the key, so the same files with, say, another thread count
  // get another key. Nine ints of at most 11 characters with their separators take 108 characters,
  // within the buffer.
  std::snprintf(buf, sizeof buf, "|%d|%d|%d|%d|%d|%d|%d|%d|%d", o.n_threads, o.small_threads, o.max_candidates,
                o.gen_beam, o.repack ? 1 : 0, o.poll, o.from_handle ? 1 : 0, o.n_slots, o.gpu ? 1 : 0);
  return model_path + "\t" + vocab_path + buf;
}

Engine::Engine() : Engine(Options()) {}

Engine::Engine(Options options) : options_(std::move(options)) {
  models_ = options_.models ? options_.models : runtime_model_source();
  now_ms_ = options_.now_ms ? options_.now_ms : std::function<double()>(wall_ms);
  config_.repack = true;
}

Engine::~Engine() {
  shutdown();
  // a detached worker still uses this object: wait for it rather than free it under it
  std::unique_lock<std::mutex> g(mutex_);
  exit_cv_.wait(g, [this] { return !worker_detached_ || worker_exited_; });
  // The thread is moved out under the lock but joined after the unlock, since a worker that still
  // needs mutex_ to finish could otherwise never end.
  std::thread worker = std::move(worker_);
  g.unlock();
  if (worker.joinable()) worker.join();
}

void Engine::set_config(const EngineConfig& c) {
  std::lock_guard<std::mutex> g(mutex_);
  // A reference to the live config, not a copy: all comparisons must come before config_ is
  // overwritten below.
  const EngineConfig& o = config_;
  // Picks the cheapest sufficient reaction. These fields need a full reload; going from no lexicon
  // to one, or back, counts too, while a move from one lexicon directory to another only reloads
  // the lexicon. A new fusion weight matters only for a fused plan and just drops cached results.
  const bool reload = plan_key(c) != plan_key(o) || c.threads != o.threads || c.small_threads != o.small_threads ||
                      c.context_limit != o.context_limit || c.max_candidates != o.max_candidates ||
                      c.repack != o.repack || c.poll != o.poll || c.identify_model != o.identify_model ||
                      c.lexicon_dir.empty() != o.lexicon_dir.empty() || c.gen_beam != o.gen_beam ||
                      c.hw_accel != o.hw_accel;
  const bool lexicon_changed = !reload && (c.lexicon_dir != o.lexicon_dir || c.user_dir != o.user_dir);
  const bool weight_changed = !reload && model_plan(c).fused && c.fusion_weight_a != o.fusion_weight_a;
  config_ = c;
  if (weight_changed) {
    // Cached scores were mixed with the old weight, so they must go; the loaded models stay as
    // they are.
    ++weight_generation_;
    result_cache_.clear();
    clear_lattice_cache_locked();
    log_event("fusion weight_a=%.3f", c.fusion_weight_a);
  }
  if (lexicon_changed && worker_started_) {
    lexicon_.reset();
    lexicon_base_.reset();
    bindings_.clear();
    loaded_signature_.clear();
    lexicon_reload_ = true;
  }
  if (reload) {
    // The new generation also lifts the wait after a failed load, because request_load_locked
    // compares it with the generation that failed.
    ++config_generation_;
    gpu_cancel_ = true;
    pending_gpu_.reset();
    vocab_.reset();
    lexicon_.reset();
    result_cache_.clear();
    // An engine that is off stays off. Otherwise it turns idle, and the next gated request asks
    // for the load; this method does not.
    if (state_ != EngineState::off) state_ = EngineState::idle;
    // The scorer belongs to the worker thread, so the unload is only requested here. Without a
    // worker there is nothing to unload.
    if (worker_started_) unload_requested_ = true;
    prepared_context_.clear();
    clear_prep_track_locked();
  }
  wake_.notify_all();
}

void Engine::set_enabled(bool on) {
  std::lock_guard<std::mutex> g(mutex_);
  if (on == enabled_) {
    // Enabling an engine that is already on still asks for a load, which serves as a retry after
    // an unload or a failure.
    if (on) request_load_locked();
    return;
  }
  if (!on) {
    enabled_ = false;
    gpu_cancel_ = true;
    pending_gpu_.reset();
    vocab_.reset();
    result_cache_.clear();
    clear_lattice_cache_locked();
    prepared_context_.clear();
    clear_prep_track_locked();
    // Callers see off at once, though the worker frees the model later.
    state_ = EngineState::off;
    if (worker_started_) unload_requested_ = true;
    log_event("disabled");
  } else {
    enabled_ = true;
    state_ = EngineState::idle;
    log_event("enabled");
    request_load_locked();
  }
  wake_.notify_all();
}

void Engine::touch() {
  std::lock_guard<std::mutex> g(mutex_);
  last_request_ms_ = now_ms();
}

void Engine::request_load_locked() {
  if (!enabled_ || state_ == EngineState::loading || state_ == EngineState::ready) return;
  const ModelPlan plan = model_plan(config_);
  // With a path missing the state stays as it was, so model_gate_locked answers no_model rather
  // than loading.
  if (plan.model_path.empty() || plan.vocab_path.empty()) return;
  if (plan.fused && (plan.model_b_path.empty() || plan.model_b_vocab_path.empty())) return;
  // After a failure the same configuration is not tried again for 30 seconds: failed at 100000 ms,
  // a request at 129999 is ignored and one at 130000 goes through.
  if (state_ == EngineState::failed && failed_generation_ == config_generation_ &&
      now_ms() - failed_at_ms_ < 30000)
    return;
  // Set before the worker wakes, so that further requests return at the first test instead of
  // asking again.
  state_ = EngineState::loading;
  load_requested_ = true;
  ensure_worker_locked();
  wake_.notify_all();
}

EngineConfig Engine::config() {
  std::lock_guard<std::mutex> g(mutex_);
  return config_;
}

EngineState Engine::state() {
  std::lock_guard<std::mutex> g(mutex_);
  return state_;
}

bool Engine::is_ready() { return state() == EngineState::ready; }

bool Engine::enabled() {
  std::lock_guard<std::mutex> g(mutex_);
  return enabled_;
}

EngineStats Engine::stats() {
  std::lock_guard<std::mutex> g(mutex_);
  EngineStats s = stats_;
  s.skip_warm = warm_timeouts_.load();
  return s;
}

ModelIdentity Engine::model_identity() {
  std::lock_guard<std::mutex> g(mutex_);
  // The identity is given only while its model is ready, so one left from an earlier load is not
  // reported.
  return state_ == EngineState::ready ? identity_ : ModelIdentity{};
}

HwAccelState Engine::hw_accel_state() {
  std::lock_guard<std::mutex> g(mutex_);
  return hw_;
}

double Engine::last_request_ms() {
  std::lock_guard<std::mutex> g(mutex_);
  return last_request_ms_;
}

void Engine::wake_worker() {
  std::lock_guard<std::mutex> g(mutex_);
  wake_.notify_all();
}

bool Engine::worker_detached() {
  std::lock_guard<std::mutex> g(mutex_);
  return worker_detached_;
}

// The text starts with a bare member and no opening brace: it is meant to be placed inside a JSON
// object.
std::string Engine::status_fields() {
  std::lock_guard<std::mutex> g(mutex_);
  auto b = [](bool v) { return v ? "true" : "false"; };
  const EngineConfig& c = config_;
  std::string o;
  o += std::string("\"loaded\":") + b(state_ == EngineState::ready) + ",\"student\":true,\"state\":\"" +
       state_name(state_) + "\",\"enabled\":" + b(enabled_) + ",\"threads\":" + std::to_string(c.threads) +
       ",\"max_candidates\":" + std::to_string(c.max_candidates) +
       ",\"idle_unload_sec\":" + std::to_string(c.idle_unload_sec) + ",\"repack\":" + b(c.repack) +
       ",\"poll\":" + std::to_string(c.poll) + ",";
  if (model_plan(c).fused)
    o += "\"fusion_weight_a\":" + json_fixed(c.fusion_weight_a, 4) +
         ",\"fusion_schedule\":" + std::to_string(c.fusion_schedule) + ",";
  if (hw_.requested)
    o += std::string("\"hw_accel\":{\"active\":") + b(hw_.active && state_ == EngineState::ready) +
         ",\"warmup_ms\":" + json_fixed(hw_.warmup_ms, 0) + ",\"gpu_ms\":" + json_fixed(hw_.gpu_ms, 2) +
         ",\"cpu_ms\":" + json_fixed(hw_.cpu_ms, 2) + ",\"device\":" + json_quote(hw_.device) +
         ",\"reason\":" + json_quote(hw_.reason) + "},";
  EngineStats s = stats_;
  s.skip_warm = 0;
  o += s.json();
  return o;
}

// Takes mutex_, which is not recursive, so neither this nor notify_load may be called with it
// held.
std::string Engine::fusion_status_json() {
  std::lock_guard<std::mutex> g(mutex_);
  std::string o = std::string("{\"state\":\"") + state_name(state_) + "\",\"enabled\":" +
                  (enabled_ ? "true" : "false") + ",\"weight_a\":" + json_fixed(config_.fusion_weight_a, 4) +
                  ",\"planned\":\"" + (model_plan(config_).fused ? "fused" : "single") + "\"";
  // The description is inserted unquoted and must already be valid JSON members, unlike the error
  // text, which is quoted here.
  if (state_ == EngineState::ready && !loaded_description_.empty()) o += ",\"loaded\":{" + loaded_description_ + "}";
  if (!last_error_.empty()) o += ",\"error\":" + json_quote(last_error_);
  o += "}";
  return o;
}

// ---- observers and controls ----

void Engine::set_wait_observer(std::function<void(WaitOutcome)> observer) {
  swap_observer(callback_mutex_, wait_observer_, std::move(observer));
}

void Engine::set_late_result_observer(std::function<void()> observer) {
  swap_observer(callback_mutex_, late_observer_, std::move(observer));
}

void Engine::set_load_observer(std::function<void(const std::string&)> observer) {
  swap_observer(observer_mutex_, load_observer_, std::move(observer));
}

std::function<void()> Engine::late_result_observer() {
  std::lock_guard<std::mutex> g(callback_mutex_);
  return late_observer_ ? *late_observer_ : std::function<void()>();
}

void Engine::notify_load() {
  std::shared_ptr<std::function<void(const std::string&)>> observer;
  {
    std::lock_guard<std::mutex> g(observer_mutex_);
    // Copying the pointer keeps the function alive through the call, even if another thread, or
    // the observer itself, installs a new one meanwhile.
    observer = load_observer_;
  }
  if (observer) (*observer)(fusion_status_json());
}

void Engine::notify_wait(WaitOutcome outcome) {
  {
    std::lock_guard<std::mutex> g(mutex_);
    // A timeout during warm-up is passed on as excused; it is counted apart, and logged when that
    // count was still zero. The first ok ends the warm-up, after which timeouts go through
    // unchanged.
    if (outcome == WaitOutcome::timeout && warming_up_) {
      if (warm_timeouts_.fetch_add(1) == 0) log_event("timeout during warm-up, not counted as busy");
      outcome = WaitOutcome::excused;
    }
    if (outcome == WaitOutcome::ok) warming_up_ = false;
  }
  std::shared_ptr<std::function<void(WaitOutcome)>> observer;
  {
    std::lock_guard<std::mutex> g(callback_mutex_);
    observer = wait_observer_;
  }
  if (observer) (*observer)(outcome);
}

// Zero means no pause. A pause ends by the clock alone, with nobody having to clear it.
bool Engine::paused_locked() { return paused_until_ms_ > 0 && now_ms() < paused_until_ms_; }

ScoreStatus Engine::refusal_locked() {
  if (!enabled_) return ScoreStatus::off;
  if (fault_flag_) return ScoreStatus::fault;
  if (paused_locked()) return ScoreStatus::busy;
  return ScoreStatus::ok;
}

ScoreStatus Engine::model_gate_locked() {
  if (state_ == EngineState::ready) return ScoreStatus::ok;
  request_load_locked();
  // The state is read again because the request may just have moved it to loading. If it was
  // turned down, for a missing path or a recent failure, the answer is no_model.
  return state_ == EngineState::loading ? ScoreStatus::loading : ScoreStatus::no_model;
}

ScoreStatus Engine::gate_locked() {
  const ScoreStatus refused = refusal_locked();
  return refused == ScoreStatus::ok ? model_gate_locked() : refused;
}

ScoreStatus Engine::still_ready_locked(const std::shared_ptr<const Vocab>& vocab,
                                       const std::shared_ptr<const LexiconSnapshot>& lex) {
  // Compares pointers, not contents: set_config and set_enabled reset vocab_, so a job prepared
  // against the old one no longer matches, even if the same file is loaded again.
  if (state_ != EngineState::ready || vocab_ != vocab || lexicon_ != lex) return ScoreStatus::loading;
  if (fault_flag_) return ScoreStatus::fault;
  if (paused_locked()) return ScoreStatus::busy;
  return ScoreStatus::ok;
}

int32_t Engine::context_limit_locked() const {
  const int32_t limit = config_.context_limit;
  // Limits from 1 to 95 are used as given; anything else, such as 0, -5 or 200, becomes 96.
  return limit >= 1 && limit <= 95 ? limit : 96;
}

void Engine::pause_for(double ms) {
  std::lock_guard<std::mutex> g(mutex_);
  if (ms <= 0) {
    if (paused_until_ms_ > 0) log_event("pause cleared");
    paused_until_ms_ = 0;
    return;
  }
  // A new pause replaces the old end rather than adding to it: 5000 ms asked at 1000 ends at 6000,
  // and 200 ms asked at 2000 then brings the end forward to 2200.
  paused_until_ms_ = now_ms() + ms;
  drop_abandoned_locked();
  if (prepare_pending_) {
    prepare_pending_ = false;
    // The waiting context will not be prepared now, so its record is marked replaced rather than
    // left as queued.
    track_prep_locked(pending_prepare_, PrepState::replaced, now_ms(), false);
  }
  log_event("paused %.0f ms (busy)", ms);
}

void Engine::set_fault(bool on) {
  std::lock_guard<std::mutex> g(mutex_);
  if (fault_flag_ == on) return;
  if (on) {
    fault_flag_ = true;
    drop_abandoned_locked();
    prepare_pending_ = false;
    double running = 0;
    // The abort is raised only when a job is running; a start time of 0 means that none is.
    if (job_started_ms_ > 0) {
      abort_flag_ = true;
      running = now_ms() - job_started_ms_;
    }
    log_event("fault: job stalled %.0f ms, abort requested", running);
  } else {
    fault_flag_ = false;
    log_event("fault cleared");
  }
}

double Engine::stall_ms() {
  std::lock_guard<std::mutex> g(mutex_);
  if (job_started_ms_ <= 0) return 0;
  const uint64_t progress = progress_counter_.load();
  // The stall is timed from the poll that first saw the current counter, not from the progress
  // itself, so this needs regular polling. A poll at 1000 ms that sees a new value returns 0, one
  // at 1500 with the same value returns 500, and the next change returns 0 again.
  if (progress != stall_seen_progress_) {
    stall_seen_progress_ = progress;
    stall_since_ms_ = now_ms();
    return 0;
  }
  return now_ms() - stall_since_ms_;
}

size_t Engine::queue_length() {
  std::lock_guard<std::mutex> g(mutex_);
  return job_queue_.size();
}

bool Engine::job_running() {
  std::lock_guard<std::mutex> g(mutex_);
  return job_started_ms_ > 0;
}

void Engine::set_fault_injection(const FaultInjection& injection) {
  std::lock_guard<std::mutex> g(fault_mutex_);
  fault_ = injection;
}

// Returns true only when an abort cut the stall short, and false when it ran out or none was set.
// Time comes from the steady clock, so a replaced now_ms does not affect it.
bool Engine::injected_stall() {
  FaultInjection f;
  {
    std::lock_guard<std::mutex> g(fault_mutex_);
    f = fault_;
  }
  if (f.stall_ms <= 0) return false;
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() < f.stall_ms) {
    if (f.honor_abort && abort_flag_.load()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // With the heartbeat on, stall_ms sees progress and keeps starting over, which imitates a job
    // that is slow but alive.
    if (f.heartbeat) progress_counter_.fetch_add(1);
    // A new injection ends or changes a stall in progress, so a test decides when it is over.
    std::lock_guard<std::mutex> g(fault_mutex_);
    // The new duration still counts from the original start, so setting stall_ms to 0 ends the
    // loop at its next test.
    f = fault_;
  }
  return false;
}

Engine& shared_engine() {
  // The static initialiser runs once, even when several threads call first. As the object is never
  // deleted, shutdown may detach a worker still busy after 2000 ms without the engine vanishing
  // under it.
  static Engine* engine = [] {
    Engine::Options o;
    o.detach_after_ms = 2000;
    Engine* e = new Engine(std::move(o));
    e->is_shared_ = true;
    return e;
  }();
  return *engine;
}

}  // namespace zavo
