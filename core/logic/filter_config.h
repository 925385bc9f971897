#pragma once

// The complete tuning of the reranking filter for one schema, read from "llm_rerank/..." keys
// (through the overlay reader, so runtime overrides count too).

#include <cstdint>
#include <optional>
#include <string>

#include "core/logic/config_reader.h"
#include "core/logic/unified.h"

namespace zavo::logic {

struct FilterConfig {
  std::string code_pattern = "[a-z]{2,}";
  int32_t max_candidates = 10;
  int32_t sentence_max_candidates = 16;
  double freq_beta = 1.5;
  double pair_gamma = 1.5;
  double corr_gamma = 3.0;
  int32_t scan_limit = 80;
  double fuzzy_penalty = 3.0;
  bool stage2 = true;
  int32_t stage2_context_chars = 8;
  int32_t stage2_min_rest = 4;
  bool generate = true;
  int32_t gen_k = 10;
  std::optional<int32_t> lattice_beam;
  int32_t lattice_min_chars = 6;
  int32_t lattice_homophones = 7;
  int32_t lattice_budget_ms = 80;
  int32_t score_budget_ms = 0;
  bool lattice_async = true;
  bool mixed = true;
  int32_t mixed_budget_ms = 120;
  bool mixed_async = false;
  double mixed_margin = 0.0;
  std::optional<double> mixed_dict_letter;
  std::optional<double> mixed_unk_letter;
  std::optional<double> mixed_edge;
  std::optional<double> mixed_cap_pinyin;
  std::optional<double> mixed_case_variant;
  std::optional<double> mixed_lower_extra;
  std::optional<int32_t> mixed_ctx_mode;
  bool mixed_lower = true;
  bool mixed_ambiguous = false;
  double mixed_lower_show = 1.0;
  double mixed_lower_first = 8.0;
  bool mixed_lower_base = true;
  bool mixed_debug = false;
  bool typo = true;
  double typo_threshold = 1.85;
  int32_t typo_budget_ms = 60;
  int32_t typo_min_chars = 3;
  int32_t typo_keep = 7;
  int32_t typo_beam_corr = 1;
  bool typo_debug = false;
  int32_t lattice_abbrev = 0;
  int32_t long_sentence_chars = 6;
  int32_t long_sentence_keep = 2;
  int32_t sentence_keep = 2;
  std::string badge = "\xE2\x97\x87";   // U+25C7
  bool badge_dim = true;
  std::string badge2 = "\xE2\x97\x88";  // U+25C8
  bool debug_latency = false;
  std::optional<std::string> dictionary;  // "translator/dictionary", non-empty only
  UnifiedParams unified;
  double gate_margin = 0.0;
  double gate_margin_short = 0.0;
  double expected_length_weight = 0.0;

  // Defaults overwritten by every key the reader has; never fails.
  static FilterConfig load(const ConfigReader& config);
};

}  // namespace zavo::logic
