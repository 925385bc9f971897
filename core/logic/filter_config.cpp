#include "core/logic/filter_config.h"

#include <algorithm>
#include <cmath>

namespace zavo::logic {
namespace {

constexpr const char* kPrefix = "llm_rerank/";

class Loader {
 public:
  explicit Loader(const ConfigReader& c) : c_(c) {}

  void take(const char* key, std::string& out) const {
    if (auto v = c_.get_string(path(key))) out = *v;
  }
  void take(const char* key, bool& out) const {
    if (auto v = c_.get_bool(path(key))) out = *v;
  }
  void take(const char* key, int32_t& out) const {
    if (auto v = c_.get_int(path(key))) out = *v;
  }
  void take(const char* key, double& out) const {
    if (auto v = c_.get_double(path(key))) out = *v;
  }
  void take(const char* key, std::optional<double>& out) const {
    if (auto v = c_.get_double(path(key))) out = *v;
  }
  void take(const char* key, std::optional<int32_t>& out) const {
    if (auto v = c_.get_int(path(key))) out = *v;
  }
  void finite_floor0(const char* key, double& out) const {
    if (auto v = c_.get_double(path(key)); v && std::isfinite(*v)) out = std::max(*v, 0.0);
  }
  void at_least(const char* key, int32_t& out, int32_t low) const {
    if (auto v = c_.get_int(path(key))) out = std::max(*v, low);
  }
  void clamp(const char* key, int32_t& out, int32_t low, int32_t high) const {
    if (auto v = c_.get_int(path(key))) out = std::clamp(*v, low, high);
  }
  std::optional<int32_t> get_int(const char* key) const { return c_.get_int(path(key)); }
  std::optional<double> get_double(const std::string& full) const { return c_.get_double(full); }

 private:
  static std::string path(const char* key) { return std::string(kPrefix) + key; }
  const ConfigReader& c_;
};

}  // namespace

FilterConfig FilterConfig::load(const ConfigReader& config) {
  FilterConfig f;
  Loader l(config);
  if (auto d = config.get_string("translator/dictionary"); d && !d->empty()) f.dictionary = *d;
  l.take("code_pattern", f.code_pattern);
  l.finite_floor0("expected_length_weight", f.expected_length_weight);
  l.finite_floor0("freq_beta", f.freq_beta);
  l.finite_floor0("pair_gamma", f.pair_gamma);
  l.finite_floor0("corr_gamma", f.corr_gamma);
  l.finite_floor0("gate_margin", f.gate_margin);
  l.finite_floor0("gate_margin_short", f.gate_margin_short);
  l.take("max_candidates", f.max_candidates);
  l.take("sentence_max_candidates", f.sentence_max_candidates);
  l.finite_floor0("fuzzy_penalty", f.fuzzy_penalty);
  l.take("scan_limit", f.scan_limit);
  l.take("stage2", f.stage2);
  l.take("stage2_context_chars", f.stage2_context_chars);
  l.take("stage2_min_rest", f.stage2_min_rest);
  l.take("badge", f.badge);
  l.take("badge2", f.badge2);
  l.take("badge_dim", f.badge_dim);
  l.take("generate", f.generate);
  l.at_least("gen_k", f.gen_k, 1);
  if (auto v = l.get_int("lattice_beam")) f.lattice_beam = std::clamp(*v, 0, 8);
  l.at_least("lattice_min_chars", f.lattice_min_chars, 2);
  l.clamp("lattice_homophones", f.lattice_homophones, 1, 15);
  l.clamp("lattice_abbrev", f.lattice_abbrev, 0, 60);
  l.at_least("lattice_budget_ms", f.lattice_budget_ms, 1);
  l.at_least("score_budget_ms", f.score_budget_ms, 0);
  l.take("lattice_async", f.lattice_async);
  l.at_least("long_sentence_chars", f.long_sentence_chars, 2);
  l.at_least("long_sentence_keep", f.long_sentence_keep, 0);
  l.at_least("sentence_keep", f.sentence_keep, 0);
  l.take("mixed", f.mixed);
  l.at_least("mixed_budget_ms", f.mixed_budget_ms, 1);
  l.take("mixed_async", f.mixed_async);
  l.take("mixed_margin", f.mixed_margin);
  l.take("mixed_dict_letter", f.mixed_dict_letter);
  l.take("mixed_unk_letter", f.mixed_unk_letter);
  l.take("mixed_edge", f.mixed_edge);
  l.take("mixed_cap_pinyin", f.mixed_cap_pinyin);
  l.take("mixed_case_variant", f.mixed_case_variant);
  l.take("mixed_lower", f.mixed_lower);
  l.take("mixed_ambiguous", f.mixed_ambiguous);
  l.take("mixed_lower_show", f.mixed_lower_show);
  l.take("mixed_lower_first", f.mixed_lower_first);
  l.take("mixed_debug", f.mixed_debug);
  // After "mixed" and "mixed_lower": the mode wins over both.
  if (auto mode = l.get_int("mixed_mode")) {
    f.mixed = *mode > 0;
    f.mixed_lower = *mode > 1;
  }
  l.take("typo", f.typo);
  l.take("typo_threshold", f.typo_threshold);
  l.at_least("typo_budget_ms", f.typo_budget_ms, 1);
  l.at_least("typo_min_chars", f.typo_min_chars, 2);
  l.clamp("typo_keep", f.typo_keep, 0, 30);
  l.clamp("typo_beam_corr", f.typo_beam_corr, 1, 8);
  l.take("typo_debug", f.typo_debug);
  l.take("mixed_lower_base", f.mixed_lower_base);
  l.take("mixed_lower_extra", f.mixed_lower_extra);
  l.take("mixed_ctx_mode", f.mixed_ctx_mode);
  for (const auto& name : UnifiedParams::names()) {
    if (auto v = l.get_double(std::string(kPrefix) + "unified/" + name); v && !std::isnan(*v))
      f.unified.set(name, *v);
  }
  l.take("debug_latency", f.debug_latency);
  return f;
}

}  // namespace zavo::logic
