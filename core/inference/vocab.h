#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace zavo {

inline constexpr int32_t kPadToken = 0;  // padding; stands for an empty candidate
inline constexpr int32_t kUnkToken = 1;  // unknown character or id
inline constexpr int32_t kBosToken = 2;  // first token of every context

// Character vocabulary of a model: one UTF-8 character per line, the line number is the id.
// Immutable once loaded; shared read-only.
class Vocab {
 public:
  std::unordered_map<std::string, int32_t> index;  // text -> smallest id with that text
  std::vector<std::string> pieces;                 // id -> text
  std::vector<uint8_t> unshared;                   // union vocabularies only: id unknown to one side
  size_t size = 0;

  bool load(const std::string& path, std::string* error);
  int32_t find(const std::string& text) const;
  const std::string& piece(int32_t id) const;
  std::vector<int32_t> encode(const std::string& text) const;
  // kBosToken then at most max_tokens trailing characters; empty for a context under 2 characters
  std::vector<int32_t> encode_context(const std::string& text, int32_t max_tokens) const;
  // never empty: an empty text is the single kPadToken
  std::vector<int32_t> encode_candidate(const std::string& text) const;

  static Vocab make_union(const Vocab& a, const Vocab& b, std::vector<int32_t>& map_a,
                          std::vector<int32_t>& map_b);
  static size_t utf8_len(uint8_t lead);
};

}  // namespace zavo
