// Lattice decoding: requests, the lattice result cache, and the worker's beam search.
#include <algorithm>
#include <cstdio>
#include <unordered_set>

#include "core/support/event_log.h"
#include "core/lexicon/snapshot.h"
#include "core/pipeline/engine/engine.h"
#include "core/pipeline/engine/engine_decode.h"

namespace zavo {
namespace {

using Clock = std::chrono::steady_clock;
using decode::LatticeExtra;

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// One partial path through the input. The tokens start with the request's context and feed the
// model, while text holds just the decoded words; score adds up model and word scores.
struct BeamState {
  std::vector<int32_t> tokens;
  std::string text;
  double score = 0;
  double prior = 0;  // breaks ties of equal model scores by the dictionary
};

// Best first, one state per text, at most `beam`.
void prune(std::vector<BeamState>* list, size_t beam) {
  // Stable, so states equal in both score and prior keep the order in which they were added and
  // results repeat from run to run.
  std::stable_sort(list->begin(), list->end(), [](const BeamState& a, const BeamState& b) {
    if (a.score != b.score) return a.score > b.score;
    return a.prior > b.prior;
  });
  std::vector<BeamState> kept;
  std::unordered_set<std::string> texts;
  for (BeamState& s : *list) {
    if (kept.size() >= beam) break;
    // After the sort, the first state with a text is its best, so later copies can go without
    // using up a place. With beam 2, "ab" at -1, "ab" at -2 and "cd" at -3 leave "ab" at -1 and
    // "cd".
    if (!texts.insert(s.text).second) continue;
    kept.push_back(std::move(s));
  }
  *list = std::move(kept);
}

}  // namespace

// Remembered scores hold for one context, lexicon key and generation, and a change in one of them
// empties the memo. The size is tested here, at the start of a job, so a single run may grow past
// 65536 entries.
void Engine::WordMemo::check(const ScoreJob& job) {
  if (job.ctx_tokens != ctx || job.lexicon_key != lexicon_key || job.generation != generation ||
      scores.size() > 65536) {
    scores.clear();
    ctx = job.ctx_tokens;
    lexicon_key = job.lexicon_key;
    generation = job.generation;
  }
}

// The entries are keyed by request alone, so they mean nothing without the context and lexicon
// stored beside them; all three are cleared together. Needs mutex_.
void Engine::clear_lattice_cache_locked() {
  lattice_cache_.clear();
  lattice_cache_ctx_.clear();
  lattice_cache_lex_.clear();
}

// A lattice run reads and writes memo_ without mutex_, so this must not overlap with one.
void Engine::clear_word_memo() {
  memo_ = WordMemo{};
  typo_memo_ = WordMemo{};
}

namespace {

// What a call reads: each group's context and its words.
double call_tokens(const std::vector<int32_t>& context, const std::vector<std::vector<int32_t>>& lists) {
  // A context counts once per group: 10 context tokens with lists of 2 and 3 give 15.
  double n = static_cast<double>(context.size());
  for (const auto& l : lists) n += static_cast<double>(l.size());
  return n;
}

// How long a decode that gave up is answered at once when asked again: a key's late window.
constexpr auto kGaveUpHoldsFor = std::chrono::milliseconds(401);
constexpr size_t kGaveUpKept = 8;

}  // namespace

// Entries are appended in time order, which lets gave_up_lately_locked expire them from the front
// and stop at the first fresh one.
void Engine::note_gave_up_locked(std::string key, const std::vector<int32_t>& ctx, const std::string& lexicon_key,
                                 int64_t budget_ms) {
  gave_up_.push_back({std::move(key), ctx, lexicon_key, budget_ms, Clock::now()});
  while (gave_up_.size() > kGaveUpKept) gave_up_.pop_front();
}

bool Engine::gave_up_lately_locked(const std::string& key, const std::vector<int32_t>& ctx,
                                   const std::string& lexicon_key, int64_t budget_ms) {
  const auto now = Clock::now();
  while (!gave_up_.empty() && now - gave_up_.front().at >= kGaveUpHoldsFor) gave_up_.pop_front();
  return std::any_of(gave_up_.begin(), gave_up_.end(), [&](const GaveUp& g) {
    // A larger budget is worth another try. After giving up with 50 ms, a request with 40 ms is
    // turned away and one with 80 ms runs. The context and lexicon are compared separately because
    // the key does not contain them.
    return g.key == key && budget_ms <= g.budget_ms && g.ctx == ctx && g.lexicon_key == lexicon_key;
  });
}

// Runs in a row turned away before any call, after which the next one probes: at most one step
// in so many is made against what the rates say, and never while its caller waits.
constexpr int kProbeAfter = 8;

// Gives the run its own copy of the learned rates; learn_pace brings the new timings back when the
// run ends. SteadyTime::max() as give_up_at stands for no time limit.
decode::Pace Engine::pace_until(SteadyTime give_up_at, bool typo) const {
  const decode::PaceMemory& memory = typo ? typo_pace_ : lattice_pace_;
  decode::Pace pace;
  pace.give_up_at = give_up_at;
  pace.prior = memory.rates;
  pace.probe = memory.refused >= kProbeAfter;
  return pace;
}

// A run that made a call, a probe included, resets the refusal count. One answered wholly from the
// memo made no call and was not refused, so it changes nothing. Neither this nor pace_until takes
// mutex_, so both belong to the thread that runs the decodes.
void Engine::learn_pace(const decode::Pace& pace, bool typo) {
  decode::PaceMemory& memory = typo ? typo_pace_ : lattice_pace_;
  for (const auto& [tokens, ms] : pace.calls) memory.rates.add(tokens, ms);
  if (!pace.calls.empty())
    memory.refused = 0;
  else if (pace.refused)
    ++memory.refused;
}

namespace decode {

// Estimates time as a fixed cost per call plus a cost per token, or 0 while the rates are not
// known.
double PaceRates::ms_for(double tokens, double calls) const {
  if (!known()) return 0;
  // Least squares. Calls all of one size: each token carries its share. A fit that says less
  // for more tokens: every call costs the mean. One that says less than nothing for a call:
  // no fixed part.
  const double spread = n * xx - x * x;
  double per_token = 0, fixed = 0;
  // The threshold scales with n * n, so that rounding in the sums does not leave a tiny divisor.
  // Three calls of 10 tokens have n = 3, x = 30, xx = 300 and spread 0, which leads to y / x per
  // token.
  if (spread <= 1e-9 * n * n) {
    per_token = x > 0 ? y / x : 0;
    fixed = x > 0 ? 0 : y / n;
  } else {
    // With n = 2, x = 30, y = 19, xx = 500 and xy = 310, spread is 100, per_token is 50 / 100 =
    // 0.5 and fixed is (19 - 15) / 2 = 2. Then 30 tokens cost 17 ms in one call and 19 ms in two.
    per_token = (n * xy - x * y) / spread;
    fixed = (y - per_token * x) / n;
    if (per_token < 0) {
      per_token = 0;
      fixed = y / n;
    } else if (fixed < 0) {
      fixed = 0;
      per_token = x > 0 ? y / x : 0;
    }
  }
  return fixed * calls + per_token * tokens;
}

}  // namespace decode

// Fills in what the memo knows and splits the rest into groups, without calling the model. A group
// stays within one request, as it has one context: with a limit of 4, ten unknown words make
// groups of 4, 4 and 2. Each request's keys must run parallel to its lists.
Engine::ScorePlan Engine::plan_requests(const Scorer& scorer, const WordMemo& memo,
                                         std::vector<MemoRequest>& requests) {
  const size_t group = static_cast<size_t>(std::max(1, scorer.options().max_candidates));
  ScorePlan plan;
  for (size_t r = 0; r < requests.size(); ++r) {
    MemoRequest& q = requests[r];
    q.scores.assign(q.lists.size(), kNotScored);
    ScorePlan::Group cur{r, {}, {}};
    for (size_t i = 0; i < q.lists.size(); ++i) {
      auto it = memo.scores.find(q.keys[i]);
      if (it != memo.scores.end()) {
        q.scores[i] = it->second;
        continue;
      }
      // Memo hits leave gaps, so the original index is kept for putting the score back in its
      // place.
      cur.items.push_back(i);
      cur.lists.push_back(q.lists[i]);
      if (cur.lists.size() >= group) {
        plan.groups.push_back(std::move(cur));
        cur = ScorePlan::Group{r, {}, {}};
      }
    }
    if (!cur.lists.empty()) plan.groups.push_back(std::move(cur));
  }
  for (const ScorePlan::Group& g : plan.groups) plan.tokens += call_tokens(requests[g.request].context, g.lists);
  // A scorer that takes groups together pays the fixed cost once; otherwise each group pays it.
  // Zero means the memo answered everything.
  plan.calls = plan.groups.empty() ? 0 : scorer.supports_groups() ? 1 : static_cast<double>(plan.groups.size());
  return plan;
}

// Stops at the first call that fails or does not fit the time. Groups stored before that stay in
// the memo, so planning the same requests again leaves only the remainder to score.
bool Engine::run_plan(Scorer& scorer, WordMemo& memo, std::vector<MemoRequest>& requests, const ScorePlan& plan,
                      int64_t* tokens, int64_t* decodes, decode::Pace* pace, bool first_priced) {
  const auto& groups = plan.groups;
  if (groups.empty()) return true;
  auto store = [&](const ScorePlan::Group& p, const std::vector<double>& got) {
    MemoRequest& q = requests[p.request];
    for (size_t j = 0; j < p.items.size(); ++j) {
      q.scores[p.items[j]] = got[j];
      memo.scores[q.keys[p.items[j]]] = got[j];
    }
  };
  bool priced = first_priced;
  auto timed = [&](double work, const std::function<bool()>& call) {
    // first_priced means the caller already checked the time, which spares the first call just
    // this test; later calls are tested again because time has passed. A refusal returns false
    // like a failure, and the caller tells them apart by pace.gave_up.
    if (pace && !priced && !pace->fits(work)) return false;
    priced = false;
    const auto t0 = Clock::now();
    const bool ok = call();
    // Failed calls are not timed, as one that breaks off early would make the rates look too fast.
    if (pace && ok) pace->record(ms_since(t0), work);
    return ok;
  };
  if (scorer.supports_groups()) {
    std::vector<ScoreGroup> sg;
    // These are pointers into requests and the plan, so neither may be resized until the call
    // returns.
    for (const ScorePlan::Group& p : groups) sg.push_back({&requests[p.request].context, &p.lists});
    std::vector<std::vector<double>> out;
    DecodeStats st;
    const bool ok = timed(plan.tokens, [&] {
      return guarded("score_groups", [&] { return scorer.score_groups(sg, &out, &st); });
    });
    // store indexes the output by the plan's sizes, so a result of another shape has to be refused
    // first.
    if (!ok || out.size() != groups.size()) return false;
    *tokens += st.ctx_tokens + st.cand_tokens;
    *decodes += st.decode_calls;
    for (size_t i = 0; i < groups.size(); ++i) {
      if (out[i].size() != groups[i].lists.size()) return false;
      store(groups[i], out[i]);
    }
    return true;
  }
  for (const ScorePlan::Group& p : groups) {
    std::vector<double> out;
    DecodeStats st;
    const std::vector<int32_t>& context = requests[p.request].context;
    const bool ok = timed(call_tokens(context, p.lists), [&] {
      return guarded("score", [&] { return scorer.score(context, p.lists, &out, &st); });
    });
    if (!ok || out.size() != p.lists.size()) return false;
    *tokens += st.cand_tokens;
    *decodes += st.decode_calls;
    store(p, out);
  }
  return true;
}

// Prices the whole plan before the first call, so a step that cannot finish in time does not start
// and use up the caller's budget.
bool Engine::score_requests(Scorer& scorer, WordMemo& memo, std::vector<MemoRequest>& requests, int64_t* tokens,
                            int64_t* decodes, decode::Pace* pace) {
  const ScorePlan plan = plan_requests(scorer, memo, requests);
  if (pace && !pace->fits(plan.tokens, plan.calls)) return false;
  return run_plan(scorer, memo, requests, plan, tokens, decodes, pace, true);
}

// Runs waiting foreground jobs between beam steps, on the lattice run's own thread. True tells the
// run to stop. It takes mutex_ itself and releases it around each job, so the caller must not hold
// it.
bool Engine::lattice_yield(const JobPtr& job) {
  std::unique_lock<std::mutex> g(mutex_);
  for (;;) {
    if (abort_flag_.load()) return true;
    auto it = std::find_if(job_queue_.begin(), job_queue_.end(), [](const JobPtr& q) {
      return !q->is_lattice && !q->is_typo && !q->abandoned && !q->background;
    });
    // An abandoned run stops only if other work is queued. With an empty queue it goes on, so that
    // its result reaches the cache.
    if (it == job_queue_.end()) return job->abandoned && !job_queue_.empty();
    // Copied before the erase, which invalidates the iterator and drops the queue's reference.
    JobPtr fg = *it;
    job_queue_.erase(it);
    stats_.queue_ms.add(std::chrono::duration<double, std::milli>(Clock::now() - fg->enqueued_at).count());
    fg->miss_class = classify_miss_locked(fg->ctx_tokens, now_ms());
    ++stats_.fg_preemptions;
    g.unlock();
    if (injected_stall()) {
      std::lock_guard<std::mutex> l(mutex_);
      fail_job_locked(fg);
    } else {
      run_score(fg);
    }
    // The foreground job may have set another weight on the shared views; without this, the
    // remaining steps would be scored with it.
    apply_weights(*job);
    g.lock();
    // The observer is called without the lock. The loop then searches the queue afresh, since it
    // may have changed meanwhile.
    if (auto late = late_observer_for_locked(*fg)) {
      g.unlock();
      late();
      g.lock();
    }
    if (abort_flag_.load()) return true;
  }
}

// The companion runs only after a complete main run. Otherwise it is marked as failed, so that
// nobody waits on it in vain.
void Engine::run_lattice_job(const JobPtr& job) {
  bool cancelled = false;
  run_lattice_one(job, &cancelled);
  if (job->ok && !cancelled && job->companion) {
    bool c2 = false;
    run_lattice_one(job->companion, &c2);
  } else if (job->companion) {
    std::lock_guard<std::mutex> g(mutex_);
    if (!job->companion->done) mark_done_locked(job->companion, false);
  }
}

// Beam search from left to right: lists[e] holds the partial paths that reach input position e,
// and each span starting there extends them into lists[span.end]. A run that fails or is cancelled
// still marks the job done.
void Engine::run_lattice_one(const JobPtr& job, bool* cancelled) {
  const auto start = Clock::now();
  // Null if the job carries another kind of data; the run is then skipped and the job fails.
  auto* extra = dynamic_cast<LatticeExtra*>(job->extra.get());
  const size_t beam = static_cast<size_t>(std::max(1, job->beam));
  int64_t tokens = 0, decodes = 0;
  bool ok = false;
  std::vector<BeamState> best;
  decode::Pace pace;
  if (scorer_ && extra && !extra->lattice.empty()) {
    apply_weights(*job);
    // Must precede the first lookup, or scores from another context or generation could be used.
    memo_.check(*job);
    const Lattice& lat = extra->lattice;
    const int32_t limit = decode::history_limit(scorer_->n_ctx_train());
    const bool wide = decode::wide_keys(job->vocab.get());
    std::vector<std::vector<BeamState>> lists(lat.size());
    lists[0].push_back({job->ctx_tokens, "", 0, 0});
    pace = pace_until(extra->give_up_at, false);
    ok = true;
    // The last list is the end of the input and has nothing to extend: a lattice of 4 positions
    // expands 0, 1 and 2.
    for (size_t e = 0; e + 1 < lat.size() && ok; ++e) {
      // Pruned here, not when states are added, because paths arrive from several earlier
      // positions and the list is complete only once its turn comes.
      prune(&lists[e], beam);
      if (lists[e].empty() || lat[e].empty()) continue;
      // Checked at every step, so a foreground job waits for one step and not for the whole
      // decode.
      if (lattice_yield(job)) {
        *cancelled = true;
        ok = false;
        break;
      }
      // one request per (state, span)
      std::vector<MemoRequest> requests;
      std::vector<std::vector<size_t>> word_of;  // request list index -> word index in span
      std::vector<std::pair<size_t, size_t>> owner;
      for (size_t si = 0; si < lists[e].size(); ++si) {
        // The model sees a shortened history, while the state keeps all its tokens. The memo key
        // is built from this shortened form, the same one that is scored.
        const std::vector<int32_t> ctx = decode::cut_history(lists[e][si].tokens, limit);
        for (size_t pi = 0; pi < lat[e].size(); ++pi) {
          MemoRequest q;
          q.context = ctx;
          std::vector<size_t> idx;
          for (size_t wi = 0; wi < lat[e][pi].words.size(); ++wi) {
            const LatticeWord& w = lat[e][pi].words[wi];
            // Literals are not sent to the model, so idx maps the shorter request list back to
            // word positions.
            if (w.literal) continue;
            q.lists.push_back(w.tokens);
            q.keys.push_back(decode::memo_key(ctx, w.tokens, wide));
            idx.push_back(wi);
          }
          requests.push_back(std::move(q));
          word_of.push_back(std::move(idx));
          owner.emplace_back(si, pi);
        }
      }
      // A step that cannot end in time is not begun (the yield above may have taken the time).
      // The caller is then answered at once, and the run goes on without it, as a timed-out one
      // would: the time between keys finishes it, and the memo and the cache serve what comes next.
      bool scored = score_requests(*scorer_, memo_, requests, &tokens, &decodes, &pace);
      if (!scored && pace.gave_up && !extra->gave_up) {
        {
          // Set under the lock because the waiter's predicate reads gave_up; without the notify it
          // would sleep on to its deadline.
          std::lock_guard<std::mutex> g(mutex_);
          extra->gave_up = true;
          job->abandoned = true;
          ++stats_.skip_over_budget;
          job->cv.notify_all();
        }
        // The caller has been answered, so the time limit is lifted for the rest of the run.
        pace.give_up_at = SteadyTime::max();
        pace.gave_up = false;
        // a probe makes this step even when other work waits (not past an abort)
        const bool probe = pace.probe && pace.calls.empty();
        // The yield comes first in the condition, so waiting foreground jobs are served even when
        // a probe then ignores its answer.
        if (lattice_yield(job) && (!probe || abort_flag_.load())) {
          *cancelled = true;
        } else {
          scored = score_requests(*scorer_, memo_, requests, &tokens, &decodes, &pace);
        }
      }
      if (!scored) {
        ok = false;
        break;
      }
      for (size_t r = 0; r < requests.size(); ++r) {
        const BeamState& s = lists[e][owner[r].first];
        const LatticeSpan& span = lat[e][owner[r].second];
        // Literals keep the 0.0 set here, as word_of holds just the words that were scored.
        std::vector<double> model(span.words.size(), 0.0);
        for (size_t j = 0; j < word_of[r].size(); ++j) model[word_of[r][j]] = requests[r].scores[j];
        for (size_t wi = 0; wi < span.words.size(); ++wi) {
          const LatticeWord& w = span.words[wi];
          BeamState n;
          n.tokens = s.tokens;
          if (!w.literal) {
            // The mode decides what the model sees of a literal in later steps: 3 appends the
            // unknown token, 2 the separator, and 0 replaces the whole history with the start
            // token. Other values leave the history as it was.
            n.tokens.insert(n.tokens.end(), w.tokens.begin(), w.tokens.end());
          } else if (extra->no_model_mode == 3) {
            n.tokens.push_back(kUnkToken);
          } else if (extra->no_model_mode == 2) {
            n.tokens.push_back(extra->separator);
          } else if (extra->no_model_mode == 0) {
            n.tokens.assign(1, kBosToken);
          }
          n.text = s.text + w.text;
          // A state at -3.0 with a model score of -2.5 and a word score of 0.5 becomes -5.0.
          n.score = s.score + (w.literal ? 0.0 : model[wi]) + w.score;
          n.prior = s.prior + decode::word_prior(w, extra->log_total);
          if (span.end < lists.size()) lists[span.end].push_back(std::move(n));
        }
      }
    }
    if (ok) {
      // The loop does not reach the last list, so it is pruned here. If it is empty, no path
      // covered the whole input and the job fails.
      best = std::move(lists.back());
      prune(&best, beam);
      ok = !best.empty();
    }
  }
  std::vector<std::string> texts;
  std::vector<double> scores;
  for (const BeamState& s : best) {
    texts.push_back(s.text);
    scores.push_back(s.score);
  }
  {
    std::lock_guard<std::mutex> g(mutex_);
    stats_.cand_tokens += static_cast<uint64_t>(std::max<int64_t>(0, tokens));
    stats_.decode_calls += static_cast<uint64_t>(std::max<int64_t>(0, decodes));
    if (ok && job->generation == generation_) {
      // The cache serves one context and lexicon at a time. A new pair, or a 65th entry, empties
      // it before the insert.
      if (lattice_cache_ctx_ != job->ctx_tokens || lattice_cache_lex_ != job->lexicon_key ||
          lattice_cache_.size() > 63) {
        lattice_cache_.clear();
        lattice_cache_ctx_ = job->ctx_tokens;
        lattice_cache_lex_ = job->lexicon_key;
      }
      lattice_cache_[job->request_key] = {texts, scores};
    }
    job->result_texts = std::move(texts);
    job->scores = std::move(scores);
    if (*cancelled) ++stats_.jobs_dropped;
    mark_done_locked(job, ok);
  }
  // Also done for failed and cancelled runs, since their refusals have to count toward the next
  // probe.
  learn_pace(pace, false);
  const double compute = ms_since(start);
  if (compute > 80)
    log_event("slow lattice compute=%.1f beam=%d tok=%d decodes=%d cancelled=%d", compute, static_cast<int>(beam),
              static_cast<int>(tokens), static_cast<int>(decodes), *cancelled ? 1 : 0);
}

// Checks the gate, encodes, tries the cache, then builds the lattice and queues a job, releasing
// mutex_ for the slow parts. The caller must not hold mutex_. The two English outputs are used
// together with options; if either is null, no English search is made.
LatticeResult Engine::lattice_decode_impl(const std::string& context, const std::string& input, int beam,
                                          int span_words, int64_t budget_ms, int span_words_wide,
                                          const MixedOptions* options, bool* english_found,
                                          double* english_score, bool in_time) {
  const auto start = Clock::now();
  LatticeResult r;
  if (english_found) *english_found = false;
  if (english_score) *english_score = 0;
  if (beam < 1 || input.empty()) {
    r.status = ScoreStatus::not_applicable;
    return r;
  }
  const int n = std::min(beam, 8);
  const int w = span_words >= 1 ? span_words : 7;

  std::unique_lock<std::mutex> g(mutex_);
  last_request_ms_ = now_ms();
  if (const ScoreStatus gate = gate_locked(); gate != ScoreStatus::ok) {
    r.status = gate;
    return r;
  }
  const std::shared_ptr<const Vocab> vocab = vocab_;
  const std::shared_ptr<const LexiconSnapshot> lex = lexicon_;
  const int32_t limit = context_limit_locked();
  g.unlock();
  if (!lex) {
    r.status = ScoreStatus::no_lexicon;
    return r;
  }
  const std::string lex_key = lex->cache_key();
  std::vector<int32_t> ctx = vocab->encode(context);
  // Keeps the newest tokens, as they are nearest to the input. With a limit of 3, five tokens
  // become the start token plus the last three.
  if (ctx.size() > static_cast<size_t>(limit)) ctx.erase(ctx.begin(), ctx.end() - limit);
  ctx.insert(ctx.begin(), kBosToken);

  // The key must name everything that shapes the result apart from context and lexicon, so a new
  // option that changes the paths has to be added. The budget is left out because it limits time,
  // not the answer.
  std::string k1 = input + "|" + std::to_string(n) + "|" + std::to_string(w) + "|" + std::to_string(span_words_wide);
  if (options) {
    char buf[256];
    std::snprintf(buf, sizeof buf, "|mixed %.3f %.3f %.3f %.3f %.3f %d %d %d %.3f %d", options->dict_letter,
                  options->unk_letter, options->edge, options->cap_pinyin, options->case_variant, options->ctx_mode,
                  options->lower ? 1 : 0, options->ambiguous ? 1 : 0, options->lower_extra, options->lower_min);
    k1 += buf;
  }
  const bool probe = options && english_found && english_score;
  std::string lower = input;
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  // The same text a plain call with beam 1 and no wide spans would build, so both share an entry:
  // "Ni" with w = 7 gives "ni|1|7|0".
  const std::string k2 = lower + "|1|" + std::to_string(w) + "|0";

  bool found = false, answered = false;
  g.lock();
  if (vocab_ != vocab || lexicon_ != lex) {
    r.status = ScoreStatus::loading;
    return r;
  }
  if (lattice_cache_ctx_ == ctx && lattice_cache_lex_ == lex_key) {
    auto it = lattice_cache_.find(k1);
    if (it != lattice_cache_.end()) {
      r.paths = it->second.paths;
      r.scores = it->second.scores;
      r.status = ScoreStatus::ok;
      r.cached = true;
      found = true;
    }
    if (probe) {
      auto e = lattice_cache_.find(k2);
      if (e != lattice_cache_.end() && !e->second.scores.empty()) {
        *english_found = true;
        *english_score = e->second.scores.front();
        answered = true;
      }
    }
  }
  // gave up a moment ago with as much time: it would again
  const bool hopeless = !found && in_time && gave_up_lately_locked(k1, ctx, lex_key, budget_ms);
  g.unlock();
  if (hopeless) {
    r.status = ScoreStatus::not_applicable;
    return r;
  }
  if (found && (!probe || answered)) return r;
  // The main result is cached but the English score is not, so a nested call fetches it in the
  // time left: 4 ms used of 30 leaves 26. It passes no options and therefore cannot nest again.
  if (found) {
    const double remaining = static_cast<double>(budget_ms) - ms_since(start);
    if (remaining > 1) {
      LatticeResult e = lattice_decode_impl(context, lower, 1, w, static_cast<int64_t>(remaining), 0, nullptr,
                                            nullptr, nullptr, in_time);
      if (e.status == ScoreStatus::ok && !e.scores.empty()) {
        *english_found = true;
        *english_score = e.scores.front();
      }
    }
    return r;
  }

  const SteadyTime give_up_at = in_time && budget_ms > 0 ? start + std::chrono::milliseconds(budget_ms)
                                                          : SteadyTime::max();
  auto extra = std::make_shared<LatticeExtra>();
  extra->give_up_at = give_up_at;
  extra->lattice = options ? lex->mixed_lattice(input, w, span_words_wide, *options, nullptr)
                           : lex->lattice(input, w, span_words_wide, nullptr);
  if (extra->lattice.empty()) {
    r.status = ScoreStatus::not_applicable;
    return r;
  }
  extra->log_total = decode::log_total_of(*lex->lexicon);
  auto job = std::make_shared<ScoreJob>();
  job->is_lattice = true;
  job->requested_at = start;
  job->ctx_tokens = ctx;
  job->beam = n;
  job->lexicon_key = lex_key;
  job->request_key = k1;
  job->vocab = vocab;
  if (options) {
    extra->no_model_mode = options->ctx_mode;
    const std::vector<int32_t> comma = vocab->encode("，");
    // The separator is appended as one token, so it is taken only if the comma encodes to exactly
    // one.
    if (comma.size() == 1) extra->separator = comma[0];
  }
  job->extra = extra;
  if (probe && !answered) {
    // The English side is a second lattice over the lower-case input with beam 1. It hangs on the
    // main job as companion and is not queued by itself.
    auto en = std::make_shared<LatticeExtra>();
    en->lattice = lex->lattice(lower, w, 0, nullptr);
    en->log_total = extra->log_total;
    en->give_up_at = give_up_at;
    if (!en->lattice.empty()) {
      auto c = std::make_shared<ScoreJob>();
      c->is_lattice = true;
      c->requested_at = start;
      c->ctx_tokens = ctx;
      c->beam = 1;
      c->lexicon_key = lex_key;
      c->request_key = k2;
      c->vocab = vocab;
      c->extra = en;
      job->companion = c;
    }
  }

  g.lock();
  // The lock was released while the lattice was built, so vocabulary and lexicon may have changed
  // since the first check.
  if (const ScoreStatus gate = still_ready_locked(vocab, lex); gate != ScoreStatus::ok) {
    r.status = gate;
    return r;
  }
  job->enqueued_at = Clock::now();
  job->fusion_weight = config_.fusion_weight_a;
  job->generation = generation_;
  if (job->companion) {
    job->companion->enqueued_at = job->enqueued_at;
    job->companion->fusion_weight = job->fusion_weight;
    job->companion->generation = job->generation;
  }
  push_job_locked(job);
  wake_.notify_all();
  const auto deadline = start + std::chrono::milliseconds(budget_ms);
  // answered when the run ends, or when it gives up on this caller and goes on alone
  const auto settled = [&] { return job->done || extra->gave_up; };
  if (budget_ms > 0)
    job->cv.wait_until(g, deadline, settled);
  else
    job->cv.wait(g, settled);
  // The run may go on without its caller. With the flag set, lattice_yield can end it once other
  // work is queued.
  if (!job->done && !extra->gave_up) {
    job->abandoned = true;
    r.status = ScoreStatus::timeout;
    // A run that gave up but has finished well by the time the waiter holds the lock again skips
    // this branch, and its result is returned.
    r.waited_on_others = waited_on_others(*job, budget_ms);
  } else if (!job->done || !job->ok) {
    r.status = extra->gave_up ? ScoreStatus::not_applicable : ScoreStatus::error;
    if (extra->gave_up) note_gave_up_locked(k1, ctx, lex_key, budget_ms);
  } else {
    r.paths = job->result_texts;
    r.scores = job->scores;
    r.status = ScoreStatus::ok;
    // The companion shares the main deadline. If it is late or fails, the main paths are still
    // returned and english_found stays false.
    if (job->companion && probe) {
      const double remaining = static_cast<double>(budget_ms) - ms_since(start);
      if (remaining > 1) wait_job(g, job->companion, deadline, budget_ms);
      if (job->companion->done && job->companion->ok && !job->companion->scores.empty()) {
        *english_found = true;
        *english_score = job->companion->scores.front();
      }
    }
  }
  return r;
}

// The normal policy lets the run give up early when it cannot finish in time; the optional one has
// a timeout excused. notify_wait is called after the lock is released.
LatticeResult Engine::lattice_decode(const std::string& context, const std::string& input, int beam, int span_words,
                                     int64_t budget_ms, int span_words_wide, WaitPolicy policy) {
  sync_wait_lexicon();
  const int64_t budget = effective_budget(budget_ms);
  LatticeResult r = lattice_decode_impl(context, input, beam, span_words, budget, span_words_wide, nullptr, nullptr,
                                        nullptr, policy == WaitPolicy::normal);
  notify_wait(wait_outcome(r.status, policy == WaitPolicy::optional || r.waited_on_others));
  return r;
}

MixedResult Engine::mixed_decode(const std::string& context, const std::string& input, int beam, int span_words,
                                 int64_t budget_ms, const MixedOptions& options, WaitPolicy policy) {
  sync_wait_lexicon();
  const int64_t budget = effective_budget(budget_ms);
  MixedResult m;
  bool found = false;
  double score = 0;
  LatticeResult r = lattice_decode_impl(context, input, beam, span_words, budget, 0, &options, &found, &score,
                                        policy == WaitPolicy::normal);
  m.status = r.status;
  // The English result is passed on only together with a good main result.
  if (r.status == ScoreStatus::ok) {
    m.paths = std::move(r.paths);
    m.scores = std::move(r.scores);
    m.english_found = found;
    m.english_score = score;
  }
  notify_wait(wait_outcome(r.status, policy == WaitPolicy::optional || r.waited_on_others));
  return m;
}

}  // namespace zavo
