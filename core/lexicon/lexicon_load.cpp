/*
 * Reads tab-separated dictionary files into the tables of Lexicon. load makes one pass over the
 * lines, giving ids to characters and syllables and appending each accepted word to two parallel
 * pools. It then sorts and deduplicates the words into groups by syllable sequence, and builds the
 * per-initial, reading, abbreviation and frequency tables from what the pass collected. The order
 * matters: groups refer to positions in words, so the single characters per initial are appended
 * only after the groups are final. load_english fills a separate map and does not depend on load.
 */
#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <numeric>
#include <unordered_set>

#include "core/support/lexicon_text.h"
#include "core/inference/vocab.h"
#include "core/lexicon/lexicon.h"
#include "core/lexicon/line_reader.h"

namespace zavo {

using lexicon_detail::LineReader;

namespace {

// Ids are handed out by pre-increment, so the first is 1 and 0 keeps meaning "not loaded". Being
// atomic, it gives distinct ids to lexicons loaded on different threads.
std::atomic<uint64_t> g_lexicon_ids{0};

constexpr size_t kMaxWordBytes = 32;
constexpr size_t kMaxWordUnits = 8;
// Unit and syllable ids are 16-bit, so 65536 is as many as can be told apart.
constexpr size_t kMaxIds = 65536;

// Leading white space and a sign, then digits up to the first other byte; clamped rather than
// overflowing on absurd values.
int32_t parse_weight(const std::string& s) {
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r' ||
                            s[i] == '\v' || s[i] == '\f'))
        ++i;
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
    int64_t v = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        v = v * 10 + (s[i] - '0');
        // The ceiling is one above INT32_MAX so that "-2147483648" comes out exactly; without a
        // minus sign the final clamp brings it down to 2147483647. Holding v here also keeps the
        // next multiplication far from the 64-bit limit.
        if (v > int64_t(INT32_MAX) + 1) v = int64_t(INT32_MAX) + 1;
    }
    if (neg) v = -v;
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

struct ReadingRecord {
    int32_t weight;
    uint16_t syllable;
    uint16_t unit;
};

struct InitialRecord {
    size_t key;  // index into the keys in order of first appearance
    Lexicon::LatWord word;
};

bool is_lower(char c) { return c >= 'a' && c <= 'z'; }

}  // namespace

// Depends on the order of the units as well as their values. Grouping confirms a hash match by
// comparing units, while freq identifies a word by this hash alone.
uint64_t Lexicon::hash_tokens(const uint16_t* units, size_t count) {
    uint64_t h = 0x14650fb0739d0383ULL;
    for (size_t i = 0; i < count; ++i) {
        h = ((h ^ units[i]) * 0x100000001b3ULL ^ 0x9eULL) * 0x100000001b3ULL;
    }
    return h;
}

std::string Lexicon::text(uint32_t entry) const {
    std::string out;
    const Entry& e = entries[entry];
    for (uint8_t i = 0; i < e.count; ++i) out += unit_texts[e.units[i]];
    return out;
}

bool Lexicon::load(const std::vector<std::string>& files, int32_t min_len_arg,
                   int32_t max_len_arg, std::string* error) {
    // Cleared first, so a load that fails leaves the id at 0.
    id = 0;
    entries.clear();
    freq.clear();
    syllables.clear();
    syllable_ids.clear();
    abbrev_index.clear();
    orphans.clear();
    word_syllables.clear();
    word_units.clear();
    words.clear();
    groups.clear();
    initial_words.clear();
    unit_ids.clear();
    readings.clear();
    // Fills the reserved ids 0..2 with empty texts; the first character read gets id 3.
    unit_texts.assign(3, std::string());
    initial_letters.fill(0);
    max_syllable_len = 0;
    total_weight = 0;
    min_len = min_len_arg > 1 ? min_len_arg : 1;
    // Entry has room for three characters, hence the cap. Arguments 2 and 9 give 2..3. A minimum
    // above 3 leaves an empty range, so no entry is made and the load fails.
    max_len = std::min(std::max(max_len_arg, min_len), 3);

    size_t total = 0;
    for (const std::string& f : files) total += lexicon_detail::regular_file_size(f);
    // Only a guess at the number of words to spare reallocations: 2,000,000 bytes reserve 101,024
    // words. The vectors still grow if it is too low.
    const size_t estimate = total / 20 + 1024;
    words.reserve(estimate);
    word_units.reserve(estimate * 3);
    word_syllables.reserve(estimate * 3);

    std::vector<ReadingRecord> reading_records;
    std::vector<InitialRecord> initial_records;
    std::vector<std::string> initial_keys;
    std::unordered_map<std::string, size_t> initial_key_index;
    // Gives each new initial the next index. emplace leaves an existing key alone, so all records
    // of one initial share its index.
    auto initial_record = [&](const std::string& key, const LatWord& w) {
        auto [it, fresh] = initial_key_index.emplace(key, initial_keys.size());
        if (fresh) initial_keys.push_back(key);
        initial_records.push_back({it->second, w});
    };

    int files_read = 0;
    std::string line;
    std::vector<uint16_t> units;
    std::vector<uint16_t> syls;
    for (const std::string& path : files) {
        LineReader in(path);
        if (!in.is_open()) continue;
        ++files_read;
        while (in.next_entry(&line)) {
            const std::vector<std::string> pieces = split(line, '\t');
            if (pieces.size() < 2) continue;
            const std::string& word = pieces[0];
            if (word.empty() || word.size() > kMaxWordBytes) continue;

            units.clear();
            bool invalid = false;
            for (size_t i = 0; i < word.size();) {
                size_t len = Vocab::utf8_len(static_cast<uint8_t>(word[i]));
                // A character cut off at the end of the word is taken as the bytes that are left.
                len = std::min(len, word.size() - i);
                std::string unit = word.substr(i, len);
                i += len;
                auto it = unit_ids.find(unit);
                if (it != unit_ids.end()) {
                    units.push_back(it->second);
                } else if (unit_texts.size() < kMaxIds) {
                    // The id is assigned before the rest of the line is checked, so a line
                    // rejected further down may still leave new characters in unit_texts.
                    const auto uid = static_cast<uint16_t>(unit_texts.size());
                    unit_ids.emplace(unit, uid);
                    unit_texts.push_back(std::move(unit));
                    units.push_back(uid);
                } else {
                    invalid = true;
                }
            }
            if (invalid || units.size() > kMaxWordUnits) continue;
            // Offsets into the pools are 32-bit; a file too large for them stops adding words.
            if (word_units.size() + units.size() > UINT32_MAX) continue;

            const std::vector<std::string> code = split(pieces[1], ' ');
            // Each character needs its own syllable: a two-character word with the code "ni hao"
            // passes, with "nihao" it does not. Later code relies on units and syls having equal
            // length.
            if (code.size() != units.size()) continue;
            const int32_t weight = pieces.size() > 2 ? parse_weight(pieces[2]) : 0;

            syls.clear();
            bool dropped = false;
            for (const std::string& s : code) {
                // Only the first byte is tested, and an empty syllable fails as well because its
                // first byte reads as zero. If good syllables came before, they are kept as an
                // orphan together with the pool offset the next stored word will get.
                if (!is_lower(s[0])) {
                    if (!syls.empty())
                        orphans.push_back({units, syls, static_cast<uint32_t>(word_units.size())});
                    dropped = true;
                    break;
                }
                auto it = syllable_ids.find(s);
                if (it != syllable_ids.end()) {
                    syls.push_back(it->second);
                    continue;
                }
                if (syllables.size() >= kMaxIds) {  // no id left: the line cannot be stored
                    dropped = true;
                    break;
                }
                // Syllables registered here stay in the table even if a later one on the line is
                // bad, so a syllable may have no word at all.
                const auto sid = static_cast<uint16_t>(syllables.size());
                syllable_ids.emplace(s, sid);
                syllables.push_back(s);
                max_syllable_len = std::max<uint64_t>(max_syllable_len, s.size());
                initial_letters[s[0] - 'a'] = 1;
                syls.push_back(sid);
            }
            if (dropped) continue;

            const auto n = static_cast<int32_t>(units.size());
            // Only words within the length range become entries, but longer ones, up to eight
            // characters, are still stored in words below. The key takes the first letter of each
            // syllable: "ni hao" is indexed under "nh".
            if (n >= min_len && n <= max_len) {
                Entry e;
                std::string key;
                for (int32_t i = 0; i < n; ++i) {
                    e.units[i] = units[i];
                    e.syllables[i] = syls[i];
                    key.push_back(syllables[syls[i]][0]);
                }
                e.weight = weight;
                e.count = static_cast<uint8_t>(n);
                abbrev_index[key].push_back(static_cast<uint32_t>(entries.size()));
                entries.push_back(e);
            }
            // The offset is taken before the pools grow. Both pools receive the same number of
            // items per word, so one offset serves units and syllables alike.
            const LatWord w{static_cast<uint32_t>(word_units.size()), weight,
                            static_cast<uint8_t>(n)};
            words.push_back(w);
            word_syllables.insert(word_syllables.end(), syls.begin(), syls.end());
            word_units.insert(word_units.end(), units.begin(), units.end());
            if (n == 1) {
                reading_records.push_back({weight, syls[0], units[0]});
                const std::string& s = syllables[syls[0]];
                initial_record(s.substr(0, 1), w);
                // A character read "zhong" is filed under "z" and also under "zh", so either
                // initial finds it.
                if (s.size() >= 2 && s[1] == 'h' && (s[0] == 'c' || s[0] == 's' || s[0] == 'z'))
                    initial_record(s.substr(0, 2), w);
            }
        }
    }

    // Files that contain only words outside the length range fail here too, since they yield no
    // entry.
    if (files_read == 0 || entries.empty()) {
        if (error)
            *error = "lexicon: no usable dictionary (" + std::to_string(files_read) + " files read)";
        entries.clear();
        abbrev_index.clear();
        unit_texts.clear();
        unit_ids.clear();
        word_units.clear();
        word_syllables.clear();
        words.clear();
        orphans.clear();
        return false;
    }

    // Groups: one per distinct syllable sequence, best weight first, no repeated characters.
    auto syl_less = [this](const LatWord& a, const LatWord& b) {
        return std::lexicographical_compare(
            word_syllables.begin() + a.offset, word_syllables.begin() + a.offset + a.count,
            word_syllables.begin() + b.offset, word_syllables.begin() + b.offset + b.count);
    };
    auto same_syls = [this](const LatWord& a, const LatWord& b) {
        return a.count == b.count && std::equal(word_syllables.begin() + a.offset,
                                                word_syllables.begin() + a.offset + a.count,
                                                word_syllables.begin() + b.offset);
    };
    auto same_units = [this](const LatWord& a, const LatWord& b) {
        return a.count == b.count && std::equal(word_units.begin() + a.offset,
                                                word_units.begin() + a.offset + a.count,
                                                word_units.begin() + b.offset);
    };
    // Brings equal syllable sequences together and leaves the groups in ascending order of their
    // syllable ids. Within a group the heavier word comes first, and on a tie the one read
    // earlier.
    std::sort(words.begin(), words.end(), [&](const LatWord& a, const LatWord& b) {
        if (syl_less(a, b)) return true;
        if (syl_less(b, a)) return false;
        if (a.weight != b.weight) return a.weight > b.weight;
        return a.offset < b.offset;
    });
    size_t kept = 0;
    std::unordered_map<uint64_t, std::vector<size_t>> seen;  // unit hash -> kept positions
    for (size_t i = 0; i < words.size();) {
        size_t j = i;
        while (j < words.size() && same_syls(words[i], words[j])) ++j;
        LatGroup g;
        g.syllable_offset = words[i].offset;
        g.syllable_count = words[i].count;
        g.first_word = static_cast<uint32_t>(kept);
        seen.clear();
        for (size_t k = i; k < j; ++k) {
            // Copied because the kept words are compacted into the front of the same vector. kept
            // never passes k, so no unread word is overwritten. The pools are not compacted, which
            // keeps every offset valid.
            const LatWord w = words[k];
            auto& same_hash = seen[hash_tokens(word_units.data() + w.offset, w.count)];
            bool dup = false;
            for (size_t p : same_hash) dup = dup || same_units(words[p], w);
            // The group is sorted best first, so the copy already kept has at least this weight.
            if (dup) continue;
            same_hash.push_back(kept);
            words[kept++] = w;
        }
        g.word_count = static_cast<uint32_t>(kept - g.first_word);
        groups.push_back(g);
        i = j;
    }
    words.resize(kept);
    total_weight = 0;
    // Summed before the per-initial characters are appended, which would otherwise count twice.
    // Negative weights add nothing.
    for (const LatWord& w : words) total_weight += std::max(0, w.weight);

    // Single characters per initial.
    std::sort(initial_records.begin(), initial_records.end(),
              [](const InitialRecord& a, const InitialRecord& b) {
                  if (a.key != b.key) return a.key < b.key;
                  if (a.word.weight != b.word.weight) return a.word.weight > b.word.weight;
                  return a.word.offset < b.word.offset;
              });
    for (size_t i = 0; i < initial_records.size();) {
        const size_t key = initial_records[i].key;
        const auto first = static_cast<uint32_t>(words.size());
        std::unordered_set<uint16_t> chars;
        for (; i < initial_records.size() && initial_records[i].key == key; ++i) {
            const LatWord& w = initial_records[i].word;
            // A character with several readings under the same initial appears once, through its
            // heaviest reading. These copies lie behind the grouped words and belong to no group.
            if (chars.insert(word_units[w.offset]).second) words.push_back(w);
        }
        initial_words[initial_keys[key]] = {first, static_cast<uint32_t>(words.size() - first)};
    }

    std::stable_sort(reading_records.begin(), reading_records.end(),
                     [](const ReadingRecord& a, const ReadingRecord& b) {
                         return a.weight > b.weight;
                     });
    // Going from heavy to light, the first three distinct syllables of a character are its best
    // ones; a repeated reading takes no place.
    for (const ReadingRecord& r : reading_records) {
        std::vector<uint16_t>& list = readings[r.unit];
        if (list.size() < 3 && std::find(list.begin(), list.end(), r.syllable) == list.end())
            list.push_back(r.syllable);
    }

    // path_words in build_lattice stops after a fixed number of matches and so relies on this
    // order.
    for (auto& [key, list] : abbrev_index) {
        std::stable_sort(list.begin(), list.end(), [this](uint32_t a, uint32_t b) {
            return entries[a].weight > entries[b].weight;
        });
    }

    freq.reserve(entries.size());
    for (const Entry& e : entries) freq.push_back({hash_tokens(e.units.data(), e.count), e.weight});
    std::sort(freq.begin(), freq.end(), [](const FreqEntry& a, const FreqEntry& b) {
        if (a.hash != b.hash) return a.hash < b.hash;
        // The heaviest comes first within a hash, and unique keeps the first: a word listed with
        // weights 50 and 80 ends up with 80.
        return a.weight > b.weight;
    });
    freq.erase(std::unique(freq.begin(), freq.end(),
                           [](const FreqEntry& a, const FreqEntry& b) { return a.hash == b.hash; }),
               freq.end());

    entries.shrink_to_fit();
    freq.shrink_to_fit();
    orphans.shrink_to_fit();
    // Set last, once all tables are complete.
    id = ++g_lexicon_ids;
    return true;
}

void Lexicon::load_english(const std::vector<std::string>& files) {
    english.clear();
    std::string line;
    for (const std::string& path : files) {
        LineReader in(path);
        if (!in.is_open()) continue;
        while (in.next_entry(&line)) {
            std::vector<std::string> pieces = split(line, '\t');
            if (pieces.size() < 2 || pieces[0].empty()) continue;
            // The second column is the key and the first the text to show: "Paris" with the
            // spelling "paris" is found under "paris". Capitals are folded, and a spelling with
            // any other byte, or longer than 24, is skipped.
            std::string spelling = pieces[1];
            if (spelling.empty() || spelling.size() > 24) continue;
            bool ok = true;
            for (char& c : spelling) {
                if (c >= 'A' && c <= 'Z') {
                    c = static_cast<char>(c - 'A' + 'a');
                } else if (!is_lower(c)) {
                    ok = false;
                    break;
                }
            }
            if (!ok) continue;
            const int32_t weight = pieces.size() > 2 ? parse_weight(pieces[2]) : 0;
            auto [it, fresh] = english.emplace(spelling, std::make_pair(pieces[0], weight));
            // A strictly heavier line replaces the stored text, so on equal weights the first one
            // read stays.
            if (!fresh && weight > it->second.second) it->second = {std::move(pieces[0]), weight};
        }
    }
}

}  // namespace zavo
