#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zavo::gen {

// A small random model of our family. Variants: "plain" (GPT-2), "fused" (differential attention,
// gate rows fused into attn_qkv), "gate" (differential, separate attn_gate tensor), "tied"
// (plain without an output tensor).
struct Shape {
  std::string variant = "plain";
  std::string arch = "gpt2";
  std::string name = "zavo-test";
  int n_vocab = 64;    // including the three special entries
  int n_embd = 64;
  int n_head = 4;      // query heads; differential variants use n_head / 2 key-value heads
  int n_head_kv = 0;   // force the key-value head count (0: what the variant needs)
  int n_layer = 2;
  int n_ctx = 64;
  int n_ff = 128;
  uint32_t seed = 1;
  float scale = 0.15f;
  int qkv_rows = 0;    // force the row count of attn_qkv (0: what the variant needs)
  int head_dim = 0;    // force the head size (0: what n_embd and the head counts give)
};

// Dequantized weights as the model file holds them, for the reference forward pass.
struct Layer {
  std::vector<float> attn_norm, attn_norm_b, qkv, qkv_b, gate, gate_b, wo, wo_b;
  std::vector<float> ffn_norm, ffn_norm_b, up, up_b, down, down_b;
  int qkv_rows = 0;
  bool fused_gate = false;
  bool has_gate = false;
};

struct Weights {
  Shape shape;
  int d = 0, n_head = 0, n_head_kv = 0;
  float eps = 1e-5f;
  std::vector<float> tok, pos, out_norm, out_norm_b, output;  // output empty when tied
  std::vector<Layer> layers;
};

bool write_model(const Shape& shape, const std::string& gguf_path, const std::string& vocab_path,
                 Weights* weights, std::string* error);
bool write_vocab(int n_vocab, const std::string& path);
// Logits after the last token of a forward pass that rounds as the CPU backend does (Q8_0
// activations, f16 keys, values, queries and attention weights, f16 GELU table).
std::vector<float> reference_logits(const Weights& w, const std::vector<int32_t>& tokens);

}  // namespace zavo::gen
