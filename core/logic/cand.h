#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zavo::logic {

// One menu candidate as it travels between the native session, the pipeline and the reranking code.
struct Cand {
  std::string text;     // committed when chosen
  std::string type;     // librime's kind: "phrase", "sentence", "ab_question", ...
  std::string comment;  // shown beside the text
  std::string preedit;  // shown in the composition while highlighted; empty when none
  size_t start = 0;     // first input byte covered
  size_t end = 0;       // one past the last input byte covered
  double quality = 0;
  // Position in the list it was taken from (the merged menu, which is also the pipeline entry
  // index); -1 when it has none.
  int32_t index = -1;
  // A stage changed text or comment; the comment then replaces the pipeline entry's comment.
  bool modified = false;
  // Put at the head by a pinning add-on; a leading run of pinned candidates is never reranked.
  bool pinned = false;
};

}  // namespace zavo::logic
