/*
 * Runs two models on the same request and blends their scores. Callers speak in ids of the union
 * vocabulary; each operation translates them into each model's own ids, hands the two halves to
 * run2, merges the statistics and mixes the results by weight. With a helper thread, run2 passes
 * the second half to helper_main through fields guarded by one mutex and waits for it to finish;
 * without one, the halves run in turn on the caller's thread.
 */
#include "core/inference/fused_model.h"

#include <cmath>
#include <stdexcept>
#include <system_error>

namespace zavo {

std::unique_ptr<FusedModel> FusedModel::create(std::shared_ptr<ZavoModel> a, std::shared_ptr<ZavoModel> b,
                                               bool parallel, std::string* error) {
  if (!a || !b) {
    if (error) *error = "fusion needs two models";
    return nullptr;
  }
  std::unique_ptr<FusedModel> f(new FusedModel());
  // Fills both translation tables along with the union vocabulary; everything below depends on
  // them.
  f->vocab_ = Vocab::make_union(a->vocab(), b->vocab(), f->map_a_, f->map_b_);
  f->a_direct_ = true;
  for (size_t i = 0; i < f->map_a_.size() && f->a_direct_; ++i) f->a_direct_ = f->map_a_[i] == static_cast<int32_t>(i);
  // Direct means that translation changes nothing, so sequences can be passed on unmapped. One id
  // that differs is enough to turn it off.
  f->b_direct_ = f->map_b_.size() == b->vocab().size;
  for (size_t i = 0; i < f->map_b_.size() && f->b_direct_; ++i) f->b_direct_ = f->map_b_[i] == static_cast<int32_t>(i);
  f->identity_.name = a->identity().name + " + " + b->identity().name;
  f->identity_.n_layer = std::max(a->identity().n_layer, b->identity().n_layer);
  f->identity_.n_vocab = static_cast<int32_t>(f->vocab_.size);
  f->identity_.fingerprint = a->identity().fingerprint;
  f->a_ = std::move(a);
  f->b_ = std::move(b);
  // one model on both sides would be decoded from two threads at once: run its halves in turn
  if (parallel && f->a_ != f->b_) {
    try {
      // Started last, when the other fields are set. The raw pointer stays good when the
      // unique_ptr is moved to the caller, as the object itself does not move, and the destructor
      // joins the thread.
      f->helper_ = std::thread([p = f.get()] { p->helper_main(); });
    } catch (const std::system_error& e) {
      throw std::system_error(e.code(), "thread constructor failed");
    }
  }
  return f;
}

FusedModel::~FusedModel() {
  if (helper_.joinable()) {
    {
      // Set under the lock, so the helper cannot test stop_, miss the wake-up and then sleep
      // forever, which would hang the join.
      std::lock_guard<std::mutex> g(lock_);
      stop_ = true;
    }
    wake_.notify_all();
    helper_.join();
  }
}

void FusedModel::set_weight_a(double w) {
  // NaN is handled apart because clamp would let it through. Out-of-range weights are pulled to
  // the nearest end, so 1.7 becomes 1 and weight_b_ becomes 0.
  weight_a_ = std::isnan(w) ? 0.0 : std::clamp(w, 0.0, 1.0);
  weight_b_ = 1.0 - weight_a_;
}

// With weight_a_ 0.25, scores of -2 and -4 give -0.5 - 3 = -3.5.
double FusedModel::mix(double a, double b) const { return std::fma(weight_a_, a, weight_b_ * b); }

std::vector<int32_t> FusedModel::map_seq(const std::vector<int32_t>& seq, const std::vector<int32_t>& map,
                                         bool direct) {
  if (direct) return seq;
  std::vector<int32_t> out(seq.size());
  for (size_t i = 0; i < seq.size(); ++i) {
    const int32_t t = seq[i];
    // Ids outside the table become kUnkToken instead of being dropped, so the length and every
    // position stay the same. With the map {0, 2, 1}, the sequence {1, 5} becomes {2, kUnkToken}.
    out[i] = t >= 0 && static_cast<size_t>(t) < map.size() ? map[t] : kUnkToken;
  }
  return out;
}

std::vector<std::vector<int32_t>> FusedModel::to_a(const std::vector<std::vector<int32_t>>& seqs) const {
  if (a_direct_) return seqs;
  std::vector<std::vector<int32_t>> out;
  out.reserve(seqs.size());
  for (const auto& s : seqs) out.push_back(map_seq(s, map_a_, false));
  return out;
}

std::vector<std::vector<int32_t>> FusedModel::to_b(const std::vector<std::vector<int32_t>>& seqs) const {
  if (b_direct_) return seqs;
  std::vector<std::vector<int32_t>> out;
  out.reserve(seqs.size());
  for (const auto& s : seqs) out.push_back(map_seq(s, map_b_, false));
  return out;
}

// Returns or throws only after both halves have ended when a helper exists. Without one, an
// exception from the first half leaves the second unrun.
void FusedModel::run2(const std::function<void()>& first_half, const std::function<void()>& second_half) {
  // Read once, so a change made during the call cannot affect only one of the halves.
  const int fault = fault_half_.load();
  const std::function<void()> faulty_first = [&] {
    if (fault == 1) throw std::runtime_error("injected fault in model A");
    first_half();
  };
  const std::function<void()> faulty_second = [&] {
    if (fault == 2) throw std::runtime_error("injected fault in model B");
    second_half();
  };
  const std::function<void()>& first = fault ? faulty_first : first_half;
  const std::function<void()>& second = fault ? faulty_second : second_half;
  if (!helper_.joinable()) {
    first();
    second();
    return;
  }
  {
    std::lock_guard<std::mutex> g(lock_);
    // done_ and task_error_ are reset before the task is posted, otherwise the wait below could
    // end on the previous call's result.
    done_ = false;
    task_error_ = nullptr;
    task_ = &second;
  }
  wake_.notify_all();
  std::exception_ptr mine;
  try {
    first();
  } catch (...) {
    mine = std::current_exception();
  }
  // the helper's half refers to the caller's frame: never leave before it has ended
  std::exception_ptr theirs;
  {
    std::unique_lock<std::mutex> g(lock_);
    wake_.wait(g, [&] { return done_; });
    theirs = task_error_;
    task_error_ = nullptr;
  }
  // If both halves threw, the first one's exception is reported and the other is dropped.
  if (mine) std::rethrow_exception(mine);
  if (theirs) std::rethrow_exception(theirs);
}

void FusedModel::helper_main() {
  // Linux has no quality-of-service classes for threads; the helper runs at the default priority.
  std::unique_lock<std::mutex> g(lock_);
  // The conditions are tested again after every wake-up, since wake_ also signals the end of a
  // task and may wake spuriously.
  while (!stop_) {
    if (!task_) {
      wake_.wait(g);
      continue;
    }
    const std::function<void()>* task = task_;
    // The lock is released while the task runs, so the caller can reach its own wait in the
    // meantime.
    g.unlock();
    std::exception_ptr err;
    try {
      (*task)();
    } catch (...) {
      err = std::current_exception();
    }
    g.lock();
    // Cleared before done_ is seen: the pointer refers to the caller's frame, and a task left here
    // would be run again on the next turn of the loop.
    task_ = nullptr;
    task_error_ = err;
    done_ = true;
    wake_.notify_all();
  }
}

void FusedModel::merge_stats(const DecodeStats& a, const DecodeStats& b, DecodeStats* out) const {
  if (!out) return;
  // Side by side, the elapsed time is that of the slower half; in turn, the times add up. Halves
  // of 30 and 20 ms count as 30 or 50.
  if (helper_.joinable()) {
    out->ctx_ms += std::max(a.ctx_ms, b.ctx_ms);
    out->cand_ms += std::max(a.cand_ms, b.cand_ms);
  } else {
    out->ctx_ms += a.ctx_ms + b.ctx_ms;
    out->cand_ms += a.cand_ms + b.cand_ms;
  }
  out->ctx_tokens += std::max(a.ctx_tokens, b.ctx_tokens);
  out->cand_tokens += std::max(a.cand_tokens, b.cand_tokens);
  out->decode_calls += std::max(a.decode_calls, b.decode_calls);
  // The two flags are overwritten, while the counters above accumulate over calls.
  out->ctx_hit = a.ctx_hit && b.ctx_hit;
  // True when both models saved work on the context but not both had it whole: a hit in one and a
  // reused prefix in the other counts, a hit beside a full decode does not.
  out->ctx_reused = !(a.ctx_hit && b.ctx_hit) && (a.ctx_hit || a.ctx_reused) && (b.ctx_hit || b.ctx_reused);
}

bool FusedModel::prepare(const std::vector<int32_t>& context, DecodeStats* stats) {
  const auto ca = map_seq(context, map_a_, a_direct_);
  const auto cb = map_seq(context, map_b_, b_direct_);
  DecodeStats sa, sb;
  bool ra = false, rb = false;
  run2([&] { ra = a_->prepare(ca, &sa); }, [&] { rb = b_->prepare(cb, &sb); });
  merge_stats(sa, sb, stats);
  return ra && rb;
}

bool FusedModel::has_context(const std::vector<int32_t>& context) const {
  return a_->has_context(map_seq(context, map_a_, a_direct_)) &&
         b_->has_context(map_seq(context, map_b_, b_direct_));
}

bool FusedModel::score(const std::vector<int32_t>& context, const std::vector<std::vector<int32_t>>& candidates,
                       std::vector<double>* out, DecodeStats* stats) {
  if (!out) return false;
  const auto ca = map_seq(context, map_a_, a_direct_);
  const auto cb = map_seq(context, map_b_, b_direct_);
  const auto xa = to_a(candidates);
  const auto xb = to_b(candidates);
  DecodeStats sa, sb;
  std::vector<double> va, vb;
  bool ra = false, rb = false;
  run2([&] { ra = a_->score(ca, xa, &va, &sa); }, [&] { rb = b_->score(cb, xb, &vb, &sb); });
  merge_stats(sa, sb, stats);
  // The scores are paired by index, so lists of different length cannot be mixed. out is still
  // untouched at this point.
  if (!ra || !rb || va.size() != vb.size()) return false;
  out->resize(va.size());
  for (size_t i = 0; i < va.size(); ++i) (*out)[i] = mix(va[i], vb[i]);
  return true;
}

bool FusedModel::generate(const std::vector<int32_t>& context, const std::vector<std::vector<int32_t>>& words,
                          int32_t beam, std::vector<double>* out, DecodeStats* stats) {
  const auto ca = map_seq(context, map_a_, a_direct_);
  const auto cb = map_seq(context, map_b_, b_direct_);
  // The words go in untranslated together with both maps; only the context is mapped here. run2 is
  // passed along so that generate_pair can split its work the same way.
  return ZavoModel::generate_pair(
      *a_, *b_, ca, cb, words, map_a_, map_b_, beam, weight_a_, weight_b_,
      [this](const std::function<void()>& x, const std::function<void()>& y) { run2(x, y); }, out, stats);
}

bool FusedModel::score_generate(const std::vector<int32_t>& context,
                                const std::vector<std::vector<int32_t>>& candidates,
                                const std::vector<std::vector<int32_t>>& words, int32_t beam,
                                std::vector<double>* cand_out, std::vector<double>* word_out,
                                DecodeStats* stats) {
  // A failed score ends the call before generate runs, so word_out is left as it was.
  if (!score(context, candidates, cand_out, stats)) return false;
  return generate(context, words, beam, word_out, stats);
}

bool FusedModel::score_groups(const std::vector<ScoreGroup>& groups, std::vector<std::vector<double>>* out,
                              DecodeStats* stats) {
  if (!out) return false;
  // translated copies the per-model groups point into
  std::vector<std::vector<int32_t>> ctx_a(groups.size()), ctx_b(groups.size());
  std::vector<std::vector<std::vector<int32_t>>> cand_a(groups.size()), cand_b(groups.size());
  // All vectors get their full size up front: ga and gb point into the copies, and growing those
  // later would leave the pointers dangling.
  std::vector<ScoreGroup> ga(groups.size()), gb(groups.size());
  for (size_t g = 0; g < groups.size(); ++g) {
    if (groups[g].context) {
      ctx_a[g] = map_seq(*groups[g].context, map_a_, a_direct_);
      ctx_b[g] = map_seq(*groups[g].context, map_b_, b_direct_);
      ga[g].context = &ctx_a[g];
      gb[g].context = &ctx_b[g];
    }
    if (groups[g].candidates) {
      cand_a[g] = to_a(*groups[g].candidates);
      cand_b[g] = to_b(*groups[g].candidates);
      ga[g].candidates = &cand_a[g];
      gb[g].candidates = &cand_b[g];
    }
  }
  DecodeStats sa, sb;
  std::vector<std::vector<double>> va, vb;
  bool ra = false, rb = false;
  run2([&] { ra = a_->score_groups(ga, &va, &sa); }, [&] { rb = b_->score_groups(gb, &vb, &sb); });
  merge_stats(sa, sb, stats);
  if (!ra || !rb || va.size() != vb.size()) return false;
  // The outer list is replaced before the inner sizes are compared, so out is meaningful only when
  // true is returned.
  out->assign(va.size(), {});
  for (size_t g = 0; g < va.size(); ++g) {
    if (va[g].size() != vb[g].size()) return false;
    (*out)[g].resize(va[g].size());
    for (size_t i = 0; i < va[g].size(); ++i) (*out)[g][i] = mix(va[g][i], vb[g][i]);
  }
  return true;
}

void FusedModel::reset() {
  a_->reset();
  b_->reset();
}

// Both models share one flag and one counter, so a single store stops both halves and the ticks of
// both add up.
void FusedModel::set_abort(const std::atomic<bool>* abort, std::atomic<uint64_t>* ticks) {
  a_->set_abort(abort, ticks);
  b_->set_abort(abort, ticks);
}

}  // namespace zavo
