#pragma once

#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <llama.h>

namespace zavo {

// Milliseconds since t0 on the steady clock.
inline double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Length of the common start of two token lists.
inline size_t common_prefix(const std::vector<int32_t>& a, const std::vector<int32_t>& b) {
  size_t n = std::min(a.size(), b.size()), i = 0;
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

// Owner of one llama batch.
class Batch {
 public:
  Batch(int32_t n_tokens, int32_t n_seq_max) : b_(llama_batch_init(n_tokens, 0, n_seq_max)) {}
  ~Batch() { llama_batch_free(b_); }
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;
  llama_batch& get() { return b_; }
  void add(llama_token token, llama_pos pos, llama_seq_id seq, bool logits) {
    const int32_t i = b_.n_tokens++;
    b_.token[i] = token;
    b_.pos[i] = pos;
    b_.n_seq_id[i] = 1;
    b_.seq_id[i][0] = seq;
    b_.logits[i] = logits;
  }
  // one token entry shared by several sequences (identical cells for all of them)
  void add(llama_token token, llama_pos pos, const llama_seq_id* seqs, int32_t n_seqs, bool logits) {
    const int32_t i = b_.n_tokens++;
    b_.token[i] = token;
    b_.pos[i] = pos;
    b_.n_seq_id[i] = n_seqs;
    for (int32_t k = 0; k < n_seqs; ++k) b_.seq_id[i][k] = seqs[k];
    b_.logits[i] = logits;
  }

 private:
  llama_batch b_;
};

// 8 hex digits of the SHA-256 of the whole file; takes the stream over and closes it; "" on failure.
std::string hash_prefix(FILE* file);
// A metadata value read through a 128-byte buffer, or "".
std::string meta(const llama_model* model, const char* key);
// Log of the sum of exp(v - max) in double precision; writes max (never below -1e30) and the sum.
double log_normalizer(const float* values, size_t n, float* max_out, double* log_sum_out);

}  // namespace zavo
