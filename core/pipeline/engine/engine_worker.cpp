// The worker thread: the only thread that calls into the model.
#include <system_error>

#include "core/support/event_log.h"
#include "core/pipeline/engine/engine.h"

namespace zavo {

void install_quiet_llama_log();

// The caller holds mutex_, so the new thread stops at its first lock until the caller lets go, and
// then sees the flags set here. A worker that shutdown() left behind keeps a new one from
// starting, so two workers do not use the models at once.
void Engine::ensure_worker_locked() {
  if (worker_started_ || worker_detached_) return;
  static std::once_flag quiet;
  std::call_once(quiet, install_quiet_llama_log);
  // a worker that exited on its own (never the case today) is joined before a new one starts
  if (worker_.joinable()) worker_.join();
  worker_started_ = true;
  stop_requested_ = false;
  stopping_ = false;
  worker_exited_ = false;
  try {
    worker_ = std::thread([this] { worker_main(); });
  } catch (const std::system_error& e) {
    // The flags are rolled back, so that a later call can try again and shutdown() does not wait
    // for a thread that was never there.
    worker_started_ = false;
    worker_exited_ = true;
    throw std::system_error(e.code(), "thread constructor failed");
  }
}

// A pass takes at most one request and starts again from the top, so the order of the checks is
// the priority: unload, typo release, lexicon reload, load, GPU swap, queued jobs, prepare, then
// typo model creation and the idle unload. mutex_ is let go around slow work, and what was read
// before that may be stale afterwards.
void Engine::worker_main() {
  std::unique_lock<std::mutex> g(mutex_);
  while (!stop_requested_) {
    if (unload_requested_) {
      unload_requested_ = false;
      const bool on = enabled_;
      g.unlock();
      if (on)
        do_unload("config", true);
      else
        do_unload("off", false);
      g.lock();
      continue;
    }
    if (typo_release_requested_) {
      typo_release_requested_ = false;
      g.unlock();
      if (typo_scorer_) {
        release_typo_model();
        log_event("typo context released");
      }
      // Cleared even when there was no typo model to release, so that a creation that failed
      // before can be tried again.
      typo_spec_.create_failed = false;
      g.lock();
      continue;
    }
    if (lexicon_reload_) {
      lexicon_reload_ = false;
      if (state_ == EngineState::ready && scorer_ && !config_.lexicon_dir.empty()) {
        const EngineConfig c = config_;
        const uint64_t gen = generation_;
        g.unlock();
        join_lexicon_thread();
        g.lock();
        // The lock was dropped for the join, so the state may have moved on; a reload for an older
        // generation is dropped.
        if (state_ == EngineState::ready && generation_ == gen) start_lexicon_load_locked(c, gen);
      }
      continue;
    }
    if (load_requested_) {
      // Cleared before the load runs, so a request that comes in during do_load() is kept and gets
      // a pass of its own.
      load_requested_ = false;
      const EngineConfig c = config_;
      g.unlock();
      do_load(c);
      g.lock();
      continue;
    }
    if (pending_gpu_) {
      std::unique_ptr<PendingGpuSwap> swap = std::move(pending_gpu_);
      g.unlock();
      apply_pending_gpu(std::move(swap));
      g.lock();
      continue;
    }
    if (!job_queue_.empty()) {
      JobPtr job = job_queue_.front();
      job_queue_.pop_front();
      if (job->async) running_async_job_ = job;
      // The job is already off the queue, so a non-empty queue means other work waits. An
      // abandoned job that is alone and not a typo job still runs; with one more behind it, it is
      // failed and counted as dropped.
      if (job->abandoned && (job->is_typo || !job_queue_.empty())) {
        fail_job_locked(job);
        ++stats_.jobs_dropped;
        running_async_job_.reset();
        continue;
      }
      stats_.queue_ms.add(
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - job->enqueued_at).count());
      job->miss_class = classify_miss_locked(job->ctx_tokens, now_ms());
      job_started_ms_ = stall_since_ms_ = now_ms();
      stall_seen_progress_ = progress_counter_.load();
      job->started_at = std::chrono::steady_clock::now();
      for (ScoreJob* other : {job->linked_job.get(), job->companion.get()})
        if (other) other->started_at = job->started_at;
      g.unlock();
      if (injected_stall()) {
        g.lock();
        fail_job_locked(job);
        g.unlock();
      } else {
        run_job(job);
      }
      // Read and cleared in one step, so that an abort meant for this job does not stop the next
      // one.
      const bool aborted = abort_flag_.exchange(false);
      if (aborted) {
        guarded("reset", [&] {
          if (scorer_) scorer_->reset();
          if (typo_scorer_) typo_scorer_->reset();
          return true;
        });
      }
      g.lock();
      running_async_job_.reset();
      job_started_ms_ = 0;
      if (warming_up_) {
        const uint32_t before = warmup_jobs_++;
        // Counting from 0, the eighth job finds 7 here and ends the warm-up.
        if (before > 6) {
          warming_up_ = false;
          log_event("warm-up ended after %d jobs", static_cast<int>(warmup_jobs_));
        }
      }
      if (aborted) {
        ++stats_.aborts;
        prepared_context_.clear();
        clear_prep_track_locked();
        log_event("job aborted, context cache cleared");
      } else if (auto late = late_observer_for_locked(*job)) {
        // Called without mutex_, so the observer may call back into the engine.
        g.unlock();
        late();
        g.lock();
      }
      continue;
    }
    if (prepare_pending_) {
      prepare_pending_ = false;
      std::vector<int32_t> tokens = std::move(pending_prepare_);
      pending_prepare_.clear();
      if (tokens == prepared_context_) {
        track_prep_locked(tokens, PrepState::ready, now_ms(), false);
        continue;
      }
      job_started_ms_ = stall_since_ms_ = now_ms();
      stall_seen_progress_ = progress_counter_.load();
      g.unlock();
      if (!injected_stall()) run_prepare(tokens);
      const bool aborted = abort_flag_.exchange(false);
      if (aborted)
        guarded("reset", [&] {
          if (scorer_) scorer_->reset();
          return true;
        });
      g.lock();
      job_started_ms_ = 0;
      if (aborted) {
        ++stats_.aborts;
        prepared_context_.clear();
        clear_prep_track_locked();
      }
      continue;
    }
    if (typo_wanted_) {
      if (state_ != EngineState::ready) {
        wake_.wait(g);
        continue;
      }
      // create_failed keeps a creation that failed from being tried again on every pass.
      if (scorer_ && !typo_scorer_ && !typo_spec_.create_failed && !typo_spec_.plan.model_path.empty()) {
        // A job like any other: the stall watchdog measures it from its own start.
        job_started_ms_ = stall_since_ms_ = now_ms();
        stall_seen_progress_ = progress_counter_.load();
        g.unlock();
        create_typo_model();
        g.lock();
        job_started_ms_ = 0;
        // Only a shutdown stops the creation; a watchdog abort asked for meanwhile must not stop
        // the next job.
        abort_flag_ = false;
        continue;
      }
    }
    if (state_ != EngineState::ready) {
      wake_.wait(g);
      continue;
    }
    if (config_.idle_unload_sec < 1) {
      wake_.wait(g);
      continue;
    }
    // With idle_unload_sec 300, a last request at 10000 and the clock at 250000, 60000 ms are left
    // and the wait below lasts 60020: the extra 20 ms let it end past the deadline, not just short
    // of it.
    const double remaining = config_.idle_unload_sec * 1000.0 + last_request_ms_ - now_ms();
    if (remaining <= 0) {
      g.unlock();
      do_unload("idle", false);
      g.lock();
      continue;
    }
    wake_.wait_for(g, std::chrono::duration<double, std::milli>(remaining + 20));
  }

  // exit
  fail_queue_locked();
  // a load asked for and not yet begun is stopped by the shutdown as well
  const bool load_stopped = load_requested_;
  g.unlock();
  if (load_stopped) log_event("model load stopped (shutdown)");
  // The GPU and lexicon work is ended first, so that it cannot touch the models while they are
  // released.
  cancel_and_join_gpu();
  join_lexicon_thread();
  release_models();
  model_pool_.clear();
  g.lock();
  lexicon_base_.reset();
  bindings_.clear();
  lexicon_.reset();
  worker_exited_ = true;
  exit_cv_.notify_all();
}

// Has work of its own only when shutdown() gave up waiting and put the thread back in worker_; a
// worker that was joined normally leaves nothing to do.
void Engine::shutdown_at_exit() {
  shutdown();
  std::unique_lock<std::mutex> g(mutex_);
  if (!worker_detached_) return;
  std::thread worker = std::move(worker_);
  if (!exit_cv_.wait_for(g, std::chrono::seconds(20), [this] { return worker_exited_; })) {
    log_event("ERROR: worker still running at exit");
    // a hung model must not hang the exit
    if (worker.joinable()) worker.detach();
    return;
  }
  g.unlock();
  // the flag is its last act on the engine, but the thread still unwinds: wait for its end
  if (worker.joinable()) worker.join();
}

void Engine::shutdown() {
  std::unique_lock<std::mutex> g(mutex_);
  if (!worker_started_ || worker_detached_) return;
  stop_requested_ = true;
  stopping_ = true;
  gpu_cancel_ = true;
  wake_.notify_all();
  // Moved to a local, so the join can run without mutex_, which the worker needs to finish.
  std::thread worker = std::move(worker_);
  if (options_.detach_after_ms > 0) {
    if (job_started_ms_ > 0) abort_flag_ = true;
    const bool exited = exit_cv_.wait_for(g, std::chrono::duration<double, std::milli>(options_.detach_after_ms),
                                          [this] { return worker_exited_; });
    if (!exited) {
      log_event("WARN: worker did not exit within 2 s, detaching");
      // kept, not detached, so that the exit handler and the destructor can wait for its end
      worker_ = std::move(worker);
      // The early return leaves the rest of the engine's state alone, as the worker may still be
      // using it.
      worker_detached_ = true;
      return;
    }
  }
  g.unlock();
  if (worker.joinable()) worker.join();
  join_lexicon_thread();
  if (warmup_thread_.joinable()) warmup_thread_.join();
  g.lock();
  worker_started_ = stop_requested_ = prepare_pending_ = load_requested_ = unload_requested_ = false;
  pending_gpu_.reset();
  vocab_.reset();
  lexicon_.reset();
  hw_ = HwAccelState{};
  result_cache_.clear();
  prepared_context_.clear();
  clear_prep_track_locked();
  if (state_ != EngineState::off) state_ = EngineState::idle;
}

void Engine::drop_abandoned_locked() {
  for (auto it = job_queue_.begin(); it != job_queue_.end();) {
    if ((*it)->abandoned) {
      fail_job_locked(*it);
      ++stats_.jobs_dropped;
      it = job_queue_.erase(it);
    } else {
      ++it;
    }
  }
}

void Engine::fail_queue_locked() {
  for (auto& job : job_queue_) fail_job_locked(job);
  job_queue_.clear();
}

// Returns a copy taken under callback_mutex_, or an empty function, for the caller to run once
// mutex_ is released. It takes a foreground job that succeeded and was async or abandoned, and an
// empty queue, so a job with more work behind it stays silent.
std::function<void()> Engine::late_observer_for_locked(const ScoreJob& job) {
  if (job.background || !(job.async || job.abandoned) || !job.ok || !job_queue_.empty()) return {};
  std::lock_guard<std::mutex> g(callback_mutex_);
  return late_observer_ ? *late_observer_ : std::function<void()>();
}

}  // namespace zavo
