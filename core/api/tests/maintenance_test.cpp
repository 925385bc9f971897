// Keys typed while librime maintains (a deploy or a sync runs) over real librime on the fixture
// schemas: held, and typed into the session that follows.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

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

void gated_notification(void* context, RimeSessionId id, const char* type, const char* value) {
  if (gate && type && value && std::strcmp(type, "deploy") == 0 && std::strcmp(value, "start") == 0) {
    std::unique_lock lock(gate->mutex);
    gate->entered = true;
    gate->cv.notify_all();
    gate->cv.wait(lock, [] { return gate->released; });
  }
  zavo::input::on_rime_notification(context, id, type, value);
}

class MaintenanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    session = activated_session(h.core());
    ASSERT_NE(session, nullptr);
  }
  void TearDown() override { zavo_session_destroy(session); }

  // A deploy whose maintenance runs until `ungate`.
  void gatedDeploy(MaintenanceGate& g);
  void ungate(MaintenanceGate& g);

  CoreHarness h;
  ZavoSession* session = nullptr;
};

void MaintenanceTest::gatedDeploy(MaintenanceGate& g) {
  RimeApi* api = zavo::input::rime_api();
  ASSERT_NE(api, nullptr);
  gate = &g;
  api->set_notification_handler(&gated_notification, h.core()->rime.get());
  ASSERT_EQ(zavo_core_deploy(h.core(), true), ZAVO_STATUS_OK);
  std::unique_lock lock(g.mutex);
  ASSERT_TRUE(g.cv.wait_for(lock, std::chrono::seconds(30), [&] { return g.entered; }));
}

void MaintenanceTest::ungate(MaintenanceGate& g) {
  g.release();
  h.wait_idle();
  ASSERT_TRUE(h.recorder().wait_for(ZAVO_EVENT_DEPLOY_SUCCESS));
  zavo::input::rime_api()->set_notification_handler(&zavo::input::on_rime_notification,
                                                    h.core()->rime.get());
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

// Held keys end with the composition: a focus that moves clears them, a commit types them.
TEST_F(MaintenanceTest, HeldKeysEndWithTheComposition) {
  for (const int32_t command : {ZAVO_CMD_CLEAR, ZAVO_CMD_COMMIT}) {
    SCOPED_TRACE(command);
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

}  // namespace
}  // namespace zavo::test
