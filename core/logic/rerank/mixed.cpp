// Mixed Chinese-Latin sentences and typo corrections from the model, and the English check.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <set>

#include "core/logic/rerank/pass.h"
#include "core/logic/shuangpin/readings.h"
#include "core/logic/text.h"

namespace zavo::logic {

namespace {

// Below this a typo decode, which gives up at half its budget, could not finish a step.
constexpr int32_t kMinTypoBudgetMs = 8;

struct Token {
  bool is_han = false;
  std::string text;
};

bool ascii_alnum(const std::string& ch) {
  if (ch.size() != 1) return false;
  const char c = ch[0];
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

class Matcher {
 public:
  Matcher(const std::string& code, const std::vector<Token>& tokens, const ReadingsFn& readings)
      : code_(code), tokens_(tokens), readings_(readings) {
    for (char c : code) {
      c = lower(c);
      lower_.push_back(c == 'v' ? 'u' : c);
    }
  }

  bool run(size_t k, size_t pos) {
    size_t i = pos;
    while (i < code_.size() && (code_[i] == '\'' || code_[i] == ' ')) ++i;
    if (k == tokens_.size()) return i == code_.size();
    if (failed_.count({k, i})) return false;
    const Token& t = tokens_[k];
    if (t.is_han) {
      if (auto rs = readings_(t.text)) {
        std::vector<size_t> full;
        for (const auto& r : *rs)
          if (!r.empty() && lower_.compare(i, r.size(), r) == 0 && i + r.size() <= lower_.size())
            full.push_back(r.size());
        std::sort(full.rbegin(), full.rend());
        std::vector<size_t> lengths = full;
        for (const auto& r : *rs) {
          if (r.size() >= 2 && (r[0] == 'c' || r[0] == 's' || r[0] == 'z') && r[1] == 'h' &&
              lower_.compare(i, 2, r, 0, 2) == 0 && i + 2 <= lower_.size()) {
            lengths.push_back(2);
          } else if (!r.empty() && i < lower_.size() && lower_[i] == r[0]) {
            lengths.push_back(1);
          }
        }
        std::set<size_t> tried;
        for (size_t u : lengths) {
          if (!tried.insert(u).second) continue;
          pieces_.push_back(code_.substr(i, u));
          if (run(k + 1, i + u)) return true;
          pieces_.pop_back();
        }
      }
    } else {
      const size_t n = t.text.size();
      bool same = code_.size() - i >= n;
      for (size_t j = 0; same && j < n; ++j) same = lower(code_[i + j]) == lower(t.text[j]);
      if (same) {
        pieces_.push_back(code_.substr(i, n));
        if (run(k + 1, i + n)) return true;
        pieces_.pop_back();
      }
    }
    failed_.insert({k, i});
    return false;
  }

  const std::vector<std::string>& pieces() const { return pieces_; }

 private:
  const std::string& code_;
  std::string lower_;
  const std::vector<Token>& tokens_;
  const ReadingsFn& readings_;
  std::set<std::pair<size_t, size_t>> failed_;
  std::vector<std::string> pieces_;
};

bool has_letter(const std::string& s) {
  return std::any_of(s.begin(), s.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  });
}

bool has_capital(const std::string& s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

double shown(double m) { return std::isinf(m) ? 999 : m; }

}  // namespace

std::optional<std::string> mixed_preedit(const std::string& code, const std::string& text,
                                         const ReadingsFn& readings) {
  const auto chars = utf8_chars(text);
  std::vector<Token> tokens;
  bool in_latin = false;
  for (const auto& ch : chars) {
    if (ascii_alnum(ch)) {
      if (!in_latin) tokens.push_back({false, ""});
      tokens.back().text += ch;
      in_latin = true;
    } else if (ch == " ") {
      in_latin = false;
    } else if (han_count(ch) == 1) {
      tokens.push_back({true, ch});
      in_latin = false;
    } else {
      return std::nullopt;
    }
  }
  if (tokens.empty()) return std::nullopt;
  Matcher m(code, tokens, readings);
  if (!m.run(0, 0)) return std::nullopt;
  std::string out;
  for (const auto& p : m.pieces()) {
    if (!out.empty()) out += ' ';
    out += p;
  }
  return out;
}

std::optional<std::vector<Cand>> RerankFilter::Impl::mixed_insert(const std::vector<Cand>& menu,
                                                                  const std::string& input,
                                                                  bool lower_case) {
  if (!config.mixed || !backend || !backend->has_mixed() || menu.empty()) return std::nullopt;
  if (lower_case) {
    if (!config.mixed_lower || !lower_alpha_quote(input)) return std::nullopt;
  } else if (!has_capital(input) || !alpha_quote(input)) {
    return std::nullopt;
  }
  if (menu.front().start != 0) return std::nullopt;
  const std::string context = strip_spaces(owner.context_text());
  int32_t beam = backend->is_daemon() ? 1 : 2;
  if (config.lattice_beam && *config.lattice_beam > 0) beam = *config.lattice_beam;
  MixedOptions opt;
  opt.dict_letter = config.mixed_dict_letter;
  opt.unk_letter = config.mixed_unk_letter;
  opt.edge = config.mixed_edge;
  opt.cap_pinyin = config.mixed_cap_pinyin;
  opt.case_variant = config.mixed_case_variant;
  opt.lower_extra = config.mixed_lower_extra;
  opt.ctx_mode = config.mixed_ctx_mode;
  opt.lower = config.mixed_lower;
  opt.ambiguous = config.mixed_lower && config.mixed_ambiguous;
  const MixedOutcome out = backend->mixed(context, input, beam, config.lattice_homophones,
                                          config.mixed_budget_ms, opt, config.mixed_async);
  if (!out.ok || out.paths.empty()) {
    dbg("mixed: no result " + out.reason);
    return std::nullopt;
  }
  const PathScore& top = out.paths.front();
  if (top.text.empty()) return std::nullopt;
  constexpr double kInf = std::numeric_limits<double>::infinity();
  std::string text;
  int p = 1;
  double m = 0;
  const size_t len = input.size();
  if (lower_case) {
    if (!has_letter(top.text)) return std::nullopt;
    text = rerank_text::mixed_spaces(top.text);
    std::optional<double> ref = out.margin;
    p = 1;
    if (config.mixed_lower_base) {
      const Cand* base = nullptr;
      for (const Cand& c : menu)
        if (c.end == len && !has_letter(c.text)) {
          base = &c;
          break;
        }
      if (base && state.rerank_state) {
        const RerankState& rs = *state.rerank_state;
        auto it = rs.lm_scores.find(base->text);
        if (rs.scored_input == input && it != rs.lm_scores.end()) {
          ref = out.margin ? std::max(it->second, *out.margin) : it->second;
          p = 1;
        } else {
          p = rs.no_context_input == input ? 2 : 1;
        }
      }
    }
    if (!ref) {
      p = 2;
      m = kInf;
    } else {
      m = top.score - *ref;
      if (std::isinf(m) && m > 0) {
        p = 2;
      } else if (m >= config.mixed_lower_first) {
      } else if (m < config.mixed_lower_show) {
        return std::nullopt;
      } else {
        p = 2;
      }
    }
  } else if (has_letter(top.text)) {
    text = rerank_text::mixed_spaces(top.text);
    if (out.margin) {
      m = top.score - *out.margin;
      p = m < config.mixed_margin ? 2 : 1;
    } else {
      const bool chinese_whole = std::any_of(menu.begin(), menu.end(), [&](const Cand& c) {
        return c.end == len && !has_letter(c.text);
      });
      if (config.mixed_async || chinese_whole) {
        p = 2;
        m = 0;
      } else {
        p = 1;
        m = kInf;
      }
    }
  } else {
    text = top.text;
    p = has_letter(menu.front().text) ? 1 : 2;
    m = 0;
  }

  std::vector<Cand> rest = menu;
  Cand ins;
  auto found = std::find_if(rest.begin(), rest.end(),
                            [&](const Cand& c) { return c.text == text || c.text == top.text; });
  if (found != rest.end()) {
    ins = *found;
    rest.erase(found);
  } else {
    std::string comment;
    if (config.mixed_debug) {
      char buf[32];
      std::snprintf(buf, sizeof buf, "m%.2f", shown(m));
      comment = buf;
    }
    ins = new_cand("sentence", 0, len, text, comment,
                   mixed_preedit(input, text, [this](const std::string& ch) {
                     return shuangpin::reverse_readings(host, ch);
                   }));
  }
  const size_t at = std::min<size_t>(static_cast<size_t>(p), rest.size() + 1) - 1;
  rest.insert(rest.begin() + static_cast<std::ptrdiff_t>(at), std::move(ins));
  char line[64];
  std::snprintf(line, sizeof line, "mixed: pos=%d margin=%.2f", p, shown(m));
  dbg(line);
  return rest;
}

std::optional<std::vector<Cand>> RerankFilter::Impl::typo_insert(const std::vector<Cand>& menu,
                                                                 const std::string& input,
                                                                 double spent_ms) {
  if (!config.typo || !backend || !backend->has_typo() || menu.empty()) return std::nullopt;
  if (static_cast<int32_t>(input.size()) < config.typo_min_chars || !is_lower_alpha(input) ||
      input.empty())
    return std::nullopt;
  if (menu.front().start != 0) return std::nullopt;
  const std::string top_text = menu.front().end == input.size() ? menu.front().text : std::string();
  const std::string context = strip_spaces(owner.context_text());
  const std::string key = context + '\x01' + input + '\x01' + top_text;
  TypoOutcome out;
  if (state.typo_result && state.typo_key == key &&
      state.typo_generation == backend->typo_generation()) {
    out = *state.typo_result;
  } else {
    // The decode gives up at half its budget. After a slow pass it gets only what is left of the
    // key's budget, so the key does not wait for both in full; with too little left it is not
    // asked now, and a later rebuild of the menu asks again.
    const double left = backend->budget_ms() - std::max(0.0, spent_ms);
    const int32_t budget = static_cast<int32_t>(std::min<double>(config.typo_budget_ms, 2 * left));
    if (budget < kMinTypoBudgetMs) {
      dbg("typo: no time left");
      return std::nullopt;
    }
    const int32_t beam = config.lattice_beam && *config.lattice_beam > 0 ? *config.lattice_beam : 2;
    out = backend->typo(context, input, beam, config.typo_beam_corr, config.lattice_homophones,
                        budget, config.typo_keep, top_text);
    if (out.ok) {
      state.typo_generation = backend->typo_generation();
      state.typo_key = key;
      state.typo_result = out;
    }
  }
  if (!out.ok) {
    dbg("typo: no result " + out.reason);
    return std::nullopt;
  }
  if (out.text.empty() || !(out.base_score > 0)) return std::nullopt;
  double ratio = std::numeric_limits<double>::infinity();
  if (out.e_score && out.h_score) {
    ratio = std::min(*out.e_score, *out.h_score) / out.base_score;
  } else if (out.e_score) {
    ratio = *out.e_score / out.base_score;
  } else if (out.h_score) {
    ratio = *out.h_score / out.base_score;
  }
  if (ratio < config.typo_threshold) return std::nullopt;
  auto found = std::find_if(menu.begin(), menu.end(), [&](const Cand& c) { return c.text == out.text; });
  if (found == menu.begin()) return std::nullopt;
  std::string comment;
  if (config.typo_debug) {
    char buf[96];
    int w = std::snprintf(buf, sizeof buf, "t%.2f", shown(ratio));
    if (out.h_score && w > 0 && w < 90)
      w += std::snprintf(buf + w, sizeof buf - w, " h%.2f", *out.h_score / out.base_score);
    if (out.e_score && w > 0 && w < 90)
      std::snprintf(buf + w, sizeof buf - w, " e%.2f", *out.e_score / out.base_score);
    comment = buf;
  }
  Cand ins = (found != menu.end() && comment.empty())
                 ? *found
                 : new_cand("sentence", 0, input.size(), out.text, comment, std::nullopt);
  std::vector<Cand> result{std::move(ins)};
  for (auto it = menu.begin(); it != menu.end(); ++it)
    if (it != found) result.push_back(*it);
  char line[48];
  std::snprintf(line, sizeof line, "typo: ratio=%.2f", shown(ratio));
  dbg(line);
  return result;
}

bool RerankFilter::Impl::english_input(const std::vector<Cand>& menu,
                                       const std::string& input) const {
  std::string key;
  for (char c : input)
    if (c != '\'' && c != ' ') key.push_back(c);
  for (size_t i = 0; i < menu.size() && i < 10; ++i) {
    const Cand& c = menu[i];
    if (has_han_wide(c.text) || c.end != input.size()) continue;
    if (i == 0) return true;
    std::string t;
    for (char ch : c.text)
      if (ch != ' ') t.push_back(lower(ch));
    if (t == key) return true;
  }
  return false;
}

}  // namespace zavo::logic
