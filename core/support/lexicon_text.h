#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zavo {

// Pieces between separators, in order; empty pieces are dropped.
std::vector<std::string> split(std::string_view text, char sep);

// Strips spaces, tabs, line feeds and carriage returns at both ends (other white space stays).
std::string trim(std::string_view text);

// How far typo decoding widens the syllables of the input.
enum class TypoMode : int32_t {
    none = 0,
    legacy = 1,
    cost2 = 2,
    drop_last_as_initial = 3,
    cost3 = 4,
    weighted = 5,
};

// Display name of a mode; "?" for a value outside the table.
const char* typo_mode_name(int32_t mode);

// What a model binding knows about its lexicon and vocabulary when it turns characters into
// tokens: the lexicon's identity, the vocabulary's token count and out-of-vocabulary flags, and
// the token id of every UTF-16 code unit.
struct UnitTokens {
    uint64_t lexicon = 0;                    // identity of the lexicon the binding was made from
    std::span<const uint32_t> unit_tokens;  // token id per UTF-16 unit
    size_t vocab_size = 0;
    std::span<const uint8_t> unusable;  // non-zero for ids the model must not see
};

// One token per unit, or false with `out` empty when any unit has no usable token (an id of 2
// or less is a control token, never a character). A count of 0 is false.
bool encode_units(const UnitTokens& table, const uint16_t* units, size_t count,
                  std::vector<int32_t>* out);

// A lattice word: false with `out` empty when the word must not reach the model or was made by
// another lexicon than the binding's (one replaced since the binding was made).
bool encode_word(const UnitTokens& table, uint64_t word_lexicon, bool no_model,
                 const uint16_t* units, size_t count, std::vector<int32_t>* out);

}  // namespace zavo
