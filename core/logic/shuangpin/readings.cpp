/*
 * Turns pinyin text into plain letter readings that can be compared with typed keys. One path
 * strips the tones from a candidate's comment, giving a single reading per syllable; the other
 * asks the host about each character and may get several. Both end in lower_v_as_u and
 * letter_runs, so their results share one spelling. The overloads without a dictionary take the
 * name from the shared state.
 */
#include "core/logic/shuangpin/readings.h"

#include <algorithm>
#include <unordered_map>

#include "core/logic/session_host.h"
#include "core/logic/shared.h"
#include "core/logic/text.h"

namespace zavo::logic::shuangpin {
namespace {

// Bounds the host lookups spent on one candidate; longer text is refused before the first of them.
constexpr size_t kMaxLookups = 12;

// Looked up by views of the comment, so no run is copied to find its vowel.
struct ViewHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using ToneTable = std::unordered_map<std::string, char, ViewHash, std::equal_to<>>;

const ToneTable& tone_table() {
  static const ToneTable table = {
      {"ā", 'a'}, {"á", 'a'}, {"ǎ", 'a'}, {"à", 'a'}, {"ē", 'e'}, {"é", 'e'}, {"ě", 'e'},
      {"è", 'e'}, {"ī", 'i'}, {"í", 'i'}, {"ǐ", 'i'}, {"ì", 'i'}, {"ō", 'o'}, {"ó", 'o'},
      {"ǒ", 'o'}, {"ò", 'o'}, {"ū", 'u'}, {"ú", 'u'}, {"ǔ", 'u'}, {"ù", 'u'}, {"ǖ", 'u'},
      {"ǘ", 'u'}, {"ǚ", 'u'}, {"ǜ", 'u'}, {"ü", 'u'},
  };
  return table;
}

void lower_v_as_u(std::string& s) {
  for (auto& c : s) {
    // Case is folded first so that 'V' also ends up as 'u'.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == 'v') c = 'u';
  }
}

// Maximal runs of a-z; everything else separates.
std::vector<std::string> letter_runs(std::string_view s) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : s) {
    if (c >= 'a' && c <= 'z') {
      cur.push_back(c);
    } else if (!cur.empty()) {
      out.push_back(std::move(cur));
      // A moved-from string has unspecified content, so it must be cleared before the next run.
      cur.clear();
    }
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

}  // namespace

std::optional<Readings> comment_syllables(std::string_view comment) {
  if (comment.empty()) return std::nullopt;
  // The brackets are multi-byte too, so one standing next to a toned vowel would join its run
  // below and make the table lookup miss.
  const std::string bare = replace_all(replace_all(comment, "［", ""), "］", "");
  std::string plain;
  const auto& tones = tone_table();
  for (size_t i = 0; i < bare.size();) {
    const auto c = static_cast<unsigned char>(bare[i]);
    if (c < 0x80) {
      plain.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    // A whole run of non-ASCII bytes is looked up at once: in "nǐ" the two bytes of ǐ become 'i'.
    // Any run that is not exactly one table entry becomes '\x01', which the check below rejects
    // along with the entire comment.
    size_t j = i;
    while (j < bare.size() && static_cast<unsigned char>(bare[j]) >= 0x80) ++j;
    auto it = tones.find(std::string_view(bare).substr(i, j - i));
    plain.push_back(it != tones.end() ? it->second : '\x01');
    i = j;
  }
  lower_v_as_u(plain);
  if (plain.empty()) return std::nullopt;
  for (char c : plain)
    if (!((c >= 'a' && c <= 'z') || c == ' ' || c == '\'')) return std::nullopt;
  Readings out;
  // Each run is one syllable with one reading, so "xī'ān" gives {{"xi"}, {"an"}}.
  for (auto& run : letter_runs(plain)) out.push_back({std::move(run)});
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<std::vector<std::string>> reverse_readings(SessionHost& host,
                                                         const std::string& dictionary,
                                                         const std::string& ch) {
  auto text = host.reverse_lookup(dictionary, ch);
  if (!text || text->empty()) return std::nullopt;
  lower_v_as_u(*text);
  // Here the runs are alternative readings of one character, not successive syllables.
  auto runs = letter_runs(*text);
  if (runs.empty()) return std::nullopt;
  return runs;
}

std::optional<Readings> reverse_syllables(SessionHost& host, const std::string& dictionary,
                                          std::string_view text) {
  const auto chars = rerank_text::lua_chars(text);
  if (chars.empty() || chars.size() > kMaxLookups) return std::nullopt;
  Readings out;
  out.reserve(chars.size());
  for (const auto& ch : chars) {
    auto r = reverse_readings(host, dictionary, ch);
    // A gap would shift later readings against their characters, so one failure drops the whole
    // result.
    if (!r) return std::nullopt;
    out.push_back(std::move(*r));
  }
  return out;
}

std::string reading_dictionary() {
  const std::string& recorded = shared().dictionary;
  return recorded.empty() ? std::string("zavo") : recorded;
}

std::optional<std::vector<std::string>> reverse_readings(SessionHost& host, const std::string& ch) {
  return reverse_readings(host, reading_dictionary(), ch);
}

std::optional<Readings> reverse_syllables(SessionHost& host, std::string_view text) {
  return reverse_syllables(host, reading_dictionary(), text);
}

}  // namespace zavo::logic::shuangpin
