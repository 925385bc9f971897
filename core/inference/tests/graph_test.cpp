#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include <llama.h>

#include "core/inference/tests/fixture.h"
#include "core/inference/zavo_model.h"

namespace zavo {
namespace {

using testing::TempDir;

// The reference rounds where the CPU backend does (Q8_0 activations, f16 attention operands, the f16
// GELU table), so what remains is summation order: about 1e-7 of the spread. Swapping the heads of a
// pair, or any other wrong index, moves the logits by a large share of it.
constexpr double kTolerance = 1e-4;

double max_diff(const std::vector<float>& a, const std::vector<float>& b) {
  double m = 0;
  for (size_t i = 0; i < a.size(); ++i) m = std::max(m, std::fabs(double(a[i]) - b[i]));
  return m;
}

double spread(const std::vector<float>& a) {
  auto [lo, hi] = std::minmax_element(a.begin(), a.end());
  return *hi - *lo;
}

std::vector<float> model_logits(const ModelOptions& o, const std::vector<int32_t>& tokens, std::string* err) {
  auto m = ZavoModel::load(o, err);
  if (!m) return {};
  int32_t s = m->ensure_context(tokens, nullptr);
  if (s < 0) return {};
  return m->slots()[s].logits;
}

class GraphTest : public ::testing::TestWithParam<const char*> {
 protected:
  static void SetUpTestSuite() { testing::quiet_llama(); }
  TempDir dir;
};

TEST_P(GraphTest, LogitsMatchReferenceForward) {
  gen::Shape shape;
  shape.variant = GetParam();
  gen::Weights w;
  ModelOptions o = testing::make_model(dir, shape, "m", &w);
  const std::vector<int32_t> tokens = {2, 5, 9, 17, 33, 40, 6};
  std::string err;
  auto got = model_logits(o, tokens, &err);
  ASSERT_EQ(got.size(), size_t(shape.n_vocab)) << err;
  auto want = gen::reference_logits(w, tokens);
  EXPECT_LT(max_diff(got, want), kTolerance * spread(want)) << "spread " << spread(want);
}

TEST_P(GraphTest, RepackedWeightsGiveTheSameLogits) {
  gen::Shape shape;
  shape.variant = GetParam();
  ModelOptions o = testing::make_model(dir, shape, "m");
  setenv("ZAVO_R8_CACHE_DIR", dir.file("cache").c_str(), 1);
  const std::vector<int32_t> tokens = {2, 7, 8, 9, 10};
  std::string err;
  // The repacking kernel says so in the library's log for each tensor it takes; without it the
  // comparisons below would hold trivially.
  static int repacked;
  llama_log_set([](ggml_log_level, const char* text, void*) {
    if (std::strstr(text, "with zavo_q8_r8")) ++repacked;
  }, nullptr);
  repacked = 0;
  auto plain = model_logits(o, tokens, &err);
  EXPECT_EQ(repacked, 0);
  o.repack = true;
  auto packed = model_logits(o, tokens, &err);
  EXPECT_GT(repacked, 0) << "the repacking kernel was not selected";
  testing::quiet_llama();
  auto again = model_logits(o, tokens, &err);  // maps the cache written by the previous load
  // one thread, and more threads than the 8 row groups of a 64-row matrix: each group once
  o.n_threads = 1;
  auto single = model_logits(o, tokens, &err);
  o.n_threads = 9;
  auto many = model_logits(o, tokens, &err);
  unsetenv("ZAVO_R8_CACHE_DIR");
  ASSERT_FALSE(plain.empty()) << err;
  ASSERT_EQ(plain.size(), packed.size());
  // ggml's own Q8_0 dot product sums partial integer products in float lanes; ours sums each block
  // exactly first, so the two differ only by float rounding
  EXPECT_LT(max_diff(plain, packed), 1e-5 * spread(plain));
  EXPECT_EQ(packed, again);
  EXPECT_EQ(packed, single);
  EXPECT_EQ(packed, many);
}

INSTANTIATE_TEST_SUITE_P(Variants, GraphTest, ::testing::Values("plain", "fused", "gate", "tied"));

TEST(GraphCombine, PlainOperationsAgreeWithTheCombineKernel) {
  testing::quiet_llama();
  TempDir dir;
  for (const char* variant : {"fused", "gate"}) {
    gen::Shape shape;
    shape.variant = variant;
    ModelOptions o = testing::make_model(dir, shape, variant);
    const std::vector<int32_t> tokens = {2, 11, 12, 13, 14, 15, 16, 17, 18};
    std::string err;
    unsetenv("ZAVO_DIFF_V2_FUSED_COMBINE");
    auto fused = model_logits(o, tokens, &err);
    setenv("ZAVO_DIFF_V2_FUSED_COMBINE", "0", 1);
    auto plain = model_logits(o, tokens, &err);
    unsetenv("ZAVO_DIFF_V2_FUSED_COMBINE");
    ASSERT_FALSE(fused.empty()) << err;
    EXPECT_LT(max_diff(fused, plain), 1e-4) << variant;
  }
}

}  // namespace
}  // namespace zavo
