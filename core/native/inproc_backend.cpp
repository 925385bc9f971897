/*
 * Carries each reranking request to the engine and rebuilds the engine's result as the logic's
 * outcome record. A request picks its time budget, calls the engine, then turns a status other
 * than ok into a reason or an empty optional, and an ok one into rankings, words or paths. Calls
 * may come from several threads, so the budget and timeout count are atomics and the last scored
 * words sit behind a mutex. Configuration goes through the engine's own config, read, changed and
 * set back step by step. The free functions at the end set up the shared backend, the log
 * directory and the status file.
 */
#include "core/native/inproc_backend.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <numeric>

#include "core/api/ctxlink.h"
#include "core/logic/files.h"
#include "core/support/event_log.h"
#include "core/pipeline/engine/engine.h"

namespace zavo::input {

namespace {

// Bounds the work of one request: of 70 candidates the first 64 are sent and the last 6 get no
// score, so callers should put the likeliest first.
std::vector<std::string> first_candidates(const std::vector<std::string>& cands) {
  if (cands.size() <= InprocBackend::kMaxCandidates) return cands;
  return {cands.begin(), cands.begin() + InprocBackend::kMaxCandidates};
}

// Pairs by position and stops at the shorter list. A word that occurs twice keeps the score of its
// last occurrence.
std::unordered_map<std::string, double> pair_up(const std::vector<std::string>& words,
                                                const std::vector<double>& scores) {
  std::unordered_map<std::string, double> out;
  const size_t n = std::min(words.size(), scores.size());
  for (size_t i = 0; i < n; ++i) out[words[i]] = scores[i];
  return out;
}

// The engine's three lists run in parallel, with words setting the length: a word past the end of
// scores or ids gets 0.0 or 0 and is not dropped.
std::vector<logic::GenWord> words_of(const GenResult& r) {
  std::vector<logic::GenWord> out;
  out.reserve(r.words.size());
  for (size_t i = 0; i < r.words.size(); ++i) {
    logic::GenWord w;
    w.text = r.words[i];
    w.score = i < r.scores.size() ? r.scores[i] : 0.0;
    w.id = i < r.ids.size() ? r.ids[i] : 0;
    out.push_back(std::move(w));
  }
  return out;
}

std::vector<logic::PathScore> paths_of(const std::vector<std::string>& texts,
                                       const std::vector<double>& scores) {
  std::vector<logic::PathScore> out;
  out.reserve(texts.size());
  for (size_t i = 0; i < texts.size(); ++i)
    out.push_back({texts[i], i < scores.size() ? scores[i] : 0.0});
  return out;
}

}  // namespace

std::vector<std::string> ranking_of(const std::vector<std::string>& words,
                                    const std::vector<double>& scores) {
  // Indices are sorted instead of words so that each word stays tied to its score. With words a,
  // b, c and scores 1, 3, the missing third score counts as 0.0 and the result is b, a, c.
  std::vector<size_t> order(words.size());
  std::iota(order.begin(), order.end(), 0);
  auto score = [&](size_t i) { return i < scores.size() ? scores[i] : 0.0; };
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return score(a) > score(b); });
  std::vector<std::string> out;
  out.reserve(order.size());
  for (size_t i : order) out.push_back(words[i]);
  return out;
}

InprocBackend::InprocBackend(Engine* engine) : engine_(engine) {}

// The shared engine is looked up at each call, so constructing a backend does not create it.
Engine& InprocBackend::engine() const { return engine_ ? *engine_ : shared_engine(); }

void InprocBackend::count_timeout(bool timed_out) {
  if (timed_out) timeouts_.fetch_add(1);
}

std::unordered_map<std::string, double> InprocBackend::last_scores() const {
  std::lock_guard lock(mutex_);
  return pair_up(last_words_, last_scores_);
}

// Both lists are replaced under one lock, so last_scores() never pairs the words of one request
// with the scores of another.
void InprocBackend::keep_last(const std::vector<std::string>& words,
                              const std::vector<double>& scores) {
  std::lock_guard lock(mutex_);
  last_words_ = words;
  last_scores_ = scores;
}

// The result is within 1 to 96: a limit of 40 is returned as it is, while 0, a negative limit or
// 200 gives 96.
int32_t InprocBackend::context_chars() const {
  const int32_t n = engine().config().context_limit;
  return n >= 1 && n <= 95 ? n : 96;
}

// One more than the candidate limit; apply_config subtracts that one again when it turns a
// requested n_seq into max_candidates.
int32_t InprocBackend::n_seq_max() const { return engine().config().max_candidates + 1; }

logic::ScoreOutcome InprocBackend::score(const std::string& context,
                                         const std::vector<std::string>& cands, bool extended) {
  logic::ScoreOutcome out;
  // An extended request gets the fixed 70 ms whatever set_budget_ms stored. The engine takes whole
  // milliseconds, so a budget of 60.9 is passed as 60.
  const double budget = extended ? kExtendedBudgetMs : budget_ms();
  const ScoreResult r =
      engine().score(context, first_candidates(cands), static_cast<int64_t>(budget));
  if (r.status != ScoreStatus::ok) {
    out.reason = score_reason(r.status);
    count_timeout(r.status == ScoreStatus::timeout);
    return out;
  }
  keep_last(r.candidates, r.scores);
  out.ok = true;
  out.ranking = ranking_of(r.candidates, r.scores);
  out.scores = last_scores();
  return out;
}

logic::AsyncScoreOutcome InprocBackend::score_async(const std::string& context,
                                                    const std::vector<std::string>& cands,
                                                    const std::string&, bool queue) {
  logic::AsyncScoreOutcome out;
  // Fewer than two candidates leave nothing to reorder, so the engine is not called and the caller
  // gets the same state as for a failure.
  if (cands.size() < 2) {
    out.state = 2;
    out.reason = "few_candidates";
    return out;
  }
  const ScoreResult r = engine().score_async(context, first_candidates(cands), queue);
  // A timeout here means that the result is still to come, not that the request failed: it maps to
  // state 1 and is left out of the timeout count.
  if (r.status == ScoreStatus::timeout) {
    out.state = 1;
    out.reason = "queued";
  } else if (r.status != ScoreStatus::ok) {
    out.state = 2;
    out.reason = score_reason(r.status);
  } else {
    out.state = 0;
    out.ranking = ranking_of(r.candidates, r.scores);
    // Built from this result directly; asynchronous scores do not replace the ones kept for
    // last_scores().
    out.scores = pair_up(r.candidates, r.scores);
  }
  return out;
}

logic::GenOutcome InprocBackend::generate(const std::string& context, const std::string& input,
                                          int32_t count, bool extended) {
  logic::GenOutcome out;
  const double budget = extended ? kExtendedBudgetMs : budget_ms();
  const GenResult r = engine().generate(context, input, count, static_cast<int64_t>(budget));
  if (r.status != ScoreStatus::ok) {
    out.reason = score_reason(r.status);
    count_timeout(r.status == ScoreStatus::timeout);
    return out;
  }
  out.ok = true;
  out.words = words_of(r);
  return out;
}

logic::ScoreGenOutcome InprocBackend::score_gen(const std::string& context,
                                                const std::vector<std::string>& cands,
                                                const std::string& input, int32_t count,
                                                int32_t mode) {
  // The two halves succeed or fail separately: ok and reason describe the scoring, gen_ok and
  // gen_reason the generation. One may carry results while the other carries a reason.
  logic::ScoreGenOutcome out;
  const ScoreGenResult r =
      engine().score_gen(context, first_candidates(cands), input, count,
                         mode ? ScoreGenMode::sequential : ScoreGenMode::shared,
                         static_cast<int64_t>(budget_ms()));
  // One timeout per call, whichever half ran out.
  count_timeout((r.score_attempted && r.score.status == ScoreStatus::timeout) ||
                (r.gen_attempted && r.gen.status == ScoreStatus::timeout));
  // Whether the half was attempted is tested before its status, because the status of a half that
  // never ran says nothing about this request.
  if (!r.score_attempted) {
    out.reason = "not_tried";
  } else if (r.score.status != ScoreStatus::ok) {
    out.reason = score_reason(r.score.status);
  } else {
    keep_last(r.score.candidates, r.score.scores);
    out.ok = true;
    out.reason.clear();
    out.ranking = ranking_of(r.score.candidates, r.score.scores);
    out.scores = last_scores();
  }
  if (!r.gen_attempted) {
    out.gen_reason = "not_tried";
  } else if (r.gen.status != ScoreStatus::ok) {
    out.gen_reason = score_reason(r.gen.status);
  } else {
    out.gen_ok = true;
    out.gen_reason.clear();
    out.words = words_of(r.gen);
  }
  return out;
}

std::optional<std::vector<logic::PathScore>> InprocBackend::lattice(
    const std::string& context, const std::string& input, int32_t beam, int32_t span_words,
    int32_t budget_ms, int32_t span_words_wide, bool wait) {
  // The parameter budget_ms hides the member function of the same name, so the caller's budget
  // applies here and not the stored one.
  const LatticeResult r =
      engine().lattice_decode(context, input, beam, span_words, budget_ms, span_words_wide,
                              wait ? WaitPolicy::optional : WaitPolicy::normal);
  if (r.status != ScoreStatus::ok) {
    count_timeout(r.status == ScoreStatus::timeout);
    // Nullopt means that decoding failed; a successful decode without paths returns an empty list
    // instead.
    return std::nullopt;
  }
  return paths_of(r.paths, r.scores);
}

logic::MixedOutcome InprocBackend::mixed(const std::string& context, const std::string& input,
                                         int32_t beam, int32_t homophones, int32_t budget_ms,
                                         const logic::MixedOptions& o, bool async) {
  // Options the caller left unset keep the engine's own defaults. Only lower and ambiguous are
  // copied in every case.
  MixedOptions m;
  if (o.dict_letter) m.dict_letter = static_cast<float>(*o.dict_letter);
  if (o.unk_letter) m.unk_letter = static_cast<float>(*o.unk_letter);
  if (o.edge) m.edge = static_cast<float>(*o.edge);
  if (o.cap_pinyin) m.cap_pinyin = static_cast<float>(*o.cap_pinyin);
  if (o.case_variant) m.case_variant = static_cast<float>(*o.case_variant);
  if (o.lower_extra) m.lower_extra = static_cast<float>(*o.lower_extra);
  if (o.ctx_mode) m.ctx_mode = *o.ctx_mode;
  m.lower = o.lower;
  m.ambiguous = o.ambiguous;
  const MixedResult r = engine().mixed_decode(context, input, beam, homophones, budget_ms, m,
                                              async ? WaitPolicy::optional : WaitPolicy::normal);
  logic::MixedOutcome out;
  if (r.status != ScoreStatus::ok) {
    out.reason = score_reason(r.status);
    count_timeout(r.status == ScoreStatus::timeout);
    return out;
  }
  out.ok = true;
  out.paths = paths_of(r.paths, r.scores);
  // The margin stays unset when no English reading was found, so a score of 0 is not mistaken for
  // a missing one.
  if (r.english_found) out.margin = r.english_score;
  return out;
}

// Only the number of corrections per span varies between requests; the costs and limits are the
// same for all of them.
TypoOptions InprocBackend::typo_options(int32_t max_typo_words) {
  TypoOptions t;
  t.mode = 5;
  t.base_cost = 2.0f;
  t.first_cost = 1.0f;
  t.last_cost = 1.0f;
  t.penalty_scale = 1.0f;
  t.max_typo_words = static_cast<int64_t>(max_typo_words);
  t.rank_by_frequency = true;
  t.max_plain_words = 4;
  t.visit_budget = 512;
  t.apply_penalty = true;
  t.allow_swaps = true;
  return t;
}

logic::TypoOutcome InprocBackend::typo(const std::string& context, const std::string& input,
                                       int32_t beam, int32_t typo_beam, int32_t span_words,
                                       int32_t budget_ms, int32_t value,
                                       const std::string& target) {
  const TypoResult r = engine().typo_decode(context, input, beam, typo_beam, span_words, budget_ms,
                                            typo_options(value), WaitPolicy::normal, target);
  logic::TypoOutcome out;
  // An input that the typo decoder does not apply to comes back with ok set, a reason and no text
  // from the engine, so ok alone does not prove that a correction was found.
  if (r.status != ScoreStatus::ok) {
    out.reason = score_reason(r.status);
    count_timeout(r.status == ScoreStatus::timeout);
    // The engine has no typo decoder for this input: nothing further to try.
    if (r.status == ScoreStatus::not_applicable) out.ok = true;
    return out;
  }
  out.ok = true;
  out.text = r.typo_text;
  out.base_score = r.typo_score;
  // Each margin is filled only when the engine computed it; an unset one must not be read as 0.
  if (r.has_lm_margin) out.e_score = r.lm_margin;
  if (r.has_target_margin) out.h_score = r.target_margin;
  return out;
}

std::optional<int32_t> InprocBackend::word_freq(const std::string& text) {
  const int w = engine().word_weight(text);
  // A negative weight is the engine's sign for no value. Zero is a real weight and is returned.
  if (w < 0) return std::nullopt;
  return w;
}

void InprocBackend::want_typo() { engine().want_typo(); }
bool InprocBackend::prepare(const std::string& context) { return engine().prepare(context); }
bool InprocBackend::is_ready() { return engine().is_ready(); }
void InprocBackend::touch() { engine().touch(); }

std::string InprocBackend::status() {
  const std::string fields = engine().status_fields();
  // The comma is added only when the engine reports fields, which keeps the object valid JSON:
  // with none the result is {"backend":"inproc"}.
  return "{\"backend\":\"inproc\"" + (fields.empty() ? std::string() : "," + fields) + "}";
}

// Applies only the settings that are present, apart from the idle time, which is set on every
// call. Each step reads the engine's config afresh and sets it back, so a later step keeps what an
// earlier one changed; reusing a copy taken before an earlier step would undo that step.
void InprocBackend::apply_config(const logic::BackendConfig& cfg) {
  Engine& e = engine();
  auto fused_fields = [&](EngineConfig& c) {
    if (cfg.model_b) c.model_b_path = *cfg.model_b;
    if (cfg.vocab_b) c.model_b_vocab_path = *cfg.vocab_b;
    // NaN is tested first because std::clamp would let it through, every comparison with it being
    // false. A weight of 1.7 becomes 1.0.
    if (cfg.weight_a) c.fusion_weight_a = std::isnan(*cfg.weight_a) ? 0.0 : std::clamp(*cfg.weight_a, 0.0, 1.0);
    if (cfg.schedule) c.fusion_schedule = std::clamp(*cfg.schedule, 0, 2);
    if (cfg.hw_accel) c.hw_accel = *cfg.hw_accel;
  };
  if (cfg.model) {
    EngineConfig c = e.config();
    c.model_path = *cfg.model;
    // An explicit vocabulary wins, then one already configured. Only when both are missing is the
    // name derived from the model's: "m.gguf" gives "m.vocab.txt", used only if that file exists.
    if (cfg.vocab) {
      c.vocab_path = *cfg.vocab;
    } else if (c.vocab_path.empty()) {
      const std::string& m = *cfg.model;
      const std::string ext = ".gguf";
      // The length is checked first: for a name shorter than the extension the subtraction would
      // wrap round and compare would throw.
      if (m.size() >= ext.size() && m.compare(m.size() - ext.size(), ext.size(), ext) == 0) {
        const std::string v = m.substr(0, m.size() - ext.size()) + ".vocab.txt";
        if (zavo::logic::file_exists(v)) c.vocab_path = v;
      }
    }
    fused_fields(c);
    e.set_config(c);
  } else if (cfg.model_b || cfg.weight_a) {
    EngineConfig c = e.config();
    fused_fields(c);
    e.set_config(c);
  }
  if (cfg.threads) {
    EngineConfig c = e.config();
    c.threads = std::max(1, *cfg.threads);
    e.set_config(c);
  }
  // Only ever raises the limit. A request for 9 sets max_candidates to 8, which n_seq_max()
  // reports as 9; a request below 4 is treated as 3 and gives 2.
  if (cfg.n_seq && n_seq_max() < *cfg.n_seq) {
    EngineConfig c = e.config();
    c.max_candidates = (*cfg.n_seq < 4 ? 3 : *cfg.n_seq) - 1;
    e.set_config(c);
  }
  // user_dir takes effect only together with lexicon_dir; when it is absent the engine gets an
  // empty string.
  if (cfg.lexicon_dir) e.set_lexicon_dir(*cfg.lexicon_dir, cfg.user_dir.value_or(std::string()));
  if (cfg.gen_beam) {
    EngineConfig c = e.config();
    c.gen_beam = std::max(0, *cfg.gen_beam);
    e.set_config(c);
  }
  // Read again so that the steps above are kept. A negative idle time becomes 0.
  EngineConfig c = e.config();
  c.idle_unload_sec = std::max(0, cfg.idle_unload_sec);
  if (cfg.hw_accel) c.hw_accel = *cfg.hw_accel;
  e.set_config(c);
}

std::optional<std::string> InprocBackend::llm_context() {
  std::string text, source;
  // No usable context gives an empty string, not nullopt, so the caller always receives a value.
  // The source that pick names is not passed on.
  if (!ctxlink::pick(text, source)) return std::string();
  return text;
}

void InprocBackend::kick_context() { ctxlink::kick(); }
void InprocBackend::edit_reset_context() { ctxlink::invalidate(); }
void InprocBackend::invalidate_context() { ctxlink::invalidate(); }
bool InprocBackend::fg_changed() { return ctxlink::fg_changed(); }
bool InprocBackend::click_happened() { return ctxlink::click_happened(); }

InprocBackend& inproc_backend() {
  static InprocBackend backend;
  return backend;
}

void inproc_set_log_dir(const std::string& dir) { log_set_dir(dir); }

bool write_status_file(const std::string& path, const std::string& text) {
  // Flushed, renamed, and the folder flushed: the status is never an empty file.
  return zavo::logic::write_file_atomic(path, text + "\n");
}

void inproc_set_status_dir(const std::string& dir) {
  // Returning here leaves an observer installed by an earlier call in place.
  if (dir.empty()) return;
  const std::string path = dir + "/zavo_lumeric_status.json";
  // The path is captured by value because the observer outlives this call. Exceptions stop inside
  // it, so a failed status write cannot disturb the engine's loading.
  shared_engine().set_load_observer([path](const std::string& text) {
    try {
      write_status_file(path, text);
    } catch (...) {
    }
  });
}

}  // namespace zavo::input
