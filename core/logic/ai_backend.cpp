#include "core/logic/ai_backend.h"

#include <mutex>
#include <regex>
#include <string>
#include <vector>

namespace zavo::logic {
namespace {

// The pattern comes from user configuration and runs on every key, so neither the pattern nor the
// code may be able to stall it. The standard library's matcher backtracks ((a|a)*, a?a?...aa take
// exponential time); libstdc++ can run the same expression as an automaton instead, whose time
// grows only with code length times pattern size. Its whole-match verdict is the same; patterns
// it cannot run that way (back-references) count as not compiling.
constexpr size_t kMaxPatternBytes = 256;
constexpr size_t kMaxCodeBytes = 256;

// The automaton holds one state per atom for every copy a counted repeat asks for, so nested
// counts multiply ("((a{0,30}){0,30}){0,30}" is 27000 states, close to a second per code).
constexpr double kMaxExpandedAtoms = 2048;

// Atoms of the pattern with every counted repeat written out; a count above the limit ends the
// walk early.
double expanded_atoms(const std::string& p) {
  std::vector<double> group{0};  // weight of the open groups so far
  double last = 0;               // weight of the atom just closed
  for (size_t i = 0; i < p.size(); ++i) {
    const char c = p[i];
    if (c == '\\') {
      ++i;
      last = 1;
      group.back() += last;
    } else if (c == '[') {
      ++i;
      if (i < p.size() && p[i] == '^') ++i;
      if (i < p.size() && p[i] == ']') ++i;
      while (i < p.size() && p[i] != ']') {
        if (p[i] == '\\') ++i;
        ++i;
      }
      last = 1;
      group.back() += last;
    } else if (c == '(') {
      group.push_back(0);
      last = 0;
    } else if (c == ')') {
      if (group.size() < 2) return kMaxExpandedAtoms + 1;
      last = group.back();
      group.pop_back();
      group.back() += last;
    } else if (c == '{') {
      double lo = 0, hi = -1;
      size_t j = i + 1;
      while (j < p.size() && p[j] >= '0' && p[j] <= '9') lo = lo * 10 + (p[j++] - '0');
      if (j < p.size() && p[j] == ',') {
        ++j;
        if (j < p.size() && p[j] >= '0' && p[j] <= '9') hi = 0;
        while (j < p.size() && p[j] >= '0' && p[j] <= '9') hi = hi * 10 + (p[j++] - '0');
      } else {
        hi = lo;
      }
      while (j < p.size() && p[j] != '}') ++j;
      i = j;
      // An open upper end costs one copy more than the lower bound.
      const double copies = hi < 0 ? lo + 1 : (hi > lo ? hi : lo);
      group.back() += last * (copies - 1);
      last *= copies;
    } else if (c == '*' || c == '+' || c == '?' || c == '|') {
      if (c == '+') group.back() += last;
    } else {
      last = 1;
      group.back() += last;
    }
    if (group.front() > kMaxExpandedAtoms) return group.front();
    double open = 0;
    for (double g : group) open += g;
    if (open > kMaxExpandedAtoms) return open;
  }
  return group.front();
}

#if defined(__GLIBCXX__)
constexpr auto kSyntax = std::regex::ECMAScript | std::regex_constants::__polynomial;
bool pattern_is_safe(const std::string& p) {
  return p.size() <= kMaxPatternBytes && expanded_atoms(p) <= kMaxExpandedAtoms;
}
#else
constexpr auto kSyntax = std::regex::ECMAScript;
// Without the automaton: a repeated group that itself holds a quantifier or an alternative
// ((a+)+, (a|a)*) is refused.
bool pattern_is_safe(const std::string& p) {
  if (p.size() > kMaxPatternBytes || expanded_atoms(p) > kMaxExpandedAtoms) return false;
  std::vector<bool> inner{false};  // per open group: holds a quantifier or '|'
  bool last_group_inner = false;   // the atom just closed was such a group
  for (size_t i = 0; i < p.size(); ++i) {
    char c = p[i];
    if (c == '\\') {
      ++i;
      last_group_inner = false;
    } else if (c == '[') {
      ++i;
      if (i < p.size() && p[i] == '^') ++i;
      if (i < p.size() && p[i] == ']') ++i;
      while (i < p.size() && p[i] != ']') {
        if (p[i] == '\\') ++i;
        ++i;
      }
      last_group_inner = false;
    } else if (c == '(') {
      inner.push_back(false);
      last_group_inner = false;
    } else if (c == ')') {
      if (inner.size() < 2) return false;
      last_group_inner = inner.back();
      inner.pop_back();
      if (last_group_inner) inner.back() = true;
    } else if (c == '*' || c == '+' || c == '?' || c == '{') {
      if (last_group_inner) return false;
      inner.back() = true;
      if (c == '{')
        while (i < p.size() && p[i] != '}') ++i;
      last_group_inner = false;
    } else {
      if (c == '|') inner.back() = true;
      last_group_inner = false;
    }
  }
  return true;
}
#endif

struct CodeCache {
  std::mutex mu;
  std::string pattern;
  std::regex re;
  bool valid = false;
};

CodeCache& code_cache() {
  static CodeCache cache;
  return cache;
}

bool compile(const std::string& text, std::regex& out) {
  try {
    out = std::regex(text, kSyntax);
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

AsyncScoreOutcome AiBackend::score_async(const std::string&, const std::vector<std::string>&,
                                         const std::string&, bool) {
  AsyncScoreOutcome out;
  out.state = 2;
  out.reason = "unsupported";
  return out;
}

GenOutcome AiBackend::generate(const std::string&, const std::string&, int32_t, bool) {
  GenOutcome out;
  out.reason = "unsupported";
  return out;
}

ScoreGenOutcome AiBackend::score_gen(const std::string&, const std::vector<std::string>&,
                                     const std::string&, int32_t, int32_t) {
  return ScoreGenOutcome{};
}

std::optional<std::vector<PathScore>> AiBackend::lattice(const std::string&, const std::string&,
                                                         int32_t, int32_t, int32_t, int32_t,
                                                         bool) {
  return std::nullopt;
}

MixedOutcome AiBackend::mixed(const std::string&, const std::string&, int32_t, int32_t, int32_t,
                              const MixedOptions&, bool) {
  return MixedOutcome{};
}

TypoOutcome AiBackend::typo(const std::string&, const std::string&, int32_t, int32_t, int32_t,
                            int32_t, int32_t, const std::string&) {
  return TypoOutcome{};
}

std::optional<int32_t> AiBackend::word_freq(const std::string&) { return std::nullopt; }

bool AiBackend::match_code(const std::string& pattern, const std::string& code) {
  if (pattern.empty()) return true;
  CodeCache& cache = code_cache();
  std::lock_guard<std::mutex> lock(cache.mu);
  if (pattern != cache.pattern || !cache.valid) {
    cache.pattern = pattern;
    cache.valid = (pattern_is_safe(pattern) && compile(pattern, cache.re)) ||
                  compile(".{4}", cache.re);
    if (!cache.valid) return false;
  }
  if (code.size() > kMaxCodeBytes) return false;
  try {
    return std::regex_match(code, cache.re);
  } catch (...) {
    return false;
  }
}

}  // namespace zavo::logic
