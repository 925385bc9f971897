// Plain records of the candidate engine: its configuration and plan, states and outcome codes,
// statistics and the JSON quoting its texts share.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/support/latency_stats.h"

namespace zavo {

struct EngineConfig {
  bool identify_model = false;
  std::string model_path;
  std::string vocab_path;
  int32_t threads = default_threads();              // 0 or less: the default thread plan
  int32_t small_threads = default_small_threads();  // 0 or less: no small-batch threads
  int32_t context_limit = 96;
  int32_t max_candidates = 16;
  bool repack = false;
  int32_t poll = 0;
  int32_t idle_unload_sec = 0;
  std::string lexicon_dir;
  std::string user_dir;
  int32_t gen_beam = 0;
  bool share_context = true;
  std::string model_b_path;
  std::string model_b_vocab_path;
  double fusion_weight_a = 1.0;
  int32_t fusion_schedule = 1;
  bool hw_accel = false;

  // This machine's thread plan.
  static int32_t default_threads();
  static int32_t default_small_threads();
};

// Which files a load opens.
struct ModelPlan {
  bool fused = false;
  std::string model_path;
  std::string vocab_path;
  std::string model_b_path;
  std::string model_b_vocab_path;
};

ModelPlan model_plan(const EngineConfig& config);
// Two configurations need a reload when their plan keys differ; the fusion weight is not in it.
std::string plan_key(const EngineConfig& config);

enum class EngineState : uint32_t { idle = 0, loading = 1, ready = 2, failed = 3, off = 4 };
const char* state_name(EngineState state);

enum class ScoreStatus : uint32_t {
  ok = 0,
  no_model = 1,
  loading = 2,
  off = 3,
  no_context = 4,
  few_candidates = 5,
  timeout = 6,
  error = 7,
  no_lexicon = 8,
  not_applicable = 9,
  busy = 10,
  fault = 11,
};
const char* score_reason(ScoreStatus status);

// What a waited request reports to the breaker.
enum class WaitOutcome : int { ok = 0, timeout = 1, excused = 2, failed = 3 };
// optional: a timeout of the request is excused.
enum class WaitPolicy : int { normal = 0, optional = 1 };

struct ScoreResult {
  ScoreStatus status = ScoreStatus::error;
  std::vector<std::string> candidates;
  std::vector<double> scores;
  bool cached = false;
  bool over_budget = false;
  bool waited_on_others = false;  // timed out while the model was mostly busy with other work
};

// Context-miss classes of a score whose context the model did not hold.
enum MissClass : int { kMissNoPrepare = 0, kMissOtherCtx, kMissQueued, kMissReplaced, kMissEvicted, kMissClasses };

struct EngineStats {
  uint64_t requests = 0;
  uint64_t ok = 0;
  uint64_t cache_hits = 0;
  uint64_t skip_timeout = 0;
  uint64_t skip_over_budget = 0;
  uint64_t skip_warm = 0;
  uint64_t skip_loading = 0;
  uint64_t skip_no_model = 0;
  uint64_t skip_off = 0;
  uint64_t skip_error = 0;
  uint64_t skip_busy = 0;
  uint64_t skip_fault = 0;
  uint64_t aborts = 0;
  uint64_t no_context = 0;
  uint64_t few_candidates = 0;
  uint64_t gen_requests = 0;
  uint64_t gen_ok = 0;
  uint64_t gen_timeout = 0;
  uint64_t shared = 0;
  uint64_t split = 0;
  uint64_t cand_tokens = 0;
  uint64_t decode_calls = 0;
  uint64_t score_gen = 0;
  uint64_t prepares = 0;
  uint64_t prepare_runs = 0;
  uint64_t score_runs = 0;
  uint64_t jobs_dropped = 0;
  uint64_t fg_preemptions = 0;
  uint64_t loads = 0;
  uint64_t load_failures = 0;
  uint64_t unloads = 0;
  uint64_t decode_failures = 0;
  uint64_t ctx_hit = 0;
  uint64_t ctx_partial = 0;
  uint64_t ctx_full = 0;
  uint64_t ctx_full_long = 0;
  uint64_t prep_ctx_hit = 0;
  uint64_t prep_ctx_partial = 0;
  uint64_t prep_ctx_full = 0;
  struct Miss {
    uint64_t n = 0;
    uint64_t long_n = 0;
    double ms = 0;
  } ctx_miss[kMissClasses];
  uint64_t late = 0;
  LatencyStats wait_ms;
  LatencyStats queue_ms;
  LatencyStats compute_ms;
  LatencyStats prepare_ms;
  double last_load_ms = 0;

  // The statistics members without enclosing braces.
  std::string json() const;
};

const char* miss_class_name(int miss_class);

// One step of the decode-time calibration: it follows lower samples fast (their mean with the
// estimate) and higher ones slowly (2 % of the distance); a first sample is taken as it is.
void update_calibration(double* estimate, double sample);

// A JSON string literal of text; bytes that are not UTF-8 come out as U+FFFD.
std::string json_quote(const std::string& text);
// v with a fixed number of decimals, whatever the locale.
std::string json_fixed(double v, int decimals);

// Whether "ZAVO_SYNC_AI" asks for synchronous mode (read once per process).
bool sync_ai();
// 600000 ms in synchronous mode, else the budget unchanged.
int64_t effective_budget(int64_t budget_ms);
// For tests: what sync_ai would make of an environment value (null: unset).
bool sync_ai_from(const char* value);

}  // namespace zavo
