#include <algorithm>

#include "core/inference/vocab.h"
#include "core/lexicon/lexicon.h"
#include "core/lexicon/model_binding.h"

namespace zavo {

namespace {

constexpr size_t kMaxHomophoneChars = 8;
constexpr int kMaxReadingCombos = 81;

}  // namespace

std::vector<uint16_t> Lexicon::lookup_chars(const std::string& word) const {
    std::vector<uint16_t> out;
    for (size_t i = 0; i < word.size();) {
        size_t len = Vocab::utf8_len(static_cast<uint8_t>(word[i]));
        len = std::min(len, word.size() - i);
        auto it = unit_ids.find(word.substr(i, len));
        if (it == unit_ids.end()) return {};
        out.push_back(it->second);
        i += len;
    }
    return out;
}

int32_t Lexicon::word_weight(const std::string& word, const ModelBinding* b) const {
    if (foreign(b)) return -1;
    const std::vector<uint16_t> units = lookup_chars(word);
    const auto n = static_cast<int64_t>(units.size());
    if (n < min_len || n > max_len) return -1;
    if (!units_ok(units.data(), units.size(), b)) return -1;
    const uint64_t h = hash_tokens(units.data(), units.size());
    auto it = std::lower_bound(freq.begin(), freq.end(), h,
                               [](const FreqEntry& f, uint64_t v) { return f.hash < v; });
    if (it == freq.end() || it->hash != h) return -1;
    return it->weight;
}

std::vector<std::string> Lexicon::homophones(const std::string& word, size_t limit,
                                             const ModelBinding* b) const {
    if (foreign(b) || limit == 0) return {};
    const std::vector<uint16_t> units = lookup_chars(word);
    if (units.empty() || units.size() > kMaxHomophoneChars) return {};
    if (!units_ok(units.data(), units.size(), b)) return {};
    std::vector<const std::vector<uint16_t>*> options;
    for (uint16_t u : units) {
        auto it = readings.find(u);
        if (it == readings.end() || it->second.empty()) return {};
        options.push_back(&it->second);
    }
    std::vector<size_t> pick(units.size(), 0);
    std::vector<uint16_t> syls(units.size());
    for (int combo = 0; combo < kMaxReadingCombos; ++combo) {
        for (size_t i = 0; i < units.size(); ++i) syls[i] = (*options[i])[pick[i]];
        if (const LatGroup* g = find_group(syls.data(), syls.size(), b)) {
            const std::vector<uint32_t> kept = retained(*g, b);
            auto is_word = [&](uint32_t wi) {
                const LatWord& w = words[wi];
                return w.count == units.size() &&
                       std::equal(units.begin(), units.end(), word_units.begin() + w.offset);
            };
            if (std::any_of(kept.begin(), kept.end(), is_word)) {
                std::vector<std::string> out;
                for (uint32_t wi : kept) {
                    if (out.size() >= limit) break;
                    if (is_word(wi)) continue;
                    out.push_back(make_word(words[wi]).text);
                }
                return out;
            }
        }
        // Odometer: the last character's reading turns fastest.
        size_t i = units.size();
        while (i-- > 0) {
            if (++pick[i] < options[i]->size()) break;
            pick[i] = 0;
        }
        if (i == static_cast<size_t>(-1)) break;
    }
    return {};
}

}  // namespace zavo
