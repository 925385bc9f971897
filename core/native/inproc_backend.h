// The AI backend that runs the model inside this process: every operation forwards to the shared
// candidate engine and turns its result into the reranking logic's outcome records.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/logic/ai_backend.h"

namespace zavo {
class Engine;
struct TypoOptions;
}

namespace zavo::input {

class InprocBackend : public logic::AiBackend {
 public:
  static constexpr size_t kMaxCandidates = 64;
  static constexpr double kExtendedBudgetMs = 70;

  // `engine` null: the shared engine.
  explicit InprocBackend(Engine* engine = nullptr);

  // The typo lattice's options for a typo request keeping `max_typo_words` corrections per span.
  static TypoOptions typo_options(int32_t max_typo_words);

  bool has_generate() const override { return true; }
  bool has_score_gen() const override { return true; }
  bool has_lattice() const override { return true; }
  bool has_mixed() const override { return true; }
  void want_typo() override;
  bool has_typo() const override { return true; }
  bool has_word_freq() const override { return true; }
  bool has_host_context() const override { return true; }
  int32_t context_chars() const override;

  logic::ScoreOutcome score(const std::string& context, const std::vector<std::string>& cands,
                            bool extended) override;
  logic::AsyncScoreOutcome score_async(const std::string& context,
                                       const std::vector<std::string>& cands,
                                       const std::string& code, bool queue) override;
  logic::GenOutcome generate(const std::string& context, const std::string& code, int32_t k,
                             bool extended) override;
  logic::ScoreGenOutcome score_gen(const std::string& context,
                                   const std::vector<std::string>& cands, const std::string& code,
                                   int32_t k, int32_t mode) override;
  std::optional<std::vector<logic::PathScore>> lattice(const std::string& context,
                                                       const std::string& code, int32_t beam,
                                                       int32_t homophones, int32_t budget_ms,
                                                       int32_t abbrev, bool async) override;
  logic::MixedOutcome mixed(const std::string& context, const std::string& input, int32_t beam,
                            int32_t homophones, int32_t budget_ms,
                            const logic::MixedOptions& options, bool async) override;
  logic::TypoOutcome typo(const std::string& context, const std::string& input, int32_t beam,
                          int32_t beam_corr, int32_t homophones, int32_t budget_ms, int32_t keep,
                          const std::string& top_text) override;
  std::optional<int32_t> word_freq(const std::string& text) override;
  bool prepare(const std::string& context) override;
  bool is_ready() override;
  void touch() override;
  std::string status() override;
  double budget_ms() const override { return budget_ms_.load(); }
  void set_budget_ms(double ms) override { budget_ms_.store(ms); }
  int64_t timeouts() const override { return static_cast<int64_t>(timeouts_.load()); }
  void apply_config(const logic::BackendConfig& config) override;
  int32_t n_seq_max() const override;
  std::optional<std::string> llm_context() override;
  void kick_context() override;
  void edit_reset_context() override;
  void invalidate_context() override;
  bool fg_changed() override;
  bool click_happened() override;

 private:
  Engine& engine() const;
  void count_timeout(bool timed_out);
  std::unordered_map<std::string, double> last_scores() const;
  void keep_last(const std::vector<std::string>& words, const std::vector<double>& scores);

  Engine* const engine_;
  std::atomic<double> budget_ms_{60};
  // Written from every session's thread.
  std::atomic<uint64_t> timeouts_{0};
  mutable std::mutex mutex_;
  std::vector<std::string> last_words_;
  std::vector<double> last_scores_;
};

// The process's one backend, made on first use.
InprocBackend& inproc_backend();
// Sets the event log's directory.
void inproc_set_log_dir(const std::string& dir);
// Installs the writer of "zavo_lumeric_status.json" in `dir` (the user data directory); empty
// installs none.
void inproc_set_status_dir(const std::string& dir);
// The words ordered by descending score, ties in input order.
std::vector<std::string> ranking_of(const std::vector<std::string>& words,
                                    const std::vector<double>& scores);
// Writes `text` and a newline to `path` through a temporary file; false on any failure.
bool write_status_file(const std::string& path, const std::string& text);

}  // namespace zavo::input
