// Two models run as a weighted pair over the union of their vocabularies.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "core/inference/fused_model.h"
#include "core/inference/tests/fixture.h"

namespace zavo {
namespace {

using testing::TempDir;
using Seqs = std::vector<std::vector<int32_t>>;

std::shared_ptr<ZavoModel> load(const ModelOptions& o) {
  std::string err;
  std::shared_ptr<ZavoModel> m = ZavoModel::load(o, &err);
  EXPECT_TRUE(m) << err;
  return m;
}

// The generated vocabulary with every character moved `shift` code points on.
void shift_vocab(const std::string& path, int n_vocab, int shift) {
  std::ofstream f(path, std::ios::binary);
  f << "<pad>\n<unk>\n<s>";
  for (int i = 3; i < n_vocab; ++i) {
    const uint32_t cp = 0x4E00 + static_cast<uint32_t>(i - 3 + shift);
    f << '\n' << static_cast<char>(0xE0 | (cp >> 12)) << static_cast<char>(0x80 | ((cp >> 6) & 0x3F))
      << static_cast<char>(0x80 | (cp & 0x3F));
  }
}

class FusedTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::quiet_llama(); }
  ModelOptions make(const std::string& tag, uint32_t seed, int n_ctx = 32, int n_layer = 2) {
    gen::Shape s;
    s.seed = seed;
    s.n_ctx = n_ctx;
    s.n_layer = n_layer;
    s.name = tag;
    ModelOptions o = testing::make_model(dir, s, tag);
    o.gen_beam = 3;
    return o;
  }
  TempDir dir;
};

TEST_F(FusedTest, CreationWeightsAndIdentity) {
  std::string err;
  EXPECT_FALSE(FusedModel::create(load(make("x", 1)), nullptr, false, &err));
  EXPECT_EQ(err, "fusion needs two models");

  ModelOptions ox = make("x", 1, 32, 2), oy = make("y", 2, 24, 3);
  ox.from_handle = oy.from_handle = true;
  auto f = FusedModel::create(load(ox), load(oy), true, &err);
  ASSERT_TRUE(f) << err;
  EXPECT_EQ(f->identity().name, "x + y");
  EXPECT_EQ(f->identity().n_layer, 3);
  EXPECT_EQ(f->n_ctx_train(), 24);
  EXPECT_EQ(f->identity().n_vocab, 64);
  EXPECT_EQ(f->identity().fingerprint.get().size(), 8u);
  EXPECT_TRUE(f->a_direct());
  EXPECT_TRUE(f->b_direct());
  EXPECT_EQ(f->vocab().size, 64u);

  EXPECT_EQ(f->weight_a(), 0.5);
  const double cases[][3] = {{1.5, 1, 0}, {-2, 0, 1}, {NAN, 0, 1}, {0.25, 0.25, 0.75}};
  for (const auto& c : cases) {
    f->set_weight_a(c[0]);
    EXPECT_EQ(f->weight_a(), c[1]) << c[0];
    EXPECT_EQ(f->weight_b(), c[2]) << c[0];
  }
}

TEST_F(FusedTest, ScoresAreTheWeightedSumWithOrWithoutAHelper) {
  auto a = load(make("a", 1)), b = load(make("b", 2));
  const std::vector<int32_t> ctx = {2, 3, 4};
  const Seqs cands = {{10}, {10, 11}, {20, 21, 22}, {}};
  std::vector<double> va, vb;
  ASSERT_TRUE(a->score(ctx, cands, &va, nullptr));
  ASSERT_TRUE(b->score(ctx, cands, &vb, nullptr));
  const std::vector<int32_t> c2 = {2, 5};
  const Seqs k2 = {{6, 7}, {8}};
  const std::vector<ScoreGroup> groups = {{&ctx, &cands}, {&c2, &k2}};
  std::vector<std::vector<double>> ga, gb;
  ASSERT_TRUE(a->score_groups(groups, &ga, nullptr));
  ASSERT_TRUE(b->score_groups(groups, &gb, nullptr));
  for (bool parallel : {false, true}) {
    auto f = FusedModel::create(a, b, parallel, nullptr);
    ASSERT_TRUE(f);
    f->set_weight_a(0.3);
    std::vector<double> out;
    DecodeStats st;
    ASSERT_TRUE(f->score(ctx, cands, &out, &st));
    ASSERT_EQ(out.size(), cands.size());
    for (size_t i = 0; i < out.size(); ++i) EXPECT_NEAR(out[i], 0.3 * va[i] + 0.7 * vb[i], 1e-9) << i;
    EXPECT_TRUE(st.ctx_hit);
    EXPECT_EQ(st.decode_calls, 2);  // the larger of the two sides, not their sum
    EXPECT_TRUE(f->has_context(ctx));

    std::vector<std::vector<double>> gout;
    ASSERT_TRUE(f->score_groups(groups, &gout, nullptr));
    ASSERT_EQ(gout.size(), 2u);
    for (size_t g = 0; g < 2; ++g) {
      for (size_t i = 0; i < gout[g].size(); ++i) {
        EXPECT_NEAR(gout[g][i], 0.3 * ga[g][i] + 0.7 * gb[g][i], 1e-6) << g << " " << i;
      }
    }
  }
}

TEST_F(FusedTest, DifferentVocabulariesAreTranslated) {
  ModelOptions oa = make("a", 1), ob = make("b", 2);
  shift_vocab(ob.vocab_path, 64, 10);  // b lacks a's first ten characters and has ten of its own
  auto a = load(oa), b = load(ob);
  auto f = FusedModel::create(a, b, true, nullptr);
  ASSERT_TRUE(f);
  ASSERT_EQ(f->vocab().size, 74u);
  EXPECT_FALSE(f->a_direct());  // b's own characters have no id in a
  EXPECT_FALSE(f->b_direct());
  // union 20 is a's 20 and b's 10; union 5 is a's only; union 70 is b's 60 only
  const std::vector<int32_t> ctx = {2, 20};
  const Seqs cands = {{20, 5}, {70}};
  std::vector<double> out, va, vb;
  ASSERT_TRUE(f->score(ctx, cands, &out, nullptr));
  ASSERT_TRUE(a->score({2, 20}, {{20, 5}, {kUnkToken}}, &va, nullptr));
  ASSERT_TRUE(b->score({2, 10}, {{10, kUnkToken}, {60}}, &vb, nullptr));
  for (size_t i = 0; i < 2; ++i) EXPECT_NEAR(out[i], 0.5 * va[i] + 0.5 * vb[i], 1e-9) << i;
  // the paired beam translates word tokens the same way
  std::vector<double> w;
  ASSERT_TRUE(f->generate(ctx, {{5}, {70}, {20, 5}}, 2, &w, nullptr));
  ASSERT_TRUE(a->score({2, 20}, {{5}, {kUnkToken}, {20, 5}}, &va, nullptr));
  ASSERT_TRUE(b->score({2, 10}, {{kUnkToken}, {60}, {10, kUnkToken}}, &vb, nullptr));
  for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(w[i], 0.5 * va[i] + 0.5 * vb[i], 1e-4) << i;

  // a context b cannot hold fails the call and leaves out alone, though a succeeded
  std::vector<int32_t> longer(40, 20);
  longer[0] = 2;
  ModelOptions oc = make("c", 3, 24);
  auto f2 = FusedModel::create(load(make("d", 4, 48)), load(oc), false, nullptr);
  out = {42};
  EXPECT_FALSE(f2->score(longer, cands, &out, nullptr));
  EXPECT_EQ(out, std::vector<double>{42});
}

TEST_F(FusedTest, PairedBeamFollowsTheWeights) {
  auto a = load(make("a", 1)), b = load(make("b", 2));
  Seqs words;
  for (int32_t x = 3; x < 9; ++x) {
    words.push_back({x});
    for (int32_t y = 3; y < 9; ++y) words.push_back({x, y, 3 + (x * y) % 7});
  }
  const std::vector<int32_t> ctx = {2, 6, 7};
  std::vector<double> wa;
  ASSERT_TRUE(a->generate(ctx, words, 2, &wa, nullptr));
  for (bool parallel : {false, true}) {
    auto f = FusedModel::create(a, b, parallel, nullptr);
    f->set_weight_a(1);
    std::vector<double> out;
    DecodeStats st;
    ASSERT_TRUE(f->generate(ctx, words, 2, &out, &st));
    EXPECT_EQ(st.decode_calls, 2);  // one per level for the pair
    size_t reached = 0;
    for (size_t i = 0; i < words.size(); ++i) {
      EXPECT_EQ(out[i] == ZavoModel::kNotReached, wa[i] == ZavoModel::kNotReached) << i;
      if (wa[i] != ZavoModel::kNotReached) {
        ++reached;
        EXPECT_NEAR(out[i], wa[i], 1e-4) << i;
      }
    }
    EXPECT_EQ(reached, 6u + 2u);  // every two-token prefix has one child
    EXPECT_EQ(a->free_seq_count(), b->free_seq_count());

    // score_generate gives both results of the pair
    f->set_weight_a(0.5);
    std::vector<double> c, w, g;
    ASSERT_TRUE(f->score_generate(ctx, {{4, 5}}, words, 2, &c, &w, nullptr));
    ASSERT_TRUE(f->generate(ctx, words, 2, &g, nullptr));
    ASSERT_EQ(w.size(), g.size());
    for (size_t i = 0; i < w.size(); ++i) EXPECT_NEAR(w[i], g[i], 1e-4) << i;
  }

  // one model on both sides asked for a helper: its halves still run one at a time
  auto same = FusedModel::create(a, a, true, nullptr);
  ASSERT_TRUE(same);
  for (int k = 0; k < 3; ++k) {
    std::vector<double> out;
    ASSERT_TRUE(same->generate(ctx, words, 2, &out, nullptr));
    for (size_t i = 0; i < words.size(); ++i) EXPECT_NEAR(out[i], wa[i], 1e-4) << i;
  }

  // one-token words are reported from the context step alone
  auto f = FusedModel::create(a, b, false, nullptr);
  std::vector<double> out;
  DecodeStats st;
  ASSERT_TRUE(f->generate({2, 9}, {{3}, {4}}, 2, &out, &st));
  EXPECT_EQ(st.decode_calls, 0);
  EXPECT_EQ(st.cand_tokens, 0);
  EXPECT_NE(out[0], ZavoModel::kNotReached);

  // b cannot hold the context: false, and a keeps only its resident context
  auto small = load(make("s", 5, 24));
  std::vector<int32_t> longer(28, 5);
  longer[0] = 2;
  auto f2 = FusedModel::create(a, small, false, nullptr);
  EXPECT_FALSE(f2->generate(longer, words, 2, &out, nullptr));
  EXPECT_TRUE(a->has_context(longer));
  EXPECT_EQ(out, std::vector<double>(words.size(), ZavoModel::kNotReached));
}

}  // namespace
}  // namespace zavo
