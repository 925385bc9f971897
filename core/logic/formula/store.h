#pragma once

// The process's compiled rules (FormulaStore) and the match of one typed code against them
// (evaluate_formula). The store republishes the rules file when it changes; readers keep the
// snapshot they took for as long as they need it.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/logic/ai_backend.h"
#include "core/logic/formula/compile.h"
#include "core/logic/formula/placement.h"
#include "core/logic/session_host.h"

namespace zavo::logic {

class FormulaStore {
 public:
  FormulaStore();

  std::shared_ptr<const FormulaSnapshot> current() const;
  // Looks at "zavo_variants.yaml" in user_dir at most once every two seconds (unless forced or
  // the directory changed) and recompiles it when its size or last-write time changed. A missing
  // file empties the rules; a file that does not compile keeps the last good ones.
  void refresh(const std::string& user_dir, bool force);
  // Empty rules; the next refresh reloads an existing file.
  void clear();
  // Compiles text and publishes it when it compiles; the file stamp is not touched.
  FormulaCompileResult load_from_string(std::string_view text);

 private:
  void record_stamp(const std::string& path, int64_t mtime, uint64_t size);

  mutable std::mutex mutex_;
  std::shared_ptr<const FormulaSnapshot> snapshot_;
  std::string stamp_path_;
  bool stamp_present_ = false;
  int64_t stamp_mtime_ = 0;
  uint64_t stamp_size_ = 0;
  int64_t last_check_sec_ = 0;
  uint64_t next_generation_ = 1;
};

struct FormulaEvalInput {
  std::string input;  // a-z with ' or space as typed separators
  std::string context;
  bool ai_rerank = false;
  bool no_log = false;
  bool allow_async = false;
  std::unordered_set<std::string>* requested_keys = nullptr;  // owned by the session
  std::string key_prefix;
};

struct FormulaMatchResult {
  bool matched = false;
  int32_t kind = 0;  // 0 alias entry, 1 set entry, 2 inverse rule
  std::string rule_id;
  std::string surface;
  std::string semantic;
  std::string source_word;
  size_t start = 0;
  size_t end = 0;
  std::string prefix;
  std::string suffix;
  bool pending = false;  // the model's choice is queued
  bool ai_chosen = false;
  bool ai_fallback = false;
  bool unweighted = false;
  std::string cache_key;
  std::vector<std::string> options;
};

struct CandidateSource {
  std::string text;
  std::optional<double> weight;
  uint64_t order = 0;
};

FormulaMatchResult evaluate_formula(const FormulaSnapshot& snapshot, const FormulaEvalInput& in,
                                    SessionHost& host, AiBackend* backend);

// Splits of input for a custom inverse spelling ("{1}", "{2}" and literal syllables).
std::vector<InverseSplit> enumerate_custom_inverse_splits(std::string_view input,
                                                          const std::vector<std::string>& spelling,
                                                          int max_results);

}  // namespace zavo::logic
