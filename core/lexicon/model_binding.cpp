#include "core/lexicon/model_binding.h"

#include "core/api/support/lexicon_text.h"

namespace zavo {

namespace {

UnitTokens table_of(const ModelBinding& b) {
    UnitTokens t;
    t.lexicon = b.lexicon;
    t.unit_tokens = b.unit_tokens;
    if (b.vocab) {
        t.vocab_size = b.vocab->size;
        t.unusable = b.vocab->unshared;
    }
    return t;
}

}  // namespace

bool ModelBinding::encode_chars(const uint16_t* units, size_t count,
                                std::vector<int32_t>* out) const {
    return encode_units(table_of(*this), units, count, out);
}

bool ModelBinding::encode(const LatticeWord& word, std::vector<int32_t>* out) const {
    return encode_word(table_of(*this), word.lexicon, word.no_model,
                       reinterpret_cast<const uint16_t*>(word.units.data()), word.units.size(),
                       out);
}

}  // namespace zavo
