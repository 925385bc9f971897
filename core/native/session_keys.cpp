/*
 * Sorts out each key before librime gets it, and brings the merged candidate list back in step
 * after librime has run. before_key passes the key through stages in a fixed order: global
 * hotkeys, the processor and app_context, the pipeline processors, Escape, then selection and
 * paging on the merged list. The first stage that claims the key ends the walk, and kUndecided
 * leaves it to librime. Next to kDecided, the low bit tells whether the key was handled.
 * after_rime compares the menu's identity with menu_key and rebuilds the list when they differ.
 */
#include "core/native/session_impl.h"

namespace zavo::input::native {

// ---- keys ------------------------------------------------------------------------------------

namespace {

// Row i here belongs to bindings.hotkeys[i], and the loops below run over four rows, so a new row
// must change them together.
struct HotkeyRow {
  const char* key;
  const char* spec;
  const char* option;  // null: the schema switcher
};
constexpr HotkeyRow kHotkeys[] = {
    {"key_binder/toggle_ascii_punct", "Control+Shift+3", "ascii_punct"},
    {"key_binder/toggle_traditionalization", "Control+Shift+4", "traditionalization"},
    {"key_binder/toggle_ai_rerank", "Control+Shift+5", "ai_rerank"},
    {"key_binder/switcher", "Control+Alt+grave", nullptr},
};
constexpr const char* kSwitcherExtras[] = {"Control+grave", "Control+Shift+grave"};
constexpr int32_t kF1 = 0xffbe, kF4 = 0xffc1, kF12 = 0xffc9;
constexpr int32_t kPageUp = 0xff55, kPageDown = 0xff56, kUp = 0xff52, kDown = 0xff54;
constexpr int32_t kDelete = 0xffff;
constexpr int32_t kEscape = 0xff1b;
constexpr const char* kDeleteCandidate = "Control+Delete";

}  // namespace

const NativeSession::Impl::KeyBindings& NativeSession::Impl::key_bindings() {
  // The parsed specs are cached under this stamp, so specs are parsed again only when the
  // overrides change. The stamp is stored last, so a parse that throws leaves the old one and the
  // next call tries again.
  const uint64_t stamp = overrides().refresh(user_dir(), false);
  if (stamp == bindings.stamp) return bindings;
  logic::OverlayConfigReader reader(host->config(), overrides().snapshot());
  for (int i = 0; i < 4; ++i) {
    const auto text = reader.get_string(kHotkeys[i].key);
    // The built-in spec stands in only when the option is absent. A text that is set but gives no
    // spec leaves the slot empty.
    bindings.hotkeys[i] = addons::parse_key_spec(text ? *text : kHotkeys[i].spec);
  }
  const auto text = reader.get_string("key_binder/delete_candidate");
  bindings.delete_candidate = addons::parse_key_spec(text ? *text : kDeleteCandidate);
  bindings.stamp = stamp;
  return bindings;
}

uint16_t NativeSession::Impl::global_hotkey(int32_t keycode, int32_t mask) {
  if (mask & kRelease) return kUndecided;
  const bool fkey = keycode >= kF1 && keycode <= kF12;
  // Plain typing leaves here, before key_bindings() has to refresh the overrides.
  if (!fkey && !(mask & (kControl | kAlt | kSuper))) return kUndecided;
  const auto& configured = key_bindings().hotkeys;
  for (int i = 0; i < 4; ++i) {
    if (!spec_matches(configured[i], keycode, mask)) continue;
    if (kHotkeys[i].option) {
      host->set_option(kHotkeys[i].option, !host->get_option(kHotkeys[i].option));
      return kConsumed;
    }
    RimeApi* a = api();
    if (!a) return kUndecided;
    // Whatever key the user bound, librime is sent F4. The call goes straight to librime, so
    // after_rime must follow to pick up a changed menu.
    const bool handled = a->process_key(rime_id, kF4, 0);
    after_rime();
    return kDecided | (handled ? 1 : 0);
  }
  // Configured keys were tried first, so a default reused for another action still works. What is
  // left is a default whose action moved away: with ascii_punct bound to another key,
  // Control+Shift+3 ends here as decided but not handled.
  for (int i = 0; i < 4; ++i) {
    const auto def = addons::parse_key_spec(kHotkeys[i].spec);
    if ((!configured[i] || !(*configured[i] == *def)) && spec_matches(def, keycode, mask))
      return kDecided;
    if (!kHotkeys[i].option) {
      for (const char* extra : kSwitcherExtras)
        if (spec_matches(addons::parse_key_spec(extra), keycode, mask)) return kDecided;
    }
  }
  return kUndecided;
}

uint16_t NativeSession::Impl::delete_candidate_key(int32_t keycode, int32_t mask) {
  const auto& configured = key_bindings().delete_candidate;
  static const auto def = addons::parse_key_spec(kDeleteCandidate);
  // With the default binding there is nothing to translate: before_key goes on to its modifier
  // branch, which syncs the highlight and leaves the key to librime.
  if (configured && def && *configured == *def) return kUndecided;
  const auto exact = [&](const std::optional<addons::KeySpec>& s) {
    // kRelease is part of the comparison, so letting go of the chord does not match a spec without
    // that bit.
    return s && static_cast<uint32_t>(keycode) == s->keysym &&
           static_cast<uint32_t>(mask & (kChordMask | kRelease)) == s->mask;
  };
  if (exact(configured)) {
    RimeApi* a = api();
    if (!a) return kUndecided;
    // librime deletes the candidate it has highlighted itself, so its highlight must first match
    // the merged list.
    sync_rime_highlight();
    const bool handled = a->process_key(rime_id, kDelete, kControl);
    after_rime();
    return kDecided | (handled ? 1 : 0);
  }
  // After a rebind the old default is swallowed, so it no longer deletes anything.
  if (exact(def)) return kConsumed;
  return kUndecided;
}

bool NativeSession::Impl::rime_takes(int32_t character) const {
  const char c = static_cast<char>(character);
  if (alphabet.find(c) != std::string::npos) return true;
  if (patterns.empty()) return false;
  // Tests the input as it would be with the character added. The first match of a pattern must
  // reach the end of that text: in three characters, a match at 1 of length 2 counts, one at 0 of
  // length 2 does not.
  const std::string text = host->input() + c;
  std::smatch m;
  for (const auto& re : patterns) {
    if (std::regex_search(text, m, re) &&
        static_cast<size_t>(m.position(0) + m.length(0)) == text.size())
      return true;
  }
  return false;
}

void NativeSession::Impl::sync_rime_highlight() {
  // An entry with a negative source_index has no counterpart in librime's menu, so librime's
  // highlight stays where it was.
  if (highlight_index >= entries.size() || entries[highlight_index].source_index < 0) return;
  RimeApi* a = api();
  if (a && RIME_API_AVAILABLE(a, highlight_candidate))
    a->highlight_candidate(rime_id, static_cast<size_t>(entries[highlight_index].source_index));
}

std::optional<std::string> NativeSession::Impl::current_commit_text() const {
  if (highlight_index < entries.size() && entries[highlight_index].source_index < 0) {
    const logic::Cand& c = entries[highlight_index].cand;
    std::string text = chosen_prefix + c.text;
    const std::string raw = host->input();
    // Input beyond the candidate is kept raw: with "abcde" and an end of 3, the result is the
    // prefix, the candidate's text and "de".
    if (c.end < raw.size()) text += raw.substr(c.end);
    return text;
  }
  auto text = host->commit_text();
  if (text && !chosen_prefix.empty()) *text = chosen_prefix + *text;
  return text;
}

uint16_t NativeSession::Impl::before_key(int32_t keycode, int32_t mask) {
  if (const uint16_t v = global_hotkey(keycode, mask); v & kDecided) return v;

  logic::KeyInfo info;
  info.repr = key_repr(keycode, mask);
  info.release = (mask & kRelease) != 0;
  info.ctrl = (mask & kControl) != 0;
  info.alt = (mask & kAlt) != 0;
  info.keycode = keycode;
  try {
    // 2 means no opinion, 0 rejects the key and 1 consumes it. app_context is asked only while the
    // answer is still 2, and an exception lets the key go on to the stages below.
    int r = 2;
    if (processor) {
      r = processor->process_key(info);
      if (recent_ready) {
        if (auto revised = processor->take_revised())
          recent.undo_last(*revised, processor->undo_seconds(), std::nullopt);
      }
    }
    if (r == 2 && app_context) r = app_context->process_key(info);
    if (r == 0) {
      if (app_context) app_context->on_edit();
      key_rejected(rime_id, keycode, mask);
      return kDecided;
    }
    if (r == 1) return kConsumed;
  } catch (const std::exception&) {
  }

  refresh_tools();

  if (!processors.empty()) {
    sync_rime_highlight();
    const std::string raw = host->input();
    const std::string compact = without_spaces(raw);
    // Set for the processor walk only. Exceptions are caught inside the loop, so the reset and the
    // counter's decrement below are reached either way.
    if (!entries.empty()) host->override_text = current_commit_text();
    int result = 0;
    const pipeline::InputView view{raw, compact, pipeline.generation};
    ++processor_walks;
    for (auto& p : processors) {
      try {
        result = p->process(pipeline::KeyEvent{keycode, mask}, view, tools);
      } catch (const std::exception&) {
        result = 0;
        break;
      }
      if (result != 0) break;
    }
    --processor_walks;
    host->override_text.reset();
    if (result == pipeline::Processor::kAccepted) return kConsumed;
    if (result == pipeline::Processor::kRejected) {
      key_rejected(rime_id, keycode, mask);
      return kDecided;
    }
  }

  // Escape cancels the whole input. librime's own cancel takes back only the last segment, and
  // what was picked before it would stay as a composition that the next commit carries.
  if (keycode == kEscape && !(mask & (kRelease | kShift | kControl | kAlt | kSuper)) &&
      (!host->input().empty() || !chosen_prefix.empty())) {
    chosen_prefix.clear();
    text_overrides.clear();
    if (RimeApi* a = api()) a->clear_composition(rime_id);
    // 1 is neither the address of a menu nor the 0 that rebuild stores for no menu, so the next
    // after_rime sees a difference and rebuilds.
    menu_key = 1;
    return kConsumed;
  }

  if ((mask & kRelease) || entries.empty()) return kUndecided;

  if (const uint16_t d = delete_candidate_key(keycode, mask); d & kDecided) return d;
  if (mask & (kControl | kAlt | kSuper)) {
    sync_rime_highlight();
    return kUndecided;
  }
  if (keycode >= 33 && keycode <= 126 && !(mask & kShift)) {
    // Characters that extend the input come before labels: a digit in the schema's alphabet is
    // typed, not used to select.
    if (rime_takes(keycode)) {
      sync_rime_highlight();
      return kUndecided;
    }
    const size_t n = std::min(static_cast<size_t>(page_size), select_labels.size());
    for (size_t p = 0; p < n; ++p) {
      const std::string& label = select_labels[p];
      if (label.size() != 1 || static_cast<unsigned char>(label[0]) != keycode) continue;
      // Labels count from the page start: the third label with page_start() at 5 picks entry 7.
      const size_t global = p + page_start();
      ensure(global + 1);
      if (global < entries.size()) return kDecided | (select_global(global) ? 1 : 0);
      return kUndecided;
    }
  }
  size_t target;
  switch (keycode) {
    case ' ':
      return kDecided | (select_global(highlight_index) ? 1 : 0);
    case '-':
    case kPageUp:
      // The sizes are unsigned, so the first page is caught before subtracting: with pages of 5,
      // entry 3 goes to 0 and entry 12 to 7. Targets past the end are clamped by highlight().
      target = highlight_index < static_cast<size_t>(page_size) ? 0 : highlight_index - page_size;
      break;
    case '=':
    case kPageDown:
      target = highlight_index + page_size;
      break;
    case kUp:
      if (highlight_index == 0) return kConsumed;
      target = highlight_index - 1;
      break;
    case kDown:
      target = highlight_index + 1;
      break;
    default:
      sync_rime_highlight();
      return kUndecided;
  }
  highlight(target);
  mark_paging(rime_id);  // librime's "when: paging" bindings follow the merged list
  return kConsumed;
}

void NativeSession::Impl::after_rime() {
  // A key librime turned into paging (a key binder binding) pages the merged list.
  const int paged = take_page_request(rime_id);
  const auto id = reinterpret_cast<uintptr_t>(menu_identity(rime_id));
  if (id == menu_key) {
    if (paged != 0 && !entries.empty()) {
      const size_t size = static_cast<size_t>(page_size);
      highlight(paged < 0 ? (highlight_index < size ? 0 : highlight_index - size)
                          : highlight_index + size);
      mark_paging(rime_id);
    }
    return;
  }
  // rebuild stores the new menu_key first, so a failure is not retried for the same menu. Marking
  // the list exhausted keeps ensure from pulling out of a half-built pipeline.
  try {
    rebuild(id);
    if (!entries.empty()) sync_rime_highlight();
  } catch (...) {
    entries.clear();
    exhausted = true;
  }
}


}  // namespace zavo::input::native
