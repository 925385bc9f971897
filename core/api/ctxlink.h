// The link between a session's host context (text before the caret) and the model's context.
// Minimal form: it keeps the bound sessions' host text; the model does not read it yet.
#pragma once

#include <cstdint>
#include <string>

#include "core/include/zavo_core.h"

namespace zavo::input {

void ctxlink_bind_session(const ZavoSession* owner, const std::string& app_id, bool secure,
                          int32_t source, const std::string& text, bool activate);
void ctxlink_unbind_session(const ZavoSession* owner);
void ctxlink_update_host_context(const ZavoSession* owner, bool secure, int32_t source,
                                 const std::string& text);

}  // namespace zavo::input

namespace zavo::ctxlink {
// Forgets the context after the host edited its text.
void invalidate();
}  // namespace zavo::ctxlink

namespace zavo::input {
// The host text the link holds for a bound session (empty when none).
std::string ctxlink_host_text(const ZavoSession* owner);
}  // namespace zavo::input
