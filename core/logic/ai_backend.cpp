#include "core/logic/ai_backend.h"

#include <mutex>
#include <regex>

namespace zavo::logic {
namespace {

// The pattern comes from user configuration and runs on every key: a backtracking matcher must
// not meet a pattern or a code that can stall it.
constexpr size_t kMaxPatternBytes = 256;
constexpr size_t kMaxCodeBytes = 256;

// A repeated group that itself holds a quantifier ((a+)+, (a*b?)*) can take exponential time;
// such patterns are treated as not compiling.
bool pattern_is_safe(const std::string& p) {
  if (p.size() > kMaxPatternBytes) return false;
  struct Group {
    bool inner = false;
  };
  std::vector<Group> stack{Group{}};
  bool last_group_inner = false;  // the atom just closed was a group with inner repetition
  auto is_quant = [&](size_t i) {
    char c = p[i];
    return c == '*' || c == '+' || c == '?' || c == '{';
  };
  for (size_t i = 0; i < p.size(); ++i) {
    char c = p[i];
    if (c == '\\') {
      ++i;
      last_group_inner = false;
      continue;
    }
    if (c == '[') {
      ++i;
      if (i < p.size() && p[i] == '^') ++i;
      if (i < p.size() && p[i] == ']') ++i;
      while (i < p.size() && p[i] != ']') {
        if (p[i] == '\\') ++i;
        ++i;
      }
      last_group_inner = false;
      continue;
    }
    if (c == '(') {
      stack.push_back(Group{});
      last_group_inner = false;
      continue;
    }
    if (c == ')') {
      if (stack.size() < 2) return false;
      bool inner = stack.back().inner;
      stack.pop_back();
      last_group_inner = inner;
      if (inner) stack.back().inner = true;
      continue;
    }
    if (is_quant(i)) {
      if (last_group_inner) return false;
      stack.back().inner = true;
      if (c == '{') {
        while (i < p.size() && p[i] != '}') ++i;
      }
      last_group_inner = false;
      continue;
    }
    last_group_inner = false;
  }
  return true;
}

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
    out = std::regex(text, std::regex::ECMAScript);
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
