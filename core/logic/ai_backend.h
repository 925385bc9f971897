#pragma once

// The interface through which the reranking logic reaches a language-model backend. The logic holds
// a plain non-owning pointer, which may be null (every AI feature is then off). No operation
// throws: failures come back in the outcome's ok/state and reason.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace zavo::logic {

struct ScoreOutcome {
  bool ok = false;
  std::string reason;  // a status word, "unsupported" or "not_tried"; empty on success
  std::vector<std::string> ranking;  // best first
  std::unordered_map<std::string, double> scores;
};

struct AsyncScoreOutcome {
  int32_t state = 2;  // 0 ready, 1 queued by the engine ("queued"), 2 not scored
  std::string reason;
  std::vector<std::string> ranking;
  std::unordered_map<std::string, double> scores;
};

struct GenWord {
  std::string text;
  double score = 0;
  int32_t id = 0;  // 1-based position in the engine's generation list
};

struct GenOutcome {
  bool ok = false;
  std::string reason;
  std::vector<GenWord> words;
};

struct ScoreGenOutcome {
  bool ok = false;
  std::string reason = "not_tried";
  std::vector<std::string> ranking;
  std::unordered_map<std::string, double> scores;
  bool gen_ok = false;
  std::string gen_reason = "not_tried";
  std::vector<GenWord> words;
};

struct PathScore {
  std::string text;
  double score = 0;
};

struct MixedOutcome {
  bool ok = false;
  std::string reason;
  std::vector<PathScore> paths;
  std::optional<double> margin;
};

struct TypoOutcome {
  bool ok = false;
  std::string reason;
  std::string text;       // sentence read from the corrected keys
  double base_score = 0;  // score of the keys as typed; usable outcomes have it above 0
  std::optional<double> e_score;
  std::optional<double> h_score;
};

struct LookupRequest {
  int64_t id = 0;
  std::string text;
  int32_t pos = 0;  // character position in text
};

// Decoder weights for mixed input; an empty optional keeps the backend's default.
struct MixedOptions {
  std::optional<double> dict_letter;
  std::optional<double> unk_letter;
  std::optional<double> edge;
  std::optional<double> cap_pinyin;
  std::optional<double> case_variant;
  std::optional<double> lower_extra;
  std::optional<int32_t> ctx_mode;
  bool lower = false;
  bool ambiguous = false;
};

// A configuration change; empty optionals mean no change.
struct BackendConfig {
  std::optional<std::string> model;
  std::optional<std::string> vocab;
  std::optional<int32_t> threads;
  std::optional<int32_t> n_seq;
  std::optional<std::string> lexicon_dir;
  std::optional<std::string> user_dir;
  std::optional<int32_t> gen_beam;
  int32_t idle_unload_sec = 0;  // always applied
  std::optional<std::string> model_b;
  std::optional<std::string> vocab_b;
  std::optional<double> weight_a;
  std::optional<int32_t> schedule;
  std::optional<bool> hw_accel;
};

class AiBackend {
 public:
  virtual ~AiBackend() = default;

  virtual bool has_generate() const { return false; }
  virtual bool has_score_gen() const { return false; }
  virtual bool has_lattice() const { return false; }
  virtual bool has_mixed() const { return false; }
  // Changes whenever typo results the caller cached become stale.
  virtual int32_t typo_generation() const { return 0; }
  virtual void release_typo() {}
  // Asks the backend to get typo decoding ready.
  virtual void want_typo() {}
  virtual bool has_typo() const { return false; }
  virtual bool has_word_freq() const { return false; }
  virtual bool is_daemon() const { return false; }
  virtual bool has_fix_note() const { return false; }
  virtual bool has_lookup() const { return false; }
  // llm_context can supply context text.
  virtual bool has_host_context() const { return false; }
  virtual int32_t context_chars() const { return 0; }

  // `extended` selects the backend's second, longer budget.
  virtual ScoreOutcome score(const std::string& context, const std::vector<std::string>& cands,
                             bool extended) = 0;
  virtual AsyncScoreOutcome score_async(const std::string& context,
                                        const std::vector<std::string>& cands,
                                        const std::string& code, bool queue);
  virtual GenOutcome generate(const std::string& context, const std::string& code, int32_t k,
                              bool extended);
  virtual ScoreGenOutcome score_gen(const std::string& context,
                                    const std::vector<std::string>& cands, const std::string& code,
                                    int32_t k, int32_t mode);
  virtual std::optional<std::vector<PathScore>> lattice(const std::string& context,
                                                        const std::string& code, int32_t beam,
                                                        int32_t homophones, int32_t budget_ms,
                                                        int32_t abbrev, bool async);
  virtual MixedOutcome mixed(const std::string& context, const std::string& input, int32_t beam,
                             int32_t homophones, int32_t budget_ms, const MixedOptions& options,
                             bool async);
  // top_text: the current first candidate when it spans the whole input, else empty.
  virtual TypoOutcome typo(const std::string& context, const std::string& input, int32_t beam,
                           int32_t beam_corr, int32_t homophones, int32_t budget_ms, int32_t keep,
                           const std::string& top_text);
  virtual std::optional<int32_t> word_freq(const std::string& text);
  virtual bool prepare(const std::string& context) = 0;
  virtual bool is_ready() = 0;
  // Marks the model as in use.
  virtual void touch() {}
  // A JSON object.
  virtual std::string status() { return "{}"; }
  // Whether the whole code has the form the ECMAScript pattern describes (empty: always). Shared
  // by every backend; not meant to be replaced.
  virtual bool match_code(const std::string& pattern, const std::string& code);
  virtual double budget_ms() const { return 40.0; }
  virtual void set_budget_ms(double ms) {}
  // Calls that ended in the engine's timeout status.
  virtual int64_t timeouts() const { return 0; }
  virtual void apply_config(const BackendConfig& config) {}
  virtual int32_t n_seq_max() const { return 11; }
  virtual std::optional<std::string> llm_context() { return std::nullopt; }
  virtual void kick_context() {}
  virtual void edit_reset_context() {}
  virtual void invalidate_context() {}
  // The foreground application changed since the last call.
  virtual bool fg_changed() { return false; }
  virtual bool click_happened() { return false; }
  virtual bool has_set_enabled() const { return false; }
  virtual void set_enabled(bool on) {}
  virtual bool has_screen_off() const { return false; }
  virtual void screen_off(bool off) {}
  virtual void fix_note(const std::optional<std::string>& text,
                        const std::vector<std::string>& notes, bool promoted) {}
  virtual std::optional<LookupRequest> lookup_take() { return std::nullopt; }
  virtual void lookup_put(int64_t id, std::optional<int32_t> first, std::optional<int32_t> second,
                          const std::vector<std::string>& texts) {}
};

}  // namespace zavo::logic
