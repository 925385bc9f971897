#pragma once

#include <atomic>
#include <cstdint>
#include <future>
#include <string>
#include <vector>

#include "core/inference/vocab.h"

namespace zavo {

struct ModelOptions {
  bool from_handle = false;   // open the file as a stream; only then is the identity filled
  std::string model_path;
  std::string vocab_path;
  int32_t n_threads = 4;
  int32_t max_candidates = 16;
  int32_t gen_beam = 0;       // 0 disables generation
  int32_t n_slots = 2;
  int32_t max_cand_tokens = 12;
  bool repack = false;        // CPU weight repacking with the weight cache; ignored with gpu
  bool merge_prefixes = true;
  bool prefix_reuse = true;
  bool kv_unified = true;     // required for group slots
  bool own_threadpool = true;
  int32_t poll = 0;           // 0..100
  int32_t small_threads = 4;
  int32_t small_batch = 4;
  int32_t group_slots = 0;    // 0 means 16
  int32_t ctx_hint = 0;       // expected context length; 0 sizes for training-length contexts
  bool gpu = false;
  const std::atomic<bool>* cancel = nullptr;
};

// Counters are added to, never reset, by the model.
struct DecodeStats {
  double ctx_ms = 0;
  double cand_ms = 0;
  int32_t ctx_tokens = 0;
  int32_t cand_tokens = 0;
  int32_t decode_calls = 0;
  bool ctx_hit = false;
  bool ctx_reused = false;
};

struct ScoreGroup {
  const std::vector<int32_t>* context = nullptr;
  const std::vector<std::vector<int32_t>>* candidates = nullptr;
};

struct ModelIdentity {
  std::string name;
  int32_t n_layer = 0;
  int32_t n_vocab = 0;
  std::shared_future<std::string> fingerprint;  // 8 hex digits of the file's SHA-256, or ""
};

inline constexpr double kNotScored = -1e10;

// The one interface through which the engine uses a language model; one thread at a time.
class Scorer {
 public:
  virtual ~Scorer() = default;
  virtual const Vocab& vocab() const = 0;
  virtual const ModelOptions& options() const = 0;
  virtual int32_t n_ctx_train() const = 0;
  virtual const ModelIdentity& identity() const = 0;
  virtual bool prepare(const std::vector<int32_t>& context, DecodeStats* stats) = 0;
  virtual bool has_context(const std::vector<int32_t>& context) const = 0;
  virtual bool score(const std::vector<int32_t>& context, const std::vector<std::vector<int32_t>>& candidates,
                     std::vector<double>* out, DecodeStats* stats) = 0;
  virtual bool generate(const std::vector<int32_t>& context, const std::vector<std::vector<int32_t>>& words,
                        int32_t beam, std::vector<double>* out, DecodeStats* stats) = 0;
  virtual bool score_generate(const std::vector<int32_t>& context,
                              const std::vector<std::vector<int32_t>>& candidates,
                              const std::vector<std::vector<int32_t>>& words, int32_t beam,
                              std::vector<double>* cand_out, std::vector<double>* word_out,
                              DecodeStats* stats) = 0;
  virtual bool supports_groups() const = 0;
  virtual bool score_groups(const std::vector<ScoreGroup>& groups, std::vector<std::vector<double>>* out,
                            DecodeStats* stats) = 0;
  virtual void reset() = 0;
  virtual void set_abort(const std::atomic<bool>* abort, std::atomic<uint64_t>* ticks) = 0;
};

}  // namespace zavo
