#pragma once

// The reranking logic's view of a librime session (SessionHost) and its configuration
// (ConfigReader), and the process's one SessionState that survives from one key or menu to the
// next. The native session implements the interfaces and owns the state.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/logic/ai_backend.h"
#include "core/logic/cand.h"
#include "core/logic/config_reader.h"
#include "core/logic/records.h"

namespace zavo::logic {

enum class QuerySegment : int32_t {
  current = 0,  // a copy of the composition's last segment
  whole = 1,    // a new segment over the whole code, tagged "abc"
};

struct ExactDictEntry {
  std::string text;               // two Han characters
  std::optional<double> weight;   // when finite
  bool usable = true;
};

class SessionHost {
 public:
  virtual ~SessionHost() = default;
  // Empty when there is no schema.
  virtual std::string schema_id() const = 0;
  // Valid as long as the host.
  virtual const ConfigReader& config() const = 0;
  // False when unset or without a context.
  virtual bool get_option(const std::string& name) const = 0;
  virtual void set_option(const std::string& name, bool value) = 0;
  virtual void set_property(const std::string& name, const std::string& value) = 0;
  // The composition's input code; empty when none.
  virtual std::string input() const = 0;
  // librime's commit history, oldest first.
  virtual std::vector<CommitRecord> commit_history() const = 0;
  // What librime is about to commit; absent without a context.
  virtual std::optional<std::string> commit_text() const = 0;
  // Texts already chosen for the composition's earlier segments, joined.
  virtual std::string confirmed_text() const = 0;
  virtual std::string user_dir() const = 0;
  virtual std::string shared_dir() const = 0;
  // The host's paths use the backslash.
  virtual bool is_weasel() const { return false; }
  // Readings of text in the dictionary's reverse database; absent without database, entry or result.
  virtual std::optional<std::string> reverse_lookup(const std::string& dictionary,
                                                    const std::string& text) = 0;
  // Runs the schema's script translator over code; at most limit candidates, each with index -1.
  // ran becomes true when the translator could be asked.
  virtual std::vector<Cand> query(const std::string& code, QuerySegment segment, int32_t limit,
                                  bool& ran) = 0;
  virtual std::vector<std::string> dict_lookup_texts(const std::string& a, const std::string& b,
                                                     int32_t limit) {
    return {};
  }
  // Phrases whose code is exactly the two syllables.
  virtual std::vector<ExactDictEntry> lookup_exact_phrase(const std::string& first,
                                                          const std::string& second,
                                                          int32_t limit) {
    return {};
  }
};

// Positions and recent-word marks of the last menu the recent-words stage saw.
struct RankHints {
  std::string input;
  std::unordered_map<std::string, int32_t> positions;  // text -> 1-based; first occurrence wins
  std::unordered_map<std::string, int32_t> recent;     // texts marked recent (value 1)
  bool active = false;
};

// The reranking core's memory between passes.
struct RerankState {
  struct Top {
    std::string input;
    std::string text;    // first candidate's text
    bool whole = false;  // it ends at the end of input
  };
  std::string input;
  std::optional<std::string> shrink_input;
  std::optional<Top> top;
  std::optional<Top> prev_top;
  std::string scored_input;
  std::unordered_map<std::string, double> lm_scores;
  std::string no_context_input;
};

// The reranking core's score cache (held in the shared logic state).
struct FilterCache {
  struct S2 {
    std::string top;
    std::string rest;
    std::optional<std::string> tail;
  };
  struct S2c {
    std::string key;
    std::optional<double> first;
    std::optional<double> second;
  };
  std::string key;  // context and texts the scores belong to
  std::vector<std::string> ranking;
  std::optional<std::unordered_map<std::string, double>> scores;
  std::optional<S2> s2;
  std::optional<S2c> s2c;
};

// Stands a just-committed formula result in for its replacement in context text.
struct FormulaContextMap {
  std::string committed;
  std::string replacement;
  bool active = false;
  const SessionHost* host = nullptr;

  // text as the context should see it; clears itself once the result no longer ends the text or
  // when "ai_no_log" is on.
  std::string map(const SessionHost& by, const std::string& text);
  void clear();
};

struct SessionState {
  std::vector<std::string> history;     // committed texts used as left context, oldest first
  std::vector<std::string> host_texts;  // host history texts taken in at the last absorb
  std::vector<CommitRecord> records;    // host history at the last edit or reset
  size_t pinned = 0;                    // leading history entries kept across absorbs
  int32_t history_mode = 0;             // 0 empty, 1 from commits, 2 pinned prefix, 3 reset
  bool tracking = false;
  int32_t edit_count = 0;
  std::string prepared;
  bool app_ctx_on = false;
  bool ctx_from_history = false;
  std::optional<std::string> app_prepared;
  int64_t app_prepared_at = 0;
  std::optional<RerankState> rerank_state;
  std::shared_ptr<SelectInfo> select_info;
  RankHints hints;
  std::optional<bool> refresh_option;
  bool in_rerank = false;
  int32_t typo_generation = 0;
  std::string typo_key;
  std::optional<TypoOutcome> typo_result;
  FormulaContextMap formula_context;
  // Readings of candidate texts found by reverse lookup, by dictionary and text; the native
  // session empties it when a composition starts, so a redeployed dictionary is read afresh.
  std::unordered_map<std::string, std::vector<std::vector<std::string>>> reading_cache;
};

}  // namespace zavo::logic
