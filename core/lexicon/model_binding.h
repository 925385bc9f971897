#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/inference/vocab.h"
#include "core/lexicon/lexicon.h"

namespace zavo {

// A lexicon bound to one model vocabulary: which characters, syllables, groups and initials the
// model can see. Made by Lexicon::bind, immutable afterwards.
struct ModelBinding {
    uint64_t lexicon_id = 0;             // identity of the lexicon the binding was made from
    uint64_t seq = 0;                    // names the binding in cache keys
    std::shared_ptr<const Vocab> vocab;  // token count and the ids the model must not see
    std::vector<int32_t> unit_tokens;    // token id per unit id, or -1
    std::vector<uint8_t> syllable_ok;
    std::vector<uint16_t> syllable_order;  // usable syllables by first use in the files
    std::array<uint8_t, 26> initial_ok{};
    uint64_t max_syllable_len = 0;
    std::vector<uint8_t> group_ok;
    std::unordered_set<std::string> initials;
    bool has_words = false;  // some entry could be encoded

    // One token per unit; false with `out` empty when any unit has no usable token.
    bool encode_chars(const uint16_t* units, size_t count, std::vector<int32_t>* out) const;
    // False with `out` empty for a no-model word or a word of another lexicon.
    bool encode(const LatticeWord& word, std::vector<int32_t>* out) const;
    // The tokens of one of the lexicon's entries.
    bool encode(const Lexicon& lexicon, uint32_t entry, std::vector<int32_t>* out) const;
};

}  // namespace zavo
