/*
 * Pairs a lexicon with an optional model binding and passes that binding along with the queries,
 * so callers need not match the two themselves. make() checks the pair; the lattice methods then
 * take candidate words from the lexicon, encode them into tokens and drop those that fail. Without
 * a binding, words pass through as the lexicon built them and none are dropped.
 */
#include "core/lexicon/snapshot.h"

namespace zavo {

std::shared_ptr<const LexiconSnapshot> LexiconSnapshot::make(
    std::shared_ptr<const Lexicon> lexicon, std::shared_ptr<const ModelBinding> binding) {
    if (!lexicon || lexicon->id == 0) return nullptr;
    // Unit ids index the binding's tables and belong to one lexicon, so a binding of another would
    // look up the wrong tokens.
    if (binding && (binding->lexicon_id != lexicon->id || !binding->has_words)) return nullptr;
    auto s = std::make_shared<LexiconSnapshot>();
    s->lexicon = std::move(lexicon);
    s->binding = std::move(binding);
    return s;
}

// Lexicon 7 with binding 3 gives "7:3", without a binding "7:text". The colon keeps 1 and 23 apart
// from 12 and 3.
std::string LexiconSnapshot::cache_key() const {
    return std::to_string(lexicon->id) + ":" +
           (binding ? std::to_string(binding->seq) : std::string("text"));
}

// Rebuilds each word list in its old order. With keep_literal, literal words stay without tokens
// and are not counted as dropped. A span that loses all its words remains, with an empty list.
void LexiconSnapshot::fill_tokens(Lattice* lattice, bool keep_literal, size_t* dropped) const {
    if (!binding) return;
    for (auto& row : *lattice) {
        for (LatticeSpan& span : row) {
            std::vector<LatticeWord> kept;
            kept.reserve(span.words.size());
            for (LatticeWord& w : span.words) {
                w.tokens.clear();
                if (keep_literal && w.literal) {
                    kept.push_back(std::move(w));
                    continue;
                }
                if (binding->encode(w, &w.tokens)) {
                    kept.push_back(std::move(w));
                } else if (dropped) {
                    ++*dropped;
                }
            }
            span.words = std::move(kept);
        }
    }
}

Lattice LexiconSnapshot::lattice(const std::string& text, int32_t per_span, int32_t abbrev,
                                 size_t* dropped) const {
    if (dropped) *dropped = 0;
    Lattice out = lexicon->build_lattice(text, per_span, abbrev, binding.get());
    fill_tokens(&out, false, dropped);
    return out;
}

Lattice LexiconSnapshot::mixed_lattice(const std::string& text, int32_t per_span, int32_t abbrev,
                                       const MixedOptions& options, size_t* dropped) const {
    if (dropped) *dropped = 0;
    Lattice out = lexicon->build_mixed_lattice(text, per_span, abbrev, options, binding.get());
    // Literal words carry lexicon id 0, and encode() refuses words of another lexicon, so they
    // would be lost without the true here.
    fill_tokens(&out, true, dropped);
    return out;
}

// Filters in place instead of using fill_tokens(), because sources[i] describes words[i] and both
// lists must shift together. If only words 0 and 2 of three can be encoded, word 2 and its source
// move to slot 1 and both lists shrink to two.
TypoLattice LexiconSnapshot::typo_lattice(const std::string& text, int32_t span_words,
                                          int32_t span_words_wide, const Keyboard& keyboard,
                                          const TypoOptions& options, uint64_t* dropped) const {
    if (dropped) *dropped = 0;
    TypoLattice out = lexicon->build_lattice_typo(text, span_words, span_words_wide, keyboard,
                                                  options, binding.get());
    if (!binding) return out;
    for (size_t k = 0; k < out.spans.size(); ++k) {
        for (size_t s = 0; s < out.spans[k].size(); ++s) {
            std::vector<LatticeWord>& words = out.spans[k][s].words;
            std::vector<WordSource>& sources = out.sources[k][s];
            size_t kept = 0;
            for (size_t i = 0; i < words.size(); ++i) {
                words[i].tokens.clear();
                if (!binding->encode(words[i], &words[i].tokens)) {
                    if (dropped) ++*dropped;
                    continue;
                }
                // Avoids moving a word onto itself, which could leave it empty.
                if (kept != i) {
                    words[kept] = std::move(words[i]);
                    sources[kept] = sources[i];
                }
                ++kept;
            }
            words.resize(kept);
            sources.resize(kept);
        }
    }
    return out;
}

std::vector<Segmentation> LexiconSnapshot::segment(const std::string& text, bool* complete,
                                                   int32_t limit) const {
    return lexicon->segment(text, binding.get(), complete, limit);
}

std::vector<uint32_t> LexiconSnapshot::match(const std::vector<Segmentation>& segs) const {
    return lexicon->match(segs, binding.get());
}

// With no binding, out is cleared so that tokens from an earlier call do not outlive the false
// result.
bool LexiconSnapshot::encode(uint32_t entry, std::vector<int32_t>* out) const {
    if (!binding) {
        if (out) out->clear();
        return false;
    }
    if (!out) return false;
    return binding->encode(*lexicon, entry, out);
}

int32_t LexiconSnapshot::word_weight(const std::string& word) const {
    return lexicon->word_weight(word, binding.get());
}

std::vector<std::string> LexiconSnapshot::homophones(const std::string& word,
                                                     size_t limit) const {
    return lexicon->homophones(word, limit, binding.get());
}

}  // namespace zavo
