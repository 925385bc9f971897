/*
 * Writes a small random transformer as a GGUF file, with an optional matching vocabulary, and
 * computes by plain loops the logits that the model should give. write_model draws the tensors
 * through Writer and keeps the same values, as they read back after quantisation, in a Weights.
 * reference_logits takes that Weights and a token list and repeats the forward pass, including the
 * roundings of ggml's CPU backend, so its result can be compared with a real run. Both functions
 * depend on the same row order inside the combined query, key and value matrix, so a change of
 * layout must be made in both.
 */
#include "core/inference/tools/gen_model.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>

#include <ggml.h>
#include <gguf.h>

namespace zavo::gen {
namespace {

// g refers to tensors whose data lives in ctx, so ctx must outlive the writing of the file. All
// tensors draw from one rng: adding, removing or reordering one changes the values of those that
// follow for the same seed.
struct Writer {
  gguf_context* g = nullptr;
  ggml_context* ctx = nullptr;
  std::mt19937 rng;
  float scale;

  // a Q8_0 matrix of rows x cols; returns the dequantized values
  std::vector<float> matrix(const std::string& name, int cols, int rows, bool quant = true) {
    std::uniform_real_distribution<float> u(-scale, scale);
    std::vector<float> v(static_cast<size_t>(cols) * rows);
    for (auto& x : v) x = u(rng);
    // The first dimension is the contiguous one, so each run of cols values is one row, as matvec
    // reads it. Quantised rows need cols to be a multiple of 32.
    ggml_tensor* t = ggml_new_tensor_2d(ctx, quant ? GGML_TYPE_Q8_0 : GGML_TYPE_F32, cols, rows);
    ggml_set_name(t, name.c_str());
    if (quant) {
      ggml_quantize_chunk(GGML_TYPE_Q8_0, v.data(), t->data, 0, rows, cols, nullptr);
      // Overwrites the random draws with what the stored bytes decode to; otherwise the reference
      // would work with weights slightly different from those in the file.
      ggml_get_type_traits(GGML_TYPE_Q8_0)->to_float(t->data, v.data(), static_cast<int64_t>(v.size()));
    } else {
      memcpy(t->data, v.data(), v.size() * sizeof(float));
    }
    gguf_add_tensor(g, t);
    return v;
  }

  // Values lie around center: 1 for norm weights, so that they start near identity, and 0 for
  // biases.
  std::vector<float> vec(const std::string& name, int n, float center) {
    std::uniform_real_distribution<float> u(-scale, scale);
    std::vector<float> v(n);
    for (auto& x : v) x = center + u(rng);
    ggml_tensor* t = ggml_new_tensor_1d(ctx, GGML_TYPE_F32, n);
    ggml_set_name(t, name.c_str());
    memcpy(t->data, v.data(), v.size() * sizeof(float));
    gguf_add_tensor(g, t);
    return v;
  }
};

// The variance is divided by n, not n - 1, and eps sits inside the root, so a constant input gives
// just b instead of dividing by zero.
void layer_norm(const float* x, int n, const std::vector<float>& w, const std::vector<float>& b, float eps,
                float* out) {
  double mean = 0, var = 0;
  for (int i = 0; i < n; ++i) mean += x[i];
  mean /= n;
  for (int i = 0; i < n; ++i) var += (x[i] - mean) * (x[i] - mean);
  var /= n;
  const double inv = 1.0 / std::sqrt(var + eps);
  for (int i = 0; i < n; ++i) out[i] = static_cast<float>((x[i] - mean) * inv) * w[i] + b[i];
}

float f16(float x) { return ggml_fp16_to_fp32(ggml_fp32_to_fp16(x)); }

// ggml's CPU GELU: tanh form, looked up by the half-precision input and stored in half precision
float gelu(float x) {
  if (x <= -10.0f) return 0.0f;
  if (x >= 10.0f) return x;
  const float k = 0.7978845608f;
  const float h = f16(x);
  return f16(0.5f * h * (1.0f + std::tanh(k * h * (1.0f + 0.044715f * h * h))));
}

// The CPU backend multiplies Q8_0 weights with activations quantised to Q8_0 themselves.
std::vector<float> q8(const float* x, int n) {
  // A block of 32 values takes 34 bytes, so 64 floats need 68. n must be a multiple of 32, since
  // the division drops any remainder.
  std::vector<uint8_t> q(static_cast<size_t>(n) / 32 * 34);
  ggml_quantize_chunk(GGML_TYPE_Q8_0, x, q.data(), 0, 1, n, nullptr);
  std::vector<float> out(n);
  ggml_get_type_traits(GGML_TYPE_Q8_0)->to_float(q.data(), out.data(), n);
  return out;
}

// y = W x + b, W stored as rows of `cols` values; W is Q8_0, so x is quantised as the backend does
void matvec(const std::vector<float>& w, const std::vector<float>& b, const float* x_in, int cols, int rows,
            float* y) {
  const std::vector<float> xq = q8(x_in, cols);
  const float* x = xq.data();
  for (int r = 0; r < rows; ++r) {
    double s = 0;
    const float* row = w.data() + static_cast<size_t>(r) * cols;
    for (int c = 0; c < cols; ++c) s += static_cast<double>(row[c]) * x[c];
    // An empty b means no bias, which the final projection to logits relies on.
    y[r] = static_cast<float>(s) + (b.empty() ? 0.0f : b[r]);
  }
}

}  // namespace

// Ids 0 to 2 are the special entries; each later id gets its own character, so no piece repeats.
// Id 3 is U+4E00, written as the bytes E4 B8 80. The three-byte form holds for n_vocab up to
// 35331, after which the code points reach the surrogate range.
bool write_vocab(int n_vocab, const std::string& path) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  fputs("<pad>\n<unk>\n<s>\n", f);
  for (int i = 3; i < n_vocab; ++i) {
    const uint32_t cp = 0x4E00 + static_cast<uint32_t>(i - 3);
    char u[4] = {static_cast<char>(0xE0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
                 static_cast<char>(0x80 | (cp & 0x3F)), 0};
    fputs(u, f);
    if (i + 1 < n_vocab) fputc('\n', f);
  }
  // Buffered text may reach the disk only on closing, so a write error can first show up here.
  return fclose(f) == 0;
}

bool write_model(const Shape& s, const std::string& gguf_path, const std::string& vocab_path, Weights* out,
                 std::string* error) {
  const bool diff = s.variant == "fused" || s.variant == "gate";
  const bool tied = s.variant == "tied";
  Weights w;
  w.shape = s;
  w.n_head = s.n_head;
  // The gated variants default to two query heads per key/value head. With n_embd 128 and n_head 4
  // that gives n_head_kv 2 and d 64; an ungated model of that size gets 4 and 32.
  w.n_head_kv = s.n_head_kv > 0 ? s.n_head_kv : diff ? s.n_head / 2 : s.n_head;
  w.d = s.head_dim > 0 ? s.head_dim : diff ? s.n_embd / w.n_head_kv : s.n_embd / s.n_head;
  // R is the row count for queries, keys and values; F adds the gate rows, rounded up to a
  // multiple of 32. With d 64, 4 heads and 2 key/value heads, R is 256 + 256 = 512 and F is 544,
  // of which only the first 2 gate rows are read.
  const int R = w.d * w.n_head + 2 * w.d * w.n_head_kv;
  const int F = R + (w.n_head_kv + 31) / 32 * 32;
  const int qkv_rows = s.qkv_rows > 0 ? s.qkv_rows : (s.variant == "fused" ? F : R);

  size_t bytes = 0;
  // Counts bytes for n quantised values; inside this function it hides the q8 that quantises a
  // vector.
  auto q8 = [](size_t n) { return n / 32 * 34; };
  bytes += q8(static_cast<size_t>(s.n_embd) * s.n_vocab) * 2 + static_cast<size_t>(s.n_embd) * s.n_ctx * 4;
  // The ggml pool has a fixed size, so a new tensor must be added to this sum. A layer uses six
  // float vectors of n_embd; the other two counted here leave room for the output norm.
  bytes += static_cast<size_t>(s.n_layer) *
           (q8(static_cast<size_t>(s.n_embd) * (qkv_rows + s.n_embd + 2 * s.n_ff + w.n_head_kv)) +
            4 * static_cast<size_t>(qkv_rows + 8 * s.n_embd + s.n_ff + w.n_head_kv));
  ggml_init_params ip = {bytes + 4096 + ggml_tensor_overhead() * (16 * s.n_layer + 16), nullptr, false};
  Writer wr;
  wr.ctx = ggml_init(ip);
  wr.g = gguf_init_empty();
  wr.rng.seed(s.seed);
  wr.scale = s.scale;
  gguf_context* g = wr.g;
  const std::string a = s.arch;
  gguf_set_val_str(g, "general.architecture", a.c_str());
  gguf_set_val_str(g, "general.name", s.name.c_str());
  gguf_set_val_u32(g, (a + ".context_length").c_str(), s.n_ctx);
  gguf_set_val_u32(g, (a + ".embedding_length").c_str(), s.n_embd);
  gguf_set_val_u32(g, (a + ".feed_forward_length").c_str(), s.n_ff);
  gguf_set_val_u32(g, (a + ".block_count").c_str(), s.n_layer);
  gguf_set_val_u32(g, (a + ".attention.head_count").c_str(), w.n_head);
  gguf_set_val_u32(g, (a + ".attention.head_count_kv").c_str(), w.n_head_kv);
  gguf_set_val_u32(g, (a + ".attention.key_length").c_str(), w.d);
  gguf_set_val_u32(g, (a + ".attention.value_length").c_str(), w.d);
  gguf_set_val_f32(g, (a + ".attention.layer_norm_epsilon").c_str(), w.eps);
  gguf_set_val_u32(g, (a + ".vocab_size").c_str(), s.n_vocab);
  gguf_set_val_str(g, "tokenizer.ggml.model", "none");

  w.tok = wr.matrix("token_embd.weight", s.n_embd, s.n_vocab);
  w.pos = wr.matrix("position_embd.weight", s.n_embd, s.n_ctx, false);
  w.out_norm = wr.vec("output_norm.weight", s.n_embd, 1.0f);
  w.out_norm_b = wr.vec("output_norm.bias", s.n_embd, 0.0f);
  // Left empty for a tied model, which tells reference_logits to project with the token embedding
  // instead.
  if (!tied) w.output = wr.matrix("output.weight", s.n_embd, s.n_vocab);
  for (int i = 0; i < s.n_layer; ++i) {
    Layer L;
    auto n = [i](const char* t) { return "blk." + std::to_string(i) + "." + t; };
    L.attn_norm = wr.vec(n("attn_norm.weight"), s.n_embd, 1.0f);
    L.attn_norm_b = wr.vec(n("attn_norm.bias"), s.n_embd, 0.0f);
    L.qkv = wr.matrix(n("attn_qkv.weight"), s.n_embd, qkv_rows);
    L.qkv_b = wr.vec(n("attn_qkv.bias"), qkv_rows, 0.0f);
    L.qkv_rows = qkv_rows;
    // The gate rows count as present only when the matrix has exactly F rows, so an explicit
    // qkv_rows can switch this on or off.
    L.fused_gate = qkv_rows == F && diff;
    if (s.variant == "gate") {
      L.gate = wr.matrix(n("attn_gate.weight"), s.n_embd, w.n_head_kv);
      L.gate_b = wr.vec(n("attn_gate.bias"), w.n_head_kv, 0.0f);
    }
    L.has_gate = diff;
    L.wo = wr.matrix(n("attn_output.weight"), s.n_embd, s.n_embd);
    L.wo_b = wr.vec(n("attn_output.bias"), s.n_embd, 0.0f);
    L.ffn_norm = wr.vec(n("ffn_norm.weight"), s.n_embd, 1.0f);
    L.ffn_norm_b = wr.vec(n("ffn_norm.bias"), s.n_embd, 0.0f);
    L.up = wr.matrix(n("ffn_up.weight"), s.n_embd, s.n_ff);
    L.up_b = wr.vec(n("ffn_up.bias"), s.n_ff, 0.0f);
    L.down = wr.matrix(n("ffn_down.weight"), s.n_ff, s.n_embd);
    L.down_b = wr.vec(n("ffn_down.bias"), s.n_embd, 0.0f);
    w.layers.push_back(std::move(L));
  }
  // Must come before the two frees, because the tensor data is read from the ggml context here.
  // The vectors in w are separate copies and survive.
  const bool ok = gguf_write_to_file(g, gguf_path.c_str(), false);
  gguf_free(g);
  ggml_free(wr.ctx);
  if (!ok) {
    if (error) *error = "cannot write " + gguf_path;
    return false;
  }
  if (!vocab_path.empty() && !write_vocab(s.n_vocab, vocab_path)) {
    if (error) *error = "cannot write " + vocab_path;
    return false;
  }
  // Reached only on success, so a failed call leaves *out as it was. If just the vocabulary fails,
  // the model file has already been written.
  if (out) *out = std::move(w);
  return true;
}

// Returns logits for the last position only. tokens must not be empty, may hold at most n_ctx
// entries, and each id must be below n_vocab, as they index the tables directly.
std::vector<float> reference_logits(const Weights& w, const std::vector<int32_t>& tokens) {
  const Shape& s = w.shape;
  const int E = s.n_embd, T = static_cast<int>(tokens.size()), d = w.d;
  const int H = w.n_head, HK = w.n_head_kv;
  std::vector<std::vector<float>> x(T, std::vector<float>(E));
  for (int t = 0; t < T; ++t)
    for (int e = 0; e < E; ++e) x[t][e] = w.tok[static_cast<size_t>(tokens[t]) * E + e] + w.pos[static_cast<size_t>(t) * E + e];
  std::vector<float> tmp(E), tmp2(std::max(E, s.n_ff));
  for (const Layer& L : w.layers) {
    std::vector<std::vector<float>> qkv(T, std::vector<float>(L.qkv_rows)), gate(T, std::vector<float>(HK));
    // Projections for all positions are taken before x changes, as attention reads the keys and
    // values of earlier positions too.
    for (int t = 0; t < T; ++t) {
      layer_norm(x[t].data(), E, L.attn_norm, L.attn_norm_b, w.eps, tmp.data());
      matvec(L.qkv, L.qkv_b, tmp.data(), E, L.qkv_rows, qkv[t].data());
      if (L.has_gate && L.fused_gate) {
        // Row order is queries, keys, values, gate. With d 64, H 4 and HK 2 they start at 0, 256,
        // 384 and 512.
        for (int h = 0; h < HK; ++h) gate[t][h] = qkv[t][d * H + 2 * d * HK + h];
      } else if (L.has_gate) {
        matvec(L.gate, L.gate_b, tmp.data(), E, HK, gate[t].data());
      }
    }
    const int group = H / HK;
    std::vector<std::vector<float>> att(T, std::vector<float>(static_cast<size_t>(d) * H));
    const float scale = 1.0f / std::sqrt(static_cast<float>(d));
    // keys and values live in the f16 KV cache; queries and attention weights are rounded to f16
    // for the f16 matrix products
    for (int t = 0; t < T; ++t) {
      for (int h = 0; h < H; ++h) {
        // Neighbouring query heads share a key/value head: with group 2, heads 0 and 1 use 0, and
        // heads 2 and 3 use 1.
        const int kh = h / group;
        const float* q = qkv[t].data() + h * d;
        std::vector<double> p(t + 1);
        double mx = -1e300;
        // Stopping at t makes the attention causal: no position sees a later token.
        for (int u = 0; u <= t; ++u) {
          const float* k = qkv[u].data() + d * H + kh * d;
          double dot = 0;
          for (int e = 0; e < d; ++e) dot += static_cast<double>(f16(q[e])) * f16(k[e]);
          p[u] = dot * scale;
          mx = std::max(mx, p[u]);
        }
        double z = 0;
        // Subtracting the maximum keeps exp from overflowing: scores 1000 and 999 become 1 and
        // about 0.368. The assignment inside the sum also stores each value back in p, to be
        // divided by z below.
        for (auto& v : p) z += (v = std::exp(v - mx));
        for (int e = 0; e < d; ++e) {
          double acc = 0;
          for (int u = 0; u <= t; ++u)
            acc += static_cast<double>(f16(static_cast<float>(p[u] / z))) * f16(qkv[u][d * H + d * HK + kh * d + e]);
          att[t][h * d + e] = static_cast<float>(acc);
        }
      }
    }
    for (int t = 0; t < T; ++t) {
      std::vector<float> o;
      if (L.has_gate) {
        o.resize(static_cast<size_t>(d) * HK);
        for (int h = 0; h < HK; ++h) {
          const float lambda = 1.0f / (1.0f + std::exp(-gate[t][h]));
          // Query heads 2h and 2h + 1 form a pair, and the second is subtracted with a weight
          // between 0 and 1; a gate of 0 gives 0.5. This needs H to be at least twice HK.
          for (int e = 0; e < d; ++e) o[h * d + e] = att[t][2 * h * d + e] - lambda * att[t][(2 * h + 1) * d + e];
        }
      } else {
        o = att[t];
      }
      std::vector<float> a(E);
      // The output matrix is written as n_embd by n_embd, so the joined heads must have exactly E
      // values in both branches.
      matvec(L.wo, L.wo_b, o.data(), static_cast<int>(o.size()), E, a.data());
      for (int e = 0; e < E; ++e) x[t][e] += a[e];
      layer_norm(x[t].data(), E, L.ffn_norm, L.ffn_norm_b, w.eps, tmp.data());
      std::vector<float> up(s.n_ff), down(E);
      matvec(L.up, L.up_b, tmp.data(), E, s.n_ff, up.data());
      for (auto& v : up) v = gelu(v);
      matvec(L.down, L.down_b, up.data(), s.n_ff, E, down.data());
      for (int e = 0; e < E; ++e) x[t][e] += down[e];
    }
  }
  layer_norm(x[T - 1].data(), E, w.out_norm, w.out_norm_b, w.eps, tmp.data());
  std::vector<float> logits(s.n_vocab);
  matvec(w.output.empty() ? w.tok : w.output, {}, tmp.data(), E, s.n_vocab, logits.data());
  return logits;
}

}  // namespace zavo::gen
