// Typo decoding: the best sentences as typed, and the best one that takes exactly one corrected
// word, scored on a second context of the loaded model.
#include <algorithm>
#include <unordered_set>

#include "core/support/event_log.h"
#include "core/lexicon/snapshot.h"
#include "core/pipeline/engine/engine.h"
#include "core/pipeline/engine/engine_decode.h"

namespace zavo {
namespace {

using Clock = std::chrono::steady_clock;
using decode::TypoExtra;

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// A string shorter than the prefix compares unequal, so it needs no length check.
bool starts_with(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// A partial sentence that reaches one input position. The score sums model scores and word
// weights, and weights holds the second part alone, so score minus weights is the pure model score
// used for the margins.
struct TypoState {
  std::vector<int32_t> tokens;
  std::string text;
  double score = 0;
  double weights = 0;
  // Corrected words in this path, at most one, because run_typo_job refuses a second.
  int edits = 0;
  // Set by a word of any source kind but 0, so it can be true while edits is still 0.
  bool typo = false;
  float penalty = 0;
  double prior = 0;
};

// Best first; one state per (text, edits); at most `beam`.
void prune(std::vector<TypoState>* list, size_t beam) {
  // Equal scores fall back to the prior, and then to insertion order because the sort is stable.
  std::stable_sort(list->begin(), list->end(), [](const TypoState& a, const TypoState& b) {
    if (a.score != b.score) return a.score > b.score;
    return a.prior > b.prior;
  });
  std::vector<TypoState> kept;
  std::unordered_set<std::string> seen;
  for (TypoState& s : *list) {
    if (kept.size() >= beam) break;
    // The list is already sorted, so the first of each pair is its best. The zero byte keeps text
    // and count apart, and a corrected path cannot push out an uncorrected one with the same text.
    if (!seen.insert(s.text + '\0' + std::to_string(s.edits)).second) continue;
    kept.push_back(std::move(s));
  }
  *list = std::move(kept);
}

}  // namespace

void Engine::want_typo() {
  std::lock_guard<std::mutex> g(mutex_);
  if (typo_wanted_) return;
  typo_wanted_ = true;
  wake_.notify_all();
}

// Only records the wish and wakes the waiter; nothing is freed in this call.
void Engine::release_typo() {
  std::lock_guard<std::mutex> g(mutex_);
  typo_release_requested_ = true;
  typo_wanted_ = false;
  wake_.notify_all();
}

void Engine::create_typo_model() { ensure_typo_model(); }

// The view is a raw pointer into the scorer, so the two must be cleared together. The memo goes
// too, since its scores came from that scorer.
void Engine::release_typo_model() {
  typo_scorer_.reset();
  typo_fused_view_ = nullptr;
  typo_memo_ = WordMemo{};
}

// Returns true once a typo scorer exists. A failure sets create_failed, which makes later calls
// return false at once instead of trying again.
bool Engine::ensure_typo_model() {
  if (typo_scorer_) return true;
  if (typo_spec_.create_failed || typo_spec_.plan.model_path.empty()) return false;
  const auto t0 = Clock::now();
  std::string error;
  auto obtain = [&](const std::string& path, const std::string& vocab) -> std::shared_ptr<Scorer> {
    // The tab and the closing bar make both paths match in full, so a pool key for a longer file
    // name with the same start is not taken. What follows the bar in the key is ignored.
    const std::string prefix = path + "\t" + vocab + "|";
    for (const PoolEntry& e : model_pool_) {
      if (!e.model || !starts_with(e.key, prefix)) continue;
      ModelOptions o = typo_spec_.options;
      o.model_path = path;
      o.vocab_path = vocab;
      o.cancel = &stopping_;
      o.ctx_hint = decode::history_limit(e.model->n_ctx_train());
      std::shared_ptr<Scorer> m;
      try {
        m = models_->clone_context(*e.model, o, &error);
      } catch (const std::exception& ex) {
        error = ex.what();
      }
      // A matching pool entry settles the outcome even if the clone failed: the null goes back to
      // the caller, and no separate load is tried.
      return m;
    }
    ModelOptions o = typo_spec_.options;
    o.model_path = path;
    o.vocab_path = vocab;
    o.cancel = &stopping_;
    std::shared_ptr<Scorer> m;
    try {
      m = models_->load(o, &error);
    } catch (const std::exception& ex) {
      error = ex.what();
    }
    return m;
  };
  // A shutdown stops the creation at every step; it is not a failure, so a later start makes it again.
  auto stopped = [&] {
    if (!stopping_.load()) return false;
    log_event("typo context creation stopped");
    return true;
  };
  std::shared_ptr<Scorer> a = obtain(typo_spec_.plan.model_path, typo_spec_.plan.vocab_path);
  if (stopped()) return false;
  std::shared_ptr<Scorer> model = a;
  Scorer* view = nullptr;
  if (a && typo_spec_.plan.fused) {
    std::shared_ptr<Scorer> b = obtain(typo_spec_.plan.model_b_path, typo_spec_.plan.model_b_vocab_path);
    // In a fused plan model A alone is not accepted. Clearing it here makes a missing B or a
    // failed fusion end as a failed creation.
    model.reset();
    if (b) {
      try {
        model = models_->fuse(a, b, typo_spec_.fusion_schedule != 0, &error);
      } catch (const std::exception& ex) {
        error = ex.what();
      }
      if (model) {
        view = model.get();
        // Starts with the weight the main fused scorer has now, or with even shares if there is
        // none.
        models_->set_weight_a(*view, fused_view_ ? models_->weight_a(*fused_view_) : 0.5);
      }
    }
  }
  // Must come before the null check, or a load cut short by shutdown would be recorded as a
  // permanent failure.
  if (stopped()) return false;
  if (!model) {
    typo_spec_.create_failed = true;
    log_event("ERROR: typo context load failed: %s", error.empty() ? "unknown" : error.c_str());
    return false;
  }
  // While warming up, the scorer listens to the stop flag alone, so an abort meant for a running
  // job does not disturb it. The usual abort flag is set just before the scorer is published.
  model->set_abort(&stopping_, &progress_counter_);
  guarded("typo warm score", [&] {
    std::vector<double> out;
    DecodeStats st;
    return model->score({kBosToken, kUnkToken, kUnkToken}, {{kUnkToken}, {kUnkToken, kUnkToken}}, &out, &st);
  });
  if (stopped()) return false;
  model->set_abort(&abort_flag_, &progress_counter_);
  typo_scorer_ = model;
  typo_fused_view_ = view;
  log_event("typo context ready in %.1f ms", ms_since(t0));
  return true;
}

namespace {

// A typo lattice with more words than this is not decoded: its beams could not be scored within
// a typing budget, and a late correction is worth less than the keys it would hold up.
constexpr size_t kMaxTypoWords = 200;

// Counts the words of all spans, exact and corrected together, because each of them may need
// scoring.
size_t typo_work(const TypoLattice& lattice) {
  size_t words = 0;
  for (const auto& spans : lattice.spans)
    for (const auto& span : spans) words += span.words.size();
  return words;
}

}  // namespace

// Runs on the caller's thread: it checks the input, builds the lattice without the mutex, queues a
// job for run_typo_job and waits for it. The wait has two stages, up to half the budget for the
// job to be started and up to the whole budget for it to finish.
TypoResult Engine::typo_decode(const std::string& context, const std::string& input, int beam, int typo_beam,
                               int span_words, int64_t budget_ms, const TypoOptions& options, WaitPolicy policy,
                               const std::string& target) {
  sync_wait_lexicon();
  const int64_t budget = effective_budget(budget_ms);
  const auto start = Clock::now();
  TypoResult r;
  // Every exit goes through here, with the engine mutex released first, so each call reports one
  // outcome to notify_wait.
  auto report = [&](WaitOutcome o) {
    notify_wait(o);
    return r;
  };
  bool behind_others = false;
  // Captures behind_others by reference, because it gets its value only after a timeout further
  // down.
  auto by_status = [&]() {
    return wait_outcome(r.status, policy == WaitPolicy::optional || behind_others);
  };
  // all_of is true for an empty string, so emptiness is tested separately.
  const bool letters = !input.empty() && std::all_of(input.begin(), input.end(), [](char c) {
    return c >= 'a' && c <= 'z';
  });
  if (beam < 1 || !letters) {
    r.status = ScoreStatus::not_applicable;
    return report(WaitOutcome::failed);
  }
  std::unique_lock<std::mutex> g(mutex_);
  last_request_ms_ = now_ms();
  if (const ScoreStatus refused = refusal_locked(); refused != ScoreStatus::ok) {
    r.status = refused;
    g.unlock();
    return report(WaitOutcome::failed);
  }
  if (const ScoreStatus gate = model_gate_locked(); gate != ScoreStatus::ok) {
    r.status = gate;
    g.unlock();
    return report(by_status());
  }
  const std::shared_ptr<const Vocab> vocab = vocab_;
  const std::shared_ptr<const LexiconSnapshot> lex = lexicon_;
  const int32_t limit = context_limit_locked();
  g.unlock();
  if (!vocab || !lex) {
    r.status = ScoreStatus::no_lexicon;
    return report(WaitOutcome::failed);
  }
  std::vector<int32_t> ctx = vocab->encode(context);
  // Keeps the newest tokens, then puts the start token in front. With a limit of 96, a context of
  // 120 tokens loses its first 24 and ends up 97 long.
  if (ctx.size() > static_cast<size_t>(limit)) ctx.erase(ctx.begin(), ctx.end() - limit);
  ctx.insert(ctx.begin(), kBosToken);

  static const Keyboard keyboard;
  auto lattice = std::make_shared<TypoLattice>(
      lex->typo_lattice(input, span_words < 1 ? 7 : span_words, 0, keyboard, options, nullptr));
  // Without a typo word there is nothing to correct, so no job is queued.
  if (lattice->spans.empty() || lattice->typos.empty() || typo_work(*lattice) > kMaxTypoWords) {
    r.status = ScoreStatus::not_applicable;
    return report(WaitOutcome::failed);
  }
  auto extra = std::make_shared<TypoExtra>();
  extra->lattice = lattice;
  extra->typo_beam = std::clamp(typo_beam, 1, 8);
  extra->log_total = decode::log_total_of(*lex->lexicon);
  if (!target.empty()) {
    std::vector<int32_t> t = vocab->encode(target);
    // An unusable target does not fail the request; the result just comes without a target margin.
    // Refused are empty targets, those over 32 tokens, and those with an id below 3 or one marked
    // unshared.
    const bool usable = !t.empty() && t.size() <= 32 && std::none_of(t.begin(), t.end(), [&](int32_t id) {
      return id < 3 || (static_cast<size_t>(id) < vocab->unshared.size() && vocab->unshared[id]);
    });
    if (usable) extra->target = std::move(t);
  }
  auto job = std::make_shared<ScoreJob>();
  job->is_lattice = job->is_typo = true;
  job->requested_at = start;
  job->ctx_tokens = ctx;
  job->beam = std::min(beam, 8);
  job->lexicon_key = lex->cache_key();
  job->vocab = vocab;
  // With a budget of 100 ms the job gives up at 50 ms, counted from the start of the call, so
  // encoding and lattice building use up part of it.
  extra->give_up_at = start + std::chrono::milliseconds(budget / 2);
  job->extra = extra;

  g.lock();
  // The mutex was free while the lattice was built, so the vocabulary and lexicon are compared
  // with the current ones before a job based on them is queued.
  r.status = still_ready_locked(vocab, lex);
  if (r.status == ScoreStatus::ok) {
    job->enqueued_at = Clock::now();
    job->fusion_weight = config_.fusion_weight_a;
    job->generation = generation_;
    push_job_locked(job);
    wake_.notify_all();
    // A job still queued when it should already give up is not started at all.
    wait_job(g, job, extra->give_up_at, budget);
    if (!job->done) {
      const auto queued = std::find(job_queue_.begin(), job_queue_.end(), job);
      // Still in the queue means no worker has taken it, so it can be removed and marked done
      // here. Otherwise it is running, and the caller waits for the rest of the budget.
      if (queued != job_queue_.end()) {
        job_queue_.erase(queued);
        extra->gave_up = true;
        ++stats_.skip_over_budget;
        mark_done_locked(job, false);
      } else {
        wait_job(g, job, start + std::chrono::milliseconds(budget), budget);
      }
    }
    if (!job->done) {
      // The worker may still be running this job. The mark lets it stop at its next step if other
      // work is queued or a release was requested.
      job->abandoned = true;
      r.status = ScoreStatus::timeout;
      behind_others = waited_on_others(*job, budget);
    } else if (job->ok) {
      // Read under the mutex and only once done is set; the worker stores the result before
      // marking the job done.
      r = extra->result;
      r.status = ScoreStatus::ok;
    } else if (extra->gave_up) {
      r.status = ScoreStatus::not_applicable;
    } else {
      r.status = ScoreStatus::error;
    }
  }
  g.unlock();
  return report(by_status());
}

// Walks the input from left to right with two beams, one of purely exact paths and one of paths
// with a typo source. At each position both are pruned, the words that fit are collected, both
// models score them in batches, and the extended paths go to the position where their span ends.
void Engine::run_typo_job(const JobPtr& job) {
  const auto start = Clock::now();
  auto* extra = dynamic_cast<TypoExtra*>(job->extra.get());
  int64_t tokens = 0, decodes = 0;
  bool ok = false, cancelled = false, answered = false;
  TypoResult result;
  decode::Pace pace;
  if (scorer_ && extra && extra->lattice && !extra->lattice->spans.empty() && ensure_typo_model()) {
    apply_weights(*job);
    memo_.check(*job);
    typo_memo_.check(*job);
    const TypoLattice& lat = *extra->lattice;
    const size_t b1 = static_cast<size_t>(std::max(1, job->beam));
    const size_t b2 = static_cast<size_t>(std::max(1, extra->typo_beam));
    const int32_t limit = decode::history_limit(scorer_->n_ctx_train());
    const bool wide = decode::wide_keys(job->vocab.get());
    const size_t positions = lat.spans.size();
    // Indexed by input position; the last entry collects the complete sentences.
    std::vector<std::vector<TypoState>> exact(positions), typo(positions);
    exact[0].push_back({job->ctx_tokens, "", 0, 0, 0, false, 0, 0});
    pace = pace_until(extra->give_up_at, true);
    ok = true;
    for (size_t e = 0; e + 1 < positions && ok; ++e) {
      // Pruning waits until the position is reached, when the spans from earlier positions have
      // added their states. This relies on a span ending after it starts.
      prune(&exact[e], b1);
      prune(&typo[e], b2);
      if (lat.spans[e].empty()) continue;
      {
        std::lock_guard<std::mutex> g(mutex_);
        // An abandoned job is dropped only if something else is waiting or the typo model is to be
        // released; otherwise it runs on.
        if (abort_flag_.load() || (job->abandoned && (!job_queue_.empty() || typo_release_requested_))) {
          cancelled = true;
          ok = false;
          break;
        }
      }
      // Ties a word to the place where its score will appear. Indices are used because the request
      // vectors still grow while these are collected, which would invalidate pointers.
      struct Accepted {
        bool from_typo;
        size_t state, span, word;
        bool main;
        size_t request, index;
      };
      std::vector<Accepted> accepted;
      std::vector<MemoRequest> main_req, typo_req;
      for (int list = 0; list < 2; ++list) {
        std::vector<TypoState>& states = list == 0 ? exact[e] : typo[e];
        for (size_t si = 0; si < states.size(); ++si) {
          const TypoState& s = states[si];
          const std::vector<int32_t> ctx = decode::cut_history(s.tokens, limit);
          long main_at = -1, typo_at = -1;
          for (size_t pi = 0; pi < lat.spans[e].size(); ++pi) {
            const auto& words = lat.spans[e][pi].words;
            for (size_t wi = 0; wi < words.size(); ++wi) {
              const LatticeWord& w = words[wi];
              const uint8_t kind = lat.sources[e][pi][wi].kind;
              // A path that already has a correction takes no second one, which keeps every result
              // at one corrected word at most.
              if (w.literal || (kind == 1 && s.edits >= 1)) continue;
              // The main scorer gets only plain words that follow plain paths; all other words go
              // to the typo context, including plain words after a correction.
              const bool main = list == 0 && kind == 0;
              std::vector<MemoRequest>& reqs = main ? main_req : typo_req;
              long& at = main ? main_at : typo_at;
              // A state opens one request per model, and only when a first word needs it, so its
              // words share one context and no request is empty.
              if (at < 0) {
                at = static_cast<long>(reqs.size());
                reqs.push_back(MemoRequest{ctx, {}, {}, {}});
              }
              MemoRequest& q = reqs[static_cast<size_t>(at)];
              // The index is the list size before the word is added, so the third word of a
              // request gets index 2 and later reads scores[2].
              accepted.push_back({list == 1, si, pi, wi, main, static_cast<size_t>(at), q.lists.size()});
              q.lists.push_back(w.tokens);
              q.keys.push_back(decode::memo_key(ctx, w.tokens, wide));
            }
          }
        }
      }
      // A step that cannot end before the point of giving up is not begun: its two models' calls
      // are priced together, so that the first is not made for a step the second cannot finish,
      // and the second again at what the first showed. What the memo holds costs nothing, the
      // rest is priced by this run's calls (or earlier runs' before the first).
      const ScorePlan main_plan = plan_requests(*scorer_, memo_, main_req);
      const ScorePlan typo_plan = plan_requests(*typo_scorer_, typo_memo_, typo_req);
      const bool fits = pace.fits(main_plan.tokens + typo_plan.tokens, main_plan.calls + typo_plan.calls);
      // Applies only while this run has no measured calls. Once a call has been timed, a step that
      // does not fit simply ends the run.
      if (!fits && pace.probe && pace.calls.empty()) {
        // a probe: the caller is answered as given up, then the step is made for its times alone
        {
          std::lock_guard<std::mutex> g(mutex_);
          extra->gave_up = true;
          ++stats_.skip_over_budget;
          mark_done_locked(job, false);
        }
        // Keeps the closing block from marking the job done a second time.
        answered = true;
        // The caller already has its answer, so the deadline is lifted; otherwise the probe would
        // be refused for the same lack of time.
        pace.give_up_at = SteadyTime::max();
        pace.gave_up = false;
        if (run_plan(*scorer_, memo_, main_req, main_plan, &tokens, &decodes, &pace, true))
          run_plan(*typo_scorer_, typo_memo_, typo_req, typo_plan, &tokens, &decodes, &pace, main_plan.groups.empty());
      }
      // Both plans must succeed, since the states below read scores from both. After a probe this
      // still ends the run, because fits is false.
      if (!fits || !run_plan(*scorer_, memo_, main_req, main_plan, &tokens, &decodes, &pace, true) ||
          !run_plan(*typo_scorer_, typo_memo_, typo_req, typo_plan, &tokens, &decodes, &pace,
                    main_plan.groups.empty())) {
        ok = false;
        break;
      }
      for (const Accepted& a : accepted) {
        const TypoState& s = (a.from_typo ? typo[e] : exact[e])[a.state];
        const LatticeSpan& span = lat.spans[e][a.span];
        const LatticeWord& w = span.words[a.word];
        const WordSource& src = lat.sources[e][a.span][a.word];
        const double model = (a.main ? main_req : typo_req)[a.request].scores[a.index];
        TypoState n;
        n.tokens = s.tokens;
        n.tokens.insert(n.tokens.end(), w.tokens.begin(), w.tokens.end());
        n.text = s.text + w.text;
        // A path at -4.0 with a model score of -2.5 and a word weight of -0.5 becomes -7.0, while
        // weights takes only the -0.5.
        n.score = s.score + model + w.score;
        n.weights = s.weights + w.score;
        n.typo = s.typo || src.kind != 0;
        n.edits = s.edits + (src.kind == 1 ? 1 : 0);
        n.penalty = s.penalty + (src.kind == 1 ? src.cost : 0.0f);
        n.prior = s.prior + decode::word_prior(w, extra->log_total);
        // One typo word moves a path to the typo beam for good, as the flag is inherited. A span
        // ending past the last position is dropped.
        if (span.end < positions) (n.typo ? typo : exact)[span.end].push_back(std::move(n));
      }
    }
    if (ok) {
      std::vector<TypoState>& last = exact.back();
      prune(&last, b1);
      std::vector<TypoState> cands;
      // Paths that used typo sources without a counted correction are not suggestions, so they are
      // left out here.
      for (TypoState& s : typo.back())
        if (s.edits > 0) cands.push_back(std::move(s));
      prune(&cands, 1);
      for (const TypoState& s : last) {
        result.paths.push_back(s.text);
        result.scores.push_back(s.score);
      }
      // A correction that gives a sentence already found as typed adds nothing and is not
      // reported.
      if (!cands.empty() &&
          std::find(result.paths.begin(), result.paths.end(), cands[0].text) == result.paths.end()) {
        const TypoState& t = cands[0];
        result.typo_text = t.text;
        result.typo_score = t.score;
        result.typo_penalty = t.penalty;
        if (!last.empty()) {
          // Compares model scores without word weights. A correction at -9.0 with weights -1.5
          // counts as -7.5, the best exact path at -10.0 with -1.0 as -9.0, so the margin is 1.5
          // in favour of the correction.
          result.lm_margin = (t.score - t.weights) - (last[0].score - last[0].weights);
          result.has_lm_margin = true;
        }
        // Without time for the target's call the suggestion goes without its margin.
        if (!extra->target.empty()) {
          std::vector<MemoRequest> q(1);
          // The target is scored as a whole on the main scorer, right after the original context
          // and not after any decoded path.
          q[0].context = decode::cut_history(job->ctx_tokens, limit);
          q[0].lists.push_back(extra->target);
          q[0].keys.push_back(decode::memo_key(q[0].context, extra->target, wide));
          if (score_requests(*scorer_, memo_, q, &tokens, &decodes, &pace) && q[0].scores.size() == 1) {
            result.target_margin = (t.score - t.weights) - q[0].scores[0];
            result.has_target_margin = true;
          }
        }
      }
    }
  }
  {
    std::lock_guard<std::mutex> g(mutex_);
    stats_.cand_tokens += static_cast<uint64_t>(std::max<int64_t>(0, tokens));
    stats_.decode_calls += static_cast<uint64_t>(std::max<int64_t>(0, decodes));
    // The result must be stored before the job is marked done, under the same lock, because the
    // waiting caller then copies it.
    if (ok && extra) extra->result = result;
    if (cancelled) ++stats_.jobs_dropped;
    // a run that still answers gave up only the target's margin
    if (!answered) {
      // If only the target's call ran out of time, ok is still true: the job counts as over budget
      // but its result is delivered.
      if (extra && pace.gave_up && !ok) extra->gave_up = true;
      if (extra && pace.gave_up) ++stats_.skip_over_budget;
      mark_done_locked(job, ok);
    }
  }
  learn_pace(pace, true);
  const double compute = ms_since(start);
  if (compute > 80)
    log_event("slow typo compute=%.1f tok=%d decodes=%d cancelled=%d", compute, static_cast<int>(tokens),
              static_cast<int>(decodes), cancelled ? 1 : 0);
}

}  // namespace zavo
