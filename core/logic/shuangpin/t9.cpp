/*
 * Decides whether typed keypad digits, or digits mixed with letters, can be read as a candidate's
 * pinyin. matches() reduces the typed text to bare keys, then has Matcher search for a way to hand
 * each character a prefix of one of its readings. digit_of() is the letter table behind both that
 * search and code_of(), while keys() and active() are separate tests on text and configuration.
 */
#include "core/logic/shuangpin/t9.h"

#include <algorithm>

#include "core/logic/config_reader.h"

namespace zavo::logic::t9 {
namespace {

bool is_letter(unsigned char c) { return c >= 'a' && c <= 'z'; }

// Depth-first cut of the code into one reading prefix per character, with a
// table of failed (character, position) pairs so no pair is tried twice.
class Matcher {
 public:
  Matcher(const std::string& code, const std::vector<std::vector<std::string>>& readings)
      : code_(code), readings_(readings),
        failed_((readings.size() + 1) * (code.size() + 1), false) {}

  bool run(size_t k, size_t p) {
    if (k == readings_.size()) return p == code_.size();
    // The stride is one more than the code length because p can equal that length once the keys
    // are used up.
    const size_t slot = k * (code_.size() + 1) + p;
    if (failed_[slot]) return false;
    for (const auto& reading : readings_[k]) {
      for (size_t len = 1; len <= reading.size() && p + len <= code_.size(); ++len) {
        const auto want = static_cast<unsigned char>(reading[len - 1]);
        const char got = code_[p + len - 1];
        // digit_of() gives NUL for a byte outside a to z, so such a byte can match only itself.
        // After a mismatch no longer prefix of this reading can fit.
        if (got != reading[len - 1] && got != digit_of(want)) break;
        if (run(k + 1, p + len)) return true;
      }
    }
    // Set only after each reading and length has failed; a success returns straight up and needs
    // no entry.
    failed_[slot] = true;
    return false;
  }

 private:
  const std::string& code_;
  const std::vector<std::vector<std::string>>& readings_;
  std::vector<bool> failed_;
};

}  // namespace

char digit_of(unsigned char c) {
  static constexpr char kMap[] = "22233344455566677778889999";
  return is_letter(c) ? kMap[c - 'a'] : '\0';
}

bool is_digit_key(unsigned char c) { return c >= '2' && c <= '9'; }

std::string code_of(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (is_letter(c))
      out.push_back(digit_of(c));
    else if (is_digit_key(c))
      out.push_back(static_cast<char>(c));
  }
  return out;
}

bool active(const ConfigReader& config) {
  const auto items = config.get_list(kCompiledKey);
  return std::find(items.begin(), items.end(), kCompiledValue) != items.end();
}

bool keys(std::string_view text) {
  bool any = false;
  for (unsigned char c : text) {
    if (is_letter(c) || is_digit_key(c))
      any = true;
    else if (c != '\'' && c != ' ')
      return false;
  }
  return any;
}

bool matches(std::string_view keys, const std::vector<std::vector<std::string>>& readings) {
  std::string code;
  // A typed v becomes u, so lv fits a reading written lu; the digit 8 covers both letters anyway.
  for (unsigned char c : keys) {
    if (is_digit_key(c))
      code.push_back(static_cast<char>(c));
    else if (is_letter(c))
      code.push_back(c == 'v' ? 'u' : static_cast<char>(c));
  }
  // Every character takes at least one key.
  if (code.empty() || readings.size() > code.size()) return false;
  return Matcher(code, readings).run(0, 0);
}

}  // namespace zavo::logic::t9
