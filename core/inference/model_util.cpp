/*
 * Stateless helpers for a model and its file: a short fingerprint of the file, a metadata lookup,
 * and the two numbers needed to turn logits into log probabilities.
 */
#include "core/inference/model_util.h"

#include <sodium.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace zavo {

std::string hash_prefix(FILE* file) {
  if (!file) return {};
  std::string out;
  crypto_hash_sha256_state st;
  crypto_hash_sha256_init(&st);
  bool ok = fseek(file, 0, SEEK_SET) == 0;
  std::vector<unsigned char> buf(32768);
  while (ok) {
    size_t got = fread(buf.data(), 1, buf.size(), file);
    if (got > 0) crypto_hash_sha256_update(&st, buf.data(), got);
    // A short read means either end of file or an error, and only ferror tells the two apart.
    if (got < buf.size()) {
      ok = !ferror(file);
      break;
    }
  }
  fclose(file);
  if (!ok) return {};
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&st, digest);
  static const char* hex = "0123456789abcdef";
  for (int i = 0; i < 4; ++i) {
    out.push_back(hex[digest[i] >> 4]);
    out.push_back(hex[digest[i] & 15]);
  }
  return out;
}

std::string meta(const llama_model* model, const char* key) {
  char buf[128];
  int32_t n = llama_model_meta_val_str(model, key, buf, sizeof buf);
  if (n < 0) return {};
  return std::string(buf);
}

// Subtracting the maximum first keeps exp from overflowing, so callers must subtract both outputs:
// value - max - log sum. For {1, 1} the max is 1 and the log sum is ln 2, which gives -0.693 for
// each entry. With n = 0 the result is -infinity.
double log_normalizer(const float* values, size_t n, float* max_out, double* log_sum_out) {
  float m = -1e30f;
  for (size_t i = 0; i < n; ++i) m = std::max(m, values[i]);
  double total = 0;
  for (size_t i = 0; i < n; i += 512) {
    double chunk = 0;
    const size_t end = std::min(n, i + 512);
    for (size_t j = i; j < end; ++j) chunk += std::exp(static_cast<double>(values[j]) - m);
    total += chunk;
  }
  const double l = std::log(total);
  if (max_out) *max_out = m;
  if (log_sum_out) *log_sum_out = l;
  return l;
}

}  // namespace zavo
