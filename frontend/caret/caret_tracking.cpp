#include "frontend/caret/caret_tracking.h"

#include "frontend/app/zavo_app.h"

namespace zavo::frontend {

std::unique_ptr<CaretObserver> CaretObserver::create(int64_t, Moved, FocusChanged) {
  return nullptr;
}

void CursorSwapper::cancel() {
  ++token;
  pendingCaret.reset();
  offer.reset();
  if (querying) {
    querying = false;
    if (auto& core = ZavoApp::state().core) core->api().zavo_core_cursor_swap_cancel(core->raw());
  }
}

void CursorSwapper::schedule(CaretObserver* observer, std::function<void(const Offer&)>) {
  cancel();
  // Queries need the observer's view of the host text.
  if (!ZavoApp::cursorSwapEnabled() || !ZavoApp::state().core || !observer) return;
}

bool CursorSwapper::choose(size_t index, CaretObserver* observer) {
  if (!offer || index >= offer->options.size()) return false;
  cancel();
  return observer != nullptr;
}

CandidatePage CursorSwapper::page(const Offer& offer) {
  CandidatePage page;
  for (size_t i = 0; i < offer.options.size(); ++i)
    page.rows.push_back({offer.options[i], std::nullopt, std::to_string(i + 1)});
  page.highlighted = 0;
  return page;
}

std::optional<size_t> CursorSwapper::digitIndex(const platform::InputEvent& e) {
  using platform::InputEvent;
  if (e.type != InputEvent::kKeyDown) return std::nullopt;
  if (e.modifierFlags & (InputEvent::kShift | InputEvent::kControl | InputEvent::kOption |
                         InputEvent::kCommand))
    return std::nullopt;
  const auto& s = e.charactersIgnoringModifiers;
  if (!s || s->size() != 1 || (*s)[0] < '1' || (*s)[0] > '9') return std::nullopt;
  return static_cast<size_t>((*s)[0] - '1');
}

bool CursorSwapper::movesCaret(const platform::InputEvent& e) {
  if (e.type != platform::InputEvent::kKeyDown) return false;
  switch (e.keyCode) {
    case 115: case 116: case 119: case 121: case 123: case 124: case 125: case 126:
      return true;
    default:
      return false;
  }
}

bool CursorSwapper::unsupported(const std::optional<std::string>& id) {
  // Terminal emulators, by the program names IBus reports on Linux.
  static const char* const kTerminals[] = {"gnome-terminal-server", "konsole", "xterm",
                                           "xfce4-terminal", "tilix", "kitty", "alacritty"};
  if (!id) return false;
  for (const char* t : kTerminals)
    if (*id == t) return true;
  return false;
}

}  // namespace zavo::frontend
