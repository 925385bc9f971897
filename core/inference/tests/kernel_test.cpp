/*
 * Checks the packed eight-row layout and the integer and float kernels that read it. Random blocks
 * are packed, run through the library and compared with results worked out here directly from the
 * unpacked rows. Scalar and SIMD sums must agree to the last integer, and the float matrix product
 * must be bit-identical to a per-row loop. A registered environment initialises the CPU backend
 * before the tests run, which the half-precision conversions rely on.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include <ggml-cpu.h>
#include <ggml.h>

namespace {

// One quantised block of 32 weights: a half-precision scale followed by the values. The tests copy
// it as raw bytes, so it must stay 34 bytes with no padding.
struct Block {
  uint16_t d;
  int8_t qs[32];
};
static_assert(sizeof(Block) == 34);

// Weights may hold any int8; activations come from ggml's Q8_0 quantisation, which stays in
// [-127, 127].
std::vector<Block> random_blocks(size_t n, std::mt19937& rng, int lo = -128) {
  std::uniform_int_distribution<int> q(lo, 127);
  std::uniform_real_distribution<float> d(0.001f, 0.05f);
  std::vector<Block> v(n);
  for (auto& b : v) {
    b.d = ggml_fp32_to_fp16(d(rng));
    for (auto& x : b.qs) x = static_cast<int8_t>(q(rng));
  }
  // Forces both extremes into the first block so that each run covers them, whatever the generator
  // draws. This needs n to be at least 1.
  v[0].qs[0] = static_cast<int8_t>(lo);
  v[0].qs[1] = 127;
  return v;
}

// the CPU backend's fp16 tables
class R8Env : public ::testing::Environment {
  void SetUp() override { ggml_cpu_init(); }
};
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new R8Env);

TEST(R8Pack, LayoutOfAnEightBySixtyFourMatrix) {
  std::mt19937 rng(3);
  auto w = random_blocks(8 * 2, rng);  // 8 rows, 2 blocks each
  std::vector<uint8_t> packed(8 * 2 * 34);
  ggml_cpu_zavo_q8_r8_pack(w.data(), packed.data(), 64, 8);
  for (int k = 0; k < 2; ++k) {
    // A packed block is 8 x 34 = 272 bytes: eight 2-byte scales, then the values in 4-byte pieces
    // taken from the rows in turn. For c = 1 and r = 2 the piece starts at 16 + 4 x 10 = 56 and
    // holds values 4 to 7 of row 2.
    const uint8_t* blk = packed.data() + 272 * k;
    for (int r = 0; r < 8; ++r) {
      EXPECT_EQ(std::memcmp(blk + 2 * r, &w[r * 2 + k].d, 2), 0);
      for (int c = 0; c < 8; ++c) {
        EXPECT_EQ(std::memcmp(blk + 16 + 4 * (8 * c + r), w[r * 2 + k].qs + 4 * c, 4), 0) << k << r << c;
      }
    }
  }
}

TEST(R8Kernel, SimdSumsEqualScalarSumsExactly) {
  std::mt19937 rng(5);
  for (int trial = 0; trial < 200; ++trial) {
    auto w = random_blocks(8, rng);
    auto x = random_blocks(1, rng, -127);
    std::vector<uint8_t> packed(272);
    ggml_cpu_zavo_q8_r8_pack(w.data(), packed.data(), 32, 8);
    int32_t scalar[8], simd[8], plain[8];
    ASSERT_TRUE(ggml_cpu_zavo_q8_r8_sums(packed.data(), x.data(), scalar, 1));
    for (int r = 0; r < 8; ++r) {
      plain[r] = 0;
      for (int j = 0; j < 32; ++j) plain[r] += int32_t(w[r].qs[j]) * x[0].qs[j];
      EXPECT_EQ(scalar[r], plain[r]);
    }
    if (!ggml_cpu_zavo_q8_r8_sums(packed.data(), x.data(), simd, 2)) GTEST_SKIP() << "no SIMD path in this build";
    for (int r = 0; r < 8; ++r) EXPECT_EQ(simd[r], scalar[r]) << "row " << r;
  }
}

// Every run length of activation rows (each tile width, and past two full tiles), against the plain
// per-row dot product in the same order.
TEST(R8Kernel, GemmMatchesPlainDotProductForEveryRunLength) {
  std::mt19937 rng(7);
  const int K = 96, N = 24, nb = K / 32;
  auto w = random_blocks(N * nb, rng);
  std::vector<uint8_t> packed(w.size() * 34);
  ggml_cpu_zavo_q8_r8_pack(w.data(), packed.data(), K, N);
  for (int M = 1; M <= 17; ++M) {
    auto x = random_blocks(M * nb, rng, -127);
    std::vector<float> scalar(M * N), best(M * N), want(M * N);
    ASSERT_TRUE(ggml_cpu_zavo_q8_r8_gemm(packed.data(), K, N, x.data(), M, scalar.data(), 1));
    ASSERT_TRUE(ggml_cpu_zavo_q8_r8_gemm(packed.data(), K, N, x.data(), M, best.data(), 0));
    for (int m = 0; m < M; ++m) {
      for (int r = 0; r < N; ++r) {
        float acc = 0;
        for (int b = 0; b < nb; ++b) {
          int32_t s = 0;
          for (int j = 0; j < 32; ++j) s += int32_t(w[r * nb + b].qs[j]) * x[m * nb + b].qs[j];
          // The scales are multiplied first and the blocks are added in order with a fused step.
          // The comparison below is exact, so another order or a separate multiply and add could
          // round differently and fail.
          acc = std::fma(ggml_fp16_to_fp32(w[r * nb + b].d) * ggml_fp16_to_fp32(x[m * nb + b].d), float(s), acc);
        }
        want[m * N + r] = acc;
      }
    }
    EXPECT_EQ(scalar, want) << "M=" << M;
    EXPECT_EQ(best, want) << "M=" << M;
  }
}

TEST(R8Kernel, RefusesShapesItCannotPack) {
  std::vector<uint8_t> none(272);
  std::vector<float> out(16);
  // Twelve rows do not fill whole groups of eight, so the call must return false.
  EXPECT_FALSE(ggml_cpu_zavo_q8_r8_gemm(none.data(), 32, 12, none.data(), 1, out.data(), 1));
}

}  // namespace
