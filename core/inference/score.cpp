// Candidate scoring and beam generation over token trees, one batch per tree level.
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

// The b highest-scoring nodes, best first; equal scores keep their input order.
std::vector<int32_t> top_b(std::vector<int32_t> nodes, const std::vector<double>& score, int32_t b) {
  std::stable_sort(nodes.begin(), nodes.end(), [&](int32_t x, int32_t y) { return score[x] > score[y]; });
  if (nodes.size() > static_cast<size_t>(b)) nodes.resize(static_cast<size_t>(b));
  return nodes;
}

}  // namespace

// Looks at the first limit tokens only. An empty list or a limit of 0 or less passes; the max with
// 0 keeps a negative limit from turning into a huge size_t.
bool ZavoModel::tokens_ok(const std::vector<int32_t>& seq, int32_t limit) const {
  const size_t n = std::min(seq.size(), static_cast<size_t>(std::max(0, limit)));
  return std::all_of(seq.begin(), seq.begin() + static_cast<ptrdiff_t>(n), [&](int32_t t) { return token_ok(t); });
}

// Decodes the rows in pieces of at most n_batch and hands the logits of each output row to take,
// with the row's index in the full list. A false from take stops everything, as does a failed
// decode. The sequences then stay as they are, and cleaning up is the caller's job.
bool ZavoModel::decode_rows(const std::vector<Row>& rows, const std::vector<int32_t>& seqs,
                            const std::function<bool(size_t, const float*)>& take, int32_t* decodes) {
  const size_t piece = static_cast<size_t>(std::max(1, layout_.n_batch));
  for (size_t start = 0; start < rows.size(); start += piece) {
    const size_t end = std::min(rows.size(), start + piece);
    int32_t n_seq_max = 1;
    // Rows may be shared by several sequences, and the batch has to be allocated for the widest
    // row of the piece.
    for (size_t i = start; i < end; ++i) n_seq_max = std::max(n_seq_max, rows[i].seq_n);
    Batch batch(static_cast<int32_t>(end - start), n_seq_max);
    for (size_t i = start; i < end; ++i) {
      const Row& r = rows[i];
      batch.add(r.token, r.pos, seqs.data() + r.seq_at, r.seq_n, r.output);
    }
    const int32_t rc = decode_batch(batch.get());
    if (decodes) ++*decodes;
    if (rc != 0) return false;
    for (size_t i = start; i < end; ++i) {
      if (!rows[i].output) continue;
      // Logits are addressed by position in the current batch, hence i - start: with pieces of
      // 512, row 600 is entry 88 of the second. The next decode overwrites them, so take must use
      // or copy them during the call.
      const float* lg = llama_get_logits_ith(ctx_, static_cast<int32_t>(i - start));
      if (!lg || !take(i, lg)) return false;
    }
  }
  return true;
}

// Adds each child's log probability to its parent's total, so a node's score covers the whole path
// from the root. The parent's score must be set already. Two equal logits in a vocabulary of two
// give each child ln 0.5 = -0.693 more than the parent.
void ZavoModel::score_children(const Walk& w, int32_t node, const float* logits) const {
  const auto& nodes = w.tree->nodes();
  float m;
  double l;
  log_normalizer(logits, static_cast<size_t>(n_vocab_), &m, &l);
  auto& ns = *w.node_score;
  for (int32_t d : nodes[node].children) ns[d] = ns[node] + (logits[nodes[d].token] - m - l);
}

// Decodes one token per record and scores that node's children. Records of different walks can
// share the batch, since each row carries its own position and sequence.
bool ZavoModel::decode_level(const std::vector<Walk>& walks, const std::vector<Record>& level,
                             DecodeStats* stats) {
  std::vector<Row> rows;
  std::vector<int32_t> seqs;
  for (const Record& r : level) {
    const Walk& w = walks[r.walk];
    const PrefixNode& n = w.tree->nodes()[r.node];
    // The context ends at position ctx_len - 1, so with 10 context tokens a node of depth 1 is
    // placed at 10. One row is pushed per record, which lets the callback use i for both.
    rows.push_back({n.token, w.ctx_len - 1 + n.depth, static_cast<int32_t>(seqs.size()), 1, true});
    seqs.push_back(r.seq);
  }
  int32_t decodes = 0;
  const bool ok = decode_rows(rows, seqs, [&](size_t i, const float* lg) {
    score_children(walks[level[i].walk], level[i].node, lg);
    return true;
  }, &decodes);
  if (stats) {
    stats->cand_tokens += static_cast<int32_t>(rows.size());
    stats->decode_calls += decodes;
  }
  return ok;
}

// Builds the next level from a decoded one, without pruning. The first child that has children
// takes over its parent's sequence and the others get copies, so a plain chain needs no new
// sequence. For a leaf A and inner nodes B and C, A is skipped, B inherits and C copies.
bool ZavoModel::advance(const std::vector<Walk>& walks, const std::vector<Record>& level,
                        std::vector<Record>* next) {
  llama_memory_t mem = llama_get_memory(ctx_);
  for (const Record& r : level) {
    const auto& nodes = walks[r.walk].tree->nodes();
    bool handed = false;
    for (int32_t d : nodes[r.node].children) {
      if (nodes[d].children.empty()) continue;
      if (!handed) {
        next->push_back({r.walk, d, r.seq});
        handed = true;
        continue;
      }
      const int32_t s = acquire_seq();
      if (s < 0) return false;
      // Copying from r.seq after it was handed on still gives the parent's state, because nothing
      // is decoded until the whole next level is built.
      llama_memory_seq_cp(mem, r.seq, s, -1, -1);
      next->push_back({r.walk, d, s});
    }
    // No child needs this sequence any more, so it goes back for other branches to use.
    if (!handed) release_seq(r.seq);
  }
  return true;
}

// Takes over the sequences in frontier. On success they have all been released by the time it
// returns; on false some are still held and the caller must reset the model.
bool ZavoModel::walk_levels(const std::vector<Walk>& walks, std::vector<Record> frontier, DecodeStats* stats) {
  const auto t0 = Clock::now();
  bool ok = true;
  while (ok && !frontier.empty()) {
    ok = decode_level(walks, frontier, stats);
    std::vector<Record> next;
    ok = ok && advance(walks, frontier, &next);
    frontier.swap(next);
  }
  if (stats) stats->cand_ms += ms_since(t0);
  return ok;
}

// Scores every candidate, with no pruning. Out is filled with kNotScored first and written only
// after the whole walk succeeded, so a failure leaves no partial scores.
bool ZavoModel::score(const std::vector<int32_t>& context, const std::vector<std::vector<int32_t>>& candidates,
                      std::vector<double>* out, DecodeStats* stats) {
  if (!out) return false;
  out->assign(candidates.size(), kNotScored);
  if (candidates.empty()) return true;
  if (candidates.size() > static_cast<size_t>(std::max(0, options_.max_candidates))) return false;
  const int32_t si = ensure_context(context, stats);
  if (si < 0) return false;
  const int32_t L = cand_depth(context.size());
  if (L < 1) return false;

  // a candidate with an id outside the vocabulary stays unscored rather than reading past the output
  std::vector<std::vector<int32_t>> checked;
  const std::vector<std::vector<int32_t>>* use = &candidates;
  for (size_t i = 0; i < candidates.size(); ++i) {
    if (tokens_ok(candidates[i], L)) continue;
    // The copy is made once, at the first bad candidate; the usual case works on the caller's
    // list. Clearing an entry instead of erasing it keeps the indices in line with out.
    if (use != &checked) checked = candidates, use = &checked;
    checked[i].clear();
  }
  PrefixTree tree(*use, L, options_.merge_prefixes);
  std::vector<double> ns(tree.nodes().size(), 0.0);
  const std::vector<Walk> walks = {{&tree, &ns, static_cast<int32_t>(context.size())}};
  const ContextSlot& slot = slots_[si];
  // The first tokens are scored from the logits stored with the context, so candidates of one
  // token need no decode at all.
  score_children(walks[0], 0, slot.logits.data());

  bool ok = true;
  std::vector<Record> frontier;
  llama_memory_t mem = llama_get_memory(ctx_);
  for (int32_t c : tree.nodes()[0].children) {
    if (tree.nodes()[c].children.empty()) continue;
    const int32_t s = acquire_seq();
    if (s < 0) {
      ok = false;
      break;
    }
    // The slot's own sequence is only copied, never decoded into, so the cached context stays
    // usable for the next call.
    llama_memory_seq_cp(mem, slot.seq, s, -1, -1);
    frontier.push_back({0, c, s});
  }
  ok = ok && walk_levels(walks, std::move(frontier), stats);
  if (!ok) {
    reset();
    return false;
  }
  const auto& nodes = tree.nodes();
  // Starts at 1: a cleared or empty candidate has no node below the root and keeps kNotScored.
  for (size_t n = 1; n < nodes.size(); ++n) {
    for (int32_t e : nodes[n].ends) (*out)[e] = ns[n];
  }
  return true;
}

// Beam search over the word tree. All children of a decoded node are scored, but only the b best
// with children of their own are decoded next. Take words [5,6], [7] and [7,9] with beam 1, where
// 5 scores -1 and 7 scores -2: 5 is kept, [7] still gets -2, and [7,9] stays kNotReached.
bool ZavoModel::generate(const std::vector<int32_t>& context, const std::vector<std::vector<int32_t>>& words,
                         int32_t beam, std::vector<double>* out, DecodeStats* stats) {
  if (!out) return false;
  out->assign(words.size(), kNotReached);
  if (words.empty()) return true;
  const int32_t b = std::min(options_.gen_beam, beam);
  if (b < 1) return false;
  const int32_t si = ensure_context(context, stats);
  if (si < 0) return false;
  const int32_t L = cand_depth(context.size());
  if (L < 1) return false;

  // words with ids outside the vocabulary are never reached; the large cached tree is kept otherwise
  const bool clean = std::all_of(words.begin(), words.end(), [&](const auto& w) { return tokens_ok(w, L); });
  std::shared_ptr<const PrefixTree> tree_p;
  if (clean) {
    tree_p = shared_word_tree(words, L);
  } else {
    std::vector<std::vector<int32_t>> checked = words;
    // Cleared words keep their place, so the indices in ends still match out. This tree is built
    // for one call and not shared.
    for (auto& w : checked) {
      if (!tokens_ok(w, L)) w.clear();
    }
    tree_p = std::make_shared<const PrefixTree>(checked, L, true);
  }
  const PrefixTree& tree = *tree_p;
  const auto& nodes = tree.nodes();
  // kNotReached doubles as the mark for nodes whose parent was never decoded; the final loop tests
  // for it.
  std::vector<double> ns(nodes.size(), kNotReached);
  ns[0] = 0;
  const std::vector<Walk> walks = {{&tree, &ns, static_cast<int32_t>(context.size())}};
  const ContextSlot& slot = slots_[si];
  score_children(walks[0], 0, slot.logits.data());

  llama_memory_t mem = llama_get_memory(ctx_);
  bool ok = true;
  std::vector<int32_t> cands;
  for (int32_t c : nodes[0].children) {
    if (!nodes[c].children.empty()) cands.push_back(c);
  }
  std::vector<Record> frontier;
  for (int32_t c : top_b(cands, ns, b)) {
    const int32_t s = acquire_seq();
    if (s < 0) {
      ok = false;
      break;
    }
    llama_memory_seq_cp(mem, slot.seq, s, -1, -1);
    frontier.push_back({0, c, s});
  }

  const auto t0 = Clock::now();
  while (ok && !frontier.empty()) {
    ok = decode_level(walks, frontier, stats);
    if (!ok) break;
    cands.clear();
    for (const Record& r : frontier) {
      for (int32_t d : nodes[r.node].children) {
        if (!nodes[d].children.empty()) cands.push_back(d);
      }
    }
    // a candidate's parent record is found through its parent node, which is unique in the frontier
    std::vector<Record> next;
    // Every kept node gets a fresh copy here, unlike in advance, so old and new levels exist side
    // by side and up to 2 * b sequences are held besides the context.
    for (int32_t d : top_b(cands, ns, b)) {
      const int32_t s = acquire_seq();
      if (s < 0) {
        ok = false;
        break;
      }
      const int32_t parent = nodes[d].parent;
      int32_t from = -1;
      for (const Record& r : frontier) {
        // Always finds a match, since the candidates were collected from the children of this same
        // frontier.
        if (r.node == parent) from = r.seq;
      }
      llama_memory_seq_cp(mem, from, s, -1, -1);
      next.push_back({0, d, s});
    }
    if (!ok) break;
    // The parents can go only after all copies are made, as several kept nodes may come from one
    // of them.
    for (const Record& r : frontier) release_seq(r.seq);
    frontier.swap(next);
  }
  if (stats) stats->cand_ms += ms_since(t0);
  if (!ok) {
    reset();
    out->assign(words.size(), kNotReached);
    return false;
  }
  for (size_t n = 1; n < nodes.size(); ++n) {
    if (ns[n] <= kNotReached) continue;
    for (int32_t e : nodes[n].ends) (*out)[e] = ns[n];
  }
  return true;
}

// Gives the results of score and generate from one walk over a joint tree, so a prefix shared by a
// candidate and a word is decoded once. Candidate paths are followed to their end, while word
// paths are followed only as far as the beam keeps them. Without merged prefixes, or with one of
// the lists empty, the two searches simply run one after the other.
bool ZavoModel::score_generate(const std::vector<int32_t>& context,
                               const std::vector<std::vector<int32_t>>& candidates,
                               const std::vector<std::vector<int32_t>>& words, int32_t beam,
                               std::vector<double>* cand_out, std::vector<double>* word_out,
                               DecodeStats* stats) {
  if (!cand_out || !word_out) return false;
  const int32_t b = std::min(options_.gen_beam, beam);
  auto separate = [&] {
    // Set before score runs, so word_out has its full size even if score fails and generate is not
    // reached.
    word_out->assign(words.size(), kNotReached);
    if (!score(context, candidates, cand_out, stats)) return false;
    return generate(context, words, beam, word_out, stats);
  };
  if (candidates.empty() || words.empty() || b < 1 || !options_.merge_prefixes) return separate();

  cand_out->assign(candidates.size(), kNotScored);
  word_out->assign(words.size(), kNotReached);
  if (candidates.size() > static_cast<size_t>(std::max(0, options_.max_candidates))) return false;
  const int32_t si = ensure_context(context, stats);
  if (si < 0) return false;
  const int32_t L = cand_depth(context.size());
  if (L < 1) return false;

  const size_t n_cand = candidates.size();
  std::vector<std::vector<int32_t>> all;
  all.reserve(n_cand + words.size());
  // Candidates come first, so an end index e below n_cand is a candidate and any other is word e -
  // n_cand: with 3 candidates, 5 means word 2.
  all.insert(all.end(), candidates.begin(), candidates.end());
  all.insert(all.end(), words.begin(), words.end());
  for (auto& e : all) {
    if (!tokens_ok(e, L)) e.clear();
  }
  const PrefixTree tree(all, L, true);
  const auto& nodes = tree.nodes();
  const size_t N = nodes.size();
  // on_ marks nodes on the path to a candidate or word, and need_ those with a further node on
  // such a path, which must be decoded to score it. in_beam holds the beam's choices, beam_scored
  // the nodes the beam has scored, and has_exp the nodes whose sequence went on to a child.
  std::vector<char> on_cand(N, 0), on_word(N, 0), need_cand(N, 0), need_word(N, 0), beam_scored(N, 0),
      in_beam(N, 0), has_exp(N, 0);
  for (size_t n = 1; n < N; ++n) {
    for (int32_t e : nodes[n].ends) {
      auto& mark = static_cast<size_t>(e) < n_cand ? on_cand : on_word;
      // Walks up to the root, so a node shared by a candidate and a word ends up with both marks.
      for (int32_t k = static_cast<int32_t>(n); k > 0; k = nodes[k].parent) mark[k] = 1;
    }
  }
  for (size_t n = 0; n < N; ++n) {
    for (int32_t d : nodes[n].children) {
      need_cand[n] |= on_cand[d];
      need_word[n] |= on_word[d];
    }
  }
  std::vector<double> ns(N, kNotReached);
  ns[0] = 0;
  const std::vector<Walk> walks = {{&tree, &ns, static_cast<int32_t>(context.size())}};
  const ContextSlot& slot = slots_[si];
  score_children(walks[0], 0, slot.logits.data());
  // The beam starts at the root, so all first tokens count as scored by it.
  for (int32_t c : nodes[0].children) beam_scored[c] = 1;

  llama_memory_t mem = llama_get_memory(ctx_);
  std::vector<int32_t> node_seq(N, -1);
  node_seq[0] = slot.seq;
  bool out_of_seqs = false;
  // A node takes over its parent's sequence unless an earlier node of the set already did.
  auto assign = [&](const std::vector<int32_t>& set, std::vector<Record>* recs) {
    std::vector<char> taken(N, 0);
    for (int32_t d : set) {
      const int32_t p = nodes[d].parent;
      int32_t s;
      // The root's sequence belongs to the context slot and must survive, so its children always
      // copy. Below that, the first child in the set inherits and later ones copy; the parent's
      // state is unchanged until the next decode.
      if (p == 0 || taken[p]) {
        s = acquire_seq();
        if (s < 0) {
          out_of_seqs = true;
          return false;
        }
        llama_memory_seq_cp(mem, node_seq[p], s, -1, -1);
      } else {
        s = node_seq[p];
        taken[p] = 1;
      }
      has_exp[p] = 1;
      recs->push_back({0, d, s});
    }
    return true;
  };
  // A node is decoded if a candidate continues below it or the beam chose it. One chosen for both
  // reasons enters the set once and takes one sequence.
  auto wanted = [&](int32_t d) { return (on_cand[d] && need_cand[d]) || in_beam[d]; };

  std::vector<int32_t> bc;
  for (int32_t c : nodes[0].children) {
    if (on_word[c] && need_word[c]) bc.push_back(c);
  }
  // Only the beam's share is limited to b; nodes needed for candidates come on top and do not push
  // words out.
  for (int32_t c : top_b(bc, ns, b)) in_beam[c] = 1;
  std::vector<int32_t> set;
  for (int32_t c : nodes[0].children) {
    if (wanted(c)) set.push_back(c);
  }
  std::vector<Record> frontier;
  bool ok = assign(set, &frontier);

  const auto t0 = Clock::now();
  while (ok && !frontier.empty()) {
    // assign looks up the parents' sequences here, so this has to be filled before the next level
    // is built.
    for (const Record& r : frontier) node_seq[r.node] = r.seq;
    ok = decode_level(walks, frontier, stats);
    if (!ok) break;
    bc.clear();
    for (const Record& r : frontier) {
      // Children scored merely because a candidate led there are no beam candidates; otherwise the
      // candidates would widen the word search.
      if (!in_beam[r.node]) continue;
      for (int32_t d : nodes[r.node].children) {
        beam_scored[d] = 1;
        if (on_word[d] && need_word[d]) bc.push_back(d);
      }
    }
    for (int32_t d : top_b(bc, ns, b)) in_beam[d] = 1;
    set.clear();
    for (const Record& r : frontier) {
      for (int32_t d : nodes[r.node].children) {
        if (wanted(d)) set.push_back(d);
      }
    }
    std::vector<Record> next;
    ok = assign(set, &next);
    if (!ok) break;
    for (const Record& r : frontier) {
      // A node with has_exp set has passed its sequence to a child, and releasing it would take
      // that child's state away.
      if (!has_exp[r.node]) release_seq(r.seq);
    }
    frontier.swap(next);
  }
  if (stats) stats->cand_ms += ms_since(t0);
  if (!ok) {
    reset();
    // Candidates and beam together can need more sequences than either search alone, so running
    // out leads to the separate searches after the reset. A failed decode is not retried.
    if (out_of_seqs) return separate();
    cand_out->assign(candidates.size(), kNotScored);
    word_out->assign(words.size(), kNotReached);
    return false;
  }
  // A candidate takes its score directly. A word also needs beam_scored, so one reached only along
  // a candidate's path stays kNotReached instead of showing up because of the candidates.
  for (size_t n = 1; n < N; ++n) {
    for (int32_t e : nodes[n].ends) {
      if (static_cast<size_t>(e) < n_cand) {
        (*cand_out)[e] = ns[n];
      } else if (beam_scored[n] && ns[n] > kNotReached) {
        (*word_out)[e - n_cand] = ns[n];
      }
    }
  }
  return true;
}

}  // namespace zavo
