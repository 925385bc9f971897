/*
 * Compiles a layout's rules into a table from two-key codes to syllables and reads typed keys with
 * it. The constructor runs the algebra over the syllable list, sorts the codes and derives a
 * shared prefix per first key; get caches the result under a lock. split then uses lookup for
 * pairs and key_prefix for a lone key, and to_full joins what split found.
 */
#include "core/logic/shuangpin/schemes.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

#include "core/logic/shuangpin/algebra.h"

namespace zavo::logic::shuangpin {
namespace {

// Rarely meant syllables that share a code with a common one go last, so the
// entry's first syllable is the useful full form ("lo" -> luo, "nt" -> nve).
bool rare(const std::string& s) { return s == "lo" || s == "nue" || s == "lue"; }

size_t common_prefix(const std::string& a, const std::string& b) {
  size_t n = std::min(a.size(), b.size());
  size_t i = 0;
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

}  // namespace

const SchemeDef* scheme_by_id(std::string_view id) {
  for (const auto& row : kSchemes)
    if (id == row.id) return &row;
  return nullptr;
}

Scheme::Scheme(const SchemeDef& row) : def(&row) {
  semicolon = std::string_view(row.alphabet).find(';') != std::string_view::npos;
  for (auto& [code, syls] : apply_algebra(row.algebra, row.algebra_count, syllables())) {
    // The algebra can also leave forms of other lengths or with characters outside the layout;
    // only pairs of real keys count as codes.
    if (code.size() != 2 || !is_key(static_cast<unsigned char>(code[0])) ||
        !is_key(static_cast<unsigned char>(code[1])))
      continue;
    // The order matters because to_full takes the first syllable: {lo, luo} becomes {luo, lo},
    // while the others keep their alphabetical order.
    std::stable_partition(syls.begin(), syls.end(), [](const std::string& s) { return !rare(s); });
    entries.push_back(Entry{std::move(code), std::move(syls)});
  }
  // lookup does a binary search and depends on this order.
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.code < b.code; });

  for (int k = 0; k < 128; ++k) {
    if (!is_key(static_cast<unsigned char>(k))) continue;
    // `seen` is kept apart from the prefix because a prefix may shrink to empty, and the next
    // syllable must not start it afresh. "zhang" followed by "zhong" leaves "zh".
    bool seen = false;
    std::string prefix;
    for (const auto& e : entries) {
      if (static_cast<unsigned char>(e.code[0]) != k) continue;
      for (const auto& s : e.syllables) {
        if (!seen) {
          prefix = s;
          seen = true;
        } else {
          prefix.resize(common_prefix(prefix, s));
        }
      }
    }
    if (seen) prefixes[k] = std::move(prefix);
  }
}

const Scheme* Scheme::get(std::string_view id) {
  const SchemeDef* row = scheme_by_id(id);
  if (row == nullptr) return nullptr;
  static std::mutex mu;
  // Held by a pointer that is never deleted, so schemes handed out stay valid even while static
  // objects are destroyed at exit.
  static auto* cache = new std::map<std::string, std::unique_ptr<Scheme>, std::less<>>();
  // The lock also covers the build, so two threads asking for the same new scheme cannot build it
  // twice.
  std::lock_guard<std::mutex> lock(mu);
  auto it = cache->find(row->id);
  if (it != cache->end()) return it->second.get();
  auto built = std::make_unique<Scheme>(*row);
  const Scheme* out = built.get();
  cache->emplace(row->id, std::move(built));
  return out;
}

const std::vector<std::string>* Scheme::lookup(std::string_view code) const {
  auto it = std::lower_bound(entries.begin(), entries.end(), code,
                             [](const Entry& e, std::string_view c) { return e.code < c; });
  if (it != entries.end() && it->code == code) return &it->syllables;
  return nullptr;
}

const std::string& Scheme::key_prefix(unsigned char key) const {
  static const std::string empty;
  // The array covers ASCII only; higher bytes get the shared empty string, which split treats as
  // unreadable.
  return key < 0x80 ? prefixes[key] : empty;
}

std::optional<std::vector<Unit>> Scheme::split(std::string_view text) const {
  if (text.empty()) return std::nullopt;
  std::vector<Unit> units;
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\'') {
      ++i;
      continue;
    }
    if (!is_key(c)) return std::nullopt;
    // Two adjacent keys are always taken as a pair, and an unknown pair fails the whole split
    // rather than being retried as lone keys. An apostrophe prevents pairing, so "a'b" is read as
    // two lone keys.
    if (i + 1 < text.size() && is_key(static_cast<unsigned char>(text[i + 1]))) {
      const auto* syls = lookup(text.substr(i, 2));
      if (syls == nullptr) return std::nullopt;
      // Offsets refer to the original text, apostrophes included: "ab'cd" gives [0, 2) and [3, 5)
      // if both codes exist.
      units.push_back(Unit{i, i + 2, *syls, {}});
      i += 2;
    } else {
      const std::string& prefix = key_prefix(c);
      if (prefix.empty()) return std::nullopt;
      units.push_back(Unit{i, i + 1, {}, prefix});
      i += 1;
    }
  }
  if (units.empty()) return std::nullopt;
  return units;
}

std::optional<std::string> Scheme::to_full(std::string_view text) const {
  auto units = split(text);
  if (!units) return std::nullopt;
  std::string out;
  for (size_t i = 0; i < units->size(); ++i) {
    const Unit& u = (*units)[i];
    if (i > 0) out.push_back('\'');
    out += u.syllables.empty() ? u.prefix : u.syllables.front();
  }
  return out;
}

}  // namespace zavo::logic::shuangpin
