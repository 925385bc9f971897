// The input controller over the host simulator and the fake core's small pinyin engine.
#include <gtest/gtest.h>

#include <QGuiApplication>

#include <cmath>

#include "frontend/app/core_swap.h"
#include "frontend/app/zavo_app.h"
#include "frontend/controller/input_controller.h"
#include "frontend/tests/support.h"
#include "frontend/updates/update_notifier.h"
#include "platform/imk/host_simulator.h"
#include "platform/runtime/test_loop.h"

namespace zavo::frontend {
namespace {

namespace fs = std::filesystem;

using platform::HostSimulator;
using platform::InputEvent;
using test::fake_core;

InputEvent key(uint16_t code, std::string chars, uint64_t flags = 0) {
  InputEvent e;
  e.type = InputEvent::kKeyDown;
  e.keyCode = code;
  e.modifierFlags = flags;
  e.characters = chars;
  e.charactersIgnoringModifiers = chars;
  return e;
}
InputEvent letter(char c) { return key(InputEvent::kNoKeyCode, std::string(1, c)); }
InputEvent flags(uint16_t code, uint64_t f) {
  InputEvent e;
  e.type = InputEvent::kFlagsChanged;
  e.keyCode = code;
  e.modifierFlags = f;
  return e;
}
InputEvent click() {
  InputEvent e;
  e.type = InputEvent::kLeftMouseDown;
  return e;
}
const InputEvent kEscape = key(53, "\x1b");
const InputEvent kSpace = key(49, " ");
const InputEvent kReturn = key(36, "\r");
const InputEvent kDelete = key(51, "\x7f");

struct NoticeRecorder : ZavoInputController {
  using ZavoInputController::ZavoInputController;
  void showNotice(const std::string& text, double seconds) override {
    notices.emplace_back(text, seconds);
    ZavoInputController::showNotice(text, seconds);
  }
  std::vector<std::pair<std::string, double>> notices;
};

class Controller : public ::testing::Test {
 protected:
  void SetUp() override {
    // The panel lays out text, which needs a GUI application (offscreen here).
    if (!QCoreApplication::instance()) {
      setenv("QT_QPA_PLATFORM", "offscreen", 1);
      static int argc = 1;
      static char name[] = "controller-test";
      static char* argv[] = {name, nullptr};
      new QGuiApplication(argc, argv);
    }
    platform::set_main_loop(&loop);
    ZavoApp::resetForTesting();
    CoreSwap::resetForTesting();
    auto library = CoreLibrary::load(fake_core("full"));
    hook<void(bool)>("fake_core_set_engine")(true);
    hook<void(bool)>("fake_core_set_composing")(false);
    hook<void(int)>("fake_core_set_ai_state")(0);
    hook<void(ZavoStatus, ZavoDeployState)>("fake_core_set_deploy")(0, 0);
    hook<void(ZavoStatus)>("fake_core_set_option_status")(0);
    ZavoApp::state().userDataURL = dir.path;
    ZavoApp::state().core = CoreHandle::create(library, dir.path.string(), dir.path.string(), nullptr);
    ASSERT_NE(ZavoApp::state().core, nullptr);
    client = std::make_shared<HostSimulator>();
    controller = std::make_shared<NoticeRecorder>("client");
  }
  void TearDown() override {
    hook<void(bool)>("fake_core_set_engine")(false);
    controller.reset();
    CoreSwap::resetForTesting();
    ZavoApp::resetForTesting();
    platform::set_main_loop(nullptr);
  }
  template <typename F>
  F* hook(const char* name) {
    auto* f = test::fake_hook<F>(fake_core("full"), name);
    EXPECT_NE(f, nullptr) << name;
    return f;
  }
  bool type(const InputEvent& e) { return controller->handle(e, client); }
  void typeText(const std::string& s) {
    for (char c : s) EXPECT_TRUE(type(letter(c))) << c;
  }
  std::string log() { return test::read_text(dir.path / "fake_core.log"); }
  size_t count(const std::string& line) {
    std::string l = log();
    size_t n = 0;
    for (size_t p = l.find(line + "\n"); p != std::string::npos; p = l.find(line + "\n", p + 1)) ++n;
    return n;
  }
  CandidatePanel& panel() { return ZavoApp::panel(); }

  test::TempDir dir;
  platform::TestLoop loop;
  std::shared_ptr<HostSimulator> client;
  std::shared_ptr<NoticeRecorder> controller;
};

TEST_F(Controller, TypingComposesInlineAndCommits) {
  controller->activateServer(client);
  EXPECT_EQ(ZavoApp::activeController(), controller);
  EXPECT_EQ(count("activate org.example.editor 0"), 1u);
  typeText("nihao");
  EXPECT_EQ(client->markedText(), "ni hao");
  EXPECT_TRUE(panel().visible());
  ASSERT_TRUE(panel().page());
  EXPECT_EQ(panel().page()->rows[0].text, "你好");
  EXPECT_EQ(panel().anchor(), client->caretRect);
  EXPECT_EQ(panel().notice(), std::nullopt);  // the field shows the letters
  EXPECT_TRUE(type(kSpace));
  EXPECT_EQ(client->text(), "你好");
  EXPECT_EQ(client->markedText(), "");
  EXPECT_FALSE(panel().visible());  // nothing left to show
  EXPECT_EQ(controller->anchor, std::nullopt);

  // Escape after "ni" leaves nothing; Return commits the letters; Delete edits the input
  typeText("ni");
  EXPECT_TRUE(type(kEscape));
  EXPECT_EQ(client->text(), "你好");
  typeText("hao");
  EXPECT_TRUE(type(kDelete));
  EXPECT_EQ(client->markedText(), "ha");
  EXPECT_TRUE(type(kReturn));
  EXPECT_EQ(client->text(), "你好ha");
  // with nothing composed the core passes keys on
  EXPECT_FALSE(type(kEscape));
  EXPECT_FALSE(type(kSpace));
  EXPECT_NE(log().find("key 32 0\n"), std::string::npos);
}

// A field that keeps the marked text out of sight (Qt is given what a commit inserts; XIM's
// over-the-spot clients show no preedit): the letters typed show in the panel.
TEST_F(Controller, LettersTypedShowInThePanelWhereTheFieldHidesThem) {
  client->showsMarked = false;
  controller->activateServer(client);
  typeText("nihao");
  ASSERT_TRUE(panel().visible());
  EXPECT_EQ(panel().notice(), "ni hao");
  ASSERT_TRUE(panel().page());
  EXPECT_EQ(panel().page()->rows[0].text, "你好");
  EXPECT_TRUE(type(kSpace));
  EXPECT_EQ(client->text(), "你好");
  EXPECT_FALSE(panel().visible());
}

TEST_F(Controller, KeysTheCoreDoesNotSeeGoToTheHost) {
  controller->activateServer(client);
  size_t edits = count("argument 3");
  // Command-V: not translated, reported as a host edit; Command-C is not an edit
  EXPECT_FALSE(type(key(9, "v", InputEvent::kCommand)));
  EXPECT_EQ(count("argument 3"), edits + 1);
  EXPECT_FALSE(type(key(8, "c", InputEvent::kCommand)));
  EXPECT_EQ(count("argument 3"), edits + 1);
  // key-up and unknown events are not processed
  InputEvent up = letter('a');
  up.type = InputEvent::kKeyUp;
  EXPECT_FALSE(type(up));
  EXPECT_EQ(count("key 97 0"), 0u);
  // while composing, host edits are not reported
  typeText("ni");
  EXPECT_FALSE(type(key(9, "v", InputEvent::kCommand)));
  EXPECT_EQ(count("argument 3"), edits + 1);
}

TEST_F(Controller, ShiftTapTogglesTheModeWithANotice) {
  controller->activateServer(client);
  EXPECT_FALSE(type(flags(56, InputEvent::kShift)));
  EXPECT_TRUE(type(flags(56, 0)));
  ASSERT_EQ(controller->notices.size(), 1u);
  EXPECT_EQ(controller->notices[0], std::make_pair(std::string("英"), 0.9));
  EXPECT_EQ(panel().notice(), "英");
  // English: letters go to the host
  EXPECT_FALSE(type(letter('a')));
  EXPECT_EQ(client->text(), "");
  EXPECT_FALSE(panel().visible());  // typing dismissed the notice
  type(flags(60, InputEvent::kShift));
  EXPECT_TRUE(type(flags(60, 0)));
  EXPECT_EQ(controller->notices.back().first, "中");
  loop.advance(platform::Millis(949));
  EXPECT_TRUE(panel().visible());
  loop.advance(platform::Millis(2));
  EXPECT_FALSE(panel().visible());  // 0.95 s later the notice is gone
}

TEST_F(Controller, ATapHeldLongerThanThirtyFiveHundredthsIsNoTap) {
  controller->activateServer(client);
  for (auto [held, toggles] : {std::pair{360, false}, std::pair{350, true}}) {
    bool before = (*controller->snapshot)->ascii_mode;
    type(flags(56, InputEvent::kShift));
    loop.advance(platform::Millis(held));
    type(flags(56, 0));
    EXPECT_EQ((*controller->snapshot)->ascii_mode != before, toggles) << held;
  }
}

// A tap is timed by when its keys reached the process, not by when the loop got to them: a loop
// kept busy between the press and the release (the core taken up at the end of a deploy) makes
// no long tap of a short one, and keys handled at once no short tap of a long one.
TEST_F(Controller, ATapIsTimedByWhenItsKeysCameNotWhenTheyWereHandled) {
  controller->activateServer(client);
  struct Row {
    int held, handledAfter;  // milliseconds between the press and the release: typed, handled
    bool toggles;
  };
  for (const Row row : {Row{100, 600, true}, Row{360, 0, false}, Row{360, 360, false}}) {
    const bool before = (*controller->snapshot)->ascii_mode;
    const double at = ZavoApp::uptime();
    InputEvent down = flags(56, InputEvent::kShift), up = flags(56, 0);
    down.received = at;
    up.received = at + row.held / 1000.0;
    type(down);
    loop.advance(platform::Millis(row.handledAfter));
    type(up);
    EXPECT_EQ((*controller->snapshot)->ascii_mode != before, row.toggles)
        << "held " << row.held << " ms, handled " << row.handledAfter << " ms apart";
  }
}

TEST_F(Controller, TheFirstKeyAfterActivationShowsNoModeNotice) {
  controller->activateServer(client);
  controller->snapshot.reset();  // as when the core gave no snapshot at activation
  type(flags(56, InputEvent::kShift));
  type(flags(56, 0));
  EXPECT_TRUE(controller->notices.empty());
}

TEST_F(Controller, NoticesReplaceEachOther) {
  controller->activateServer(client);
  controller->showNotice("一", 0.9);
  loop.advance(platform::Millis(500));
  controller->showNotice("二", 0.9);
  loop.advance(platform::Millis(500));  // the first timer fired and left the second alone
  EXPECT_EQ(panel().notice(), "二");
  loop.advance(platform::Millis(451));
  EXPECT_FALSE(panel().visible());

  // on an inactive controller the notice is kept but the shared panel is hidden
  auto other = std::make_shared<ZavoInputController>("other");
  other->host = client;
  other->showNotice("三", 0.9);
  EXPECT_EQ(other->statusMessage, "三");
  EXPECT_FALSE(panel().visible());
  loop.run_until_idle();
  EXPECT_EQ(other->statusMessage, "三");
}

TEST_F(Controller, ThePanelStaysAtTheLastGoodCaret) {
  controller->activateServer(client);
  typeText("ni");
  const platform::Rect good = client->caretRect;
  // an off-screen or non-finite caret: the marked range's rectangle, else the last anchor
  client->caretRect = {NAN, 5, 2, 18};
  client->markedRect = {300, 400, 2, 18};
  typeText("h");
  EXPECT_EQ(panel().anchor(), (platform::Rect{300, 400, 2, 18}));
  client->caretRect = {};
  client->markedRect = {-1e9, -1e9, 1, 1};
  typeText("a");
  EXPECT_EQ(panel().anchor(), (platform::Rect{300, 400, 2, 18}));
  EXPECT_NE(panel().anchor(), good);

  // with no anchor at all candidates are never shown away from the caret
  controller->anchor.reset();
  client->markedRect = {INFINITY, 0, 1, 1};
  typeText("o");
  EXPECT_FALSE(panel().visible());
  // a notice alone goes to the mouse, when the mouse is on a screen
  ZavoApp::state().mouseLocation = platform::Point{50, 60};
  type(kEscape);
  controller->showNotice("提示", 1.0);
  EXPECT_TRUE(panel().visible());
  EXPECT_EQ(panel().anchor(), (platform::Rect{50, 60, 1, 18}));
  EXPECT_EQ(controller->anchor, std::nullopt);
}

TEST_F(Controller, CandidatesFollowTheChangedBit) {
  controller->activateServer(client);
  typeText("ni");
  ASSERT_TRUE(controller->candidates);
  EXPECT_EQ(controller->candidates->rows.size(), 2u);
  // a digit selects; a snapshot without the changed bit keeps the page
  auto kept = controller->candidates;
  type(key(InputEvent::kNoKeyCode, "x", InputEvent::kControl));
  EXPECT_EQ(controller->candidates, kept);
  EXPECT_TRUE(type(key(19, "2")));
  EXPECT_EQ(client->text(), "泥");
  EXPECT_EQ(controller->candidates, std::nullopt);
  // the panel's own buttons and rows
  typeText("hao");
  panel().click(CandidatePanel::Select{1});
  EXPECT_EQ(client->text(), "泥号");
  typeText("ni");
  panel().click(CandidatePanel::Next{});
  EXPECT_EQ(count("command 5"), 1u);
}

TEST_F(Controller, SecureInputPassesEventsThroughAndClearsTheComposition) {
  controller->activateServer(client);
  typeText("ni");
  client->secure = true;  // a password field got focus
  EXPECT_FALSE(type(letter('h')));
  EXPECT_EQ(client->markedText(), "");
  EXPECT_EQ(client->text(), "");
  EXPECT_FALSE(panel().visible());
  EXPECT_TRUE(controller->secure);
  EXPECT_EQ(count("activate org.example.editor 1"), 1u);
  EXPECT_EQ(count("key 104 0"), 0u);  // the key never reached the core
  EXPECT_FALSE(type(letter('a')));
  controller->showNotice("不显示", 1.0);
  EXPECT_FALSE(panel().visible());

  // leaving the field starts a new session; nothing typed before survives
  auto old = controller->session;
  client->secure = false;
  EXPECT_TRUE(type(letter('h')));
  EXPECT_NE(controller->session, old);
  EXPECT_EQ(client->markedText(), "h");
  // a password field is cleared, not committed, when focus leaves it
  client->secure = true;
  type(letter('x'));
  controller->inputControllerWillClose();
  EXPECT_EQ(client->text(), "");
}

TEST_F(Controller, ActivationFinishesThePreviousController) {
  controller->activateServer(client);
  typeText("ni");
  auto otherClient = std::make_shared<HostSimulator>();
  otherClient->bundleID = "org.example.other";
  auto other = std::make_shared<ZavoInputController>("other");
  other->activateServer(otherClient);
  EXPECT_EQ(ZavoApp::activeController(), other);
  EXPECT_EQ(client->text(), "");  // cleared, not committed
  EXPECT_EQ(controller->snapshot, nullptr);
  EXPECT_NE(controller->session, nullptr);  // kept for the next activation
  // commitComposition from the inactive one does nothing
  size_t commits = count("command 6");
  controller->commitComposition(client);
  EXPECT_EQ(count("command 6"), commits);
  // focus leaving abandons what is composed: neither the host nor the core keeps it (the core
  // is cleared before it is deactivated, which would commit and learn the composition)
  other->handle(letter('h'), otherClient);
  other->handle(letter('a'), otherClient);
  other->inputControllerWillClose();
  EXPECT_EQ(otherClient->text(), "");
  EXPECT_TRUE(log().ends_with("command 7\ndeactivate\n")) << log();
  EXPECT_EQ(ZavoApp::activeController(), nullptr);
  // an event for an inactive controller starts it
  EXPECT_TRUE(controller->handle(letter('n'), client));
  EXPECT_EQ(ZavoApp::activeController(), controller);
  controller->inputControllerWillClose();
  EXPECT_EQ(client->text(), "");
}

TEST_F(Controller, WithoutACoreEverythingPassesThrough) {
  ZavoApp::state().core.reset();
  controller->activateServer(client);
  EXPECT_EQ(controller->session, nullptr);
  EXPECT_FALSE(type(letter('n')));
  EXPECT_FALSE(type(flags(56, InputEvent::kShift)));
  auto menu = controller->buildMenu();
  EXPECT_FALSE(menu[0].enabled);
  EXPECT_EQ(menu[0].title, "切换为英文输入");
}

TEST_F(Controller, ClicksMoveTheCaretOrCommit) {
  controller->activateServer(client);
  typeText("nihao");
  // inside the marked text: "ni hao" starts at 0; index 4 is before "a", raw byte 3
  client->pointInside = true;
  client->pointIndex = 4;
  EXPECT_TRUE(type(click()));
  EXPECT_NE(log().find("command 8\nargument 3\n"), std::string::npos);
  // outside: commit, then a host edit; the click goes on
  client->pointInside = false;
  client->pointIndex = 99;
  EXPECT_FALSE(type(click()));
  EXPECT_EQ(client->text(), "nihao");
  EXPECT_NE(log().find("command 6\n"), std::string::npos);
  EXPECT_EQ(count("argument 3"), 2u);  // the caret move above and this host edit
  // an index before the marked range or out of range is left to the host
  typeText("ni");
  client->pointInside = true;
  client->pointIndex = 1;
  EXPECT_FALSE(type(click()));
  client->pointIndex = 1000;
  EXPECT_FALSE(type(click()));
}

TEST_F(Controller, MenuTitlesAndToggles) {
  controller->activateServer(client);
  auto titles = [&] {
    std::vector<std::string> t;
    for (const auto& item : controller->buildMenu()) t.push_back(item.separator ? "-" : item.title);
    return t;
  };
  hook<void(int)>("fake_core_set_ai_state")(3);
  EXPECT_EQ(titles(), (std::vector<std::string>{
                          "切换为英文输入", "切换为繁体中文", "切换为英文标点", "-",
                          "AI 重排：已就绪", "关闭 AI 重排", "-", "Zavo 设置…", "-", "重新部署",
                          "同步用户数据", "打开用户数据目录"}));
  controller->performMenuAction("toggleAsciiMode");
  controller->performMenuAction("toggleAsciiPunct");
  EXPECT_EQ(controller->notices[0].first, "英文模式");
  EXPECT_EQ(controller->notices[1].first, "英文标点");
  EXPECT_EQ(titles()[0], "切换为中文输入");
  EXPECT_EQ(titles()[1], "切换为繁体中文");
  EXPECT_EQ(titles()[2], "切换为中文标点");

  controller->performMenuAction("toggleAI");
  EXPECT_NE(log().find("ai_enabled 0\noption ai_rerank 0\n"), std::string::npos);
  EXPECT_EQ(controller->notices.back(), std::make_pair(std::string("AI 重排已关闭"), 1.2));

  hook<void(int)>("fake_core_set_ai_state")(4);
  hook<void(int)>("fake_core_set_trip_reason")(2);
  auto menu = controller->buildMenu();
  EXPECT_EQ(menu[4].title, "AI 重排：推理无响应");
  EXPECT_EQ(menu[5].title, "AI 推理无响应");
  EXPECT_FALSE(menu[5].enabled);
  hook<void(int)>("fake_core_set_trip_reason")(1);
  menu = controller->buildMenu();
  EXPECT_EQ(menu[4].title, "AI 重排：已熔断");
  EXPECT_EQ(menu[5].title, "恢复 AI 重排");
  controller->performMenuAction("restoreAI");
  EXPECT_NE(log().find("ai_reset\n"), std::string::npos);
  hook<void(int)>("fake_core_set_trip_reason")(0);

  hook<void(ZavoStatus, ZavoDeployState)>("fake_core_set_deploy")(0, 1);
  menu = controller->buildMenu();
  EXPECT_EQ(menu[9].title, "正在重新部署…");
  EXPECT_FALSE(menu[9].enabled);
  EXPECT_FALSE(menu[10].enabled);

  // a failed option change still shows its notice
  hook<void(ZavoStatus)>("fake_core_set_option_status")(4);
  controller->performMenuAction("toggleTraditionalization");
  EXPECT_EQ(controller->notices.back().first, "繁体中文");

  UpdateNotifier::Release offered;
  offered.version = {1, 2, 3};
  UpdateNotifier::shared().setAvailableReleaseForTesting(offered);
  menu = controller->buildMenu();
  UpdateNotifier::shared().setAvailableReleaseForTesting(std::nullopt);
  EXPECT_EQ(menu[0].title, "有新版本 v1.2.3…");
  EXPECT_TRUE(menu[1].separator);
}

TEST_F(Controller, AiStatusLabels) {
  auto label = [](int state, int reason) {
    ZavoAiStatus s{};
    s.state = state;
    s.trip_reason = reason;
    return ZavoInputController::aiStatusLabel(s);
  };
  EXPECT_EQ(ZavoInputController::aiStatusLabel(std::nullopt), "AI 重排：未初始化");
  EXPECT_EQ(label(0, 0), "AI 重排：已关闭");
  EXPECT_EQ(label(1, 0), "AI 重排：未找到模型");
  EXPECT_EQ(label(2, 0), "AI 重排：加载中");
  EXPECT_EQ(label(5, 0), "AI 重排：忙时暂停");
  EXPECT_EQ(label(9, 0), "AI 重排：未知状态");
}

TEST_F(Controller, LateResultsRefreshOnlyTheActiveController) {
  controller->activateServer(client);
  controller->refreshAfterLateResult(7);
  EXPECT_EQ(count("command 9"), 1u);
  controller->applying = true;
  controller->refreshAfterLateResult(7);
  controller->applying = false;
  controller->inputControllerWillClose();
  controller->refreshAfterLateResult(7);
  EXPECT_EQ(count("command 9"), 1u);
}

TEST_F(Controller, OpeningTheMissingSettingsProgramShowsANotice) {
  controller->activateServer(client);
  ZavoApp::state().bundlePath = dir.path / "Zavo.app";
  std::vector<std::vector<std::string>> launched;
  ZavoApp::state().launch = [&](const std::filesystem::path&, const std::vector<std::string>& args) {
    launched.push_back(args);
    return true;
  };
  controller->performMenuAction("openSettings");
  EXPECT_EQ(controller->notices.back(), std::make_pair(std::string("未找到 Zavo 设置应用"), 1.8));
  EXPECT_TRUE(launched.empty());
  fs::create_directories(dir.path / "Zavo.app/Contents/Helpers/ZavoSettings.app");
  controller->performMenuAction("openSettings");
  ZavoApp::state().launch = [&](const std::filesystem::path&, const std::vector<std::string>& args) {
    launched.push_back(args);
    return false;
  };
  controller->performMenuAction("openUpdate");
  EXPECT_EQ(launched, (std::vector<std::vector<std::string>>{{}, {"--show-update"}}));
  EXPECT_EQ(controller->notices.back(), std::make_pair(std::string("无法打开 Zavo 设置"), 1.8));
}

}  // namespace
}  // namespace zavo::frontend
