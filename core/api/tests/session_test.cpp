// Sessions over real librime on the fixture schemas.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <chrono>
#include <thread>
#include <cstring>
#include <fstream>

#include "core/api/core.h"
#include "core/api/ctxlink.h"
#include "core/api/session.h"
#include "core/api/tests/harness.h"
#include "core/pipeline/engine/engine.h"
#include "core/native/native_session.h"

namespace zavo::test {
namespace {

// Drives the C session interface the way a host program does and checks the snapshot that comes
// back from each call. The fixture starts a core, opens one session and activates it, so test
// bodies begin with a live session in the fixture schema. Calls that take s.out() refill the same
// Snap, so text needed after the next call has to be copied first. Events travel a separate path,
// through the harness's recorder, and are waited for before they are inspected. The application
// options test builds its own core instead, because its config files must be deployed before the
// session opens.
constexpr int kSpace = 0x20;

class SessionTest : public ::testing::Test {
 protected:
  // A fatal failure in here makes googletest skip the test body, so the tests can rely on an
  // activated session. Activation yields the session's first snapshot, hence serial 1, and it
  // reports changed as 7 where a snapshot with nothing new reports 0.
  void SetUp() override {
    ASSERT_EQ(zavo_session_create(h.core(), &session), ZAVO_STATUS_OK);
    ZavoHostInfo host{sizeof(ZavoHostInfo), "org.example.editor", false};
    Snap s;
    ASSERT_EQ(zavo_session_activate(session, &host, s.out()), ZAVO_STATUS_OK);
    EXPECT_EQ(s->serial, 1u);
    EXPECT_EQ(s->changed, 7u);
    EXPECT_STREQ(s->schema_id, "zavo_test");
  }
  // Runs before the fixture's members are destroyed, so the session is closed while the core in h
  // still exists.
  void TearDown() override { zavo_session_destroy(session); }

  CoreHarness h;
  ZavoSession* session = nullptr;
};

TEST_F(SessionTest, TypesAndCommitsThroughLibrime) {
  Snap s;
  type(session, "nihao", s);
  EXPECT_TRUE(s->handled);
  EXPECT_TRUE(s->composing);
  EXPECT_STREQ(s->raw_input, "nihao");
  ASSERT_GT(s->candidate_count, 0u);
  EXPECT_STREQ(s->candidates[0].text, "你好");
  EXPECT_STREQ(s->candidates[0].label, "1");
  EXPECT_EQ(s->highlighted, 0);
  // strlen counts bytes, so a caret at the end of the preedit has to equal its byte length, not
  // its number of characters.
  EXPECT_EQ(s->preedit_caret, static_cast<int32_t>(std::strlen(s->preedit)));

  ASSERT_EQ(zavo_session_process_key(session, kSpace, 0, s.out()), ZAVO_STATUS_OK);
  EXPECT_STREQ(s->commit_text, "你好");
  EXPECT_TRUE(s->changed & ZAVO_CHANGED_COMMIT);
  EXPECT_EQ(s->candidate_count, 0u);
  // After a commit raw_input is null rather than an empty string, so callers must test the pointer
  // before reading it.
  EXPECT_EQ(s->raw_input, nullptr);

  // Nothing in between: no change bits, the serial still moves.
  const uint64_t serial = s->serial;
  ASSERT_EQ(zavo_session_snapshot(session, s.out()), ZAVO_STATUS_OK);
  EXPECT_EQ(s->changed, 0u);
  EXPECT_EQ(s->serial, serial + 1);
  // A commit is delivered once, with the call that caused it. If later snapshots repeated it, a
  // host that inserts commit_text each time would insert the word twice.
  EXPECT_EQ(s->commit_text, nullptr);
}

TEST_F(SessionTest, EscapeCancelsTheWholeInputAfterAPartialSelection) {
  constexpr int kLeft = 0xff51, kEscape = 0xff1b;
  Snap s;
  type(session, "nihao", s);
  // Left moves the caret back into the input, so the Space that follows converts only the front
  // part. The rest stays in composition, which is why nothing is committed yet.
  ASSERT_EQ(zavo_session_process_key(session, kLeft, 0, s.out()), ZAVO_STATUS_OK);
  ASSERT_EQ(zavo_session_process_key(session, kSpace, 0, s.out()), ZAVO_STATUS_OK);
  ASSERT_TRUE(s->composing);
  ASSERT_EQ(s->commit_text, nullptr);
  ASSERT_NE(std::string(s->preedit).find("hao"), std::string::npos) << s->preedit;
  // rfind with position 0 matches only at the very start: a preedit of just "hao" gives 0 and
  // fails, while one with something in front of it gives npos and passes.
  ASSERT_NE(std::string(s->preedit).rfind("hao", 0), 0u) << "nothing was picked: " << s->preedit;
  ASSERT_EQ(zavo_session_process_key(session, kEscape, 0, s.out()), ZAVO_STATUS_OK);
  EXPECT_TRUE(s->handled);
  EXPECT_FALSE(s->composing);
  EXPECT_STREQ(s->preedit, "");
  // The part already picked is dropped along with the rest; Escape must not commit it.
  EXPECT_EQ(s->commit_text, nullptr);
  ASSERT_EQ(zavo_session_process_key(session, kEscape, ZAVO_MODIFIER_RELEASE, s.out()), ZAVO_STATUS_OK);
  // the next word commits alone
  type(session, "nihao", s);
  ASSERT_EQ(zavo_session_process_key(session, kSpace, 0, s.out()), ZAVO_STATUS_OK);
  // An exact match, so anything left over from the cancelled selection would show up here as extra
  // text.
  EXPECT_STREQ(s->commit_text, "你好");
  // with nothing composed, Escape goes to the application
  ASSERT_EQ(zavo_session_process_key(session, kEscape, 0, s.out()), ZAVO_STATUS_OK);
  EXPECT_FALSE(s->handled);
}

TEST_F(SessionTest, PagingSelectionAndCommands) {
  Snap s;
  type(session, "ni", s);
  ASSERT_EQ(s->page_size, 5u);
  ASSERT_FALSE(s->is_last_page);
  ASSERT_EQ(zavo_session_command(session, ZAVO_CMD_PAGE_DOWN, 0, s.out()), ZAVO_STATUS_OK);
  EXPECT_EQ(s->page_no, 1u);
  EXPECT_TRUE(s->changed & ZAVO_CHANGED_MENU);
  ASSERT_EQ(zavo_session_command(session, ZAVO_CMD_PAGE_UP, 0, s.out()), ZAVO_STATUS_OK);
  EXPECT_EQ(s->page_no, 0u);
  ASSERT_EQ(zavo_session_command(session, ZAVO_CMD_HIGHLIGHT, 2, s.out()), ZAVO_STATUS_OK);
  EXPECT_EQ(s->highlighted, 2);
  // Copied out because the SELECT call replaces the snapshot that this text belongs to.
  const std::string third = s->candidates[2].text;
  ASSERT_EQ(zavo_session_command(session, ZAVO_CMD_SELECT, 2, s.out()), ZAVO_STATUS_OK);
  EXPECT_STREQ(s->commit_text, third.c_str());

  // Command and argument are plain integers here so that pairs outside the named commands, such as
  // command 0, can be tried as well.
  struct Bad {
    int command, argument;
  };
  for (const Bad& b : {Bad{1, -1}, Bad{2, -1}, Bad{3, -1}, Bad{8, -1}, Bad{10, 0x4001},
                       Bad{10, 0x0004}, Bad{10, 0}, Bad{11, 0}, Bad{0, 0}}) {
    EXPECT_EQ(zavo_session_command(session, b.command, b.argument, s.out()),
              ZAVO_STATUS_INVALID_ARGUMENT)
        << b.command << " " << b.argument;
    // A refused call leaves the snapshot pointer null, so s must not be dereferenced until a later
    // call has succeeded.
    EXPECT_EQ(s.s, nullptr);
  }
  EXPECT_EQ(zavo_session_command(session, ZAVO_CMD_HOST_EDIT, 0x0102, s.out()), ZAVO_STATUS_OK);
  EXPECT_TRUE(s->handled);

  type(session, "zhong", s);
  // CLEAR throws the input away, whereas COMMIT below turns the same letters into text.
  ASSERT_EQ(zavo_session_command(session, ZAVO_CMD_CLEAR, 0, s.out()), ZAVO_STATUS_OK);
  EXPECT_STREQ(s->preedit, "");
  EXPECT_FALSE(s->composing);
  type(session, "zhong", s);
  ASSERT_EQ(zavo_session_command(session, ZAVO_CMD_COMMIT, 0, s.out()), ZAVO_STATUS_OK);
  EXPECT_STREQ(s->commit_text, "中");
}

// The error status concerns only the missing snapshot: the key has already taken effect, as
// raw_input "n" shows. A caller that sent the key again after this status would type it twice.
TEST_F(SessionTest, NullSnapshotPointerStillFeedsTheKey) {
  EXPECT_EQ(zavo_session_process_key(session, 'n', 0, nullptr), ZAVO_STATUS_INVALID_ARGUMENT);
  Snap s;
  ASSERT_EQ(zavo_session_snapshot(session, s.out()), ZAVO_STATUS_OK);
  EXPECT_STREQ(s->raw_input, "n");

  // Without a snapshot pointer an option is set all the same.
  EXPECT_EQ(zavo_session_set_option(session, "ascii_mode", true, nullptr), ZAVO_STATUS_OK);
  bool value = false;
  ASSERT_EQ(zavo_session_get_option(session, "ascii_mode", &value), ZAVO_STATUS_OK);
  EXPECT_TRUE(value);
  // Only the snapshot pointer is optional for this call; an empty option name is still refused, as
  // is a null result pointer when reading an option.
  EXPECT_EQ(zavo_session_set_option(session, "", true, nullptr), ZAVO_STATUS_INVALID_ARGUMENT);
  EXPECT_EQ(zavo_session_get_option(session, "ascii_mode", nullptr), ZAVO_STATUS_INVALID_ARGUMENT);
}

TEST_F(SessionTest, AsciiModeCarriesOverToTheNextSession) {
  Snap s;
  ASSERT_EQ(zavo_session_set_option(session, "ascii_mode", true, s.out()), ZAVO_STATUS_OK);
  EXPECT_TRUE(s->ascii_mode);
  EXPECT_TRUE(s->changed & ZAVO_CHANGED_STATUS);
  ASSERT_TRUE(h.recorder().wait_for(ZAVO_EVENT_OPTION));
  bool seen = false;
  for (const auto& e : h.recorder().events())
    if (e.type == ZAVO_EVENT_OPTION && e.text == "ascii_mode") {
      seen = true;
      EXPECT_EQ(e.session, session);
    }
  EXPECT_TRUE(seen);

  ZavoSession* second = nullptr;
  ASSERT_EQ(zavo_session_create(h.core(), &second), ZAVO_STATUS_OK);
  ASSERT_EQ(zavo_session_snapshot(second, s.out()), ZAVO_STATUS_OK);
  EXPECT_FALSE(s->ascii_mode);  // opened before any option was applied to it
  // A deploy drops every librime session; reopened ones get the core-wide mode.
  ASSERT_EQ(zavo_core_deploy(h.core(), false), ZAVO_STATUS_OK);
  h.wait_idle();
  ASSERT_EQ(zavo_session_snapshot(second, s.out()), ZAVO_STATUS_OK);
  // This option was never set on the second session itself, so the value can only come from the
  // mode the first session left in the core.
  EXPECT_TRUE(s->ascii_mode);
  zavo_session_destroy(second);
}

TEST_F(SessionTest, RefreshOptionIsNotReported) {
  Snap s;
  ASSERT_EQ(zavo_session_set_option(session, "_zavo_refresh", true, s.out()), ZAVO_STATUS_OK);
  // An option that is reported gives the test an event to wait for; with the refresh option alone,
  // "not reported" would look the same as "not delivered yet".
  ASSERT_EQ(zavo_session_set_option(session, "full_shape", true, s.out()), ZAVO_STATUS_OK);
  ASSERT_TRUE(h.recorder().wait_for(ZAVO_EVENT_OPTION));
  for (const auto& e : h.recorder().events())
    EXPECT_EQ(e.text.find("_zavo_refresh"), std::string::npos);
}

// The last field is a generation: 7 is stored, 5 is older and ignored, and a second 7 replaces the
// text, so only a lower number is turned away. An ignored update still returns OK, so the status
// does not tell the caller whether the text was taken.
TEST_F(SessionTest, HostContextGenerationsAndSecureInput) {
  ZavoHostContext ctx{sizeof(ZavoHostContext), "今天", 1, 7};
  ASSERT_EQ(zavo_session_set_host_context(session, &ctx), ZAVO_STATUS_OK);
  EXPECT_EQ(session->host_text, "今天");
  ctx = {sizeof(ZavoHostContext), "older", 1, 5};
  ASSERT_EQ(zavo_session_set_host_context(session, &ctx), ZAVO_STATUS_OK);
  EXPECT_EQ(session->host_text, "今天");
  ctx = {sizeof(ZavoHostContext), "again", 1, 7};
  ASSERT_EQ(zavo_session_set_host_context(session, &ctx), ZAVO_STATUS_OK);
  EXPECT_EQ(session->host_text, "again");
  ctx.struct_size = 24;
  EXPECT_EQ(zavo_session_set_host_context(session, &ctx), ZAVO_STATUS_INVALID_ARGUMENT);

  ZavoHostInfo secure{sizeof(ZavoHostInfo), "org.example.login", true};
  Snap s;
  ASSERT_EQ(zavo_session_activate(session, &secure, s.out()), ZAVO_STATUS_OK);
  EXPECT_EQ(session->host_text, "");
  ctx = {sizeof(ZavoHostContext), "password123", 1, 9};
  // Generation 9 is newer than the 7 stored before, so it is secure input and not its age that
  // keeps this text out.
  ASSERT_EQ(zavo_session_set_host_context(session, &ctx), ZAVO_STATUS_OK);
  EXPECT_EQ(zavo::input::ctxlink_host_text(session), "");
  EXPECT_EQ(session->host_text, "");

  // In secure input the AI options are forced off and restored afterwards.
  bool value = true;
  // The call succeeds although the option stays off. Since value starts as true, the false read
  // back must have been written by the getter.
  ASSERT_EQ(zavo_session_set_option(session, "ai_rerank", true, nullptr), ZAVO_STATUS_OK);
  ASSERT_EQ(zavo_session_get_option(session, "ai_rerank", &value), ZAVO_STATUS_OK);
  EXPECT_FALSE(value);
  ASSERT_EQ(zavo_session_get_option(session, "ai_no_log", &value), ZAVO_STATUS_OK);
  EXPECT_TRUE(value);
  ZavoHostInfo plain{sizeof(ZavoHostInfo), "org.example.editor", false};
  ASSERT_EQ(zavo_session_activate(session, &plain, s.out()), ZAVO_STATUS_OK);
  ASSERT_EQ(zavo_session_get_option(session, "ai_no_log", &value), ZAVO_STATUS_OK);
  EXPECT_FALSE(value);
  ASSERT_EQ(zavo_session_get_option(session, "ai_rerank", &value), ZAVO_STATUS_OK);
  EXPECT_FALSE(value);  // never set before secure input: librime's default
}

TEST_F(SessionTest, WholeLongSchemaIdKeepsTheNativeSession) {
  const std::string long_id =
      "zavo_test_long_id_0123456789_0123456789_0123456789_0123456789_0123456789_0123456789_"
      "0123456789_0123456789_0123456789_0123456789";
  Snap s;
  ASSERT_EQ(zavo_session_select_schema(session, long_id.c_str(), s.out()), ZAVO_STATUS_OK);
  EXPECT_EQ(std::string(s->schema_id), long_id);
  // Taken after the schema switch, so a native session created by the switch itself does not
  // count. If the id were cut short anywhere, comparing it with the full one would fail and typing
  // could create the native session anew.
  const uint64_t before = zavo::input::native::native_create_count();
  type(session, "nihao", s);
  EXPECT_STREQ(s->candidates[0].text, "你好");
  EXPECT_EQ(zavo::input::native::native_create_count(), before);
  EXPECT_EQ(zavo_session_select_schema(session, "", s.out()), ZAVO_STATUS_INVALID_ARGUMENT);
}

// What the engine's worker does when a result arrives after its caller stopped waiting.
void announce_late_result() {
  // Runs on the calling thread, and does nothing when no observer is set.
  if (auto observer = zavo::shared_engine().late_result_observer()) observer();
}

TEST_F(SessionTest, LateResultWatchWithInjectedClock) {
  auto* rime = h.core()->rime.get();
  auto now = std::chrono::steady_clock::now();
  // The lambda reads the local variable by reference, so adding to it moves the core's clock
  // without sleeping.
  rime->now = [&now] { return now; };
  Snap s;
  type(session, "ni", s);
  h.recorder().clear();

  // The limit is inclusive: at 400 ms after the key a result is still announced and the refresh is
  // handled, and at 401 ms the same serial is refused.
  now += std::chrono::milliseconds(400);
  announce_late_result();
  announce_late_result();  // already announced: nothing
  ASSERT_TRUE(h.recorder().wait_for(ZAVO_EVENT_LATE_RESULT));
  // The event carries the key's serial as decimal text, and REFRESH takes it back as an integer. A
  // serial that does not match returns OK with handled false and no change bits, so hosts must
  // look at handled.
  const std::string serial = h.recorder().events().front().text;

  ASSERT_EQ(zavo_session_command(session, ZAVO_CMD_REFRESH, std::stoi(serial) + 1, s.out()),
            ZAVO_STATUS_OK);
  EXPECT_FALSE(s->handled);  // another key's serial
  EXPECT_EQ(s->changed, 0u);
  ASSERT_EQ(zavo_session_command(session, ZAVO_CMD_REFRESH, std::stoi(serial), s.out()),
            ZAVO_STATUS_OK);
  EXPECT_TRUE(s->handled);
  announce_late_result();  // allowed again after the refresh
  ASSERT_TRUE(h.recorder().wait_for(ZAVO_EVENT_LATE_RESULT, 2));

  now += std::chrono::milliseconds(1);  // 401 ms after the key: too late
  ASSERT_EQ(zavo_session_command(session, ZAVO_CMD_REFRESH, std::stoi(serial), s.out()),
            ZAVO_STATUS_OK);
  EXPECT_FALSE(s->handled);

  // A letter typed in secure input clears the watch.
  ZavoHostInfo secure{sizeof(ZavoHostInfo), "org.example.login", true};
  ASSERT_EQ(zavo_session_activate(session, &secure, s.out()), ZAVO_STATUS_OK);
  // Typed at the current fake time, so this key is 0 ms old. The silence checked below therefore
  // comes from secure input and not from the time limit.
  type(session, "h", s);
  h.recorder().clear();
  announce_late_result();
  ZavoHostInfo plain{sizeof(ZavoHostInfo), "org.example.editor", false};
  ASSERT_EQ(zavo_session_activate(session, &plain, s.out()), ZAVO_STATUS_OK);
  EXPECT_EQ(h.recorder().count(ZAVO_EVENT_LATE_RESULT), 0);
}

TEST(AppOptions, ApplyPerApplicationFromTheFirstConfigThatHasThem) {
  CoreHarness h;
  {
    // The enclosing block closes both streams, which flushes the files to disk before the deploy
    // reads them.
    std::ofstream zavo(h.user().path() / "zavo.yaml");
    zavo << "app_options:\n  org.example.term:\n    ascii_mode: true\n";
    std::ofstream squirrel(h.user().path() / "squirrel.yaml");
    squirrel << "app_options:\n  org.example.term:\n    full_shape: true\n"
                "  evil:\n    ascii_mode: true\n";
  }
  // librime reads the deployed copy of "zavo.yaml".
  ASSERT_EQ(zavo_core_deploy(h.core(), false), ZAVO_STATUS_OK);
  h.wait_idle();
  ZavoSession* session = nullptr;
  ASSERT_EQ(zavo_session_create(h.core(), &session), ZAVO_STATUS_OK);
  Snap s;
  ZavoHostInfo term{sizeof(ZavoHostInfo), "org.example.term", false};
  ASSERT_EQ(zavo_session_activate(session, &term, s.out()), ZAVO_STATUS_OK);
  EXPECT_TRUE(s->ascii_mode);
  EXPECT_FALSE(s->full_shape);  // "squirrel" is not consulted once "zavo" had options

  // Switched off first, so that a true after the next activation would have to come from an
  // application's options.
  ASSERT_EQ(zavo_session_set_option(session, "ascii_mode", false, s.out()), ZAVO_STATUS_OK);
  // An id with a separator would address "app_options/evil": it is refused.
  ZavoHostInfo sneaky{sizeof(ZavoHostInfo), "x/../evil", false};
  ASSERT_EQ(zavo_session_activate(session, &sneaky, s.out()), ZAVO_STATUS_OK);
  EXPECT_FALSE(s->ascii_mode);
  // In librime's config paths "/" separates levels and a leading "@" addresses a list position, so
  // either would make an id point somewhere other than its own entry. Dots have no such meaning
  // and are allowed.
  EXPECT_FALSE(zavo::input::app_id_is_plain("a/b"));
  EXPECT_FALSE(zavo::input::app_id_is_plain("@0"));
  EXPECT_TRUE(zavo::input::app_id_is_plain("com.example.app"));
  zavo_session_destroy(session);
}

}  // namespace
}  // namespace zavo::test
