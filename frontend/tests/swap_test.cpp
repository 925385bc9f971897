#include <gtest/gtest.h>
#include <unistd.h>

#include "frontend/app/core_swap.h"
#include "frontend/app/zavo_app.h"
#include "frontend/controller/input_controller.h"
#include "frontend/sync/device_sync.h"
#include "frontend/tests/support.h"
#include "platform/runtime/test_loop.h"

namespace zavo::frontend {
namespace {

namespace fs = std::filesystem;
using platform::InfoDictionary;

InfoDictionary identity(const std::string& token, const std::string& hash = "h1",
                        int64_t abi = 1, const std::string& version = "1.0.0") {
  InfoDictionary info{{"CFBundleShortVersionString", version},
                      {"CFBundleIdentifier", std::string("tovakri.zavo.inputmethod.Zavo")},
                      {"ZavoCoreToken", token},
                      {"ZavoFrontendABI", abi}};
  if (!hash.empty()) info["ZavoFrontendHash"] = hash;
  return info;
}

// A program as start-up leaves it: running from the runtime copy of token "t1".
class Swap : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::set_main_loop(&loop);
    ZavoApp::resetForTesting();
    CoreSwap::resetForTesting();
    bundle = test::make_bundle(dir.path, "full", identity("t1"));
    support = dir.path / "data";
    fs::create_directories(support);
    auto& app = ZavoApp::state();
    app.userDataURL = support;
    app.bundlePath = bundle;
    app.launchInfo = identity("t1");
    app.runningVersion = "1.0.0";
    app.terminate = [this] { ++terminations; };
    CoreRuntime runtime = CoreRuntime::prepare(bundle, "t1", support / "runtime");
    auto library = CoreLibrary::load(runtime.library());
    app.runtime = runtime;
    app.core = CoreHandle::create(library, runtime.shared_support().string(), support.string(),
                                  ZavoApp::coreEventTrampoline);
    ASSERT_NE(app.core, nullptr);
    CoreSwap::start(false);
  }
  void TearDown() override {
    ZavoApp::resetForTesting();
    CoreSwap::resetForTesting();
    platform::set_main_loop(nullptr);
  }

  // Replaces the installed bundle: a new identity and, optionally, another core variant.
  void install_build(const InfoDictionary& info, const std::string& variant = "full") {
    fs::copy_file(test::fake_core(variant), bundle / "Contents/Frameworks/libzavo_input_core.so",
                  fs::copy_options::overwrite_existing);
    platform::write_info_plist(bundle / "Contents/Info.plist", info, nullptr);
  }
  std::string reply() { return test::read_text(support / "zavo_swap_reply.txt"); }
  std::string word(const std::string& w) { return std::to_string(getpid()) + " " + w + "\n"; }
  std::string state_file() { return test::read_text(support / "zavo_runtime.txt"); }
  std::string core_log() { return test::read_text(support / "fake_core.log"); }

  test::TempDir dir;
  platform::TestLoop loop;
  fs::path bundle;
  fs::path support;
  int terminations = 0;
};

TEST_F(Swap, PublishesItsState) {
  EXPECT_EQ(state_file(), "pid=" + std::to_string(getpid()) + "\nswap=1\ntoken=t1\n");
}

TEST_F(Swap, StartedFromTheBundleDeclinesEverything) {
  ZavoApp::state().runtime.reset();
  CoreSwap::start(false);
  EXPECT_EQ(state_file(), "pid=" + std::to_string(getpid()) + "\nswap=0\ntoken=\n");
  install_build(identity("t2"));
  CoreSwap::handleRequest();
  EXPECT_EQ(reply(), word("restart"));
}

TEST_F(Swap, DecisionTable) {
  struct Case {
    const char* name;
    InfoDictionary installed;
    std::function<void()> before;
    std::string want;
  } cases[] = {
      {"same build", identity("t1"), nullptr, "current"},
      {"front-end hash missing", identity("t2", ""), nullptr, "unknown"},
      {"front end changed", identity("t2", "h2"), nullptr, "restart"},
      {"interface changed", identity("t2", "h1", 2), nullptr, "restart"},
      {"already pending", identity("t2"), [] { CoreSwap::state().pending = true; }, "restart"},
      {"limit reached", identity("t2"), [] { CoreSwap::state().swapCount = 8; }, "restart"},
      {"failed before", identity("t2"), [] { CoreSwap::state().failedTokens.insert("t2"); }, "restart"},
      {"no token", InfoDictionary{{"CFBundleShortVersionString", std::string("2")}}, nullptr, "restart"},
  };
  for (const auto& c : cases) {
    CoreSwap::state().pending = false;
    CoreSwap::state().swapCount = 0;
    CoreSwap::state().failedTokens.clear();
    install_build(c.installed);
    if (c.before) c.before();
    CoreSwap::handleRequest();
    EXPECT_EQ(reply(), word(c.want)) << c.name;
    EXPECT_EQ(ZavoApp::state().runtime->token, "t1") << c.name;
  }
  EXPECT_EQ(loop.pending(), 0u);  // nothing was started
}

TEST_F(Swap, AcceptedSwapInstallsTheNewCore) {
  auto controller = std::make_shared<ZavoInputController>("client");
  CoreSwap::addController(controller);
  controller->session = SessionHandle::create(ZavoApp::state().core);
  install_build(identity("t2", "h1", 1, "1.1.0"));
  CoreSwap::handleRequest();
  EXPECT_EQ(reply(), word("accepted"));
  CoreSwap::handleRequest();  // a second request while the first is pending
  EXPECT_EQ(reply(), word("restart"));

  loop.run_until_idle();
  auto& app = ZavoApp::state();
  ASSERT_TRUE(app.runtime);
  EXPECT_EQ(app.runtime->token, "t2");
  EXPECT_EQ(app.runningVersion, "1.1.0");
  EXPECT_EQ(app.core->library()->path(), support / "runtime/t2/Frameworks/libzavo_input_core.so");
  EXPECT_EQ(controller->session, nullptr);  // controllers make new sessions themselves
  EXPECT_EQ(CoreSwap::state().swapCount, 1);
  EXPECT_FALSE(CoreSwap::state().pending);
  EXPECT_EQ(state_file(), "pid=" + std::to_string(getpid()) + "\nswap=1\ntoken=t2\n");
  EXPECT_FALSE(fs::exists(support / "runtime/t1"));
  EXPECT_NE(core_log().find("destroy\ncreate " + (support / "runtime/t2/SharedSupport").string()),
            std::string::npos);

  CoreSwap::handleRequest();  // the same build again
  EXPECT_EQ(reply(), word("current"));
  EXPECT_EQ(terminations, 0);
}

TEST_F(Swap, WaitsAtMostEightSecondsForTheComposition) {
  auto* set_composing = test::fake_hook<void(bool)>(ZavoApp::state().core->library()->path(),
                                                    "fake_core_set_composing");
  ASSERT_NE(set_composing, nullptr);
  set_composing(true);
  auto controller = std::make_shared<ZavoInputController>("client");
  CoreSwap::addController(controller);
  controller->session = SessionHandle::create(ZavoApp::state().core);
  controller->snapshot = controller->session->snapshot();
  ASSERT_TRUE((*controller->snapshot)->composing);
  ZavoApp::state().active = controller;

  install_build(identity("t2"));
  CoreSwap::handleRequest();
  loop.advance(platform::Millis(7999));
  EXPECT_EQ(ZavoApp::state().runtime->token, "t1");  // still waiting
  loop.run_until_idle();
  EXPECT_EQ(ZavoApp::state().runtime->token, "t2");
  EXPECT_NE(core_log().find("deactivate\n"), std::string::npos);  // committed, not dropped
  set_composing(false);
}

TEST_F(Swap, FailedPreparationIsRememberedAndDoesNotCount) {
  install_build(identity("t2"), "abi2");
  CoreSwap::handleRequest();
  EXPECT_EQ(reply(), word("restart"));
  EXPECT_TRUE(CoreSwap::state().failedTokens.count("t2"));
  install_build(identity("t2"), "full");  // would work now, but this build failed once
  CoreSwap::handleRequest();
  EXPECT_EQ(reply(), word("restart"));
  EXPECT_EQ(CoreSwap::state().swapCount, 0);
}

TEST_F(Swap, RollsBackWhenTheNewCoreCannotStart) {
  install_build(identity("t2"), "failcreate");
  CoreSwap::handleRequest();
  EXPECT_EQ(reply(), word("accepted"));
  loop.run_until_idle();
  auto& app = ZavoApp::state();
  ASSERT_NE(app.core, nullptr);
  EXPECT_EQ(app.runtime->token, "t1");
  EXPECT_EQ(app.runningVersion, "1.0.0");
  EXPECT_TRUE(CoreSwap::state().failedTokens.count("t2"));
  EXPECT_EQ(CoreSwap::state().swapCount, 0);
  EXPECT_EQ(state_file(), "pid=" + std::to_string(getpid()) + "\nswap=1\ntoken=t1\n");
  EXPECT_EQ(terminations, 0);
}

TEST_F(Swap, EndsTheProcessWhenTheOldCoreIsStillHeld) {
  auto held = ZavoApp::state().core;  // e.g. a control request still running
  install_build(identity("t2"));
  CoreSwap::handleRequest();
  loop.advance(platform::Millis(4000));
  EXPECT_EQ(terminations, 0);
  loop.run_until_idle();
  EXPECT_EQ(terminations, 1);
  EXPECT_FALSE(CoreSwap::state().pending);
}

TEST_F(Swap, DeviceSyncThatNeverStopsDelaysTheSwapByFiveSecondsAtMost) {
  DeviceSync::shared().setStopForTesting([](std::function<void()>) {});
  install_build(identity("t2"));
  CoreSwap::handleRequest();
  loop.advance(platform::Millis(4999));
  EXPECT_EQ(ZavoApp::state().runtime->token, "t1");
  loop.run_until_idle();
  DeviceSync::shared().setStopForTesting(nullptr);
  EXPECT_EQ(ZavoApp::state().runtime->token, "t2");
  EXPECT_EQ(terminations, 0);
}

TEST_F(Swap, StopsAfterEightSwaps) {
  for (int i = 2; i <= 10; ++i) {
    install_build(identity("t" + std::to_string(i)));
    CoreSwap::handleRequest();
    loop.run_until_idle();
    EXPECT_EQ(reply(), word(i <= 9 ? "accepted" : "restart")) << i;
  }
  EXPECT_EQ(CoreSwap::state().swapCount, 8);
  EXPECT_EQ(ZavoApp::state().runtime->token, "t9");
}

}  // namespace
}  // namespace zavo::frontend
