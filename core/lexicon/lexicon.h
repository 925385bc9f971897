#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zavo {

// One word of the lattice: what the engine scores and the model reads.
struct LatticeWord {
    std::string text;
    int64_t frequency = 0;        // larger ranks first
    float weight = 0.0f;          // added to every path through the word
    std::vector<int32_t> tokens;  // filled by ModelBinding::encode
    std::u16string units;         // the text as UTF-16 code units
    uint64_t lexicon = 0;         // identity of the lexicon that made the word
    bool no_model = false;        // the word must never reach the model
};

// The dictionary files that make up a lexicon, in loading order: the lexicon directory's own
// tables, then the packs enabled under the user directory.
std::vector<std::string> lexicon_sources(const std::string& lexicon_dir,
                                         const std::string& user_dir);

// The same list, as the engine reads it for loading and for the lexicon's signature.
std::vector<std::string> lexicon_source_files(const std::string& lexicon_dir,
                                              const std::string& user_dir);

}  // namespace zavo
