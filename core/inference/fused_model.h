/*
 * Declares a scorer that hides two models behind the single-model interface. create is the only
 * way to build one, since it sets up the vocabulary, the translation maps and, if wanted, the
 * helper thread. After that every request goes through translation, run2 and mix. There is one
 * task slot for the helper, so run one operation at a time on an object.
 */
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/inference/scorer.h"
#include "core/inference/vocab.h"
#include "core/inference/zavo_model.h"

namespace zavo {

// Two models run as one scorer: every score is weight_a * a + weight_b * b over the union of their
// vocabularies. With a helper thread, model b's half of each operation runs beside model a's.
class FusedModel : public Scorer {
 public:
  // Returns null, with error filled if given, when a model is missing. The helper is started only
  // if parallel is set and a and b are different objects.
  static std::unique_ptr<FusedModel> create(std::shared_ptr<ZavoModel> a, std::shared_ptr<ZavoModel> b,
                                            bool parallel, std::string* error);
  ~FusedModel() override;

  // Limits w to 0..1 and sets the other weight to 1 - w.
  void set_weight_a(double w);
  // Fault injection for tests: the half (1 model A, 2 model B) that throws in every call; 0 none.
  void set_fault_half(int half) { fault_half_ = half; }
  double weight_a() const { return weight_a_; }
  double weight_b() const { return weight_b_; }
  // Indexed by union id, giving the id in that model's own vocabulary.
  const std::vector<int32_t>& map_a() const { return map_a_; }
  const std::vector<int32_t>& map_b() const { return map_b_; }
  bool a_direct() const { return a_direct_; }
  bool b_direct() const { return b_direct_; }

  static std::vector<int32_t> map_seq(const std::vector<int32_t>& seq, const std::vector<int32_t>& map,
                                      bool direct);
  std::vector<std::vector<int32_t>> to_a(const std::vector<std::vector<int32_t>>& seqs) const;
  std::vector<std::vector<int32_t>> to_b(const std::vector<std::vector<int32_t>>& seqs) const;

  // Scorer
  const Vocab& vocab() const override { return vocab_; }
  // Model a's options stand for the pair; b's are not consulted.
  const ModelOptions& options() const override { return a_->options(); }
  // Mapping keeps the length of a context, so it has to fit the shorter of the two limits.
  int32_t n_ctx_train() const override { return std::min(a_->n_ctx_train(), b_->n_ctx_train()); }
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
  bool supports_groups() const override { return a_->supports_groups() && b_->supports_groups(); }
  bool score_groups(const std::vector<ScoreGroup>& groups, std::vector<std::vector<double>>* out,
                    DecodeStats* stats) override;
  void reset() override;
  void set_abort(const std::atomic<bool>* abort, std::atomic<uint64_t>* ticks) override;

 private:
  FusedModel() = default;
  void run2(const std::function<void()>& first, const std::function<void()>& second);
  void helper_main();
  void merge_stats(const DecodeStats& a, const DecodeStats& b, DecodeStats* out) const;
  double mix(double a, double b) const;

  // Shared ownership: the models may also be held elsewhere, and both pointers may name the same
  // one.
  std::shared_ptr<ZavoModel> a_;
  std::shared_ptr<ZavoModel> b_;
  Vocab vocab_;
  std::vector<int32_t> map_a_;
  std::vector<int32_t> map_b_;
  bool a_direct_ = false;
  bool b_direct_ = false;
  double weight_a_ = 0.5;
  double weight_b_ = 0.5;
  ModelIdentity identity_;
  // Not joinable when the halves run in turn; run2, merge_stats and the destructor decide by that.
  std::thread helper_;
  // Guards task_, done_, stop_ and task_error_.
  std::mutex lock_;
  // Serves both directions, new work for the helper and completion for the caller, hence
  // notify_all and a re-check by each waiter.
  std::condition_variable wake_;
  // Borrowed from the caller of run2, valid only until done_ is set.
  const std::function<void()>* task_ = nullptr;
  bool done_ = false;
  bool stop_ = false;
  // Carries an exception out of the helper, where it would otherwise end the process, to the
  // caller, who rethrows it.
  std::exception_ptr task_error_;
  std::atomic<int> fault_half_{0};
};

}  // namespace zavo
