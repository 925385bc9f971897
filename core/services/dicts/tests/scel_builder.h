// Writes cell dictionary files in the layout the reader expects, for tests and the fuzzer's seeds.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace zavo::input::dicts::testing {

struct ScelWord {
  std::u16string text;
  std::vector<uint8_t> ext;  // first u16 is the weight when at least two bytes
};
// Words sharing one reading, which is given as indexes into the pinyin table.
struct ScelGroup {
  std::vector<uint16_t> indexes;
  std::vector<ScelWord> words;
  // A non-zero value is written as it stands, so a test can declare more or fewer words than
  // really follow.
  uint16_t declared = 0;  // word count written; 0: words.size()
};

// Stores the low 16 bits, low byte first, and grows the buffer with zeros when the position lies
// past its end.
inline void put16(std::string& s, size_t at, uint32_t v) {
  if (s.size() < at + 2) s.resize(at + 2, '\0');
  s[at] = static_cast<char>(v & 0xFF);
  s[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}

inline void append16(std::string& s, uint32_t v) { put16(s, s.size(), v); }

inline void append_text(std::string& s, const std::u16string& t) {
  for (char16_t c : t) append16(s, c);
}

// `second_form` picks the other signature, whose word table starts earlier.
inline std::string build_scel(const std::u16string& title,
                              const std::vector<std::pair<uint16_t, std::u16string>>& pinyin,
                              const std::vector<ScelGroup>& groups, bool second_form = false) {
  const size_t table = second_form ? 9768 : 9924;
  std::string s(table, '\0');
  const char sig_a[] = "\x40\x15\x00\x00\xD2\x6D\x53\x01\x01\x00\x00\x00";
  const char sig_b[] = "\x40\x15\x00\x00\x44\x43\x53\x01\x01\x00\x00\x00";
  // The length is passed explicitly because the signatures contain zero bytes; without it the
  // string would end after two bytes.
  s.replace(0, 12, std::string(second_form ? sig_b : sig_a, 12));
  for (size_t i = 0; i < title.size() && i < 260; ++i) put16(s, 304 + 2 * i, title[i]);
  // The pinyin records have to fit before the word table: 4480 bytes in the first form, 4324 in
  // the second.
  size_t at = 5444;
  for (const auto& [index, text] : pinyin) {
    put16(s, at, index);
    put16(s, at + 2, static_cast<uint32_t>(text.size() * 2));
    for (size_t i = 0; i < text.size(); ++i) put16(s, at + 4 + 2 * i, text[i]);
    // Index and length take four bytes, then two per unit: `zhong` occupies 14.
    at += 4 + text.size() * 2;
  }
  for (const auto& g : groups) {
    append16(s, g.declared ? g.declared : static_cast<uint32_t>(g.words.size()));
    // Lengths are in bytes, so two indexes are written as 4.
    append16(s, static_cast<uint32_t>(g.indexes.size() * 2));
    for (uint16_t i : g.indexes) append16(s, i);
    for (const auto& w : g.words) {
      append16(s, static_cast<uint32_t>(w.text.size() * 2));
      append_text(s, w.text);
      append16(s, static_cast<uint32_t>(w.ext.size()));
      s.append(reinterpret_cast<const char*>(w.ext.data()), w.ext.size());
    }
  }
  return s;
}

}  // namespace zavo::input::dicts::testing
