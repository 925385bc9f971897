#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/lexicon/lexicon.h"
#include "core/lexicon/model_binding.h"

namespace zavo {

// A loaded lexicon with the binding of the current model vocabulary (or none). Immutable; a
// request copies the pointer once and keeps it, so a reload never changes it half-way.
class LexiconSnapshot {
public:
    std::shared_ptr<const Lexicon> lexicon;      // never null
    std::shared_ptr<const ModelBinding> binding;  // null: the unfiltered lexicon

    // Null for an unloaded lexicon, or a binding of another lexicon or without encodable words.
    static std::shared_ptr<const LexiconSnapshot> make(std::shared_ptr<const Lexicon> lexicon,
                                                       std::shared_ptr<const ModelBinding> binding);

    // Number of abbreviable words (the 2- to 3-character entries), for the engine's log.
    size_t word_count() const { return lexicon->entries.size(); }
    // Equal keys mean the same lexicon and binding.
    std::string cache_key() const;
    // Words carry their tokens; words the model cannot encode are dropped and counted.
    Lattice lattice(const std::string& text, int32_t per_span, int32_t abbrev,
                    size_t* dropped) const;
    Lattice mixed_lattice(const std::string& text, int32_t per_span, int32_t abbrev,
                          const MixedOptions& options, size_t* dropped) const;
    // Only words the binding can encode stay, each with its source; dropped words are counted.
    TypoLattice typo_lattice(const std::string& text, int32_t span_words, int32_t span_words_wide,
                             const Keyboard& keyboard, const TypoOptions& options,
                             uint64_t* dropped) const;
    std::vector<Segmentation> segment(const std::string& text, bool* complete,
                                      int32_t limit) const;
    std::vector<uint32_t> match(const std::vector<Segmentation>& segs) const;
    bool encode(uint32_t entry, std::vector<int32_t>* out) const;
    int32_t word_weight(const std::string& word) const;
    std::vector<std::string> homophones(const std::string& word, size_t limit) const;

private:
    void fill_tokens(Lattice* lattice, bool keep_literal, size_t* dropped) const;
};

}  // namespace zavo
