// Shuangpin (double pinyin) layouts: the static scheme rows and the compiled key
// table of one row.
//
// A row's rule lists are what the settings writer puts into the schema patch:
// `algebra` as the speller's algebra, `preedit` as the translator's preedit format,
// `alphabet` as the speller's alphabet, and `id` as the only item of the list
// "zavo_shuangpin/compiled". Rows are picked by their 1-based position in
// `kSchemes`; 0 or any position outside the table means plain pinyin.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zavo::logic::shuangpin {

// One layout. Every pointer refers to data that lives for the whole process.
struct SchemeDef {
  const char* id;                // "flypy", "natural", ...
  const char* name;              // display name, UTF-8
  const char* alphabet;          // the speller alphabet
  const char* const* algebra;    // algebra rules, applied in order
  size_t algebra_count;
  const char* const* preedit;    // preedit rules (keys back to pinyin)
  size_t preedit_count;
};

// Configuration list of scheme ids; the settings writer puts the chosen row's id there.
inline constexpr char kCompiledKey[] = "zavo_shuangpin/compiled";

inline constexpr size_t kSchemeCount = 7;

// Fixed order: flypy, natural, mspy, sogou, abc, ziguang, jiajia.
extern const SchemeDef kSchemes[kSchemeCount];

// The row whose id equals `id` exactly (case matters), or null.
const SchemeDef* scheme_by_id(std::string_view id);

// One unit of split keys: a two-key code with its syllables, or a lone key with
// the prefix that all syllables starting with that key share.
struct Unit {
  size_t begin = 0;
  size_t end = 0;
  std::vector<std::string> syllables;  // two-key unit only
  std::string prefix;                  // one-key unit only
};

// The compiled key table of one row. Immutable once built; obtain it through
// `get`, which builds each scheme once per process and never frees it.
class Scheme {
 public:
  struct Entry {
    std::string code;                    // exactly two keys
    std::vector<std::string> syllables;  // never empty; ü written v; first is preferred
  };

  explicit Scheme(const SchemeDef& def);

  // Null when `id` names no row. Thread-safe; the result lives until exit.
  static const Scheme* get(std::string_view id);

  const std::vector<std::string>* lookup(std::string_view code) const;
  const std::string& key_prefix(unsigned char key) const;
  bool is_key(unsigned char c) const {
    return (c >= 'a' && c <= 'z') || (c == ';' && semicolon);
  }

  // Pairs keys greedily from the left; apostrophes separate. Nothing when any
  // part cannot be read (no partial results).
  std::optional<std::vector<Unit>> split(std::string_view text) const;
  // The split joined with "'": each unit's first syllable, or its prefix.
  std::optional<std::string> to_full(std::string_view text) const;

  const SchemeDef* def = nullptr;
  bool semicolon = false;
  std::vector<Entry> entries;            // ascending by code, codes unique
  std::array<std::string, 128> prefixes;  // per ASCII byte; empty when no code starts with it
};

}  // namespace zavo::logic::shuangpin
