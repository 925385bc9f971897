#include "core/native/inproc_backend.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <numeric>

#include "core/api/ctxlink.h"
#include "core/api/support/event_log.h"
#include "core/pipeline/engine/engine.h"

namespace zavo::input {

namespace {

std::vector<std::string> first_candidates(const std::vector<std::string>& cands) {
  if (cands.size() <= InprocBackend::kMaxCandidates) return cands;
  return {cands.begin(), cands.begin() + InprocBackend::kMaxCandidates};
}

std::unordered_map<std::string, double> pair_up(const std::vector<std::string>& words,
                                                const std::vector<double>& scores) {
  std::unordered_map<std::string, double> out;
  const size_t n = std::min(words.size(), scores.size());
  for (size_t i = 0; i < n; ++i) out[words[i]] = scores[i];
  return out;
}

// Job kinds the engine does not run yet answer as not applicable.
constexpr const char* kNotApplicable = "not_applicable";

}  // namespace

std::vector<std::string> ranking_of(const std::vector<std::string>& words,
                                    const std::vector<double>& scores) {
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

Engine& InprocBackend::engine() const { return engine_ ? *engine_ : shared_engine(); }

void InprocBackend::count(bool timed_out) {
  if (timed_out) timeouts_.fetch_add(1);
}

std::unordered_map<std::string, double> InprocBackend::last_scores() const {
  std::lock_guard lock(mutex_);
  return pair_up(last_words_, last_scores_);
}

void InprocBackend::keep_last(const std::vector<std::string>& words,
                              const std::vector<double>& scores) {
  std::lock_guard lock(mutex_);
  last_words_ = words;
  last_scores_ = scores;
}

int32_t InprocBackend::context_chars() const {
  const int32_t n = engine().config().context_limit;
  return n >= 1 && n <= 95 ? n : 96;
}

int32_t InprocBackend::n_seq_max() const { return engine().config().max_candidates + 1; }

logic::ScoreOutcome InprocBackend::score(const std::string& context,
                                         const std::vector<std::string>& cands, bool extended) {
  logic::ScoreOutcome out;
  const double budget = extended ? kExtendedBudgetMs : budget_ms();
  const ScoreResult r =
      engine().score(context, first_candidates(cands), static_cast<int64_t>(budget));
  if (r.status != ScoreStatus::ok) {
    out.reason = score_reason(r.status);
    count(r.status == ScoreStatus::timeout);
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
  if (cands.size() < 2) {
    out.state = 2;
    out.reason = "few_candidates";
    return out;
  }
  const ScoreResult r = engine().score_async(context, first_candidates(cands), queue);
  if (r.status == ScoreStatus::timeout) {
    out.state = 1;
    out.reason = "queued";
  } else if (r.status != ScoreStatus::ok) {
    out.state = 2;
    out.reason = score_reason(r.status);
  } else {
    out.state = 0;
    out.ranking = ranking_of(r.candidates, r.scores);
    out.scores = pair_up(r.candidates, r.scores);
  }
  return out;
}

logic::GenOutcome InprocBackend::generate(const std::string&, const std::string&, int32_t, bool) {
  logic::GenOutcome out;
  out.reason = kNotApplicable;
  return out;
}

logic::ScoreGenOutcome InprocBackend::score_gen(const std::string&,
                                                const std::vector<std::string>&,
                                                const std::string&, int32_t, int32_t) {
  // The engine runs no combined scoring and generation job: neither half is attempted, and the
  // logic falls back to plain scoring.
  return {};
}

std::optional<std::vector<logic::PathScore>> InprocBackend::lattice(const std::string&,
                                                                    const std::string&, int32_t,
                                                                    int32_t, int32_t, int32_t,
                                                                    bool) {
  return std::nullopt;
}

logic::MixedOutcome InprocBackend::mixed(const std::string&, const std::string&, int32_t, int32_t,
                                         int32_t, const logic::MixedOptions&, bool) {
  logic::MixedOutcome out;
  out.reason = kNotApplicable;
  return out;
}

logic::TypoOutcome InprocBackend::typo(const std::string&, const std::string&, int32_t, int32_t,
                                       int32_t, int32_t, int32_t, const std::string&) {
  logic::TypoOutcome out;
  out.reason = kNotApplicable;
  return out;
}

std::optional<int32_t> InprocBackend::word_freq(const std::string& text) {
  const int w = engine().word_weight(text);
  if (w < 0) return std::nullopt;
  return w;
}

bool InprocBackend::prepare(const std::string& context) { return engine().prepare(context); }
bool InprocBackend::is_ready() { return engine().is_ready(); }
void InprocBackend::touch() { engine().touch(); }

std::string InprocBackend::status() {
  const std::string fields = engine().status_fields();
  return "{\"backend\":\"inproc\"" + (fields.empty() ? std::string() : "," + fields) + "}";
}

void InprocBackend::apply_config(const logic::BackendConfig& cfg) {
  Engine& e = engine();
  auto fused_fields = [&](EngineConfig& c) {
    if (cfg.model_b) c.model_b_path = *cfg.model_b;
    if (cfg.vocab_b) c.model_b_vocab_path = *cfg.vocab_b;
    if (cfg.weight_a) c.fusion_weight_a = std::isnan(*cfg.weight_a) ? 0.0 : std::clamp(*cfg.weight_a, 0.0, 1.0);
    if (cfg.schedule) c.fusion_schedule = std::clamp(*cfg.schedule, 0, 2);
    if (cfg.hw_accel) c.hw_accel = *cfg.hw_accel;
  };
  if (cfg.model) {
    EngineConfig c = e.config();
    c.model_path = *cfg.model;
    if (cfg.vocab) {
      c.vocab_path = *cfg.vocab;
    } else if (c.vocab_path.empty()) {
      const std::string& m = *cfg.model;
      const std::string ext = ".gguf";
      if (m.size() >= ext.size() && m.compare(m.size() - ext.size(), ext.size(), ext) == 0) {
        const std::string v = m.substr(0, m.size() - ext.size()) + ".vocab.txt";
        if (std::ifstream(v, std::ios::binary)) c.vocab_path = v;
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
  if (cfg.n_seq && n_seq_max() < *cfg.n_seq) {
    EngineConfig c = e.config();
    c.max_candidates = (*cfg.n_seq < 4 ? 3 : *cfg.n_seq) - 1;
    e.set_config(c);
  }
  if (cfg.lexicon_dir) e.set_lexicon_dir(*cfg.lexicon_dir, cfg.user_dir.value_or(std::string()));
  if (cfg.gen_beam) {
    EngineConfig c = e.config();
    c.gen_beam = std::max(0, *cfg.gen_beam);
    e.set_config(c);
  }
  EngineConfig c = e.config();
  c.idle_unload_sec = std::max(0, cfg.idle_unload_sec);
  if (cfg.hw_accel) c.hw_accel = *cfg.hw_accel;
  e.set_config(c);
}

std::optional<std::string> InprocBackend::llm_context() {
  std::string text, source;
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
  const std::string tmp = path + ".tmp";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    f << text << "\n";
    f.flush();
    if (!f) {
      f.close();
      std::remove(tmp.c_str());
      return false;
    }
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    std::remove(tmp.c_str());
    return false;
  }
  return true;
}

void inproc_set_status_dir(const std::string& dir) {
  if (dir.empty()) return;
  const std::string path = dir + "/zavo_lumeric_status.json";
  shared_engine().set_load_observer([path](const std::string& text) {
    try {
      write_status_file(path, text);
    } catch (...) {
    }
  });
}

}  // namespace zavo::input
