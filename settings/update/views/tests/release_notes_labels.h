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

// A hostile body: `piece` `times` times over.
inline std::string repeat(const std::string& piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

}  // namespace zavo::settings::ReleaseNotes::test_support
