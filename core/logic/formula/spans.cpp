/*
 * Finds the stretches of a longer typed input that a rule can match, then evaluates them. The
 * search strips the separators while remembering each letter's byte offset, and marks where a span
 * may start and end so that the letters around it still read as syllables. Each start and end pair
 * left is tested against the compiled entries and then the inverse templates. Evaluation hands the
 * resulting spans to evaluate_formula in order and stops at the first match.
 */
#include "core/logic/formula/spans.h"

#include <algorithm>
#include <set>

namespace zavo::logic {

namespace {

constexpr size_t kMaxInput = 80;
constexpr size_t kMaxSpans = 12;
constexpr size_t kEvaluatedSpans = 6;
constexpr size_t kMaxSyllable = 6;
// Reduplication checks one span search may make. Real rule files stay far below it; it only
// bounds the time a file with thousands of distinct templates can cost per key.
constexpr size_t kMaxTemplateChecks = 20000;

bool is_sep(char c) { return c == '\'' || c == ' '; }

std::string trim_seps(std::string_view s) {
  while (!s.empty() && is_sep(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_sep(s.back())) s.remove_suffix(1);
  return std::string(s);
}

// Inverse rules with the same kind and spelling match the same spans.
std::vector<const FormulaInverseRule*> distinct_templates(const FormulaSnapshot& snapshot) {
  // The pointers lead into snapshot.inverse_rules, so the result must not outlive the snapshot.
  // The first rule of each kind and spelling stands for the rest.
  std::vector<const FormulaInverseRule*> out;
  std::set<std::pair<int, std::vector<std::string>>> seen;
  for (const FormulaInverseRule& r : snapshot.inverse_rules) {
    if (seen.emplace(static_cast<int>(r.kind), r.spelling).second) out.push_back(&r);
  }
  return out;
}

bool entries_match(const std::unordered_map<std::string, std::vector<FormulaCompiledEntry>>& map,
                   const std::string& key, std::string_view raw) {
  // The map is keyed by bare letters, while raw still holds the typed separators, which must agree
  // with the entry's syllables.
  auto it = map.find(key);
  if (it == map.end()) return false;
  for (const FormulaCompiledEntry& e : it->second) {
    if (match_explicit_boundaries(raw, e.syllables)) return true;
  }
  return false;
}

}  // namespace

std::vector<FormulaSpanCandidate> find_valid_formula_spans(const FormulaSnapshot& snapshot,
                                                           std::string_view input,
                                                           const FormulaSpanHint& hint) {
  std::vector<FormulaSpanCandidate> out;
  // The limit counts bytes, separators included; a longer input gives no spans.
  if (snapshot.empty() || input.empty() || input.size() > kMaxInput) return out;
  std::string letters;
  // For "ni'hao" the letters are "nihao", pos is 0 1 3 4 5, and sep_before is true only at index
  // 2.
  std::vector<size_t> pos;
  std::vector<bool> sep_before;
  for (size_t i = 0; i < input.size(); ++i) {
    char c = input[i];
    if (c >= 'a' && c <= 'z') {
      sep_before.push_back(i > 0 && is_sep(input[i - 1]));
      letters.push_back(c);
      pos.push_back(i);
    } else if (!is_sep(c) || i == 0 || i + 1 == input.size() || is_sep(input[i - 1])) {
      // Separators may only stand singly between letters. A leading, trailing or doubled one, or
      // any character outside a-z, gives no spans at all.
      return out;
    }
  }
  const size_t n = letters.size();
  std::string_view l(letters);
  // no typed separator inside the letters p .. p + len - 1
  auto uncut = [&](size_t p, size_t len) {
    // Starts at p + 1 because a separator before the first letter lies on the piece's edge and
    // cuts nothing.
    for (size_t k = p + 1; k < p + len; ++k) {
      if (sep_before[k]) return false;
    }
    return true;
  };
  // head[p] means the letters before p split into whole syllables; tail[p] means those from p on
  // do, except that the last may be unfinished. In "nihaoz", tail[5] holds because "z" begins a
  // syllable, so a span may end after "nihao".
  std::vector<bool> head(n + 1, false), tail(n + 1, false);
  head[0] = true;
  for (size_t p = 0; p < n; ++p) {
    if (!head[p]) continue;
    for (size_t len = 1; len <= kMaxSyllable && p + len <= n; ++len) {
      if (uncut(p, len) && is_valid_pinyin_syllable(l.substr(p, len))) head[p + len] = true;
    }
  }
  tail[n] = true;
  const auto& prefixes = valid_syllable_prefixes();
  for (size_t len = 1; len <= kMaxSyllable && len <= n; ++len) {
    if (uncut(n - len, len) && prefixes.count(std::string(l.substr(n - len, len)))) tail[n - len] = true;
  }
  // Runs backwards so that tail[p + len] is settled before tail[p] reads it.
  for (size_t p = n; p-- > 0;) {
    for (size_t len = 1; len <= kMaxSyllable && p + len <= n && !tail[p]; ++len) {
      if (tail[p + len] && uncut(p, len) && is_valid_pinyin_syllable(l.substr(p, len))) tail[p] = true;
    }
  }
  const auto templates = distinct_templates(snapshot);
  // Counted over the whole search, not per span. Once the limit is reached, later spans can still
  // match through entries.
  size_t checks = 0;
  for (size_t start = 0; start < n && out.size() < kMaxSpans; ++start) {
    if (!head[start]) continue;
    for (size_t end = n; end > start && out.size() < kMaxSpans; --end) {
      if (!tail[end]) continue;
      std::string key(l.substr(start, end - start));
      // The end comes from the last letter, not from pos[end], which would take in a following
      // separator and does not exist when end is n.
      size_t from = pos[start], to = pos[end - 1] + 1;
      std::string_view raw = input.substr(from, to - from);
      bool valid = entries_match(snapshot.alias_entries, key, raw) ||
                   entries_match(snapshot.set_entries, key, raw);
      for (size_t t = 0; !valid && t < templates.size() && checks < kMaxTemplateChecks; ++t) {
        ++checks;
        const FormulaInverseRule& r = *templates[t];
        valid = r.kind == FormulaInverseKind::custom
                    ? !enumerate_custom_inverse_splits(raw, r.spelling, 1).empty()
                    : !enumerate_inverse_splits(raw, r.kind, 1).empty();
      }
      if (!valid) continue;
      out.push_back({from, to, trim_seps(input.substr(0, from)), std::string(raw),
                     trim_seps(input.substr(to))});
    }
  }
  std::stable_sort(out.begin(), out.end(),
                   [&](const FormulaSpanCandidate& a, const FormulaSpanCandidate& b) {
                     // The hint moves a span forward only when both its ends agree.
                     if (hint.active) {
                       bool ha = a.start == hint.start && a.end == hint.end;
                       bool hb = b.start == hint.start && b.end == hint.end;
                       if (ha != hb) return ha;
                     }
                     if (a.start != b.start) return a.start < b.start;
                     return a.end - a.start > b.end - b.start;
                   });
  return out;
}

FormulaMatchResult evaluate_formula_in_sentence(
    const FormulaSnapshot& snapshot, const FormulaEvalInput& in, const FormulaSpanHint& hint,
    SessionHost& host, AiBackend* backend,
    const std::function<std::string(const std::string&)>& convert) {
  if (snapshot.empty() || in.input.empty() || in.no_log) return {};
  const auto spans = find_valid_formula_spans(snapshot, in.input, hint);
  for (size_t i = 0; i < spans.size() && i < kEvaluatedSpans; ++i) {
    const FormulaSpanCandidate& s = spans[i];
    // A fresh copy for each span, so the key and context additions of one do not leak into the
    // next.
    FormulaEvalInput part = in;
    part.input = s.text;
    // Keeps the cache keys of equal text at different places apart: a span 2 to 8 after "wo" adds
    // "|2:8|wo".
    part.key_prefix += "|" + std::to_string(s.start) + ":" + std::to_string(s.end) + "|" + s.prefix;
    if (!s.prefix.empty() && convert) part.context += convert(s.prefix);
    FormulaMatchResult r = evaluate_formula(snapshot, part, host, backend);
    if (!r.matched) continue;
    // evaluate_formula sees only the span's text, so the offsets in the whole input are filled in
    // here.
    r.start = s.start;
    r.end = s.end;
    r.prefix = s.prefix;
    r.suffix = s.suffix;
    return r;
  }
  return {};
}

}  // namespace zavo::logic
