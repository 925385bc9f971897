// Words the user deleted from librime's user dictionaries (and globally dropped cold words):
// listing with search and paging, and restoring one. Answers are JSON texts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/include/zavo_core.h"

namespace zavo::input {

struct RimeCoreState;

// 0, 1 bad arguments, 3 librime maintenance, 8 allocation failed.
ZavoStatus rime_core_deleted_words_list_json(RimeCoreState* state, const char* query,
                                             int32_t offset, int32_t limit, char** out_json);
// 0 restored or already restored, 1 bad arguments, 3 maintenance, 4 not found,
// 5 read-only or failed, 8 allocation failed. `out_json` may be null.
ZavoStatus rime_core_deleted_word_restore_json(RimeCoreState* state, const char* dict,
                                               const char* raw_code, const char* text,
                                               char** out_json);
// Drops every parked dictionary handle and the listing cache; the caller holds the state's
// maintenance and librime mutexes (deploy, sync, shutdown).
void release_deleted_words_state_locked(RimeCoreState* state);

// ASCII capitals lowered, runs of bytes at or below 0x20 made one space, ends trimmed.
std::string ascii_lower_collapse_spaces(std::string_view text);

}  // namespace zavo::input
