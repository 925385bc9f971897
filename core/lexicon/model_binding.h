#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/inference/vocab.h"
#include "core/lexicon/lexicon.h"

namespace zavo {

// A lexicon bound to one model vocabulary: which token each character becomes.
struct ModelBinding {
    uint64_t lexicon = 0;                // identity of the lexicon the binding was made from
    std::shared_ptr<const Vocab> vocab;  // token count and the ids the model must not see
    std::vector<uint32_t> unit_tokens;   // token id per UTF-16 code unit
    bool any_encodable = false;          // some lexicon word could be encoded

    // One token per unit; false with `out` empty when any unit has no usable token.
    bool encode_chars(const uint16_t* units, size_t count, std::vector<int32_t>* out) const;
    // False with `out` empty for a no-model word or a word of another lexicon.
    bool encode(const LatticeWord& word, std::vector<int32_t>* out) const;
};

}  // namespace zavo
