#pragma once

// The object of one reranking pass and its stages (scoring, feature records, added candidates,
// ordering, diagnostics, mixed and typo insertion).

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/logic/json.h"
#include "core/logic/records.h"
#include "core/logic/rerank/rerank_filter.h"
#include "core/logic/shared.h"
#include "core/logic/shuangpin/input_view.h"
#include "core/logic/unified.h"

namespace zavo::logic {

class RerankFilter::Impl {
 public:
  struct Flags {
    std::string s1;
    std::string label2;
    int32_t gated = 0;
    int32_t top_slot = 0;
    std::string base_top;
    std::string latency;
    std::optional<JValue> trace;
    std::vector<SelectInfo::Nat> nats;
    bool replayable = false;
  };

  struct RFeat {
    Feat feat;
    std::string text;
    std::string type;
    std::optional<int32_t> slot;
    std::optional<double> quality;
    std::optional<int32_t> model_rank;
    std::optional<int32_t> dict_count;
    bool generated = false;
    std::optional<int32_t> gen_id;
    std::optional<bool> in_group;
    bool spliced = false;
    Cand cand;
    char origin = 'n';  // pool letter: n scored, g generated, l lattice, s spliced
    RFeat() { cand.index = -1; }
  };

  Impl(RerankFilter& owner, const FilterConfig& config);

  std::vector<Cand> inner(std::vector<Cand> list);

  bool fuzzy_raw(const Cand& cand, const std::string& input);
  void dbg(const std::string& message);
  bool opt_off(const std::string& name) const;
  void pmark(const char* name, double start_ms, int64_t timeouts0, bool ok, int32_t count);
  bool append_line(const std::string& name, const std::string& line);

  std::optional<std::vector<Cand>> mixed_insert(const std::vector<Cand>& menu,
                                                const std::string& input, bool lower);
  // `spent_ms`: what the key has already taken; the correction waits only for the rest of the
  // key's budget.
  std::optional<std::vector<Cand>> typo_insert(const std::vector<Cand>& menu,
                                               const std::string& input, double spent_ms = 0);
  bool english_input(const std::vector<Cand>& menu, const std::string& input) const;

  static std::optional<std::unordered_map<std::string, double>> get_scores(
      const ScoreOutcome& outcome, const std::vector<std::string>& texts);
  static Cand new_cand(const std::string& type, size_t start, size_t end, const std::string& text,
                       const std::string& comment, const std::optional<std::string>& preedit);
  static std::optional<std::string> full_preedit(const std::vector<const Cand*>& cands,
                                                 const std::string& input,
                                                 const std::optional<std::string>& text);
  RFeat new_feat(Cand cand, bool in_group, std::optional<double> score, int32_t rank,
                 const std::string& input, const std::optional<std::string>& prev, bool hinted);
  std::optional<std::pair<std::string, std::string>> stick_anchor(const std::string& input) const;
  bool homophones(const std::string& a, const std::string& b);
  std::optional<std::string> second_stage(const std::string& context, const std::string& top,
                                          const std::string& rest);

  int64_t timeouts() const { return backend ? backend->timeouts() : 0; }
  std::string code_for(const std::string& input) const;

  RerankFilter& owner;
  SessionHost& host;
  SessionState& state;
  AiBackend* backend;
  const FilterConfig& config;
  Shared* shared;
  Flags flags;
  bool gen_off = false;
  shuangpin::InputView view;
  bool head_pinned = false;
  double created;
  // The lattice's budget for this pass; a fast refresh lowers it without touching the
  // configuration.
  int32_t lattice_budget_ms;
};

}  // namespace zavo::logic
