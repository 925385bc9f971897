/*
 * Ranks the candidates of one menu by a sum of weighted terms and limits how far the model may
 * overturn the model-free winner. unified_lam turns context and input length into the model's
 * weight; unified_order finds the best model score, scores each feature against it and sorts. The
 * gate functions then decide whether the new winner stays in front. Everything works on its
 * arguments alone, and the parameter names are the only shared data, constant once built.
 */
#include "core/logic/unified.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "core/logic/lua_sort.h"
#include "core/logic/text.h"

namespace zavo::logic {
namespace {

constexpr double kLn2 = 0.6931471805599453;
constexpr double kNegInf = -std::numeric_limits<double>::infinity();

// Must stay in the order of names(): set() and values() match the two lists by index, so a new
// parameter goes into both at the same place.
double UnifiedParams::*const kMembers[] = {
    &UnifiedParams::alpha,        &UnifiedParams::beta,       &UnifiedParams::dw_unknown,
    &UnifiedParams::mu,           &UnifiedParams::fb,         &UnifiedParams::pg,
    &UnifiedParams::cg,           &UnifiedParams::fp,         &UnifiedParams::lam_max,
    &UnifiedParams::lam_ctx_full, &UnifiedParams::lam_short,  &UnifiedParams::top_gate,
    &UnifiedParams::short_chars,  &UnifiedParams::short_gate, &UnifiedParams::nc_min_chars,
    &UnifiedParams::stick,        &UnifiedParams::qa,
};

}  // namespace

const std::vector<std::string>& UnifiedParams::names() {
  static const std::vector<std::string> kNames = {
      "alpha",     "beta",     "dw_unknown", "mu",          "fb",         "pg",
      "cg",        "fp",       "lam_max",    "lam_ctx_full", "lam_short", "top_gate",
      "short_chars", "short_gate", "nc_min_chars", "stick", "qa"};
  return kNames;
}

std::vector<double> UnifiedParams::values() const {
  std::vector<double> out;
  for (auto m : kMembers) out.push_back(this->*m);
  return out;
}

bool UnifiedParams::set(const std::string& name, double value) {
  const auto& n = names();
  for (size_t i = 0; i < n.size(); ++i) {
    if (n[i] == name) {
      this->*kMembers[i] = value;
      return true;
    }
  }
  return false;
}

int unified_chars(const std::string& s) {
  int32_t n = utf8_len(s);
  // Falls back to the byte count for malformed text, so the -1 of utf8_len does not reach the
  // length rules.
  return n < 0 ? static_cast<int>(s.size()) : n;
}

int unified_han_count(const std::string& s) { return han_count(s); }

double unified_lam(const UnifiedParams& p, int ctx_chars, int input_len, bool enabled,
                   int top_chars) {
  if (!enabled) return 0;
  double lam;
  if (ctx_chars > 1) {
    // The lower bound of 1 prevents a division by zero or a negative span when lam_ctx_full is 1
    // or less. With the default 4 the span is 3.
    double span = std::max(p.lam_ctx_full - 1, 1.0);
    lam = p.lam_max * std::min((ctx_chars - 1) / span, 1.0);
  } else {
    // Without real context the model counts only if the top candidate is long enough. A negative
    // top_chars or an nc_min_chars of 0 or less turns it off.
    if (top_chars < 0 || p.nc_min_chars <= 0 || p.nc_min_chars > top_chars) return 0;
    lam = p.lam_max;
  }
  if (input_len < 3) lam *= p.lam_short;
  return lam;
}

double unified_score(const Feat& f, const UnifiedParams& p, double lam, double lm_best) {
  if (f.blocked) return kNegInf;
  // Needs a rank of at least 1. Rank 1 costs nothing, rank 2 costs 0.05 * 0.693, about 0.035.
  double s = -p.alpha * std::log(static_cast<double>(f.rank));
  if (p.beta != 0) s += p.beta * std::log((f.has_dict_weight ? f.dict_weight : p.dw_unknown) + 1);
  if (lam > 0) {
    // A missing model score cannot be compared with the others, so the feature sinks below those
    // that have one.
    if (!f.has_lm) return kNegInf;
    // Relative to the best score of the menu, so the best one loses nothing and the others lose by
    // their distance.
    s += lam * (f.lm - lm_best);
  }
  s += p.fb * std::log(f.freq + 1) + p.pg * std::log(f.pair + 1) + p.cg * std::log(f.corr + 1) +
       p.mu * f.recent;
  if (f.fuzzy) s -= p.fp;
  if (f.sticky) s += p.stick;
  if (p.qa != 0 && f.has_qa) s += p.qa * f.qa_value;
  return s;
}

UnifiedRanking unified_order(const std::vector<Feat>& feats, const UnifiedParams& p, double lam) {
  UnifiedRanking r;
  // Stays minus infinity when nothing has a model score; unified_score then returns before using
  // it in a subtraction.
  r.lm_best = kNegInf;
  for (const auto& f : feats)
    if (f.has_lm && f.lm > r.lm_best) r.lm_best = f.lm;
  std::vector<std::pair<int, double>> pairs;
  pairs.reserve(feats.size());
  for (size_t i = 0; i < feats.size(); ++i)
    pairs.emplace_back(static_cast<int>(i), unified_score(feats[i], p, lam, r.lm_best));
  if (pairs.size() >= 2) {
    lua_sort(pairs, [&feats](const std::pair<int, double>& x, const std::pair<int, double>& y) {
      if (x.second > y.second) return true;
      // Two scores of minus infinity are equal, so blocked and unscored features also fall into
      // rank order.
      if (x.second == y.second) return feats[x.first].rank < feats[y.first].rank;
      return false;
    });
  }
  for (const auto& [i, s] : pairs) {
    r.order.push_back(i);
    r.scores.push_back(s);
  }
  return r;
}

double unified_gate_for(const UnifiedParams& p, int ctx_chars, int top_chars) {
  if (ctx_chars >= 2 && top_chars >= 0 && top_chars <= p.short_chars) return p.short_gate;
  return p.top_gate;
}

bool unified_gate_top(std::vector<int>& order, int base_top, const std::vector<Feat>& feats,
                      const UnifiedParams& p, double lam, double gate) {
  // Negative asks for the default gate, whereas 0 switches the gate off in the next line.
  if (gate < 0) gate = p.top_gate;
  if (lam <= 0 || gate <= 0) return false;
  if (order.empty() || order.front() == base_top) return false;
  auto valid = [&feats](int i) { return i >= 0 && static_cast<size_t>(i) < feats.size(); };
  int w = order.front();
  // Compares raw model scores, without lambda. If either score is missing there is no margin to
  // test and base_top goes back in front.
  if (valid(w) && valid(base_top) && feats[w].has_lm && feats[base_top].has_lm &&
      feats[w].lm - feats[base_top].lm >= gate)
    return false;
  if (order.size() < 2) return false;
  auto it = std::find(order.begin() + 1, order.end(), base_top);
  if (it == order.end()) return false;
  // Moves base_top to the front and shifts those before it by one, keeping their order: {1, 2, 0}
  // with base_top 0 becomes {0, 1, 2}. Only order changes, so a scores list made with it no longer
  // lines up.
  std::rotate(order.begin(), it, it + 1);
  return true;
}

bool unified_stage2_wins(const UnifiedParams& p, double lam, std::optional<double> current,
                         std::optional<double> challenger) {
  // The weighted lead must exceed the prior's gap between ranks 1 and 2, about 0.035 by default; a
  // missing score on either side means no win.
  return lam > 0 && current && challenger && lam * (*challenger - *current) > p.alpha * kLn2;
}

}  // namespace zavo::logic
