#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace zavo {

class Vocab;
struct ModelBinding;

// One word of the lattice: what the engine scores and the model reads.
struct LatticeWord {
    std::string text;
    int32_t weight = 0;            // dictionary weight; larger ranks first
    float score = 0.0f;           // prior added to every path through the word
    std::vector<int32_t> tokens;  // filled by the snapshot or ModelBinding::encode
    std::u16string units;         // the lexicon's unit ids, one per character
    uint64_t lexicon_id = 0;      // identity of the lexicon that made the word; 0 for letter words
    bool literal = false;         // English words and letter runs: never encoded, never scored
};

struct LatticeSpan {
    uint64_t end = 0;  // letter position where the span ends
    std::vector<LatticeWord> words;
};

// Indexed by start position; each row's spans ascend by end. Empty means no lattice.
using Lattice = std::vector<std::vector<LatticeSpan>>;

// One unit of a pinyin segmentation: a whole syllable, or only its beginning (an initial).
struct InputUnit {
    std::string text;
    bool prefix = false;
};
using Segmentation = std::vector<InputUnit>;

// Prior scores of the mixed Chinese and English lattice.
struct MixedOptions {
    float dict_letter = -0.6f;   // per letter of an English dictionary word
    float unk_letter = -2.0f;    // per letter of a capitalised run that is no dictionary word
    float edge = -2.0f;          // once per English word or letter run
    float cap_pinyin = -2.0f;    // per capital inside a Chinese word's span
    float case_variant = -0.5f;  // the dictionary spells the word differently from the input
    int32_t ctx_mode = 2;        // read by the decoder only
    bool lower = false;          // lowercase English words, and input without capitals
    bool ambiguous = false;      // lowercase English words even where the input reads as pinyin
    float lower_extra = -1.0f;   // extra score of a lowercase English word
    int32_t lower_min = 3;       // fewest letters of a lowercase English word
};

struct LexiconSources {
    std::vector<std::string> files;  // load order
};

// The dictionary files that make up a lexicon, in loading order: the base tables, the optional
// extra table, the enabled add-ons by ascending id, then the user's active dictionary pack.
LexiconSources lexicon_sources(const std::string& base_dir, const std::string& user_dir);

// The same list, as the engine reads it for loading and for the lexicon's signature.
std::vector<std::string> lexicon_source_files(const std::string& lexicon_dir,
                                              const std::string& user_dir);

// Name of the dictionary pack the user dictionary store installed; empty when there is none.
std::string active_user_dict_pack(const std::string& user_dir);

// A US QWERTY keyboard: for each letter, the keys next to it.
class Keyboard {
public:
    Keyboard();
    // Neighbours of c in alphabetical order; empty outside a to z.
    const std::string& neighbors(char c) const;
    bool adjacent(char letter, char other) const;

    std::array<std::string, 26> neighbour_lists;
};

// Which one-letter edits the typo lattice tries and what they cost.
struct TypoOptions {
    int32_t mode = 5;  // 0 none; 1 certain only, free; 2 cost <= 2; 3 not at last; 4 cost <= 3
    float base_cost = 2.0f;
    float first_cost = 1.0f;
    float last_cost = 1.0f;
    float penalty_scale = 1.0f;
    int64_t max_typo_words = 0;  // per span; 0 no cap
    bool rank_by_frequency = true;
    int64_t max_plain_words = 7;  // per span; 0 no cap
    int32_t visit_budget = 1024;  // path steps per start position
    bool apply_penalty = true;
    bool allow_swaps = true;
};

// A syllable reached by changing one typed letter (or swapping two neighbours).
struct TypoSyl {
    int32_t start = 0;
    int32_t end = 0;
    uint16_t syllable = 0;
    int32_t edit_pos = 0;
    char typed = 0;
    char replaced = 0;
    bool at_first = false;
    bool at_last = false;
    bool swapped = false;
    bool certain = false;
    float cost = 0.0f;
};

// Where a word of the typo lattice came from.
struct WordSource {
    uint8_t kind = 0;   // 0 base word, 1 through a typo syllable, 2 plain word of a one-typo sentence
    int32_t typo = -1;  // index into typos for kind 1; -2 completes an unfinished syllable
    float cost = 0.0f;
};

struct TypoLattice {
    Lattice spans;
    std::vector<std::vector<std::vector<WordSource>>> sources;  // parallel to spans' words
    std::vector<TypoSyl> typos;
    uint64_t typo_count = 0;
    uint64_t typo_words_added = 0;
    uint64_t plain_words_added = 0;
    uint64_t base_duplicates = 0;
    uint64_t typo_collisions = 0;
    uint64_t typo_words_capped = 0;
    uint64_t plain_words_capped = 0;
    uint64_t budget_exhausted = 0;
    bool base_empty = false;
};

// The in-memory word store. Filled once by load and load_english, then immutable and shared.
class Lexicon {
public:
    struct Entry {  // a word of min_len..max_len characters
        std::array<uint16_t, 3> units{};
        std::array<uint16_t, 3> syllables{};
        int32_t weight = 0;
        uint8_t count = 0;
    };
    struct FreqEntry {
        uint64_t hash = 0;
        int32_t weight = 0;
    };
    struct LatWord {  // units and syllables at offset in the two pools
        uint32_t offset = 0;
        int32_t weight = 0;
        uint8_t count = 0;
    };
    struct LatGroup {  // all words of one syllable sequence, best first
        uint32_t syllable_offset = 0;
        uint32_t first_word = 0;
        uint8_t syllable_count = 0;
        uint32_t word_count = 0;
    };
    struct LatRange {
        uint32_t first = 0;
        uint32_t count = 0;
    };
    struct OrphanSyl {  // syllables of a line dropped at a later, bad syllable
        std::vector<uint16_t> units;
        std::vector<uint16_t> syllables;
        uint32_t position = 0;
    };

    uint64_t id = 0;  // 0 until a load succeeds; never repeats within a process
    std::vector<Entry> entries;
    std::vector<FreqEntry> freq;  // ascending by hash, one per hash
    std::vector<std::string> syllables;
    std::unordered_map<std::string, uint16_t> syllable_ids;
    std::array<uint8_t, 26> initial_letters{};
    std::unordered_map<std::string, std::vector<uint32_t>> abbrev_index;
    std::vector<OrphanSyl> orphans;
    std::vector<uint16_t> word_syllables;
    std::vector<uint16_t> word_units;
    std::vector<LatWord> words;  // grouped words, then the single characters per initial
    std::vector<LatGroup> groups;
    std::unordered_map<std::string, LatRange> initial_words;
    std::vector<std::string> unit_texts;  // ids 0..2 reserved
    std::unordered_map<std::string, uint16_t> unit_ids;
    std::unordered_map<uint16_t, std::vector<uint16_t>> readings;  // at most 3, best first
    uint64_t max_syllable_len = 0;
    int32_t min_len = 1;
    int32_t max_len = 3;
    double total_weight = 0;  // sum of the positive weights of all grouped words
    std::unordered_map<std::string, std::pair<std::string, int32_t>> english;

    // Loading (lexicon_load.cpp).
    bool load(const std::vector<std::string>& files, int32_t min_len, int32_t max_len,
              std::string* error);
    void load_english(const std::vector<std::string>& files);
    static uint64_t hash_tokens(const uint16_t* units, size_t count);
    std::string text(uint32_t entry) const;

    // Binding and its query primitives (model_binding.cpp). A null binding filters nothing.
    std::shared_ptr<const ModelBinding> bind(std::shared_ptr<const Vocab> vocab) const;
    int32_t syl_lookup(const std::string& syllable, const ModelBinding* b) const;
    bool init_on(char letter, const ModelBinding* b) const;
    bool has_initial(const std::string& initial, const ModelBinding* b) const;
    bool entry_ok(const Entry& e, const ModelBinding* b) const;
    bool accept(const LatWord& w, const ModelBinding* b) const;
    const LatGroup* find_group(const uint16_t* syls, size_t count, const ModelBinding* b) const;
    std::vector<uint32_t> retained(const LatGroup& g, const ModelBinding* b) const;
    LatticeWord make_word(const LatWord& w) const;
    void append_words(uint32_t first, uint32_t n, uint32_t m, const ModelBinding* b,
                      std::vector<LatticeWord>* out) const;

    // Pinyin (segment.cpp).
    bool unit_matches(const InputUnit& unit, uint16_t syllable) const;
    bool can_split_full(const std::string& text, const ModelBinding* b) const;
    bool full_pinyin(const std::string& text, const ModelBinding* b) const;
    bool pinyin_with_tail(const std::string& text, const ModelBinding* b) const;
    void segment_from(const std::string& text, size_t start, Segmentation* current,
                      std::vector<Segmentation>* out, int32_t limit, const ModelBinding* b) const;
    std::vector<Segmentation> segment(const std::string& text, const ModelBinding* b,
                                      bool* complete, int32_t limit) const;
    std::vector<uint32_t> match(const std::vector<Segmentation>& segs,
                                const ModelBinding* b) const;

    // Lattices (lattice.cpp, mixed_lattice.cpp).
    Lattice build_lattice(const std::string& text, int32_t per_span, int32_t abbrev,
                          const ModelBinding* b) const;
    Lattice build_mixed_lattice(const std::string& text, int32_t per_span, int32_t abbrev,
                                const MixedOptions& options, const ModelBinding* b) const;
    // The base lattice plus the words of every sentence that takes exactly one edited syllable
    // (typo_lattice.cpp).
    TypoLattice build_lattice_typo(const std::string& text, int32_t span_words,
                                   int32_t span_words_wide, const Keyboard& keyboard,
                                   const TypoOptions& options, const ModelBinding* b) const;
    // Some usable syllable begins with text.
    bool is_syllable_prefix(const std::string& text, const ModelBinding* b) const;

    // Word lookups (lookups.cpp).
    std::vector<uint16_t> lookup_chars(const std::string& word) const;
    int32_t word_weight(const std::string& word, const ModelBinding* b) const;
    std::vector<std::string> homophones(const std::string& word, size_t limit,
                                        const ModelBinding* b) const;

private:
    bool foreign(const ModelBinding* b) const;
    bool units_ok(const uint16_t* units, size_t count, const ModelBinding* b) const;
    uint64_t longest_syllable(const ModelBinding* b) const;
    // reach[i]: whether text's first i bytes split into whole syllables.
    std::vector<uint8_t> split_reach(const std::string& text, const ModelBinding* b) const;
    bool syllable_usable(uint16_t id, const ModelBinding* b) const;
};

}  // namespace zavo
