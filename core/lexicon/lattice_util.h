#pragma once

#include <cstddef>
#include <vector>

#include "core/lexicon/lexicon.h"

namespace zavo::lexicon_detail {

// Best dictionary weight first, one word per text, at most cap words.
void compact_lattice_words(std::vector<LatticeWord>* words, size_t cap);

// Whether the last position can be reached from the first through the spans.
bool lattice_reaches_end(const Lattice& lattice);

}  // namespace zavo::lexicon_detail
