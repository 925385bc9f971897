// The IBus backend against a private ibus-daemon: an input context of this process plays the
// application, the backend's engine (served by this process too) plays Zavo.
#include <gtest/gtest.h>
#include <ibus.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "platform/imk/host_focus.h"
#include "platform/imk/ibus/ibus_backend.h"
#include "platform/runtime/loop.h"
#include "platform/runtime/test_loop.h"

extern char** environ;

namespace zavo::platform {
namespace {

namespace fs = std::filesystem;
constexpr const char* kEngine = "tovakri.zavo.inputmethod.Zavo.Hans";

// Composes letters as marked text (a commit of it would give them in capitals), commits them
// on Return, passes everything else on.
struct Probe : ImkController {
  using ImkController::ImkController;
  void activateServer(const std::shared_ptr<TextClient>& c) override {
    activations.push_back(c->bundleIdentifier().value_or("-"));
  }
  void inputControllerWillClose() override {
    ++closes;
    typed.clear();
  }
  void commitComposition(const std::shared_ptr<TextClient>& c) override {
    if (!typed.empty()) c->insertText(typed, {});
    typed.clear();
  }
  bool handle(const InputEvent& e, const std::shared_ptr<TextClient>& c) override {
    events.push_back(e);
    if (busy) busy(e);
    if (c->secureInput()) return false;
    if (e.type != InputEvent::kKeyDown) return false;
    if (e.keyCode == 36 && !typed.empty()) {
      c->insertText(typed, {});
      typed.clear();
      return true;
    }
    if (e.characters && e.characters->size() == 1 && (*e.characters)[0] >= 'a' &&
        (*e.characters)[0] <= 'z') {
      typed += *e.characters;
      std::string converted = typed;
      for (char& ch : converted) ch = static_cast<char>(ch - 'a' + 'A');
      c->setMarkedText({typed,
                        {{0, static_cast<int64_t>(typed.size()), MarkStyle::kUnderline},
                         {0, 1, MarkStyle::kThickUnderline}},
                        converted},
                       {static_cast<int64_t>(typed.size()), 0}, {});
      cursor = c->lineHeightRectangle(0);
      return true;
    }
    return false;
  }
  Menu menu() override {
    return {{false, "切换为英文输入", "toggleAsciiMode", true}, {true, "", "", false},
            {false, "AI 重排：未初始化", "", false}};
  }
  void performMenuAction(const std::string& action) override { actions.push_back(action); }

  std::vector<std::string> activations;
  int closes = 0;
  std::vector<InputEvent> events;
  std::vector<std::string> actions;
  std::string typed;
  Rect cursor;
  std::function<void(const InputEvent&)> busy;  // keeps the loop from the next key
};

// The steady clock, as the program's loop has it; nothing is posted to it here.
struct ClockLoop : Loop {
  void post(Task) override {}
  void post_after(Millis, Task) override {}
  Millis now() const override {
    return std::chrono::duration_cast<Millis>(std::chrono::steady_clock::now().time_since_epoch());
  }
  bool on_loop_thread() const override { return true; }
  double seconds() const { return std::chrono::duration<double>(now()).count(); }
};

class IBusBackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "zavo-ibus-XXXXXX").string();
    ASSERT_TRUE(mkdtemp(pattern.data()));
    dir = pattern;
    for (const char* sub : {"home", "config", "run", "component"}) fs::create_directories(dir / sub);
    fs::permissions(dir / "run", fs::perms::owner_all, fs::perm_options::replace);
    setenv("HOME", (dir / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (dir / "run").c_str(), 1);
    setenv("GSETTINGS_BACKEND", "memory", 1);
    setenv("IBUS_COMPONENT_PATH", (dir / "component").c_str(), 1);
    const std::string address = "unix:path=" + (dir / "ibus.sock").string();
    setenv("IBUS_ADDRESS", address.c_str(), 1);
    unsetenv("DISPLAY");
    std::string daemonPath;
    for (const char* p : {"/usr/bin/ibus-daemon", "/usr/local/bin/ibus-daemon"})
      if (access(p, X_OK) == 0) daemonPath = p;
    if (daemonPath.empty()) GTEST_SKIP() << "ibus-daemon is not installed";
    std::string addressArg = "--address=" + address;
    std::vector<std::string> args = {daemonPath, "--panel=disable", "--emoji-extension=disable",
                                     "--config=disable", "--cache=none", addressArg};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    std::string log = (dir / "ibus.log").string();
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    ASSERT_EQ(posix_spawn(&daemon, daemonPath.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ibus_init();
    for (int i = 0; i < 200 && !fs::exists(dir / "ibus.sock"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    ASSERT_TRUE(fs::exists(dir / "ibus.sock")) << "ibus-daemon did not start";
  }
  void TearDown() override {
    if (context) g_object_unref(context);
    backend.reset();
    if (appBus) g_object_unref(appBus);
    if (daemon > 0) {
      kill(daemon, SIGTERM);
      int status = 0;
      waitpid(daemon, &status, 0);
    }
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
  }
  // Runs GLib's default context until `done` or a bound.
  static bool spin(const std::function<bool()>& done) {
    for (int i = 0; i < 400 && !done(); ++i) {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      if (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
  }
  bool press(guint keyval, guint state = 0) {
    struct Result {
      bool done = false;
      bool handled = false;
    } result;
    ibus_input_context_process_key_event_async(
        context, keyval, 0, state, 5000, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
          auto* r = static_cast<Result*>(data);
          r->handled = ibus_input_context_process_key_event_async_finish(
              IBUS_INPUT_CONTEXT(source), res, nullptr);
          r->done = true;
        },
        &result);
    EXPECT_TRUE(spin([&] { return result.done; }));
    return result.handled;
  }

  static IBusBackend::Options zavoOptions() {
    return {"tovakri.zavo.inputmethod.Zavo", kEngine, "/bin/false", "0.1.0", false};
  }
  // The backend serves with a probe for each context; `probe` is the latest one made.
  void serve(const IBusBackend::Options& options = zavoOptions()) {
    std::string error;
    backend = IBusBackend::create(options, [this](const std::string& client) {
      probe = std::make_shared<Probe>(client);
      probes.push_back(probe);
      return probe;
    }, &error);
    ASSERT_NE(backend, nullptr) << error;
    appBus = ibus_bus_new();
    ASSERT_TRUE(ibus_bus_is_connected(appBus));
  }
  // Focuses `context` and waits for its own named controller (the latest probe).
  void attach(IBusInputContext* c) {
    probe.reset();
    ibus_input_context_focus_in(c);
    if (!engineSet) {
      ibus_bus_set_global_engine_async(appBus, kEngine, 5000, nullptr, nullptr, nullptr);
      engineSet = true;
    }
    ASSERT_TRUE(spin([&] { return probe && !probe->activations.empty(); }));
    auto named = [&] {
      return probe && !probe->activations.empty() &&
             probe->client().find("/org/freedesktop/IBus/InputContext_") != std::string::npos;
    };
    if (!named()) {  // the daemon names contexts from the engine's second focus on
      ibus_input_context_focus_out(c);
      ibus_input_context_focus_in(c);
      ASSERT_TRUE(spin(named));
    }
  }

  fs::path dir;
  pid_t daemon = -1;
  std::shared_ptr<Probe> probe;
  std::vector<std::shared_ptr<Probe>> probes;
  bool engineSet = false;
  std::unique_ptr<IBusBackend> backend;
  IBusBus* appBus = nullptr;
  IBusInputContext* context = nullptr;
};

TEST_F(IBusBackendTest, KeysPreeditCommitsAndTheMenuTravelThroughIBus) {
  serve();
  context = ibus_bus_create_input_context(appBus, "gtk3-im:probe-app");
  ASSERT_NE(context, nullptr);
  ibus_input_context_set_capabilities(
      context, IBUS_CAP_PREEDIT_TEXT | IBUS_CAP_FOCUS | IBUS_CAP_PROPERTY | IBUS_CAP_SURROUNDING_TEXT);
  std::string committed, preedit;
  guint preeditCursor = 0;
  bool preeditVisible = false;
  std::vector<std::pair<std::string, std::string>> props;  // key, label
  std::vector<bool> sensitive;
  IBusAttrList* attrs = nullptr;
  g_signal_connect(context, "commit-text", G_CALLBACK(+[](IBusInputContext*, IBusText* t, gpointer d) {
                     *static_cast<std::string*>(d) += ibus_text_get_text(t);
                   }), &committed);
  struct PreeditSink {
    std::string* text;
    guint* cursor;
    bool* visible;
    IBusAttrList** attrs;
  } sink{&preedit, &preeditCursor, &preeditVisible, &attrs};
  g_signal_connect(context, "update-preedit-text",
                   G_CALLBACK(+[](IBusInputContext*, IBusText* t, guint cursor, gboolean visible,
                                  gpointer d) {
                     auto* s = static_cast<PreeditSink*>(d);
                     *s->text = ibus_text_get_text(t);
                     *s->cursor = cursor;
                     *s->visible = visible;
                     if (*s->attrs) g_object_unref(*s->attrs);
                     *s->attrs = t->attrs ? IBUS_ATTR_LIST(g_object_ref(t->attrs)) : nullptr;
                   }), &sink);
  struct PropSink {
    std::vector<std::pair<std::string, std::string>>* props;
    std::vector<bool>* sensitive;
  } propSink{&props, &sensitive};
  g_signal_connect(context, "register-properties",
                   G_CALLBACK(+[](IBusInputContext*, IBusPropList* list, gpointer d) {
                     auto* s = static_cast<PropSink*>(d);
                     s->props->clear();
                     s->sensitive->clear();
                     for (guint i = 0;; ++i) {
                       IBusProperty* p = ibus_prop_list_get(list, i);
                       if (!p) break;
                       s->props->emplace_back(ibus_property_get_key(p),
                                              ibus_text_get_text(ibus_property_get_label(p)));
                       s->sensitive->push_back(ibus_property_get_sensitive(p));
                     }
                   }), &propSink);

  ibus_input_context_focus_in(context);
  ibus_bus_set_global_engine_async(appBus, kEngine, 5000, nullptr, nullptr, nullptr);
  ASSERT_TRUE(spin([&] { return probe && !probe->activations.empty(); })) << "no engine";
  // The daemon names the context once it knows the engine takes names: from the next focus on,
  // and that context gets a controller of its own.
  auto unnamed = probe;
  ibus_input_context_focus_out(context);
  ASSERT_TRUE(spin([&] { return unnamed->closes == 1; }));
  ibus_input_context_focus_in(context);
  ASSERT_TRUE(spin([&] { return probes.size() == 2 && !probe->activations.empty(); }));
  EXPECT_EQ(probe->activations, std::vector<std::string>{"probe-app"});
  EXPECT_NE(probe->client().find("/org/freedesktop/IBus/InputContext_"), std::string::npos)
      << probe->client();
  EXPECT_EQ(HostFocus::frontmost()->bundleIdentifier, std::string("probe-app"));
  ASSERT_TRUE(spin([&] { return props.size() == 3; }));
  EXPECT_EQ(props[0], std::make_pair(std::string("toggleAsciiMode"), std::string("切换为英文输入")));
  EXPECT_EQ(props[2].second, "AI 重排：未初始化");
  EXPECT_EQ(sensitive, (std::vector<bool>{true, false, false}));

  ibus_input_context_set_cursor_location(context, 120, 340, 2, 20);
  EXPECT_TRUE(press('n'));
  EXPECT_TRUE(press('i'));
  ASSERT_TRUE(spin([&] { return preedit == "ni"; }));
  EXPECT_TRUE(preeditVisible);
  EXPECT_EQ(preeditCursor, 2u);
  ASSERT_NE(attrs, nullptr);
  IBusAttribute* thick = ibus_attr_list_get(attrs, 1);
  ASSERT_NE(thick, nullptr);
  EXPECT_EQ(ibus_attribute_get_value(thick), static_cast<guint>(IBUS_ATTR_UNDERLINE_DOUBLE));
  EXPECT_EQ(ibus_attribute_get_end_index(thick), 1u);
  EXPECT_EQ(probe->cursor, (Rect{120, 340, 2, 20}));
  EXPECT_EQ(probe->events[0].type, InputEvent::kKeyDown);

  EXPECT_TRUE(press(IBUS_KEY_Return));
  ASSERT_TRUE(spin([&] { return committed == "ni"; }));
  EXPECT_TRUE(spin([&] { return !preeditVisible && preedit.empty(); }));  // the commit replaced it
  // an XIM client's spot, a point on the caret's baseline: a caret of a line's height on it
  ibus_input_context_set_cursor_location(context, 300, 200, 0, 0);
  EXPECT_TRUE(press('a'));
  EXPECT_EQ(probe->cursor, (Rect{300, 184, 0, 16}));
  EXPECT_TRUE(press(IBUS_KEY_Return));
  ASSERT_TRUE(spin([&] { return committed == "nia"; }));
  // modifiers arrive as flags-changed events; releases of ordinary keys do not arrive at all
  size_t before = probe->events.size();
  EXPECT_FALSE(press(IBUS_KEY_Shift_L));
  EXPECT_FALSE(press(IBUS_KEY_Shift_L, IBUS_SHIFT_MASK | IBUS_RELEASE_MASK));
  EXPECT_FALSE(press('x', IBUS_RELEASE_MASK));
  ASSERT_EQ(probe->events.size(), before + 2);
  EXPECT_EQ(probe->events[before].type, InputEvent::kFlagsChanged);
  EXPECT_EQ(probe->events[before].modifierFlags, InputEvent::kShift);
  EXPECT_EQ(probe->events[before + 1].modifierFlags, 0u);
  // a key event without a key symbol (GTK's XIM module sends one back for each commit) is no
  // key of the user's
  EXPECT_FALSE(press(0));
  EXPECT_EQ(probe->events.size(), before + 2);

  // a menu entry chosen in the panel runs its action
  ibus_input_context_property_activate(context, "toggleAsciiMode", PROP_STATE_UNCHECKED);
  EXPECT_TRUE(spin([&] { return probe->actions.size() == 1; }));

  // a password purpose makes the field secure for the controller
  ibus_input_context_set_content_type(context, IBUS_INPUT_PURPOSE_PASSWORD, 0);
  // let the property reach the engine (there is no reply to wait for)
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  spin([&] { return std::chrono::steady_clock::now() >= until; });
  EXPECT_FALSE(press('a'));
  EXPECT_EQ(committed, "nia");

  ibus_input_context_focus_out(context);
  EXPECT_TRUE(spin([&] { return probe->closes == 1; }));
  ibus_input_context_focus_in(context);  // the same context finds its own controller again
  EXPECT_TRUE(spin([&] { return probe->activations.size() == 2; }));
  EXPECT_EQ(probes.size(), 2u);
  if (attrs) g_object_unref(attrs);
}

// A key that reaches the process while the loop is still busy with the one before carries the
// time it came, not the time the loop got to it: a Shift tap is timed by it.
TEST_F(IBusBackendTest, AKeyCarriesTheTimeItReachedTheProcess) {
  ClockLoop clock;
  set_main_loop(&clock);
  struct Unset {
    ~Unset() { set_main_loop(nullptr); }
  } unset;
  serve();
  context = ibus_bus_create_input_context(appBus, "gtk3-im:probe-app");
  ASSERT_NE(context, nullptr);
  ibus_input_context_set_capabilities(context, IBUS_CAP_PREEDIT_TEXT | IBUS_CAP_FOCUS);
  ASSERT_NO_FATAL_FAILURE(attach(context));
  std::optional<double> pressDone;
  probe->busy = [&](const InputEvent& e) {
    if (e.type != InputEvent::kFlagsChanged || !(e.modifierFlags & InputEvent::kShift)) return;
    // held up, as by the core at a deploy's end, until the release has come
    for (int i = 0; i < 1000 && IBusBackend::keysWaitingForTest() == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    pressDone = clock.seconds();
  };
  const size_t before = probe->events.size();
  int answered = 0;
  for (const guint state : {0u, static_cast<guint>(IBUS_SHIFT_MASK | IBUS_RELEASE_MASK)})
    ibus_input_context_process_key_event_async(
        context, IBUS_KEY_Shift_L, 0, state, 15000, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
          (void)ibus_input_context_process_key_event_async_finish(IBUS_INPUT_CONTEXT(source), res,
                                                                  nullptr);
          ++*static_cast<int*>(data);
        },
        &answered);
  ASSERT_TRUE(spin([&] { return answered == 2; }));
  ASSERT_EQ(probe->events.size(), before + 2);
  const InputEvent& down = probe->events[before];
  const InputEvent& up = probe->events[before + 1];
  ASSERT_TRUE(pressDone);
  ASSERT_TRUE(down.received && up.received) << "the keys carry no time they came";
  EXPECT_LE(*down.received, *up.received);
  EXPECT_LE(*up.received, *pressDone) << "the release came while the press was in hand";
}

// The daemon hands a commit to whichever context has the engine when the commit arrives, so a
// composition must never be committed on the way out of a field or after the client moved its
// caret: focus-out and reset (GTK's for a click in the text, Qt's after it kept the preedit)
// end it without a commit. Qt commits the preedit it holds itself: it is shown what a commit of
// the composition gives.
TEST_F(IBusBackendTest, ACompositionIsNeverCommittedOnTheWayToAnotherField) {
  struct Case {
    const char* clientName;
    const char* preeditShown;
  };
  serve();
  for (const Case& c : {Case{"gtk3-im:probe-app", "ni"}, Case{"QIBusInputContext", "NI"}}) {
    SCOPED_TRACE(c.clientName);
    if (context) g_object_unref(context);
    context = ibus_bus_create_input_context(appBus, c.clientName);
    ASSERT_NE(context, nullptr);
    ibus_input_context_set_capabilities(context, IBUS_CAP_PREEDIT_TEXT | IBUS_CAP_FOCUS);
    std::string committed;
    g_signal_connect(context, "commit-text",
                     G_CALLBACK(+[](IBusInputContext*, IBusText* t, gpointer d) {
                       *static_cast<std::string*>(d) += ibus_text_get_text(t);
                     }), &committed);
    std::string preedit;
    g_signal_connect(context, "update-preedit-text",
                     G_CALLBACK(+[](IBusInputContext*, IBusText* t, guint, gboolean, gpointer d) {
                       *static_cast<std::string*>(d) = ibus_text_get_text(t);
                     }), &preedit);
    ASSERT_NO_FATAL_FAILURE(attach(context));

    EXPECT_TRUE(press('n'));
    EXPECT_TRUE(press('i'));
    EXPECT_TRUE(spin([&] { return preedit == c.preeditShown; })) << preedit;
    ibus_input_context_reset(context);
    ASSERT_TRUE(spin([&] { return probe->typed.empty(); })) << "the reset left the composition";
    EXPECT_TRUE(press('h'));  // a commit of the reset would arrive before this key's answer
    EXPECT_EQ(committed, "");

    EXPECT_TRUE(press('a'));
    ibus_input_context_focus_out(context);
    ASSERT_TRUE(spin([&] { return probe->closes >= 1 && probe->typed.empty(); }));
    ibus_input_context_focus_in(context);
    EXPECT_FALSE(press(IBUS_KEY_Return));  // nothing composed: passed on, nothing committed
    EXPECT_EQ(committed, "");
    ibus_input_context_focus_out(context);
  }
}

// A client that never gives a caret location, or whose location is the focused window's bottom
// left corner (what IBus's XIM front end gives for a client without a spot), has its panel
// placed by the focused window's frame, beside the window and not over it. A context never
// takes the location of the one focused before it, and one that gave a location keeps it. A
// point (an XIM client's spot, taken against its window when it was set) follows the window.
TEST_F(IBusBackendTest, AContextWithoutALocationIsPlacedByTheFocusedWindow) {
  IBusBackend::Options options = zavoOptions();
  auto window = std::make_shared<Rect>();
  options.focusedWindow = [window] { return std::optional<Rect>(*window); };
  serve(options);
  IBusInputContext* contexts[2] = {ibus_bus_create_input_context(appBus, "gtk3-im:located"),
                                   ibus_bus_create_input_context(appBus, "gtk3-im:unlocated")};
  ASSERT_NE(contexts[0], nullptr);
  ASSERT_NE(contexts[1], nullptr);
  std::shared_ptr<Probe> probeOf[2];
  struct Step {
    int context;
    std::optional<Rect> gives;  // the location the client sets
    Rect window;                // the focused window's frame
    Rect placed;
  };
  const Rect located{120, 340, 2, 20};
  const Rect window0{40, 500, 300, 200}, moved{240, 100, 300, 200};
  const Rect point{100, 600, 0, 0};
  const Rect corner{42, 698, 0, 0};  // the client's own window sits inside by a border
  for (const Step& step : {Step{0, located, window0, located}, Step{1, {}, window0, window0},
                           Step{0, {}, window0, located}, Step{1, {}, window0, window0},
                           Step{0, point, window0, {100, 584, 0, 16}},
                           Step{0, {}, moved, {300, 184, 0, 16}},
                           Step{1, corner, window0, window0}, Step{1, {}, moved, moved}}) {
    SCOPED_TRACE(step.context);
    *window = step.window;
    context = contexts[step.context];
    ibus_input_context_set_capabilities(context, IBUS_CAP_PREEDIT_TEXT | IBUS_CAP_FOCUS);
    if (probeOf[step.context]) {
      ibus_input_context_focus_in(context);
    } else {
      ASSERT_NO_FATAL_FAILURE(attach(context));
      probeOf[step.context] = probe;
    }
    if (const auto& r = step.gives)
      ibus_input_context_set_cursor_location(context, r->x, r->y, r->width, r->height);
    EXPECT_TRUE(press('n'));
    EXPECT_EQ(probeOf[step.context]->cursor, step.placed);
    ibus_input_context_focus_out(context);
    ASSERT_TRUE(spin([&] { return probeOf[step.context]->typed.empty(); }));
  }
  context = nullptr;
  for (IBusInputContext* c : contexts) g_object_unref(c);
}

// Where the client shows no preedit text (XIM's over-the-spot style), the panel's line shows the
// letters typed: the preedit IBus is given stays hidden, or IBus's strip shows them again.
TEST_F(IBusBackendTest, TheLettersShowOnceWhereTheClientHasNoPreedit) {
  serve();
  // what the engine tells the daemon, seen on the way out
  static std::atomic<int> visible{-1};
  GDBusConnection* connection = ibus_bus_get_connection(appBus);
  const guint filter = g_dbus_connection_add_filter(
      connection,
      [](GDBusConnection*, GDBusMessage* m, gboolean incoming, gpointer) -> GDBusMessage* {
        GVariant* body = g_dbus_message_get_body(m);
        if (!incoming && g_strcmp0(g_dbus_message_get_member(m), "UpdatePreeditText") == 0 &&
            body && g_variant_is_of_type(body, G_VARIANT_TYPE("(vubu)"))) {
          gboolean shown = FALSE;
          g_variant_get_child(body, 2, "b", &shown);
          visible = shown ? 1 : 0;
        }
        return m;
      },
      nullptr, nullptr);
  struct Case {
    guint capabilities;
    bool shown;
  };
  for (const Case& c : {Case{IBUS_CAP_PREEDIT_TEXT | IBUS_CAP_FOCUS, true},
                        Case{IBUS_CAP_FOCUS, false}}) {
    SCOPED_TRACE(c.capabilities);
    if (context) g_object_unref(context);
    context = ibus_bus_create_input_context(appBus, "xim:probe-app");
    ASSERT_NE(context, nullptr);
    ibus_input_context_set_capabilities(context, c.capabilities);
    ASSERT_NO_FATAL_FAILURE(attach(context));
    visible = -1;
    EXPECT_TRUE(press('n'));
    ASSERT_TRUE(spin([&] { return visible >= 0; })) << "no preedit reached the daemon";
    EXPECT_EQ(visible == 1, c.shown);
    ibus_input_context_focus_out(context);
    ASSERT_TRUE(spin([&] { return probe->typed.empty(); }));
  }
  g_dbus_connection_remove_filter(connection, filter);
}

// A preedit as an input context is given it.
struct Update {
  std::string text;
  bool visible;
  bool operator==(const Update&) const = default;
  friend std::ostream& operator<<(std::ostream& out, const Update& u) {
    return out << "'" << u.text << "'" << (u.visible ? " shown" : " hidden");
  }
};
using Updates = std::vector<Update>;

// The daemon's XIM front end hands an XIM client each preedit as a draw, and the client can
// hold back one that reaches it while it runs the one before until another comes: once the
// keys rest, an XIM context is given its last preedit (shown, or hidden at a commit) again; a
// context of another front end is not, and nor is the context the focus moved to.
TEST_F(IBusBackendTest, AnXimContextIsGivenItsLastPreeditAgainOnceTheKeysRest) {
  TestLoop loop;
  set_main_loop(&loop);
  struct Unset {
    ~Unset() { set_main_loop(nullptr); }
  } unset;
  serve();
  auto watch = [](IBusInputContext* c, Updates* into) {
    g_signal_connect(c, "update-preedit-text",
                     G_CALLBACK(+[](IBusInputContext*, IBusText* t, guint, gboolean visible,
                                    gpointer d) {
                       auto* updates = static_cast<Updates*>(d);
                       updates->push_back({ibus_text_get_text(t), visible != FALSE});
                     }),
                     into);
  };
  // The engine's signals reach the context before its answer to a key: a key it passes on
  // brings every update it sent before.
  auto rest = [&](Updates* from) {
    loop.advance(Millis(3000));
    EXPECT_FALSE(press(IBUS_KEY_F1));
    return std::exchange(*from, {});
  };
  struct Case {
    const char* clientName;
    bool settles;
  };
  for (const Case& c : {Case{"xim", true}, Case{"gtk3-im:probe-app", false}}) {
    SCOPED_TRACE(c.clientName);
    Updates updates, other;
    if (context) g_object_unref(context);
    context = ibus_bus_create_input_context(appBus, c.clientName);
    ASSERT_NE(context, nullptr);
    ibus_input_context_set_capabilities(context, IBUS_CAP_PREEDIT_TEXT | IBUS_CAP_FOCUS);
    watch(context, &updates);
    ASSERT_NO_FATAL_FAILURE(attach(context));
    updates.clear();  // the daemon's own, at the focus
    EXPECT_TRUE(press('n'));
    EXPECT_TRUE(press('i'));
    EXPECT_EQ(std::exchange(updates, {}), (Updates{{"n", true}, {"ni", true}}));
    EXPECT_EQ(rest(&updates), (c.settles ? Updates{{"ni", true}, {"ni", true}} : Updates{}));
    EXPECT_TRUE(press(IBUS_KEY_Return));
    EXPECT_EQ(std::exchange(updates, {}), (Updates{{"", false}}));
    EXPECT_EQ(rest(&updates),
              (c.settles ? Updates{{"", true}, {"", false}, {"", true}, {"", false}} : Updates{}));

    // the focus moves to another field before the keys rest
    EXPECT_TRUE(press('n'));
    IBusInputContext* first = context;
    context = ibus_bus_create_input_context(appBus, c.clientName);
    ASSERT_NE(context, nullptr);
    ibus_input_context_set_capabilities(context, IBUS_CAP_PREEDIT_TEXT | IBUS_CAP_FOCUS);
    watch(context, &other);
    ASSERT_NO_FATAL_FAILURE(attach(context));
    updates.clear();
    other.clear();
    EXPECT_EQ(rest(&other), Updates{});
    EXPECT_EQ(updates, Updates{});
    g_signal_handlers_disconnect_by_data(first, &updates);
    g_signal_handlers_disconnect_by_data(context, &other);
    g_object_unref(first);
  }
}

TEST_F(IBusBackendTest, NoDaemonIsAnError) {
  setenv("IBUS_ADDRESS", ("unix:path=" + (dir / "nothing.sock").string()).c_str(), 1);
  std::string error;
  auto none = IBusBackend::create({"tovakri.zavo.inputmethod.Zavo", kEngine, "", "", false}, nullptr, &error);
  EXPECT_EQ(none, nullptr);
  EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace zavo::platform
