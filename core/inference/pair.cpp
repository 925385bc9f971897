// Beam search over two models at once, ranked by the weighted sum of their log probabilities.
#include <algorithm>
#include <chrono>
#include <cmath>

#include <llama.h>

#include "core/support/prefix_tree.h"
#include "core/inference/model_util.h"
#include "core/inference/zavo_model.h"

namespace zavo {
namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

// Walks one tree of the words level by level in both models. Each round decodes the frontier in a
// and b, mixes the two scores of the children, keeps the bw best that have children of their own
// and forks sequences for them. A word ending at a child of a decoded node gets its score even if
// that child is not kept; words further down an unkept branch stay kNotReached.
bool ZavoModel::generate_pair(ZavoModel& a, ZavoModel& b, const std::vector<int32_t>& context_a,
                              const std::vector<int32_t>& context_b,
                              const std::vector<std::vector<int32_t>>& words, const std::vector<int32_t>& map_a,
                              const std::vector<int32_t>& map_b, int32_t beam, double weight_a, double weight_b,
                              const RunBoth& run_both, std::vector<double>* out, DecodeStats* stats) {
  if (!out) return false;
  out->assign(words.size(), kNotReached);
  if (words.empty()) return true;
  const int32_t bw = std::min({a.options_.gen_beam, b.options_.gen_beam, beam});
  if (bw < 1) return false;

  DecodeStats st_a, st_b;
  int32_t slot_a = -1, slot_b = -1;
  // Here and below, each closure writes only its own model, score vector, slot and flag, so
  // run_both is free to run the pair at the same time.
  run_both([&] { slot_a = a.ensure_context(context_a, &st_a); },
           [&] { slot_b = b.ensure_context(context_b, &st_b); });
  // The larger of the two costs is added, not their sum. One model hitting while the other only
  // reuses counts as reused, not as a hit.
  if (stats) {
    stats->ctx_ms += std::max(st_a.ctx_ms, st_b.ctx_ms);
    stats->ctx_tokens += std::max(st_a.ctx_tokens, st_b.ctx_tokens);
    const bool both_hit = st_a.ctx_hit && st_b.ctx_hit;
    stats->ctx_hit = both_hit;
    stats->ctx_reused = (st_a.ctx_hit || st_a.ctx_reused) && (st_b.ctx_hit || st_b.ctx_reused) && !both_hit;
  }
  // The tighter model bounds the depth: with n_ctx_train_ 2048 and a 2000-token context, L is at
  // most 48 whatever the other model could hold.
  const int32_t L = std::min({a.n_ctx_train_ - static_cast<int32_t>(context_a.size()), a.options_.max_cand_tokens,
                              b.n_ctx_train_ - static_cast<int32_t>(context_b.size()), b.options_.max_cand_tokens});
  if (slot_a < 0 || slot_b < 0 || L < 1) return false;

  const auto tree_p = shared_word_tree(words, L);
  const auto& nodes = tree_p->nodes();
  const size_t N = nodes.size();
  // each node's token in each model's ids; anything a model does not have is its unknown token
  auto translate = [&](const ZavoModel& m, const std::vector<int32_t>& map) {
    std::vector<int32_t> tok(N, kUnkToken);
    for (size_t n = 1; n < N; ++n) {
      const int32_t t = nodes[n].token;
      const int32_t r = t >= 0 && static_cast<size_t>(t) < map.size() ? map[t] : kUnkToken;
      // score_kids indexes the logits with these ids, so an id that fails token_ok must not get
      // through. Entry 0 belongs to the root, which is never decoded.
      tok[n] = m.token_ok(r) ? r : kUnkToken;
    }
    return tok;
  };
  const std::vector<int32_t> tok_a = translate(a, map_a), tok_b = translate(b, map_b);
  std::vector<double> sc_a(N, kNotReached), sc_b(N, kNotReached), comb(N, kNotReached);
  sc_a[0] = sc_b[0] = comb[0] = 0;

  auto score_kids = [&](const ZavoModel& m, const std::vector<int32_t>& tok, std::vector<double>& sc,
                        int32_t node, const float* lg) {
    float mx;
    double l;
    log_normalizer(lg, static_cast<size_t>(m.n_vocab_), &mx, &l);
    for (int32_t d : nodes[node].children) sc[d] = sc[node] + (lg[tok[d]] - mx - l);
  };
  // Reads both models' scores of the children, so it may run only after run_both has returned.
  // Weights 0.6 and 0.4 with scores -1 and -2 give -1.4.
  auto combine = [&](int32_t node) {
    for (int32_t d : nodes[node].children) comb[d] = std::fma(weight_a, sc_a[d], weight_b * sc_b[d]);
  };
  auto top = [&](std::vector<int32_t> list) {
    std::stable_sort(list.begin(), list.end(), [&](int32_t x, int32_t y) { return comb[x] > comb[y]; });
    if (list.size() > static_cast<size_t>(bw)) list.resize(static_cast<size_t>(bw));
    return list;
  };

  // The logits kept with each context slot already predict the first token, so the root's children
  // are scored without a decode.
  run_both([&] { score_kids(a, tok_a, sc_a, 0, a.slots_[slot_a].logits.data()); },
           [&] { score_kids(b, tok_b, sc_b, 0, b.slots_[slot_b].logits.data()); });
  combine(0);

  struct Rec {
    int32_t node, seq_a, seq_b;
  };
  bool ok = true;
  std::vector<Rec> frontier;
  // a fresh sequence in both models holding a copy of the given ones
  auto fork = [&](int32_t node, int32_t from_a, int32_t from_b) {
    const int32_t sa = a.acquire_seq();
    const int32_t sb = b.acquire_seq();
    if (sa < 0 || sb < 0) return false;
    llama_memory_seq_cp(llama_get_memory(a.ctx_), from_a, sa, -1, -1);
    llama_memory_seq_cp(llama_get_memory(b.ctx_), from_b, sb, -1, -1);
    frontier.push_back({node, sa, sb});
    return true;
  };
  std::vector<int32_t> cands;
  for (int32_t c : nodes[0].children) {
    // A leaf's score is final once its parent is decoded, so only nodes with children compete for
    // the beam.
    if (!nodes[c].children.empty()) cands.push_back(c);
  }
  for (int32_t c : top(cands)) {
    if (!(ok = fork(c, a.slots_[slot_a].seq, b.slots_[slot_b].seq))) break;
  }

  const auto t0 = Clock::now();
  auto half = [&](ZavoModel& m, const std::vector<int32_t>& tok, std::vector<double>& sc, int32_t ctx_len,
                  const std::vector<Rec>& level, bool use_a, bool* failed) {
    std::vector<Row> rows;
    std::vector<int32_t> seqs;
    for (const Rec& r : level) {
      // With a 10-token context, a node of depth 1 goes to position 10 and one of depth 2 to 11.
      // Row i belongs to level[i], which the callback below relies on.
      rows.push_back({tok[r.node], ctx_len - 1 + nodes[r.node].depth, static_cast<int32_t>(seqs.size()), 1, true});
      seqs.push_back(use_a ? r.seq_a : r.seq_b);
    }
    *failed = !m.decode_rows(rows, seqs, [&](size_t i, const float* lg) {
      score_kids(m, tok, sc, level[i].node, lg);
      return true;
    }, nullptr);
  };
  while (ok && !frontier.empty()) {
    bool fail_a = false, fail_b = false;
    run_both([&] { half(a, tok_a, sc_a, static_cast<int32_t>(context_a.size()), frontier, true, &fail_a); },
             [&] { half(b, tok_b, sc_b, static_cast<int32_t>(context_b.size()), frontier, false, &fail_b); });
    if (stats) {
      stats->cand_tokens += static_cast<int32_t>(frontier.size());
      stats->decode_calls += 1;
    }
    if (fail_a || fail_b) {
      ok = false;
      break;
    }
    cands.clear();
    for (const Rec& r : frontier) {
      combine(r.node);
      for (int32_t d : nodes[r.node].children) {
        if (!nodes[d].children.empty()) cands.push_back(d);
      }
    }
    std::vector<Rec> old;
    // fork appends to frontier, so the old level has to be moved out first; it still serves as the
    // source of the copies.
    old.swap(frontier);
    for (int32_t d : top(cands)) {
      const int32_t parent = nodes[d].parent;
      auto it = std::find_if(old.begin(), old.end(), [&](const Rec& r) { return r.node == parent; });
      if (!(ok = fork(d, it->seq_a, it->seq_b))) break;
    }
    if (!ok) break;
    // Released only after all forks, because several kept nodes can copy from the same parent.
    // Until here each model may hold up to 2 * bw beam sequences.
    for (const Rec& r : old) {
      a.release_seq(r.seq_a);
      b.release_seq(r.seq_b);
    }
  }
  if (stats) stats->cand_ms += ms_since(t0);
  if (!ok) {
    // A break can leave sequences held that frontier no longer lists, so both models are reset
    // instead of releasing record by record.
    a.reset();
    b.reset();
    out->assign(words.size(), kNotReached);
    return false;
  }
  for (size_t n = 1; n < N; ++n) {
    // Nodes under a parent that was not kept never got a combined score.
    if (comb[n] <= kNotReached) continue;
    for (int32_t e : nodes[n].ends) (*out)[e] = comb[n];
  }
  return true;
}

}  // namespace zavo
