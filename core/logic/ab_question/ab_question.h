#pragma once

// Builds A-not-A questions (喜不喜欢, 去没去过) and, when asked to, plain negated words (不喜欢)
// from one run of pinyin, using the schema's dictionary through the session host.

#include <cstddef>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/logic/cand.h"
#include "core/logic/session_host.h"

namespace zavo::logic {

class AbQuestion {
 public:
  explicit AbQuestion(SessionHost& host) : host_(host) {}

  // Reads "ab_question/enabled", "ab_question/negated_word" and the schema's dictionary.
  void init();
  // Candidates of type "ab_question" covering [start, end), placed just below the dictionary's
  // best whole-input candidate; empty when the input is no such question.
  std::vector<Cand> translate(const std::string& input, size_t start, size_t end);
  // Appends the question texts built from the dictionary's predicates for code.
  void lookup(const std::string& code, const std::optional<std::string>& first_syllable,
              const std::string& negation, std::vector<std::string>& texts,
              std::vector<std::pair<std::string, bool>>& pairs);
  // The word's characters, read through the dictionary, spell out the whole code; with a first
  // syllable the first character must read exactly that.
  bool matches_spelling(const std::string& word, const std::string& code,
                        const std::optional<std::string>& first_syllable);

  // The two-character verbs and adjectives that may form a question.
  static const std::unordered_set<std::string>& predicates();

  bool enabled() const { return enabled_; }
  bool negated_word() const { return negated_word_; }
  bool active() const { return active_; }

 private:
  SessionHost& host_;
  bool enabled_ = false;
  bool negated_word_ = false;
  bool active_ = false;
  std::string dictionary_;
};

}  // namespace zavo::logic
