#pragma once

// Edit keys outside the composition, and the text functions that keep the model's context copy in
// step with what the user did. Keys are librime key names ("BackSpace", "Control+v", ...).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zavo::logic {

enum class EditKey : int32_t { none = 0, backspace = 1, forward_delete = 2, other = 3 };

EditKey edit_key_kind(std::string_view key);
// The key edits or moves outside the composition.
bool processor_edit_key(std::string_view key);
bool app_ctx_edit_key(std::string_view key);

// The tail of text for the model: at most max_chars + 1 characters, cut at code-like symbols and
// long runs of letters or digits; empty when fewer than 2 characters remain or text is malformed.
std::string clean_context(std::string_view text, int32_t max_chars);
// text without its last character; nothing when that would split a cluster or text is malformed.
std::optional<std::string> drop_last_char(std::string_view text);
std::string append_commit_once(std::string_view context, std::string_view commit);
// A context ending with raw gets that end replaced by result (when enabled and both differ).
std::string apply_formula_context(std::string_view context, std::string_view raw,
                                  std::string_view result, bool enabled);

}  // namespace zavo::logic
