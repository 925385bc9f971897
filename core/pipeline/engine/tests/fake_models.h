// A scripted model source for the engine's job machinery: scores are given per candidate text,
// calls can be delayed, stall, report progress or fail, and the clock is the test's.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/pipeline/engine/engine.h"

namespace zavo::testing {

// Waits for a condition that another thread makes true (never a measure of speed).
inline bool eventually(const std::function<bool()>& pred) {
  // A deadline, not a count of sleeps: on a loaded machine one sleep can take far longer.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < until) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return pred();
}

// One model on the scripted source (which reads no file).
inline EngineConfig scripted_config() {
  EngineConfig c;
  c.model_path = "/models/a.gguf";
  c.vocab_path = "/models/a.txt";
  c.threads = 2;
  c.small_threads = 0;
  return c;
}

// A clock the test moves by hand.
struct FakeClock {
  std::atomic<double> ms{1000000};
  void advance(double d) { ms = ms + d; }
};

struct Script {
  std::mutex mutex;
  std::condition_variable cv;
  std::map<std::string, double> scores;  // candidate text -> score; others score -3
  double per_token = 0;                  // when set, others score this per token instead
  int delay_ms = 0;                      // each score call sleeps this long
  // when set, a score call sleeps what this gives for its context instead
  std::function<int(const std::vector<int32_t>& context)> delay_for;
  std::atomic<bool> fail{false};         // score calls return false
  bool block = false;                    // score calls wait until unblocked (or aborted)
  std::atomic<bool> fail_load{false};
  bool block_load = false;               // loads wait until unblocked, or fail when stopped
  DecodeStats stats;                     // what every score call reports
  int loads = 0;
  int scores_run = 0;
  int prepares = 0;
  int generates = 0;
  int score_generates = 0;
  int resets = 0;
  int clones = 0;
  bool fail_clone = false;
  std::vector<std::vector<int32_t>> contexts;  // contexts of the score calls

  void unblock() {
    std::lock_guard<std::mutex> g(mutex);
    block = block_load = false;
    cv.notify_all();
  }
};

// One character per token: the vocabulary file is the list of texts.
inline Vocab fake_vocab() {
  Vocab v;
  const char* pieces[] = {"<pad>", "<unk>", "<s>", "今", "天", "气", "很", "好", "你", "们", "是", "的",
                          "a",     "b",     "c",   "d", "e", "f", "g", "h", "高"};
  for (const char* p : pieces) {
    v.index.emplace(p, static_cast<int32_t>(v.pieces.size()));
    v.pieces.push_back(p);
  }
  v.size = v.pieces.size();
  return v;
}

class FakeScorer : public Scorer {
 public:
  FakeScorer(std::shared_ptr<Script> script, ModelOptions options) : script_(std::move(script)), options_(options) {
    vocab_ = fake_vocab();
    identity_.name = options.model_path;
  }
  const Vocab& vocab() const override { return vocab_; }
  const ModelOptions& options() const override { return options_; }
  int32_t n_ctx_train() const override { return 128; }
  const ModelIdentity& identity() const override { return identity_; }
  bool prepare(const std::vector<int32_t>& context, DecodeStats* stats) override {
    std::lock_guard<std::mutex> g(script_->mutex);
    ++script_->prepares;
    held_ = context;
    return !script_->fail;
  }
  bool has_context(const std::vector<int32_t>& context) const override { return context == held_; }
  bool score(const std::vector<int32_t>& context, const std::vector<std::vector<int32_t>>& candidates,
             std::vector<double>* out, DecodeStats* stats) override {
    int delay;
    {
      std::unique_lock<std::mutex> g(script_->mutex);
      // the abort is polled, as the real model's callback polls it
      while (script_->block && !(abort_ && abort_->load())) script_->cv.wait_for(g, std::chrono::milliseconds(5));
      ++script_->scores_run;
      script_->contexts.push_back(context);
      delay = script_->delay_for ? script_->delay_for(context) : script_->delay_ms;
      *stats = script_->stats;
      if (script_->fail) return false;
    }
    if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    if (abort_ && abort_->load()) return false;
    if (ticks_) ticks_->fetch_add(1);
    out->clear();
    std::lock_guard<std::mutex> g(script_->mutex);
    for (const auto& c : candidates) {
      std::string text;
      for (int32_t t : c) text += vocab_.piece(t);
      auto it = script_->scores.find(text);
      const double other = script_->per_token != 0 ? script_->per_token * static_cast<double>(c.size()) : -3.0;
      out->push_back(it == script_->scores.end() ? other : it->second);
    }
    held_ = context;
    return true;
  }
  // word i scores -i
  bool generate(const std::vector<int32_t>& context, const std::vector<std::vector<int32_t>>& words, int32_t,
                std::vector<double>* out, DecodeStats*) override {
    {
      std::lock_guard<std::mutex> g(script_->mutex);
      ++script_->generates;
    }
    out->clear();
    for (size_t i = 0; i < words.size(); ++i) out->push_back(-static_cast<double>(i));
    held_ = context;
    return true;
  }
  bool score_generate(const std::vector<int32_t>& context, const std::vector<std::vector<int32_t>>& candidates,
                      const std::vector<std::vector<int32_t>>& words, int32_t beam, std::vector<double>* cand_out,
                      std::vector<double>* word_out, DecodeStats* stats) override {
    {
      std::lock_guard<std::mutex> g(script_->mutex);
      ++script_->score_generates;
    }
    return score(context, candidates, cand_out, stats) && generate(context, words, beam, word_out, stats);
  }
  bool supports_groups() const override { return false; }
  bool score_groups(const std::vector<ScoreGroup>&, std::vector<std::vector<double>>*, DecodeStats*) override {
    return false;
  }
  void reset() override {
    std::lock_guard<std::mutex> g(script_->mutex);
    ++script_->resets;
    held_.clear();
  }
  void set_abort(const std::atomic<bool>* abort, std::atomic<uint64_t>* ticks) override {
    abort_ = abort;
    ticks_ = ticks;
  }

  double weight = 0.5;

 private:
  std::shared_ptr<Script> script_;
  ModelOptions options_;
  Vocab vocab_;
  ModelIdentity identity_;
  std::vector<int32_t> held_;
  const std::atomic<bool>* abort_ = nullptr;
  std::atomic<uint64_t>* ticks_ = nullptr;
};

class FakeSource : public ModelSource {
 public:
  explicit FakeSource(std::shared_ptr<Script> script) : script_(std::move(script)) {}
  std::shared_ptr<Scorer> load(const ModelOptions& options, std::string* error) override {
    std::unique_lock<std::mutex> g(script_->mutex);
    ++script_->loads;
    last_options = options;
    gpu_loads.push_back(options.gpu);
    // a stopped load fails as a file that cannot be read does
    const auto stopped = [&] { return options.cancel && options.cancel->load(); };
    while (script_->block_load && !stopped()) script_->cv.wait_for(g, std::chrono::milliseconds(5));
    if (script_->fail_load || stopped()) {
      *error = "model unreadable: " + options.model_path;
      return nullptr;
    }
    return std::make_shared<FakeScorer>(script_, options);
  }
  std::shared_ptr<Scorer> fuse(std::shared_ptr<Scorer> a, std::shared_ptr<Scorer> b, bool parallel,
                               std::string* error) override {
    fused_parallel = parallel;
    ++fusions;
    // the pair scores like model A; the test reads the weight it was given
    return a;
  }
  std::shared_ptr<Scorer> clone_context(Scorer& model, const ModelOptions& options, std::string* error) override {
    std::lock_guard<std::mutex> g(script_->mutex);
    ++script_->clones;
    if (script_->fail_clone) {
      *error = "no context";
      return nullptr;
    }
    return std::make_shared<FakeScorer>(script_, options);
  }
  double weight_a(const Scorer& fused) const override { return static_cast<const FakeScorer&>(fused).weight; }
  void set_weight_a(Scorer& fused, double weight) override {
    static_cast<FakeScorer&>(fused).weight = weight;
    ++weight_sets;
  }
  double warmup_ms(const Scorer&) const override { return 0; }
  double measure_decode_ms(Scorer& model) override { return model.options().gpu ? gpu_ms : cpu_ms; }
  DeviceProbe probe() const override { return device; }

  DeviceProbe device{false, "", "no_backend"};
  double gpu_ms = 0.5;
  double cpu_ms = 1.0;

  ModelOptions last_options;
  std::vector<bool> gpu_loads;  // the accelerated flag of every load, in order
  bool fused_parallel = false;
  int fusions = 0;
  int weight_sets = 0;

 private:
  std::shared_ptr<Script> script_;
};

}  // namespace zavo::testing
