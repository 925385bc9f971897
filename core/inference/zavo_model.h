#pragma once

#include <sys/types.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/inference/scorer.h"

struct llama_model;
struct llama_context;
struct llama_batch;
struct ggml_threadpool;

namespace zavo {

// Whether the last decode on this thread was stopped by its abort flag: llama.cpp's error lines
// for such a decode are expected, not faults. Each decode of a model clears it first.
bool decode_aborted_on_purpose();
void clear_decode_abort();

// Tests: called from every progress report of a load that has a stop flag, with that flag, so
// that a row can hold a real load in progress until it is stopped. Unset in the product.
using LoadProgressHook = void (*)(const std::atomic<bool>& stop);
void set_load_progress_hook(LoadProgressHook hook);

class PrefixTree;

// One GGUF model of the "gpt2" family with one inference context sized for a fixed plan of cached
// contexts (slots) and scratch sequences.
class ZavoModel : public Scorer {
 public:
  static constexpr double kNotReached = -1e30;

  struct ContextSlot {
    int32_t seq = 0;
    std::vector<int32_t> tokens;
    std::vector<float> logits;  // output after the last token
    uint64_t last_used = 0;
    bool valid = false;
  };

  struct ContextLayout {
    int32_t slots = 0;
    int32_t group_slots = 0;
    int32_t n_seq = 0;
    uint32_t n_ctx = 0;
    int32_t n_batch = 0;
    // cells the group slots may hold together, or 0 when they are not limited
    int32_t group_cells = 0;
  };

  static std::unique_ptr<ZavoModel> load(const ModelOptions& options, std::string* error);
  static ContextLayout plan_context(const ModelOptions& options, int32_t n_ctx_train);
  static int32_t select_threads(const ModelOptions& options, int32_t n_tokens);

  ~ZavoModel() override;
  std::unique_ptr<ZavoModel> clone_context(const ModelOptions& options, bool share_threadpool,
                                           std::string* error) const;
  double measure_decode_ms();
  double warmup_ms() const { return warmup_ms_; }

  // Scorer
  const Vocab& vocab() const override { return vocab_; }
  const ModelOptions& options() const override { return options_; }
  int32_t n_ctx_train() const override { return n_ctx_train_; }
  const ModelIdentity& identity() const override { return identity_; }
  bool prepare(const std::vector<int32_t>& context, DecodeStats* stats) override;
  bool has_context(const std::vector<int32_t>& context) const override;
  bool score(const std::vector<int32_t>& context, const std::vector<std::vector<int32_t>>& candidates,
             std::vector<double>* out, DecodeStats* stats) override;
  bool generate(const std::vector<int32_t>& context, const std::vector<std::vector<int32_t>>& words,
                int32_t beam, std::vector<double>* out, DecodeStats* stats) override;
  bool score_generate(const std::vector<int32_t>& context, const std::vector<std::vector<int32_t>>& candidates,
                      const std::vector<std::vector<int32_t>>& words, int32_t beam,
                      std::vector<double>* cand_out, std::vector<double>* word_out,
                      DecodeStats* stats) override;
  bool supports_groups() const override { return options_.kv_unified && !groups_.empty(); }
  bool score_groups(const std::vector<ScoreGroup>& groups, std::vector<std::vector<double>>* out,
                    DecodeStats* stats) override;
  void reset() override;
  void set_abort(const std::atomic<bool>* abort, std::atomic<uint64_t>* ticks) override;

  // Runs two halves to completion before returning, in parallel or one after the other.
  using RunBoth = std::function<void(const std::function<void()>&, const std::function<void()>&)>;
  // Beam search over two models at once, ranked by weight_a * a + weight_b * b; words in union ids.
  static bool generate_pair(ZavoModel& a, ZavoModel& b, const std::vector<int32_t>& context_a,
                            const std::vector<int32_t>& context_b, const std::vector<std::vector<int32_t>>& words,
                            const std::vector<int32_t>& map_a, const std::vector<int32_t>& map_b, int32_t beam,
                            double weight_a, double weight_b, const RunBoth& run_both, std::vector<double>* out,
                            DecodeStats* stats);

  // decoding primitives shared by the scoring and generation operations
  int32_t decode_batch(const llama_batch& batch);
  int32_t acquire_seq();
  void release_seq(int32_t seq);
  int32_t ensure_context(const std::vector<int32_t>& tokens, DecodeStats* stats);

  // introspection for tests and tools
  const std::vector<ContextSlot>& slots() const { return slots_; }
  const std::vector<ContextSlot>& groups() const { return groups_; }
  size_t free_seq_count() const { return free_seqs_.size(); }
  int32_t active_threads() const { return active_threads_; }
  int32_t n_vocab() const { return n_vocab_; }
  llama_context* context() const { return ctx_; }
  const ContextLayout& layout() const { return layout_; }

 private:
  ZavoModel() = default;
  bool init_context(const ZavoModel* source, std::string* error);
  bool warmup();
  void fill_free_seqs();
  static bool abort_poll(void* self);

  // One batch row; its sequence ids are seqs[seq_at .. seq_at + seq_n).
  struct Row {
    int32_t token;
    int32_t pos;
    int32_t seq_at;
    int32_t seq_n;
    bool output;
  };
  // A candidate tree being walked: its scores and the length of the context it continues.
  struct Walk {
    const PrefixTree* tree;
    std::vector<double>* node_score;
    int32_t ctx_len;
  };
  // A node whose token is yet to be decoded in seq, which holds the context and the node's ancestors.
  struct Record {
    int32_t walk;
    int32_t node;
    int32_t seq;
  };
  // Decodes rows in order, in pieces that fit the context's batch; take(row, logits) sees every output.
  bool decode_rows(const std::vector<Row>& rows, const std::vector<int32_t>& seqs,
                   const std::function<bool(size_t, const float*)>& take, int32_t* decodes);
  void score_children(const Walk& w, int32_t node, const float* logits) const;
  // Decodes each record's node token in its sequence and scores the node's children.
  bool decode_level(const std::vector<Walk>& walks, const std::vector<Record>& level, DecodeStats* stats);
  // Hands the record's sequence to its first child with children, fresh copies to the others.
  bool advance(const std::vector<Walk>& walks, const std::vector<Record>& level, std::vector<Record>* next);
  // Decodes the frontier level by level until every branch has ended.
  bool walk_levels(const std::vector<Walk>& walks, std::vector<Record> frontier, DecodeStats* stats);
  bool fit_group_cells(size_t len, const std::vector<char>& in_use, std::vector<size_t>* cells);
  bool score_groups_chunk(const std::vector<ScoreGroup>& groups, size_t first, size_t end,
                          std::vector<std::vector<double>>* out, DecodeStats* stats);
  bool token_ok(int32_t t) const { return t >= 0 && t < n_vocab_; }
  // How many candidate tokens fit after a context of ctx_len tokens (below 1 when none do).
  int32_t cand_depth(size_t ctx_len) const {
    return std::min(n_ctx_train_ - static_cast<int32_t>(ctx_len), options_.max_cand_tokens);
  }
  // Whether the first limit tokens of seq (all of a shorter one) are inside the vocabulary.
  bool tokens_ok(const std::vector<int32_t>& seq, int32_t limit) const;

  ModelIdentity identity_;
  std::vector<ContextSlot> groups_;
  ModelOptions options_;
  bool gpu_active_ = false;
  double warmup_ms_ = 0;
  Vocab vocab_;
  std::shared_ptr<llama_model> model_;
  llama_context* ctx_ = nullptr;
  std::shared_ptr<ggml_threadpool> threadpool_;
  std::vector<pid_t> pool_threads_;
  int32_t active_threads_ = 0;
  int32_t n_vocab_ = 0;
  int32_t n_ctx_train_ = 0;
  const std::atomic<bool>* abort_flag_ = nullptr;
  std::atomic<uint64_t>* ticks_ = nullptr;
  std::vector<ContextSlot> slots_;
  std::vector<int32_t> free_seqs_;
  uint64_t clock_ = 0;
  ContextLayout layout_;
};

}  // namespace zavo
