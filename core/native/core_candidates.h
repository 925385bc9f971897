// Selections that change librime's state directly: a candidate of the core's own pipeline, and
// the trimming of a search code after librime selected in search mode.
#pragma once

#include <cstdint>
#include <string>

#include "core/logic/cand.h"

namespace zavo::input::native {

struct ZavoCommit {
  std::string text;             // to commit now; empty while the composition goes on
  std::string remaining_input;  // raw input the candidate did not cover
  std::string confirmed_prefix; // text chosen before the current segment
};

// Records the commit in librime's history when the candidate reaches the end of the input.
ZavoCommit take_zavo_candidate(uint64_t session_id, const logic::Cand& cand);
void handle_search_select(uint64_t session_id, const std::string& search_key);

}  // namespace zavo::input::native
