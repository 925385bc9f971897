// The host context link: the latest usable text before the cursor of the one session that has
// the input focus, lent to the language model; it also notes when the focused application or
// session changed and forgets the text once an edit made it stale.
#pragma once

#include <cstdint>
#include <string>

#include "core/include/zavo_core.h"

namespace zavo::input {

void ctxlink_bind_session(const ZavoSession* owner, const std::string& app_id, bool secure,
                          int32_t source, const std::string& text, bool check_app);
void ctxlink_update_host_context(const ZavoSession* owner, bool secure, int32_t source,
                                 const std::string& text);
void ctxlink_unbind_session(const ZavoSession* owner);
// The text held for `owner` when it is the bound session (empty otherwise).
std::string ctxlink_host_text(const ZavoSession* owner);

}  // namespace zavo::input

namespace zavo::ctxlink {

// The text and its source name ("ax", "uia", "tsf"); false when nothing usable is held.
bool pick(std::string& text_out, std::string& source_out);
void invalidate();
inline void edit_reset() { invalidate(); }
// True once after each change of the focused application or session.
bool fg_changed();
inline void kick() {}
inline bool click_happened() { return false; }

}  // namespace zavo::ctxlink
