// Scoring jobs: validation, the result cache, the queue, waiting with a budget, and the run.
#include <algorithm>
#include <set>

#include "core/support/event_log.h"
#include "core/pipeline/engine/engine.h"

namespace zavo {
namespace {

using Clock = std::chrono::steady_clock;

double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// Counts UTF-8 characters by skipping continuation bytes, those of the form 10xxxxxx: "aé" is
// three bytes and gives 2. Malformed text is not rejected, just counted by the same test.
size_t code_points(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

}  // namespace

// Turns an exception into false, so callers see a throwing call and one that returned false alike;
// the log line is the only difference. Output arguments may be partly filled after a false.
bool Engine::guarded(const char* what, const std::function<bool()>& call) {
  try {
    return call();
  } catch (const std::exception& e) {
    log_event("ERROR: %s failed: %s", what, e.what());
  } catch (...) {
    log_event("ERROR: %s failed", what);
  }
  return false;
}

// Returns a job only when there is a run to wait for. On nullptr, out->status already holds the
// final answer, which may be ok from the cache. It takes mutex_ itself, so the caller must not
// hold it, and drops it while tokenizing.
Engine::JobPtr Engine::begin_score(const std::string& context, const std::vector<std::string>& candidates,
                                   SteadyTime requested_at, ScoreResult* out, bool enqueue, bool background,
                                   bool async) {
  std::unique_lock<std::mutex> g(mutex_);
  ++stats_.requests;
  last_request_ms_ = now_ms();
  ScoreStatus gate = refusal_locked();
  // The order of the gates decides which reason is reported: a single candidate while the model is
  // still loading counts as few_candidates, not as loading.
  if (gate == ScoreStatus::ok && candidates.size() < 2) gate = ScoreStatus::few_candidates;
  if (gate == ScoreStatus::ok) gate = model_gate_locked();
  if (gate != ScoreStatus::ok) {
    out->status = gate;
    uint64_t& skipped = gate == ScoreStatus::off              ? stats_.skip_off
                        : gate == ScoreStatus::fault          ? stats_.skip_fault
                        : gate == ScoreStatus::busy           ? stats_.skip_busy
                        : gate == ScoreStatus::few_candidates ? stats_.few_candidates
                        : gate == ScoreStatus::loading        ? stats_.skip_loading
                                                              : stats_.skip_no_model;
    ++skipped;
    return nullptr;
  }
  // This copy keeps the vocabulary alive while the lock is released, and comparing it with vocab_
  // later shows whether it was swapped meanwhile.
  const std::shared_ptr<const Vocab> vocab = vocab_;
  const int32_t limit = context_limit_locked();
  // Clamped before the cast, since a negative setting would become a huge size_t and lift the cap.
  const size_t max_candidates = static_cast<size_t>(std::max(0, config_.max_candidates));
  g.unlock();

  auto job = std::make_shared<ScoreJob>();
  job->vocab = vocab;
  job->ctx_tokens = vocab->encode_context(context, limit);
  job->candidates.assign(candidates.begin(), candidates.begin() + std::min(candidates.size(), max_candidates));
  job->cand_tokens.reserve(job->candidates.size());
  for (const auto& c : job->candidates) job->cand_tokens.push_back(vocab->encode_candidate(c));
  job->background = background;
  job->requested_at = requested_at;
  // Estimates the work by counting distinct proper prefixes, so a start shared by candidates
  // counts once. Tokens {5,7,9} and {5,7,2} give the prefixes {5} and {5,7}: est_tokens is 2, and
  // est_decodes is 3 - 1 = 2. Single-token candidates add nothing, and lengths are capped at 32.
  std::set<std::vector<int32_t>> prefixes;
  size_t longest = 0;
  for (size_t i = 0; i < job->cand_tokens.size(); ++i) {
    const auto& t = job->cand_tokens[i];
    const int32_t n = static_cast<int32_t>(t.size());
    const int32_t cut = std::min(n, 32);
    job->est_decodes = std::max(job->est_decodes, cut - 1);
    if (n >= 2)
      for (int32_t len = 1; len <= std::max(cut, 2) - 1; ++len) prefixes.emplace(t.begin(), t.begin() + len);
    longest = std::max(longest, code_points(job->candidates[i]));
  }
  job->est_tokens = static_cast<int32_t>(prefixes.size());
  out->candidates = job->candidates;
  // An empty context normally ends in no_context below. When the longest candidate has six or more
  // characters, the start token is put in front instead, so the list is no longer empty and the
  // request goes on.
  if (job->ctx_tokens.empty() && longest > 5) {
    job->ctx_tokens = vocab->encode(context);
    job->ctx_tokens.insert(job->ctx_tokens.begin(), kBosToken);
  }
  // One unknown or unshared token marks the whole candidate. The range check is needed because a
  // token id may lie outside the unshared table.
  job->oov.resize(job->cand_tokens.size());
  for (size_t i = 0; i < job->cand_tokens.size(); ++i)
    for (int32_t t : job->cand_tokens[i])
      if (t == kUnkToken || (t >= 0 && static_cast<size_t>(t) < vocab->unshared.size() && vocab->unshared[t])) {
        job->oov[i] = 1;
        break;
      }

  g.lock();
  // The token ids above belong to the old vocabulary and would mean other words in the new one, so
  // the request is turned away rather than run.
  if (vocab_ != vocab) {
    out->status = ScoreStatus::loading;
    ++stats_.skip_loading;
    return nullptr;
  }
  if (job->ctx_tokens.empty()) {
    out->status = ScoreStatus::no_context;
    ++stats_.no_context;
    return nullptr;
  }
  // Weight and generation are fixed here under the lock. The run uses this weight, and it caches
  // its scores only if the generation is still current when it ends.
  job->fusion_weight = config_.fusion_weight_a;
  job->generation = generation_;
  job->cache_key = ResultCache::make_key(job->ctx_tokens, job->candidates);
  // Looked up before the ready check, so a cached answer is served in other states too. The cache
  // holds scores without the oov penalty, hence mark_oov on every hit.
  if (result_cache_.get(job->cache_key, &out->scores)) {
    ++stats_.ok;
    ++stats_.cache_hits;
    stats_.wait_ms.add(ms_between(requested_at, Clock::now()));
    mark_oov(*job, &out->scores);
    out->status = ScoreStatus::ok;
    out->cached = true;
    return nullptr;
  }
  if (state_ != EngineState::ready) {
    out->status = ScoreStatus::loading;
    ++stats_.skip_loading;
    return nullptr;
  }
  job->enqueued_at = Clock::now();
  // The slower of two estimates wins: at 2 ms per decode and 0.5 ms per token, 3 decodes and 20
  // tokens give max(6, 10) = 10 ms.
  job->est_ms = std::max(ms_per_decode_ * job->est_decodes, ms_per_token_ * job->est_tokens);
  if (!async) {
    if (enqueue) {
      push_job_locked(job);
      wake_.notify_all();
    }
    return job;
  }
  // Matches async jobs only; a caller that waits gets its own job even if an equal one is queued.
  // The null test covers running_async_job_ being empty.
  auto same = [&](const JobPtr& other) {
    return other && other->async && other->generation == job->generation && other->cache_key == job->cache_key;
  };
  if (same(running_async_job_) || std::any_of(job_queue_.begin(), job_queue_.end(), same)) {
    out->status = ScoreStatus::timeout;  // the same request is already pending
    return nullptr;
  }
  // The limit counts jobs of every kind in the queue. With enqueue false this is skipped, so an
  // uncached request with no pending twin ends as busy.
  if (enqueue && job_queue_.size() < 8) {
    // Must be set before the push, because push_job_locked picks the position by this flag.
    job->async = true;
    push_job_locked(job);
    wake_.notify_all();
    return job;
  }
  out->status = ScoreStatus::busy;
  return nullptr;
}

// Keeps the queue in three bands, each first in, first out: jobs with a waiting caller, then
// async, then background. With S1, A1, B1 queued, a new waiting job goes before A1 and a new async
// one before B1. Needs mutex_.
void Engine::push_job_locked(const JobPtr& job) {
  if (job_queue_.size() > 3) drop_abandoned_locked();
  if (job->background) {
    job_queue_.push_back(job);
    return;
  }
  auto it = std::find_if(job_queue_.begin(), job_queue_.end(), [&](const JobPtr& q) {
    return q->background || (!job->async && q->async);
  });
  job_queue_.insert(it, job);
}

// Needs mutex_. Results must be in the job before the lock is released, because the waiter reads
// them as soon as it sees done.
void Engine::mark_done_locked(const JobPtr& job, bool ok) {
  job->ok = ok;
  job->done = true;
  job->cv.notify_all();
}

// A linked job has its own waiter and condition variable, so it has to be failed too or that
// caller would sit until its deadline. A lattice companion needs no such care: its waiter looks at
// it only once the main job is ok.
void Engine::fail_job_locked(const JobPtr& job) {
  mark_done_locked(job, false);
  if (job->linked_job) mark_done_locked(job->linked_job, false);
}

void Engine::mark_oov(const ScoreJob& job, std::vector<double>* scores) {
  const size_t n = std::min(job.oov.size(), scores->size());
  for (size_t i = 0; i < n; ++i)
    if (job.oov[i] == 1) (*scores)[i] = -1e12;
}

// True when the job never started, or had run for less than half the budget. With a budget of 100
// ms, a start 40 ms ago gives 80 < 100, so others are blamed; a start 60 ms ago gives 120, so the
// job is.
bool Engine::waited_on_others(const ScoreJob& job, int64_t budget_ms) {
  if (job.started_at == SteadyTime{}) return true;
  return ms_between(job.started_at, Clock::now()) * 2 < static_cast<double>(budget_ms);
}

// The excuse applies to timeouts alone. Other refusals, such as busy, loading or few_candidates,
// count as failed.
WaitOutcome Engine::wait_outcome(ScoreStatus status, bool excused) {
  if (status == ScoreStatus::ok) return WaitOutcome::ok;
  if (status == ScoreStatus::timeout) return excused ? WaitOutcome::excused : WaitOutcome::timeout;
  return WaitOutcome::failed;
}

// A budget of zero or less waits without limit. Testing done in the predicate also covers a job
// that finished before the wait began and spurious wakeups.
void Engine::wait_job(std::unique_lock<std::mutex>& lock, const JobPtr& job, SteadyTime deadline,
                      int64_t budget_ms) {
  if (budget_ms > 0)
    job->cv.wait_until(lock, deadline, [&] { return job->done; });
  else
    job->cv.wait(lock, [&] { return job->done; });
}

void Engine::finish_score(std::unique_lock<std::mutex>& lock, const JobPtr& job, SteadyTime deadline,
                          int64_t budget_ms, ScoreResult* out) {
  wait_job(lock, job, deadline, budget_ms);
  const double waited = ms_between(job->requested_at, Clock::now());
  stats_.wait_ms.add(waited);
  // The done flag decides, not the clock: a job that finishes just as the deadline passes still
  // counts as a success.
  if (job->done && job->ok) {
    ++stats_.ok;
    out->scores = job->scores;
    mark_oov(*job, &out->scores);
    out->status = ScoreStatus::ok;
  } else if (job->done) {
    ++stats_.skip_error;
    out->status = ScoreStatus::error;
  } else {
    // The job is not removed here. The flag tells the worker that nobody waits, and a run that
    // still completes can fill the cache for the next request.
    job->abandoned = true;
    ++stats_.skip_timeout;
    out->status = ScoreStatus::timeout;
    out->over_budget = job->est_ms > static_cast<double>(budget_ms);
    if (out->over_budget) ++stats_.skip_over_budget;
    out->waited_on_others = waited_on_others(*job, budget_ms);
    log_event("score timeout wait=%.1f budget=%.0f est=%.1f(%d tok, %d decodes) queue=%zu", waited,
              static_cast<double>(budget_ms), job->est_ms, job->est_tokens, job->est_decodes, job_queue_.size());
  }
}

ScoreResult Engine::score(const std::string& context, const std::vector<std::string>& candidates,
                          int64_t budget_ms) {
  const int64_t budget = effective_budget(budget_ms);
  // The deadline counts from here, so tokenizing and waiting for the lock use up the budget as
  // well.
  const auto start = Clock::now();
  ScoreResult out;
  if (JobPtr job = begin_score(context, candidates, start, &out, true, false, false)) {
    std::unique_lock<std::mutex> g(mutex_);
    finish_score(g, job, start + std::chrono::milliseconds(budget), budget, &out);
  }
  // Called after mutex_ is released. A request whose own estimate exceeded the budget is excused,
  // since the wait could not have worked out.
  notify_wait(out.over_budget ? WaitOutcome::excused : wait_outcome(out.status, out.waited_on_others));
  return out;
}

// Like score, but queued behind all other work, open to drop_background_jobs, and without
// reporting to notify_wait.
ScoreResult Engine::score_quiet(const std::string& context, const std::vector<std::string>& candidates,
                                int64_t budget_ms) {
  const int64_t budget = effective_budget(budget_ms);
  const auto start = Clock::now();
  ScoreResult out;
  if (JobPtr job = begin_score(context, candidates, start, &out, true, true, false)) {
    std::unique_lock<std::mutex> g(mutex_);
    finish_score(g, job, start + std::chrono::milliseconds(budget), budget, &out);
  }
  return out;
}

// Here timeout means pending: nothing is waited for, and asking again after the run finds the
// scores in the cache.
ScoreResult Engine::score_async(const std::string& context, const std::vector<std::string>& candidates,
                                bool enqueue) {
  ScoreResult out;
  if (begin_score(context, candidates, Clock::now(), &out, enqueue, false, true)) out.status = ScoreStatus::timeout;
  return out;
}

// Wakes each dropped job's waiter, which then reports error. Jobs already taken off the queue are
// not affected.
void Engine::drop_background_jobs() {
  std::lock_guard<std::mutex> g(mutex_);
  for (auto it = job_queue_.begin(); it != job_queue_.end();) {
    if ((*it)->background) {
      fail_job_locked(*it);
      ++stats_.jobs_dropped;
      it = job_queue_.erase(it);
    } else {
      ++it;
    }
  }
}

void Engine::run_job(const JobPtr& job) {
  if (job->is_typo)
    run_typo_job(job);
  else if (job->is_lattice)
    run_lattice_job(job);
  else
    run_score(job);
}

// The views are shared by all jobs, so this must run before each job's model calls and again
// whenever another job ran in between.
void Engine::apply_weights(const ScoreJob& job) {
  for (Scorer* view : {fused_view_, typo_fused_view_})
    if (view && models_->weight_a(*view) != job.fusion_weight) models_->set_weight_a(*view, job.fusion_weight);
}

// Runs the model without holding mutex_ and takes it only to publish the results, so requests can
// still be queued and cached answers served during a long call.
void Engine::run_score(const JobPtr& job) {
  // A linked generation job with single-token candidates is cheaper as two separate runs.
  if (job->linked_job && scorer_) {
    const bool single = std::all_of(job->cand_tokens.begin(), job->cand_tokens.end(),
                                    [](const std::vector<int32_t>& t) { return t.size() <= 1; });
    if (single && guarded("has_context", [&] { return scorer_->has_context(job->ctx_tokens); })) {
      // Moved out first, so the nested call sees no linked job and cannot enter this branch again.
      JobPtr linked = std::move(job->linked_job);
      job->linked_job.reset();
      {
        std::lock_guard<std::mutex> g(mutex_);
        if (stats_.shared > 0) --stats_.shared;
        ++stats_.split;
      }
      run_score(job);
      // A negative class keeps this second run out of the miss counts, as the pair stood for one
      // miss at most.
      linked->miss_class = -1;
      run_score(linked);
      return;
    }
  }
  apply_weights(*job);
  const auto start = Clock::now();
  DecodeStats st;
  std::vector<double> scores, linked_scores;
  bool ok = false;
  if (scorer_) {
    ok = guarded("score", [&] {
      if (job->linked_job)
        return scorer_->score_generate(job->ctx_tokens, job->cand_tokens, job->linked_job->cand_tokens,
                                       job->linked_job->beam, &scores, &linked_scores, &st);
      if (job->is_generate) return scorer_->generate(job->ctx_tokens, job->cand_tokens, job->beam, &scores, &st);
      return scorer_->score(job->ctx_tokens, job->cand_tokens, &scores, &st);
    });
  }
  if (ok) {
    // Done before caching, so the cache holds generation results already cut to top_k.
    if (job->is_generate) scores = top_k_flat(scores, job->top_k);
    if (job->linked_job) linked_scores = top_k_flat(linked_scores, job->linked_job->top_k);
  }
  const double compute = ms_between(start, Clock::now());

  std::lock_guard<std::mutex> g(mutex_);
  ++stats_.score_runs;
  stats_.compute_ms.add(compute);
  stats_.cand_tokens += static_cast<uint64_t>(std::max(0, st.cand_tokens));
  stats_.decode_calls += static_cast<uint64_t>(std::max(0, st.decode_calls));
  // Only plain scoring runs feed the rates, because est_ms in begin_score predicts that kind of
  // run. The lower bounds also rule out a division by zero.
  if (ok && !job->linked_job && !job->is_generate && st.decode_calls >= 1 && st.cand_tokens >= 1 && st.cand_ms > 0) {
    update_calibration(&ms_per_decode_, st.cand_ms / st.decode_calls);
    update_calibration(&ms_per_token_, st.cand_ms / st.cand_tokens);
  }
  if (const JobPtr& linked = job->linked_job) {
    // Each job is checked against its own generation. The put has to come before the move on the
    // next line, which empties linked_scores.
    if (ok && linked->generation == generation_) result_cache_.put(linked->cache_key, linked_scores);
    linked->scores = std::move(linked_scores);
    mark_done_locked(linked, ok);
  }
  if (st.ctx_hit) {
    ++stats_.ctx_hit;
  } else {
    if (st.ctx_reused)
      ++stats_.ctx_partial;
    else {
      ++stats_.ctx_full;
      if (st.ctx_tokens >= 20) ++stats_.ctx_full_long;
    }
    // miss_class indexes ctx_miss, so both ends of its range are tested; -1 means the run is not
    // classified.
    if (st.ctx_tokens >= 1 && job->miss_class >= 0 && job->miss_class < kMissClasses) {
      auto& m = stats_.ctx_miss[job->miss_class];
      ++m.n;
      if (st.ctx_tokens >= 20) ++m.long_n;
      m.ms += st.ctx_ms;
      if (job->miss_class <= kMissOtherCtx) {
        recent_misses_.emplace_back(now_ms(), job->ctx_tokens);
        while (recent_misses_.size() > 8) recent_misses_.pop_front();
      }
      const double now = now_ms();
      // At most one summary every 600000 ms, which is ten minutes; zero means none was logged yet,
      // so the first miss logs at once.
      if (last_miss_log_ms_ == 0 || now - last_miss_log_ms_ >= 600000) {
        const auto& c = stats_.ctx_miss;
        log_event("ctx_miss no_prepare=%llu/%llu other_ctx=%llu/%llu queued=%llu/%llu replaced=%llu/%llu "
                  "evicted=%llu/%llu late=%llu hit=%llu",
                  (unsigned long long)c[0].n, (unsigned long long)c[0].long_n, (unsigned long long)c[1].n,
                  (unsigned long long)c[1].long_n, (unsigned long long)c[2].n, (unsigned long long)c[2].long_n,
                  (unsigned long long)c[3].n, (unsigned long long)c[3].long_n, (unsigned long long)c[4].n,
                  (unsigned long long)c[4].long_n, (unsigned long long)stats_.late,
                  (unsigned long long)stats_.ctx_hit);
        last_miss_log_ms_ = now;
      }
    }
  }
  if (ok) {
    // If the generation moved on during the run, the waiter still gets these scores but later
    // requests do not.
    if (job->generation == generation_) result_cache_.put(job->cache_key, scores);
    prepared_context_ = job->ctx_tokens;
    track_prep_locked(job->ctx_tokens, PrepState::ready, now_ms(), true);
  } else if (scorer_) {
    ++stats_.decode_failures;
    log_event("WARN: decode failed ctx_tok=%zu cands=%zu", job->ctx_tokens.size(), job->cand_tokens.size());
  }
  job->scores = std::move(scores);
  mark_done_locked(job, ok);
  // Still under mutex_, which finish_score also holds when it sets abandoned.
  if (compute > 50 || job->abandoned)
    log_event("slow score compute=%.1f ctx=%.1f(%d tok, hit=%d) cand=%.1f(%d tok, %d decodes) abandoned=%d", compute,
              st.ctx_ms, st.ctx_tokens, st.ctx_hit ? 1 : 0, st.cand_ms, st.cand_tokens, st.decode_calls,
              job->abandoned ? 1 : 0);
}

}  // namespace zavo
