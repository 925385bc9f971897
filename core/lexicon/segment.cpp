/*
 * Cuts typed letters into syllables and initials, then finds the dictionary entries those cuts can
 * stand for. segment() checks the input, splits it at apostrophes, has segment_from() list the
 * cuts of each part and joins them across parts; match() turns each cut into a key of first
 * letters and confirms the indexed candidates unit by unit. split_reach() answers the plain
 * yes-or-no questions by marking reachable positions, without listing cuts. A binding narrows the
 * syllables, initials and entries considered.
 */
#include <algorithm>
#include <unordered_set>

#include "core/support/lexicon_text.h"
#include "core/lexicon/lexicon.h"
#include "core/lexicon/model_binding.h"

namespace zavo {

namespace {

bool starts_with(const std::string& s, const std::string& prefix) {
    return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

// A prefix unit "zh" accepts "zhong" and "zhu"; a full unit needs the exact syllable.
bool Lexicon::unit_matches(const InputUnit& unit, uint16_t syllable) const {
    if (syllable >= syllables.size()) return false;
    const std::string& s = syllables[syllable];
    return unit.prefix ? starts_with(s, unit.text) : s == unit.text;
}

// reach[i] is 1 when the first i letters divide exactly into known syllables. With xi, an and xian
// known, "xian" sets positions 0, 2 and 4.
std::vector<uint8_t> Lexicon::split_reach(const std::string& text, const ModelBinding* b) const {
    const size_t n = text.size();
    const uint64_t longest = longest_syllable(b);
    std::vector<uint8_t> reach(n + 1, 0);
    reach[0] = 1;
    // Going left to right makes reach[i] final before it is read, since a syllable only marks
    // later positions.
    for (size_t i = 0; i < n; ++i) {
        if (!reach[i]) continue;
        for (size_t j = 1; j <= longest && i + j <= n; ++j) {
            if (syl_lookup(text.substr(i, j), b) >= 0) reach[i + j] = 1;
        }
    }
    return reach;
}

// Empty text counts as split, because position 0 is marked from the start.
bool Lexicon::can_split_full(const std::string& text, const ModelBinding* b) const {
    return split_reach(text, b)[text.size()] != 0;
}

bool Lexicon::full_pinyin(const std::string& text, const ModelBinding* b) const {
    return can_split_full(text, b);
}

// Also accepts text whose last letters merely begin a syllable: "zhongg" passes when zhong and guo
// are known, as position 5 is reachable and "g" begins guo.
bool Lexicon::pinyin_with_tail(const std::string& text, const ModelBinding* b) const {
    const size_t n = text.size();
    if (n == 0) return true;
    const uint64_t longest = longest_syllable(b);
    const std::vector<uint8_t> reach = split_reach(text, b);
    if (reach[n]) return true;
    for (size_t i = 0; i < n; ++i) {
        if (!reach[i] || n - i > longest) continue;
        const std::string rest = text.substr(i);
        for (size_t s = 0; s < syllables.size(); ++s) {
            if (syllables[s].size() > rest.size() && starts_with(syllables[s], rest) &&
                syllable_usable(static_cast<uint16_t>(s), b))
                return true;
        }
    }
    return false;
}

// Depth-first search: current holds the units chosen so far, and each branch pops what it pushed.
// The order of branches decides what survives limit: longer syllables first, then zh, ch or sh as
// a prefix, then the single letter.
void Lexicon::segment_from(const std::string& text, size_t start, Segmentation* current,
                           std::vector<Segmentation>* out, int32_t limit,
                           const ModelBinding* b) const {
    if (static_cast<int64_t>(out->size()) >= limit) return;
    if (start >= text.size()) {
        if (!current->empty()) out->push_back(*current);
        return;
    }
    // Tested after the end of the text, so a cut of exactly max_len units is still stored.
    if (static_cast<int64_t>(current->size()) >= max_len) return;
    const size_t remaining = text.size() - start;
    for (size_t len = std::min<uint64_t>(remaining, longest_syllable(b)); len >= 1; --len) {
        std::string sub = text.substr(start, len);
        if (syl_lookup(sub, b) < 0) continue;
        current->push_back({std::move(sub), false});
        segment_from(text, start + len, current, out, limit, b);
        current->pop_back();
    }
    const char c = text[start];
    if (remaining >= 2 && text[start + 1] == 'h' && (c == 'c' || c == 's' || c == 'z')) {
        current->push_back({text.substr(start, 2), true});
        segment_from(text, start + 2, current, out, limit, b);
        current->pop_back();
    }
    if (c >= 'a' && c <= 'z' && init_on(c, b)) {
        current->push_back({std::string(1, c), true});
        segment_from(text, start + 1, current, out, limit, b);
        current->pop_back();
    }
}

std::vector<Segmentation> Lexicon::segment(const std::string& text, const ModelBinding* b,
                                           bool* complete, int32_t limit) const {
    if (complete) *complete = false;
    if (foreign(b) || text.empty() || entries.empty() || (b && !b->has_words)) return {};
    for (char c : text) {
        if (!((c >= 'a' && c <= 'z') || c == '\'')) return {};
    }
    const std::vector<std::string> parts = split(text, '\'');
    if (parts.empty()) return {};
    // This judges the letters alone, before any length limit: "zhong" counts as complete even
    // where min_len is 2 and its one-unit cut is dropped.
    if (complete) {
        bool all = true;
        for (const std::string& p : parts) {
            all = can_split_full(p, b);
            if (!all) break;
        }
        *complete = all;
    }
    // One empty combination seeds the product, so the first part's cuts pass through unchanged.
    std::vector<Segmentation> combos(1);
    for (const std::string& part : parts) {
        std::vector<Segmentation> part_segs;
        Segmentation current;
        segment_from(part, 0, &current, &part_segs, limit, b);
        std::vector<Segmentation> next;
        for (const Segmentation& combo : combos) {
            for (const Segmentation& seg : part_segs) {
                if (static_cast<int64_t>(combo.size() + seg.size()) > max_len) continue;
                Segmentation joined = combo;
                joined.insert(joined.end(), seg.begin(), seg.end());
                next.push_back(std::move(joined));
                if (static_cast<int64_t>(next.size()) >= limit) break;
            }
        }
        if (next.empty()) return {};
        combos = std::move(next);
    }
    std::vector<Segmentation> out;
    // min_len can only be tested once all parts are joined, since a short beginning may still
    // grow.
    for (Segmentation& s : combos) {
        if (static_cast<int64_t>(s.size()) >= min_len) out.push_back(std::move(s));
    }
    return out;
}

// Both zhong+guo and the prefixes zh+g look under "zg"; unit_matches() then tells the real
// readings apart.
std::vector<uint32_t> Lexicon::match(const std::vector<Segmentation>& segs,
                                     const ModelBinding* b) const {
    if (foreign(b)) return {};
    std::vector<uint32_t> kept;
    for (const Segmentation& seg : segs) {
        std::string key;
        for (const InputUnit& u : seg) {
            if (u.text.empty()) break;
            key.push_back(u.text[0]);
        }
        // An empty unit ended the key early, so this cut cannot be looked up.
        if (key.size() != seg.size()) continue;
        auto it = abbrev_index.find(key);
        if (it == abbrev_index.end()) continue;
        for (uint32_t idx : it->second) {
            const Entry& e = entries[idx];
            if (b && !entry_ok(e, b)) continue;
            // Equal counts keep the index into e.syllables within the entry's own syllables.
            if (e.count != seg.size()) continue;
            bool ok = true;
            for (size_t i = 0; i < seg.size() && ok; ++i) ok = unit_matches(seg[i], e.syllables[i]);
            if (ok) kept.push_back(idx);
        }
    }
    // Sorting before removing duplicates means the heaviest entry of each word is the one kept;
    // ties keep the order in which they were found.
    std::stable_sort(kept.begin(), kept.end(), [this](uint32_t a, uint32_t b) {
        return entries[a].weight > entries[b].weight;
    });
    std::vector<uint32_t> out;
    std::unordered_map<uint64_t, std::vector<uint32_t>> seen;
    for (uint32_t idx : kept) {
        const Entry& e = entries[idx];
        // The hash only picks a bucket; the units themselves decide equality, so a collision loses
        // no word.
        auto& same = seen[hash_tokens(e.units.data(), e.count)];
        bool dup = false;
        for (uint32_t p : same) {
            dup = dup || (entries[p].count == e.count && entries[p].units == e.units);
        }
        if (dup) continue;
        same.push_back(idx);
        out.push_back(idx);
    }
    return out;
}

}  // namespace zavo
