// The pass object and the small services its stages share.

#include <cmath>
#include <cstdio>

#include "core/logic/files.h"
#include "core/logic/rerank/private_file.h"
#include "core/logic/rerank/pass.h"
#include "core/logic/shuangpin/readings.h"
#include "core/logic/text.h"

namespace zavo::logic {

// Sets up one reranking pass on the filter's host, state and backend, and gives its stages their
// shared helpers. new_feat turns a candidate into a feature record and, for group members, asks
// fuzzy_raw whether its readings spell the typed code. The readings are cached in state, so later
// passes can reuse them. For debugging, pmark collects stage timings in flags.latency, while dbg
// writes to a file at once; both do nothing unless debug_latency is set.
RerankFilter::Impl::Impl(RerankFilter& o, const FilterConfig& c)
    : owner(o),
      host(o.host),
      state(o.state),
      backend(o.backend),
      config(c),
      shared(&logic::shared()),
      view(o.host.schema_id(), o.host.config(), o.host.input()),
      created(now_ms()),
      lattice_budget_ms(c.lattice_budget_ms) {}

std::string RerankFilter::Impl::code_for(const std::string& input) const {
  if (view.scheme && view.full) return *view.full;
  return input;
}

namespace {

// Each character as any non-empty prefix of one of its readings, using the whole code.
bool readings_cover(const shuangpin::Readings& slots, std::string_view code, size_t i, size_t j) {
  // Characters and code must run out together; code left over or a character without code fails.
  if (i == slots.size()) return j == code.size();
  for (const std::string& r : slots[i]) {
    // Prefixes are tried from short to long with backtracking. For readings shi and yan with code
    // "shy", "s" leaves "hy", which yan can't start, then "sh" leaves "y", which it can.
    for (size_t k = 1; k <= r.size() && j + k <= code.size(); ++k) {
      // Once one prefix differs, longer ones of the same reading differ too.
      if (code.compare(j, k, r, 0, k) != 0) break;
      if (readings_cover(slots, code, i + 1, j + k)) return true;
    }
  }
  return false;
}

}  // namespace

// True when the known readings can't spell the typed code. Unknown readings give false, so a
// candidate isn't marked for lack of data.
bool RerankFilter::Impl::fuzzy_raw(const Cand& cand, const std::string& input) {
  std::optional<shuangpin::Readings> parsed = shuangpin::comment_syllables(cand.comment);
  // Points into the cache when the readings come from it: they are read, never copied.
  const shuangpin::Readings* readings = parsed ? &*parsed : nullptr;
  if (!readings || readings->empty()) {
    // The same texts come back key after key while a composition grows.
    auto& cache = state.reading_cache;
    // The dictionary name is part of the key, so readings from one dictionary don't answer for
    // another.
    std::string key = shuangpin::reading_dictionary();
    key += '\x1f';
    key += cand.text;
    if (auto it = cache.find(key); it != cache.end()) {
      readings = &it->second;
    } else {
      parsed = shuangpin::reverse_syllables(host, cand.text);
      readings = parsed ? &*parsed : nullptr;
      if (readings && !readings->empty()) {
        // Emptying the whole cache at 4096 entries bounds its size without tracking age.
        if (cache.size() >= 4096) cache.clear();
        // parsed is moved from here, so readings must be pointed at the stored entry.
        readings = &cache.emplace(std::move(key), std::move(*parsed)).first->second;
      }
    }
  }
  if (!readings || readings->empty()) return false;
  if (view.active()) return view.fuzzy(cand.start, cand.end, input, *readings);

  std::string_view raw = input;
  if (cand.start < cand.end) {
    // Both ends are clamped to the input, so substr can't throw. With "shiyanshi" and a candidate
    // from 0 to 6, "shiyan" remains.
    const size_t s = std::min(cand.start, input.size());
    raw = raw.substr(s, std::min(cand.end, input.size()) - s);
  }
  std::string code;
  code.reserve(raw.size());
  for (char c : raw) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // Digits and separators are dropped and v is compared as u, so "xi'an" becomes "xian" and "lv"
    // becomes "lu".
    if (c < 'a' || c > 'z') continue;
    code.push_back(c == 'v' ? 'u' : c);
  }
  if (code.empty()) return false;
  return !readings_cover(*readings, code, 0, 0);
}

void RerankFilter::Impl::dbg(const std::string& message) {
  if (!config.debug_latency) return;
  append_line("llm_errors.txt", rerank_text::now_hms("%H:%M:%S") + " " + message);
}

bool RerankFilter::Impl::opt_off(const std::string& name) const { return host.get_option(name); }

// The caller reads timeouts() before the stage and passes it in; a higher count now gives "to"
// even if ok is set. A successful stage of 12.3 ms with four results adds " name=12.3/ok/4".
void RerankFilter::Impl::pmark(const char* name, double start_ms, int64_t timeouts0, bool ok,
                               int32_t count) {
  if (!config.debug_latency) return;
  const int64_t t = timeouts();
  char piece[96];
  std::snprintf(piece, sizeof piece, " %s=%.1f/%s/%d", name, now_ms() - start_ms,
                t > timeouts0 ? "to" : ok ? "ok" : "no", count);
  flags.latency += piece;
}

bool RerankFilter::Impl::append_line(const std::string& name, const std::string& line) {
  const std::string dir = host.user_dir();
  if (dir.empty()) return false;
  // The debug lines carry typed input.
  create_private(dir + "/" + name);
  return append_text(dir + "/" + name, line + "\n");
}

// All or nothing: one missing or non-finite score rejects the set, so callers never compare scored
// texts with unscored ones. The map returned may hold more than the texts asked for.
std::optional<std::unordered_map<std::string, double>> RerankFilter::Impl::get_scores(
    const ScoreOutcome& outcome, const std::vector<std::string>& texts) {
  for (const auto& t : texts) {
    auto it = outcome.scores.find(t);
    if (it == outcome.scores.end() || !std::isfinite(it->second)) return std::nullopt;
  }
  return outcome.scores;
}

Cand RerankFilter::Impl::new_cand(const std::string& type, size_t start, size_t end,
                                  const std::string& text, const std::string& comment,
                                  const std::optional<std::string>& preedit) {
  Cand c;
  c.text = text;
  c.type = type;
  c.comment = comment;
  c.start = start;
  c.end = end;
  if (preedit) c.preedit = *preedit;
  c.index = -1;
  return c;
}

// Considers candidates that reach the end of the input and have a preedit. Without a text the
// first one serves; with a text, the one sharing the most characters, the earlier on a tie.
std::optional<std::string> RerankFilter::Impl::full_preedit(const std::vector<const Cand*>& cands,
                                                            const std::string& input,
                                                            const std::optional<std::string>& text) {
  if (cands.empty()) return std::nullopt;
  const Cand* best = nullptr;
  // Starting at -1 lets a candidate with no common character qualify.
  int32_t best_common = -1;
  for (const Cand* cand : cands) {
    const Cand& c = *cand;
    if (c.end != input.size() || c.preedit.empty()) continue;
    if (!text) return c.preedit;
    const int32_t common = rerank_text::common_chars(c.text, *text);
    if (common > best_common) {
      best = &c;
      best_common = common;
    }
  }
  if (!best) return std::nullopt;
  return best->preedit;
}

RerankFilter::Impl::RFeat RerankFilter::Impl::new_feat(Cand cand, bool in_group,
                                                       std::optional<double> score, int32_t rank,
                                                       const std::string& input,
                                                       const std::optional<std::string>& prev,
                                                       bool hinted) {
  RFeat r;
  r.feat.rank = rank;
  // has_lm tells a real score of 0 from no score; has_dict_weight does the same for the
  // dictionary.
  if (score) {
    r.feat.lm = *score;
    r.feat.has_lm = true;
  }
  r.text = cand.text;
  r.type = cand.type;
  r.in_group = in_group;
  // Candidates outside the group skip the reading lookup and count as not fuzzy.
  r.feat.fuzzy = in_group ? fuzzy_raw(cand, input) : false;
  if (backend && backend->has_word_freq()) {
    r.dict_count = backend->word_freq(r.text);
    if (r.dict_count) {
      r.feat.dict_weight = *r.dict_count;
      r.feat.has_dict_weight = true;
    }
  }
  r.feat.freq = shared->freq.eff(r.text);
  if (prev) {
    r.feat.pair = shared->pairs.eff(*prev, r.text, std::nullopt);
    r.feat.corr = shared->pairs.choice_eff(*prev, input, r.text, std::nullopt);
  }
  r.feat.recent = hinted && state.hints.recent.count(r.text) ? 1 : 0;
  // Moved last, because the text, the type and the fuzzy test above still read cand.
  r.cand = std::move(cand);
  return r;
}

}  // namespace zavo::logic
