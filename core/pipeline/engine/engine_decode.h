// What the lattice and typo decoders share (engine internal).
#pragma once

#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/lexicon/lexicon.h"
#include "core/pipeline/engine/engine.h"

namespace zavo::decode {

struct LatticeExtra : Engine::JobExtra {
  Lattice lattice;
  int32_t no_model_mode = 1;
  int32_t separator = 1;
  double log_total = 0;  // log of the lexicon's total weight, for the dictionary prior
  // A caller that counts a late answer against the model is answered by then: before a step
  // that would end later the request reports the decode as not applicable (`gave_up`), and the
  // run goes on without it to fill the cache, as it does for a caller that takes late results.
  Engine::SteadyTime give_up_at = Engine::SteadyTime::max();
  bool gave_up = false;
};

struct TypoExtra : Engine::JobExtra {
  std::shared_ptr<const TypoLattice> lattice;
  int32_t typo_beam = 1;
  std::vector<int32_t> target;
  double log_total = 0;
  // Past this point the run stops and the request reports the decode as not applicable: a
  // correction that comes too late is worth less than the budget it would take.
  Engine::SteadyTime give_up_at = Engine::SteadyTime::max();
  bool gave_up = false;
  TypoResult result;
};

// Paces a decode that must stop by a point in time. Before a step it asks whether the step still
// ends in time: at what earlier runs of its kind showed a call costs (a fixed part, then so much a
// token: a small call is mostly the call itself), scaled by how this run's calls compared with
// that (the machine's load now). Without a point to stop by it only measures.
struct Pace {
  Engine::SteadyTime give_up_at = Engine::SteadyTime::max();
  PaceRates prior;                   // earlier runs
  double ms = 0, tokens = 0;         // this run's calls
  double expected_ms = 0;            // what the prior gave for them
  std::vector<std::pair<double, double>> calls;  // tokens, ms; for the next run
  bool gave_up = false;
  bool refused = false;  // a step was turned away (stays set when the run goes on)
  // The runs before turned away every step: this one makes its first step even so, once its
  // caller has been answered, so that rates learned in a slow stretch meet the machine of now.
  bool probe = false;

  double ms_for(double step_tokens, double step_calls) const {
    if (prior.known()) {
      const double load = expected_ms > 0 ? ms / expected_ms : 1.0;
      return load * prior.ms_for(step_tokens, step_calls);
    }
    return tokens > 0 ? ms / tokens * step_tokens : 0.0;
  }
  // Whether a step of `step_calls` calls over `step_tokens` tokens, begun now, ends before the
  // point of giving up; when it does not, the run has given up.
  bool fits(double step_tokens, double step_calls = 1) {
    if (gave_up) return false;
    if (give_up_at == Engine::SteadyTime::max() || step_tokens <= 0) return true;
    const auto need = std::chrono::duration<double, std::milli>(ms_for(step_tokens, step_calls));
    if (std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(need) <
        give_up_at)
      return true;
    gave_up = refused = true;
    return false;
  }
  void record(double call_ms, double call_tokens) {
    ms += call_ms;
    tokens += call_tokens;
    if (prior.known()) expected_ms += prior.ms_for(call_tokens, 1);
    if (calls.size() < 64) calls.emplace_back(call_tokens, call_ms);
  }
};

// History limit of a model: 2 to 31 tokens.
inline int32_t history_limit(int32_t n_ctx_train) {
  return std::min(std::max(n_ctx_train, 14), 43) - 12;
}

// The scoring context of a history: over the limit it drops its oldest tokens after the first,
// in steps of 8 so that a growing history keeps hitting the same context.
inline std::vector<int32_t> cut_history(const std::vector<int32_t>& tokens, int32_t limit) {
  const size_t n = tokens.size();
  if (limit < 1 || n <= static_cast<size_t>(limit)) return tokens;
  size_t k = n - static_cast<size_t>(limit);
  k = (k + 7) / 8 * 8;
  std::vector<int32_t> out;
  out.push_back(kBosToken);
  if (1 + k < n) out.insert(out.end(), tokens.begin() + 1 + static_cast<std::ptrdiff_t>(k), tokens.end());
  return out;
}

// Memo key of (context, word): two bytes per token, low byte first, or four bytes when the
// vocabulary has ids that two bytes cannot tell apart from each other or from the separator.
inline std::string memo_key(const std::vector<int32_t>& context, const std::vector<int32_t>& word, bool wide) {
  const int width = wide ? 4 : 2;
  std::string key;
  key.reserve((context.size() + word.size() + 1) * width);
  auto put = [&](uint32_t v) {
    for (int i = 0; i < width; ++i) key.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  for (int32_t t : context) put(static_cast<uint32_t>(t));
  put(0xFFFFFFFFu);
  for (int32_t t : word) put(static_cast<uint32_t>(t));
  return key;
}

inline bool wide_keys(const Vocab* vocab) { return vocab && vocab->size > 0xFFFF; }

// Dictionary prior of a word: its share of the lexicon's weight, as a log.
inline double word_prior(const LatticeWord& w, double log_total) {
  return std::log1p(static_cast<double>(std::max<int32_t>(0, w.weight))) - log_total;
}

inline double log_total_of(const Lexicon& lex) { return std::log1p(lex.total_weight); }

}  // namespace zavo::decode
