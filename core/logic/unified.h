#pragma once

// The unified score by which the reranking core orders one menu: rank prior, dictionary weight,
// model score weighted by a context-dependent lambda, and the user's own history.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zavo::logic {

struct UnifiedParams {
  double alpha = 0.05;
  double beta = 0;
  double dw_unknown = 3000;
  double mu = 0.6;
  double fb = 0;
  double pg = 1.5;
  double cg = 3;
  double fp = 3;
  double lam_max = 1;
  double lam_ctx_full = 4;
  double lam_short = 0.5;
  double top_gate = 1.5;
  double short_chars = 3;
  double short_gate = 2.5;
  double nc_min_chars = 6;
  double stick = 1.5;
  double qa = 5;

  // The 17 names in member order; the same object on every call.
  static const std::vector<std::string>& names();
  // Sets the member of exactly that name, unclamped; false for any other name.
  bool set(const std::string& name, double value);
  // The values in the order of names().
  std::vector<double> values() const;
};

struct Feat {
  int32_t rank = 1;  // prior rank, from 1
  double dict_weight = 0;
  bool has_dict_weight = false;
  double lm = 0;
  bool has_lm = false;
  bool blocked = false;  // weird word: always last
  double freq = 0;
  double pair = 0;
  double corr = 0;
  double recent = 0;  // 1 when marked recent
  bool fuzzy = false;
  bool sticky = false;
  double qa_value = 0;
  bool has_qa = false;
  int32_t index = 0;
};

struct UnifiedRanking {
  std::vector<int> order;  // feature indices, best first; each exactly once
  std::vector<double> scores;
  double lm_best = 0;
};

int unified_chars(const std::string& s);
int unified_han_count(const std::string& s);
double unified_lam(const UnifiedParams& p, int ctx_chars, int input_len, bool enabled,
                   int top_chars);
double unified_score(const Feat& f, const UnifiedParams& p, double lam, double lm_best);
UnifiedRanking unified_order(const std::vector<Feat>& feats, const UnifiedParams& p, double lam);
double unified_gate_for(const UnifiedParams& p, int ctx_chars, int top_chars);
// Puts the model-free winner base_top back in front unless the model's winner beats it by gate.
bool unified_gate_top(std::vector<int>& order, int base_top, const std::vector<Feat>& feats,
                      const UnifiedParams& p, double lam, double gate);
bool unified_stage2_wins(const UnifiedParams& p, double lam, std::optional<double> current,
                         std::optional<double> challenger);

}  // namespace zavo::logic
