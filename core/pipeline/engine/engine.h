// The candidate engine: the loaded model (one or a fused pair), the one worker thread that makes
// every model call, and the queue of jobs that callers wait on with a time budget.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/support/result_cache.h"
#include "core/inference/scorer.h"
#include "core/lexicon/lexicon.h"
#include "core/pipeline/engine/engine_types.h"
#include "core/pipeline/engine/hw_accel.h"
#include "core/pipeline/engine/model_source.h"

namespace zavo {

class LexiconSnapshot;
struct ModelBinding;
namespace decode {
struct Pace;
// What a model call of one kind of decode costs: ms = fixed + per token × tokens, fitted over
// recent calls (sums that fade, so that the fit follows the machine).
struct PaceRates {
  double n = 0, x = 0, y = 0, xx = 0, xy = 0;
  void add(double tokens, double ms) {
    constexpr double kFade = 0.95;
    n = n * kFade + 1;
    x = x * kFade + tokens;
    y = y * kFade + ms;
    xx = xx * kFade + tokens * tokens;
    xy = xy * kFade + tokens * ms;
  }
  bool known() const { return n > 0 && y > 0; }
  double ms_for(double tokens, double calls) const;
};
// The rates of one kind of decode, and how many runs in a row they turned away before any call:
// such runs teach nothing, so past a few of them the next is made to try a step (a probe).
struct PaceMemory {
  PaceRates rates;
  int refused = 0;
};
}  // namespace decode

// Lexicon words ranked by the model as continuations of the context.
struct GenResult {
  ScoreStatus status = ScoreStatus::error;
  std::vector<std::string> words;
  std::vector<double> scores;
  std::vector<int> ids;  // 1-based position among the job's encoded words
  unsigned matched = 0;
  bool cached = false;
  bool waited_on_others = false;  // as in ScoreResult
};

struct ScoreGenResult {
  ScoreResult score;
  GenResult gen;
  bool score_attempted = false;
  bool gen_attempted = false;
};

enum class ScoreGenMode : int { shared = 0, sequential = 1 };

struct LatticeResult {
  ScoreStatus status = ScoreStatus::error;
  std::vector<std::string> paths;  // best first
  std::vector<double> scores;
  bool cached = false;
  bool waited_on_others = false;  // as in ScoreResult
};

struct MixedResult {
  ScoreStatus status = ScoreStatus::error;
  std::vector<std::string> paths;
  std::vector<double> scores;
  bool english_found = false;
  double english_score = 0;
};

struct TypoResult {
  ScoreStatus status = ScoreStatus::error;
  std::vector<std::string> paths;  // the input as typed, best first
  std::vector<double> scores;
  std::string typo_text;           // best sentence with one corrected word; empty for none
  double typo_score = 0;
  float typo_penalty = 0;
  double lm_margin = 0;
  bool has_lm_margin = false;
  double target_margin = 0;
  bool has_target_margin = false;
};

// Signature of the lexicon's files: equal texts mean unchanged files.
std::string lexicon_signature(const std::string& lexicon_dir, const std::string& user_dir);

class Engine {
 public:
  using SteadyTime = std::chrono::steady_clock::time_point;

  struct Options {
    std::shared_ptr<ModelSource> models;  // null: the llama.cpp runtime
    std::function<double()> now_ms;       // null: the wall clock in milliseconds
    // Shutdown waits this long for a busy worker before it detaches it; 0 waits without limit.
    double detach_after_ms = 0;
  };

  struct PoolEntry {
    std::string key;
    std::shared_ptr<Scorer> model;
  };

  // Payload of job kinds that the scoring run does not know (lattice and typo decodes).
  struct JobExtra {
    virtual ~JobExtra() = default;
  };

  struct ScoreJob {
    std::vector<int32_t> ctx_tokens;
    std::vector<std::vector<int32_t>> cand_tokens;
    std::vector<std::string> candidates;
    std::string cache_key;
    SteadyTime enqueued_at{};
    std::condition_variable cv;
    bool done = false;
    bool abandoned = false;
    bool async = false;
    bool ok = false;
    std::vector<double> scores;
    bool is_lattice = false;
    std::string lexicon_key;
    std::string request_key;
    std::vector<std::string> result_texts;
    SteadyTime requested_at{};
    std::vector<uint8_t> oov;
    bool is_generate = false;
    int32_t beam = 0;
    int32_t top_k = 0;
    std::shared_ptr<const Vocab> vocab;
    std::shared_ptr<ScoreJob> linked_job;  // a generation job computed in the same model call
    std::shared_ptr<ScoreJob> companion;
    int miss_class = -1;
    int32_t est_decodes = 0;
    int32_t est_tokens = 0;
    double est_ms = 0;
    double fusion_weight = 1.0;
    uint64_t generation = 0;
    bool background = false;
    bool is_typo = false;
    std::shared_ptr<JobExtra> extra;  // lattice and typo jobs
    SteadyTime started_at{};          // when the worker began it; the epoch while it is queued
  };
  using JobPtr = std::shared_ptr<ScoreJob>;

  enum class PrepState { queued = 0, replaced = 1, ready = 2, failed = 3 };
  struct PrepRec {
    std::vector<int32_t> tokens;
    double time = 0;
    PrepState state = PrepState::queued;
    bool from_score = false;
  };

  struct FaultInjection {
    double stall_ms = 0;
    bool honor_abort = true;
    bool heartbeat = false;
    int fused_half_throws = 0;  // 1 or 2: that half of a fused pair throws in every call
  };

  struct PendingGpuSwap {
    uint64_t generation = 0;
    std::shared_ptr<Scorer> scorer;
    Scorer* fused_view = nullptr;
    std::vector<PoolEntry> pool;
    HwAccelState state;
    bool accepted = false;
  };

  Engine();
  explicit Engine(Options options);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // configuration and state
  void set_config(const EngineConfig& config);
  void set_enabled(bool on);
  void touch();
  EngineConfig config();
  EngineState state();
  bool is_ready();
  bool enabled();
  EngineStats stats();
  ModelIdentity model_identity();
  std::string status_fields();
  std::string fusion_status_json();
  HwAccelState hw_accel_state();

  // scoring
  ScoreResult score(const std::string& context, const std::vector<std::string>& candidates, int64_t budget_ms);
  ScoreResult score_async(const std::string& context, const std::vector<std::string>& candidates, bool enqueue);
  ScoreResult score_quiet(const std::string& context, const std::vector<std::string>& candidates,
                          int64_t budget_ms);
  bool prepare(const std::string& context);
  void drop_background_jobs();

  // lexicon
  void set_lexicon_dir(const std::string& lexicon_dir, const std::string& user_dir);
  void refresh_lexicon();
  int word_weight(const std::string& word);
  std::vector<std::string> homophones(const std::string& word, size_t count);
  void sync_wait_lexicon();
  // The snapshot jobs read now (null without a lexicon).
  std::shared_ptr<const LexiconSnapshot> lexicon_snapshot();

  // generation and decoding over the lexicon
  GenResult generate(const std::string& context, const std::string& input, int count, int64_t budget_ms);
  ScoreGenResult score_gen(const std::string& context, const std::vector<std::string>& candidates,
                           const std::string& input, int count, ScoreGenMode mode, int64_t budget_ms);
  LatticeResult lattice_decode(const std::string& context, const std::string& input, int beam, int span_words,
                               int64_t budget_ms, int span_words_wide, WaitPolicy policy = WaitPolicy::normal);
  MixedResult mixed_decode(const std::string& context, const std::string& input, int beam, int span_words,
                           int64_t budget_ms, const MixedOptions& options, WaitPolicy policy = WaitPolicy::normal);
  TypoResult typo_decode(const std::string& context, const std::string& input, int beam, int typo_beam,
                         int span_words, int64_t budget_ms, const TypoOptions& options,
                         WaitPolicy policy = WaitPolicy::normal, const std::string& target = "");
  void want_typo();
  void release_typo();

  // worker control
  void shutdown();
  // At process exit: as shutdown, then waits (within a bound) for the end of a worker it had to
  // detach, so that no thread of the engine runs while the libraries are unloaded.
  void shutdown_at_exit();
  void pause_for(double ms);
  void set_fault(bool on);
  double stall_ms();
  size_t queue_length();
  bool job_running();
  bool worker_detached();
  void set_fault_injection(const FaultInjection& injection);
  void set_wait_observer(std::function<void(WaitOutcome)> observer);
  void set_late_result_observer(std::function<void()> observer);
  void set_load_observer(std::function<void(const std::string&)> observer);
  void notify_load();
  // The late-result observer as installed (empty when none).
  std::function<void()> late_result_observer();

  // for tests: the time of the last request, and a wake-up of the worker after the clock moved
  double last_request_ms();
  void wake_worker();

 private:
  double now_ms() const { return now_ms_(); }

  // load and unload (worker)
  void request_load_locked();
  void ensure_worker_locked();
  void worker_main();
  void do_load(EngineConfig config);
  void do_unload(const char* reason, bool keep_pool);
  ModelOptions build_options(const EngineConfig& c, const ModelPlan& plan, int32_t threads) const;
  static int32_t thread_count(const EngineConfig& c, bool fused);
  std::shared_ptr<Scorer> load_model(const std::string& path, const std::string& vocab, const ModelOptions& base,
                                     const char* label, std::vector<PoolEntry>& taken,
                                     const std::vector<PoolEntry>* pool, std::string* error,
                                     const std::atomic<bool>* cancel);
  std::shared_ptr<Scorer> build_scorer(const EngineConfig& c, const ModelPlan& plan, std::shared_ptr<Scorer> a,
                                       std::shared_ptr<Scorer> b, Scorer** fused_view, std::string* error);
  void warm_scorer(Scorer& scorer);
  void release_models();
  void clear_caches_locked();

  // hardware acceleration
  HwAccelVerdict run_accel_trial(const EngineConfig& c, const ModelPlan& plan, const ModelOptions& accel,
                                 std::shared_ptr<Scorer>* a, std::shared_ptr<Scorer>* b,
                                 std::vector<PoolEntry>& taken, const std::vector<PoolEntry>* pool,
                                 HwAccelState state, const std::atomic<bool>* cancel);
  void start_gpu_warmup(const EngineConfig& c, const ModelPlan& plan, const ModelOptions& accel,
                        uint64_t generation, const HwAccelState& state);
  void apply_pending_gpu(std::unique_ptr<PendingGpuSwap> swap);
  void cancel_and_join_gpu();

  // jobs
  JobPtr begin_score(const std::string& context, const std::vector<std::string>& candidates, SteadyTime requested_at,
                     ScoreResult* out, bool enqueue, bool background, bool async);
  void finish_score(std::unique_lock<std::mutex>& lock, const JobPtr& job, SteadyTime deadline, int64_t budget_ms,
                    ScoreResult* out);
 public:
  // The wait loop alone, for job kinds that build their own results (engine mutex held).
  void wait_job(std::unique_lock<std::mutex>& lock, const JobPtr& job, SteadyTime deadline, int64_t budget_ms);
  void notify_wait(WaitOutcome outcome);
  // Whether a job whose caller timed out had the model for less than half its budget: the wait
  // went to the worker's other work (another request, a context, the typo model) and says
  // nothing about how fast the model is at this one.
  static bool waited_on_others(const ScoreJob& job, int64_t budget_ms);
  // What a finished request reports: ok, a timeout (excused when `excused`), or a failure.
  static WaitOutcome wait_outcome(ScoreStatus status, bool excused);

 private:
  void push_job_locked(const JobPtr& job);
  void fail_job_locked(const JobPtr& job);
  void mark_done_locked(const JobPtr& job, bool ok);
  static void mark_oov(const ScoreJob& job, std::vector<double>* scores);
  void drop_abandoned_locked();
  void fail_queue_locked();
  std::function<void()> late_observer_for_locked(const ScoreJob& job);
  bool paused_locked();
  // The gate of every request, in this order: off, fault, paused (busy); ok when it may go on.
  ScoreStatus refusal_locked();
  // No ready model asks for a load and gives loading or no_model; ok when the model is ready.
  ScoreStatus model_gate_locked();
  // Both, the refusal first.
  ScoreStatus gate_locked();
  // Again after the lock was let go to prepare a job: loading when the model or the lexicon
  // changed meanwhile, then fault, then busy.
  ScoreStatus still_ready_locked(const std::shared_ptr<const Vocab>& vocab,
                                 const std::shared_ptr<const LexiconSnapshot>& lex);
  // The configured context limit in characters, or the default.
  int32_t context_limit_locked() const;
  bool injected_stall();
  void run_job(const JobPtr& job);
  void run_score(const JobPtr& job);
  void apply_weights(const ScoreJob& job);
  bool guarded(const char* what, const std::function<bool()>& call);

  // context preparation
  void run_prepare(const std::vector<int32_t>& tokens);
  void track_prep_locked(const std::vector<int32_t>& tokens, PrepState state, double time, bool from_score);
  int classify_miss_locked(const std::vector<int32_t>& tokens, double now);
  void clear_prep_track_locked();

  // lexicon binding, generation, lattice and typo decoding
  void lexicon_step_after_load_locked(uint64_t generation);
  void lexicon_rebind_after_load(uint64_t generation);
  void start_lexicon_load_locked(const EngineConfig& config, uint64_t generation);
  void join_lexicon_thread();
  void recheck_lexicon_files(const std::string& lexicon_dir, const std::string& user_dir);
  void run_lattice_job(const JobPtr& job);
  void run_typo_job(const JobPtr& job);
  void create_typo_model();
  void release_typo_model();
  void clear_lattice_cache_locked();
  void clear_word_memo();
  bool ensure_typo_model();
  JobPtr begin_generate(const std::string& context, const std::string& input, int count, SteadyTime requested_at,
                        GenResult* out, bool enqueue);
  void finish_generate(std::unique_lock<std::mutex>& lock, const JobPtr& job, SteadyTime deadline,
                       int64_t budget_ms, GenResult* out);
  static void fill_generated(const ScoreJob& job, const std::vector<double>& flat, GenResult* out);
  ScoreGenResult score_gen_impl(const std::string& context, const std::vector<std::string>& candidates,
                                const std::string& input, int count, ScoreGenMode mode, int64_t budget_ms);
  // `in_time`: the run gives up rather than end after the budget (a caller that takes no late result).
  LatticeResult lattice_decode_impl(const std::string& context, const std::string& input, int beam,
                                    int span_words, int64_t budget_ms, int span_words_wide,
                                    const MixedOptions* options, bool* english_found, double* english_score,
                                    bool in_time);
  void run_lattice_one(const JobPtr& job, bool* cancelled);
  // A word-score memo: valid for one context, lexicon key and load generation.
  struct WordMemo {
    std::unordered_map<std::string, double> scores;
    std::vector<int32_t> ctx;
    std::string lexicon_key;
    uint64_t generation = 0;
    void check(const ScoreJob& job);
  };
  // Scores token lists after contexts through a memo; false when the model fails.
  struct MemoRequest {
    std::vector<int32_t> context;
    std::vector<std::vector<int32_t>> lists;
    std::vector<std::string> keys;
    std::vector<double> scores;
  };
  // The model calls that score the requests' words the memo does not hold (memo hits are filled
  // in at once), and the tokens those calls would read.
  struct ScorePlan {
    struct Group {
      size_t request;
      std::vector<size_t> items;  // indexes into the request's lists
      std::vector<std::vector<int32_t>> lists;
    };
    std::vector<Group> groups;
    double tokens = 0;
    double calls = 0;
  };
  static ScorePlan plan_requests(const Scorer& scorer, const WordMemo& memo, std::vector<MemoRequest>& requests);
  // Makes the plan's calls. With a pace, each call after the first is asked to fit at the cost
  // the calls before it showed (false when one does not), and the first too unless the caller
  // has priced it with the rest; every call is timed.
  bool run_plan(Scorer& scorer, WordMemo& memo, std::vector<MemoRequest>& requests, const ScorePlan& plan,
                int64_t* tokens, int64_t* decodes, decode::Pace* pace, bool first_priced);
  // Both in one: with a pace, the calls are not begun unless all of them fit.
  bool score_requests(Scorer& scorer, WordMemo& memo, std::vector<MemoRequest>& requests, int64_t* tokens,
                      int64_t* decodes, decode::Pace* pace = nullptr);
  // A pace for a decode run that stops by `give_up_at`, and what its calls teach the next run of
  // its kind (typo runs call two models over small spans; lattice runs one, over many).
  decode::Pace pace_until(SteadyTime give_up_at, bool typo) const;
  void learn_pace(const decode::Pace& pace, bool typo);
  // Engine mutex released; true when the run must stop (abort, or an abandoned job with work queued).
  bool lattice_yield(const JobPtr& job);

  Options options_;
  std::shared_ptr<ModelSource> models_;
  std::function<double()> now_ms_;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::thread worker_, lexicon_thread_, warmup_thread_;
  std::atomic<bool> gpu_cancel_{false};
  // Set by shutdown: every model load, context creation and warm-up of the worker stops on it.
  std::atomic<bool> stopping_{false};
  std::unique_ptr<PendingGpuSwap> pending_gpu_;
  bool worker_started_ = false, stop_requested_ = false;
  EngineConfig config_;
  ModelIdentity identity_;
  uint64_t config_generation_ = 0;
  uint64_t generation_ = 0;
  bool enabled_ = true;
  EngineState state_ = EngineState::idle;
  bool load_requested_ = false, unload_requested_ = false, typo_release_requested_ = false, typo_wanted_ = false,
       warming_up_ = false;
  uint32_t warmup_jobs_ = 0;
  std::atomic<uint64_t> warm_timeouts_{0};
  bool lexicon_reload_ = false;
  double failed_at_ms_ = 0;
  uint64_t failed_generation_ = 0;
  std::shared_ptr<const Vocab> vocab_;
  std::shared_ptr<const LexiconSnapshot> lexicon_;
  std::string started_signature_;
  std::shared_ptr<Scorer> scorer_;  // worker thread only
  Scorer* fused_view_ = nullptr;    // worker thread only
  std::vector<PoolEntry> model_pool_;  // worker thread only
  uint64_t weight_generation_ = 0;
  std::string last_error_;
  std::string loaded_description_;
  HwAccelState hw_;
  std::shared_ptr<Lexicon> lexicon_base_;
  std::vector<std::shared_ptr<const ModelBinding>> bindings_;
  std::string loaded_signature_, loaded_lexicon_dir_, loaded_user_dir_;
  // what a load left for the rebind outside the mutex
  std::shared_ptr<Lexicon> rebind_base_;
  std::shared_ptr<const Vocab> rebind_vocab_;
  std::string rebind_signature_;
  struct LatticeSnapshot {
    std::vector<std::string> paths;
    std::vector<double> scores;
  };
  std::unordered_map<std::string, LatticeSnapshot> lattice_cache_;
  std::vector<int32_t> lattice_cache_ctx_;
  std::string lattice_cache_lex_;
  // Lattice decodes that gave up lately. Asked again soon after with no more time (the refreshes
  // that follow a key ask within moments), one would only give up again and hold the refresh up
  // for its budget: such a request is answered at once instead. Engine mutex; a few entries.
  struct GaveUp {
    std::string key;  // the request key
    std::vector<int32_t> ctx;
    std::string lexicon_key;
    int64_t budget_ms = 0;
    SteadyTime at{};
  };
  std::deque<GaveUp> gave_up_;
  void note_gave_up_locked(std::string key, const std::vector<int32_t>& ctx, const std::string& lexicon_key,
                           int64_t budget_ms);
  bool gave_up_lately_locked(const std::string& key, const std::vector<int32_t>& ctx,
                             const std::string& lexicon_key, int64_t budget_ms);
  WordMemo memo_, typo_memo_;  // worker thread only
  // What the model calls of lattice and of typo runs have cost (engine_decode.h).
  decode::PaceMemory lattice_pace_, typo_pace_;  // worker thread only
  std::mutex observer_mutex_;
  std::shared_ptr<std::function<void(const std::string&)>> load_observer_;

  std::deque<JobPtr> job_queue_;
  JobPtr running_async_job_;
  bool prepare_pending_ = false;
  std::vector<int32_t> pending_prepare_;
  std::vector<int32_t> prepared_context_;
  std::deque<PrepRec> prep_track_;
  std::deque<std::pair<double, std::vector<int32_t>>> recent_misses_;
  double last_miss_log_ms_ = 0;
  ResultCache result_cache_{64};

  // typo model (worker thread only), kept for the typo decode
  struct TypoSpec {
    ModelOptions options;
    ModelPlan plan;
    int32_t fusion_schedule = 1;
    bool create_failed = false;
  } typo_spec_;
  std::shared_ptr<Scorer> typo_scorer_;
  Scorer* typo_fused_view_ = nullptr;

  EngineStats stats_;
  double last_request_ms_ = 0, ms_per_decode_ = 0, ms_per_token_ = 0;
  std::mutex callback_mutex_;
  std::shared_ptr<std::function<void(WaitOutcome)>> wait_observer_;
  std::shared_ptr<std::function<void()>> late_observer_;
  double paused_until_ms_ = 0;
  bool fault_flag_ = false;
  double job_started_ms_ = 0;
  uint64_t stall_seen_progress_ = 0;
  double stall_since_ms_ = 0;
  std::atomic<bool> abort_flag_{false};
  std::atomic<uint64_t> progress_counter_{0};
  bool worker_exited_ = true, worker_detached_ = false;
  std::condition_variable exit_cv_;
  std::mutex fault_mutex_;
  FaultInjection fault_;
  bool exit_handler_registered_ = false;
  bool is_shared_ = false;
  friend Engine& shared_engine();
  friend struct EngineTestPeer;
};

// The process-wide engine; never destroyed by static destruction.
Engine& shared_engine();

// Pool key of a model file, its vocabulary and its load options.
std::string model_pool_key(const std::string& model_path, const std::string& vocab_path, const ModelOptions& o);

}  // namespace zavo
