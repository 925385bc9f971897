/*
 * Keeps the current compiled rules and matches a typed code against them. A refresh reads and
 * compiles the rules file outside the lock and then swaps in the new snapshot, while readers go on
 * with the one they hold. Matching tries alias entries, then set entries, then inverse rules. An
 * inverse rule splits the code into two syllables, looks up two-character words for them, ranks
 * these, may let the model choose, and builds the surface from the chosen word. The snapshot's
 * generation goes into the model's cache key, which ties scores to the rules they were asked
 * under.
 */
#include "core/logic/formula/store.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "core/logic/files.h"
#include "core/logic/text.h"

namespace zavo::logic {

namespace {

namespace fs = std::filesystem;

constexpr uint64_t kMaxFileBytes = 1048576;
constexpr int kMaxSplits = 2;
constexpr int32_t kMaxLookup = 8;
// model_choice treats a score at or below this as no score.
constexpr double kNoScore = -1e8;
// Distinct syllable pairs one evaluation may ask the dictionary for; real rule files need a few.
constexpr size_t kMaxPairLookups = 64;

std::shared_ptr<const FormulaSnapshot> empty_snapshot() {
  return std::make_shared<const FormulaSnapshot>();
}

// Exactly two characters are required because the surface is built from c[0] and c[1]; text that
// does not decode is refused.
bool two_han(const std::string& text) {
  std::vector<uint32_t> cps;
  return utf8_decode(text, cps) && cps.size() == 2 && is_han(cps[0]) && is_han(cps[1]);
}

bool entry_matches(const std::unordered_map<std::string, std::vector<FormulaCompiledEntry>>& map,
                   const std::string& letters, const std::string& input, int32_t kind,
                   FormulaMatchResult& out) {
  // The first entry whose syllables agree with the typed separators wins. out is left untouched
  // when none does.
  auto it = map.find(letters);
  if (it == map.end()) return false;
  for (const FormulaCompiledEntry& e : it->second) {
    if (!match_explicit_boundaries(input, e.syllables)) continue;
    out.matched = true;
    out.kind = kind;
    out.rule_id = e.rule_id;
    out.surface = e.surface;
    out.semantic = e.semantic;
    out.source_word = e.source_word;
    return true;
  }
  return false;
}

// Lets the model pick among the source words; returns the index of the chosen one.
size_t model_choice(const std::vector<CandidateSource>& ranked, const FormulaEvalInput& in,
                    AiBackend* backend, FormulaMatchResult& out) {
  // Index 0 is the best word by dictionary rank, so each early return here falls back to that
  // ranking.
  if (!backend || !in.ai_rerank || in.context.empty() || !backend->is_ready()) return 0;
  bool allow = in.allow_async;
  // insert reports true only for a key not yet in the set, so one key is allowed to start a
  // request once. Later calls still ask for the score, but with allow false.
  if (allow && in.requested_keys) allow = in.requested_keys->insert(out.cache_key).second;
  AsyncScoreOutcome o = backend->score_async(in.context, out.options, out.cache_key, allow);
  if (o.state == 1) {
    out.pending = true;
    return 0;
  }
  if (o.state != 0) return 0;
  // ranked.size() stands for "none yet". The strict comparison below lets the higher-ranked word
  // keep a tie.
  size_t best = ranked.size();
  double best_score = 0;
  for (size_t i = 0; i < ranked.size(); ++i) {
    auto it = o.scores.find(ranked[i].text);
    if (it == o.scores.end() || !std::isfinite(it->second) || it->second <= kNoScore) continue;
    if (best == ranked.size() || it->second > best_score) {
      best = i;
      best_score = it->second;
    }
  }
  if (best == ranked.size()) return 0;
  out.ai_chosen = true;
  return best;
}

}  // namespace

// Starting from an empty snapshot rather than a null pointer lets readers use current() without a
// check.
FormulaStore::FormulaStore() : snapshot_(empty_snapshot()) {}

std::shared_ptr<const FormulaSnapshot> FormulaStore::current() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return snapshot_;
}

// Resetting stamp_present_ makes refresh treat the file as changed even when its time and size are
// the same as before.
void FormulaStore::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  snapshot_ = empty_snapshot();
  stamp_present_ = false;
  stamp_mtime_ = 0;
  stamp_size_ = 0;
}

// Compiles while holding the lock, so the generation cannot move between its use and the
// publishing. A failed compile keeps both the old snapshot and the number.
FormulaCompileResult FormulaStore::load_from_string(std::string_view text) {
  std::lock_guard<std::mutex> lock(mutex_);
  FormulaCompileResult r = compile_variants_yaml(text, next_generation_);
  if (r.ok && r.snapshot) {
    snapshot_ = r.snapshot;
    ++next_generation_;
  }
  return r;
}

// The caller must hold mutex_.
void FormulaStore::record_stamp(const std::string& path, int64_t mtime, uint64_t size) {
  stamp_present_ = true;
  stamp_path_ = path;
  stamp_mtime_ = mtime;
  stamp_size_ = size;
}

// Takes the lock in short steps: to limit the rate, to compare the stamp, to read the generation
// and to publish. File access and compilation run between them, so current() does not wait for the
// disk.
void FormulaStore::refresh(const std::string& user_dir, bool force) {
  if (user_dir.empty()) return;
  const int64_t now = steady_sec();  // a wall clock set back must not stop the checks
  const std::string path = (fs::path(user_dir) / "zavo_variants.yaml").string();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Times are whole seconds: after a check at 10, calls at 10 and 11 return and one at 12 goes
    // on.
    if (!force && path == stamp_path_ && now - last_check_sec_ <= 1) return;
    last_check_sec_ = now;
  }
  std::error_code ec;
  fs::file_status st = fs::status(path, ec);
  // A missing file may set ec as well, so the type is tested first; other errors keep the rules
  // and the stamp.
  if (st.type() != fs::file_type::not_found && ec) return;
  if (st.type() == fs::file_type::not_found) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A file already known to be missing changes nothing, so rules published by load_from_string
    // survive the repeated checks.
    if (stamp_present_ || path != stamp_path_) {
      snapshot_ = empty_snapshot();
      stamp_present_ = false;
      stamp_path_ = path;
      stamp_mtime_ = 0;
      stamp_size_ = 0;
    }
    return;
  }
  const uint64_t size = fs::file_size(path, ec);
  if (ec) return;
  const auto time = fs::last_write_time(path, ec);
  if (ec) return;
  // The count is in the file clock's own units and is only compared for equality.
  const int64_t mtime = static_cast<int64_t>(time.time_since_epoch().count());
  uint64_t generation = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    bool changed = force || !stamp_present_ || path != stamp_path_ || mtime != stamp_mtime_ ||
                   size != stamp_size_;
    if (!changed) return;
    // An oversized file is remembered, so it is not looked at again until it changes.
    if (size > kMaxFileBytes) return record_stamp(path, mtime, size);
  }
  // Bounded even if the file grew since its size was read (compilation rejects the excess), and
  // never through a FIFO or a device put in the file's place.
  std::string text;
  const auto read = zavo::logic::read_regular_file(path, kMaxFileBytes + 1, text);
  if (read == zavo::logic::ReadStatus::too_large || read == zavo::logic::ReadStatus::not_regular) {
    std::lock_guard<std::mutex> lock(mutex_);
    return record_stamp(path, mtime, size);
  }
  // Other read failures leave the stamp alone, so the next check tries again.
  if (read != zavo::logic::ReadStatus::ok) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    generation = next_generation_;
  }
  // Compiled without the lock; a concurrent refresh may install its own result first.
  FormulaCompileResult r = compile_variants_yaml(text, generation);
  std::lock_guard<std::mutex> lock(mutex_);
  // Stamped even when compilation fails, so a broken file is not compiled again until it changes.
  // The time and size were taken before the read, so a later write that alters them shows up at
  // the next check.
  record_stamp(path, mtime, size);
  if (r.ok && r.snapshot) {
    snapshot_ = std::move(r.snapshot);
    ++next_generation_;
  }
}

// Gives "{1}" a letters and "{2}" b letters, and tries each a for which the lengths add up to the
// input. For the spelling {1} li {1} {2} and "hulihutu", a = 2 uses 2 + 2 * 2 = 6 of 8 letters,
// which leaves b = 2 and the split "hu", "tu".
std::vector<InverseSplit> enumerate_custom_inverse_splits(std::string_view input,
                                                          const std::vector<std::string>& spelling,
                                                          int max_results) {
  std::vector<InverseSplit> out;
  if (spelling.empty() || max_results < 1) return out;
  std::string letters;
  std::vector<uint64_t> boundaries;
  if (!parse_raw_pinyin_input(input, letters, boundaries)) return out;
  const size_t n = letters.size();
  size_t ones = 0, twos = 0, literal = 0;
  for (const std::string& t : spelling) {
    if (t == "{1}") ++ones;
    else if (t == "{2}") ++twos;
    else literal += t.size();
  }
  // Both placeholders must occur, which also keeps twos from being zero in the remainder below.
  // The literals must leave letters over for them.
  if (ones == 0 || twos == 0 || literal >= n) return out;
  std::string_view l(letters);
  for (size_t a = 1; a <= 6; ++a) {
    size_t fixed = literal + a * ones;
    // fixed grows with a, so no larger a can fit either.
    if (fixed >= n) break;
    size_t rest = n - fixed;
    if (rest % twos != 0 || rest < twos) continue;
    size_t b = rest / twos;
    if (b > 6) continue;
    std::string_view sa, sb;
    std::vector<uint64_t> cuts;
    size_t pos = 0;
    bool ok = true;
    for (const std::string& t : spelling) {
      size_t len = t == "{1}" ? a : t == "{2}" ? b : t.size();
      if (pos + len > n) {
        ok = false;
        break;
      }
      std::string_view piece = l.substr(pos, len);
      if (t == "{1}") {
        // A placeholder that occurs again must stand for the same letters each time.
        if (!sa.empty() && sa != piece) ok = false;
        sa = piece;
      } else if (t == "{2}") {
        if (!sb.empty() && sb != piece) ok = false;
        sb = piece;
      } else if (piece != t) {
        ok = false;
      }
      if (!ok) break;
      pos += len;
      // Records the inner edges between pieces; the end of the input is not one.
      if (pos < n) cuts.push_back(pos);
    }
    if (!ok || !is_valid_pinyin_syllable(sa) || !is_valid_pinyin_syllable(sb)) continue;
    // Each typed separator must fall on such an edge, though edges need no separator. With cuts 2,
    // 4 and 6, "hu'lihutu" passes and "hul'ihutu" does not.
    bool typed_ok = std::all_of(boundaries.begin(), boundaries.end(), [&](uint64_t x) {
      return std::find(cuts.begin(), cuts.end(), x) != cuts.end();
    });
    if (!typed_ok) continue;
    out.push_back({std::string(sa), std::string(sb)});
    if (out.size() >= static_cast<size_t>(max_results)) break;
  }
  return out;
}

FormulaMatchResult evaluate_formula(const FormulaSnapshot& snapshot, const FormulaEvalInput& in,
                                    SessionHost& host, AiBackend* backend) {
  FormulaMatchResult out;
  if (snapshot.empty() || in.input.empty() || in.no_log) return out;
  std::string letters;
  std::vector<uint64_t> boundaries;
  if (!parse_raw_pinyin_input(in.input, letters, boundaries)) return out;
  // A matching entry returns at once, without asking the dictionary or the model.
  if (entry_matches(snapshot.alias_entries, letters, in.input, 0, out)) return out;
  if (entry_matches(snapshot.set_entries, letters, in.input, 1, out)) return out;

  // Many inverse rules may ask for the same syllables; the dictionary answers each pair once.
  std::map<std::pair<std::string, std::string>, std::vector<ExactDictEntry>> looked_up;
  // A template that found no word cannot find one for a later rule either.
  std::set<std::pair<int, std::vector<std::string>>> barren;
  for (const FormulaInverseRule& rule : snapshot.inverse_rules) {
    auto tpl = std::make_pair(static_cast<int>(rule.kind), rule.spelling);
    if (barren.count(tpl)) continue;
    std::vector<InverseSplit> splits =
        rule.kind == FormulaInverseKind::custom
            ? enumerate_custom_inverse_splits(in.input, rule.spelling, kMaxSplits)
            : enumerate_inverse_splits(in.input, rule.kind, kMaxSplits);
    std::vector<CandidateSource> sources;
    for (const InverseSplit& s : splits) {
      auto key = std::make_pair(s.syllable_a, s.syllable_b);
      auto it = looked_up.find(key);
      if (it == looked_up.end()) {
        // At the limit only new pairs are skipped; those already looked up still serve later
        // rules.
        if (looked_up.size() >= kMaxPairLookups) continue;
        auto found = host.lookup_exact_phrase(s.syllable_a, s.syllable_b, kMaxLookup);
        if (found.size() > static_cast<size_t>(kMaxLookup)) found.resize(kMaxLookup);
        it = looked_up.emplace(std::move(key), std::move(found)).first;
      }
      for (const ExactDictEntry& e : it->second) {
        if (!e.usable || !two_han(e.text)) continue;
        auto same = std::find_if(sources.begin(), sources.end(),
                                 [&](const CandidateSource& c) { return c.text == e.text; });
        if (same != sources.end()) {
          // A repeated word keeps its first place in the order and takes the highest weight seen.
          if (e.weight && (!same->weight || *same->weight < *e.weight)) same->weight = e.weight;
          continue;
        }
        sources.push_back({e.text, e.weight, sources.size()});
      }
    }
    if (sources.empty()) {
      barren.insert(std::move(tpl));
      continue;
    }
    FormulaMatchResult r;
    r.unweighted = std::any_of(sources.begin(), sources.end(),
                               [](const CandidateSource& c) { return !c.weight; });
    // Weighted words come first, heaviest first, then by arrival. Each order value is unique, so
    // the result does not depend on how std::sort treats equals.
    std::sort(sources.begin(), sources.end(), [](const CandidateSource& x, const CandidateSource& y) {
      if (x.weight.has_value() != y.weight.has_value()) return x.weight.has_value();
      if (x.weight && *x.weight != *y.weight) return *x.weight > *y.weight;
      if (x.order != y.order) return x.order < y.order;
      return x.text < y.text;
    });
    size_t chosen = 0;
    // A single word leaves nothing to choose, so options and cache_key stay empty.
    if (sources.size() >= 2) {
      for (const CandidateSource& c : sources) r.options.push_back(c.text);
      // Built from what the choice depends on, so a score asked for another context, word list or
      // generation is not taken for this one.
      r.cache_key = in.key_prefix + "|" + std::to_string(snapshot.generation) + "|" + in.input +
                    "|" + in.context + "|" + join_syllables(r.options, ",");
      chosen = model_choice(sources, in, backend, r);
      // Also true while the model's answer is pending or when the model was not asked.
      r.ai_fallback = !r.ai_chosen;
    }
    const std::string& word = sources[chosen].text;
    std::vector<std::string> c = utf8_chars(word);
    std::string surface;
    // From 高兴 this kind gives 高高又兴兴, and aabb gives 高高兴兴.
    if (rule.kind == FormulaInverseKind::aa_you_bb) {
      surface = c[0] + c[0] + "又" + c[1] + c[1];
    } else if (rule.kind == FormulaInverseKind::aabb) {
      surface = c[0] + c[0] + c[1] + c[1];
    } else {
      std::string code, message;
      if (!expand_template(rule.form, c, true, surface, code, message)) surface.clear();
    }
    // A form that cannot be expanded passes the turn to the next rule.
    if (surface.empty()) continue;
    r.matched = true;
    r.kind = 2;
    r.rule_id = rule.rule_id;
    r.surface = std::move(surface);
    r.source_word = word;
    // semantic stays empty unless the rule asks for the source word and it differs from the
    // surface.
    if (rule.context_source == 1 && word != r.surface) r.semantic = word;
    return r;
  }
  return out;
}

}  // namespace zavo::logic
