// The reranking pass: group choice, scoring, feature records, added candidates, unified order
// and the merge back into the list.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <numeric>
#include <unordered_set>

#include "core/logic/edit.h"
#include "core/logic/lua_sort.h"
#include "core/logic/rerank/pass.h"
#include "core/logic/shuangpin/readings.h"
#include "core/logic/text.h"

namespace zavo::logic {

namespace {

using RFeat = RerankFilter::Impl::RFeat;
// Doubles as the "no score" mark and as a floor: a score at or below it counts as missing. The
// comparisons are strict, so a candidate carrying exactly this value never takes part in scoring.
constexpr double kNoScore = -1e9;
// The shortest candidate the engine scores after the start of the text alone.
constexpr int32_t kStartOfTextChars = 6;

// Rejects NaN and both infinities as well as scores at or below the floor. A NaN let through would
// make the later comparisons of scores meaningless, because it compares false against everything.
bool usable_score(double s) { return std::isfinite(s) && s > kNoScore; }

// Accepts lowercase letters, the apostrophe and the space. Empty input, an uppercase letter or a
// digit fails, and inner then hands the list back without reordering it, apart from what
// mixed_insert may give.
bool plain_input(const std::string& in) {
  if (in.empty()) return false;
  for (char c : in)
    if (!((c >= 'a' && c <= 'z') || c == '\'' || c == ' ')) return false;
  return true;
}

// Nine bytes hold eight hex digits and the terminator. The latency line prints these hashes in
// place of candidate texts, so equal texts can be matched without being written out.
std::string hash_hex(const std::string& s) {
  char buf[9];
  std::snprintf(buf, sizeof buf, "%08x", fnv1a32(s));
  return buf;
}

}  // namespace

// Finds what the user already saw on top for a shorter input, so that the new order can stay with
// it. The result is a pair: that text without its last character, and the full text. With a
// recorded top of four characters for "abcd" and the input now "abcde", the first part holds three
// characters.
std::optional<std::pair<std::string, std::string>> RerankFilter::Impl::stick_anchor(
    const std::string& input) const {
  if (!state.rerank_state || !state.rerank_state->top) return std::nullopt;
  const RerankState& rs = *state.rerank_state;
  const RerankState::Top* top = &*rs.top;
  // A repeated pass on the same input finds its own result recorded as the top. Stepping back to
  // prev_top compares with the state before the last key instead of with itself.
  if (top->input == input) {
    if (!rs.prev_top) return std::nullopt;
    top = &*rs.prev_top;
  }
  // The old input must be a strict prefix of the new one and its top must be marked whole. After a
  // deletion, or an edit in the middle, there is no anchor.
  if (!top->whole || top->input.size() >= input.size() || input.rfind(top->input, 0) != 0)
    return std::nullopt;
  const auto chars = utf8_chars(top->text);
  // The last character is the one most likely to change as typing goes on, so it is dropped from
  // the anchor. A text of two characters would leave one character, too little to hold on to,
  // hence the minimum of three.
  if (chars.size() <= 2) return std::nullopt;
  std::string anchor;
  for (size_t i = 0; i + 1 < chars.size(); ++i) anchor += chars[i];
  return std::make_pair(anchor, top->text);
}

// Compares position by position. Equal characters pass without a lookup, and differing ones need
// at least one reading in common. Two empty strings count as homophones; different lengths do not.
bool RerankFilter::Impl::homophones(const std::string& a, const std::string& b) {
  if (utf8_len(a) != utf8_len(b)) return false;
  const auto ca = rerank_text::lua_chars(a);
  const auto cb = rerank_text::lua_chars(b);
  if (ca.size() != cb.size()) return false;
  for (size_t i = 0; i < ca.size(); ++i) {
    if (ca[i] == cb[i]) continue;
    const auto ra = shuangpin::reverse_readings(host, ca[i]);
    const auto rb = shuangpin::reverse_readings(host, cb[i]);
    // A character without known readings makes the whole comparison fail, so a splice is refused
    // rather than accepted on a guess.
    if (!ra || !rb) return false;
    bool shared_reading = false;
    for (const auto& x : *ra)
      for (const auto& y : *rb) shared_reading = shared_reading || x == y;
    if (!shared_reading) return false;
  }
  return true;
}

// Picks the best text for the part of the input that the chosen group leaves uncovered. Nothing
// comes back when the query did not run or no candidate survived the filter. If the model fails,
// the first surviving candidate is used, so a lost score call does not lose the continuation.
std::optional<std::string> RerankFilter::Impl::second_stage(const std::string& context,
                                                            const std::string& top,
                                                            const std::string& rest) {
  if (!backend || rest.empty()) return std::nullopt;
  bool ran = false;
  const std::vector<Cand> found = host.query(rest, QuerySegment::current, 60, ran);
  if (!ran) return std::nullopt;
  int32_t limit = config.max_candidates;
  if (shared->score_cap_on && shared->score_cap < limit) limit = shared->score_cap;
  std::vector<std::string> kept;
  for (const Cand& c : found) {
    // A candidate that stops short of the end of rest would leave keys unread, and the joined text
    // is later offered as covering the whole input.
    if (c.end < rest.size() || c.text.empty()) continue;
    if (std::find(kept.begin(), kept.end(), c.text) != kept.end()) continue;
    if (shared->weird.words.count(c.text) || shared->glyphs.bad(c.text)) continue;
    kept.push_back(c.text);
    if (static_cast<int32_t>(kept.size()) >= limit) break;
  }
  if (kept.empty()) return std::nullopt;
  // With one candidate there is nothing to compare, so the model call is saved.
  if (kept.size() == 1) return kept.front();
  ++shared->score_calls;
  const std::string stage_ctx = rerank_text::tail_chars(context + top, config.stage2_context_chars);
  const ScoreOutcome out = backend->score(stage_ctx, kept, true);
  if (!out.ok || out.ranking.empty()) return kept.front();
  // The engine's own first choice stands in until a kept text with a usable score is found.
  std::string tail = out.ranking.front();
  double best = -std::numeric_limits<double>::infinity();
  bool any = false;
  for (const auto& t : kept) {
    auto it = out.scores.find(t);
    if (it == out.scores.end() || !usable_score(it->second)) continue;
    // Adding one keeps the logarithm defined for a word never used: frequency 0 gives log 1 = 0
    // and leaves the model score as it is. With freq_beta 0.5, a frequency of 3 adds about 0.69.
    // On equal sums the earlier candidate stays, since the test below is strict.
    const double v = config.freq_beta * std::log(shared->freq.eff(t) + 1) + it->second;
    if (!any || v > best) {
      best = v;
      tail = t;
      any = true;
    }
  }
  return tail;
}

// Takes ownership of the list and returns the new one. Early returns give the list back in its own
// order or pass on the result of mixed_insert. Without model scores the pass still goes on and
// orders the group by the remaining features, so has_lm and lambda have to be checked wherever a
// score is used.
std::vector<Cand> RerankFilter::Impl::inner(std::vector<Cand> list) {
  // 1. weird words
  shared->weird.load(host.user_dir(), false);
  std::vector<Cand> all = std::move(list);
  const bool plain_view = !view.scheme && !view.t9;

  // 2. fewer than two
  if (all.size() <= 1) {
    const std::string input = host.input();
    if (all.size() == 1 && backend && plain_view && host.get_option("ai_rerank")) {
      if (auto m = mixed_insert(all, input, false)) return *m;
    }
    dbg("skip: <2 candidates");
    return all;
  }

  // 3. bookkeeping
  const std::string input = host.input();
  // The state outlives a single pass, which is how a deletion is noticed. Going from "nihao" to
  // "niha" stores "niha" in shrink_input; another pass on "niha" still counts as after a deletion,
  // while any other input that is not shorter clears the mark. The second stage is held back while
  // after_delete is set.
  if (!state.rerank_state) state.rerank_state.emplace();
  RerankState& rs = *state.rerank_state;
  bool after_delete = false;
  if (rs.shrink_input && *rs.shrink_input == input) {
    after_delete = true;
  } else if (!rs.input.empty() && input.size() < rs.input.size()) {
    rs.shrink_input = input;
    after_delete = true;
  } else {
    rs.shrink_input.reset();
  }
  rs.input = input;

  // 4. switches
  const bool ai_rerank = backend && host.get_option("ai_rerank");
  // Generation stays off in the T9 view and for a scheme that is not full, whatever the option
  // says. Steps 6, 11 and 13 all consult this flag.
  gen_off = opt_off("zavo_gen_off") || view.t9 || (view.scheme && !view.full);

  // 5. input check
  const bool input_ok = view.active() ? view.keys(input) : plain_input(input);
  if (!input_ok) {
    if (ai_rerank && plain_view) {
      if (auto m = mixed_insert(all, input, false)) return *m;
    }
    return all;
  }

  // 6. model gates
  bool want_score = false, want_early_gen = false;
  if (ai_rerank) {
    // The pattern describes letters: syllable separators are not part of the code.
    std::string code_letters = view.code_input(input);
    code_letters.erase(std::remove(code_letters.begin(), code_letters.end(), '\''), code_letters.end());
    // Code that fits the pattern is scored directly. Otherwise scoring stays off for now, and step
    // 11 turns it on only if generation succeeds for that code.
    if (backend->match_code(config.code_pattern, code_letters)) {
      want_score = true;
    } else if (config.generate && !gen_off) {
      want_early_gen = backend->has_generate();
    }
  }

  // 7. group choice
  std::map<size_t, std::vector<int>> groups;
  // Groups candidates containing Han characters by where they end in the input. The stored
  // positions start at 1, so each use as an index subtracts one.
  for (size_t i = 0; i < all.size(); ++i)
    if (has_han_wide(all[i].text)) groups[all[i].end].push_back(static_cast<int>(i + 1));
  std::optional<size_t> chosen;
  // Three choices in falling preference: a group of two or more that covers the whole input, then
  // the group of the first two-character candidate covering part of it, then the longest part that
  // has at least two candidates. For groups ending at 3 and 5 of an input of length 8, the last
  // rule takes 5.
  if (auto it = groups.find(input.size()); it != groups.end() && it->second.size() >= 2) chosen = input.size();
  if (!chosen) {
    for (const Cand& c : all) {
      // The lookup with square brackets adds no empty group here: a candidate that passes
      // has_han_wide was already entered under its own end by the loop above.
      if (c.end < input.size() && has_han_wide(c.text) && utf8_len(c.text) == 2 &&
          groups[c.end].size() >= 2) {
        chosen = c.end;
        break;
      }
    }
  }
  if (!chosen) {
    // The map is sorted by end, so walking it backwards meets the longest coverage first.
    for (auto it = groups.rbegin(); it != groups.rend(); ++it)
      if (it->second.size() >= 2) {
        chosen = it->first;
        break;
      }
  }
  // A whole input that librime covers with its one sentence still has alternatives: the
  // lexicon's whole-input paths, which join that sentence as its group when there are any.
  const int32_t lattice_beam =
      config.lattice_beam ? *config.lattice_beam : backend && backend->is_daemon() ? 1 : 2;
  const bool lattice_ok = !view.t9 && (!view.scheme || view.full) && backend && backend->has_lattice() &&
                          lattice_beam >= 1;
  const std::string code = code_for(input);
  std::vector<std::string> whole_paths;  // kept paths, in path order
  std::unordered_map<std::string, double> path_score;
  // Asks the lexicon for whole-input paths and drops those that are empty, already present,
  // blocked or unfit for the view. For a duplicate text the first position is kept and the last
  // score wins. The scores stay in path_score, which later serves as a fallback score in step 14
  // and as proof in step 15 that a spliced text is a real reading.
  const auto run_lattice = [&](const std::string& context, const auto& is_existing) {
    const double lt0 = now_ms();
    const int64_t lto = timeouts();
    auto paths = backend->lattice(context, code, lattice_beam, config.lattice_homophones, lattice_budget_ms,
                                  config.lattice_abbrev, config.lattice_async);
    pmark("lat", lt0, lto, paths && !paths->empty(), paths ? static_cast<int32_t>(paths->size()) : -1);
    std::vector<std::string> kept;
    if (paths) {
      for (const PathScore& p : *paths) {
        if (p.text.empty() || is_existing(p.text) || shared->weird.words.count(p.text) ||
            shared->glyphs.bad(p.text) || !view.fits(p.text))
          continue;
        // This check has to come before the assignment below, which would itself create the entry
        // and make every path look like a duplicate.
        if (!path_score.count(p.text)) kept.push_back(p.text);
        path_score[p.text] = p.score;
      }
    }
    return kept;
  };
  // Filled only when a lone whole-input sentence might get paths. Step 9 then reuses it, so the
  // paths and the scoring see the same context.
  std::optional<std::string> early_context;
  if (const auto full = groups.find(input.size());
      want_score && lattice_ok && full != groups.end() && full->second.size() == 1 &&
      (!chosen || *chosen != input.size())) {
    const Cand& sentence = all[static_cast<size_t>(full->second.front() - 1)];
    early_context = strip_spaces(session_context(host, state, backend, host.confirmed_text()));
    // Without a context only long sentences are scored, from the start of the text.
    const int32_t min_chars =
        early_context->empty() ? std::max(config.lattice_min_chars, kStartOfTextChars) : config.lattice_min_chars;
    // An empty context raises the minimum length to at least six characters. If no path survives,
    // the earlier group choice stands, and the pass may still end below for want of a group.
    if (sentence.type == "sentence" && unified_chars(sentence.text) >= min_chars) {
      whole_paths = run_lattice(*early_context, [&](const std::string& t) { return t == sentence.text; });
      if (!whole_paths.empty()) chosen = input.size();
    }
  }
  const bool single = !whole_paths.empty();
  if (!chosen) {
    dbg("skip: group<2");
    return all;
  }
  const size_t chosen_end = *chosen;
  // Positions in the list, starting at 1 and parallel to members: members[i] points at
  // all[slots[i] - 1]. Step 18 puts the reordered group back into these same places.
  const std::vector<int> slots = groups[chosen_end];
  // Views into the list, which stays in place until the merge; copied only where kept.
  std::vector<const Cand*> members;
  members.reserve(slots.size());
  for (int s : slots) members.push_back(&all[static_cast<size_t>(s - 1)]);

  JValue* trace = flags.trace ? &*flags.trace : nullptr;
  // 8. trace head
  if (trace) {
    trace->set("gp1", slots.front());
    trace->set("be", static_cast<int64_t>(chosen_end));
    trace->set("n1", all.front().text);
    trace->set("n1t", all.front().type);
    JValue nat = JValue::array();
    flags.nats.clear();
    // At most the first twenty candidates are recorded, both in the trace and in flags.nats, in
    // the order they had before reranking.
    for (size_t i = 0; i < all.size() && i < 20; ++i) {
      JValue o = JValue::object();
      o.set("t", all[i].text);
      o.set("e", static_cast<int64_t>(all[i].end));
      o.set("ty", all[i].type);
      nat.push(std::move(o));
      flags.nats.push_back({all[i].text, static_cast<int32_t>(all[i].end)});
    }
    trace->set("nat", std::move(nat));
    flags.replayable = true;
    JValue cfg = JValue::object();
    cfg.set("fb", config.freq_beta);
    cfg.set("pg", config.pair_gamma);
    cfg.set("cg", config.corr_gamma);
    cfg.set("fp", config.fuzzy_penalty);
    cfg.set("gm", config.gate_margin);
    cfg.set("gms", config.gate_margin_short);
    cfg.set("ew", config.expected_length_weight);
    trace->set("cfg", std::move(cfg));
  }

  // 9. context
  const std::string context = early_context
                                  ? *early_context
                                  : strip_spaces(session_context(host, state, backend, host.confirmed_text()));
  if (trace) {
    trace->set("c", context);
    trace->set("cw", backend ? backend->context_chars() : 0);
    trace->set("cv", 2);
  }

  // 10. scored texts
  int32_t limit = config.max_candidates;
  // A sentence at the head of the group may raise the limit, but the shared cap has the last word.
  // With limits of 20 and 30 and a cap of 12, twelve texts are sent.
  if (members.front()->type == "sentence") limit = std::max(limit, config.sentence_max_candidates);
  if (shared->score_cap_on && shared->score_cap < limit) limit = shared->score_cap;
  std::vector<std::string> texts;
  for (size_t i = 0; i < members.size() && static_cast<int32_t>(i) < limit; ++i)
    texts.push_back(members[i]->text);
  // From here on n counts the group members sent for scoring, not all texts. Entries of texts from
  // n onwards are lattice paths, and members from n onwards are the unscored tail that step 17
  // appends.
  const size_t n = texts.size();
  // the single sentence's paths are scored in the same call
  for (const auto& t : whole_paths)
    if (static_cast<int32_t>(texts.size()) < limit) texts.push_back(t);

  // 11. scoring
  std::string key = context + '\x01';
  // The separators keep different splits of the same characters apart, and the order of the texts
  // is part of the key. A changed context, a new candidate or another order therefore asks the
  // model again.
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i) key += '\x02';
    key += texts[i];
  }
  // An empty cached ranking does not count as a hit.
  const bool hit = shared->cache && shared->cache->key == key && !shared->cache->ranking.empty();
  const bool combined = !hit && backend && backend->has_score_gen();
  const bool gen_allowed = config.generate && !gen_off && chosen_end == input.size() && backend &&
                           backend->has_generate();
  const double t0 = now_ms();
  const int64_t timeouts0 = timeouts();
  std::optional<std::vector<GenWord>> gen_words;
  bool gen_tried = false;
  std::optional<ScoreOutcome> held;
  // Generation runs first for code outside the pattern. Success is what allows scoring; on failure
  // want_score stays false and the group is ordered without the model. When the combined call was
  // used, its scores are held so that the scoring branch does not ask a second time.
  if (want_early_gen && chosen_end == input.size()) {
    if (combined) {
      ScoreGenOutcome sg = backend->score_gen(context, texts, code, config.gen_k, 1);
      gen_tried = sg.gen_ok;
      if (sg.gen_ok) {
        gen_words = sg.words;
        held = ScoreOutcome{sg.ok, sg.reason, sg.ranking, sg.scores};
        want_score = true;
      }
    } else {
      GenOutcome g = backend->generate(context, code, config.gen_k, false);
      gen_tried = g.ok;
      if (g.ok) {
        gen_words = g.words;
        want_score = true;
      }
    }
  }
  // Cleared on each pass that gets this far, so it names an input only while the latest scoring
  // failed for lack of context.
  rs.no_context_input.clear();
  bool ok = false;
  std::vector<std::string> ranking;
  std::optional<std::unordered_map<std::string, double>> score_map;
  if (!want_score) {
    flags.s1 = "off";
  } else if (hit) {
    // A hit brings back ranking and scores but no generated words. Unless early generation already
    // ran, step 13 asks for those itself.
    ranking = shared->cache->ranking;
    score_map = shared->cache->scores;
    flags.s1 = "hit";
    ok = true;
  } else {
    ++shared->score_calls;
    ScoreOutcome out;
    if (held) {
      out = std::move(*held);
    } else if (combined && gen_allowed) {
      ScoreGenOutcome sg = backend->score_gen(context, texts, code, config.gen_k, 0);
      // A generation that was tried and failed counts as tried, which keeps step 13 from repeating
      // it. Only the reason "not_tried" leaves that second request open.
      gen_tried = sg.gen_reason != "not_tried" || sg.gen_ok;
      if (sg.gen_ok) {
        gen_words = sg.words;
      } else {
        gen_words.reset();
      }
      out = ScoreOutcome{sg.ok, sg.reason, sg.ranking, sg.scores};
    } else {
      out = backend->score(context, texts, false);
    }
    ok = out.ok;
    if (ok) {
      ranking = out.ranking;
      // The engine ranked fewer texts than it was sent. Its count becomes the shared cap and this
      // pass returns the list untouched, because a partial ranking would favour the texts that
      // happened to be scored. If 20 texts were sent and 12 came back, later passes send at most
      // 12. A ranking of one or none does not set the cap.
      if (ranking.size() >= 2 && ranking.size() < texts.size()) {
        shared->score_cap = static_cast<int32_t>(ranking.size());
        shared->score_cap_on = true;
        flags.s1 = "cap" + std::to_string(ranking.size());
        char line[160];
        std::snprintf(line, sizeof line, " max_candidates=%d 核心仅返回 %d 个候选，打分组降到 %d",
                      limit, static_cast<int>(ranking.size()), static_cast<int>(ranking.size()));
        append_line("llm_errors.txt", rerank_text::now_hms("%Y-%m-%d %H:%M:%S") + line);
        return all;
      }
      score_map = get_scores(out, texts);
      // Replacing the whole entry also drops the second-stage results, which belong to the
      // previous context and texts.
      shared->cache = FilterCache{key, ranking, score_map, std::nullopt, std::nullopt};
      flags.s1 = "miss";
    } else {
      flags.s1 = "skip:" + (out.reason.empty() ? std::string("nil") : out.reason);
      // These two failures leave something for later: the input is remembered as lacking context,
      // or the engine is told to prepare this context. Either way the current pass continues
      // without scores.
      if (out.reason == "no_context") rs.no_context_input = input;
      if (out.reason == "unprepared") backend->prepare(context);
    }
  }
  {
    char line[160];
    std::snprintf(line, sizeof line, "scored: ok=%s ctx_len=%zu cands=%zu input_len=%zu",
                  ok ? "true" : "false", context.size(), texts.size(), input.size());
    dbg(line);
  }
  // Both parts are needed: a successful call may still yield no score map, and then the model
  // takes no part in the order.
  const bool has_lm = ok && score_map.has_value();
  std::unordered_map<std::string, double> scores;
  std::unordered_map<std::string, int32_t> rank_map;
  if (has_lm) {
    scores = *score_map;
    for (size_t i = 0; i < ranking.size(); ++i)
      rank_map.emplace(ranking[i], static_cast<int32_t>(i + 1));
  }
  pmark("sg", t0, timeouts0, has_lm, static_cast<int32_t>(n));

  // 12. records of the scored members, in the order the user last saw
  const std::optional<std::string> prev = shared->pairs.prev(std::nullopt);
  const bool hinted = state.hints.active && state.hints.input == input;
  std::vector<RFeat> feats;
  {
    // Ranks follow the positions in the hints where there are some. Other members get keys from
    // 1001 upwards and so come after hinted positions below that, in list order. With three
    // members and only the third hinted, at position 1, the keys are 1001, 1002 and 1, which gives
    // the ranks 2, 3 and 1.
    std::vector<size_t> order(n);
    std::iota(order.begin(), order.end(), 0);
    std::vector<int64_t> keys(n);
    for (size_t i = 0; i < n; ++i) {
      keys[i] = static_cast<int64_t>(i) + 1001;
      if (hinted) {
        auto it = state.hints.positions.find(members[i]->text);
        if (it != state.hints.positions.end()) keys[i] = it->second;
      }
    }
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return keys[a] < keys[b]; });
    std::vector<int32_t> replay_rank(n);
    for (size_t p = 0; p < n; ++p) replay_rank[order[p]] = static_cast<int32_t>(p + 1);
    for (size_t i = 0; i < n; ++i) {
      const Cand& m = *members[i];
      RFeat r;
      r.feat.rank = replay_rank[i];
      r.text = m.text;
      r.type = m.type;
      r.cand = m;
      r.slot = slots[i];
      // A quality that is not finite stays unset instead of entering the ordering as a number.
      if (std::isfinite(m.quality)) {
        r.quality = m.quality;
        r.feat.qa_value = m.quality;
        r.feat.has_qa = true;
      }
      if (auto it = scores.find(m.text); it != scores.end() && usable_score(it->second)) {
        r.feat.lm = it->second;
        r.feat.has_lm = true;
      }
      if (auto it = rank_map.find(m.text); it != rank_map.end()) r.model_rank = it->second;
      r.feat.freq = shared->freq.eff(m.text);
      if (backend && backend->has_word_freq()) {
        r.dict_count = backend->word_freq(m.text);
        if (r.dict_count) {
          r.feat.dict_weight = *r.dict_count;
          r.feat.has_dict_weight = true;
        }
      }
      // Without a previous word these two features keep their defaults.
      if (prev) {
        r.feat.pair = shared->pairs.eff(*prev, m.text, std::nullopt);
        r.feat.corr = shared->pairs.choice_eff(*prev, input, m.text, std::nullopt);
      }
      r.feat.recent = hinted && state.hints.recent.count(m.text) ? 1 : 0;
      r.feat.fuzzy = fuzzy_raw(m, input);
      r.feat.blocked = shared->weird.words.count(m.text) > 0;
      feats.push_back(std::move(r));
    }
  }

  UnifiedParams params = config.unified;
  // The switches zero weights in a local copy, so config.unified keeps its values for when an
  // option is turned back.
  if (opt_off("zavo_recent_off")) params.mu = 0;
  if (opt_off("zavo_pairs_off")) params.pg = 0;
  if (opt_off("zavo_corr_off")) params.cg = 0;
  const int ctx_han = std::min(han_count(context), 30);
  const int first_chars = unified_chars(members.empty() ? std::string() : members.front()->text);
  // The weight of the model in the ordering. Later code reads a value above zero as "the model has
  // a say": it decides whether base_top needs an ordering of its own, whether the second stage may
  // run, and part of the badge rule.
  const double lambda = unified_lam(params, ctx_han, static_cast<int>(input.size()), has_lm, first_chars);

  // Member numbers by text, first occurrence; only added candidates look them up.
  std::map<std::string, int> member_no;
  const auto member_numbers = [&]() -> const std::map<std::string, int>& {
    // Built on first use. The callers below compare with member_no.end(), which works because the
    // returned reference is that same map, already filled by the call.
    if (member_no.empty())
      for (size_t i = 0; i < members.size(); ++i) member_no.emplace(members[i]->text, static_cast<int>(i + 1));
    return member_no;
  };
  std::set<int> used;
  const size_t first_start = members.front()->start;
  // An added text that is one of the group's members keeps that member's candidate and number.
  const auto added_feat = [&](const std::string& text, const char* type, int32_t new_rank,
                              std::optional<double> score) {
    // Marking the number as used keeps step 17 from appending the same member again with the
    // unscored tail. The existing candidate is kept instead of a new one, so its own data is not
    // lost.
    if (const auto mit = member_numbers().find(text); mit != member_no.end()) {
      used.insert(mit->second);
      return new_feat(*members[static_cast<size_t>(mit->second - 1)], true, score, mit->second, input, prev,
                      hinted);
    }
    return new_feat(new_cand(type, first_start, input.size(), text, "", full_preedit(members, input, text)),
                    false, score, new_rank, input, prev, hinted);
  };

  // 13. generated words
  if (config.generate && has_lm && !gen_off && chosen_end == input.size() && backend &&
      backend->has_generate()) {
    std::vector<GenWord> words;
    // Generation was already tried and gave nothing, so words stays empty and no second request is
    // made.
    if (gen_tried && (!gen_words || gen_words->empty())) {
    } else if (gen_words) {
      words = *gen_words;
    } else {
      GenOutcome g = backend->generate(context, code, config.gen_k, false);
      if (g.ok) words = g.words;
    }
    if (trace) trace->set("gen", words.empty() ? -1 : static_cast<int64_t>(words.size()));
    std::map<std::string, size_t> by_text;
    for (size_t i = 0; i < feats.size(); ++i) by_text.emplace(feats[i].text, i);
    for (const GenWord& w : words) {
      // A word already in the pool is not added twice. It is marked as generated, and its origin
      // changes from 'n' to 'b' if it was a plain member.
      if (auto it = by_text.find(w.text); it != by_text.end()) {
        feats[it->second].generated = true;
        feats[it->second].gen_id = w.id;
        if (feats[it->second].origin == 'n') feats[it->second].origin = 'b';
        continue;
      }
      if (shared->weird.words.count(w.text) || shared->glyphs.bad(w.text) || !view.fits(w.text))
        continue;
      // The rank is pushed behind all scored members. With n = 20, a word with id 3 gets rank 21
      // and one with id 25 keeps 25.
      RFeat r = added_feat(w.text, "phrase", std::max<int32_t>(w.id, static_cast<int32_t>(n) + 1), w.score);
      r.generated = true;
      r.gen_id = w.id;
      r.origin = 'g';
      by_text.emplace(r.text, feats.size());
      feats.push_back(std::move(r));
    }
  }

  // 14. lattice paths
  if (has_lm && chosen_end == input.size() && lattice_ok && first_chars >= config.lattice_min_chars) {
    // Covers members and generated words alike, so a path that repeats either is left out.
    std::unordered_set<std::string> existing;
    for (const auto& f : feats) existing.insert(f.text);
    std::vector<std::string> kept;
    std::optional<std::unordered_map<std::string, double>> lmap;
    if (single) {
      // already asked for and scored with the sentence
      for (const auto& t : whole_paths)
        if (!existing.count(t) && scores.count(t)) kept.push_back(t);
      lmap = scores;
    } else {
      kept = run_lattice(context, [&](const std::string& t) { return existing.count(t) > 0; });
      if (!kept.empty()) {
        // The group's first member goes along in the request, which makes it at least two texts,
        // but scores are taken for the new paths only.
        std::vector<std::string> req{members.front()->text};
        req.insert(req.end(), kept.begin(), kept.end());
        const double st0 = now_ms();
        const int64_t sto = timeouts();
        const ScoreOutcome out = backend->score(context, req, false);
        pmark("lnov", st0, sto, out.ok, static_cast<int32_t>(kept.size()));
        if (out.ok) lmap = get_scores(out, kept);
      }
    }
    int32_t counter = static_cast<int32_t>(n);
    for (const auto& t : kept) {
      std::optional<double> s;
      if (lmap) {
        if (auto it = lmap->find(t); it != lmap->end() && it->second > kNoScore) s = it->second;
      }
      // The lattice's own score fills in when the model gave none. A path with neither is skipped,
      // since it would enter a scored pool without a score.
      if (!s && path_score[t] > kNoScore) s = path_score[t];
      if (!s) continue;
      ++counter;
      RFeat r = added_feat(t, "sentence", counter, s);
      r.origin = 'l';
      feats.push_back(std::move(r));
    }
  }

  // 15. stick anchor and splicing
  if (auto anchor = stick_anchor(input)) {
    const auto& [head, full_top] = *anchor;
    // If some candidate already continues the earlier text, nothing has to be spliced; the marking
    // at the end of this step is enough.
    const bool continued = std::any_of(feats.begin(), feats.end(),
                                       [&](const RFeat& f) { return f.text.rfind(head, 0) == 0; });
    if (!continued) {
      std::vector<int> idx(feats.size());
      std::iota(idx.begin(), idx.end(), 0);
      // Best model score first, with scored entries ahead of unscored ones and rank deciding ties.
      // Only the first four are used as sources for splicing.
      lua_sort(idx, [&](int a, int b) {
        const Feat& fa = feats[a].feat;
        const Feat& fb = feats[b].feat;
        if (fa.has_lm != fb.has_lm) return fa.has_lm;
        if (fa.has_lm && fa.lm != fb.lm) return fa.lm > fb.lm;
        return fa.rank < fb.rank;
      });
      // Only a sentence that librime or the lexicon's paths offer for this input: a join of two
      // sentences' pieces is no reading of it.
      const auto producible = [&](const std::string& text) {
        return path_score.count(text) > 0 ||
               std::any_of(all.begin(), all.end(),
                           [&](const Cand& c) { return c.end == input.size() && c.text == text; });
      };
      std::vector<std::pair<std::string, size_t>> accepted;
      // The full earlier text is tried before the one without its last character. For an old top
      // of four characters and a candidate of six, the first attempt is the old four plus the
      // candidate's last two, the second the old three plus its last three. A candidate yields at
      // most one splice.
      const std::string heads[2] = {full_top, head};
      for (size_t k = 0; k < idx.size() && k < 4; ++k) {
        const auto chars = utf8_chars(feats[idx[k]].text);
        for (const std::string& h : heads) {
          const size_t hk = static_cast<size_t>(std::max<int32_t>(0, utf8_len(h)));
          if (chars.size() <= hk) continue;
          std::string prefix, tail;
          for (size_t i = 0; i < chars.size(); ++i) (i < hk ? prefix : tail) += chars[i];
          const std::string spliced = h + tail;
          const bool present =
              std::any_of(feats.begin(), feats.end(), [&](const RFeat& f) { return f.text == spliced; }) ||
              std::any_of(accepted.begin(), accepted.end(), [&](const auto& a) { return a.first == spliced; });
          // The replaced characters must sound like the ones put in their place; otherwise the
          // result would no longer match the typed keys.
          if (present || !producible(spliced) || !homophones(prefix, h) ||
              shared->weird.words.count(spliced) || shared->glyphs.bad(spliced))
            continue;
          // The source's index is kept so that the new entry can take over its preedit.
          accepted.emplace_back(spliced, static_cast<size_t>(idx[k]));
          break;
        }
      }
      if (!accepted.empty()) {
        std::optional<std::unordered_map<std::string, double>> smap;
        if (has_lm && backend) {
          std::vector<std::string> req{members.front()->text};
          std::vector<std::string> acc;
          for (const auto& a : accepted) {
            req.push_back(a.first);
            acc.push_back(a.first);
          }
          const ScoreOutcome out = backend->score(context, req, false);
          if (out.ok) smap = get_scores(out, acc);
        }
        const size_t r0 = feats.size();
        int32_t added = 0;
        for (const auto& [text, from] : accepted) {
          std::optional<double> s;
          if (smap) {
            if (auto it = smap->find(text); it != smap->end() && usable_score(it->second)) s = it->second;
          }
          // When the model scored the rest, a splice without a score is left out. Without a model
          // it is accepted and competes on its other features.
          if (has_lm && !s) continue;
          ++added;
          std::optional<std::string> pre;
          if (!feats[from].cand.preedit.empty()) pre = feats[from].cand.preedit;
          else pre = full_preedit(members, input, text);
          RFeat r;
          r.cand = new_cand("sentence", first_start, input.size(), text, "", pre);
          if (const auto mit = member_numbers().find(text); mit != member_no.end()) {
            // an unscored member: it moves up here and leaves the unscored tail
            r.cand = *members[static_cast<size_t>(mit->second - 1)];
            used.insert(mit->second);
          }
          r.text = text;
          r.type = r.cand.type;
          // Ranks go on after everything in the pool. With n = 20 and 23 entries so far, the first
          // splice gets 24.
          r.feat.rank = std::max<int32_t>(static_cast<int32_t>(n) + 1, static_cast<int32_t>(r0) + added);
          if (s) {
            r.feat.lm = *s;
            r.feat.has_lm = true;
          }
          r.in_group = false;
          r.spliced = true;
          r.origin = 's';
          if (backend && backend->has_word_freq()) {
            r.dict_count = backend->word_freq(text);
            if (r.dict_count) {
              r.feat.dict_weight = *r.dict_count;
              r.feat.has_dict_weight = true;
            }
          }
          feats.push_back(std::move(r));
        }
      }
    }
    // Marks every entry that starts with the anchor, whether it was spliced just now or had been
    // there before.
    for (auto& f : feats)
      if (f.text.rfind(head, 0) == 0) f.feat.sticky = true;
  }

  // 16. ordering
  rs.scored_input = input;
  // Replaced as a whole, so scores of an earlier input cannot be taken for those of scored_input.
  rs.lm_scores.clear();
  for (const auto& f : feats)
    if (f.feat.has_lm) rs.lm_scores[f.text] = f.feat.lm;
  std::vector<Feat> fv;
  for (size_t i = 0; i < feats.size(); ++i) {
    fv.push_back(feats[i].feat);
    // The index leads from an ordered record back to its entry in feats, so feats must not be
    // reordered or shortened after this point.
    fv.back().index = static_cast<int32_t>(i);
  }
  std::vector<int> order;
  int base_top = 0;
  if (!fv.empty()) {
    order = unified_order(fv, params, lambda).order;
    // The leader the other features would choose with the model's weight at zero. It is the
    // reference for the gate, for the badge and for flags.base_top. When lambda is not positive,
    // the normal order already gives it.
    base_top = lambda > 0 ? unified_order(fv, params, 0).order.front() : order.front();
    const auto& head_slot = feats[static_cast<size_t>(order.front())].slot;
    // An added candidate has no slot in the list and is recorded as -1.
    flags.top_slot = head_slot ? *head_slot : -1;
    const double gate = unified_gate_for(params, ctx_han, first_chars);
    if (unified_gate_top(order, base_top, fv, params, lambda, gate)) flags.gated = 1;
  }
  if (trace) {
    JValue g = JValue::array();
    for (const auto& f : feats) {
      JValue o = JValue::object();
      o.set("t", f.text);
      if (f.slot) o.set("o", *f.slot);
      o.set("ty", f.type);
      if (f.quality) o.set("q", *f.quality);
      if (f.feat.has_lm) o.set("s", f.feat.lm);
      if (f.model_rank) o.set("mr", *f.model_rank);
      o.set("fq", f.feat.freq);
      if (f.dict_count) o.set("dw", *f.dict_count);
      o.set("pr", f.feat.pair);
      o.set("ch", f.feat.corr);
      o.set("fz", f.feat.fuzzy ? 1 : 0);
      o.set("wd", f.feat.blocked ? 1 : 0);
      o.set("r", f.feat.rank);
      o.set("rec", static_cast<int64_t>(f.feat.recent));
      if (f.generated) o.set("gen", 1);
      if (f.gen_id) o.set("gr", *f.gen_id);
      if (f.in_group) o.set("inr", *f.in_group ? 1 : 0);
      if (f.spliced) o.set("spl", 1);
      if (f.feat.sticky) o.set("stk", 1);
      g.push(std::move(o));
    }
    trace->set("g", std::move(g));
    trace->set("uni", 1);
    trace->set("lam", lambda);
    JValue ucfg = JValue::object();
    const auto values = params.values();
    for (size_t i = 0; i < values.size(); ++i) ucfg.set(UnifiedParams::names()[i], values[i]);
    trace->set("ucfg", std::move(ucfg));
    trace->set("hn", ctx_han);
    trace->set("cc", first_chars);
  }

  // second stage
  std::optional<Cand> top_pin, second_pin;
  const Cand& first = all.front();
  const bool first_full = first.end == input.size() && has_han_wide(first.text) &&
                          !shared->weird.words.count(first.text);
  // Runs when the chosen group covers only part of the input, to build a text for all of it. With
  // an input of length 10 and a group ending at 6, the rest is 4 long and stage2_min_rest must not
  // exceed 4. The test that chosen_end is smaller comes first, so the unsigned subtraction cannot
  // wrap.
  if (lambda > 0 && has_lm && chosen_end < input.size() && !context.empty() &&
      (!first_full || first.type == "sentence") && !english_input(all, input) && config.stage2 &&
      host.get_option("ai_stage2") && !after_delete &&
      input.size() - chosen_end >= static_cast<size_t>(std::max(0, config.stage2_min_rest)) &&
      !order.empty()) {
    const std::string top = feats[static_cast<size_t>(order.front())].text;
    const std::string rest = input.substr(chosen_end);
    std::optional<std::string> tail;
    // Reused while both the group's top and the rest are unchanged. An empty result is stored too,
    // so a query that gave nothing is not repeated until the cache entry is replaced.
    if (shared->cache && shared->cache->s2 && shared->cache->s2->top == top &&
        shared->cache->s2->rest == rest) {
      tail = shared->cache->s2->tail;
      flags.label2 = "hit";
    } else {
      flags.label2 = "run";
      tail = second_stage(context, top, rest);
      if (shared->cache) shared->cache->s2 = FilterCache::S2{top, rest, tail};
    }
    // If the joined text is already at the head of the list, there is nothing to pin.
    if (tail && top + *tail != first.text) {
      const std::string joined = top + *tail;
      bool wins;
      std::optional<double> s_first, s_joined;
      if (!first_full || first.type != "sentence") {
        // No whole-input sentence stands at the head, so the joined text wins without a
        // comparison.
        wins = true;
      } else if (utf8_len(first.text) != utf8_len(joined)) {
        // Texts of different length are not scored against each other; the head keeps its place
        // and the joined text is offered second.
        wins = false;
      } else {
        const std::string k2 = first.text + '\x01' + joined;
        if (shared->cache && shared->cache->s2c && shared->cache->s2c->key == k2) {
          s_first = shared->cache->s2c->first;
          s_joined = shared->cache->s2c->second;
        } else {
          const ScoreOutcome out = backend->score(context, {first.text, joined}, false);
          if (out.ok) {
            auto sc = get_scores(out, {first.text, joined});
            if (sc && usable_score(sc->at(first.text)) && usable_score(sc->at(joined))) {
              s_first = sc->at(first.text);
              s_joined = sc->at(joined);
              if (shared->cache) shared->cache->s2c = FilterCache::S2c{k2, s_first, s_joined};
            }
          }
        }
        // Either score may be missing here, after a failed call or an unusable value, so the
        // deciding function receives them as optionals.
        wins = unified_stage2_wins(params, lambda, s_first, s_joined);
      }
      std::vector<const Cand*> listed;
      listed.reserve(all.size());
      for (const Cand& a : all) listed.push_back(&a);
      Cand c = new_cand("sentence", first.start, input.size(), joined, config.badge2,
                        full_preedit(listed, input, joined));
      if (wins) {
        top_pin = std::move(c);
      } else {
        second_pin = std::move(c);
      }
      if (trace) {
        trace->set("s2w1", top);
        trace->set("s2win", wins ? 1 : 0);
        if (s_first) trace->set("s2n", *s_first);
        if (s_joined) trace->set("s2x", *s_joined);
        trace->set("s2cmp", first_full && first.type == "sentence" ? 1 : 0);
      }
    }
  }

  // 17. group order
  // the list is not read past the merge, which moves from it, but for its head's text
  const std::string first_text = all.front().text;
  std::vector<Cand> group_order;
  for (size_t k = 0; k < order.size(); ++k) {
    const size_t i = static_cast<size_t>(order[k]);
    // Only the candidate is moved out. The text and origin of the entry remain, and the latency
    // line at the end still reads them.
    Cand c = std::move(feats[i].cand);
    // The badge goes to the head of the group alone, when a model score backs it or when it
    // differs from base_top. A pinned head suppresses it. An existing comment is kept and the
    // badge follows it after a space.
    if (k == 0 && !head_pinned && !config.badge.empty() &&
        ((lambda > 0 && feats[i].feat.has_lm) || order[k] != base_top)) {
      std::string badge = config.badge;
      if (order[k] == base_top && config.badge_dim) badge += "\xEF\xB8\x8E";
      c.comment = c.comment.empty() ? badge : c.comment + " " + badge;
      if (c.index >= 0) c.modified = true;
    }
    group_order.push_back(std::move(c));
  }
  // The unscored members keep their order; their slots in the list are not read again.
  for (size_t m = n + 1; m <= members.size(); ++m)
    if (!used.count(static_cast<int>(m))) {
      group_order.push_back(std::move(all[static_cast<size_t>(slots[m - 1] - 1)]));
    }

  // 18. merge
  if (trace) {
    trace->set("cat", group_order.size() == slots.size() ? 0 : 2);
    if (top_pin) trace->set("s2", top_pin->text);
    else if (second_pin) trace->set("s2", second_pin->text);
  }
  std::vector<Cand> merged;
  merged.reserve(all.size() + group_order.size());
  {
    std::vector<bool> group_slot(all.size(), false);
    for (int s : slots) group_slot[static_cast<size_t>(s - 1)] = true;
    // Places in the list that belong to the group are refilled in the new order, while other
    // candidates stay where they were. For x1 g1 x2 g2 x3 with group order A, B, C, the loop gives
    // x1 A x2 B x3 with after_group at 4, and the insertion puts C behind B: x1 A x2 B C x3.
    size_t next = 0;
    size_t after_group = 0;
    for (size_t i = 0; i < all.size(); ++i) {
      if (group_slot[i]) {
        if (next < group_order.size()) merged.push_back(std::move(group_order[next++]));
        after_group = merged.size();
      } else {
        merged.push_back(std::move(all[i]));
      }
    }
    // What finds no slot of the group follows its last slot, in the group's order: at the end of
    // the list an added sentence would come after every single character, and a candidate of the
    // list that an added one pushed out would fall behind the whole list.
    merged.insert(merged.begin() + static_cast<std::ptrdiff_t>(after_group),
                  std::make_move_iterator(group_order.begin() + static_cast<std::ptrdiff_t>(next)),
                  std::make_move_iterator(group_order.end()));
  }
  std::vector<Cand> result;
  // A winning joined text goes to the very top and a losing one directly below the head. Other
  // candidates with the same text are removed, so it appears once.
  if (top_pin) {
    result.push_back(*top_pin);
    for (auto& c : merged)
      if (c.text != top_pin->text) result.push_back(std::move(c));
  } else if (second_pin && !merged.empty()) {
    result.push_back(merged.front());
    result.push_back(*second_pin);
    for (size_t i = 1; i < merged.size(); ++i)
      if (merged[i].text != second_pin->text) result.push_back(std::move(merged[i]));
  } else {
    result = std::move(merged);
  }

  // 19. base top and latency line
  const bool group_has_first = std::find(slots.begin(), slots.end(), 1) != slots.end();
  // If the first place of the list belongs to the group, the reference is the group's leader
  // without the model. Otherwise the list's own head stayed in place, and its saved text is used,
  // since the candidate itself has been moved away.
  flags.base_top = group_has_first && !feats.empty() ? feats[static_cast<size_t>(base_top)].text
                                                     : first_text;
  if (config.debug_latency && !result.empty()) {
    std::string line = "top in=" + input + " bt=" + hash_hex(flags.base_top) +
                       " ft=" + hash_hex(result.front().text);
    char buf[48];
    std::snprintf(buf, sizeof buf, " tot=%.1f lam=%.2f", now_ms() - created, lambda);
    line += buf;
    line += flags.latency;
    line += " pool=";
    // Lists the pool in the order it was built, not as ranked: each hash is followed by its
    // one-letter origin.
    for (size_t i = 0; i < feats.size(); ++i) {
      if (i) line += ",";
      line += hash_hex(feats[i].text);
      line += feats[i].origin;
    }
    dbg(line);
  }
  return result;
}

}  // namespace zavo::logic
