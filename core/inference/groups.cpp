// Group scoring: many small contexts with a few candidates each, decoded together. Missing
// contexts go into group slots in the same batch as every group's first candidate tokens.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>

#include <llama.h>

#include "core/support/prefix_tree.h"
#include "core/inference/model_util.h"
#include "core/inference/zavo_model.h"

namespace zavo {
namespace {

using Clock = std::chrono::steady_clock;

const std::vector<std::vector<int32_t>>& no_candidates() {
  static const std::vector<std::vector<int32_t>> none;
  return none;
}

const std::vector<std::vector<int32_t>>& cands_of(const ScoreGroup& g) {
  return g.candidates ? *g.candidates : no_candidates();
}

}  // namespace

bool ZavoModel::score_groups(const std::vector<ScoreGroup>& groups, std::vector<std::vector<double>>* out,
                             DecodeStats* stats) {
  if (!out) return false;
  out->assign(groups.size(), {});
  for (size_t g = 0; g < groups.size(); ++g) (*out)[g].assign(cands_of(groups[g]).size(), kNotScored);
  if (!supports_groups()) return false;

  auto depth = [&](const ScoreGroup& g) {
    return cand_depth(g.context->size());
  };
  auto valid = [&](const ScoreGroup& g) {
    return g.context && !g.context->empty() && g.context->size() < static_cast<size_t>(n_ctx_train_) &&
           cands_of(g).size() <= static_cast<size_t>(std::max(0, options_.max_candidates));
  };
  auto demand = [&](const std::vector<std::vector<int32_t>>& cands, int32_t L) {
    return static_cast<size_t>(PrefixTree(cands, std::max(0, L), true).decode_count());
  };
  // one retry after a reset, unless the failure was an abort
  auto run = [&](const std::vector<ScoreGroup>& list, size_t first, size_t end,
                 std::vector<std::vector<double>>* dst) {
    if (score_groups_chunk(list, first, end, dst, stats)) return true;
    const bool aborted = abort_flag_ && abort_flag_->load();
    reset();
    if (aborted) return false;
    if (score_groups_chunk(list, first, end, dst, stats)) return true;
    reset();
    return false;
  };

  size_t g0 = 0;
  while (g0 < groups.size()) {
    if (!valid(groups[g0])) {
      reset();
      return false;
    }
    const size_t free = free_seqs_.size();
    std::vector<const std::vector<int32_t>*> contexts = {groups[g0].context};
    size_t need = demand(cands_of(groups[g0]), depth(groups[g0]));
    // a chunk's contexts stay within the group cells, which always take one context
    const size_t budget = layout_.group_cells > 0 ? static_cast<size_t>(layout_.group_cells) : SIZE_MAX;
    size_t cells = groups[g0].context->size();
    size_t end = g0 + 1;
    for (; end < groups.size(); ++end) {
      const ScoreGroup& g = groups[end];
      if (!valid(g)) {
        reset();
        return false;
      }
      const bool known = std::any_of(contexts.begin(), contexts.end(),
                                     [&](const std::vector<int32_t>* c) { return *c == *g.context; });
      if (!known && (contexts.size() > 3 || cells + g.context->size() > budget)) break;
      const size_t d = demand(cands_of(g), depth(g));
      if (need + d > free) break;
      need += d;
      if (!known) contexts.push_back(g.context), cells += g.context->size();
    }
    if (need <= free) {
      if (!run(groups, g0, end, out)) return false;
      g0 = end;
      continue;
    }
    // one group wider than the free sequences: score its candidates in runs that fit
    const auto& cands = cands_of(groups[g0]);
    const int32_t L = depth(groups[g0]);
    size_t i = 0;
    while (i < cands.size()) {
      std::vector<std::vector<int32_t>> part = {cands[i]};
      if (demand(part, L) > free_seqs_.size()) {
        reset();
        return false;
      }
      while (i + part.size() < cands.size()) {
        part.push_back(cands[i + part.size()]);
        if (demand(part, L) > free_seqs_.size()) {
          part.pop_back();
          break;
        }
      }
      const std::vector<ScoreGroup> one = {{groups[g0].context, &part}};
      std::vector<std::vector<double>> tmp = {std::vector<double>(part.size(), kNotScored)};
      if (!run(one, 0, 1, &tmp)) return false;
      std::copy(tmp[0].begin(), tmp[0].end(), (*out)[g0].begin() + static_cast<ptrdiff_t>(i));
      i += part.size();
    }
    g0 = end;
  }
  return true;
}

// The cache is planned for a bounded number of group-slot cells, not for every group slot
// holding a training-length context. cells[k] is what group slot k is charged: its length, or
// within the chunk that decodes it only the cells beyond the prefix it shares with its donor
// (the donor stays resident until the chunk ends). Makes room for len more cells by emptying the
// least recently used group slots the chunk does not need.
bool ZavoModel::fit_group_cells(size_t len, const std::vector<char>& in_use, std::vector<size_t>* cells) {
  const size_t budget = static_cast<size_t>(layout_.group_cells);
  if (budget == 0) return true;
  size_t held = 0;
  for (size_t c : *cells) held += c;
  while (held + len > budget) {
    int32_t pick = -1;
    for (size_t k = 0; k < groups_.size(); ++k) {
      if (in_use[k] || (*cells)[k] == 0) continue;
      if (pick < 0 || (groups_[pick].valid && !groups_[k].valid) ||
          (groups_[pick].valid == groups_[k].valid && groups_[k].last_used < groups_[pick].last_used))
        pick = static_cast<int32_t>(k);
    }
    if (pick < 0) return false;
    ContextSlot& s = groups_[pick];
    llama_memory_seq_rm(llama_get_memory(ctx_), s.seq, -1, -1);
    held -= (*cells)[pick];
    (*cells)[pick] = 0;
    s.valid = false;
    s.tokens.clear();
    s.logits.clear();
  }
  return true;
}

bool ZavoModel::score_groups_chunk(const std::vector<ScoreGroup>& groups, size_t first, size_t end,
                                   std::vector<std::vector<double>>* out, DecodeStats* stats) {
  ++clock_;
  const size_t n = end - first;
  llama_memory_t mem = llama_get_memory(ctx_);
  std::vector<char> in_use(groups_.size(), 0);
  std::vector<char> hit(groups_.size(), 0);
  // resident[i]: the slot holding group first + i's context; group slots are marked in group_slot
  std::vector<ContextSlot*> resident(n, nullptr);
  std::vector<int32_t> missing_of(n, -1);
  struct Pending {
    const std::vector<int32_t>* tokens;
    size_t keep;
    int32_t donor_seq;
    ContextSlot* slot;
    std::vector<int32_t> seqs;  // the slot's sequence first, then the groups' scratch sequences
    bool out_ok;
    int32_t donor_group = -1;
  };
  std::vector<Pending> pending;

  for (size_t i = 0; i < n; ++i) {
    const auto& ctx = *groups[first + i].context;
    for (size_t k = 0; k < groups_.size() && !resident[i]; ++k) {
      if (groups_[k].valid && groups_[k].tokens == ctx) {
        in_use[k] = hit[k] = 1;
        groups_[k].last_used = clock_;
        resident[i] = &groups_[k];
      }
    }
    for (size_t k = 0; k < slots_.size() && !resident[i]; ++k) {
      if (slots_[k].valid && slots_[k].tokens == ctx) resident[i] = &slots_[k];
    }
    if (resident[i]) continue;
    for (size_t p = 0; p < pending.size() && missing_of[i] < 0; ++p) {
      if (*pending[p].tokens == ctx) missing_of[i] = static_cast<int32_t>(p);
    }
    if (missing_of[i] < 0) {
      missing_of[i] = static_cast<int32_t>(pending.size());
      pending.push_back({&ctx, 0, -1, nullptr, {}, false});
    }
  }
  // every donor is chosen before any victim, so no donor is overwritten
  for (Pending& p : pending) {
    const ContextSlot* donor = nullptr;
    int32_t donor_group = -1;
    size_t best = 0;
    for (size_t k = 0; k < groups_.size(); ++k) {
      if (!groups_[k].valid) continue;
      const size_t c = common_prefix(groups_[k].tokens, *p.tokens);
      if (!donor || c > best) donor = &groups_[k], donor_group = static_cast<int32_t>(k), best = c;
    }
    for (const ContextSlot& s : slots_) {
      if (!s.valid) continue;
      const size_t c = common_prefix(s.tokens, *p.tokens);
      if (!donor || c > best) donor = &s, donor_group = -1, best = c;
    }
    if (!donor) continue;
    p.keep = std::min(p.tokens->size() - 1, best);
    p.donor_seq = donor->seq;
    p.donor_group = donor_group;
    if (donor_group >= 0) in_use[donor_group] = 1;
  }
  std::vector<size_t> cells(groups_.size());
  for (size_t k = 0; k < groups_.size(); ++k) cells[k] = groups_[k].tokens.size();
  if (layout_.group_cells > 0) {
    // Group slots the chunk keeps (hits and donors) plus what it decodes must fit. Without group
    // donors they always do: at most four contexts, each shorter than the training length.
    size_t need = 0;
    for (size_t k = 0; k < groups_.size(); ++k)
      if (in_use[k]) need += cells[k];
    for (const Pending& p : pending) need += p.tokens->size() - p.keep;
    if (need > static_cast<size_t>(layout_.group_cells)) {
      for (Pending& p : pending) {
        if (p.donor_group < 0) continue;
        p.keep = 0;
        p.donor_seq = -1;
        p.donor_group = -1;
        // a context slot may still lend a prefix: it costs no group cells
        size_t best = 0;
        for (const ContextSlot& c : slots_) {
          if (!c.valid) continue;
          const size_t k = std::min(p.tokens->size() - 1, common_prefix(c.tokens, *p.tokens));
          if (p.donor_seq < 0 || k > best) p.donor_seq = c.seq, best = k;
        }
        p.keep = best;
      }
      for (size_t k = 0; k < groups_.size(); ++k) in_use[k] = hit[k];
    }
  }
  for (Pending& p : pending) {
    int32_t victim = -1;
    for (size_t k = 0; k < groups_.size(); ++k) {
      if (in_use[k]) continue;
      if (victim < 0) {
        victim = static_cast<int32_t>(k);
        continue;
      }
      const ContextSlot& a = groups_[victim];
      const ContextSlot& b = groups_[k];
      if ((a.valid && !b.valid) || (a.valid == b.valid && b.last_used < a.last_used)) victim = static_cast<int32_t>(k);
    }
    if (victim < 0) return false;
    in_use[victim] = 1;
    ContextSlot& v = groups_[victim];
    llama_memory_seq_rm(mem, v.seq, -1, -1);
    v.tokens.clear();
    cells[victim] = 0;
    if (!fit_group_cells(p.tokens->size() - p.keep, in_use, &cells)) return false;
    cells[victim] = p.tokens->size() - p.keep;
    if (p.keep > 0) llama_memory_seq_cp(mem, p.donor_seq, v.seq, 0, static_cast<llama_pos>(p.keep));
    v.valid = false;
    v.tokens = *p.tokens;
    v.logits.clear();
    v.last_used = clock_;
    p.slot = &v;
    p.seqs.push_back(v.seq);
  }
  for (size_t i = 0; i < n; ++i) {
    if (missing_of[i] >= 0) resident[i] = pending[missing_of[i]].slot;
  }

  // candidates with ids outside the vocabulary stay unscored
  std::deque<std::vector<std::vector<int32_t>>> cleaned;
  std::vector<PrefixTree> trees;
  std::vector<std::vector<double>> scores(n);
  trees.reserve(n);
  std::vector<Walk> walks;
  for (size_t i = 0; i < n; ++i) {
    const ScoreGroup& g = groups[first + i];
    const auto& cands = cands_of(g);
    const int32_t L = cand_depth(g.context->size());
    const std::vector<std::vector<int32_t>>* use = &cands;
    for (size_t c = 0; c < cands.size(); ++c) {
      if (tokens_ok(cands[c], L)) continue;
      if (use == &cands) cleaned.push_back(cands), use = &cleaned.back();
      cleaned.back()[c].clear();
    }
    trees.emplace_back(*use, std::max(0, L), true);
    scores[i].assign(trees.back().nodes().size(), 0.0);
  }
  for (size_t i = 0; i < n; ++i) {
    walks.push_back({&trees[i], &scores[i], static_cast<int32_t>(groups[first + i].context->size())});
  }

  const auto t_ctx = Clock::now();
  std::vector<Record> level;
  for (size_t i = 0; i < n; ++i) {
    const auto& nodes = trees[i].nodes();
    for (int32_t c : nodes[0].children) {
      if (nodes[c].children.empty()) continue;
      const int32_t s = acquire_seq();
      if (s < 0) return false;
      if (missing_of[i] >= 0) {
        Pending& p = pending[missing_of[i]];
        if (p.keep > 0) llama_memory_seq_cp(mem, p.donor_seq, s, 0, static_cast<llama_pos>(p.keep));
        p.seqs.push_back(s);
      } else {
        llama_memory_seq_cp(mem, resident[i]->seq, s, -1, -1);
      }
      level.push_back({static_cast<int32_t>(i), c, s});
    }
  }

  std::vector<Row> rows;
  std::vector<int32_t> seqs;
  std::vector<int32_t> owner;  // per row: pending index, or -(record index + 1)
  int32_t ctx_tokens = 0;
  {
    // A missing context that shares a prefix with an earlier one of the chunk takes the same rows
    // for it: each shared token is decoded once, in the sequences of both. Rows stay in the order
    // of their positions along every sequence, so a batch split in pieces still sees each row's
    // past first.
    std::vector<std::vector<int32_t>> row_seqs;
    std::vector<std::vector<int32_t>> row_at(pending.size());  // per position from keep: its row
    for (size_t p = 0; p < pending.size(); ++p) {
      const Pending& pd = pending[p];
      const size_t len = pd.tokens->size();
      size_t shared = pd.keep;
      int32_t leader = -1;
      for (size_t q = 0; q < p; ++q) {
        if (pending[q].keep > pd.keep) continue;
        const size_t c = std::min(len - 1, common_prefix(*pending[q].tokens, *pd.tokens));
        if (c > shared) shared = c, leader = static_cast<int32_t>(q);
      }
      row_at[p].assign(len, -1);
      for (size_t k = pd.keep; k < shared; ++k) {
        const int32_t r = row_at[leader][k];
        row_seqs[r].insert(row_seqs[r].end(), pd.seqs.begin(), pd.seqs.end());
        row_at[p][k] = r;
      }
      for (size_t k = shared; k < len; ++k) {
        row_at[p][k] = static_cast<int32_t>(rows.size());
        rows.push_back({(*pd.tokens)[k], static_cast<int32_t>(k), 0, 0, k == len - 1});
        row_seqs.push_back(pd.seqs);
        owner.push_back(static_cast<int32_t>(p));
        ++ctx_tokens;
      }
    }
    for (size_t r = 0; r < rows.size(); ++r) {
      rows[r].seq_at = static_cast<int32_t>(seqs.size());
      rows[r].seq_n = static_cast<int32_t>(row_seqs[r].size());
      seqs.insert(seqs.end(), row_seqs[r].begin(), row_seqs[r].end());
    }
  }
  for (size_t r = 0; r < level.size(); ++r) {
    const Walk& w = walks[level[r].walk];
    const PrefixNode& nd = trees[level[r].walk].nodes()[level[r].node];
    rows.push_back({nd.token, w.ctx_len - 1 + nd.depth, static_cast<int32_t>(seqs.size()), 1, true});
    seqs.push_back(level[r].seq);
    owner.push_back(-static_cast<int32_t>(r) - 1);
  }
  // first-level outputs are kept as the children's log probabilities until the roots are scored
  std::vector<std::vector<double>> child_lp(level.size());
  if (!rows.empty()) {
    int32_t decodes = 0;
    const bool ok = decode_rows(rows, seqs, [&](size_t i, const float* lg) {
      if (owner[i] >= 0) {
        Pending& p = pending[owner[i]];
        p.slot->logits.assign(lg, lg + n_vocab_);
        p.out_ok = true;
        return true;
      }
      const size_t r = static_cast<size_t>(-owner[i] - 1);
      const auto& nodes = trees[level[r].walk].nodes();
      float m;
      double l;
      log_normalizer(lg, static_cast<size_t>(n_vocab_), &m, &l);
      for (int32_t d : nodes[level[r].node].children) child_lp[r].push_back(lg[nodes[d].token] - m - l);
      return true;
    }, &decodes);
    if (stats) {
      stats->ctx_ms += ms_since(t_ctx);
      stats->ctx_tokens += ctx_tokens;
      stats->cand_tokens += static_cast<int32_t>(level.size());
      stats->decode_calls += decodes;
    }
    if (!ok) return false;
  }
  for (Pending& p : pending) {
    if (!p.out_ok) return false;
    p.slot->valid = true;
  }
  for (size_t i = 0; i < n; ++i) score_children(walks[i], 0, resident[i]->logits.data());
  for (size_t r = 0; r < level.size(); ++r) {
    const auto& nodes = trees[level[r].walk].nodes();
    auto& ns = scores[level[r].walk];
    const auto& kids = nodes[level[r].node].children;
    for (size_t k = 0; k < kids.size(); ++k) ns[kids[k]] = ns[level[r].node] + child_lp[r][k];
  }
  std::vector<Record> next;
  if (!advance(walks, level, &next)) return false;
  if (!walk_levels(walks, std::move(next), stats)) return false;

  for (size_t i = 0; i < n; ++i) {
    const auto& nodes = trees[i].nodes();
    auto& dst = (*out)[first + i];
    for (size_t k = 1; k < nodes.size(); ++k) {
      for (int32_t e : nodes[k].ends) dst[e] = scores[i][k];
    }
  }
  // once the donors may go, every group slot is charged its whole length again
  for (size_t k = 0; k < groups_.size(); ++k) cells[k] = groups_[k].tokens.size();
  const std::vector<char> none(groups_.size(), 0);
  fit_group_cells(0, none, &cells);
  return true;
}

}  // namespace zavo
