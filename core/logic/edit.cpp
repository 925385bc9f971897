#include "core/logic/edit.h"

#include <cstring>
#include <vector>

#include "core/logic/text.h"

namespace zavo::logic {
namespace {

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

bool is_edit_key(std::string_view key) {
  if (key == "BackSpace" || key == "Delete") return true;
  size_t plus = key.rfind('+');
  if (plus != std::string_view::npos) {
    std::string_view last = key.substr(plus + 1);
    if (last == "BackSpace" || last == "Delete") return true;
  }
  if (key == "Return" || key == "KP_Enter") return true;
  if (key.size() == 9 && key.substr(0, 8) == "Control+" &&
      std::strchr("VXYZvxyz", key[8]) != nullptr && key[8] != '\0')
    return true;
  static constexpr std::string_view kNav[] = {"Left", "Right", "Up",      "Down",
                                              "Home", "End",   "Page_Up", "Page_Down"};
  for (auto nav : kNav)
    if (ends_with(key, nav)) return true;
  return false;
}

bool is_stop_byte(uint32_t cp) {
  return cp < 0x80 && std::strchr("#$%&*+/<=>@[\\]^_`{|}~", static_cast<int>(cp)) != nullptr &&
         cp != 0;
}

// Symbols, box drawing and block elements: where a context tail stops.
bool is_context_stop(uint32_t cp) { return is_stop_byte(cp) || (cp >= 0x2500 && cp <= 0x259F); }

bool is_ascii_alnum(uint32_t cp) {
  return (cp >= '0' && cp <= '9') || (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
}

bool is_cluster_tail(uint32_t cp) {
  return cp == 0x200D || cp == 0x20E3 || (cp >= 0xFE00 && cp <= 0xFE0F) ||
         (cp >= 0xE0100 && cp <= 0xE01EF) || (cp >= 0xE0020 && cp <= 0xE007F) ||
         (cp >= 0x1F1E6 && cp <= 0x1F1FF) || (cp >= 0x1F3FB && cp <= 0x1F3FF) ||
         (cp >= 0x20D0 && cp <= 0x20FF) || (cp >= 0x1AB0 && cp <= 0x1AFF) ||
         (cp >= 0x0300 && cp <= 0x036F);
}

}  // namespace

EditKey edit_key_kind(std::string_view key) {
  std::string k = replace_all(key, "Lock+", "");
  if (k == "BackSpace") return EditKey::backspace;
  if (k == "Delete") return EditKey::forward_delete;
  return is_edit_key(k) ? EditKey::other : EditKey::none;
}

bool processor_edit_key(std::string_view key) { return is_edit_key(key); }
bool app_ctx_edit_key(std::string_view key) { return is_edit_key(key); }

std::string clean_context(std::string_view text, int32_t max_chars) {
  if (text.empty()) return {};
  std::vector<uint32_t> cps;
  if (!utf8_decode(text, cps)) return {};
  // A closing bracket or a trailing symbol ends the text, not the context before it.
  while (!cps.empty() && is_context_stop(cps.back())) cps.pop_back();
  size_t limit = static_cast<size_t>(max_chars < 1 ? 1 : max_chars) + 1;
  std::vector<uint32_t> rev;  // collected backwards
  size_t run = 0;
  bool punct_stop = false;
  for (size_t n = 0; n < cps.size() && n < limit; ++n) {
    uint32_t cp = cps[cps.size() - 1 - n];
    if (is_context_stop(cp)) {
      punct_stop = true;
      break;
    }
    if (is_ascii_alnum(cp)) {
      if (run == 10) {
        rev.resize(rev.size() - run);  // a long code or number goes whole
        break;
      }
      ++run;
    } else {
      run = 0;
    }
    rev.push_back(cp);
  }
  size_t from = rev.size();
  if (punct_stop)
    while (from > 0 && is_ascii_alnum(rev[from - 1])) --from;
  if (from < 2) return {};
  std::string out;
  for (size_t i = from; i > 0; --i) out += utf8_char(rev[i - 1]);
  return out;
}

std::optional<std::string> drop_last_char(std::string_view text) {
  if (text.empty()) return std::string();
  std::vector<uint32_t> cps;
  if (!utf8_decode(text, cps)) return std::nullopt;
  if (is_cluster_tail(cps.back())) return std::nullopt;
  if (cps.size() == 1) return std::string();
  if (cps[cps.size() - 2] == 0x200D) return std::nullopt;
  size_t cut = utf8_char(cps.back()).size();
  return std::string(text.substr(0, text.size() - cut));
}

std::string append_commit_once(std::string_view context, std::string_view commit) {
  if (commit.empty() || ends_with(context, commit)) return std::string(context);
  std::string out(context);
  out += commit;
  return out;
}

std::string apply_formula_context(std::string_view context, std::string_view raw,
                                  std::string_view result, bool enabled) {
  if (!enabled || raw.empty() || result.empty() || raw == result || !ends_with(context, raw))
    return std::string(context);
  std::string out(context.substr(0, context.size() - raw.size()));
  out += result;
  return out;
}

}  // namespace zavo::logic
