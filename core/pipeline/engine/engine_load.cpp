// Loading and unloading the model, the model pool and the accelerated warm-up.
#include <algorithm>

#include "core/support/cpu_topology.h"
#include "core/support/event_log.h"
#include "core/pipeline/engine/engine.h"

namespace zavo {
namespace {

using Clock = std::chrono::steady_clock;

double ms_since_t0(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// compare clamps the length, so a string shorter than the prefix gives false instead of throwing.
bool starts_with(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// The closing "|" ends the vocabulary path, so a prefix for "v1" does not also match keys for
// "v10".
std::string key_prefix(const std::string& path, const std::string& vocab) { return path + "\t" + vocab + "|"; }

std::shared_ptr<Scorer> find_model(const std::vector<Engine::PoolEntry>& pool, const std::string& key) {
  for (const auto& e : pool)
    if (e.key == key && e.model) return e.model;
  return nullptr;
}

}  // namespace

// Caps the count at one below the logical processors and never returns less than 1. With 12
// threads asked for on 8 logical processors the result is 7, and a fused plan with schedule 1
// halves that to 3 for each model. A count of zero or less takes the default plan, and a detected
// count of 0 or 1 skips the cap.
int32_t Engine::thread_count(const EngineConfig& c, bool fused) {
  int32_t n = c.threads;
  if (n <= 0) n = default_thread_plan().threads;
  const uint32_t logical = detect_cpu_topology().logical;
  if (logical > 1) n = std::min<int32_t>(n, static_cast<int32_t>(logical) - 1);
  if (fused && c.fusion_schedule == 1) n = std::max(1, n / 2);
  return std::max(1, n);
}

// Fills in everything except the model and vocabulary paths, which load_model sets for each model.
// gpu starts as false; do_load turns it on after probing the device.
ModelOptions Engine::build_options(const EngineConfig& c, const ModelPlan& plan, int32_t threads) const {
  ModelOptions o;
  o.from_handle = c.identify_model;
  o.n_threads = threads;
  o.max_candidates = c.max_candidates;
  o.gen_beam = c.lexicon_dir.empty() ? 0 : std::max(0, c.gen_beam);
  o.n_slots = 2;
  o.max_cand_tokens = 32;
  o.repack = c.repack;
  o.merge_prefixes = o.prefix_reuse = o.kv_unified = o.own_threadpool = true;
  o.poll = c.poll;
  // Never more than the main thread count: 4 small threads with 3 threads gives 3. Zero or a
  // negative setting gives 0.
  o.small_threads = c.small_threads <= 0 ? 0 : std::min(c.small_threads, threads);
  o.small_batch = 4;
  o.group_slots = 0;
  o.ctx_hint = 0;
  o.gpu = false;
  o.cancel = nullptr;
  return o;
}

// Looks first in taken, then in the pool, and loads from disk last. Whatever it returns is also in
// taken, which later becomes the new pool; two halves of a fusion with equal keys therefore share
// one scorer.
std::shared_ptr<Scorer> Engine::load_model(const std::string& path, const std::string& vocab, const ModelOptions& base,
                                           const char* label, std::vector<PoolEntry>& taken,
                                           const std::vector<PoolEntry>* pool, std::string* error,
                                           const std::atomic<bool>* cancel) {
  ModelOptions o = base;
  o.model_path = path;
  o.vocab_path = vocab;
  // A cancel flag already set in the options wins over the argument.
  if (!o.cancel) o.cancel = cancel;
  const std::string key = model_pool_key(path, vocab, o);
  if (auto m = find_model(taken, key)) return m;
  if (pool) {
    if (auto m = find_model(*pool, key)) {
      // A pooled model still carries state from its earlier use, so it is reset before it is
      // handed out again.
      guarded("reset", [&] {
        m->reset();
        return true;
      });
      taken.push_back({key, m});
      return m;
    }
  }
  // Tested only after both lookups, so a cancelled load can still return a model already in
  // memory. A null result from here leaves error untouched.
  if (cancel && cancel->load()) return nullptr;
  std::string err;
  std::shared_ptr<Scorer> m;
  try {
    m = models_->load(o, &err);
  } catch (const std::exception& e) {
    err = e.what();
  }
  if (!m) {
    // Only the first failure is kept, so a later one does not hide the cause.
    if (error && error->empty()) *error = std::string(label) + ": " + err;
    return nullptr;
  }
  taken.push_back({key, m});
  return m;
}

// For a single model this is just a. For a fusion both halves are needed, and fused_view receives
// a raw pointer into the returned scorer, valid only as long as that shared_ptr lives; in all
// other cases it is null.
std::shared_ptr<Scorer> Engine::build_scorer(const EngineConfig& c, const ModelPlan& plan, std::shared_ptr<Scorer> a,
                                             std::shared_ptr<Scorer> b, Scorer** fused_view, std::string* error) {
  *fused_view = nullptr;
  if (!a) return nullptr;
  if (!plan.fused) return a;
  if (!b) return nullptr;
  std::string err;
  std::shared_ptr<Scorer> fused;
  try {
    fused = models_->fuse(a, b, c.fusion_schedule != 0, &err);
  } catch (const std::exception& e) {
    err = e.what();
  }
  if (!fused) {
    if (error && error->empty()) *error = err.empty() ? "fusion failed" : err;
    return nullptr;
  }
  models_->set_weight_a(*fused, c.fusion_weight_a);
  *fused_view = fused.get();
  return fused;
}

// Scores a tiny made-up request, one candidate of one token and one of two, and throws the result
// away. The reset keeps these tokens out of the state the first real request starts from.
void Engine::warm_scorer(Scorer& scorer) {
  guarded("warm score", [&] {
    std::vector<double> out;
    DecodeStats st;
    scorer.score({kBosToken, kUnkToken, kUnkToken}, {{kUnkToken}, {kUnkToken, kUnkToken}}, &out, &st);
    scorer.reset();
    return true;
  });
}

// fused_view_ points into scorer_, so the two are cleared together. Models also held by
// model_pool_ survive this and can be reused by the next load.
void Engine::release_models() {
  release_typo_model();
  scorer_.reset();
  fused_view_ = nullptr;
}

void Engine::clear_caches_locked() {
  result_cache_.clear();
  clear_lattice_cache_locked();
  prepared_context_.clear();
  clear_prep_track_locked();
}

// Wraps loading and timing in callbacks and leaves the verdict to decide_hw_accel. The callbacks
// capture locals and parameters by reference, so they must not be kept beyond this call. The
// timing callbacks dereference a and b, which makes a successful load of each a precondition.
HwAccelVerdict Engine::run_accel_trial(const EngineConfig& c, const ModelPlan& plan, const ModelOptions& accel,
                                       std::shared_ptr<Scorer>* a, std::shared_ptr<Scorer>* b,
                                       std::vector<PoolEntry>& taken, const std::vector<PoolEntry>* pool,
                                       HwAccelState state, const std::atomic<bool>* cancel) {
  HwAccelTrial t;
  t.cancel = cancel;
  const char* label_a = plan.fused ? "model A" : "model";
  t.load_a = [&](std::string* err, double* warm) {
    *a = load_model(plan.model_path, plan.vocab_path, accel, label_a, taken, pool, err, cancel);
    if (*a) *warm = models_->warmup_ms(**a);
    return *a != nullptr;
  };
  if (plan.fused) {
    t.load_b = [&](std::string* err, double* warm) {
      *b = load_model(plan.model_b_path, plan.model_b_vocab_path, accel, "model B", taken, pool, err, cancel);
      if (*b) *warm = models_->warmup_ms(**b);
      return *b != nullptr;
    };
    t.gpu_ms_b = [&] { return models_->measure_decode_ms(**b); };
  }
  t.gpu_ms_a = [&] { return models_->measure_decode_ms(**a); };
  // Loads a separate CPU instance of the first model as the yardstick. It is not added to taken,
  // so it is freed on return; a failed load reports -1.
  t.cpu_ms = [&]() -> double {
    ModelOptions o = accel;
    o.gpu = false;
    o.from_handle = false;
    o.cancel = cancel;
    o.model_path = plan.model_path;
    o.vocab_path = plan.vocab_path;
    std::string err;
    std::shared_ptr<Scorer> cpu;
    try {
      cpu = models_->load(o, &err);
    } catch (const std::exception&) {
    }
    return cpu ? models_->measure_decode_ms(*cpu) : -1.0;
  };
  return decide_hw_accel(t, std::move(state));
}

// Retires the old scorer, loads the new one without mutex_, then installs it in one locked step if
// the config is still the one it started from. A failed load is installed too, as the failed state
// with its error text.
void Engine::do_load(EngineConfig c) {
  uint64_t G;
  HwAccelState hw;
  {
    std::lock_guard<std::mutex> g(mutex_);
    // Comparing this with config_generation_ at the end tells whether the config changed while
    // loading.
    G = config_generation_;
    ++stats_.loads;
    hw_ = HwAccelState{};
  }
  // Both helper threads take mutex_ themselves, so they are joined outside it, and before the
  // models they might concern are replaced.
  join_lexicon_thread();
  cancel_and_join_gpu();
  release_models();

  const ModelPlan plan = model_plan(c);
  if (plan.fused)
    log_event("loading fusion: A=%s B=%s weight_a=%.3f schedule=%d threads=%d", plan.model_path.c_str(),
              plan.model_b_path.c_str(), c.fusion_weight_a, c.fusion_schedule, c.threads);
  else
    log_event("loading model: %s threads=%d", plan.model_path.c_str(), c.threads);
  const auto t0 = Clock::now();

  const int32_t threads = thread_count(c, plan.fused);
  ModelOptions opts = build_options(c, plan, threads);
  if (c.hw_accel) {
    const DeviceProbe probe = models_->probe();
    hw.requested = true;
    hw.device = probe.device;
    if (!probe.available) {
      hw.reason = probe.reason;
      log_event("hw accel off: %s", probe.reason.c_str());
    } else {
      opts.gpu = true;
    }
  }
  // The typo model gets its own copy of the options. Every later change to opts.gpu in this method
  // has to be repeated here, or the two would run on different devices.
  typo_spec_.options = opts;
  typo_spec_.options.from_handle = false;
  typo_spec_.options.gen_beam = 0;
  typo_spec_.options.n_slots = 1;
  typo_spec_.options.group_slots = 8;
  typo_spec_.options.ctx_hint = 31;
  typo_spec_.plan = plan;
  typo_spec_.fusion_schedule = c.fusion_schedule;
  typo_spec_.create_failed = false;

  // The accelerated model loads at once only in synchronous mode or when the pool holds it.
  bool warmup_later = false;
  // Keeps the accelerated options, since opts.gpu may be switched off below while the background
  // warm-up still needs them.
  ModelOptions accel_opts = opts;
  if (opts.gpu && !sync_ai()) {
    auto pooled = [&](const std::string& p, const std::string& v) {
      ModelOptions o = opts;
      o.model_path = p;
      o.vocab_path = v;
      return find_model(model_pool_, model_pool_key(p, v, o)) != nullptr;
    };
    // A fusion counts as pooled only when both halves are; with one missing, the load serves from
    // the CPU first and warms up later.
    const bool in_pool = pooled(plan.model_path, plan.vocab_path) &&
                         (!plan.fused || pooled(plan.model_b_path, plan.model_b_vocab_path));
    if (!in_pool) {
      warmup_later = true;
      opts.gpu = false;
      typo_spec_.options.gpu = false;
      hw.reason = "warming_up";
    }
  }

  // keep only pooled models of this plan's files
  {
    // Matches on paths alone, so variants of the same files with other options stay. Entries for
    // other models go before the new load, so that memory need not hold both sets.
    const std::string pa = key_prefix(plan.model_path, plan.vocab_path);
    const std::string pb = plan.fused ? key_prefix(plan.model_b_path, plan.model_b_vocab_path) : std::string();
    std::vector<PoolEntry> kept;
    for (auto& e : model_pool_)
      if (starts_with(e.key, pa) || (plan.fused && starts_with(e.key, pb))) kept.push_back(std::move(e));
    model_pool_ = std::move(kept);
  }

  std::vector<PoolEntry> taken;
  std::string error;
  std::shared_ptr<Scorer> a, b;
  if (opts.gpu) {
    HwAccelVerdict v = run_accel_trial(c, plan, opts, &a, &b, taken, &model_pool_, hw, nullptr);
    hw = v.state;
    if (v.accepted) {
      log_event("hw accel on: %s (warmup %.0f ms, gpu %.2f ms, cpu %.2f ms)", hw.device.c_str(), hw.warmup_ms,
                hw.gpu_ms, hw.cpu_ms);
    } else {
      log_event("hw accel off: %s (gpu %.2f ms, cpu %.2f ms)", hw.reason.c_str(), hw.gpu_ms, hw.cpu_ms);
      // Clearing taken keeps the rejected accelerated models out of the new pool, and the empty a
      // sends control to the CPU load below.
      a.reset();
      b.reset();
      taken.clear();
      error.clear();
      opts.gpu = false;
      typo_spec_.options.gpu = false;
    }
  }
  // Reached with a empty both when acceleration was never tried and after a rejected trial.
  if (!a) {
    a = load_model(plan.model_path, plan.vocab_path, opts, plan.fused ? "model A" : "model", taken, &model_pool_,
                   &error, &stopping_);
    if (a && plan.fused)
      b = load_model(plan.model_b_path, plan.model_b_vocab_path, opts, "model B", taken, &model_pool_, &error,
                     &stopping_);
  }
  Scorer* fused_view = nullptr;
  std::shared_ptr<Scorer> scorer = build_scorer(c, plan, a, b, &fused_view, &error);
  // The old pool is set aside and cleared at the very end, so models not carried over are
  // destroyed outside mutex_.
  std::vector<PoolEntry> old_pool = std::move(model_pool_);
  model_pool_ = std::move(taken);
  if (scorer) {
    // a shutdown meanwhile stops the warm-up too
    scorer->set_abort(&stopping_, &progress_counter_);
    warm_scorer(*scorer);
    // From here on the scorer obeys abort_flag_ instead of the shutdown flag used for warm-up.
    scorer->set_abort(&abort_flag_, &progress_counter_);
    int half;
    {
      std::lock_guard<std::mutex> g(fault_mutex_);
      half = fault_.fused_half_throws;
    }
    if (fused_view) models_->set_half_fault(*fused_view, half);
  }

  // A load or warm-up that a shutdown stopped says nothing of the model: not a failure, and
  // nothing reported, so that the status left is not a broken model's.
  const bool stopped = stopping_.load();
  bool installed = false;
  {
    std::lock_guard<std::mutex> g(mutex_);
    // A result for a superseded config, a disabled engine or a shutdown is not installed.
    if (config_generation_ == G && enabled_ && !stopped) {
      if (scorer) {
        // The exit handler refers to the shared engine, so only that instance registers it, and
        // only once.
        if (is_shared_ && !exit_handler_registered_) {
          exit_handler_registered_ = true;
          std::atexit([] { shared_engine().shutdown_at_exit(); });
        }
        scorer_ = scorer;
        fused_view_ = fused_view;
        hw_ = hw;
        identity_ = scorer->identity();
        vocab_ = std::make_shared<const Vocab>(scorer->vocab());
        generation_ = G;
        state_ = EngineState::ready;
        warmup_jobs_ = 0;
        ms_per_decode_ = ms_per_token_ = 0;
        warming_up_ = true;
        stats_.last_load_ms = ms_since_t0(t0);
        last_request_ms_ = now_ms();
        last_error_.clear();
        if (plan.fused)
          loaded_description_ = "\"mode\":\"fused\",\"model\":" + json_quote(plan.model_path) +
                                ",\"model_b\":" + json_quote(plan.model_b_path) +
                                ",\"schedule\":" + std::to_string(c.fusion_schedule) +
                                ",\"threads_each\":" + std::to_string(threads);
        else
          loaded_description_ = "\"mode\":\"single\",\"model\":" + json_quote(plan.model_path);
        log_event("model ready in %.0f ms (threads=%d small=%d max_candidates=%d%s)", stats_.last_load_ms, threads,
                  opts.small_threads, c.max_candidates, plan.fused ? " fused" : "");
        // Must follow the assignments above: the step binds against vocab_, and the thread it may
        // start gives up unless generation_ and state_ match this load.
        if (!c.lexicon_dir.empty()) lexicon_step_after_load_locked(G);
      } else {
        ++stats_.load_failures;
        state_ = EngineState::failed;
        failed_at_ms_ = now_ms();
        failed_generation_ = G;
        last_error_ = error.empty() ? "load failed" : error;
        loaded_description_.clear();
        hw_ = hw;
        hw_.active = false;
        log_event("ERROR: load failed: %s", last_error_.c_str());
      }
      installed = true;
    }
  }
  if (installed) {
    // Runs after the block above has released mutex_, which the call locks itself and which is not
    // recursive.
    if (scorer) lexicon_rebind_after_load(G);
    notify_load();
    if (scorer && warmup_later) {
      std::lock_guard<std::mutex> g(mutex_);
      // The lock was released since the install, so the load may already be outdated; a warm-up
      // for it would be wasted.
      if (generation_ == G && state_ == EngineState::ready && enabled_ && !stop_requested_)
        start_gpu_warmup(c, plan, accel_opts, G, hw);
    }
  } else {
    if (scorer) {
      // the models stay pooled for the next load; the scorer itself is not installed
      scorer->set_abort(nullptr, nullptr);
    }
    std::lock_guard<std::mutex> g(mutex_);
    // A state other than loading was set by someone else meanwhile and is left alone. After a
    // config change a new load is requested, since this one leaves no model behind.
    if (state_ == EngineState::loading) state_ = EngineState::idle;
    if (stopped) {
      log_event("model load stopped (shutdown)");
    } else {
      log_event("load discarded (config changed)");
      if (enabled_) request_load_locked();
    }
  }
  old_pool.clear();
}

// Drops the scorer and all that depends on its vocabulary. With keep_pool the models and the
// parsed lexicon with its bindings stay in memory, so the next load can reuse them.
void Engine::do_unload(const char* reason, bool keep_pool) {
  cancel_and_join_gpu();
  const bool had_scorer = scorer_ != nullptr;
  release_models();
  if (!keep_pool) model_pool_.clear();
  clear_word_memo();
  std::unique_lock<std::mutex> g(mutex_);
  if (!keep_pool) {
    lexicon_base_.reset();
    bindings_.clear();
    loaded_signature_.clear();
  }
  vocab_.reset();
  lexicon_.reset();
  hw_ = HwAccelState{};
  clear_caches_locked();
  fail_queue_locked();
  prepare_pending_ = false;
  // A failed state is kept, so unloading does not erase the record of a broken model.
  if (state_ == EngineState::ready) state_ = EngineState::idle;
  if (had_scorer) {
    ++stats_.unloads;
    // Logging and notify_load run without the lock. With no scorer loaded, neither happens and the
    // unload is not counted.
    g.unlock();
    log_event("model unloaded (%s)", reason);
    notify_load();
  }
}

// ---- hardware acceleration ----

void Engine::cancel_and_join_gpu() {
  // The flag is raised first so the trial can stop early instead of being waited out.
  gpu_cancel_ = true;
  if (warmup_thread_.joinable()) warmup_thread_.join();
  // Taken only after the join, when the thread can no longer post another swap. It is declared
  // outside the locked block so that its models are destroyed after mutex_ is released.
  std::unique_ptr<PendingGpuSwap> dropped;
  {
    std::lock_guard<std::mutex> g(mutex_);
    dropped = std::move(pending_gpu_);
  }
}

void Engine::start_gpu_warmup(const EngineConfig& c, const ModelPlan& plan, const ModelOptions& accel,
                              uint64_t generation, const HwAccelState& state) {
  // engine mutex held: the previous warm-up was joined by this load
  if (warmup_thread_.joinable()) warmup_thread_.join();
  // Still true from the cancel_and_join_gpu call that began this load; left so, the new warm-up
  // would quit at once.
  gpu_cancel_ = false;
  log_event("hw accel: CPU serving while GPU warms up in background (%s)", state.device.c_str());
  warmup_thread_ = std::thread([this, c, plan, accel, generation, state] {
    HwAccelState st = state;
    st.reason.clear();
    ModelOptions o = accel;
    o.cancel = &gpu_cancel_;
    std::vector<PoolEntry> taken;
    std::shared_ptr<Scorer> a, b;
    // No pool is passed: model_pool_ is used elsewhere without a lock, so this thread must stay
    // away from it.
    HwAccelVerdict v = run_accel_trial(c, plan, o, &a, &b, taken, nullptr, st, &gpu_cancel_);
    if (gpu_cancel_ || v.cancelled) return;
    auto swap = std::make_unique<PendingGpuSwap>();
    swap->generation = generation;
    swap->state = v.state;
    if (v.accepted) {
      std::string error;
      Scorer* fused_view = nullptr;
      auto scorer = build_scorer(c, plan, a, b, &fused_view, &error);
      // The trial was won but fusing failed. The swap is still posted, with accepted left unset,
      // so that the reason reaches the status.
      if (!scorer) {
        swap->state.active = false;
        swap->state.reason = "gpu_load_failed: " + error;
      } else if (!gpu_cancel_) {
        warm_scorer(*scorer);
        swap->scorer = scorer;
        swap->fused_view = fused_view;
        swap->pool = std::move(taken);
        swap->state.active = true;
        swap->state.reason.clear();
        swap->accepted = true;
      }
    }
    if (gpu_cancel_) return;
    std::lock_guard<std::mutex> g(mutex_);
    // Posts the finished scorer only if the load it belongs to is still in force. The thread does
    // not touch scorer_ itself; apply_pending_gpu makes the exchange.
    if (!stop_requested_ && generation_ == swap->generation && state_ == EngineState::ready && enabled_) {
      pending_gpu_ = std::move(swap);
      wake_.notify_all();
    }
  });
}

void Engine::apply_pending_gpu(std::unique_ptr<PendingGpuSwap> swap) {
  {
    std::unique_lock<std::mutex> g(mutex_);
    // An early return lets the unique_ptr destroy the unused swap. A pending load or unload also
    // rules it out, as the scorer is about to be replaced anyway.
    if (swap->generation != generation_ || state_ != EngineState::ready || !enabled_ || unload_requested_ ||
        load_requested_)
      return;
    if (!swap->accepted) {
      hw_ = swap->state;
      hw_.active = false;
      g.unlock();
      log_event("hw accel off: %s (gpu %.2f ms, cpu %.2f ms)", swap->state.reason.c_str(), swap->state.gpu_ms,
                swap->state.cpu_ms);
      notify_load();
      return;
    }
  }
  // The typo model was made with CPU options, so it is dropped and its spec switched to the GPU.
  release_typo_model();
  typo_spec_.options.gpu = true;
  typo_spec_.create_failed = false;
  swap->scorer->set_abort(&abort_flag_, &progress_counter_);
  std::shared_ptr<Scorer> old = std::move(scorer_);
  std::vector<PoolEntry> old_pool = std::move(model_pool_);
  scorer_ = swap->scorer;
  fused_view_ = swap->fused_view;
  model_pool_ = std::move(swap->pool);
  {
    std::lock_guard<std::mutex> g(mutex_);
    if (swap->generation == generation_ && state_ == EngineState::ready) {
      hw_ = swap->state;
      hw_.active = true;
      // The timings were measured on the CPU and the prepared context lived in the old scorer;
      // neither holds for the new one. The result cache is kept.
      ms_per_decode_ = ms_per_token_ = 0;
      prepared_context_.clear();
      clear_prep_track_locked();
      log_event("hw accel on (switched from CPU): %s (warmup %.0f ms, gpu %.2f ms, cpu %.2f ms)",
                hw_.device.c_str(), hw_.warmup_ms, hw_.gpu_ms, hw_.cpu_ms);
    }
  }
  // Held until now so that the CPU models are destroyed after the switch and outside mutex_.
  old.reset();
  old_pool.clear();
  notify_load();
}

}  // namespace zavo
