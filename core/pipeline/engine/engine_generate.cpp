// Generation: the lexicon words that match the input, ranked by the model after the context,
// alone or together with a scoring request.
#include <algorithm>

#include "core/lexicon/snapshot.h"
#include "core/pipeline/engine/engine.h"

namespace zavo {
namespace {

using Clock = std::chrono::steady_clock;

// Upper bound on the lexicon ids that go on to encoding; a longer match list keeps its first 4000
// in the order the lexicon returned them.
constexpr size_t kMaxMatched = 4000;

}  // namespace

// Returns a job only when there is still work to wait for. On null, `out` already holds the final
// answer: either a failure status or words from the result cache. It locks mutex_ itself, so the
// caller must not hold it. With `enqueue` false the job is prepared but not queued, and the caller
// has to push it.
Engine::JobPtr Engine::begin_generate(const std::string& context, const std::string& input, int count,
                                      SteadyTime requested_at, GenResult* out, bool enqueue) {
  std::unique_lock<std::mutex> g(mutex_);
  ++stats_.gen_requests;
  last_request_ms_ = now_ms();
  if (const ScoreStatus gate = gate_locked(); gate != ScoreStatus::ok) {
    out->status = gate;
    return nullptr;
  }
  // The shared pointers keep this vocab and lexicon alive while the lock is released for
  // segmenting, matching and encoding.
  const std::shared_ptr<const Vocab> vocab = vocab_;
  const std::shared_ptr<const LexiconSnapshot> lex = lexicon_;
  const int32_t beam = config_.gen_beam;
  const int32_t limit = context_limit_locked();
  g.unlock();

  if (!lex || beam <= 0) {
    out->status = ScoreStatus::no_lexicon;
    return nullptr;
  }
  bool complete = false;  // the lexicon reports whether the input splits into whole syllables
  const std::vector<Segmentation> segs = lex->segment(input, &complete, 32);
  if (!complete || segs.empty()) {
    out->status = ScoreStatus::not_applicable;
    return nullptr;
  }
  std::vector<uint32_t> ids = lex->match(segs);
  out->matched = static_cast<unsigned>(ids.size());
  if (ids.empty()) {
    out->status = ScoreStatus::few_candidates;
    return nullptr;
  }
  if (ids.size() > kMaxMatched) ids.resize(kMaxMatched);

  auto job = std::make_shared<ScoreJob>();
  job->is_generate = true;
  job->beam = beam;
  job->top_k = std::max(1, count);
  job->vocab = vocab;
  job->requested_at = requested_at;
  job->ctx_tokens = vocab->encode_context(context, limit);
  std::vector<int32_t> tokens;
  // Ids that fail to encode are skipped, so a position in cand_tokens need not equal a position in
  // `ids`.
  for (uint32_t id : ids)
    if (lex->encode(id, &tokens)) job->cand_tokens.push_back(tokens);
  if (job->cand_tokens.empty()) {
    out->status = ScoreStatus::few_candidates;
    return nullptr;
  }

  g.lock();
  // Either object may have been replaced while the lock was free. Tokens encoded with the old
  // vocab must not be queued against the new one, so the request ends as loading.
  if (vocab_ != vocab || lexicon_ != lex) {
    out->status = ScoreStatus::loading;
    return nullptr;
  }
  if (job->ctx_tokens.empty()) {
    out->status = ScoreStatus::no_context;
    return nullptr;
  }
  job->fusion_weight = config_.fusion_weight_a;
  job->generation = generation_;
  // The key holds top_k rather than the raw count, so counts of 0 and 1 share an entry. The
  // lexicon's own key separates results from different lexicons.
  job->cache_key = ResultCache::make_key(
      job->ctx_tokens, {"gen", input, std::to_string(beam), std::to_string(job->top_k), lex->cache_key()});
  std::vector<double> flat;
  // Looked up before the state check below, so a stored result is still returned if the engine has
  // left the ready state since the gate.
  if (result_cache_.get(job->cache_key, &flat)) {
    ++stats_.gen_ok;
    fill_generated(*job, flat, out);
    out->status = ScoreStatus::ok;
    out->cached = true;
    return nullptr;
  }
  if (state_ != EngineState::ready) {
    out->status = ScoreStatus::loading;
    return nullptr;
  }
  job->enqueued_at = Clock::now();
  if (enqueue) {
    push_job_locked(job);
    wake_.notify_all();
  }
  return job;
}

// Expects `lock` to be held, because it reads the job's flags and changes stats_. A job that is
// not done after the wait is marked abandoned, and its scores are not read.
void Engine::finish_generate(std::unique_lock<std::mutex>& lock, const JobPtr& job, SteadyTime deadline,
                             int64_t budget_ms, GenResult* out) {
  wait_job(lock, job, deadline, budget_ms);
  if (!job->done) {
    job->abandoned = true;
    ++stats_.gen_timeout;
    out->status = ScoreStatus::timeout;
    out->waited_on_others = waited_on_others(*job, budget_ms);
  } else if (!job->ok) {
    out->status = ScoreStatus::error;
  } else {
    ++stats_.gen_ok;
    fill_generated(*job, job->scores, out);
    out->status = ScoreStatus::ok;
  }
}

// `flat` holds pairs of candidate index and score. For example, {2, -1.5, 0, -3.0} gives candidate
// 2 with id 3, then candidate 0 with id 1. Ids are therefore one-based positions in cand_tokens,
// not lexicon ids. An unpaired last value is ignored.
void Engine::fill_generated(const ScoreJob& job, const std::vector<double>& flat, GenResult* out) {
  for (size_t i = 0; i + 1 < flat.size(); i += 2) {
    // Written as a negation so that NaN is skipped along with negative values; converting either
    // to size_t would be undefined.
    if (!(flat[i] >= 0)) continue;
    const auto index = static_cast<size_t>(flat[i]);
    if (index >= job.cand_tokens.size()) continue;
    std::string text;
    for (int32_t t : job.cand_tokens[index]) text += job.vocab->piece(t);
    out->words.push_back(std::move(text));
    out->scores.push_back(flat[i + 1]);
    out->ids.push_back(static_cast<int>(index) + 1);
  }
}

GenResult Engine::generate(const std::string& context, const std::string& input, int count, int64_t budget_ms) {
  sync_wait_lexicon();
  const int64_t budget = effective_budget(budget_ms);
  // Taken after the lexicon wait, so that wait does not use up the budget, while matching and
  // encoding in begin_generate do.
  const auto start = Clock::now();
  GenResult out;
  if (JobPtr job = begin_generate(context, input, count, start, &out, true)) {
    std::unique_lock<std::mutex> g(mutex_);
    finish_generate(g, job, start + std::chrono::milliseconds(budget), budget, &out);
  }
  notify_wait(wait_outcome(out.status, out.waited_on_others));
  return out;
}

// Sequential mode generates first and scores only if that succeeded, with both waits under one
// deadline. Otherwise both jobs are prepared unqueued, checked again under the lock and then
// pushed together.
ScoreGenResult Engine::score_gen_impl(const std::string& context, const std::vector<std::string>& candidates,
                                      const std::string& input, int count, ScoreGenMode mode, int64_t budget_ms) {
  const auto start = Clock::now();
  const auto deadline = start + std::chrono::milliseconds(budget_ms);
  ScoreGenResult r;
  std::unique_lock<std::mutex> g(mutex_);
  ++stats_.score_gen;
  if (mode == ScoreGenMode::sequential) {
    g.unlock();
    r.gen_attempted = true;
    if (JobPtr job = begin_generate(context, input, count, start, &r.gen, true)) {
      g.lock();
      finish_generate(g, job, deadline, budget_ms, &r.gen);
      g.unlock();
    }
    if (r.gen.status != ScoreStatus::ok) return r;
    r.score_attempted = true;
    if (JobPtr job = begin_score(context, candidates, start, &r.score, true, false, false)) {
      g.lock();
      finish_score(g, job, deadline, budget_ms, &r.score);
    }
    return r;
  }

  const std::shared_ptr<const Vocab> vocab = vocab_;
  const std::shared_ptr<const LexiconSnapshot> lex = lexicon_;
  g.unlock();
  r.score_attempted = true;
  JobPtr score_job = begin_score(context, candidates, start, &r.score, false, false, false);
  JobPtr gen_job;
  // Generation is prepared only if scoring has a job or was already answered; any other score
  // status leaves it unattempted.
  if (score_job || r.score.status == ScoreStatus::ok) {
    r.gen_attempted = true;
    gen_job = begin_generate(context, input, count, start, &r.gen, false);
  }
  g.lock();
  if (state_ != EngineState::ready || vocab_ != vocab) {
    if (score_job) {
      r.score.status = ScoreStatus::loading;
      ++stats_.skip_loading;
    }
    if (gen_job) r.gen = GenResult{ScoreStatus::loading};
    return r;
  }
  // A new lexicon invalidates only the generation half; the score job continues.
  if (gen_job && lexicon_ != lex) {
    gen_job.reset();
    r.gen = GenResult{ScoreStatus::loading};
  }
  bool pushed = false;
  // With identical context tokens only the score job enters the queue, carrying the generation job
  // as its link.
  if (score_job && gen_job && config_.share_context && score_job->ctx_tokens == gen_job->ctx_tokens) {
    score_job->linked_job = gen_job;
    ++stats_.shared;
    push_job_locked(score_job);
    pushed = true;
  } else {
    for (const JobPtr& j : {score_job, gen_job})
      if (j) {
        push_job_locked(j);
        pushed = true;
      }
  }
  if (pushed) wake_.notify_all();
  if (score_job) finish_score(g, score_job, deadline, budget_ms, &r.score);
  if (gen_job) {
    // Once scoring has used up the deadline, a generation job still in the queue is withdrawn at
    // once. A linked job is not in the queue itself, so it goes through finish_generate instead.
    if (r.score.status == ScoreStatus::timeout) {
      auto it = std::find(job_queue_.begin(), job_queue_.end(), gen_job);
      if (it != job_queue_.end()) {
        job_queue_.erase(it);
        gen_job->done = true;
        ++stats_.gen_timeout;
        r.gen.status = ScoreStatus::timeout;
        r.gen.waited_on_others = true;
        return r;
      }
    }
    finish_generate(g, gen_job, deadline, budget_ms, &r.gen);
  }
  return r;
}

ScoreGenResult Engine::score_gen(const std::string& context, const std::vector<std::string>& candidates,
                                 const std::string& input, int count, ScoreGenMode mode, int64_t budget_ms) {
  sync_wait_lexicon();
  const int64_t budget = effective_budget(budget_ms);
  ScoreGenResult r = score_gen_impl(context, candidates, input, count, mode, budget);
  auto outcome_of = [](bool attempted, ScoreStatus s, bool waited_on_others) {
    return attempted ? wait_outcome(s, waited_on_others) : WaitOutcome::failed;
  };
  WaitOutcome outcome;
  if (r.score_attempted && r.score.over_budget) {
    outcome = WaitOutcome::excused;
  } else {
    const WaitOutcome s = outcome_of(r.score_attempted, r.score.status, r.score.waited_on_others);
    const WaitOutcome gn = outcome_of(r.gen_attempted, r.gen.status, r.gen.waited_on_others);
    // One timeout outweighs everything else here, then one excuse. Failure needs both halves to
    // fail: a good score with generation unattempted still counts as ok.
    if (s == WaitOutcome::timeout || gn == WaitOutcome::timeout)
      outcome = WaitOutcome::timeout;
    else if (s == WaitOutcome::excused || gn == WaitOutcome::excused)
      outcome = WaitOutcome::excused;
    else if (s != WaitOutcome::ok && gn != WaitOutcome::ok)
      outcome = WaitOutcome::failed;
    else
      outcome = WaitOutcome::ok;
  }
  notify_wait(outcome);
  return r;
}

}  // namespace zavo
