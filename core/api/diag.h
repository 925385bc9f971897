// Key diagnostics: a ring of the last keys of all sessions and a rate-limited dump to
// "zavo_diag.txt" when a menu looks wrong right after a plain letter. Dumps hold key classes,
// lengths and menu shapes, never typed text.
#pragma once

#include <cstdint>
#include <string>

#include "core/api/rime_core.h"

namespace zavo::input {

// Key class letter of a key (librime's key code and modifier mask).
char diag_key_class(int32_t keycode, int32_t modifiers);
// Local time "%m-%d %H:%M:%S.mmm".
std::string diag_time_text(int64_t unix_ms);
void diag_after_key_locked(RimeCoreState* state, RimeSessionState* session, RimeApi* api,
                           uint64_t session_id, int32_t keycode, int32_t modifiers, bool handled,
                           const SnapshotData& snapshot);

// Appends `text` to "zavo_diag.txt" in `user_dir`, first moving a file above 262144 bytes to
// "zavo_diag.txt.old". Every writer of the file goes through here: one lock in the process keeps
// a rotation from losing another writer's lines. False when the file cannot be written.
bool diag_append(const std::string& user_dir, const std::string& text);

}  // namespace zavo::input
