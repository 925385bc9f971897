/*
 * Builds replacement options for the Chinese characters around a position by trying a fixed set of
 * windows and asking the model for homophones of each. Each window's alternatives are scored
 * together with the original text, first after the left context and then by how well the right
 * context follows. The margins decide the order, duplicates are merged and the list is cut short.
 * The alive callback is polled between steps, and once it returns false the result is empty.
 * Without usable scores the options come back in window order.
 */
#include "core/api/cursor_swap.h"

#include <algorithm>
#include <cmath>

#include "core/pipeline/engine/engine.h"
#include "core/services/json/flat_json.h"

namespace zavo {

namespace {

using Clock = std::chrono::steady_clock;

// Offsets from the position, in characters, with the end excluded. At position 5, {-1, 2, 3}
// covers characters 4, 5 and 6 and asks for at most 3 homophones.
struct Window {
  int32_t start, end;
  size_t homophones;
};
constexpr Window kWindows[] = {{0, 1, 6}, {0, 2, 6}, {-1, 1, 6}, {0, 3, 3},
                               {-1, 2, 3}, {-2, 1, 3}, {0, 4, 3}};

// Lies far below the -1e11 floor for accepted scores, so tests against -1e299 tell it from a real
// sum.
constexpr double kUnscored = -1e300;

struct Span {
  int32_t start, end;
  std::string text;
  std::vector<std::string> alternatives;
};

struct Opt {
  std::string text;
  int32_t start, end;
  double margin = 0;
  bool has_margin = false;
  // The whole text after the replacement, used to recognise two options that make the same edit.
  std::string full_text;
};

// Takes each length from the UTF-8 lead byte, so positions count code points, not bytes. An
// invalid lead byte stands as one character, and a sequence cut off at the end is clamped to the
// bytes left.
std::vector<std::string> split_chars(const std::string& text) {
  std::vector<std::string> out;
  for (size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    size_t n = 1;
    if ((b & 0xE0) == 0xC0) n = 2;
    else if ((b & 0xF0) == 0xE0) n = 3;
    else if ((b & 0xF8) == 0xF0) n = 4;
    n = std::min(n, text.size() - i);
    out.push_back(text.substr(i, n));
    i += n;
  }
  return out;
}

// U+4E00..U+9FFF only.
bool is_han(const std::string& ch) {
  if (ch.size() != 3) return false;
  // U+4E00 is E4 B8 80, hence the extra test on the second byte for E4. Leads E5 to E9 lie wholly
  // inside the range, which ends at E9 BF BF.
  const auto b0 = static_cast<unsigned char>(ch[0]);
  const auto b1 = static_cast<unsigned char>(ch[1]);
  return (b0 == 0xE4 && b1 >= 0xB8) || (b0 >= 0xE5 && b0 <= 0xE9);
}

std::string join(const std::vector<std::string>& chars, size_t from, size_t to) {
  std::string out;
  for (size_t i = from; i < to && i < chars.size(); ++i) out += chars[i];
  return out;
}

// Matches by text rather than index, so results may come back reordered or with candidates left
// out.
bool find_score(const ScoreResult& r, const std::string& text, double* out) {
  const size_t n = std::min(r.candidates.size(), r.scores.size());
  for (size_t i = 0; i < n; ++i)
    if (r.candidates[i] == text) {
      *out = r.scores[i];
      return true;
    }
  return false;
}

}  // namespace

// Both lambdas hold the engine by reference, so it must outlive the model.
SwapModel swap_model_of(Engine& engine) {
  SwapModel m;
  m.homophones = [&engine](const std::string& w, size_t n) { return engine.homophones(w, n); };
  m.score = [&engine](const std::string& ctx, const std::vector<std::string>& c, int64_t ms) {
    return engine.score_quiet(ctx, c, ms);
  };
  return m;
}

std::vector<SwapOption> cursor_swap_offer(Engine& engine, const std::string& text,
                                          int32_t position, double budget_ms,
                                          const std::function<bool()>& alive,
                                          Clock::time_point deadline) {
  return cursor_swap_offer(swap_model_of(engine), text, position, budget_ms, alive, deadline);
}

std::vector<SwapOption> cursor_swap_offer(const SwapModel& model, const std::string& text,
                                          int32_t position, double budget_ms,
                                          const std::function<bool()>& alive,
                                          Clock::time_point deadline) {
  const std::vector<std::string> chars = split_chars(text);
  const auto n = static_cast<int32_t>(chars.size());
  // A position equal to n is accepted but yields nothing, since each window reaches at least one
  // character past the position.
  if (position < 0 || position > n) return {};

  std::vector<Span> spans;
  for (const Window& w : kWindows) {
    const int32_t start = position + w.start, end = position + w.end;
    if (start < 0 || end > n) continue;
    bool han = true;
    for (int32_t i = start; i < end && han; ++i) han = is_han(chars[i]);
    if (!han) continue;
    Span s{start, end, join(chars, start, end), {}};
    if (model.homophones) s.alternatives = model.homophones(s.text, w.homophones);
    if (!s.alternatives.empty()) spans.push_back(std::move(s));
  }
  if (spans.empty() || !alive()) return {};

  auto time_left = [&]() -> double {
    // The budget applies to each scoring call, not to the whole offer; only a deadline bounds the
    // total.
    if (deadline == Clock::time_point::max()) return budget_ms;
    const double left =
        std::chrono::duration<double, std::milli>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : std::min(left, budget_ms);
  };

  // Combined scores of the candidates; false when the span could not be scored.
  auto score_span = [&](const std::string& left, const std::string& right,
                        const std::vector<std::string>& cands, std::vector<double>& combined) {
    combined.assign(cands.size(), kUnscored);
    if (!model.score) return false;
    const ScoreResult r = model.score(left, cands, static_cast<int64_t>(time_left()));
    if (r.status != ScoreStatus::ok) return false;
    // The right context is scored as one of two candidates, and the particle switches so that the
    // pair never holds the same text twice.
    const std::string particle = right == "的" ? "了" : "的";
    for (size_t i = 0; i < cands.size(); ++i) {
      if (!alive()) return false;
      double v = 0;
      // The negated comparison also rejects NaN. A candidate without a usable score is merely
      // skipped, whereas a failure on the right context gives up the whole span.
      if (!find_score(r, cands[i], &v) || !(v > -1e11)) continue;
      if (right.empty()) {
        combined[i] = v;
        continue;
      }
      const double t = time_left();
      if (!(t > 0)) return false;
      const ScoreResult rr = model.score(left + cands[i], {right, particle}, static_cast<int64_t>(t));
      if (rr.status != ScoreStatus::ok) return false;
      double rv = 0;
      if (!find_score(rr, right, &rv) || !(rv > -1e11)) return false;
      combined[i] = v + rv;
    }
    // Candidate 0 is the original text. Without its score there is no baseline for the margins.
    return combined[0] > -1e299;
  };

  std::vector<Opt> opts;
  bool all_scored = true, any_scored = false;
  for (const Span& s : spans) {
    if (!alive()) return {};
    // At most 30 characters: a span starting at 40 gets 10 to 39. A span at the start of the text
    // has no left context and stays unscored.
    const std::string left = join(chars, static_cast<size_t>(std::max(0, s.start - 30)), s.start);
    std::string right;
    for (int32_t i = s.end; i < std::min(n, s.end + 20) && is_han(chars[i]); ++i) right += chars[i];
    std::vector<std::string> cands{s.text};
    cands.insert(cands.end(), s.alternatives.begin(), s.alternatives.end());
    std::vector<double> combined(cands.size(), kUnscored);
    bool scored = false;
    if (!left.empty() && time_left() > 0) scored = score_span(left, right, cands, combined);
    for (size_t k = 1; k < cands.size(); ++k) {
      if (scored && !(combined[k] > -1e299)) continue;
      Opt o;
      o.text = cands[k];
      o.start = s.start;
      o.end = s.end;
      o.has_margin = scored;
      // An original at -9 and a replacement at -6.5 give a margin of 2.5; positive means the model
      // prefers the replacement.
      o.margin = scored ? combined[k] - combined[0] : 0;
      o.full_text = join(chars, 0, s.start) + cands[k] + join(chars, s.end, chars.size());
      opts.push_back(std::move(o));
    }
    all_scored = all_scored && scored;
    any_scored = any_scored || scored;
  }
  if (!alive()) return {};

  // Options with and without margins cannot be sorted together. If some spans were scored, the
  // unscored options go; if none were, all stay and ranking is off.
  bool ranking = true;
  if (!all_scored) {
    if (any_scored)
      opts.erase(std::remove_if(opts.begin(), opts.end(), [](const Opt& o) { return !o.has_margin; }),
                 opts.end());
    else
      ranking = false;
  }
  std::vector<Opt> merged;
  for (Opt& o : opts) {
    // Changing B to C alone, or AB to AC through a wider window, gives the same text. The narrower
    // span wins and keeps the earlier slot.
    auto same = std::find_if(merged.begin(), merged.end(),
                             [&](const Opt& m) { return m.full_text == o.full_text; });
    if (same == merged.end())
      merged.push_back(std::move(o));
    else if (o.end - o.start < same->end - same->start)
      *same = std::move(o);
  }
  if (ranking)
    std::stable_sort(merged.begin(), merged.end(),
                     [](const Opt& a, const Opt& b) { return a.margin > b.margin; });

  std::vector<SwapOption> out;
  for (size_t i = 0; i < merged.size(); ++i) {
    // The first three options pass whatever their margin. Margins 2, -9, -10, -11 give three
    // options, as the fourth is below -8; eight is the ceiling.
    if (i >= 3 && (out.size() >= 8 || (ranking && merged[i].margin < -8))) break;
    const Opt& o = merged[i];
    out.push_back({o.text, o.start, o.end, ranking ? o.margin : 0, ranking});
  }
  return out;
}

std::string swap_lines(const std::vector<SwapOption>& options) {
  std::string out;
  for (const SwapOption& o : options)
    out += std::to_string(o.start) + "\t" + std::to_string(o.end) + "\t" +
           (o.has_margin ? input::json::number(o.margin) : std::string("-")) + "\t" + o.text + "\n";
  return out;
}

}  // namespace zavo
