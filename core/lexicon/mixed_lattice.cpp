#include <algorithm>
#include <map>
#include <set>

#include "core/lexicon/lattice_util.h"
#include "core/lexicon/lexicon.h"
#include "core/lexicon/model_binding.h"

namespace zavo {

using lexicon_detail::lattice_reaches_end;

namespace {

constexpr size_t kMaxLetters = 64;
constexpr size_t kMaxEnglish = 24;

// Words per start and end; the first word of a text wins.
class Buckets {
public:
    explicit Buckets(size_t h) : rows_(h + 1) {}
    void add(size_t start, size_t end, LatticeWord w) {
        auto& list = rows_[start][end];
        for (const LatticeWord& x : list) {
            if (x.text == w.text) return;
        }
        list.push_back(std::move(w));
    }
    Lattice take() {
        Lattice out(rows_.size());
        for (size_t k = 0; k < rows_.size(); ++k) {
            for (auto& [end, list] : rows_[k]) {
                if (!list.empty()) out[k].push_back({end, std::move(list)});
            }
        }
        return out;
    }

private:
    std::vector<std::map<size_t, std::vector<LatticeWord>>> rows_;
};

LatticeWord literal(std::string text, float score) {
    LatticeWord w;
    w.text = std::move(text);
    w.score = score;
    w.literal = true;
    return w;
}

}  // namespace

Lattice Lexicon::build_mixed_lattice(const std::string& text, int32_t per_span, int32_t abbrev,
                                     const MixedOptions& o, const ModelBinding* b) const {
    if (foreign(b) || (b && !b->has_words)) return {};
    std::string lower, typed;
    std::vector<uint8_t> cap, boundary(text.size() + 1, 0);
    bool any_cap = false;
    for (char c : text) {
        if (c >= 'a' && c <= 'z') {
            lower.push_back(c);
            typed.push_back(c);
            cap.push_back(0);
        } else if (c >= 'A' && c <= 'Z') {
            lower.push_back(static_cast<char>(c - 'A' + 'a'));
            typed.push_back(c);
            cap.push_back(1);
            any_cap = true;
        } else if (c == '\'') {
            if (!lower.empty()) boundary[lower.size()] = 1;
        } else {
            return {};
        }
    }
    const size_t h = lower.size();
    if (h == 0 || h > kMaxLetters || (!any_cap && !o.lower)) return {};
    boundary.resize(h + 1);
    const uint64_t longest = longest_syllable(b);

    Buckets buckets(h);
    std::set<size_t> starts, ends;
    auto inside_boundary = [&](size_t from, size_t to) {  // strictly inside (from, to)
        for (size_t p = from + 1; p < to; ++p) {
            if (boundary[p]) return true;
        }
        return false;
    };

    // Capitalised words and letter runs.
    for (size_t l = 0; l < h; ++l) {
        const bool prev_lower = l == 0 || !cap[l - 1];
        bool may = false, runs = false;
        if (cap[l] && prev_lower) {
            may = runs = true;
        } else if (cap[l] && l + 1 < h && !cap[l + 1]) {
            may = runs = true;
        } else if (!cap[l] && l + 1 < h && cap[l + 1] && prev_lower) {
            may = true;
        }
        if (!may) continue;
        bool has_cap = false;
        for (size_t j = 1; j <= kMaxEnglish && l + j <= h; ++j) {
            if (j >= 2 && boundary[l + j - 1]) break;
            has_cap = has_cap || cap[l + j - 1];
            if (!has_cap) continue;
            const std::string span_typed = typed.substr(l, j);
            auto it = english.find(lower.substr(l, j));
            if (it != english.end()) {
                const float score = o.dict_letter * static_cast<float>(j) + o.edge;
                if (it->second.first != span_typed)
                    buckets.add(l, l + j, literal(it->second.first, score + o.case_variant));
                buckets.add(l, l + j, literal(span_typed, score));
            } else if (runs) {
                buckets.add(l, l + j,
                            literal(span_typed, o.unk_letter * static_cast<float>(j) + o.edge));
            } else {
                continue;
            }
            starts.insert(l);
            ends.insert(l + j);
        }
    }

    // Lowercase English words.
    const bool pinyin = !any_cap && pinyin_with_tail(lower, b);
    const size_t lower_min = static_cast<size_t>(std::max(o.lower_min, 1));
    if (o.lower && (!pinyin || o.ambiguous)) {
        std::vector<uint8_t> forward(h + 1, 1), backward(h + 1, 1);
        if (pinyin) {
            auto valid = [&](size_t i, size_t e) {
                if (inside_boundary(i, e)) return false;
                const std::string s = lower.substr(i, e - i);
                if (s.size() <= longest && syl_lookup(s, b) >= 0) return true;
                return s.size() >= lower_min && s.size() <= kMaxEnglish && english.count(s) &&
                       !can_split_full(s, b);
            };
            const size_t reach = std::max<uint64_t>(kMaxEnglish, longest);
            std::fill(forward.begin(), forward.end(), 0);
            std::fill(backward.begin(), backward.end(), 0);
            forward[0] = 1;
            for (size_t i = 0; i < h; ++i) {
                if (!forward[i]) continue;
                for (size_t len = 1; len <= reach && i + len <= h; ++len) {
                    if (valid(i, i + len)) forward[i + len] = 1;
                }
            }
            backward[h] = 1;
            for (size_t i = h; i-- > 0;) {
                if (pinyin_with_tail(lower.substr(i), b)) {
                    backward[i] = 1;
                    continue;
                }
                for (size_t len = 1; len <= reach && i + len <= h && !backward[i]; ++len) {
                    if (backward[i + len] && valid(i, i + len)) backward[i] = 1;
                }
            }
        }
        if (lower_min <= kMaxEnglish) {
            for (size_t k = 0; k < h; ++k) {
                if (cap[k] || !forward[k]) continue;
                for (size_t l = lower_min; l <= kMaxEnglish && k + l <= h; ++l) {
                    if (inside_boundary(k, k + l) || cap[k + l - 1]) break;
                    const std::string s = lower.substr(k, l);
                    if (!english.count(s) || can_split_full(s, b) || !backward[k + l]) continue;
                    buckets.add(k, k + l,
                                literal(typed.substr(k, l),
                                        o.dict_letter * static_cast<float>(l) + o.edge +
                                            o.lower_extra));
                    starts.insert(k);
                    ends.insert(k + l);
                }
            }
        }
    }
    if (starts.empty()) return {};

    // Chinese readings of the stretches between English words.
    std::set<size_t> from = ends, to = starts;
    from.insert(0);
    to.insert(h);
    for (size_t s : from) {
        for (size_t t : to) {
            if (s >= t) continue;
            std::string piece;
            for (size_t p = s; p < t; ++p) {
                if (p > s && boundary[p]) piece.push_back('\'');
                piece.push_back(lower[p]);
            }
            Lattice sub = build_lattice(piece, per_span, abbrev, b);
            for (size_t r = 0; r < sub.size(); ++r) {
                for (LatticeSpan& span : sub[r]) {
                    int caps = 0;
                    for (size_t p = s + r; p < s + span.end; ++p) caps += cap[p];
                    for (LatticeWord& w : span.words) {
                        w.score = o.cap_pinyin * static_cast<float>(caps);
                        buckets.add(s + r, s + span.end, std::move(w));
                    }
                }
            }
        }
    }

    Lattice lattice = buckets.take();
    if (!lattice_reaches_end(lattice)) return {};
    return lattice;
}

}  // namespace zavo
