/*
 * Keeps decoded contexts in llama.cpp's sequence memory and runs the decodes that fill it.
 * ensure_context first looks for a slot with exactly these tokens; failing that it takes the
 * longest shared prefix from a donor slot, overwrites a victim slot, decodes the remaining tokens
 * through decode_batch and stores the last token's logits with the slot. Scratch sequences come
 * from a free list, which reset refills when it empties the slots.
 */
#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>

#include <llama.h>

#include "core/support/cpu_topology.h"
#include "core/inference/model_util.h"
#include "core/inference/zavo_model.h"

namespace zavo {
namespace {

using Clock = std::chrono::steady_clock;

// abort_poll sets this on the thread it runs on, so the question has to be asked on that same
// thread. decode_batch clears it first, so it tells of the latest decode only.
thread_local bool t_aborted = false;

}  // namespace

bool decode_aborted_on_purpose() { return t_aborted; }
void clear_decode_abort() { t_aborted = false; }

int32_t ZavoModel::decode_batch(const llama_batch& batch) {
  clear_decode_abort();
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

// The cells go before the id returns to the list, so the next acquire_seq gets an empty sequence.
// Release an id once: a second call would list it twice.
void ZavoModel::release_seq(int32_t seq) {
  llama_memory_seq_rm(llama_get_memory(ctx_), seq, -1, -1);
  free_seqs_.push_back(seq);
}

bool ZavoModel::abort_poll(void* self) {
  auto* m = static_cast<ZavoModel*>(self);
  if (m->ticks_) m->ticks_->fetch_add(1, std::memory_order_seq_cst);
  const bool stop = m->abort_flag_ && m->abort_flag_->load();
  if (stop) t_aborted = true;
  return stop;
}

// Both pointers are kept, not owned, and must stay alive until they are replaced. Either one alone
// installs the callback, and abort_poll skips the one that is null.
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

// Ids below n never enter the list. Pushing from high to low makes acquire_seq, which takes from
// the back, hand out the lowest first. With n = 6, max_candidates 8 and gen_beam 4, h is 16 and
// the list holds 6 to 133.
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
  // An invalid slot is preferred as victim; among equals the one used longest ago goes.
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
  // The last token is decoded even when all of them match, because its logits are needed: 10
  // tokens found whole in a longer slot give keep 9.
  const size_t keep = donor < 0 ? 0 : std::min(n - 1, best);
  llama_memory_t mem = llama_get_memory(ctx_);
  ContextSlot& v = slots_[victim];
  // When the donor is itself the victim, its prefix stays in place and only the tail is cut;
  // wiping it first would lose the cells to be reused.
  if (donor == static_cast<int32_t>(victim)) {
    llama_memory_seq_rm(mem, v.seq, static_cast<llama_pos>(keep), -1);
  } else {
    llama_memory_seq_rm(mem, v.seq, -1, -1);
    if (keep > 0) llama_memory_seq_cp(mem, slots_[donor].seq, v.seq, 0, static_cast<llama_pos>(keep));
  }
  // Invalid until the logits are stored, so a failed decode cannot leave a slot that matches
  // later.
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
  // The index counts within the last batch, not the context: 1000 tokens in chunks of 512 end with
  // 488 rows, so row 487 is read.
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

}  // namespace zavo
