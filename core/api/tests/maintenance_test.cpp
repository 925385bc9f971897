// Keys typed while librime maintains (a deploy or a sync runs) over real librime on the fixture
// schemas: held, and typed into the session that follows.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/api/core.h"
#include "core/api/tests/harness.h"

namespace zavo::test {
namespace {

// librime announces a deploy's start on its maintenance thread; holding that notification keeps
// the maintenance running for as long as the test needs it.
struct MaintenanceGate {
  std::mutex mutex;
  std::condition_variable cv;
  bool entered = false, released = false;
  void release() {
    {
      std::lock_guard lock(mutex);
      released = true;
    }
    cv.notify_all();
  }
  ~MaintenanceGate() { release(); }  // a failed assertion must not leave librime blocked
};
MaintenanceGate* gate = nullptr;

void gated_notification(const char* type, const char* value) {
  // The gate outlives the deploy it holds; the pointer to it may be gone once it opens.
  MaintenanceGate* g = gate;
  if (g && type && value && std::strcmp(type, "deploy") == 0 && std::strcmp(value, "start") == 0) {
    std::unique_lock lock(g->mutex);
    g->entered = true;
    g->cv.notify_all();
    g->cv.wait(lock, [g] { return g->released; });
  }
}

// A second gate holds librime's maintenance thread once the core has taken in the deploy's
// success: the core knows the deploy is over, librime has not left maintenance yet.
MaintenanceGate* end_gate = nullptr;

void gated_end(const char* type, const char* value) {
  MaintenanceGate* g = end_gate;
  if (g && type && value && std::strcmp(type, "deploy") == 0 && std::strcmp(value, "success") == 0) {
    std::unique_lock lock(g->mutex);
    g->entered = true;
    g->cv.notify_all();
    g->cv.wait(lock, [g] { return g->released; });
  }
}

constexpr int32_t kRelease = 1 << 30;
constexpr int32_t kBackSpace = 0xff08;
constexpr int32_t kShiftL = 0xffe1;
constexpr int32_t kShiftR = 0xffe2;
constexpr int32_t kEscape = 0xff1b;
constexpr char kShiftRTap = '\x1e';

using KeyEvents = std::vector<std::pair<int32_t, int32_t>>;

// The events of `keys` ('^' is the left Shift tapped alone, kShiftRTap the right one, '\b'
// BackSpace, '\x1b' Escape, '{' and '}' the left Shift's press and release around other keys,
// '~' the release of the key before); with `releases`, each key's release after its press, as
// a host sends them.
KeyEvents events_of(const std::string& keys, bool releases = false) {
  KeyEvents out;
  int32_t last = 0;
  for (const char c : keys) {
    int32_t code = static_cast<unsigned char>(c);
    if (c == '^' || c == kShiftRTap) {
      code = c == '^' ? kShiftL : kShiftR;
      out.insert(out.end(), {{code, 0}, {code, kRelease | 1}});
      continue;
    }
    if (c == '{') out.push_back({kShiftL, 0});
    else if (c == '}') out.push_back({kShiftL, kRelease | 1});
    else if (c == '~') out.push_back({last, kRelease});
    if (c == '{' || c == '}' || c == '~') continue;
    if (c == '\b') code = kBackSpace;
    if (c == '\x1b') code = kEscape;
    const int32_t shift = c >= 'A' && c <= 'Z' ? 1 : 0;  // typed with Shift held
    out.push_back({code, shift});
    if (releases) out.push_back({code, kRelease | shift});
    last = code;
  }
  return out;
}

// A field as the host keeps it: what the input method commits, and what the keys nobody
// handled type.
struct Field {
  std::string text;
  void take(const Snap& s, int32_t code, int32_t modifiers) {
    if (s->commit_text) text += s->commit_text;
    if (s->handled || (modifiers & kRelease)) return;
    if (code >= 0x20 && code <= 0x7e) text += static_cast<char>(code);
    else if (code == kBackSpace) zavo::input::drop_last_character(text);
  }
  void send(ZavoSession* session, const KeyEvents& events, Snap& s) {
    for (const auto& [code, modifiers] : events) {
      ASSERT_EQ(zavo_session_process_key(session, code, modifiers, s.out()), ZAVO_STATUS_OK);
      take(s, code, modifiers);
    }
  }
  void type(ZavoSession* session, const std::string& keys, Snap& s) {
    send(session, events_of(keys), s);
  }
};

// Waits until a core's maintenance is over and its end delivered.
void wait_deployed(ZavoCore* core, Recorder& recorder) {
  for (int i = 0; i < 3000 && (zavo_core_deploy_state(core) == ZAVO_DEPLOY_RUNNING ||
                               zavo_core_is_maintaining(core));
       ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(recorder.wait_for(ZAVO_EVENT_DEPLOY_SUCCESS));
}

class MaintenanceTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(freshSession()); }
  void TearDown() override { zavo_session_destroy(session); }

  // Each row gets a session of its own, in Chinese mode: nothing a row leaves held or switched
  // reaches the next.
  void freshSession() {
    if (session) zavo_session_destroy(session);
    session = activated_session(h.core());
    ASSERT_NE(session, nullptr);
    Snap s;
    ASSERT_EQ(zavo_session_set_option(session, "ascii_mode", false, s.out()), ZAVO_STATUS_OK);
  }

  // A deploy whose maintenance runs until `ungate`.
  void gatedDeploy(MaintenanceGate& g);
  void ungate(MaintenanceGate& g);

  CoreHarness h;
  ZavoSession* session = nullptr;
};

void MaintenanceTest::gatedDeploy(MaintenanceGate& g) {
  gate = &g;
  zavo::input::rime_notification_hook_for_test(&gated_notification);
  ASSERT_EQ(zavo_core_deploy(h.core(), true), ZAVO_STATUS_OK);
  std::unique_lock lock(g.mutex);
  ASSERT_TRUE(g.cv.wait_for(lock, std::chrono::seconds(30), [&] { return g.entered; }));
}

void MaintenanceTest::ungate(MaintenanceGate& g) {
  g.release();
  h.wait_idle();
  ASSERT_TRUE(h.recorder().wait_for(ZAVO_EVENT_DEPLOY_SUCCESS));
  zavo::input::rime_notification_hook_for_test(nullptr);
  gate = nullptr;
}

// Keys typed while librime maintains are held and typed into the session that follows, after
// the letters of the composition the deploy dropped; commands answer busy meanwhile.
TEST_F(MaintenanceTest, MaintenanceHoldsKeysForTheNextSessionAndMakesCommandsBusy) {
  struct Row {
    const char* before;  // typed before the deploy
    const char* during;  // typed while librime maintains ('\b': BackSpace)
    const char* shown;   // the letters shown meanwhile
    const char* commit;  // committed once a session is had again
  };
  const Row rows[] = {
      {"ni", "hao ", "nihao ", "你好"},  // the composition goes on across the deploy
      {"", "nihao ", "nihao ", "你好"},
      {"", "nix\bhao ", "nihao ", "你好"},  // BackSpace takes back a held letter
      {"", "1", "1", "1"},  // a key nobody handles types its character, in its place
      {"", " ", "", nullptr},  // with nothing held, a space passes as it would
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.before) + "|" + row.during);
    ASSERT_NO_FATAL_FAILURE(freshSession());
    Snap s;
    type(session, row.before, s);
    MaintenanceGate g;
    ASSERT_NO_FATAL_FAILURE(gatedDeploy(g));
    EXPECT_TRUE(zavo_core_is_maintaining(h.core()));
    EXPECT_EQ(zavo_core_deploy(h.core(), false), ZAVO_STATUS_BUSY);
    bool held = false;
    for (const char* c = row.during; *c; ++c) {
      const int32_t code = *c == '\b' ? 0xff08 : *c;
      ASSERT_EQ(zavo_session_process_key(session, code, 0, s.out()), ZAVO_STATUS_OK);
      held = s->handled;
    }
    EXPECT_EQ(held, row.commit != nullptr);
    EXPECT_STREQ(s->preedit, row.shown);
    EXPECT_EQ(s->commit_text, nullptr);
    if (held) EXPECT_STREQ(s->schema_id, "zavo_test");  // the status stays as it was
    EXPECT_EQ(zavo_session_command(session, ZAVO_CMD_SELECT, 0, s.out()), ZAVO_STATUS_BUSY);  // 3
    ASSERT_NO_FATAL_FAILURE(ungate(g));
    for (const auto& e : h.recorder().events())
      EXPECT_NE(e.thread, std::this_thread::get_id());  // delivered by the event thread
    h.recorder().clear();
    ASSERT_EQ(zavo_session_snapshot(session, s.out()), ZAVO_STATUS_OK);
    if (row.commit) EXPECT_STREQ(s->commit_text, row.commit);
    else EXPECT_EQ(s->commit_text, nullptr);
    EXPECT_FALSE(s->composing);
  }
  Snap s;
  type(session, "ni", s);
  EXPECT_TRUE(s->handled);  // a fresh librime session after the deploy
}

// Keys typed during a deploy do what they do outside one: each row's keys give the same text
// typed straight through, and typed with a deploy running from `before` to `after`.
TEST_F(MaintenanceTest, KeysTypedDuringADeployDoWhatTheyDoOutsideOne) {
  struct Row {
    const char* before;
    const char* during;
    const char* after;
    const char* text;
  };
  const Row rows[] = {
      {"", "^ok^", "nihao ", "ok你好"},       // Shift switches once each, nothing held yet
      {"", "ni^ok^", "hao ", "niok好"},       // a Shift among held keys, then one with none
      {"", "^ok", "^nihao ", "ok你好"},       // the mode chosen during the deploy stays after it
      {"", "\x1e" "nihao ", "", "你好"},      // the schema's right Shift is "noop": no switch
      {"", "nihao \b", "", "你"},            // BackSpace takes back what the space committed
      {"", "ni,\b", "hao ", "你好"},         // and punctuation committed
      {"", "nihao \bhao ", "", "你好"},
      {"", "nix\bhao ", "", "你好"},         // and a held letter
      {"", "nix~\bhao ", "", "你好"},        // the letter, not its release before it
      {"hao ", "ni~\b\b\b", "", ""},          // and past the held letters, the field's text
      {"", "^{A}", "nihao ", "Anihao "},      // a key between Shift's press and release: no tap
      {"", "{A}nihao ", "", "A你好"},
      {"ni", "{A", "}hao ", "你A好"},  // a composition held at the deploy's start: no tap
      {"ni", "\x1b{A", "}hao ", "A好"},
      {"{", "}ok^", "nihao ", "ok你好"},  // a Shift librime saw pressed, released during the deploy
      {"{", "", "}nihao ", "nihao "},     // or after it
      {"ni{", "}", "hao ", "nihao "},     // with a composition the deploy dropped
      {"ni", "hao", "\b\b\b ", "你"},
      {"", "nihao ,1", "", "你好，1"},        // punctuation, and a digit with nothing composed
      {"", "nihao 1", "nihao ", "你好1你好"},
      {"", "nihao\x1b" "ni ", "", "你"},  // Escape takes back the composition
      {"ni", "hao\x1b", "ni ", "你"},
      {"", "nihao \x1b" "ni ", "", "你好你"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.before) + "|" + row.during + "|" + row.after);
    Field straight;
    Snap s;
    ASSERT_NO_FATAL_FAILURE(freshSession());
    straight.type(session, std::string(row.before) + row.during + row.after, s);
    ASSERT_EQ(zavo_session_command(session, ZAVO_CMD_COMMIT, 0, s.out()), ZAVO_STATUS_OK);
    straight.take(s, 0, kRelease);
    EXPECT_EQ(straight.text, row.text) << "typed straight through";

    Field across;
    ASSERT_NO_FATAL_FAILURE(freshSession());
    across.type(session, row.before, s);
    MaintenanceGate g;
    ASSERT_NO_FATAL_FAILURE(gatedDeploy(g));
    across.type(session, row.during, s);
    ASSERT_NO_FATAL_FAILURE(ungate(g));
    across.type(session, row.after, s);
    ASSERT_EQ(zavo_session_command(session, ZAVO_CMD_COMMIT, 0, s.out()), ZAVO_STATUS_OK);
    across.take(s, 0, kRelease);
    EXPECT_EQ(across.text, row.text) << "typed across a deploy";
  }
}

// Each session keeps its own Shift, as librime's sessions do: a Shift tapped in one session is a
// tap whatever another session takes between its press and its release, held or not.
TEST_F(MaintenanceTest, AShiftTapIsEachSessionsOwn) {
  struct Step {
    bool other;  // typed into the second session
    const char* keys;
    bool after;  // typed once the deploy is over
  };
  const Step steps[] = {
      {false, "n", false}, {true, "{", false}, {false, "i", false},
      {false, "hao ", true}, {true, "}", true}, {true, "nihao ", true},
  };
  for (const bool deploy : {false, true}) {
    SCOPED_TRACE(deploy ? "across a deploy" : "typed straight through");
    ASSERT_NO_FATAL_FAILURE(freshSession());
    ZavoSession* other = activated_session(h.core());
    ASSERT_NE(other, nullptr);
    Snap s;
    ASSERT_EQ(zavo_session_set_option(other, "ascii_mode", false, s.out()), ZAVO_STATUS_OK);
    Field mine, theirs;
    std::optional<MaintenanceGate> g;
    if (deploy) {
      g.emplace();
      ASSERT_NO_FATAL_FAILURE(gatedDeploy(*g));
    }
    for (const Step& step : steps) {
      if (g && step.after) {
        ASSERT_NO_FATAL_FAILURE(ungate(*g));
        g.reset();
      }
      (step.other ? theirs : mine).type(step.other ? other : session, step.keys, s);
    }
    EXPECT_EQ(mine.text, "你好");
    EXPECT_EQ(theirs.text, "nihao ") << "the second session's Shift tap did not switch";
    zavo_session_destroy(other);
  }
}

// Escape over held letters takes them back at once, and BackSpace the last of them, whatever
// key releases the host sends between: nothing else is shown, nothing else follows.
TEST_F(MaintenanceTest, EscapeTakesBackHeldLettersAtOnce) {
  struct Row {
    const char* what;
    std::vector<std::pair<int32_t, int32_t>> events;
    const char* shown;
    const char* text;  // the field's text once the deploy is over
  };
  const Row rows[] = {
      {"Escape", {{'n', 0}, {kEscape, 0}}, "", ""},
      {"Escape after a release", {{'n', 0}, {'n', kRelease}, {kEscape, 0}}, "", ""},
      {"Escape after releases", {{'n', 0}, {'i', 0}, {'n', kRelease}, {'i', kRelease}, {kEscape, 0}}, "", ""},
      {"BackSpace after a release", {{'n', 0}, {'i', 0}, {'i', kRelease}, {kBackSpace, 0}}, "n", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ASSERT_NO_FATAL_FAILURE(freshSession());
    Snap s;
    MaintenanceGate g;
    ASSERT_NO_FATAL_FAILURE(gatedDeploy(g));
    Field field;
    for (const auto& [code, modifiers] : row.events) {
      ASSERT_EQ(zavo_session_process_key(session, code, modifiers, s.out()), ZAVO_STATUS_OK);
      field.take(s, code, modifiers);
    }
    EXPECT_TRUE(s->handled);
    EXPECT_EQ(s->composing, *row.shown != 0);
    EXPECT_STREQ(s->preedit, row.shown);
    ASSERT_NO_FATAL_FAILURE(ungate(g));
    ASSERT_EQ(zavo_session_snapshot(session, s.out()), ZAVO_STATUS_OK);
    field.take(s, 0, kRelease);
    ASSERT_EQ(zavo_session_command(session, ZAVO_CMD_CLEAR, 0, s.out()), ZAVO_STATUS_OK);
    EXPECT_EQ(field.text, row.text);
  }
}

// A digit typed while only the held letters are shown picks from no list the user has not
// seen: it stays a digit, after the letters as typed. Outside a deploy it picks.
TEST_F(MaintenanceTest, ADigitTypedWhileOnlyLettersAreShownStaysADigit) {
  Field field;
  Snap s;
  MaintenanceGate g;
  ASSERT_NO_FATAL_FAILURE(gatedDeploy(g));
  field.type(session, "ni2", s);
  EXPECT_STREQ(s->preedit, "ni2");
  ASSERT_NO_FATAL_FAILURE(ungate(g));
  field.type(session, "hao ", s);
  EXPECT_EQ(field.text, "ni2好");
  Field outside;
  outside.type(session, "ni2", s);
  EXPECT_EQ(outside.text, "泥");
}

// The choices a core learned are its own folder's and on its disk: a core made after it was
// destroyed, on another folder, starts with none of them.
TEST(CoreLearning, ANewCoreOnANewFolderKeepsNoneOfTheLastCoresChoices) {
  Field picked, fresh;
  {
    CoreHarness first;
    ZavoSession* session = activated_session(first.core());
    ASSERT_NE(session, nullptr);
    Snap s;
    ASSERT_EQ(zavo_session_set_option(session, "ascii_mode", false, s.out()), ZAVO_STATUS_OK);
    // 泥 picked after 好: the pair is learned, and 泥 comes first after 好 in this core.
    picked.type(session, "hao ni2hao ni ", s);
    zavo_session_destroy(session);
  }
  ASSERT_EQ(picked.text, "好泥好泥");
  CoreHarness second;
  ZavoSession* session = activated_session(second.core());
  ASSERT_NE(session, nullptr);
  Snap s;
  ASSERT_EQ(zavo_session_set_option(session, "ascii_mode", false, s.out()), ZAVO_STATUS_OK);
  fresh.type(session, "hao ni ", s);
  zavo_session_destroy(session);
  EXPECT_EQ(fresh.text, "好你");
}

// Past the cap of held keys, a key is answered as it would be with nothing held; in English
// mode nothing is held at all; and keys typed only during a deploy are committed once the
// session is back, with no key after it.
TEST_F(MaintenanceTest, HeldKeysHaveACapAndEnglishModeHoldsNothing) {
  Snap s;
  {
    MaintenanceGate g;
    ASSERT_NO_FATAL_FAILURE(gatedDeploy(g));
    for (int i = 0; i < 1024; ++i) {
      ASSERT_EQ(zavo_session_process_key(session, 'a', 0, s.out()), ZAVO_STATUS_OK);
      ASSERT_TRUE(s->handled) << "key " << i + 1;
    }
    ASSERT_EQ(zavo_session_process_key(session, 'a', 0, s.out()), ZAVO_STATUS_OK);
    EXPECT_FALSE(s->handled) << "the 1025th key";
    ASSERT_NO_FATAL_FAILURE(ungate(g));
  }
  ASSERT_NO_FATAL_FAILURE(freshSession());
  ASSERT_EQ(zavo_session_set_option(session, "ascii_mode", true, s.out()), ZAVO_STATUS_OK);
  {
    MaintenanceGate g;
    ASSERT_NO_FATAL_FAILURE(gatedDeploy(g));
    Field field;
    field.type(session, "nihao ", s);
    EXPECT_EQ(field.text, "nihao ");
    EXPECT_FALSE(s->composing);
    ASSERT_NO_FATAL_FAILURE(ungate(g));
  }
  ASSERT_NO_FATAL_FAILURE(freshSession());
  {
    MaintenanceGate g;
    ASSERT_NO_FATAL_FAILURE(gatedDeploy(g));
    Field field;
    field.type(session, "nihao ", s);
    EXPECT_EQ(field.text, "");
    ASSERT_NO_FATAL_FAILURE(ungate(g));
    ASSERT_EQ(zavo_session_snapshot(session, s.out()), ZAVO_STATUS_OK);
    field.take(s, 0, kRelease);
    EXPECT_EQ(field.text, "你好");
  }
}

// Device sync runs librime's sync at each export and merge, and announces no end of it: the keys
// typed meanwhile are held as during a deploy, and all come out, in order, once it is over.
TEST_F(MaintenanceTest, KeysTypedDuringDeviceSyncsLibrimeSyncAreAllCommittedInOrder) {
  MaintenanceGate g;
  gate = &g;
  zavo::input::rime_notification_hook_for_test(&gated_notification);
  auto result = std::make_shared<zavo::input::UserSyncResult>();
  result->notify = false;
  ASSERT_EQ(zavo::input::rime_core_sync_user_data(h.core()->rime.get(), result), ZAVO_STATUS_OK);
  {
    std::unique_lock lock(g.mutex);
    ASSERT_TRUE(g.cv.wait_for(lock, std::chrono::seconds(30), [&] { return g.entered; }));
  }
  Field field;
  Snap s;
  field.type(session, "nihao hao ni ", s);
  EXPECT_EQ(field.text, "");
  EXPECT_TRUE(s->handled);
  g.release();
  for (int i = 0; i < 3000 && (result->result.load() == 3 || zavo_core_is_maintaining(h.core())); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(result->result.load(), 0);
  zavo::input::rime_notification_hook_for_test(nullptr);
  gate = nullptr;
  ASSERT_EQ(zavo_session_snapshot(session, s.out()), ZAVO_STATUS_OK);
  field.take(s, 0, kRelease);
  EXPECT_EQ(field.text, "你好好你");
  for (const auto& e : h.recorder().events()) EXPECT_NE(e.type, ZAVO_EVENT_SYNC_SUCCESS);
}

// Held keys end with the composition: a focus that moves clears them, a commit types them.
TEST_F(MaintenanceTest, HeldKeysEndWithTheComposition) {
  for (const int32_t command : {ZAVO_CMD_CLEAR, ZAVO_CMD_COMMIT}) {
    SCOPED_TRACE(command);
    ASSERT_NO_FATAL_FAILURE(freshSession());
    Snap s;
    MaintenanceGate g;
    ASSERT_NO_FATAL_FAILURE(gatedDeploy(g));
    type(session, "nihao", s);
    ASSERT_TRUE(s->handled);
    const ZavoStatus status = zavo_session_command(session, command, 0, s.out());
    if (command == ZAVO_CMD_COMMIT) {
      ASSERT_EQ(status, ZAVO_STATUS_OK);
      EXPECT_STREQ(s->commit_text, "nihao");
      EXPECT_FALSE(s->composing);
    } else {
      EXPECT_EQ(status, ZAVO_STATUS_BUSY);
    }
    ASSERT_NO_FATAL_FAILURE(ungate(g));
    ASSERT_EQ(zavo_session_snapshot(session, s.out()), ZAVO_STATUS_OK);
    EXPECT_EQ(s->commit_text, nullptr);
    EXPECT_FALSE(s->composing);
  }
}

// A core started over `user`, whose first deploy (that of its start) runs until `open`.
class GatedStart {
 public:
  explicit GatedStart(const std::string& user) {
    gate = &gate_;
    zavo::input::rime_notification_hook_for_test(&gated_notification);
    ZavoCoreConfig config{};
    config.struct_size = sizeof config;
    const std::string shared = fixture_shared();
    config.shared_data_dir = shared.c_str();
    config.user_data_dir = user.c_str();
    config.event_callback = &Recorder::callback;
    config.event_user_data = &recorder_;
    EXPECT_EQ(zavo_core_create(&config, &core_), ZAVO_STATUS_OK);
    std::unique_lock lock(gate_.mutex);
    EXPECT_TRUE(gate_.cv.wait_for(lock, std::chrono::seconds(30), [&] { return gate_.entered; }))
        << "the start ran no deploy";
  }
  ~GatedStart() {
    open();
    zavo_core_destroy(core_);
  }
  // Lets the deploy run to its end and holds it there: the core has announced the end, and
  // librime is still in maintenance until `open`.
  void holdAtEnd() {
    end_gate = &end_;
    zavo::input::rime_notification_taken_hook_for_test(&gated_end);
    gate_.release();
    std::unique_lock lock(end_.mutex);
    EXPECT_TRUE(end_.cv.wait_for(lock, std::chrono::seconds(30), [&] { return end_.entered; }))
        << "the deploy did not end";
  }
  void open() {
    gate_.release();
    end_.release();
    zavo::input::rime_notification_hook_for_test(nullptr);
    zavo::input::rime_notification_taken_hook_for_test(nullptr);
    gate = end_gate = nullptr;
    if (core_) wait_deployed(core_, recorder_);
  }
  ZavoCore* core() const { return core_; }

 private:
  MaintenanceGate gate_, end_;
  Recorder recorder_;
  ZavoCore* core_ = nullptr;
};

// A source changed in a folder a core has deployed in: the next start deploys again.
void change_a_source(const TempDir& user) {
  std::ofstream(user.path() / "zavo_test.custom.yaml") << "patch:\n  menu/page_size: 5\n";
}

// A user folder a core has deployed in before, with a source changed since.
void deploy_once(const TempDir& user) {
  {
    Recorder recorder;
    ZavoCoreConfig config{};
    config.struct_size = sizeof config;
    const std::string shared = fixture_shared(), dir = user.str();
    config.shared_data_dir = shared.c_str();
    config.user_data_dir = dir.c_str();
    config.event_callback = &Recorder::callback;
    config.event_user_data = &recorder;
    ZavoCore* core = nullptr;
    ASSERT_EQ(zavo_core_create(&config, &core), ZAVO_STATUS_OK);
    wait_deployed(core, recorder);
    zavo_core_destroy(core);
  }
  change_a_source(user);
}

// Keys typed during a core's first deploy, with no librime session ever had, do what they do
// outside one: the switch keys come from the schema's sources, and the mode chosen then is
// the next session's.
TEST(FirstDeploy, KeysTypedDuringACoresFirstDeployDoWhatTheyDoOutsideOne) {
  for (const bool deployed : {false, true}) {
    SCOPED_TRACE(deployed ? "a deployed user folder" : "a fresh user folder");
    TempDir user;
    if (deployed) ASSERT_NO_FATAL_FAILURE(deploy_once(user));
    {
      GatedStart start(user.str());
      ZavoSession* session = activated_session(start.core());
      ASSERT_NE(session, nullptr);
      Field field;
      Snap s;
      field.type(session, "^ok^nihao ", s);
      start.open();
      ASSERT_EQ(zavo_session_snapshot(session, s.out()), ZAVO_STATUS_OK);
      field.take(s, 0, kRelease);
      EXPECT_EQ(field.text, "ok你好");
      zavo_session_destroy(session);
    }
    // Shift tapped during the first deploy: the next session is in English, as it is after a
    // Shift tapped outside one; and the schema's "noop" right Shift switches nothing.
    for (const char* taps : {"^", "^" "\x1e"}) {
      SCOPED_TRACE(taps);
      change_a_source(user);
      GatedStart start(user.str());
      ZavoSession* during = activated_session(start.core());
      Field field;
      Snap s;
      field.type(during, taps, s);
      start.open();
      ZavoSession* next = activated_session(start.core());
      ASSERT_EQ(zavo_session_snapshot(next, s.out()), ZAVO_STATUS_OK);
      EXPECT_TRUE(s->ascii_mode) << "the session after the deploy";
      field.type(next, "^", s);  // outside a deploy: back to Chinese, and so is the next session
      ZavoSession* after = activated_session(start.core());
      ASSERT_EQ(zavo_session_snapshot(after, s.out()), ZAVO_STATUS_OK);
      EXPECT_FALSE(s->ascii_mode) << "the session after a Shift outside the deploy";
      for (ZavoSession* x : {during, next, after}) zavo_session_destroy(x);
    }
  }
}

// Shift `ok` Shift `nihao` space, keys and releases as a host sends them, typed with the end of
// a core's first deploy at each place among them: before the deploy is over, while librime
// leaves maintenance, and after. Every place gives what typing outside a deploy gives, and the
// next session keeps the mode chosen.
TEST(FirstDeploy, KeysTypedAcrossTheEndOfTheFirstDeployDoWhatTheyDoOutsideOne) {
  const KeyEvents events = events_of("^ok^nihao ", true);
  // a host that names itself, and one whose name the input method does not have (a field an
  // engine started anew is focused in)
  for (const char* app : {"org.example.editor", ""})
  for (size_t at = 0; at <= events.size(); ++at) {
    for (const size_t ending : {0, 2}) {  // the keys typed while librime leaves maintenance
      if (at + ending > events.size()) continue;
      SCOPED_TRACE(std::string("host '") + app + "': the deploy ends after " + std::to_string(at) +
                   " events, " + std::to_string(ending) + " typed as it ends");
      TempDir user;
      GatedStart start(user.str());
      ZavoSession* session = nullptr;
      ASSERT_EQ(zavo_session_create(start.core(), &session), ZAVO_STATUS_OK);
      ZavoHostInfo host{sizeof(ZavoHostInfo), app, false};
      Snap activated;
      ASSERT_EQ(zavo_session_activate(session, &host, activated.out()), ZAVO_STATUS_OK);
      Field field;
      Snap s;
      field.send(session, KeyEvents(events.begin(), events.begin() + at), s);
      if (ending) start.holdAtEnd();
      field.send(session, KeyEvents(events.begin() + at, events.begin() + at + ending), s);
      start.open();
      field.send(session, KeyEvents(events.begin() + at + ending, events.end()), s);
      ASSERT_EQ(zavo_session_command(session, ZAVO_CMD_COMMIT, 0, s.out()), ZAVO_STATUS_OK);
      field.take(s, 0, kRelease);
      EXPECT_EQ(field.text, "ok你好");
      EXPECT_FALSE(s->ascii_mode);
      ZavoSession* next = activated_session(start.core());
      ASSERT_EQ(zavo_session_snapshot(next, s.out()), ZAVO_STATUS_OK);
      EXPECT_FALSE(s->ascii_mode) << "the next session";
      zavo_session_destroy(next);
      zavo_session_destroy(session);
    }
  }
}

// Which Shift keys switch in a core's first deploy: those of the schema the next session starts
// with (the one selected before, wherever the list has it), else the default configuration's;
// the same as outside a deploy.
TEST(FirstDeploy, AShiftInTheFirstDeploySwitchesAsTheNextSessionsSchemaSays) {
  const std::string second =
      "zavo_test_long_id_0123456789_0123456789_0123456789_0123456789_0123456789_0123456789_"
      "0123456789_0123456789_0123456789_0123456789";
  const std::string own_keys_gone = "patch:\n  ascii_composer: {}\n";
  const std::string default_keys =
      "patch:\n  ascii_composer/switch_key:\n    Shift_L: noop\n    Shift_R: commit_code\n";
  struct Row {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;  // the user folder's
    const char* taps;
    std::string schema;  // the next session's
    bool english;
  };
  const Row rows[] = {
      {"no switch keys of its own: the defaults' right Shift",
       {{"zavo_test.custom.yaml", own_keys_gone}, {"default.custom.yaml", default_keys}},
       "\x1e", "zavo_test", true},
      {"no switch keys of its own: the defaults' left Shift is noop",
       {{"zavo_test.custom.yaml", own_keys_gone}, {"default.custom.yaml", default_keys}},
       "^", "zavo_test", false},
      {"the schema selected before, second in the list",
       {{"user.yaml", "var:\n  previously_selected_schema: " + second + "\n"},
        {second + ".custom.yaml", "patch:\n  ascii_composer/switch_key/Shift_R: commit_code\n"}},
       "\x1e", second, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TempDir user;
    for (const auto& [name, text] : row.files) std::ofstream(user.path() / name) << text;
    GatedStart start(user.str());
    ZavoSession* during = activated_session(start.core());
    ASSERT_NE(during, nullptr);
    Field field;
    Snap s;
    field.type(during, row.taps, s);
    start.open();
    ZavoSession* next = activated_session(start.core());
    ASSERT_EQ(zavo_session_snapshot(next, s.out()), ZAVO_STATUS_OK);
    EXPECT_EQ(s->schema_id, row.schema);
    EXPECT_EQ(s->ascii_mode, row.english) << "the session after the deploy";
    // outside a deploy the same taps choose the same mode
    ASSERT_EQ(zavo_session_set_option(next, "ascii_mode", false, s.out()), ZAVO_STATUS_OK);
    field.type(next, row.taps, s);
    ASSERT_EQ(zavo_session_snapshot(next, s.out()), ZAVO_STATUS_OK);
    EXPECT_EQ(s->ascii_mode, row.english) << "outside a deploy";
    for (ZavoSession* x : {during, next}) zavo_session_destroy(x);
  }
}

}  // namespace
}  // namespace zavo::test
