// Candidate scoring, group scoring and beam generation of one model, checked against a plain
// forward pass and a brute-force search.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "core/inference/model_util.h"
#include "core/inference/tests/fixture.h"
#include "core/inference/zavo_model.h"

namespace zavo {
namespace {

using testing::TempDir;
using Seqs = std::vector<std::vector<int32_t>>;

class ScoringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::quiet_llama();
    gen::Shape shape;
    shape.n_ctx = 32;
    opts = testing::make_model(dir, shape, "m", &weights);
    opts.gen_beam = 4;
    model = load(opts);
  }
  static std::unique_ptr<ZavoModel> load(const ModelOptions& o) {
    std::string err;
    auto m = ZavoModel::load(o, &err);
    EXPECT_TRUE(m) << err;
    return m;
  }
  // log probability of a continuation from the plain forward pass
  double ref(std::vector<int32_t> ctx, const std::vector<int32_t>& cand) const {
    double total = 0;
    for (int32_t t : cand) {
      auto lg = gen::reference_logits(weights, ctx);
      float m;
      double l;
      log_normalizer(lg.data(), lg.size(), &m, &l);
      total += lg[t] - m - l;
      ctx.push_back(t);
    }
    return total;
  }
  size_t all_free() const { return static_cast<size_t>(std::max(2, opts.max_candidates) + 2 * opts.gen_beam + 112); }

  TempDir dir;
  gen::Weights weights;
  ModelOptions opts;
  std::unique_ptr<ZavoModel> model;
};

TEST_F(ScoringTest, SharedPrefixesAreDecodedOnceAndMatchTheForwardPass) {
  const std::vector<int32_t> ctx = {2, 3, 4};
  const Seqs cands = {{10}, {10, 11}, {10, 12}, {20, 21, 22}, {}, {10, 11}};
  for (bool merge : {true, false}) {
    ModelOptions o = opts;
    o.merge_prefixes = merge;
    auto m = load(o);
    ASSERT_TRUE(m->prepare(ctx, nullptr));
    std::vector<double> out;
    DecodeStats st;
    ASSERT_TRUE(m->score(ctx, cands, &out, &st)) << merge;
    ASSERT_EQ(out.size(), cands.size());
    EXPECT_EQ(st.decode_calls, 2);  // the deepest candidate has 3 tokens
    EXPECT_EQ(st.cand_tokens, merge ? 3 : 5);
    for (size_t i = 0; i < cands.size(); ++i) {
      if (cands[i].empty()) {
        EXPECT_EQ(out[i], kNotScored);
      } else {
        EXPECT_NEAR(out[i], ref(ctx, cands[i]), 2e-3) << i;
      }
    }
    EXPECT_EQ(out[1], out[5]);
    EXPECT_EQ(m->free_seq_count(), all_free());
  }
}

TEST_F(ScoringTest, ScoringLimitsAndFailures) {
  const std::vector<int32_t> ctx = {2, 5};
  std::vector<double> out;
  // more candidates than allowed: refused before anything is decoded
  Seqs many(17, std::vector<int32_t>{7});
  DecodeStats st;
  EXPECT_FALSE(model->score(ctx, many, &out, &st));
  EXPECT_EQ(st.decode_calls, 0);
  // a full-length context leaves no room
  std::vector<int32_t> full(32, 6);
  full[0] = 2;
  EXPECT_FALSE(model->score(full, {{7}}, &out, nullptr));
  // only the first max_cand_tokens count; an id outside the vocabulary is not scored
  ModelOptions o = opts;
  o.max_cand_tokens = 2;
  auto m = load(o);
  ASSERT_TRUE(m->score(ctx, {{8, 9, 10, 11}, {8, 9}, {8, 999}, {-1}}, &out, nullptr));
  EXPECT_EQ(out[0], out[1]);
  EXPECT_EQ(out[2], kNotScored);
  EXPECT_EQ(out[3], kNotScored);
  // an abort during a level decode fails and forgets every cached context
  ASSERT_TRUE(model->prepare(ctx, nullptr));
  std::atomic<bool> stop{true};
  model->set_abort(&stop, nullptr);
  EXPECT_FALSE(model->score(ctx, {{8, 9}}, &out, nullptr));  // the context is cached: only the level decodes
  EXPECT_EQ(out[0], kNotScored);
  for (const auto& s : model->slots()) EXPECT_FALSE(s.valid);
  EXPECT_EQ(model->free_seq_count(), all_free());
  model->set_abort(nullptr, nullptr);
}

// Words over a five-token vocabulary, every sequence of one to three tokens.
class TinyVocabTest : public ScoringTest {
 protected:
  void SetUp() override {
    testing::quiet_llama();
    gen::Shape shape;
    shape.n_ctx = 16;
    shape.n_vocab = 8;
    shape.scale = 0.6f;
    shape.seed = 7;
    opts = testing::make_model(dir, shape, "tiny", &weights);
    opts.gen_beam = 3;
    model = load(opts);
    for (int32_t a = 3; a < 8; ++a) {
      words.push_back({a});
      for (int32_t b = 3; b < 8; ++b) {
        words.push_back({a, b});
        for (int32_t c = 3; c < 8; ++c) words.push_back({a, b, c});
      }
    }
  }
  // every word's exact score, by candidate scoring
  std::map<std::vector<int32_t>, double> exact(const std::vector<int32_t>& ctx) {
    std::map<std::vector<int32_t>, double> m;
    for (size_t i = 0; i < words.size(); i += 16) {
      Seqs part(words.begin() + i, words.begin() + std::min(words.size(), i + 16));
      std::vector<double> out;
      EXPECT_TRUE(model->score(ctx, part, &out, nullptr));
      for (size_t k = 0; k < part.size(); ++k) m[part[k]] = out[k];
    }
    return m;
  }
  Seqs words;
};

TEST_F(TinyVocabTest, BeamSearchMatchesABruteForceBeam) {
  const std::vector<int32_t> ctx = {2, 4, 5};
  auto s = exact(ctx);
  // the beam by hand: level 1 is all five tokens; each later level expands the best three
  const size_t b = 3;
  std::map<std::vector<int32_t>, double> want;
  std::vector<std::vector<int32_t>> level;
  for (int32_t t = 3; t < 8; ++t) level.push_back({t});
  for (int depth = 1; depth <= 3; ++depth) {
    for (const auto& w : level) want[w] = s[w];
    if (depth == 3) break;
    std::sort(level.begin(), level.end(), [&](const auto& x, const auto& y) { return s[x] > s[y]; });
    ASSERT_GT(s[level[b - 1]] - s[level[b]], 1e-3) << "a near tie would make the test meaningless";
    std::vector<std::vector<int32_t>> next;
    for (size_t i = 0; i < b; ++i) {
      for (int32_t t = 3; t < 8; ++t) {
        auto w = level[i];
        w.push_back(t);
        next.push_back(w);
      }
    }
    level = next;
  }
  std::vector<double> out;
  DecodeStats st;
  ASSERT_TRUE(model->generate(ctx, words, 5, &out, &st));  // beam capped by gen_beam 3
  EXPECT_EQ(st.decode_calls, 2);
  EXPECT_EQ(st.cand_tokens, 6);
  size_t reached = 0;
  for (size_t i = 0; i < words.size(); ++i) {
    auto it = want.find(words[i]);
    if (it == want.end()) {
      EXPECT_EQ(out[i], ZavoModel::kNotReached) << i;
    } else {
      ++reached;
      EXPECT_NEAR(out[i], it->second, 2e-3) << i;
    }
  }
  EXPECT_EQ(reached, 5u + 15u + 15u);
  EXPECT_EQ(model->free_seq_count(), all_free());

  // one pass over candidates and words gives the same as the two calls
  const Seqs cands = {{3, 4, 5}, {7}, {6, 6}, words[1]};
  std::vector<double> c1, w1, c2, w2;
  ASSERT_TRUE(model->score_generate(ctx, cands, words, 3, &c1, &w1, nullptr));
  ASSERT_TRUE(model->score(ctx, cands, &c2, nullptr));
  ASSERT_TRUE(model->generate(ctx, words, 3, &w2, nullptr));
  ASSERT_EQ(w1.size(), w2.size());
  for (size_t i = 0; i < cands.size(); ++i) EXPECT_NEAR(c1[i], c2[i], 1e-4) << i;
  for (size_t i = 0; i < words.size(); ++i) {
    EXPECT_EQ(w1[i] == ZavoModel::kNotReached, w2[i] == ZavoModel::kNotReached) << i;
    if (w2[i] != ZavoModel::kNotReached) {
      EXPECT_NEAR(w1[i], w2[i], 1e-4) << i;
    }
  }
  EXPECT_EQ(model->free_seq_count(), all_free());
}

TEST_F(TinyVocabTest, GenerationEdges) {
  const std::vector<int32_t> ctx = {2, 6};
  std::vector<double> out;
  EXPECT_TRUE(model->generate(ctx, {}, 3, &out, nullptr));
  EXPECT_TRUE(out.empty());
  // one-token words are always reached, with nothing decoded after the context
  DecodeStats st;
  ASSERT_TRUE(model->generate(ctx, {{3}, {4}}, 1, &out, &st));
  EXPECT_EQ(st.decode_calls, 1);
  EXPECT_NE(out[0], ZavoModel::kNotReached);
  EXPECT_NE(out[1], ZavoModel::kNotReached);
  // a two-token word outside the beam of one is not reached, however likely it is
  auto s = exact(ctx);
  int32_t best = 3;
  for (int32_t t = 4; t < 8; ++t) best = s[{t}] > s[{best}] ? t : best;
  const int32_t other = best == 3 ? 4 : 3;
  ASSERT_TRUE(model->generate(ctx, {{best, 5}, {other, 5}}, 1, &out, nullptr));
  const std::vector<int32_t> best5 = {best, 5};
  EXPECT_NEAR(out[0], s[best5], 2e-3);
  EXPECT_EQ(out[1], ZavoModel::kNotReached);
  // generation off
  ModelOptions o = opts;
  o.gen_beam = 0;
  auto off = load(o);
  EXPECT_FALSE(off->generate(ctx, {{3}}, 3, &out, nullptr));
  EXPECT_EQ(out[0], ZavoModel::kNotReached);
  // merging off answers score_generate with the two separate calls
  o = opts;
  o.merge_prefixes = false;
  auto plain = load(o);
  std::vector<double> c, w, w2;
  ASSERT_TRUE(plain->score_generate(ctx, {{3, 4}}, words, 2, &c, &w, nullptr));
  ASSERT_TRUE(model->generate(ctx, words, 2, &w2, nullptr));
  for (size_t i = 0; i < words.size(); ++i) EXPECT_NEAR(w[i], w2[i], 1e-4) << i;
}

TEST_F(ScoringTest, GroupsEqualScoringEachGroupAlone) {
  const std::vector<int32_t> c1 = {2, 3, 4}, c2 = {2, 3, 9}, c3 = {2, 3, 4, 5, 6};
  const Seqs k1 = {{10}, {10, 11}, {12, 13, 14}}, k2 = {{20, 21}, {}}, k3 = {{30, 31}, {30, 32}};
  const std::vector<ScoreGroup> groups = {{&c1, &k1}, {&c2, &k2}, {&c1, &k3}, {&c3, &k1}};
  std::vector<std::vector<double>> out;
  DecodeStats st;
  ASSERT_TRUE(model->score_groups(groups, &out, &st));
  // c1 is decoded once for both of its groups, and c2 and c3 decode only what they do not share
  // with it
  EXPECT_EQ(st.ctx_tokens, 3 + 1 + 2);
  EXPECT_EQ(st.decode_calls, 2);  // one batch for contexts and first tokens, one deeper level
  auto fresh = load(opts);
  for (size_t g = 0; g < groups.size(); ++g) {
    std::vector<double> one;
    ASSERT_TRUE(fresh->score(*groups[g].context, *groups[g].candidates, &one, nullptr));
    ASSERT_EQ(out[g].size(), one.size());
    for (size_t i = 0; i < one.size(); ++i) EXPECT_NEAR(out[g][i], one[i], 1e-3) << g << " " << i;
  }
  EXPECT_EQ(model->free_seq_count(), all_free());
  // the same groups again hit the group slots
  DecodeStats again;
  std::vector<std::vector<double>> out2;
  ASSERT_TRUE(model->score_groups(groups, &out2, &again));
  EXPECT_EQ(again.ctx_tokens, 0);
  EXPECT_EQ(out2, out);
  // a new context on top of a group slot's context decodes only its own tail
  const std::vector<int32_t> c5 = {2, 3, 4, 5, 6, 7, 8};
  DecodeStats tail;
  ASSERT_TRUE(model->score_groups({{&c5, &k3}, {&c2, &k3}}, &out2, &tail));
  EXPECT_EQ(tail.ctx_tokens, 2);
  std::vector<double> one5, one2;
  ASSERT_TRUE(fresh->score(c5, k3, &one5, nullptr));
  ASSERT_TRUE(fresh->score(c2, k3, &one2, nullptr));
  for (size_t i = 0; i < k3.size(); ++i) {
    EXPECT_NEAR(out2[0][i], one5[i], 1e-3) << i;
    EXPECT_NEAR(out2[1][i], one2[i], 1e-3) << i;
  }
  // a context cached in a context slot needs no group slot
  const std::vector<int32_t> c4 = {2, 40, 41, 42};
  ASSERT_TRUE(model->prepare(c4, nullptr));
  DecodeStats cached;
  ASSERT_TRUE(model->score_groups({{&c4, &k1}}, &out2, &cached));
  EXPECT_EQ(cached.ctx_tokens, 0);
  for (const auto& s : model->groups()) EXPECT_NE(s.tokens, c4);
}

TEST_F(ScoringTest, GroupChunksAndSplits) {
  // five distinct contexts with one-token candidates: four in a chunk, then one
  std::vector<std::vector<int32_t>> ctxs;
  for (int32_t i = 0; i < 5; ++i) ctxs.push_back({2, 20 + i});
  const Seqs k = {{7}, {8}};
  std::vector<ScoreGroup> groups;
  for (const auto& c : ctxs) groups.push_back({&c, &k});
  std::vector<std::vector<double>> out;
  DecodeStats st;
  ASSERT_TRUE(model->score_groups(groups, &out, &st));
  EXPECT_EQ(st.decode_calls, 2);
  EXPECT_EQ(st.cand_tokens, 0);

  // one group with more branches than free scratch sequences is scored in runs
  Seqs wide;
  for (int32_t i = 0; i < 16; ++i) {
    std::vector<int32_t> c;
    for (int32_t t = 0; t < 12; ++t) c.push_back(3 + (i * 3 + t * 7) % 60);
    wide.push_back(c);
  }
  const std::vector<int32_t> ctx = {2, 3};
  ASSERT_GT(16u * 11u, model->free_seq_count());
  ASSERT_TRUE(model->score_groups({{&ctx, &wide}}, &out, nullptr));
  std::vector<double> one;
  ASSERT_TRUE(model->score(ctx, wide, &one, nullptr));
  for (size_t i = 0; i < wide.size(); ++i) EXPECT_NEAR(out[0][i], one[i], 1e-3) << i;

  // an aborted chunk is not tried again: it costs what one aborted context decode costs
  std::atomic<bool> stop{true};
  std::atomic<uint64_t> ticks{0};
  model->reset();
  model->set_abort(&stop, &ticks);
  const std::vector<int32_t> fresh_ctx = {2, 50, 51};
  EXPECT_EQ(model->ensure_context(fresh_ctx, nullptr), -1);
  const uint64_t one_try = ticks.exchange(0);
  ASSERT_GT(one_try, 0u);
  EXPECT_FALSE(model->score_groups({{&fresh_ctx, &k}}, &out, nullptr));
  EXPECT_EQ(ticks.load(), one_try);
  model->set_abort(nullptr, nullptr);

  // invalid groups and models without group slots
  const std::vector<int32_t> empty;
  EXPECT_FALSE(model->score_groups({{&empty, &k}}, &out, nullptr));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], std::vector<double>(2, kNotScored));
  ModelOptions o = opts;
  o.kv_unified = false;
  auto split = load(o);
  EXPECT_FALSE(split->score_groups({{&ctx, &k}}, &out, nullptr));
}

TEST_F(ScoringTest, AChunkLargerThanTheContextBatchIsDecodedInPieces) {
  // four 26-token contexts (shared token entries) and 64 first-level tokens overflow the batch
  std::vector<std::vector<int32_t>> ctxs(4);
  std::vector<Seqs> cands(4);
  std::vector<ScoreGroup> groups;
  for (int g = 0; g < 4; ++g) {
    ctxs[g] = {2};
    for (int i = 1; i < 26; ++i) ctxs[g].push_back(3 + (i * 7 + g * 13) % 60);
    for (int j = 0; j < 16; ++j) cands[g].push_back({3 + j, 20 + (j + g) % 40});
  }
  for (int g = 0; g < 4; ++g) groups.push_back({&ctxs[g], &cands[g]});
  ASSERT_GT(4 * 26 + 64, model->layout().n_batch);
  std::vector<std::vector<double>> out;
  DecodeStats st;
  ASSERT_TRUE(model->score_groups(groups, &out, &st));
  EXPECT_EQ(st.decode_calls, 2);
  EXPECT_EQ(st.ctx_tokens, 4 * 26 - 3);  // the first token is decoded once for all four
  auto fresh = load(opts);
  for (int g = 0; g < 4; ++g) {
    std::vector<double> one;
    ASSERT_TRUE(fresh->score(ctxs[g], cands[g], &one, nullptr));
    for (size_t i = 0; i < one.size(); ++i) EXPECT_NEAR(out[g][i], one[i], 1e-3) << g << " " << i;
  }
  EXPECT_EQ(model->free_seq_count(), all_free());
}

// Both context slots and all group slots loaded with the longest contexts they take. The plan does
// not give every group slot a full context; a failed decode would reset the context slots.
TEST_F(ScoringTest, AFullLoadOfContextAndGroupSlotsFitsThePlannedCells) {
  gen::Shape shape;
  shape.n_ctx = 128;  // long enough that one chunk of four contexts sets the group cells
  ModelOptions o = testing::make_model(dir, shape, "long");
  o.gen_beam = opts.gen_beam;
  auto m = load(o), fresh = load(o);
  const int32_t T = m->n_ctx_train();
  const auto& layout = m->layout();
  ASSERT_EQ(layout.group_cells, 4 * (T - 1));
  ASSERT_GT(T * layout.slots + layout.group_slots * (T - 1), static_cast<int32_t>(layout.n_ctx));
  auto make_ctx = [](int32_t i, int32_t n) {  // contexts of distinct i share only the first token
    std::vector<int32_t> c = {2};
    for (int32_t t = 1; t < n; ++t) c.push_back(3 + (i * 11 + t * 7) % 60);
    return c;
  };
  const std::vector<int32_t> a = make_ctx(50, T), b = make_ctx(51, T);
  ASSERT_TRUE(m->prepare(a, nullptr));
  ASSERT_TRUE(m->prepare(b, nullptr));
  const Seqs last = {{5}, {6}};
  Seqs deep;
  for (int32_t j = 0; j < 6; ++j) {
    std::vector<int32_t> c;
    for (int32_t t = 0; t < 10; ++t) c.push_back(3 + (j * 5 + t * 3) % 60);
    deep.push_back(c);
  }
  auto check = [&](const std::vector<std::vector<int32_t>>& ctxs, const Seqs& cands, int32_t want_ctx_tokens) {
    std::vector<ScoreGroup> groups;
    for (const auto& c : ctxs) groups.push_back({&c, &cands});
    std::vector<std::vector<double>> out;
    DecodeStats st;
    ASSERT_TRUE(m->score_groups(groups, &out, &st));
    EXPECT_EQ(st.ctx_tokens, want_ctx_tokens);
    EXPECT_TRUE(m->has_context(a));
    EXPECT_TRUE(m->has_context(b));
    size_t held = 0;
    for (const auto& s : m->groups()) held += s.tokens.size();
    EXPECT_LE(held, static_cast<size_t>(layout.group_cells));
    for (size_t g = 0; g < ctxs.size(); ++g) {
      std::vector<double> one;
      ASSERT_TRUE(fresh->score(ctxs[g], cands, &one, nullptr));
      for (size_t i = 0; i < one.size(); ++i) EXPECT_NEAR(out[g][i], one[i], 1e-3) << g << " " << i;
    }
  };
  // sixteen contexts of T - 1 tokens, four to a chunk; each keeps only the first token of a donor
  std::vector<std::vector<int32_t>> full;
  for (int32_t i = 0; i < 16; ++i) full.push_back(make_ctx(i, T - 1));
  check(full, last, 16 * (T - 2));
  // the last chunk's four are still resident
  check({full.begin() + 12, full.end()}, last, 0);
  // four more sharing two tokens each with one of those: such donors would leave no room, so
  // they share only the first token with a context slot
  std::vector<std::vector<int32_t>> apart;
  for (int32_t i = 12; i < 16; ++i) apart.push_back(full[i]), apart.back()[2] = 63;
  check(apart, last, 4 * (T - 2));
  // contexts that extend cached ones by a token keep their donors
  std::vector<std::vector<int32_t>> longer;
  for (int32_t i = 0; i < 4; ++i) longer.push_back(make_ctx(40 + i, T - 12));
  check(longer, last, 4 * (T - 13));
  for (auto& c : longer) c.push_back(7);
  check(longer, last, 4);
  // deep candidate trees on top of full group slots
  check(longer, deep, 0);
  // the context slots still take new full-length contexts
  EXPECT_TRUE(m->prepare(make_ctx(52, T), nullptr));
  EXPECT_TRUE(m->prepare(make_ctx(53, T), nullptr));
}

// The hinted plan sizes its cells for short histories; longer group contexts are scored in
// chunks that fit, emptying the oldest group slots, rather than overflowing the cache.
TEST_F(ScoringTest, TheHintedPlanKeepsGroupSlotsWithinItsCells) {
  gen::Shape shape;
  shape.n_ctx = 128;
  ModelOptions plain = testing::make_model(dir, shape, "hinted");
  ModelOptions o = plain;
  o.ctx_hint = 4;
  auto m = load(o), fresh = load(plain);
  const int32_t T = m->n_ctx_train();
  ASSERT_EQ(m->layout().group_cells, T - 1);
  std::vector<std::vector<int32_t>> ctxs;
  for (int32_t i = 0; i < 6; ++i) {
    std::vector<int32_t> c = {2};
    for (int32_t t = 1; t < 100; ++t) c.push_back(3 + (i * 11 + t * 7) % 60);
    ctxs.push_back(c);
  }
  ASSERT_GT(4 * 100, static_cast<int32_t>(m->layout().n_ctx) - T);
  const Seqs cands = {{5}, {6, 7}, {8, 9, 10}};
  std::vector<ScoreGroup> groups;
  for (const auto& c : ctxs) groups.push_back({&c, &cands});
  std::vector<ScoreGroup> twice = groups;
  twice.insert(twice.end(), groups.begin(), groups.end());
  ASSERT_TRUE(m->prepare(ctxs[0], nullptr));
  const size_t free = m->free_seq_count();
  std::vector<std::vector<double>> out;
  ASSERT_TRUE(m->score_groups(twice, &out, nullptr));
  size_t held = 0;
  for (const auto& s : m->groups()) held += s.tokens.size();
  EXPECT_LE(held, static_cast<size_t>(m->layout().group_cells));
  EXPECT_TRUE(m->has_context(ctxs[0]));
  // A 100-token context scored in other cells rounds differently: on this quantized model the
  // sums over cells flip a Q8_0 step now and then, by up to about 0.015 nats whatever the plan.
  for (size_t g = 0; g < twice.size(); ++g) {
    std::vector<double> one;
    ASSERT_TRUE(fresh->score(*twice[g].context, cands, &one, nullptr));
    for (size_t i = 0; i < one.size(); ++i) EXPECT_NEAR(out[g][i], one[i], 2e-2) << g << " " << i;
  }
  EXPECT_EQ(m->free_seq_count(), free);
}

}  // namespace
}  // namespace zavo
