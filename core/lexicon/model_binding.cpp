#include "core/lexicon/model_binding.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <span>

#include "core/support/lexicon_text.h"

namespace zavo {

namespace {

std::atomic<uint64_t> g_binding_seq{0};

UnitTokens table_of(const ModelBinding& b) {
    UnitTokens t;
    t.lexicon = b.lexicon_id;
    // -1 (no token) reads as an id beyond every vocabulary, which the shared encoding refuses.
    t.unit_tokens = std::span<const uint32_t>(
        reinterpret_cast<const uint32_t*>(b.unit_tokens.data()), b.unit_tokens.size());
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
    return encode_word(table_of(*this), word.lexicon_id, word.literal,
                       reinterpret_cast<const uint16_t*>(word.units.data()), word.units.size(),
                       out);
}

bool ModelBinding::encode(const Lexicon& lexicon, uint32_t entry,
                          std::vector<int32_t>* out) const {
    out->clear();
    if (lexicon.id != lexicon_id || entry >= lexicon.entries.size()) return false;
    const Lexicon::Entry& e = lexicon.entries[entry];
    return encode_chars(e.units.data(), e.count, out);
}

std::shared_ptr<const ModelBinding> Lexicon::bind(std::shared_ptr<const Vocab> vocab) const {
    if (!vocab || id == 0) return nullptr;
    auto b = std::make_shared<ModelBinding>();
    b->lexicon_id = id;
    b->seq = ++g_binding_seq;
    b->vocab = vocab;

    b->unit_tokens.assign(unit_texts.size(), -1);
    for (size_t k = 3; k < unit_texts.size(); ++k) {
        const int32_t t = vocab->find(unit_texts[k]);
        if (t < 3 || t > 65535) continue;  // also the unknown and control ids
        if (static_cast<size_t>(t) < vocab->unshared.size() && vocab->unshared[t] != 0) continue;
        b->unit_tokens[k] = t;
    }

    std::vector<uint64_t> rank(syllables.size(), std::numeric_limits<uint64_t>::max());
    b->syllable_ok.assign(syllables.size(), 0);
    b->group_ok.assign(groups.size(), 0);
    for (size_t g = 0; g < groups.size(); ++g) {
        const LatGroup& grp = groups[g];
        for (uint32_t i = 0; i < grp.word_count; ++i) {
            const LatWord& w = words[grp.first_word + i];
            if (!accept(w, b.get())) continue;
            b->group_ok[g] = 1;
            for (uint8_t l = 0; l < grp.syllable_count; ++l) {
                const uint16_t s = word_syllables[grp.syllable_offset + l];
                b->syllable_ok[s] = 1;
                rank[s] = std::min<uint64_t>(rank[s], 32ULL * w.offset + 16 + l);
            }
        }
    }
    for (const OrphanSyl& o : orphans) {
        if (!units_ok(o.units.data(), o.units.size(), b.get())) continue;
        for (size_t k = 0; k < o.syllables.size(); ++k) {
            const uint16_t s = o.syllables[k];
            b->syllable_ok[s] = 1;
            rank[s] = std::min<uint64_t>(rank[s], 32ULL * o.position + k);
        }
    }
    for (size_t j = 0; j < syllables.size(); ++j) {
        if (!b->syllable_ok[j]) continue;
        b->syllable_order.push_back(static_cast<uint16_t>(j));
        b->max_syllable_len = std::max<uint64_t>(b->max_syllable_len, syllables[j].size());
        b->initial_ok[syllables[j][0] - 'a'] = 1;
    }
    std::stable_sort(b->syllable_order.begin(), b->syllable_order.end(),
                     [&rank](uint16_t x, uint16_t y) { return rank[x] < rank[y]; });

    for (const auto& [key, range] : initial_words) {
        for (uint32_t i = 0; i < range.count; ++i) {
            if (accept(words[range.first + i], b.get())) {
                b->initials.insert(key);
                break;
            }
        }
    }
    for (const Entry& e : entries) {
        if (entry_ok(e, b.get())) {
            b->has_words = true;
            break;
        }
    }
    return b;
}

bool Lexicon::foreign(const ModelBinding* b) const { return b && b->lexicon_id != id; }

bool Lexicon::units_ok(const uint16_t* units, size_t count, const ModelBinding* b) const {
    if (!b) return true;
    for (size_t i = 0; i < count; ++i) {
        if (units[i] >= b->unit_tokens.size() || b->unit_tokens[units[i]] < 0) return false;
    }
    return true;
}

uint64_t Lexicon::longest_syllable(const ModelBinding* b) const {
    return b ? b->max_syllable_len : max_syllable_len;
}

bool Lexicon::syllable_usable(uint16_t s, const ModelBinding* b) const {
    return !b || (s < b->syllable_ok.size() && b->syllable_ok[s] != 0);
}

int32_t Lexicon::syl_lookup(const std::string& syllable, const ModelBinding* b) const {
    auto it = syllable_ids.find(syllable);
    if (it == syllable_ids.end() || !syllable_usable(it->second, b)) return -1;
    return it->second;
}

bool Lexicon::init_on(char letter, const ModelBinding* b) const {
    const int i = letter - 'a';
    if (i < 0 || i >= 26) return false;
    return b ? b->initial_ok[i] != 0 : initial_letters[i] != 0;
}

bool Lexicon::has_initial(const std::string& initial, const ModelBinding* b) const {
    return b ? b->initials.count(initial) != 0 : initial_words.count(initial) != 0;
}

bool Lexicon::entry_ok(const Entry& e, const ModelBinding* b) const {
    return units_ok(e.units.data(), e.count, b);
}

bool Lexicon::accept(const LatWord& w, const ModelBinding* b) const {
    return units_ok(word_units.data() + w.offset, w.count, b);
}

const Lexicon::LatGroup* Lexicon::find_group(const uint16_t* syls, size_t count,
                                             const ModelBinding* b) const {
    auto it = std::lower_bound(groups.begin(), groups.end(), count,
                               [&](const LatGroup& g, size_t) {
                                   const uint16_t* gs = word_syllables.data() + g.syllable_offset;
                                   return std::lexicographical_compare(gs, gs + g.syllable_count,
                                                                       syls, syls + count);
                               });
    if (it == groups.end() || it->syllable_count != count ||
        !std::equal(syls, syls + count, word_syllables.begin() + it->syllable_offset))
        return nullptr;
    if (b) {
        const size_t g = static_cast<size_t>(it - groups.begin());
        if (g >= b->group_ok.size() || !b->group_ok[g]) return nullptr;
    }
    return &*it;
}

std::vector<uint32_t> Lexicon::retained(const LatGroup& g, const ModelBinding* b) const {
    std::vector<uint32_t> out;
    for (uint32_t i = 0; i < g.word_count && out.size() < 15; ++i) {
        if (accept(words[g.first_word + i], b)) out.push_back(g.first_word + i);
    }
    return out;
}

LatticeWord Lexicon::make_word(const LatWord& w) const {
    LatticeWord out;
    out.units.reserve(w.count);
    for (uint8_t i = 0; i < w.count; ++i) {
        const uint16_t u = word_units[w.offset + i];
        out.text += unit_texts[u];
        out.units.push_back(static_cast<char16_t>(u));
    }
    out.lexicon_id = id;
    out.weight = w.weight;
    return out;
}

void Lexicon::append_words(uint32_t first, uint32_t n, uint32_t m, const ModelBinding* b,
                           std::vector<LatticeWord>* out) const {
    uint32_t added = 0;
    for (uint32_t i = 0; i < n && added < m; ++i) {
        const LatWord& w = words[first + i];
        if (!accept(w, b)) continue;
        out->push_back(make_word(w));
        ++added;
    }
}

}  // namespace zavo
