#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>

#include <llama.h>

#include "core/api/support/cpu_topology.h"
#include "core/inference/model_util.h"
#include "core/inference/zavo_model.h"

namespace zavo {
namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

size_t common_prefix(const std::vector<int32_t>& a, const std::vector<int32_t>& b) {
  size_t n = std::min(a.size(), b.size()), i = 0;
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

}  // namespace

int32_t ZavoModel::decode_batch(const llama_batch& batch) {
  const int32_t want = select_threads(options_, batch.n_tokens);
  if (want != active_threads_) {
    llama_set_n_threads(ctx_, want, want);
    active_threads_ = want;
  }
  // the pool's workers run at the caller's class for exactly this decode
  std::unique_ptr<PoolQosBoost> boost;
  if (!pool_threads_.empty()) boost = std::make_unique<PoolQosBoost>(pool_threads_);
  return llama_decode(ctx_, batch);
}

int32_t ZavoModel::acquire_seq() {
  if (free_seqs_.empty()) return -1;
  const int32_t s = free_seqs_.back();
  free_seqs_.pop_back();
  return s;
}

void ZavoModel::release_seq(int32_t seq) {
  llama_memory_seq_rm(llama_get_memory(ctx_), seq, -1, -1);
  free_seqs_.push_back(seq);
}

bool ZavoModel::abort_poll(void* self) {
  auto* m = static_cast<ZavoModel*>(self);
  if (m->ticks_) m->ticks_->fetch_add(1, std::memory_order_seq_cst);
  return m->abort_flag_ ? m->abort_flag_->load() : false;
}

void ZavoModel::set_abort(const std::atomic<bool>* abort, std::atomic<uint64_t>* ticks) {
  abort_flag_ = abort;
  ticks_ = ticks;
  if (!ctx_) return;
  if (abort || ticks) {
    llama_set_abort_callback(ctx_, abort_poll, this);
  } else {
    llama_set_abort_callback(ctx_, nullptr, nullptr);
  }
}

void ZavoModel::reset() {
  llama_memory_clear(llama_get_memory(ctx_), false);
  for (auto* list : {&slots_, &groups_}) {
    for (auto& s : *list) {
      s.valid = false;
      s.tokens.clear();
      s.logits.clear();
    }
  }
  fill_free_seqs();
}

void ZavoModel::fill_free_seqs() {
  const int32_t n = static_cast<int32_t>(slots_.size() + groups_.size());
  const int32_t h = std::max(2, options_.max_candidates) + 2 * options_.gen_beam;
  free_seqs_.clear();
  for (int32_t s = n + h + 111; s >= n; --s) free_seqs_.push_back(s);
}

bool ZavoModel::has_context(const std::vector<int32_t>& context) const {
  for (const auto& s : slots_) {
    if (s.valid && s.tokens == context) return true;
  }
  return false;
}

bool ZavoModel::prepare(const std::vector<int32_t>& context, DecodeStats* stats) {
  return ensure_context(context, stats) >= 0;
}

int32_t ZavoModel::ensure_context(const std::vector<int32_t>& tokens, DecodeStats* stats) {
  const size_t n = tokens.size();
  if (n == 0 || n > static_cast<size_t>(n_ctx_train_)) return -1;
  ++clock_;
  for (size_t i = 0; i < slots_.size(); ++i) {
    if (slots_[i].valid && slots_[i].tokens == tokens) {
      slots_[i].last_used = clock_;
      if (stats) stats->ctx_hit = true;
      return static_cast<int32_t>(i);
    }
  }
  int32_t donor = -1;
  size_t best = 0;
  if (options_.prefix_reuse) {
    for (size_t i = 0; i < slots_.size(); ++i) {
      if (!slots_[i].valid) continue;
      const size_t c = common_prefix(slots_[i].tokens, tokens);
      if (donor < 0 || c > best) {
        if (donor < 0 || c > best) donor = static_cast<int32_t>(i), best = c;
      }
    }
  }
  size_t victim = 0;
  for (size_t i = 1; i < slots_.size(); ++i) {
    const auto& a = slots_[victim];
    const auto& b = slots_[i];
    if (a.valid && !b.valid) {
      victim = i;
    } else if (a.valid == b.valid && b.last_used < a.last_used) {
      victim = i;
    }
  }
  const size_t keep = donor < 0 ? 0 : std::min(n - 1, best);
  llama_memory_t mem = llama_get_memory(ctx_);
  ContextSlot& v = slots_[victim];
  if (donor == static_cast<int32_t>(victim)) {
    llama_memory_seq_rm(mem, v.seq, static_cast<llama_pos>(keep), -1);
  } else {
    llama_memory_seq_rm(mem, v.seq, -1, -1);
    if (keep > 0) llama_memory_seq_cp(mem, slots_[donor].seq, v.seq, 0, static_cast<llama_pos>(keep));
  }
  v.valid = false;

  const auto t0 = Clock::now();
  // a context longer than the batch (possible with a small ctx_hint) goes in several decodes
  const size_t chunk = static_cast<size_t>(std::max(1, layout_.n_batch));
  int32_t rc = 0;
  size_t last_rows = 0;
  for (size_t from = keep; rc == 0 && from < n; from += chunk) {
    const size_t to = std::min(n, from + chunk);
    Batch batch(static_cast<int32_t>(to - from), 1);
    for (size_t k = from; k < to; ++k) batch.add(tokens[k], static_cast<llama_pos>(k), v.seq, k == n - 1);
    rc = decode_batch(batch.get());
    last_rows = to - from;
  }
  if (stats) {
    stats->ctx_ms += ms_since(t0);
    stats->ctx_tokens += static_cast<int32_t>(n - keep);
    stats->decode_calls += static_cast<int32_t>((n - keep + chunk - 1) / chunk);
    stats->ctx_reused = keep > 1;
  }
  const float* out = rc == 0 ? llama_get_logits_ith(ctx_, static_cast<int32_t>(last_rows - 1)) : nullptr;
  if (!out) {
    llama_memory_seq_rm(mem, v.seq, -1, -1);
    v.tokens.clear();
    return -1;
  }
  v.tokens = tokens;
  v.logits.assign(out, out + n_vocab_);
  v.valid = true;
  v.last_used = clock_;
  return static_cast<int32_t>(victim);
}

// Candidates of one context decoded together, each in its own scratch sequence on a copy of the
// context's cells; the first token is scored from the slot's cached output.
bool ZavoModel::score(const std::vector<int32_t>& context, const std::vector<std::vector<int32_t>>& candidates,
                      std::vector<double>* out, DecodeStats* stats) {
  if (!out) return false;
  out->assign(candidates.size(), kNotScored);
  if (candidates.empty()) return true;
  const int32_t si = ensure_context(context, stats);
  if (si < 0) return false;
  const ContextSlot& slot = slots_[si];
  const size_t cmax = static_cast<size_t>(std::max(1, options_.max_cand_tokens));
  const size_t limit = std::min(candidates.size(), static_cast<size_t>(std::max(1, options_.max_candidates)));
  llama_memory_t mem = llama_get_memory(ctx_);
  const size_t base = context.size();

  float m0;
  double l0;
  log_normalizer(slot.logits.data(), slot.logits.size(), &m0, &l0);

  // every candidate token but the last is one batch row; the row's output scores the next token
  struct Row {
    size_t cand;
    int32_t token, next;
    llama_pos pos;
    int32_t seq;
  };
  std::vector<int32_t> seqs;
  std::vector<Row> rows;
  std::vector<double> total(limit, 0.0);
  bool ok = true;
  for (size_t i = 0; i < limit && ok; ++i) {
    const auto& c = candidates[i];
    const size_t len = std::min(c.size(), cmax);
    if (len == 0) continue;
    bool bad = false;
    for (size_t k = 0; k < len; ++k) bad |= c[k] < 0 || c[k] >= n_vocab_;
    if (bad || base + len - 1 > static_cast<size_t>(n_ctx_train_)) continue;
    total[i] = slot.logits[c[0]] - m0 - l0;
    (*out)[i] = total[i];
    if (len == 1) continue;
    const int32_t seq = acquire_seq();
    if (seq < 0) {
      ok = false;
      break;
    }
    seqs.push_back(seq);
    llama_memory_seq_cp(mem, slot.seq, seq, -1, -1);
    for (size_t k = 0; k + 1 < len; ++k) {
      rows.push_back({i, c[k], c[k + 1], static_cast<llama_pos>(base + k), seq});
    }
  }
  const auto t0 = Clock::now();
  // rows of one candidate stay in order, so a batch split over several decodes stays causal
  const size_t chunk = static_cast<size_t>(std::max(1, layout_.n_batch));
  for (size_t start = 0; ok && start < rows.size(); start += chunk) {
    const size_t end = std::min(rows.size(), start + chunk);
    Batch batch(static_cast<int32_t>(end - start), 1);
    for (size_t j = start; j < end; ++j) batch.add(rows[j].token, rows[j].pos, rows[j].seq, true);
    ok = decode_batch(batch.get()) == 0;
    if (stats) {
      stats->cand_tokens += static_cast<int32_t>(end - start);
      stats->decode_calls += 1;
    }
    for (size_t j = start; ok && j < end; ++j) {
      const float* lg = llama_get_logits_ith(ctx_, static_cast<int32_t>(j - start));
      if (!lg) {
        ok = false;
        break;
      }
      float m;
      double l;
      log_normalizer(lg, static_cast<size_t>(n_vocab_), &m, &l);
      total[rows[j].cand] += lg[rows[j].next] - m - l;
    }
  }
  if (ok) {
    for (const Row& r : rows) (*out)[r.cand] = total[r.cand];
  }
  if (stats) stats->cand_ms += ms_since(t0);
  for (int32_t s : seqs) release_seq(s);
  if (!ok) {
    out->assign(candidates.size(), kNotScored);
    return false;
  }
  return true;
}

bool ZavoModel::generate(const std::vector<int32_t>&, const std::vector<std::vector<int32_t>>& words, int32_t,
                         std::vector<double>* out, DecodeStats*) {
  if (!out) return false;
  out->assign(words.size(), kNotReached);
  // beam search is not part of this model build yet
  return words.empty();
}

bool ZavoModel::score_generate(const std::vector<int32_t>& context,
                               const std::vector<std::vector<int32_t>>& candidates,
                               const std::vector<std::vector<int32_t>>& words, int32_t beam,
                               std::vector<double>* cand_out, std::vector<double>* word_out,
                               DecodeStats* stats) {
  const bool a = score(context, candidates, cand_out, stats);
  const bool b = generate(context, words, beam, word_out, stats);
  return a && b;
}

bool ZavoModel::score_groups(const std::vector<ScoreGroup>& groups, std::vector<std::vector<double>>* out,
                             DecodeStats* stats) {
  if (!out) return false;
  out->assign(groups.size(), {});
  bool ok = true;
  for (size_t g = 0; g < groups.size(); ++g) {
    if (!groups[g].context || !groups[g].candidates) {
      ok = false;
      continue;
    }
    ok = score(*groups[g].context, *groups[g].candidates, &(*out)[g], stats) && ok;
  }
  return ok;
}

}  // namespace zavo
