/*
 * Gives the program's accessibility interface over AT-SPI: finding the focused element, reading
 * and changing its text and selection, and reporting focus and selection changes. The first call
 * that needs the bus starts libatspi on the worker; its events then keep the last focused object
 * and are handed on to the watchers. Requests about an element go from the shared handle to its
 * text interface, fetch the whole text and convert between the interface's UTF-16 offsets and
 * AT-SPI's character offsets. Everything that touches libatspi must run on the worker, while a
 * mutex guards the focus and the watcher table.
 */
#ifdef ZAVO_HAVE_ATSPI
#include <atspi/atspi.h>
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>
#include <map>
#include <mutex>

#include "platform/ax/ax_internal.h"

namespace zavo::platform::ax {

namespace {

// Set just before atspi_init and never cleared. Atomic because the connection hook below reads it
// on whichever thread libatspi calls from.
std::atomic<bool> g_atspi_started{false};

}  // namespace
}  // namespace zavo::platform::ax

// libatspi 2.46 binds the private connection it opens to each application (and, until
// atspi_set_main_context, its bus) to the default main context, which the main thread's loop
// iterates: replies and libatspi's handlers then ran there while the worker was inside a call
// on the same connection, and both threads changed libatspi's caches. Set up on the worker,
// every such connection stays on the worker's context. libatspi calls this through its PLT,
// so the program's definition is the one it gets.
extern "C" __attribute__((visibility("default"))) void atspi_dbus_connection_setup_with_g_main(
    DBusConnection* connection, GMainContext* context) {
  using Setup = void (*)(DBusConnection*, GMainContext*);
  // RTLD_NEXT skips this definition and finds libatspi's own; a plain lookup by name could find
  // this function again and recurse without end.
  static const Setup real =
      reinterpret_cast<Setup>(dlsym(RTLD_NEXT, "atspi_dbus_connection_setup_with_g_main"));
  // libatspi passes on a null bus when the accessibility bus did not answer
  if (!real || !connection) return;
  using namespace zavo::platform::ax;
  // Only calls made on the worker after the start are redirected; a call from another thread keeps
  // the context it came with.
  if (g_atspi_started.load() && worker().onWorker()) context = workerContext();
  real(connection, context);
}

namespace zavo::platform::ax {

namespace {

// Owns one reference of an accessible; the reference is dropped on the worker.
class AtspiElement final : public AxElement {
 public:
  // Takes a reference of its own, so the caller still has to drop the one it holds.
  explicit AtspiElement(AtspiAccessible* a) : a_(static_cast<AtspiAccessible*>(g_object_ref(a))) {}
  ~AtspiElement() override {
    // The pointer is copied out so that the lambda captures it alone and not this object, which is
    // being destroyed.
    AtspiAccessible* a = a_;
    if (worker().onWorker()) g_object_unref(a);
    else worker().run([a] { g_object_unref(a); });
  }
  bool same(const AxElement& other) const override {
    auto* o = dynamic_cast<const AtspiElement*>(&other);
    return o && o->a_ == a_;  // libatspi keeps one proxy per application and path
  }
  AtspiAccessible* get() const { return a_; }

 private:
  AtspiAccessible* a_;
};

// The pointer is borrowed and lives as long as the element does. Null for an empty element or one
// that another provider made.
AtspiAccessible* raw(const Element& e) {
  auto* el = dynamic_cast<AtspiElement*>(e.get());
  return el ? el->get() : nullptr;
}

// D-Bus error names as libatspi passes them on in the message.
AxError mapError(GError* error) {
  // Consumes the error: it is freed here, but the caller's pointer is not cleared. That variable
  // may go into another libatspi call only after kOk, when it was null all along.
  if (!error) return AxError::kOk;
  const char* m = error->message ? error->message : "";
  AxError r = AxError::kFailure;
  // The groups are tried in order and the first match decides; a message that fits none stays
  // kFailure.
  if (std::strstr(m, "NoReply") || std::strstr(m, "Timeout") || std::strstr(m, "timed out") ||
      std::strstr(m, "did not receive a reply"))
    r = AxError::kTimedOut;
  else if (std::strstr(m, "UnknownObject") || std::strstr(m, "ServiceUnknown") ||
           std::strstr(m, "Disconnected") || std::strstr(m, "defunct"))
    r = AxError::kGone;
  else if (std::strstr(m, "UnknownMethod") || std::strstr(m, "UnknownInterface") ||
           std::strstr(m, "not supported") || std::strstr(m, "NotSupported"))
    r = AxError::kUnsupported;
  g_error_free(error);
  return r;
}

// The text of an element with the UTF-16 offset of every character boundary.
struct Text {
  // For "a😀b" the units number 4 and `at` is {0, 1, 3, 4}: three characters and the end.
  // toUnits(2) is then 3, and toChars(2), in the middle of the pair, is 1. fullText adds the end
  // entry even for an empty text, so at.back() is valid.
  std::u16string units;
  std::vector<int64_t> at;  // at[i]: UTF-16 offset of character i; at.back() == units.size()
  int64_t toUnits(int64_t chars) const {
    if (chars <= 0) return 0;
    // An offset past the end, which can come from a text that changed between two calls, is held
    // to the end.
    if (chars >= static_cast<int64_t>(at.size())) return at.back();
    return at[static_cast<size_t>(chars)];
  }
  // The character that holds UTF-16 offset `u` (rounding down inside a pair).
  int64_t toChars(int64_t u) const {
    // The first boundary beyond `u` is one past the character wanted, hence the minus one. An
    // offset equal to the text's length gives the character count, the position after the last
    // character.
    auto it = std::upper_bound(at.begin(), at.end(), u);
    return static_cast<int64_t>(it - at.begin()) - 1;
  }
};

// 1,048,576 characters. Each text request fetches the whole text, so this bounds its cost; a
// longer text is reported as unsupported.
constexpr gint kMaxChars = 1 << 20;

class AtspiProvider final : public Provider {
 public:
  bool trusted() override {
    if (!init()) return false;
    // Having a desktop object is the whole test; its reference is dropped at once.
    AtspiAccessible* desktop = atspi_get_desktop(0);
    if (!desktop) return false;
    g_object_unref(desktop);
    return true;
  }

  // The desktop has no system-wide secure input; password fields are told apart by role.
  bool secureInput() override { return false; }

  AxResult<Element> focusedElement(int64_t pid) override {
    if (!init()) return AxResult<Element>::fail(AxError::kUnsupported);
    AtspiAccessible* f = nullptr;
    {
      // The reference is taken under the lock, so the object stays alive after the lock is
      // released even if focused_ is replaced.
      std::lock_guard<std::mutex> lock(mutex_);
      if (focused_ && (pid <= 0 || focusedPid_ == pid))
        f = static_cast<AtspiAccessible*>(g_object_ref(focused_));
    }
    // Reached when no focus event was seen yet, or when the last one came from another application
    // than `pid`. Either way `f` holds a reference that is dropped below.
    if (!f) f = search(pid);
    if (!f) return AxResult<Element>::fail(AxError::kUnsupported);
    GError* error = nullptr;
    AtspiStateSet* states = atspi_accessible_get_state_set(f);
    // The remembered object may have lost focus since, because losing focus does not clear it, so
    // its state and owner are asked again before it is returned.
    bool isFocused = states && atspi_state_set_contains(states, ATSPI_STATE_FOCUSED);
    if (states) g_object_unref(states);
    guint owner = atspi_accessible_get_process_id(f, &error);
    AxError e = mapError(error);
    Element out;
    if (e == AxError::kOk && isFocused && (pid <= 0 || static_cast<int64_t>(owner) == pid))
      out = std::make_shared<AtspiElement>(f);
    g_object_unref(f);
    if (e != AxError::kOk) return AxResult<Element>::fail(e);
    if (!out) return AxResult<Element>::fail(AxError::kUnsupported);
    return AxResult<Element>::of(out);
  }

  AxResult<bool> isSecure(const Element& e) override {
    AtspiAccessible* a = raw(e);
    if (!a) return AxResult<bool>::fail(AxError::kUnsupported);
    GError* error = nullptr;
    AtspiRole role = atspi_accessible_get_role(a, &error);
    AxError err = mapError(error);
    if (err != AxError::kOk) return AxResult<bool>::fail(err);
    return AxResult<bool>::of(role == ATSPI_ROLE_PASSWORD_TEXT);
  }

  AxResult<AxRange> selection(const Element& e) override {
    AtspiText* t = textOf(e);
    if (!t) return AxResult<AxRange>::fail(AxError::kUnsupported);
    GError* error = nullptr;
    // AT-SPI allows several selections; the first one counts. With none, the caret is returned as
    // a range of length zero.
    gint n = atspi_text_get_n_selections(t, &error);
    AxError err = mapError(error);
    gint start = 0, end = 0;
    if (err == AxError::kOk && n > 0) {
      AtspiRange* r = atspi_text_get_selection(t, 0, &error);
      err = mapError(error);
      if (r) {
        // The two ends are put in order, so the length computed below is never negative.
        start = std::min(r->start_offset, r->end_offset);
        end = std::max(r->start_offset, r->end_offset);
        g_free(r);
      }
    } else if (err == AxError::kOk) {
      start = end = atspi_text_get_caret_offset(t, &error);
      err = mapError(error);
    }
    // A negative offset without an error means the element has no usable caret, which is answered
    // as unsupported.
    if (err != AxError::kOk || start < 0) {
      g_object_unref(t);
      return AxResult<AxRange>::fail(err == AxError::kOk ? AxError::kUnsupported : err);
    }
    auto text = fullText(t, &err);
    g_object_unref(t);
    if (!text) return AxResult<AxRange>::fail(err);
    // Both ends are converted before subtracting, since a character outside the basic plane counts
    // as two units: selecting only the emoji of "a😀b", characters 1 to 2, gives {1, 2}.
    int64_t s = text->toUnits(start);
    return AxResult<AxRange>::of({s, text->toUnits(end) - s});
  }

  AxResult<int64_t> length(const Element& e) override {
    AtspiText* t = textOf(e);
    if (!t) return AxResult<int64_t>::fail(AxError::kUnsupported);
    AxError err = AxError::kOk;
    auto text = fullText(t, &err);
    g_object_unref(t);
    if (!text) return AxResult<int64_t>::fail(err);
    return AxResult<int64_t>::of(static_cast<int64_t>(text->units.size()));
  }

  AxResult<std::u16string> text(const Element& e, AxRange range) override {
    AtspiText* t = textOf(e);
    if (!t) return AxResult<std::u16string>::fail(AxError::kUnsupported);
    AxError err = AxError::kOk;
    auto text = fullText(t, &err);
    g_object_unref(t);
    if (!text) return AxResult<std::u16string>::fail(err);
    const int64_t n = static_cast<int64_t>(text->units.size());
    // A range that does not fit is refused, not cut short: with 5 units, {3, 3} fails while {5, 0}
    // gives an empty string.
    if (range.location < 0 || range.length < 0 || range.location + range.length > n)
      return AxResult<std::u16string>::fail(AxError::kUnsupported);
    return AxResult<std::u16string>::of(text->units.substr(static_cast<size_t>(range.location),
                                                           static_cast<size_t>(range.length)));
  }

  AxResult<AxRect> bounds(const Element& e, AxRange range) override {
    AtspiText* t = textOf(e);
    if (!t) return AxResult<AxRect>::fail(AxError::kUnsupported);
    AxError err = AxError::kOk;
    auto text = fullText(t, &err);
    // The result starts as a failure and is replaced only by a rectangle with some height, so an
    // element that answers with an empty one counts as unsupported.
    AxResult<AxRect> out = AxResult<AxRect>::fail(err == AxError::kOk ? AxError::kUnsupported : err);
    if (text) {
      GError* error = nullptr;
      gint s = static_cast<gint>(text->toChars(range.location));
      gint end = static_cast<gint>(text->toChars(range.location + range.length));
      // An empty range has no extents of its own, so the character at that position is measured
      // instead.
      AtspiRect* r = end > s ? atspi_text_get_range_extents(t, s, end, ATSPI_COORD_TYPE_SCREEN, &error)
                             : atspi_text_get_character_extents(t, s, ATSPI_COORD_TYPE_SCREEN, &error);
      err = mapError(error);
      if (err != AxError::kOk) out = AxResult<AxRect>::fail(err);
      else if (r && r->height > 0)
        out = AxResult<AxRect>::of({double(r->x), double(r->y), double(r->width), double(r->height)});
      if (r) g_free(r);
    }
    g_object_unref(t);
    return out;
  }

  AxError setSelection(const Element& e, AxRange range) override {
    AtspiText* t = textOf(e);
    if (!t) return AxError::kUnsupported;
    AxError err = AxError::kOk;
    auto text = fullText(t, &err);
    if (text) {
      GError* error = nullptr;
      gint s = static_cast<gint>(text->toChars(range.location));
      gint end = static_cast<gint>(text->toChars(range.location + range.length));
      // An empty range only moves the caret; any other replaces selection 0.
      gboolean ok = range.length == 0 ? atspi_text_set_caret_offset(t, s, &error)
                                      : atspi_text_set_selection(t, 0, s, end, &error);
      // Selection 0 may not exist yet, in which case setting it can be refused without an error; a
      // new one is then added.
      if (range.length != 0 && !error && !ok) ok = atspi_text_add_selection(t, s, end, &error);
      err = mapError(error);
      if (err == AxError::kOk && !ok) err = AxError::kFailure;
    }
    g_object_unref(t);
    return err;
  }

  AxError insert(const Element& e, const std::u16string& word) override {
    AtspiAccessible* a = raw(e);
    if (!a) return AxError::kUnsupported;
    // The word replaces the current selection, or goes in at the caret when nothing is selected.
    auto sel = selection(e);
    if (!sel.ok()) return sel.error == AxError::kOk ? AxError::kUnsupported : sel.error;
    AtspiEditableText* edit = atspi_accessible_get_editable_text_iface(a);
    AtspiText* t = textOf(e);
    if (!edit || !t) {
      // Either interface may be the missing one, so whichever was obtained is released.
      if (edit) g_object_unref(edit);
      if (t) g_object_unref(t);
      return AxError::kUnsupported;
    }
    AxError err = AxError::kOk;
    auto text = fullText(t, &err);
    if (text) {
      GError* error = nullptr;
      gint s = static_cast<gint>(text->toChars(sel.value->location));
      gint end = static_cast<gint>(text->toChars(sel.value->location + sel.value->length));
      gboolean ok = TRUE;
      // With characters 2 to 5 selected, three characters are deleted and the word goes in at 2.
      // The start stays valid because the deletion only removes what follows it.
      if (end > s) ok = atspi_editable_text_delete_text(edit, s, end, &error);
      err = mapError(error);
      if (err == AxError::kOk && ok) {
        const std::string utf8 = toUtf8(word);
        // The position is counted in characters, the length in UTF-8 bytes.
        ok = atspi_editable_text_insert_text(edit, s, utf8.c_str(), static_cast<gint>(utf8.size()),
                                             &error);
        err = mapError(error);
      }
      if (err == AxError::kOk && !ok) err = AxError::kFailure;
    }
    g_object_unref(edit);
    g_object_unref(t);
    return err;
  }

  uint64_t watch(int64_t pid, Listener listener) override {
    // Tokens start at 1, so 0 tells the caller that nothing was registered. A pid of 0 or less
    // hears every application.
    if (!init()) return 0;
    std::lock_guard<std::mutex> lock(mutex_);
    const uint64_t token = ++nextToken_;
    watchers_[token] = {pid, std::move(listener)};
    return token;
  }

  void unwatch(uint64_t token) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // An unknown token, 0 included, removes nothing.
    watchers_.erase(token);
  }

 private:
  struct Watcher {
    int64_t pid;
    Listener listener;
  };

  // libatspi is not thread-safe: it is started, called and dispatched on the worker only.
  bool init() {
    // Refuses before initialized_ is set, so a call from the wrong thread does not use up the
    // single attempt to start.
    if (!worker().onWorker()) return false;
    if (initialized_) return ready_;
    initialized_ = true;
    if (!g_getenv("DBUS_SESSION_BUS_ADDRESS")) return ready_ = false;
    // Must come before atspi_init, which may already open connections that the hook has to put on
    // the worker's context.
    g_atspi_started = true;
    // 2: no accessibility bus. Any later call would then end the process (libatspi's
    // g_error), so nothing is called at all.
    const int started = atspi_init();
    if (started != 0 && started != 1) return ready_ = false;
    atspi_set_main_context(workerContext());
    atspi_set_timeout(kCallTimeoutMs, 1000);
    // The listener gets a bare pointer to this provider, which therefore has to outlive it.
    listener_ = atspi_event_listener_new(&AtspiProvider::onEvent, this, nullptr);
    for (const char* type : {"object:state-changed:focused", "object:text-caret-moved",
                             "object:text-selection-changed"})
      atspi_event_listener_register(listener_, type, nullptr);
    return ready_ = true;
  }

  static void onEvent(AtspiEvent* event, void* data) {
    auto* self = static_cast<AtspiProvider*>(data);
    // This callback owns the event, so every way out of it frees the event.
    if (!event->source) {
      g_boxed_free(ATSPI_TYPE_EVENT, event);
      return;
    }
    const bool focus = std::strcmp(event->type, "object:state-changed:focused") == 0;
    // A detail of 0 means focus was lost. It is ignored, and focused_ stays until another object
    // gains focus.
    if (focus && event->detail1 == 0) {
      g_boxed_free(ATSPI_TYPE_EVENT, event);
      return;
    }
    GError* error = nullptr;
    guint pid = atspi_accessible_get_process_id(event->source, &error);
    if (error) {
      g_error_free(error);
      g_boxed_free(ATSPI_TYPE_EVENT, event);
      return;
    }
    // Takes its own reference to the source, so the element stays valid after the event is freed.
    Element source = std::make_shared<AtspiElement>(event->source);
    std::vector<Listener> targets;
    {
      std::lock_guard<std::mutex> lock(self->mutex_);
      if (focus) {
        // The old reference is dropped before the new one is stored, so focused_ holds exactly
        // one. Caret and selection events leave it alone.
        if (self->focused_) g_object_unref(self->focused_);
        self->focused_ = static_cast<AtspiAccessible*>(g_object_ref(event->source));
        self->focusedPid_ = pid;
      }
      for (auto& [token, w] : self->watchers_)
        if (w.pid <= 0 || w.pid == static_cast<int64_t>(pid)) targets.push_back(w.listener);
    }
    g_boxed_free(ATSPI_TYPE_EVENT, event);
    // Listeners are copied under the lock and called after it is released, so one may call watch
    // or unwatch without blocking on the mutex.
    for (auto& l : targets) l(focus ? AxEvent::kFocusChanged : AxEvent::kSelectionChanged, source);
  }

  // Before any focus event was seen: the focused object of the application (of any, for pid
  // 0), looked for
  // through its showing children, a bounded number of calls.
  AtspiAccessible* search(int64_t pid) {
    AtspiAccessible* desktop = atspi_get_desktop(0);
    if (!desktop) return nullptr;
    AtspiAccessible* found = nullptr;
    // Shared by all applications: each child fetched costs one, so one large tree can use up what
    // the later applications would have had.
    int budget = 400;
    GError* error = nullptr;
    gint apps = atspi_accessible_get_child_count(desktop, &error);
    if (error) g_clear_error(&error);
    for (gint i = 0; i < apps && !found && budget > 0; ++i) {
      AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, &error);
      --budget;
      if (error) g_clear_error(&error);
      if (!app) continue;
      guint owner = atspi_accessible_get_process_id(app, &error);
      // An application whose process cannot be told is skipped. GLib wants a null error on entry,
      // so the variable is cleared before each reuse.
      if (error) g_clear_error(&error);
      else if (pid <= 0 || static_cast<int64_t>(owner) == pid) found = walk(app, &budget, 0);
      g_object_unref(app);
    }
    g_object_unref(desktop);
    return found;
  }

  AtspiAccessible* walk(AtspiAccessible* node, int* budget, int depth) {
    if (depth > 24 || *budget <= 0) return nullptr;
    AtspiStateSet* states = atspi_accessible_get_state_set(node);
    bool focused = false, showing = true;
    if (states) {
      focused = atspi_state_set_contains(states, ATSPI_STATE_FOCUSED);
      // The application's own node is searched even if it does not report itself as showing; below
      // it, hidden nodes are skipped with all their children.
      showing = depth == 0 || atspi_state_set_contains(states, ATSPI_STATE_SHOWING);
      g_object_unref(states);
    }
    // The extra reference belongs to the caller and survives the release of this node as the
    // recursion unwinds.
    if (focused) return static_cast<AtspiAccessible*>(g_object_ref(node));
    if (!showing) return nullptr;
    GError* error = nullptr;
    gint n = atspi_accessible_get_child_count(node, &error);
    if (error) {
      g_error_free(error);
      return nullptr;
    }
    for (gint i = 0; i < n && *budget > 0; ++i) {
      --*budget;
      AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, &error);
      if (error) g_clear_error(&error);
      if (!child) continue;
      AtspiAccessible* r = walk(child, budget, depth + 1);
      g_object_unref(child);
      if (r) return r;
    }
    return nullptr;
  }

  // The caller owns the returned reference. Null when the element is not from this provider or has
  // no text interface.
  AtspiText* textOf(const Element& e) {
    AtspiAccessible* a = raw(e);
    return a ? atspi_accessible_get_text_iface(a) : nullptr;
  }

  // On failure `err` is never kOk, so callers can pass it on as it is. The reference to `t` stays
  // with the caller.
  std::optional<Text> fullText(AtspiText* t, AxError* err) {
    GError* error = nullptr;
    gint n = atspi_text_get_character_count(t, &error);
    *err = mapError(error);
    if (*err != AxError::kOk) return std::nullopt;
    if (n < 0 || n > kMaxChars) {
      *err = AxError::kUnsupported;
      return std::nullopt;
    }
    gchar* s = atspi_text_get_text(t, 0, n, &error);
    *err = mapError(error);
    if (*err != AxError::kOk || !s) {
      if (s) g_free(s);
      if (*err == AxError::kOk) *err = AxError::kUnsupported;
      return std::nullopt;
    }
    Text text;
    for (const gchar* p = s; *p; p = g_utf8_next_char(p)) {
      text.at.push_back(static_cast<int64_t>(text.units.size()));
      // The text arrives as UTF-8 and is split by hand, so that one `at` entry is made for each
      // character, not for each unit.
      gunichar c = g_utf8_get_char(p);
      if (c >= 0x10000) {
        // U+1F600 leaves 0xF600: the upper ten bits give 0xD83D, the lower ten 0xDE00.
        c -= 0x10000;
        text.units.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
        text.units.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
      } else {
        text.units.push_back(static_cast<char16_t>(c));
      }
    }
    text.at.push_back(static_cast<int64_t>(text.units.size()));
    g_free(s);
    return text;
  }

  // Tells that a start was tried; ready_ keeps how it ended. A failed start is not tried again.
  bool initialized_ = false;
  bool ready_ = false;
  AtspiEventListener* listener_ = nullptr;
  // Guards the focus, the token counter and the watchers, because unwatch may be called off the
  // worker while an event is handled there.
  std::mutex mutex_;
  AtspiAccessible* focused_ = nullptr;
  int64_t focusedPid_ = 0;
  uint64_t nextToken_ = 0;
  std::map<uint64_t, Watcher> watchers_;
};

}  // namespace

Provider& atspiProvider() {
  // Created on first use and never deleted, so the pointer held by the event listener stays valid
  // until the process ends.
  static AtspiProvider* p = new AtspiProvider();
  return *p;
}

}  // namespace zavo::platform::ax
#endif
