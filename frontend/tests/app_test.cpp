/*
 * Runs the application logic against a scripted core library and a main loop whose clock the tests
 * move by hand. The fixture puts a core and a recording controller into the global
 * ZavoApp::state(). Tests set the core's answers through hooks, send events or requests, and then
 * look at the controller's records, the captured log lines or the file the fake core writes. As
 * the state is global, it is reset before and after each test.
 */
#include <gtest/gtest.h>

#include <thread>

#include "frontend/app/host_changes.h"
#include "frontend/app/zavo_app.h"
#include "frontend/controller/input_controller.h"
#include "frontend/panel/badge_glyph.h"
#include "frontend/sync/device_sync.h"
#include "frontend/tests/support.h"
#include "platform/imk/host_focus.h"
#include "platform/runtime/test_loop.h"

namespace zavo::frontend {
namespace {

using test::fake_core;

// Stores what the app asks for in place of showing it, so tests can compare exact texts, durations
// and order.
struct RecordingController : ZavoInputController {
  RecordingController() : ZavoInputController("client") {}
  void showNotice(const std::string& text, double seconds) override {
    notices.emplace_back(text, seconds);
  }
  void refreshAfterLateResult(int32_t serial) override { refreshed.push_back(serial); }
  void syncCursorSwap() override { ++syncs; }
  std::vector<std::pair<std::string, double>> notices;
  std::vector<int32_t> refreshed;
  int syncs = 0;
};

class App : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::set_main_loop(&loop);
    ZavoApp::resetForTesting();
    auto library = CoreLibrary::load(fake_core("full"));
    // The hooks come from the same library file as the core below, so they change that core's
    // answers.
    set_text = test::fake_hook<void(ZavoStatus, const char*)>(fake_core("full"), "fake_core_set_text");
    set_ai = test::fake_hook<void(int)>(fake_core("full"), "fake_core_set_ai_state");
    set_deploy = test::fake_hook<void(ZavoStatus, ZavoDeployState)>(fake_core("full"), "fake_core_set_deploy");
    // The script lives in the library and could outlast a test if it stays loaded, so each test
    // starts from the same answers.
    set_text(0, "");
    set_ai(0);
    set_deploy(0, 0);
    ZavoApp::state().userDataURL = dir.path;
    ZavoApp::state().core = CoreHandle::create(library, dir.path.string(), dir.path.string(),
                                               ZavoApp::coreEventTrampoline);
    ASSERT_NE(ZavoApp::state().core, nullptr);
    // The fixture keeps its own reference, so a test can clear the active controller and still
    // read what it recorded.
    controller = std::make_shared<RecordingController>();
    ZavoApp::state().active = controller;
    platform::set_log_sink([this](platform::LogLevel, const std::string&, const std::string& category,
                                  const std::string& message) { logs.push_back(category + ": " + message); });
  }
  void TearDown() override {
    // The sink captures this fixture, so it has to go before the fixture does. The loop is removed
    // last, after the app state that may still use it.
    platform::set_log_sink(nullptr);
    ZavoApp::resetForTesting();
    platform::set_main_loop(nullptr);
  }
  // Counts lines ending in the given text: "deploy" matches a line "deploy" but not "deploy full",
  // because the newline is part of the search.
  size_t count(const std::string& what) {
    std::string log = test::read_text(dir.path / "fake_core.log");
    size_t n = 0;
    for (size_t p = log.find(what + "\n"); p != std::string::npos; p = log.find(what + "\n", p + 1)) ++n;
    return n;
  }

  test::TempDir dir;
  platform::TestLoop loop;
  std::shared_ptr<RecordingController> controller;
  std::vector<std::string> logs;
  void (*set_text)(ZavoStatus, const char*) = nullptr;
  void (*set_ai)(int) = nullptr;
  void (*set_deploy)(ZavoStatus, ZavoDeployState) = nullptr;
};

TEST_F(App, CoreEventsBecomeNotices) {
  struct Case {
    ZavoEventType type;
    std::optional<std::string> detail;
    std::optional<std::pair<std::string, double>> notice;
  } cases[] = {
      {1, std::nullopt, std::make_pair("正在重新部署…", 1.5)},
      {2, std::nullopt, std::make_pair("部署完成", 1.5)},
      {3, std::string("failure"), std::make_pair("部署失败，请检查日志", 2.5)},
      {8, std::nullopt, std::make_pair("已同步用户数据", 1.5)},
      {9, std::nullopt, std::make_pair("用户数据同步失败，请检查日志", 2.5)},
      {5, std::string("schema"), std::nullopt},
      {42, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // Cleared for each case, so the size check below concerns this one event.
    controller->notices.clear();
    ZavoApp::handleCoreEvent(c.type, c.detail);
    if (c.notice) {
      ASSERT_EQ(controller->notices.size(), 1u) << c.type;
      EXPECT_EQ(controller->notices[0], *c.notice);
    } else {
      EXPECT_TRUE(controller->notices.empty()) << c.type;
    }
  }
  // Exactly one of the seven events makes the controller refresh its cursor swap state.
  EXPECT_EQ(controller->syncs, 1);
  // The log shows that a detail was present without revealing it. Without a detail, the line ends
  // in "-".
  EXPECT_NE(std::find(logs.begin(), logs.end(), "app: Rime deploy failed: <private>"), logs.end());
  ZavoApp::handleCoreEvent(3, std::nullopt);
  EXPECT_EQ(logs.back(), "app: Rime deploy failed: -");
}

TEST_F(App, EventsWithoutAControllerStillResetTheSchemaCache) {
  ZavoApp::state().active.reset();
  // Stores a cached answer of "off", so there is something for the event to clear.
  ZavoApp::state().cursorSwapSetting = false;
  ZavoApp::handleCoreEvent(2, std::nullopt);
  // Tests that no value is cached, not that the switch is off.
  EXPECT_FALSE(ZavoApp::state().cursorSwapSetting);
  EXPECT_TRUE(controller->notices.empty());
}

TEST_F(App, LateResultNeedsA32BitNumber) {
  // Three of these pass. The others have trailing characters, a lone or doubled sign, a leading
  // space or no digits, or lie out of range: 2147483648 is one above the largest 32-bit value, and
  // 4294967296 would become 0 if cut to 32 bits.
  for (const char* detail : {"12", "-3", "+4", "abc", "12x", "", "+", "+-5", " 6", "4294967296",
                             "2147483648"})
    ZavoApp::handleCoreEvent(7, std::string(detail));
  EXPECT_EQ(controller->refreshed, (std::vector<int32_t>{12, -3, 4}));
}

TEST_F(App, AiPauseIsAnnouncedOncePerChange) {
  set_ai(5);
  ZavoApp::handleCoreEvent(4, std::nullopt);
  ZavoApp::handleCoreEvent(4, std::nullopt);
  EXPECT_EQ(controller->notices.size(), 1u);
  EXPECT_EQ(controller->notices[0], std::make_pair(std::string("AI 重排已暂停"), 1.6));
  // Leaving the paused state gives no notice but arms the next one: the sequence 5, 5, 3, 5 yields
  // two notices in all.
  set_ai(3);
  ZavoApp::handleCoreEvent(4, std::nullopt);
  set_ai(5);
  ZavoApp::handleCoreEvent(4, std::nullopt);
  EXPECT_EQ(controller->notices.size(), 2u);
}

TEST_F(App, CursorSwapSwitchCaching) {
  // Held here so that the core survives being taken out of the state and can be put back.
  auto core = ZavoApp::state().core;
  ZavoApp::state().core.reset();
  EXPECT_TRUE(ZavoApp::cursorSwapEnabled());
  EXPECT_FALSE(ZavoApp::state().cursorSwapSetting);  // no core: not cached

  ZavoApp::state().core = core;
  set_text(0, "false");
  // During a deploy the value is read and returned but not kept, since the deploy may change it.
  set_deploy(0, ZAVO_DEPLOY_RUNNING);
  EXPECT_FALSE(ZavoApp::cursorSwapEnabled());
  EXPECT_FALSE(ZavoApp::state().cursorSwapSetting);  // deploying: not cached
  set_deploy(0, ZAVO_DEPLOY_IDLE);
  set_text(0, "bogus");  // unreadable counts as on
  EXPECT_TRUE(ZavoApp::cursorSwapEnabled());
  set_text(0, "false");
  EXPECT_TRUE(ZavoApp::cursorSwapEnabled());  // cached now
  // Until this call the cached "on" hides the new "false"; after it the next question reads the
  // core again.
  ZavoApp::resetSchemaCache();
  EXPECT_FALSE(ZavoApp::cursorSwapEnabled());
}

TEST_F(App, BadgeMarksNeedACustomScalar) {
  // The text is JSON, so the quotes belong to it. Two characters give no custom mark, while the
  // single one below is returned for both entries. The cache is cleared each time so that the new
  // text is read.
  set_text(0, "\"◇◈\"");
  ZavoApp::resetSchemaCache();
  EXPECT_TRUE(BadgeGlyph::customMarks().empty());
  set_text(0, "\"★\"");
  ZavoApp::resetSchemaCache();
  EXPECT_EQ(BadgeGlyph::customMarks(), (std::vector<std::string>{"★", "★"}));
}

TEST_F(App, DeployRequestsAndNotifications) {
  // With status 3 the request is answered by the busy notice.
  set_deploy(3, ZAVO_DEPLOY_IDLE);
  ZavoApp::requestDeploy(true);
  EXPECT_EQ(controller->notices.back(), std::make_pair(std::string("正在部署中，请稍候"), 1.2));
  controller->notices.clear();
  // An empty payload does not name a fuzzy-pair change, so it acts at once, without moving the
  // clock.
  ZavoApp::handleDeployNotification("");
  EXPECT_EQ(controller->notices.size(), 1u);
  set_deploy(0, ZAVO_DEPLOY_IDLE);

  // Three fuzzy-pair changes 200 ms apart: one deploy, 600 ms after the last.
  size_t before = count("deploy");
  // The changes come at 0, 200 and 400 ms, and the loop ends at 600, which is 200 ms after the
  // last. Adding 399 makes 599, still too early, and 1 more reaches the 600 ms. A timer counted
  // from the first change would already have fired.
  for (int i = 0; i < 3; ++i) {
    ZavoApp::handleDeployNotification("{\"fuzzyPairsChanged\":true}");
    loop.advance(platform::Millis(200));
  }
  EXPECT_EQ(count("deploy"), before);
  loop.advance(platform::Millis(399));
  EXPECT_EQ(count("deploy"), before);
  loop.advance(platform::Millis(1));
  EXPECT_EQ(count("deploy"), before + 1);
  // Nothing further may be queued: the earlier two changes must not bring deploys of their own.
  loop.run_until_idle();
  EXPECT_EQ(count("deploy"), before + 1);

  ZavoApp::handleDeployNotification("{\"fuzzyPairsChanged\":\"yes\"}");  // not a Bool: deploy now
  EXPECT_EQ(count("deploy"), before + 2);
}

TEST_F(App, FuzzyDeployRetriesEndWithTheirCore) {
  set_deploy(0, ZAVO_DEPLOY_RUNNING);  // busy: the deploy retries every 300 ms
  size_t before = count("deploy");
  ZavoApp::handleDeployNotification("{\"fuzzyPairsChanged\":true}");
  // Long enough for the 600 ms delay and three retries 300 ms apart.
  loop.advance(platform::Millis(1500));
  EXPECT_EQ(count("deploy"), before);
  // the core is swapped: the retries stop instead of deploying on the new core
  auto library = CoreLibrary::load(fake_core("full"));
  ZavoApp::state().core = CoreHandle::create(library, dir.path.string(), dir.path.string(), nullptr);
  // The new core could deploy now, so a retry that had survived the swap would show up in the
  // count.
  set_deploy(0, ZAVO_DEPLOY_IDLE);
  EXPECT_TRUE(loop.run_until_idle());
  EXPECT_EQ(count("deploy"), before);
  // and with no core at all
  set_deploy(0, ZAVO_DEPLOY_RUNNING);
  ZavoApp::handleDeployNotification("{\"fuzzyPairsChanged\":true}");
  // The 600 ms delay plus one retry, so the core disappears while the retries are under way.
  loop.advance(platform::Millis(900));
  ZavoApp::state().core.reset();
  EXPECT_TRUE(loop.run_until_idle());
  set_deploy(0, ZAVO_DEPLOY_IDLE);
}

TEST_F(App, AnotherApplicationOrInputSourceEndsTheComposition) {
  // Records the commit flag of each finish; false means that the composition ends without being
  // committed.
  struct Finishing : RecordingController {
    void finish(bool commit) override { finishes.push_back(commit); }
    std::vector<bool> finishes;
  };
  auto active = std::make_shared<Finishing>();
  active->appID = "org.example.editor";
  ZavoApp::state().active = active;
  platform::HostFocus::clearForTesting();
  platform::HostFocus::activate({1, std::string("org.example.editor")});
  ZavoApp::frontmostApplicationChanged();
  // The reaction may be queued on the loop, so it has to run before the result is checked, here
  // where nothing is expected too.
  loop.run_ready();
  EXPECT_TRUE(active->finishes.empty());
  platform::HostFocus::activate({2, std::string("org.example.other")});
  ZavoApp::frontmostApplicationChanged();
  loop.run_ready();
  EXPECT_EQ(active->finishes, std::vector<bool>{false});

  // The input method's own id and its ".Hans" mode leave the composition alone. "ZavoX" begins
  // with the same text but is another source, so it ends the composition, as does the keyboard
  // layout: two more entries after the first.
  for (const char* same : {"tovakri.zavo.inputmethod.Zavo", "tovakri.zavo.inputmethod.Zavo.Hans"})
    ZavoApp::selectedInputSourceChanged(same);
  ZavoApp::selectedInputSourceChanged("tovakri.zavo.inputmethod.ZavoX");
  ZavoApp::selectedInputSourceChanged("xkb:us::eng");
  loop.run_ready();
  EXPECT_EQ(active->finishes, (std::vector<bool>{false, false, false}));
  platform::HostFocus::clearForTesting();
}

TEST_F(App, UserDataSyncNotices) {
  ZavoApp::requestSync();
  EXPECT_EQ(controller->notices.back(), std::make_pair(std::string("正在同步用户数据…"), 1.5));
  EXPECT_EQ(count("sync"), 1u);
}

TEST_F(App, EventsHopToTheMainLoopInPostingOrder) {
  std::thread core_thread([] {
    // Each text is a temporary that dies when the call returns, so the trampoline has to copy it
    // before the event waits for the loop.
    for (int i = 0; i < 500; ++i)
      ZavoApp::coreEventTrampoline(nullptr, 7, nullptr, std::to_string(i).c_str());
  });
  core_thread.join();
  EXPECT_TRUE(controller->refreshed.empty());  // nothing runs on the core's thread
  // The thread has been joined, so all 500 events are queued and one pass must deliver them in the
  // order they were posted.
  loop.run_ready();
  ASSERT_EQ(controller->refreshed.size(), 500u);
  for (int i = 0; i < 500; ++i) EXPECT_EQ(controller->refreshed[i], i);
}

}  // namespace
}  // namespace zavo::frontend
