#include "platform/imk/ibus/ibus_backend.h"

#include <fcntl.h>
#include <ibus.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "platform/imk/host_focus.h"
#include "platform/imk/ibus_keys.h"
#include "platform/log/log.h"
#include "platform/runtime/loop.h"

namespace zavo::platform {
class EngineBridge;
}

// The engine type: an IBusEngine whose signals go to its bridge.
struct ZavoIBusEngine {
  IBusEngine parent;
  zavo::platform::EngineBridge* bridge;
};
struct ZavoIBusEngineClass {
  IBusEngineClass parent;
};
G_DEFINE_TYPE(ZavoIBusEngine, zavo_ibus_engine, IBUS_TYPE_ENGINE)

namespace zavo::platform {
namespace {

// Converts a UTF-16 offset of `text` into a character (scalar) offset, as IBus counts.
guint charOffset(const std::string& text, int64_t utf16) {
  int64_t units = 0;
  guint chars = 0;
  for (size_t i = 0; i < text.size() && units < utf16;) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    units += len == 4 ? 2 : 1;
    i += len;
    ++chars;
  }
  return chars;
}

// Screen coordinates from IBus are integers; keep them within what X11 can address.
double clampCoordinate(double v) { return std::clamp<double>(v, -32768, 32767); }
double clampExtent(double v) { return std::clamp<double>(v, 0, 32767); }

// XIM clients give a point: the spot where the caret's line has its baseline, or, with no
// spot, the bottom left corner of their window. A location of no size is read as a caret of
// a usual line's height standing on that point, since a point places no panel.
constexpr double kSpotLineHeight = 16;

// The caret rectangle of an IBus cursor location (y down from the top of the screen).
Rect cursorRectangle(int x, int y, int width, int height) {
  double top = y;
  double h = height;
  if (width <= 0 && height <= 0) {
    top -= kSpotLineHeight;
    h = kSpotLineHeight;
  }
  return {clampCoordinate(x), clampCoordinate(top), clampExtent(width), clampExtent(h)};
}

// IBus counts y down from the top of the screen; the panel's rectangles count it up from the
// bottom of the primary screen.
Rect panelRectangle(Rect r) {
  if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
    if (QScreen* screen = app->primaryScreen()) {
      QRect g = screen->geometry();
      r.y = g.y() + g.height() - r.y - r.height;
    }
  return r;
}

// Where in the focused window (from its top left corner, y down) an XIM client's point stands:
// a caret, or, for a client that gives no spot (the point is the window's bottom left corner),
// the whole window, so that the panel opens beside the window and not over it.
struct InWindow {
  Rect caret;
  bool whole = false;
};

// How far from the window's corner a point still counts as the corner: the front end takes the
// client's own window, which may sit inside the focused one by a border's width.
constexpr double kCornerSlack = 4;

// The daemon holds this location for a context that never gave one, and passes it on.
bool givesNoLocation(int x, int y, int width, int height) {
  return x == 0 && y == 0 && width == 0 && height == 0;
}

// For the desktop tests of typing order only: with ZAVO_KEY_TRACE naming a file, one line per
// key answered (its order number, keyval, state, handled or passed on, and how long it took),
// per key dropped as late ("late") and per commit (its text) is appended to that file (made 0600). The
// file holds what was typed: nothing is written unless whoever starts the engine sets it, and
// a key typed in a password or PIN field has "-" for its keyval.
class KeyTrace {
 public:
  static KeyTrace* get() {
    static KeyTrace* trace = open();
    return trace;
  }
  void key(uint64_t number, std::optional<guint> keyval, guint state, bool handled,
           std::chrono::steady_clock::duration took) {
    char value[16] = "-";
    if (keyval) std::snprintf(value, sizeof value, "0x%x", *keyval);
    char line[96];
    std::snprintf(line, sizeof line, "key %llu %s 0x%x %s %lldms\n",
                  static_cast<unsigned long long>(number), value, state,
                  handled ? "handled" : "passed",
                  static_cast<long long>(
                      std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    put(line);
  }
  // Read on the connection's worker thread, where the field is not known: no keyval.
  void late() { put("late\n"); }
  void commit(const std::string& text) { put("commit " + text + "\n"); }

 private:
  explicit KeyTrace(int fd) : fd_(fd) {}
  static KeyTrace* open() {
    const char* path = std::getenv("ZAVO_KEY_TRACE");
    if (!path || !*path) return nullptr;
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
        fchmod(fd, 0600) != 0) {
      ::close(fd);
      return nullptr;
    }
    return new KeyTrace(fd);
  }
  // One write per line: lines from the connection's worker thread stay whole.
  void put(const std::string& line) { (void)!::write(fd_, line.data(), line.size()); }

  int fd_;
};

// The daemon waits a while for the engine's answer to a key and then passes the key on to the
// program itself. A server that was stopped (or not scheduled) finds those keys queued when it
// wakes; acting on them would type them a second time. A watch thread ticks while the process
// runs, and a gap past kLateKey in its ticks is a stall. What each message waited is told by
// where it stood: one read before the watch saw the wake, or in the unbroken run of messages
// read from the wake until the socket is found empty, was queued through the stall; one read
// once the socket was empty after the wake arrived after it and never waited. A key that
// waited past kLateKey is answered as not handled without acting on it. Keys the daemon still
// waited for then reach the program as typed, after the ones it passed on.
class StallWatch {
 public:
  static constexpr auto kTick = std::chrono::milliseconds(50);
  static constexpr auto kLateKey = std::chrono::milliseconds(1000);
  // The worker may read a message from the socket just before the watch looks at it on waking:
  // a message read this soon after the wake counts as queued.
  static constexpr auto kWakeSlack = std::chrono::milliseconds(20);

  // Lives as long as the process: the connection's worker thread may still run a filter that
  // was just removed.
  static StallWatch& shared() {
    static StallWatch* watch = new StallWatch;
    return *watch;
  }

  // The socket of the connection the daemon's keys come on (-1: none).
  void watchSocket(int fd) { socket_ = fd; }

  // Called on the connection's worker thread for every message read from `fd`, in order: how
  // long this one may have waited in a stalled process (zero when it came after the stall).
  std::chrono::nanoseconds waitOf(int fd) {
    const int64_t now = clock();
    std::lock_guard lock(mutex_);
    int64_t waited = 0;
    const int64_t tick = lastTick_.load();
    if (now - tick > nanos(kLateKey)) {
      // Woke before the watch did: it was queued through the stall that began at `tick`.
      backlog_ = true;
      backlogFrom_ = tick;
      waited = now - tick;
    } else if (gaps_ != seenGaps_) {
      // The first message since the watch saw a wake.
      seenGaps_ = gaps_;
      backlog_ = (backlog_ && backlogFrom_ == gapStart_) || queuedAtWake_ ||
                 now - gapEnd_ < nanos(kWakeSlack);
      backlogFrom_ = gapStart_;
      if (backlog_) waited = gapEnd_ - gapStart_;
    } else if (backlog_) {
      waited = gapEnd_ > backlogFrom_ ? gapEnd_ - backlogFrom_ : now - backlogFrom_;
    }
    if (backlog_ && unread(fd) == 0) backlog_ = false;  // what comes next came after the wake
    return std::chrono::nanoseconds(waited);
  }

 private:
  StallWatch() : lastTick_(clock()) {
    std::thread([this] {
      for (;;) {
        std::this_thread::sleep_for(kTick);
        const int64_t now = clock();
        const int64_t last = lastTick_.load();
        if (now - last > nanos(kLateKey)) {
          std::lock_guard lock(mutex_);
          gapStart_ = last;
          gapEnd_ = now;
          queuedAtWake_ = unread(socket_.load()) > 0;
          ++gaps_;
        }
        lastTick_ = now;
      }
    }).detach();
  }
  static int64_t clock() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  static constexpr int64_t nanos(std::chrono::nanoseconds d) { return d.count(); }
  // Bytes the kernel holds for the socket, not yet read (0 when unknown).
  static int unread(int fd) {
    int bytes = 0;
    if (fd < 0 || ioctl(fd, FIONREAD, &bytes) != 0) return 0;
    return bytes;
  }

  std::atomic<int64_t> lastTick_;
  std::atomic<int> socket_{-1};
  std::mutex mutex_;  // guards what follows
  uint64_t gaps_ = 0;  // stalls seen by the watch
  int64_t gapStart_ = 0, gapEnd_ = 0;
  bool queuedAtWake_ = false;
  // The worker's side: messages read are still those queued through the stall from `backlogFrom_`.
  uint64_t seenGaps_ = 0;
  bool backlog_ = false;
  int64_t backlogFrom_ = 0;
};

// The time each key reached the process, noted as the connection's worker reads it: the loop
// that handles keys may be held up (by the core, at the end of a deploy) while the user types on,
// and a Shift tap is timed by when its keys came.
class KeyArrivals {
 public:
  static KeyArrivals& shared() {
    static KeyArrivals* arrivals = new KeyArrivals;  // the worker may read as the process ends
    return *arrivals;
  }
  // On the worker thread, in the order the keys are read.
  void note(guint keyval, guint keycode, guint state) {
    if (!has_main_loop()) return;
    const double at = std::chrono::duration<double>(main_loop().now()).count();
    std::lock_guard lock(mutex_);
    if (keys_.size() >= kLimit) keys_.pop_front();
    keys_.push_back({keyval, keycode, state, at});
  }
  // On the loop, as a key is handled: when it came. Keys noted before it that never reached
  // the engine (its object gone) are dropped with it, and so are those noted long ago.
  std::optional<double> take(guint keyval, guint keycode, guint state) {
    const double now = has_main_loop() ? std::chrono::duration<double>(main_loop().now()).count() : 0;
    std::lock_guard lock(mutex_);
    while (!keys_.empty() && now - keys_.front().at > kKept) keys_.pop_front();
    auto it = std::find_if(keys_.begin(), keys_.end(), [&](const Key& k) {
      return k.keyval == keyval && k.keycode == keycode && k.state == state;
    });
    if (it == keys_.end()) return std::nullopt;
    const double at = it->at;
    keys_.erase(keys_.begin(), std::next(it));
    return at;
  }
  size_t waiting() {
    std::lock_guard lock(mutex_);
    return keys_.size();
  }

 private:
  static constexpr size_t kLimit = 256;
  static constexpr double kKept = 30;  // seconds
  struct Key {
    guint keyval, keycode, state;
    double at;
  };
  std::mutex mutex_;
  std::deque<Key> keys_;
};

// The file descriptor under a connection's stream, or -1.
int socketOf(GDBusConnection* connection) {
  GIOStream* stream = g_dbus_connection_get_stream(connection);
  if (!G_IS_SOCKET_CONNECTION(stream)) return -1;
  return g_socket_get_fd(g_socket_connection_get_socket(G_SOCKET_CONNECTION(stream)));
}

// Runs on the connection's worker thread for every message that arrives: a late key is
// answered here and never reaches the engine.
GDBusMessage* dropLateKeys(GDBusConnection* connection, GDBusMessage* message, gboolean incoming,
                           gpointer) {
  if (!incoming) return message;
  // Every message read counts: the run of those queued through a stall ends with the last.
  const auto waited = StallWatch::shared().waitOf(socketOf(connection));
  if (g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL ||
      g_strcmp0(g_dbus_message_get_member(message), "ProcessKeyEvent") != 0 ||
      g_strcmp0(g_dbus_message_get_interface(message), IBUS_INTERFACE_ENGINE) != 0)
    return message;
  if (waited <= StallWatch::kLateKey) {
    GVariant* body = g_dbus_message_get_body(message);
    if (body && g_variant_is_of_type(body, G_VARIANT_TYPE("(uuu)"))) {
      guint keyval = 0, keycode = 0, state = 0;
      g_variant_get(body, "(uuu)", &keyval, &keycode, &state);
      KeyArrivals::shared().note(keyval, keycode, state);
    }
    return message;
  }
  if (KeyTrace* trace = KeyTrace::get()) trace->late();
  static const Logger log("ibus", "keys");
  log.info("a key read after a stall of %lld ms is passed on, not acted on",
           static_cast<long long>(
               std::chrono::duration_cast<std::chrono::milliseconds>(waited).count()));
  GDBusMessage* reply = g_dbus_message_new_method_reply(message);
  g_dbus_message_set_body(reply, g_variant_new("(b)", FALSE));
  g_dbus_connection_send_message(connection, reply, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr,
                                 nullptr);
  g_object_unref(reply);
  g_object_unref(message);
  return nullptr;
}

}  // namespace

// The focused text field of one IBus input context, as a text client.
class IBusClient : public TextClient, public std::enable_shared_from_this<IBusClient> {
 public:
  explicit IBusClient(IBusEngine* engine) : engine_(engine) {}
  ~IBusClient() override {
    if (lastText_) g_object_unref(lastText_);
  }

  std::optional<std::string> bundleIdentifier() const override { return program; }
  bool secureInput() const override { return secure; }

  void insertText(const std::string& text, TextRange) override {
    if (!engine_) return;
    // The inserted text replaces the marked text, which IBus keeps showing until told.
    if (markedLength_ > 0) updatePreedit(ibus_text_new_from_string(""), 0, false);
    markedLength_ = 0;
    if (KeyTrace* trace = KeyTrace::get()) trace->commit(text);
    ibus_engine_commit_text(engine_, ibus_text_new_from_string(text.c_str()));
  }

  void setMarkedText(const MarkedText& marked, TextRange selection, TextRange) override {
    if (!engine_) return;
    // Qt's input context commits the preedit text it holds when its window moves the focus to
    // another widget or the caret elsewhere: it is given the text a commit gives, never the
    // letters typed.
    if (commitsPreedit && marked.committed && !marked.committed->empty()) {
      IBusText* text = ibus_text_new_from_string(marked.committed->c_str());
      const guint length = ibus_text_get_length(text);
      ibus_text_append_attribute(text, IBUS_ATTR_TYPE_UNDERLINE, IBUS_ATTR_UNDERLINE_SINGLE, 0,
                                 length);
      markedLength_ = length;
      updatePreedit(text, length, true);
      return;
    }
    IBusText* text = ibus_text_new_from_string(marked.text.c_str());
    for (const MarkRun& run : marked.runs) {
      guint start = charOffset(marked.text, run.location);
      guint end = charOffset(marked.text, run.location + run.length);
      guint value = run.style == MarkStyle::kThickUnderline ? IBUS_ATTR_UNDERLINE_DOUBLE
                                                            : IBUS_ATTR_UNDERLINE_SINGLE;
      ibus_text_append_attribute(text, IBUS_ATTR_TYPE_UNDERLINE, value, start, end);
    }
    const bool composing = !marked.text.empty();
    markedLength_ = composing ? static_cast<int64_t>(ibus_text_get_length(text)) : 0;
    // A client that shows no preedit text (XIM's over-the-spot style) has the letters in the
    // panel's line: IBus's own strip would show them a second time.
    const bool visible = composing && (engine_->client_capabilities & IBUS_CAP_PREEDIT_TEXT);
    updatePreedit(text, charOffset(marked.text, selection.location), visible);
  }

  Rect lineHeightRectangle(int64_t) const override { return caret(); }
  Rect firstRectForCharacterRange(TextRange) const override { return caret(); }

  // The caret IBus located, else, for a client without one, the focused window's frame. An
  // empty rectangle places no panel. An XIM client's point was taken against its window where
  // the window stood then, and is not given again when the window moves (xterm): it is placed
  // where the window is now.
  Rect caret() const {
    if (cursorInWindow && focusedWindow)
      if (std::optional<Rect> w = focusedWindow()) {
        if (cursorInWindow->whole) return panelRectangle(*w);
        const Rect& c = cursorInWindow->caret;
        return panelRectangle({w->x + c.x, w->y + c.y, c.width, c.height});
      }
    if (cursor) return *cursor;
    if (focusedWindow)
      if (std::optional<Rect> w = focusedWindow()) return panelRectangle(*w);
    return {};
  }

  // Qt is given what a commit would insert; a client without preedit text (XIM's over-the-spot
  // style) leaves the preedit to IBus's panel, where there is one.
  bool showsMarkedText() const override {
    return !commitsPreedit && engine_ && (engine_->client_capabilities & IBUS_CAP_PREEDIT_TEXT);
  }

  void detach() {
    engine_ = nullptr;
    focused = false;
  }
  bool holdsMarkedText() const { return markedLength_ > 0; }
  IBusEngine* engine() const { return engine_; }

  std::optional<std::string> program;
  // The client's toolkit, as the daemon names it ("gtk3-im", "xim", ...).
  std::string toolkit;
  // The client commits its preedit text itself when its focus moves (Qt's input context).
  bool commitsPreedit = false;
  bool secure = false;
  // In the panel's coordinates; none while IBus has given no location for the context.
  std::optional<Rect> cursor;
  // For a point location: where in the focused window it stands.
  std::optional<InWindow> cursorInWindow;
  // The last point this context's client gave, as the daemon passes it again at each focus,
  // and where in its window it stood then.
  std::optional<std::pair<int, int>> lastPoint;
  std::optional<InWindow> lastPointInWindow;
  std::function<std::optional<Rect>()> focusedWindow;
  // The engine serves this context now: set at its focus, cleared before its focus leaves.
  bool focused = false;

 private:
  // An XIM client (the X library's, under GTK's XIM module) holds back a preedit callback that
  // reaches it while it runs the one before (GTK asks the XIM server for the caret's spot from
  // within its draw) and runs it only once the next arrives: under load the last preedit of a
  // burst of keys stays unseen. Once the burst rests the last one is sent again, which makes
  // the client run the one it holds.
  static constexpr std::array<Millis, 2> kSettle{Millis(400), Millis(2000)};

  // Cleared, not committed, when the client loses focus: the controller commits itself.
  void updatePreedit(IBusText* text, guint cursor, bool visible) {
    // The daemon's XIM front end names its contexts "xim".
    const bool settles = focused && has_main_loop() && toolkit == "xim" &&
                         (engine_->client_capabilities & IBUS_CAP_PREEDIT_TEXT);
    if (settles) g_object_ref_sink(text);
    ibus_engine_update_preedit_text_with_mode(engine_, text, cursor, visible,
                                              IBUS_ENGINE_PREEDIT_CLEAR);
    const uint64_t mine = ++settle_;
    if (lastText_) g_object_unref(lastText_);
    lastText_ = nullptr;
    if (!settles) return;
    lastText_ = text;
    lastCursor_ = cursor;
    lastVisible_ = visible;
    std::weak_ptr<IBusClient> weak = weak_from_this();
    for (Millis delay : kSettle)
      main_loop().post_after(delay, [weak, mine] {
        if (auto self = weak.lock()) self->settle(mine);
      });
  }

  void settle(uint64_t mine) {
    if (mine != settle_ || !engine_ || !focused || !lastText_) return;
    if (lastVisible_) {
      ibus_engine_update_preedit_text_with_mode(engine_, lastText_, lastCursor_, TRUE,
                                                IBUS_ENGINE_PREEDIT_CLEAR);
      return;
    }
    // Hidden again with nothing shown, the server sends the client nothing: shown empty first.
    ibus_engine_update_preedit_text_with_mode(engine_, ibus_text_new_from_string(""), 0, TRUE,
                                              IBUS_ENGINE_PREEDIT_CLEAR);
    ibus_engine_update_preedit_text_with_mode(engine_, lastText_, lastCursor_, FALSE,
                                              IBUS_ENGINE_PREEDIT_CLEAR);
  }

  IBusEngine* engine_;
  int64_t markedLength_ = 0;
  uint64_t settle_ = 0;  // the last preedit sent; a settle for an older one does nothing
  IBusText* lastText_ = nullptr;
  guint lastCursor_ = 0;
  bool lastVisible_ = false;
};

// IBus moves one engine between the input contexts that get the focus, and names each
// context by its object path: every context gets its own client and controller, so that each
// text field keeps its own session. Controllers of contexts not focused for long are closed.
class EngineBridge {
 public:
  static constexpr size_t kClientLimit = 16;

  EngineBridge(IBusEngine* engine, ImkServer::Factory factory, std::string prefix,
               std::function<std::optional<Rect>()> focusedWindow)
      : engine_(engine),
        factory_(std::move(factory)),
        prefix_(std::move(prefix)),
        focusedWindow_(std::move(focusedWindow)) {}

  ~EngineBridge() {
    for (auto& [path, entry] : clients_) {
      entry.controller->inputControllerWillClose();
      entry.client->detach();
    }
  }

  // Makes the context with this path the current one.
  void select(const std::string& path) {
    auto it = clients_.find(path);
    if (it == clients_.end()) {
      std::shared_ptr<ImkController> made;
      if (factory_) made = factory_(prefix_ + path);
      if (!made) made = std::make_shared<ImkController>(prefix_ + path);
      it = clients_.emplace(path, Entry{std::make_shared<IBusClient>(engine_), std::move(made), 0})
               .first;
      evict(path);
    }
    it->second.used = ++clock_;
    client = it->second.client;
    controller = it->second.controller;
    client->secure = secure;
    client->focusedWindow = focusedWindow_;
    // The daemon passes on a context's location at its focus only when it differs from the
    // last one the engine got.
    client->cursor = cursor;
    client->cursorInWindow = cursorInWindow;
  }

  // Where the point (x, y) (y down), the caret `r` stands on, lies in the focused window.
  std::optional<InWindow> inFocusedWindow(int x, int y, const Rect& r) const {
    if (!focusedWindow_) return std::nullopt;
    std::optional<Rect> w = focusedWindow_();
    if (!w) return std::nullopt;
    const bool corner = std::abs(x - w->x) <= kCornerSlack &&
                        std::abs(y - (w->y + w->height)) <= kCornerSlack;
    return InWindow{{r.x - w->x, r.y - w->y, r.width, r.height}, corner};
  }

  void registerMenu() {
    IBusEngine* engine = client ? client->engine() : nullptr;
    if (!engine || !controller) return;
    IBusPropList* list = ibus_prop_list_new();
    int index = 0;
    for (const MenuItem& item : controller->menu()) {
      ++index;
      std::string key = item.separator      ? "separator-" + std::to_string(index)
                        : item.action.empty() ? "item-" + std::to_string(index)
                                              : item.action;
      IBusProperty* prop = ibus_property_new(
          key.c_str(), item.separator ? PROP_TYPE_SEPARATOR : PROP_TYPE_NORMAL,
          ibus_text_new_from_string(item.title.c_str()), nullptr, nullptr,
          item.enabled && !item.action.empty(), TRUE, PROP_STATE_UNCHECKED, nullptr);
      ibus_prop_list_append(list, prop);
    }
    ibus_engine_register_properties(engine, list);
  }

  size_t clientCount() const { return clients_.size(); }

  // The current context's client and controller.
  std::shared_ptr<IBusClient> client;
  std::shared_ptr<ImkController> controller;
  // What IBus last said of the focused context.
  bool secure = false;
  std::optional<Rect> cursor;
  std::optional<InWindow> cursorInWindow;
  IBusKeyMapper keys;
  bool focused = false;
  bool pendingFocus = false;

 private:
  struct Entry {
    std::shared_ptr<IBusClient> client;
    std::shared_ptr<ImkController> controller;
    uint64_t used;
  };

  void evict(const std::string& keep) {
    while (clients_.size() > kClientLimit) {
      auto oldest = clients_.end();
      for (auto it = clients_.begin(); it != clients_.end(); ++it)
        if (it->first != keep && (oldest == clients_.end() || it->second.used < oldest->second.used))
          oldest = it;
      if (oldest == clients_.end()) return;
      oldest->second.controller->inputControllerWillClose();
      oldest->second.client->detach();
      clients_.erase(oldest);
    }
  }

  IBusEngine* engine_;
  ImkServer::Factory factory_;
  std::string prefix_;
  std::function<std::optional<Rect>()> focusedWindow_;
  std::map<std::string, Entry> clients_;
  uint64_t clock_ = 0;
};

class IBusBackend::Impl {
 public:
  Options options;
  ImkServer::Factory factory;
  IBusBus* bus = nullptr;
  IBusFactory* ibusFactory = nullptr;
  GDBusConnection* filtered = nullptr;  // the connection that drops late keys
  guint filter = 0;
  size_t engines = 0;
  uint64_t created = 0;
};

namespace {

IBusBackend::Impl* g_backend = nullptr;

EngineBridge* bridgeOf(IBusEngine* engine) {
  return reinterpret_cast<ZavoIBusEngine*>(engine)->bridge;
}

}  // namespace
}  // namespace zavo::platform

using zavo::platform::EngineBridge;
using zavo::platform::bridgeOf;

static gboolean answer_key_event(IBusEngine* engine, guint keyval, guint keycode, guint state) {
  const std::optional<double> received =
      zavo::platform::KeyArrivals::shared().take(keyval, keycode, state);
  EngineBridge* b = bridgeOf(engine);
  if (!b || !b->controller) return FALSE;
  // GTK's XIM module sends the key event Xlib makes for each commit back through the XIM
  // server, with no key symbol: it is a commit coming back, not a key, and taken as one it
  // reads as an edit of the program's text made elsewhere.
  if (keyval == 0) return FALSE;
  auto event = b->keys.map(keyval, keycode, state, ibus_keyval_to_unicode(keyval));
  if (!event) return FALSE;
  event->received = received;
  bool consumed = b->controller->handle(*event, b->client);
  // A modifier tap may have switched the mode the menu shows.
  if (event->type == zavo::platform::InputEvent::kFlagsChanged) b->registerMenu();
  return consumed ? TRUE : FALSE;
}

static gboolean zavo_engine_process_key_event(IBusEngine* engine, guint keyval, guint keycode,
                                              guint state) {
  zavo::platform::KeyTrace* trace = zavo::platform::KeyTrace::get();
  if (!trace) return answer_key_event(engine, keyval, keycode, state);
  // Numbered as read: a line out of order is a key answered while another was in hand.
  static uint64_t read = 0;
  const uint64_t number = ++read;
  EngineBridge* b = bridgeOf(engine);
  const bool secret = b && (b->secure || (b->client && b->client->secureInput()));
  const auto start = std::chrono::steady_clock::now();
  const gboolean handled = answer_key_event(engine, keyval, keycode, state);
  trace->key(number, secret ? std::nullopt : std::optional<guint>(keyval), state, handled,
             std::chrono::steady_clock::now() - start);
  return handled;
}

static void zavo_engine_focus_in_client(IBusEngine* engine, const gchar* path, const gchar* client) {
  EngineBridge* b = bridgeOf(engine);
  if (!b) return;
  b->pendingFocus = false;
  if (b->focused) return;
  // IBus moves its one engine between input contexts; with no application focused it parks
  // it on a placeholder context that has no text field.
  if (client && std::string(client) == "fake") return;
  b->select(path ? path : "");
  // Client names look like "gtk3-im:program"; the program names the host application.
  if (client && *client) {
    std::string name = client;
    auto colon = name.find(':');
    std::string program = colon == std::string::npos ? name : name.substr(colon + 1);
    if (!program.empty()) b->client->program = program;
    b->client->toolkit = name.substr(0, colon);
    b->client->commitsPreedit = name == "QIBusInputContext";
  }
  b->focused = true;
  b->client->focused = true;
  ibus_engine_hide_lookup_table(engine);
  ibus_engine_hide_auxiliary_text(engine);
  zavo::platform::HostFocus::activate({0, b->client->program});
  b->controller->activateServer(b->client);
  b->registerMenu();
}

// The daemon may announce a focus both with and without the client's name; the named one is
// preferred, the plain one counts when no named one follows at once.
static void zavo_engine_focus_in(IBusEngine* engine) {
  EngineBridge* b = bridgeOf(engine);
  if (!b || b->focused || b->pendingFocus) return;
  b->pendingFocus = true;
  g_idle_add(
      [](gpointer data) -> gboolean {
        auto* e = static_cast<IBusEngine*>(data);
        EngineBridge* bridge = bridgeOf(e);
        if (bridge && bridge->pendingFocus) zavo_engine_focus_in_client(e, nullptr, nullptr);
        g_object_unref(e);
        return G_SOURCE_REMOVE;
      },
      g_object_ref(engine));
}

static void zavo_engine_focus_in_id(IBusEngine* engine, const gchar* path, const gchar* client) {
  zavo_engine_focus_in_client(engine, path, client);
}

static void zavo_engine_focus_out(IBusEngine* engine) {
  EngineBridge* b = bridgeOf(engine);
  if (b) b->pendingFocus = false;
  if (!b || !b->controller || !b->focused) return;
  b->focused = false;
  if (b->client) b->client->focused = false;
  b->keys.reset();
  // IBus has one engine, and by the time a commit made now reaches the daemon it has moved
  // the engine to the context that took the focus: the text would land in another field or
  // another application. The composition ends without a commit, as when the client goes.
  b->controller->inputControllerWillClose();
}

static void zavo_engine_focus_out_id(IBusEngine* engine, const gchar*) { zavo_engine_focus_out(engine); }

static void zavo_engine_reset(IBusEngine* engine) {
  EngineBridge* b = bridgeOf(engine);
  if (!b || !b->controller || !b->focused || !b->client->holdsMarkedText()) return;
  // A reset comes after the client moved its caret (GTK sends it for a click in the text) or
  // kept the preedit text itself (Qt, on the way to another widget). A commit made now would
  // reach the client after that and land at the new caret or in the other widget: the
  // composition is dropped instead.
  b->controller->inputControllerWillClose();
  b->controller->activateServer(b->client);
}

static void zavo_engine_set_cursor_location(IBusEngine* engine, gint x, gint y, gint w, gint h) {
  EngineBridge* b = bridgeOf(engine);
  if (!b) return;
  b->cursor.reset();
  b->cursorInWindow.reset();
  if (!zavo::platform::givesNoLocation(x, y, w, h)) {
    const zavo::platform::Rect caret = zavo::platform::cursorRectangle(x, y, w, h);
    b->cursor = zavo::platform::panelRectangle(caret);
    // A point comes from the daemon's XIM front end, which took it against the client's window.
    if (w <= 0 && h <= 0) {
      zavo::platform::IBusClient* c = b->client.get();
      const std::pair<int, int> at{x, y};
      // The same point again is the one given before, where the window stood then.
      if (c && c->lastPoint == at && c->lastPointInWindow) {
        b->cursorInWindow = c->lastPointInWindow;
      } else {
        b->cursorInWindow = b->inFocusedWindow(x, y, caret);
        if (c) {
          c->lastPoint = at;
          c->lastPointInWindow = b->cursorInWindow;
        }
      }
    }
  }
  if (b->client) {
    b->client->cursor = b->cursor;
    b->client->cursorInWindow = b->cursorInWindow;
  }
}

static void zavo_engine_set_content_type(IBusEngine* engine, guint purpose, guint) {
  if (EngineBridge* b = bridgeOf(engine)) {
    b->secure = purpose == IBUS_INPUT_PURPOSE_PASSWORD || purpose == IBUS_INPUT_PURPOSE_PIN;
    if (b->client) b->client->secure = b->secure;
  }
}

static void zavo_engine_property_activate(IBusEngine* engine, const gchar* name, guint) {
  EngineBridge* b = bridgeOf(engine);
  if (!b || !b->controller || !name) return;
  b->controller->performMenuAction(name);
  b->registerMenu();
}

static void zavo_engine_destroy(IBusObject* object) {
  auto* self = reinterpret_cast<ZavoIBusEngine*>(object);
  if (EngineBridge* b = self->bridge) {
    self->bridge = nullptr;
    delete b;
    if (zavo::platform::g_backend) --zavo::platform::g_backend->engines;
  }
  IBUS_OBJECT_CLASS(zavo_ibus_engine_parent_class)->destroy(object);
}

static void zavo_ibus_engine_init(ZavoIBusEngine* self) { self->bridge = nullptr; }

static void zavo_ibus_engine_class_init(ZavoIBusEngineClass* klass) {
  IBusEngineClass* engine = IBUS_ENGINE_CLASS(klass);
  engine->process_key_event = zavo_engine_process_key_event;
  engine->focus_in = zavo_engine_focus_in;
  engine->focus_in_id = zavo_engine_focus_in_id;
  engine->focus_out = zavo_engine_focus_out;
  engine->focus_out_id = zavo_engine_focus_out_id;
  engine->reset = zavo_engine_reset;
  engine->set_cursor_location = zavo_engine_set_cursor_location;
  engine->set_content_type = zavo_engine_set_content_type;
  engine->property_activate = zavo_engine_property_activate;
  IBUS_OBJECT_CLASS(klass)->destroy = zavo_engine_destroy;
}

namespace zavo::platform {
namespace {

IBusEngine* createEngine(IBusFactory*, const gchar* name, gpointer data) {
  auto* impl = static_cast<IBusBackend::Impl*>(data);
  if (!name || impl->options.engineName != name) return nullptr;
  std::string path = "/org/freedesktop/IBus/Engine/Zavo/" + std::to_string(++impl->created);
  auto* engine = reinterpret_cast<IBusEngine*>(g_object_new(
      zavo_ibus_engine_get_type(), "engine-name", name, "object-path", path.c_str(),
      "connection", ibus_bus_get_connection(impl->bus), "has-focus-id", TRUE, nullptr));
  reinterpret_cast<ZavoIBusEngine*>(engine)->bridge =
      new EngineBridge(engine, impl->factory, "ibus:" + path + ":", impl->options.focusedWindow);
  ++impl->engines;
  return engine;
}

void globalEngineChanged(IBusBus*, const gchar* name, gpointer) {
  if (name) HostFocus::selectedSourceChanged(name);
}

// Puts the engine factory on the bus's current connection and makes the engine known: by
// taking the component's name (IBus started us) or by registering the component.
void unfilter(IBusBackend::Impl* impl) {
  if (impl->filtered) {
    g_dbus_connection_remove_filter(impl->filtered, impl->filter);
    g_object_unref(impl->filtered);
  }
  impl->filtered = nullptr;
  impl->filter = 0;
}

bool serveOnConnection(IBusBackend::Impl* impl, std::string* error) {
  unfilter(impl);
  if (GDBusConnection* connection = ibus_bus_get_connection(impl->bus)) {
    StallWatch::shared().watchSocket(socketOf(connection));
    impl->filtered = G_DBUS_CONNECTION(g_object_ref(connection));
    impl->filter = g_dbus_connection_add_filter(connection, dropLateKeys, nullptr, nullptr);
  }
  if (impl->ibusFactory) g_object_unref(impl->ibusFactory);
  impl->ibusFactory = ibus_factory_new(ibus_bus_get_connection(impl->bus));
  g_object_ref_sink(impl->ibusFactory);
  g_signal_connect(impl->ibusFactory, "create-engine", G_CALLBACK(createEngine), impl);
  const auto& options = impl->options;
  if (options.startedByDaemon) {
    if (ibus_bus_request_name(impl->bus, options.componentName.c_str(), 0) != 0) return true;
    if (error) *error = "IBus refused the component name";
    return false;
  }
  IBusComponent* component = ibus_component_new(
      options.componentName.c_str(), "Zavo input method", options.version.c_str(), "", "Zavo",
      "", options.exec.c_str(), "zavo");
  g_object_ref_sink(component);
  IBusEngineDesc* desc = ibus_engine_desc_new_varargs(
      "name", options.engineName.c_str(), "longname", "Zavo", "description", "Zavo 中文输入法",
      "language", "zh_CN", "author", "Zavo", "layout", "us", "symbol", "中", nullptr);
  ibus_component_add_engine(component, desc);
  gboolean ok = ibus_bus_register_component(impl->bus, component);
  g_object_unref(component);
  if (!ok && error) *error = "IBus refused the component";
  // The daemon drops a registered engine without a trace when its program goes; the name it
  // holds meanwhile lets others (the installer) ask the daemon whether Zavo serves.
  if (ok) (void)ibus_bus_request_name(impl->bus, options.componentName.c_str(), 0);
  return ok;
}

void disconnected(IBusBus*, gpointer data) {
  auto* impl = static_cast<IBusBackend::Impl*>(data);
  // A program that IBus started has nothing left to serve.
  if (impl->options.startedByDaemon) std::_Exit(0);
}

// A restarted daemon (ibus restart) knows nothing of us: register again on the new connection.
void connected(IBusBus*, gpointer data) {
  auto* impl = static_cast<IBusBackend::Impl*>(data);
  if (impl->options.startedByDaemon) return;
  std::string error;
  (void)serveOnConnection(impl, &error);
}

void release(IBusBackend::Impl* impl) {
  unfilter(impl);
  if (impl->ibusFactory) g_object_unref(impl->ibusFactory);
  impl->ibusFactory = nullptr;
  if (impl->bus) {
    g_signal_handlers_disconnect_by_data(impl->bus, impl);
    g_object_unref(impl->bus);
  }
  impl->bus = nullptr;
}

}  // namespace

IBusBackend::IBusBackend(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

IBusBackend::~IBusBackend() {
  if (g_backend == impl_.get()) g_backend = nullptr;
  release(impl_.get());
}

size_t IBusBackend::engineCount() const { return impl_->engines; }

size_t IBusBackend::keysWaitingForTest() { return KeyArrivals::shared().waiting(); }

std::string IBusBackend::daemonAddress() {
  const gchar* address = ibus_get_address();
  return address ? address : "";
}

std::unique_ptr<IBusBackend> IBusBackend::create(const Options& options, ImkServer::Factory factory,
                                                 std::string* error) {
  ibus_init();
  auto impl = std::make_unique<Impl>();
  impl->options = options;
  impl->factory = std::move(factory);
  impl->bus = ibus_bus_new();
  if (!impl->bus || !ibus_bus_is_connected(impl->bus)) {
    if (error) *error = "no IBus daemon is reachable";
    release(impl.get());
    return nullptr;
  }
  g_signal_connect(impl->bus, "disconnected", G_CALLBACK(disconnected), impl.get());
  g_signal_connect(impl->bus, "connected", G_CALLBACK(connected), impl.get());
  ibus_bus_set_watch_ibus_signal(impl->bus, TRUE);
  g_signal_connect(impl->bus, "global-engine-changed", G_CALLBACK(globalEngineChanged), impl.get());
  if (!serveOnConnection(impl.get(), error)) {
    release(impl.get());
    return nullptr;
  }
  if (options.reattach) {
    // The daemon keeps the field's engine unset after its engine died until the focus moves.
    IBusEngineDesc* current = ibus_bus_get_global_engine(impl->bus);
    const gchar* name = current ? ibus_engine_desc_get_name(current) : nullptr;
    if (!name || options.engineName == name)
      ibus_bus_set_global_engine_async(impl->bus, options.engineName.c_str(), -1, nullptr,
                                       nullptr, nullptr);
    if (current) g_object_unref(current);
  }
  g_backend = impl.get();
  return std::unique_ptr<IBusBackend>(new IBusBackend(std::move(impl)));
}

}  // namespace zavo::platform
