// The typo lattice: syllables one keystroke away from what was typed, and the words of every
// sentence that needs exactly one of them.
#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_map>

#include "core/lexicon/lexicon.h"
#include "core/lexicon/model_binding.h"

namespace zavo {

namespace {

// A key's place on the letter rows. One unit of x is one key width, and the row is -1 for a
// character that has no key.
struct KeyPos {
    int row;
    float x;
};

// The offsets model the stagger of the rows, so distances compare across rows: q is at 0, a at
// 0.25 and z at 0.75.
KeyPos key_pos(char c) {
    static const char* rows[3] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
    static const float offsets[3] = {0.0f, 0.25f, 0.75f};
    for (int r = 0; r < 3; ++r) {
        for (int i = 0; rows[r][i]; ++i) {
            if (rows[r][i] == c) return {r, offsets[r] + static_cast<float>(i)};
        }
    }
    return {-1, 0.0f};
}

// These letters, when typed last in a syllable, do not count as a last-letter edit, so they escape
// last_cost and can still be certain.
bool soft_last(char c) { return c == 'i' || c == 'u' || c == 'v'; }

// A whole usable syllable read from some start. The start is the index of the list that holds the
// step, and end is exclusive.
struct Step {
    size_t end;
    uint16_t syllable;
};

// A stretch that is only the beginning of a syllable, kept as text because it has no syllable id.
struct PartialStep {
    size_t end;
    std::string text;
};

// Keeps a word and its origin together through deduplication, sorting and capping, so they can be
// appended to the two parallel tables in step.
struct Collected {
    LatticeWord word;
    WordSource source;
};

}  // namespace

// Tests each letter pair once, with b rising, so each list comes out in alphabetical order. Typo
// candidates are later generated in that order.
Keyboard::Keyboard() {
    for (char a = 'a'; a <= 'z'; ++a) {
        const KeyPos pa = key_pos(a);
        std::string& list = neighbour_lists[a - 'a'];
        for (char b = 'a'; b <= 'z'; ++b) {
            if (b == a) continue;
            const KeyPos pb = key_pos(b);
            const float dx = std::fabs(pa.x - pb.x);
            const int dr = std::abs(pa.row - pb.row);
            // Same-row keys must be exactly one width apart, and keys a row apart at most about
            // 0.6. For s at 1.25, w at 1 is 0.25 away and counts, while e at 2 is 0.75 away and
            // does not. The small margins absorb float rounding.
            if ((dr == 0 && std::fabs(dx - 1.0f) <= 0.000001f) || (dr == 1 && dx <= 0.60000104f))
                list.push_back(b);
        }
    }
}

// Anything outside lowercase a to z gets a shared empty string, so the returned reference is valid
// for each input and the array index stays within 0 to 25.
const std::string& Keyboard::neighbors(char c) const {
    static const std::string none;
    if (c < 'a' || c > 'z') return none;
    return neighbour_lists[c - 'a'];
}

// Only the first argument needs a range check, since it indexes the array. A non-letter as the
// second is simply not found.
bool Keyboard::adjacent(char letter, char other) const {
    if (letter < 'a' || letter > 'z') return false;
    return neighbour_lists[letter - 'a'].find(other) != std::string::npos;
}

// Scans the syllables linearly and stops at the first usable match. A complete syllable counts as
// its own prefix, so "an" is a prefix when an is usable.
bool Lexicon::is_syllable_prefix(const std::string& text, const ModelBinding* b) const {
    for (size_t s = 0; s < syllables.size(); ++s) {
        const std::string& syl = syllables[s];
        if (syl.size() >= text.size() && syl.compare(0, text.size(), text) == 0 &&
            syllable_usable(static_cast<uint16_t>(s), b))
            return true;
    }
    return false;
}

// Starts from the plain lattice and adds words from sentences that need exactly one edited
// syllable. It lists exact, partial and typo syllables by start, marks which positions a sentence
// with zero or one typo can pass, walks syllable paths from each useful start, then merges the
// found words into the base spans. Positions count letters, with apostrophes left out. Throughout,
// sources[k][s][i] must describe spans[k][s].words[i].
TypoLattice Lexicon::build_lattice_typo(const std::string& text, int32_t span_words,
                                        int32_t span_words_wide, const Keyboard& keyboard,
                                        const TypoOptions& options, const ModelBinding* b) const {
    TypoLattice out;
    Lattice base = build_lattice(text, span_words, span_words_wide, b);
    const bool base_empty = base.empty();
    if (foreign(b)) return out;

    // Hands back the plain lattice with a default source for each word. It moves base away, so it
    // can only be used as a return, and the sources must be sized before that move.
    auto fallback = [&]() {
        TypoLattice f;
        f.base_empty = base_empty;
        f.sources.resize(base.size());
        for (size_t k = 0; k < base.size(); ++k) {
            for (const LatticeSpan& span : base[k])
                f.sources[k].emplace_back(span.words.size(), WordSource{});
        }
        f.spans = std::move(base);
        return f;
    };
    if (options.mode == 0 || text.empty() || groups.empty() || span_words <= 0 ||
        (b && !b->has_words))
        return fallback();

    // Apostrophes are dropped from the letters but remembered as boundaries: "ni'gao" becomes
    // "nigao" with boundary[2] set. A leading one has no letter before it and is ignored; any
    // other character gives up on typos.
    std::string letters;
    std::vector<uint8_t> boundary(text.size() + 1, 0);
    for (char c : text) {
        if (c >= 'a' && c <= 'z') {
            letters.push_back(c);
        } else if (c == '\'') {
            if (!letters.empty()) boundary[letters.size()] = 1;
        } else {
            return fallback();
        }
    }
    const size_t n = letters.size();
    if (n == 0) return fallback();
    boundary.resize(n + 1);
    const uint64_t longest = longest_syllable(b);
    // Longest span from s that holds no boundary strictly inside.
    auto max_len = [&](size_t s) {
        size_t L = 0;
        while (L < n - s && L < longest) {
            // A boundary at s itself does not matter, only one after the first letter. In "ni'gao"
            // the length from 0 stops at 2, while from 2 it can take all three letters of gao.
            if (L + 1 >= 2 && boundary[s + L]) break;
            ++L;
        }
        return L;
    };

    std::vector<std::vector<Step>> exact_syls(n + 1);
    for (size_t j = 0; j < n; ++j) {
        const size_t m = max_len(j);
        for (size_t L = 1; L <= m; ++L) {
            const int32_t id = syl_lookup(letters.substr(j, L), b);
            if (id >= 0) exact_syls[j].push_back({j + L, static_cast<uint16_t>(id)});
        }
    }
    // Each step ends beyond its start, so a single left-to-right pass settles whether whole
    // syllables alone can cover the input.
    std::vector<uint8_t> cover(n + 1, 0);
    cover[0] = 1;
    for (size_t k = 0; k < n; ++k) {
        if (!cover[k]) continue;
        for (const Step& s : exact_syls[k]) cover[s.end] = 1;
    }
    const bool full = cover[n] != 0;

    std::vector<std::vector<PartialStep>> partial_syls(n + 1);
    // Incomplete syllables are considered only when whole ones cannot cover the input, which keeps
    // them out of lattices that do not need them.
    if (!full) {
        for (size_t k = 0; k < n; ++k) {
            const char c = letters[k];
            // The two-letter initial is offered beside the one-letter one below, so "zh" may be
            // read as zh or as z followed by h. An apostrophe between the letters rules out the
            // pair.
            if ((c == 'c' || c == 's' || c == 'z') && k + 1 < n && letters[k + 1] == 'h' &&
                !boundary[k + 1]) {
                std::string two = letters.substr(k, 2);
                if (has_initial(two, b)) partial_syls[k].push_back({k + 2, std::move(two)});
            }
            const std::string one(1, c);
            if (init_on(c, b) && has_initial(one, b)) partial_syls[k].push_back({k + 1, one});
            // The unfinished tail may also be a longer beginning of a syllable, but only if it
            // reaches the end of the input, crosses no boundary and is not already a syllable.
            const size_t rest_len = n - k;
            if (rest_len < 2 || rest_len > longest) continue;
            bool split_inside = false;
            for (size_t p = k + 1; p < n && !split_inside; ++p) split_inside = boundary[p] != 0;
            if (split_inside) continue;
            const std::string rest = letters.substr(k);
            if (syl_lookup(rest, b) >= 0 || !is_syllable_prefix(rest, b)) continue;
            // When the tail is itself an initial such as "zh", the step to n is already listed,
            // and a second one would repeat it.
            bool have = false;
            for (const PartialStep& p : partial_syls[k]) have = have || p.end == n;
            if (!have) partial_syls[k].push_back({n, rest});
        }
    }

    // Typo syllables.
    const TypoOptions& o = options;
    // Applies the mode to one candidate. Mode 1 keeps only certain substitutions and makes them
    // free, modes 2 and 4 cap the cost, and mode 3 refuses last-letter edits. The cost must be set
    // before this call, and the small margins keep costs equal to the cap.
    auto retain = [&](TypoSyl& t, bool swap) {
        switch (o.mode) {
            case 1:
                if (swap || !t.certain) return false;
                t.cost = 0.0f;
                return true;
            case 2: return t.cost <= 2.000001f;
            case 3: return !t.at_last;
            case 4: return t.cost <= 3.000001f;
            default: return true;
        }
    };
    // The surcharges add up, so an edit in a one-letter syllable can pay both. With base 2 and
    // surcharges of 1, a middle letter costs 2, a first letter 3 and the single letter "s" 4.
    auto cost_of = [&](const TypoSyl& t) {
        float c = o.base_cost;
        if (t.at_first) c += o.first_cost;
        if (t.at_last) c += o.last_cost;
        return c;
    };
    std::vector<TypoSyl> typos;
    // Holds indices into typos, not copies. The same indices end up in WordSource, so typos must
    // keep its order until it is handed out.
    std::vector<std::vector<uint32_t>> typos_at(n + 1);
    for (size_t s = 0; s < n; ++s) {
        const size_t m = max_len(s);
        for (size_t L = 1; L <= m; ++L) {
            const std::string t = letters.substr(s, L);
            const bool unprefixed = !is_syllable_prefix(t, b);
            for (size_t p = 0; p < L; ++p) {
                for (char c : keyboard.neighbors(t[p])) {
                    std::string v = t;
                    v[p] = c;
                    const int32_t id = syl_lookup(v, b);
                    if (id < 0) continue;
                    TypoSyl ts;
                    ts.start = static_cast<int32_t>(s);
                    ts.end = static_cast<int32_t>(s + L);
                    ts.syllable = static_cast<uint16_t>(id);
                    ts.edit_pos = static_cast<int32_t>(s + p);
                    ts.typed = t[p];
                    ts.replaced = c;
                    ts.at_first = p == 0;
                    ts.at_last = p == L - 1 && !soft_last(t[p]);
                    // Certain means the typed letters begin no syllable, there are at least four,
                    // and the edit avoids the first letter and any last letter that is not i, u or
                    // v. "zhpng" with o for p qualifies.
                    ts.certain = unprefixed && p > 0 && L > 3 && (p < L - 1 || soft_last(t[p]));
                    ts.cost = cost_of(ts);
                    if (!retain(ts, false)) continue;
                    typos_at[s].push_back(static_cast<uint32_t>(typos.size()));
                    typos.push_back(ts);
                }
            }
            // Swaps are tried only where the typed letters begin no syllable: "hci" can become
            // chi, but "an" is never turned into na.
            if (!unprefixed || !o.allow_swaps || o.mode == 1 || L < 2) continue;
            for (size_t p = 0; p + 1 < L; ++p) {
                // Swapping two equal letters would give back the same text, which is not an edit.
                if (t[p] == t[p + 1]) continue;
                std::string v = t;
                std::swap(v[p], v[p + 1]);
                const int32_t id = syl_lookup(v, b);
                if (id < 0) continue;
                TypoSyl ts;
                ts.start = static_cast<int32_t>(s);
                ts.end = static_cast<int32_t>(s + L);
                ts.syllable = static_cast<uint16_t>(id);
                ts.edit_pos = static_cast<int32_t>(s + p);
                ts.typed = t[p];
                ts.replaced = t[p + 1];
                ts.swapped = true;
                ts.at_first = p == 0;
                ts.at_last = p + 1 == L - 1 && !soft_last(t[L - 1]);
                ts.cost = cost_of(ts);
                if (!retain(ts, true)) continue;
                typos_at[s].push_back(static_cast<uint32_t>(typos.size()));
                typos.push_back(ts);
            }
        }
    }
    if (typos.empty()) return fallback();

    // Reachability with no typo and with exactly one.
    std::vector<uint8_t> reach_exact(n + 1, 0), reach_one(n + 1, 0), finish_exact(n + 1, 0),
        finish_one(n + 1, 0);
    reach_exact[0] = 1;
    // Ascending order matters: steps only lead forward, so both marks for k are final when k is
    // visited.
    for (size_t k = 0; k <= n; ++k) {
        auto plain = [&](uint8_t* mark) {
            for (const Step& s : exact_syls[k]) mark[s.end] = 1;
            for (const PartialStep& s : partial_syls[k]) mark[s.end] = 1;
        };
        if (reach_exact[k]) {
            plain(reach_exact.data());
            for (uint32_t t : typos_at[k]) reach_one[typos[t].end] = 1;
        }
        if (reach_one[k]) plain(reach_one.data());
    }
    finish_exact[n] = 1;
    // The mirror pass runs backwards for the same reason. A typo step spends the only allowed
    // edit, so what follows it must finish exactly.
    for (size_t k = n; k-- > 0;) {
        for (const Step& s : exact_syls[k]) {
            finish_exact[k] |= finish_exact[s.end];
            finish_one[k] |= finish_one[s.end];
        }
        for (const PartialStep& s : partial_syls[k]) {
            finish_exact[k] |= finish_exact[s.end];
            finish_one[k] |= finish_one[s.end];
        }
        for (uint32_t t : typos_at[k]) finish_one[k] |= finish_exact[typos[t].end];
    }

    out.base_empty = base_empty;
    // An empty base still needs one row per position, since the merge below indexes rows by start.
    if (base.empty()) base.resize(n + 1);
    out.sources.resize(base.size());
    for (size_t k = 0; k < base.size(); ++k) {
        for (const LatticeSpan& span : base[k])
            out.sources[k].emplace_back(span.words.size(), WordSource{});
    }
    out.spans = std::move(base);

    const size_t partial_cap = static_cast<size_t>(std::min(span_words, 15));
    std::vector<uint16_t> stack;
    std::map<size_t, std::vector<Collected>> collection;
    for (size_t k = 0; k < n; ++k) {
        // Skips starts that no sentence within the one-typo limit can pass through.
        if (!(reach_exact[k] || reach_one[k]) || !(finish_exact[k] || finish_one[k])) continue;
        collection.clear();
        stack.clear();
        // The visit budget is renewed for each start, so budget_exhausted counts the starts whose
        // walk was cut short.
        int32_t steps = 0;
        bool exhausted = false;

        auto collect = [&](size_t e, int32_t a) {
            // A word without a typo is wanted only if the sentence's one typo lies before or after
            // it. In "nigao", 你 over 0 to 2 qualifies because hao can follow. A word containing
            // the typo needs exact paths on both sides.
            if (a < 0) {
                if (!((reach_one[k] && finish_exact[e]) || (reach_exact[k] && finish_one[e])))
                    return;
            } else if (!(reach_exact[k] && finish_exact[e])) {
                return;
            }
            const LatGroup* g = find_group(stack.data(), stack.size(), b);
            // Having no words for this path does not stop the walk, as a longer path may still
            // have some.
            if (!g) return;
            for (uint32_t idx : retained(*g, b)) {
                WordSource src;
                if (a >= 0) {
                    src.kind = 1;
                    src.typo = a;
                    src.cost = typos[a].cost;
                } else {
                    src.kind = 2;
                }
                collection[e].push_back({make_word(words[idx]), src});
            }
        };
        auto walk = [&](auto&& self, size_t p, size_t depth, int32_t a) -> void {
            // The depth limit means no word found here has more than eight syllables.
            if (p >= n || depth >= 8) return;
            auto take = [&](size_t end, uint16_t syl, int32_t typo) {
                // Running out stops further steps, but words already collected for this start are
                // kept and merged.
                if (steps >= o.visit_budget) {
                    exhausted = true;
                    return;
                }
                ++steps;
                stack.push_back(syl);
                collect(end, typo);
                self(self, end, depth + 1, typo);
                stack.pop_back();
            };
            for (const Step& s : exact_syls[p]) {
                if (exhausted) return;
                // Follows only ends from which the sentence can still finish; once a typo is on
                // the path, the rest must be exact.
                const bool ok = a < 0 ? (finish_exact[s.end] || finish_one[s.end])
                                      : finish_exact[s.end] != 0;
                if (ok) take(s.end, s.syllable, a);
            }
            // One path carries at most one typo. For "migao", 你好 would need both n for m and h for
            // g, so it is not produced.
            if (a >= 0) return;
            for (uint32_t t : typos_at[p]) {
                if (exhausted) return;
                const TypoSyl& ts = typos[t];
                if (finish_exact[ts.end]) take(ts.end, ts.syllable, static_cast<int32_t>(t));
            }
        };
        walk(walk, k, 0, -1);
        if (exhausted) ++out.budget_exhausted;

        if (!full) {
            for (const PartialStep& ps : partial_syls[k]) {
                if (!((reach_one[k] && finish_exact[ps.end]) ||
                      (reach_exact[k] && finish_one[ps.end])))
                    continue;
                auto cit = collection.find(ps.end);
                // Words from an unfinished syllable are a last resort: they are added only when
                // the walk collected nothing for the same end.
                if (cit != collection.end() && !cit->second.empty()) continue;
                if (!has_initial(ps.text, b)) continue;
                auto it = initial_words.find(ps.text);
                if (it == initial_words.end()) continue;
                std::vector<LatticeWord> found;
                append_words(it->second.first, it->second.count,
                             static_cast<uint32_t>(partial_cap), b, &found);
                for (LatticeWord& w : found) {
                    WordSource src;
                    src.kind = 2;
                    // -2 marks a plain word that came from a partial syllable; no entry of typos
                    // belongs to it.
                    src.typo = -2;
                    collection[ps.end].push_back({std::move(w), src});
                }
            }
        }

        std::vector<LatticeSpan>& row = out.spans[k];
        std::vector<std::vector<WordSource>>& src_row = out.sources[k];
        for (auto& [e, entries] : collection) {
            // Finds where end e belongs, so a newly inserted span keeps the row ordered by end.
            size_t at = 0;
            while (at < row.size() && row[at].end < e) ++at;
            const bool has_span = at < row.size() && row[at].end == e;
            std::unordered_map<std::string, int> noted;
            if (has_span) {
                for (const LatticeWord& w : row[at].words) noted.emplace(w.text, 0);
            }
            std::vector<Collected> kept;
            std::unordered_map<std::string, size_t> seen;
            for (Collected& en : entries) {
                // A word the base span already has wins over any collected one, so it keeps its
                // source and gets no penalty.
                if (noted.count(en.word.text)) {
                    ++out.base_duplicates;
                    continue;
                }
                auto it = seen.find(en.word.text);
                if (it == seen.end()) {
                    seen.emplace(en.word.text, kept.size());
                    kept.push_back(std::move(en));
                    continue;
                }
                Collected& earlier = kept[it->second];
                if (earlier.source.kind == 1 || en.source.kind == 1) ++out.typo_collisions;
                const bool same_kind = earlier.source.kind == en.source.kind;
                // For equal texts a plain reading beats a typo one, then the lower cost wins, then
                // the higher weight. The winner takes over the earlier slot.
                const bool replace =
                    (!same_kind && en.source.kind == 2) ||
                    (same_kind && en.source.cost < earlier.source.cost) ||
                    (same_kind && en.source.cost == earlier.source.cost &&
                     en.word.weight > earlier.word.weight);
                if (replace) earlier = std::move(en);
            }
            std::vector<Collected> plain, typo;
            for (Collected& en : kept) (en.source.kind == 2 ? plain : typo).push_back(std::move(en));
            auto by_freq = [](const Collected& x, const Collected& y) {
                return x.word.weight > y.word.weight;
            };
            std::stable_sort(plain.begin(), plain.end(), by_freq);
            if (o.rank_by_frequency) {
                std::stable_sort(typo.begin(), typo.end(), by_freq);
            } else {
                std::stable_sort(typo.begin(), typo.end(), [](const Collected& x, const Collected& y) {
                    if (x.source.cost != y.source.cost) return x.source.cost < y.source.cost;
                    return x.word.weight > y.word.weight;
                });
            }
            // The cap comes after sorting, so the lightest words are dropped. Ten plain words with
            // a cap of 7 count as 7 added and 3 capped. Zero or less means no cap.
            if (o.max_plain_words > 0 && plain.size() > static_cast<size_t>(o.max_plain_words)) {
                out.plain_words_capped += plain.size() - static_cast<size_t>(o.max_plain_words);
                plain.resize(static_cast<size_t>(o.max_plain_words));
            }
            if (o.max_typo_words > 0 && typo.size() > static_cast<size_t>(o.max_typo_words)) {
                out.typo_words_capped += typo.size() - static_cast<size_t>(o.max_typo_words);
                typo.resize(static_cast<size_t>(o.max_typo_words));
            }
            // All entries may have been base duplicates; leaving here avoids inserting a span
            // without words.
            if (plain.empty() && typo.empty()) continue;
            if (!has_span) {
                LatticeSpan span;
                span.end = e;
                row.insert(row.begin() + static_cast<std::ptrdiff_t>(at), std::move(span));
                src_row.insert(src_row.begin() + static_cast<std::ptrdiff_t>(at), std::vector<WordSource>());
            }
            for (std::vector<Collected>* list : {&plain, &typo}) {
                for (Collected& en : *list) {
                    if (en.source.kind == 1)
                        ++out.typo_words_added;
                    else
                        ++out.plain_words_added;
                    // Both pushes must stay paired, or later sources would describe the wrong
                    // words. Additions follow the base words, plain before typo.
                    row[at].words.push_back(std::move(en.word));
                    src_row[at].push_back(en.source);
                }
            }
        }
    }

    if (o.apply_penalty) {
        for (size_t k = 0; k < out.spans.size(); ++k) {
            for (size_t s = 0; s < out.spans[k].size(); ++s) {
                auto& ws = out.spans[k][s].words;
                for (size_t i = 0; i < ws.size(); ++i) {
                    const WordSource& src = out.sources[k][s][i];
                    // Subtracts penalty_scale times cost from typo words only. With scale 1 and
                    // cost 3, a score of 0 becomes -3.
                    if (src.kind == 1) ws[i].score = std::fma(-o.penalty_scale, src.cost, ws[i].score);
                }
            }
        }
    }

    // Checks that the spans really connect start to end, as reachability above followed syllables,
    // which may have no words. If they do not, spans and sources are emptied together, while the
    // counters and typos are still returned.
    std::vector<uint8_t> mark(n + 1, 0);
    mark[0] = 1;
    for (size_t k = 0; k < n && k < out.spans.size(); ++k) {
        if (!mark[k]) continue;
        for (const LatticeSpan& span : out.spans[k])
            if (span.end <= n) mark[span.end] = 1;
    }
    if (!mark[n]) {
        out.spans.clear();
        out.sources.clear();
    }
    // The count must be read before the move empties the list.
    out.typo_count = typos.size();
    out.typos = std::move(typos);
    return out;
}

}  // namespace zavo
