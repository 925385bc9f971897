#pragma once
// The labels the update sheet makes of release-note blocks: one a text, two a list item. Shared
// by the tests, the fuzz target and the benchmark that hold the view to its label cap.
#include <cstddef>
#include <string>
#include <vector>

#include "settings/update/views/release_notes.h"

namespace zavo::settings::ReleaseNotes::test_support {

inline std::size_t labels(const std::vector<Block>& blocks) {
  std::size_t n = 0;
  for (const auto& b : blocks) {
    n += 1 + 2 * b.items.size() + b.header.size() + labels(b.blocks);
    for (const auto& row : b.rows) n += row.size();
  }
  return n;
}

// The characters of the labels' texts: all of them, and the most any one label holds.
struct Characters {
  std::size_t total = 0, longest = 0;
};
inline void count(const std::string& text, Characters& c) {
  std::size_t n = 0;
  for (unsigned char ch : text) n += (ch & 0xC0) != 0x80;
  c.total += n;
  if (n > c.longest) c.longest = n;
}
inline Characters characters(const std::vector<Block>& blocks) {
  Characters c;
  for (const auto& b : blocks) {
    count(b.text, c);
    count(b.alt, c);
    for (const auto& item : b.items) count(item, c);
    for (const auto& cell : b.header) count(cell, c);
    for (const auto& row : b.rows)
      for (const auto& cell : row) count(cell, c);
    const Characters inner = characters(b.blocks);
    c.total += inner.total;
    if (inner.longest > c.longest) c.longest = inner.longest;
  }
  return c;
}

// A hostile body: `piece` `times` times over.
inline std::string repeat(const std::string& piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

}  // namespace zavo::settings::ReleaseNotes::test_support
