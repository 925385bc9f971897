#pragma once
// The generated model the engine and inference benchmarks run, so their figures compare.

#include "core/inference/tools/gen_model.h"

namespace zavo::bench {

inline gen::Shape bench_model_shape() {
  gen::Shape s;
  s.variant = "fused";
  s.n_vocab = 6000;
  s.n_embd = 512;
  s.n_head = 8;
  s.n_layer = 8;
  s.n_ctx = 128;
  s.n_ff = 2048;
  s.scale = 0.05f;
  return s;
}

}  // namespace zavo::bench
