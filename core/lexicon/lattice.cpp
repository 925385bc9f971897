/*
 * Turns typed pinyin letters into a lattice: for each start position, the dictionary words that
 * can cover the letters up to each end. build_lattice drops apostrophes but remembers where they
 * stood, lays edges over the letters and keeps the positions that lie on a route from start to
 * finish. From each of those it runs two bounded searches, one over whole syllables and one whose
 * steps may also be mere beginnings of syllables. Both fill buckets keyed by end position, which
 * compact_lattice_words trims last. The tables it reads come from Lexicon::load, and without
 * groups the result is empty.
 */
#include <algorithm>
#include <map>
#include <set>
#include <unordered_set>

#include "core/lexicon/lattice_util.h"
#include "core/lexicon/lexicon.h"
#include "core/lexicon/model_binding.h"

namespace zavo {

namespace {

struct SylEdge {
    size_t end;
    uint16_t syllable;
};

struct InitEdge {
    size_t end;
    std::string text;
};

// One step of a mixed path. With prefix set, text need only begin the entry's syllable at that
// place; otherwise it must equal it.
struct MixStep {
    size_t end;
    std::string text;
    bool prefix;
};

bool starts_with(const std::string& s, const std::string& prefix) {
    return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

// Both step budgets apply per start position, so a long input with many splits cannot make the
// recursive searches explode. Words past the budget are simply not found.
constexpr int kExactSteps = 256;
constexpr int kMixedSteps = 128;
constexpr size_t kMaxPath = 8;

}  // namespace

namespace lexicon_detail {

// The sort is stable, so words of equal weight keep the order in which the searches added them. A
// repeated text therefore survives as its heaviest copy, and among equals as the earliest one.
void compact_lattice_words(std::vector<LatticeWord>* words, size_t cap) {
    std::stable_sort(words->begin(), words->end(),
                     [](const LatticeWord& a, const LatticeWord& b) {
                         return a.weight > b.weight;
                     });
    std::vector<LatticeWord> kept;
    std::unordered_set<std::string> texts;
    for (LatticeWord& w : *words) {
        if (kept.size() >= cap) break;
        if (!texts.insert(w.text).second) continue;
        kept.push_back(std::move(w));
    }
    kept.shrink_to_fit();
    *words = std::move(kept);
}

// Spans run forward, so one ascending pass is enough: by the time row k is read, every span that
// could reach k has been seen. A lattice of a single row counts as reached, and an end beyond the
// last row is ignored.
bool lattice_reaches_end(const Lattice& lattice) {
    if (lattice.empty()) return false;
    const size_t h = lattice.size() - 1;
    std::vector<uint8_t> reach(h + 1, 0);
    reach[0] = 1;
    for (size_t k = 0; k < h; ++k) {
        if (!reach[k]) continue;
        for (const LatticeSpan& s : lattice[k]) {
            if (s.end <= h) reach[s.end] = 1;
        }
    }
    return reach[h] != 0;
}

}  // namespace lexicon_detail

using lexicon_detail::compact_lattice_words;
using lexicon_detail::lattice_reaches_end;

Lattice Lexicon::build_lattice(const std::string& text, int32_t per_span, int32_t abbrev,
                               const ModelBinding* b) const {
    if (foreign(b) || (b && !b->has_words) || text.empty() || per_span < 1 || groups.empty())
        return {};
    // narrow lies in 1..15 and wide in narrow..60. With per_span 20 and abbrev 5 both become 15,
    // because wide never drops below narrow.
    const size_t narrow = static_cast<size_t>(std::min(per_span, 15));
    const size_t wide = std::max<size_t>(narrow, static_cast<size_t>(std::clamp(abbrev, 0, 60)));

    std::string letters;
    // boundary[p] is set when an apostrophe follows the first p letters. Leading apostrophes leave
    // no mark, and repeated ones mark the same place.
    std::vector<uint8_t> boundary(text.size() + 1, 0);
    for (char c : text) {
        if (c == '\'') {
            if (!letters.empty()) boundary[letters.size()] = 1;
        } else if (c >= 'a' && c <= 'z') {
            letters.push_back(c);
        } else {
            return {};
        }
    }
    const size_t h = letters.size();
    if (h == 0) return {};
    boundary.resize(h + 1);
    const uint64_t longest = longest_syllable(b);

    std::vector<std::vector<SylEdge>> syl_edges(h + 1);  // row h stays empty
    for (size_t l = 0; l < h; ++l) {
        for (size_t x = 1; x <= h - l && x <= longest; ++x) {
            // An edge may end at a boundary but not cross one. For "xi'an" the letters are "xian"
            // and boundary[2] is set, so from 0 the edge "xi" is tried and the loop breaks at x =
            // 3, before "xian".
            if (x >= 2 && boundary[l + x - 1]) break;
            const int32_t s = syl_lookup(letters.substr(l, x), b);
            if (s >= 0) syl_edges[l].push_back({l + x, static_cast<uint16_t>(s)});
        }
    }
    std::vector<std::vector<InitEdge>> init_edges(h + 1);
    std::vector<uint8_t> forward(h + 1, 0), backward(h + 1, 0);
    // forward[i] tells whether edges lead from 0 to i, backward[i] whether they lead from i to h.
    // It has to run again once init_edges is filled, since the new edges open further positions.
    auto reachability = [&] {
        std::fill(forward.begin(), forward.end(), 0);
        std::fill(backward.begin(), backward.end(), 0);
        forward[0] = 1;
        for (size_t i = 0; i < h; ++i) {
            if (!forward[i]) continue;
            for (const SylEdge& e : syl_edges[i]) forward[e.end] = 1;
            for (const InitEdge& e : init_edges[i]) forward[e.end] = 1;
        }
        backward[h] = 1;
        for (size_t i = h; i-- > 0;) {
            for (const SylEdge& e : syl_edges[i]) backward[i] |= backward[e.end];
            for (const InitEdge& e : init_edges[i]) backward[i] |= backward[e.end];
        }
    };
    reachability();

    // Initials come into play only when whole syllables cannot cover the input. "nizho" is such a
    // case if "zho" is no syllable: "ni" reaches 2 and nothing goes on to 5.
    const bool abbrev_mode = !forward[h];
    if (abbrev_mode) {
        for (size_t l = 0; l < h; ++l) {
            const char c = letters[l];
            if (l + 1 < h && letters[l + 1] == 'h' && (c == 'c' || c == 's' || c == 'z') &&
                !boundary[l + 1]) {
                std::string two = letters.substr(l, 2);
                if (has_initial(two, b)) init_edges[l].push_back({l + 2, std::move(two)});
            }
            const std::string one(1, c);
            if (init_on(c, b) && has_initial(one, b)) init_edges[l].push_back({l + 1, one});

            // The remaining letters may be a syllable still being typed, as "zho" is for "zhong".
            // This needs at least two letters, since a single one is handled as an initial above,
            // and no apostrophe among them. If they already form a whole syllable, syl_edges holds
            // that edge.
            const size_t rest_len = h - l;
            if (rest_len < 2 || rest_len > longest) continue;
            bool split_inside = false;
            for (size_t p = l + 1; p < h && !split_inside; ++p) split_inside = boundary[p] != 0;
            if (split_inside) continue;
            const std::string rest = letters.substr(l);
            if (syl_lookup(rest, b) >= 0) continue;
            bool begins = false;
            for (size_t s = 0; s < syllables.size() && !begins; ++s) {
                begins = starts_with(syllables[s], rest) &&
                         syllable_usable(static_cast<uint16_t>(s), b);
            }
            if (!begins) continue;
            // A tail such as "zh" may already have been added as a two-letter initial; a second
            // edge to h would make the search walk the same path twice.
            bool have = false;
            for (const InitEdge& e : init_edges[l]) have = have || e.end == h;
            if (!have) init_edges[l].push_back({h, rest});
        }
        reachability();
        if (!forward[h]) return {};
    }

    Lattice lattice(h + 1);
    std::vector<uint16_t> syl_path;
    std::vector<MixStep> mix_path;
    for (size_t k = 0; k < h; ++k) {
        // Words starting here could not be part of a route over the whole input, so the row stays
        // empty.
        if (!forward[k] || !backward[k]) continue;
        std::map<size_t, std::vector<LatticeWord>> buckets;
        std::set<size_t> mixed_reached;

        // Exact readings over whole syllables.
        int steps = 0;
        bool stop = false;
        // Depth-first search over whole syllables from k. Each path is looked up as a group before
        // it is extended, so shorter and longer words are both found. Once the budget is spent,
        // stop unwinds all levels, each popping its own syllable on the way out.
        auto exact = [&](auto&& self, size_t pos) -> void {
            for (const SylEdge& e : syl_edges[pos]) {
                if (!backward[e.end]) continue;
                if (steps >= kExactSteps) {
                    stop = true;
                    return;
                }
                ++steps;
                syl_path.push_back(e.syllable);
                if (const LatGroup* g = find_group(syl_path.data(), syl_path.size(), b))
                    append_words(g->first_word, g->word_count, static_cast<uint32_t>(narrow), b,
                                 &buckets[e.end]);
                if (syl_path.size() < kMaxPath) self(self, e.end);
                syl_path.pop_back();
                if (stop) return;
            }
        };
        syl_path.clear();
        exact(exact, k);

        // Entries reached through paths that hold initials or the unfinished last syllable.
        auto path_words = [&](std::vector<LatticeWord>* out) {
            const size_t n = mix_path.size();
            std::string key;
            // abbrev_index is keyed by the first letter of each syllable, so the steps "zh" and
            // "guo" give the key "zg". The key only narrows the candidates; the loop below
            // compares the full texts.
            for (const MixStep& s : mix_path) key.push_back(s.text[0]);
            auto it = abbrev_index.find(key);
            if (it == abbrev_index.end()) return;
            std::unordered_set<uint64_t> seen;
            size_t added = 0;
            for (uint32_t idx : it->second) {
                // Loading sorted each index list by descending weight, so stopping here keeps the
                // heaviest matches. The limit counts per path, and the bucket is capped again at
                // the end.
                if (added >= wide) break;
                const Entry& e = entries[idx];
                if (e.count != n || !entry_ok(e, b)) continue;
                bool ok = true;
                for (size_t i = 0; i < n && ok; ++i) {
                    const std::string& syl = syllables[e.syllables[i]];
                    ok = mix_path[i].prefix ? starts_with(syl, mix_path[i].text)
                                            : syl == mix_path[i].text;
                }
                if (!ok) continue;
                // Entries with the same characters but other readings count as one, and the
                // heaviest that matches the path is tried.
                if (!seen.insert(hash_tokens(e.units.data(), e.count)).second) continue;
                const LatGroup* g = find_group(e.syllables.data(), e.count, b);
                if (!g) continue;
                for (uint32_t wi : retained(*g, b)) {
                    const LatWord& w = words[wi];
                    if (w.count == e.count &&
                        std::equal(e.units.begin(), e.units.begin() + e.count,
                                   word_units.begin() + w.offset)) {
                        out->push_back(make_word(w));
                        ++added;
                        break;
                    }
                }
            }
        };
        auto add_path = [&](size_t end) {
            std::vector<LatticeWord> found;
            path_words(&found);
            // The end is marked even if the path finds no word, so whatever else ends there is
            // later capped at wide instead of narrow.
            mixed_reached.insert(end);
            if (found.empty()) return;  // an empty bucket would hide the initial's characters
            auto& bucket = buckets[end];
            for (LatticeWord& w : found) bucket.push_back(std::move(w));
        };
        int mixed_steps = 0;
        auto mixed = [&](auto&& self, size_t pos, bool has_prefix) -> void {
            // An entry holds at most max_len syllables, so a longer path could match nothing.
            if (static_cast<int64_t>(mix_path.size()) >= max_len || mixed_steps >= kMixedSteps)
                return;
            for (const SylEdge& e : syl_edges[pos]) {
                if (!backward[e.end]) continue;
                if (mixed_steps >= kMixedSteps) return;
                ++mixed_steps;
                // A whole syllable that closes the input is also treated as a beginning: a final
                // "xian" matches entries with "xiang" there. Elsewhere it must match exactly.
                mix_path.push_back({e.end, syllables[e.syllable], e.end == h});
                // Paths made of whole syllables that end before h are left to the exact search.
                if ((e.end == h || has_prefix) &&
                    static_cast<int64_t>(mix_path.size()) >= min_len)
                    add_path(e.end);
                self(self, e.end, e.end == h ? true : has_prefix);
                mix_path.pop_back();
            }
            if (!abbrev_mode) return;
            // When a whole syllable of two or more letters starts here and leads on to the end,
            // its letters are not broken into initials. In "nihg" the "n" of a usable "ni" is not
            // tried alone.
            for (const SylEdge& e : syl_edges[pos]) {
                if (e.end - pos >= 2 && backward[e.end]) return;
            }
            for (const InitEdge& e : init_edges[pos]) {
                if (!backward[e.end]) continue;
                if (mixed_steps >= kMixedSteps) return;
                ++mixed_steps;
                mix_path.push_back({e.end, e.text, true});
                if (static_cast<int64_t>(mix_path.size()) >= min_len) add_path(e.end);
                self(self, e.end, true);
                mix_path.pop_back();
            }
        };
        mix_path.clear();
        mixed(mixed, k, false);

        // Single characters of an initial, or every one-syllable word a tail can begin.
        if (abbrev_mode) {
            for (const InitEdge& e : init_edges[k]) {
                if (!backward[e.end]) continue;
                auto it = initial_words.find(e.text);
                const bool initial = it != initial_words.end() && has_initial(e.text, b);
                // An initial's characters only fill an end nothing else reached; an unfinished
                // tail's one-syllable words join whatever words already end there.
                if (initial && buckets.count(e.end)) continue;
                if (initial) {
                    append_words(it->second.first, it->second.count,
                                 static_cast<uint32_t>(narrow), b, &buckets[e.end]);
                } else if (e.end == h) {
                    auto& bucket = buckets[h];
                    // Adds the one-syllable words of each syllable the tail can begin. The bucket
                    // may grow far past the cap here, and the final compaction cuts it back by
                    // weight.
                    auto one = [&](uint16_t s) {
                        const std::string& syl = syllables[s];
                        if (syl.size() < e.text.size() || !starts_with(syl, e.text)) return;
                        if (const LatGroup* g = find_group(&s, 1, b))
                            append_words(g->first_word, g->word_count,
                                         static_cast<uint32_t>(narrow), b, &bucket);
                    };
                    if (b) {
                        for (uint16_t s : b->syllable_order) one(s);
                    } else {
                        for (size_t s = 0; s < syllables.size(); ++s) one(static_cast<uint16_t>(s));
                    }
                }
            }
        }

        // The map iterates by ascending end, which gives the span order that Lattice promises.
        // Buckets left without words produce no span.
        for (auto& [end, list] : buckets) {
            compact_lattice_words(&list, mixed_reached.count(end) ? wide : narrow);
            if (!list.empty()) lattice[k].push_back({end, std::move(list)});
        }
    }
    // Edges only prove that the letters can be split, not that words exist for each piece, so the
    // finished spans are checked once more.
    if (!lattice_reaches_end(lattice)) return {};
    return lattice;
}

}  // namespace zavo
