#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "frontend/app/zavo_app.h"
#include "frontend/caret/caret_tracking.h"
#include "frontend/core/core_library.h"
#include "frontend/tests/support.h"
#include "platform/ax/fake_provider.h"
#include "platform/runtime/test_loop.h"

namespace zavo::frontend {
namespace {

using platform::InputEvent;
using platform::ax::FakeField;
using platform::ax::FakeProvider;
using platform::ax::ManualWorker;
using test::fake_core;

class Swapper : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::set_main_loop(&loop);
    ZavoApp::resetForTesting();
    auto library = CoreLibrary::load(fake_core("full"));
    ZavoApp::state().core = CoreHandle::create(library, dir.path.string(), dir.path.string(), nullptr);
    ASSERT_NE(ZavoApp::state().core, nullptr);
    ZavoApp::state().cursorSwapSetting = true;
    setOptions("2\t4\t0.5\t事假\n2\t3\t\t是\n");
    field->pid = 5;
    field->text = u"你好世界abc";
    field->sel = {2, 0};
    provider.focused = field;
    observer = std::make_unique<CaretObserver>(
        std::make_shared<AxCaretSource>(5, provider), worker, [this](int64_t c) { moves.push_back(c); },
        [this] { ++focusChanges; }, [this] { return uint64_t(loop.now().count()); });
    settle();
  }
  void TearDown() override {
    observer.reset();
    settle();
    ZavoApp::resetForTesting();
    platform::set_main_loop(nullptr);
  }
  void setOptions(const char* text) {
    test::fake_hook<void(ZavoStatus, const char*)>(fake_core("full"), "fake_core_set_text")(
        ZAVO_STATUS_OK, text);
  }
  // Runs the worker and the main loop until both are idle; the core query runs on its own
  // thread, so the main loop is given a little real time to receive its answer.
  void settle() {
    for (int i = 0; i < 200; ++i) {
      size_t ran = worker.drain() + loop.run_ready();
      if (ran == 0) {
        if (!swapper.querying) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    }
  }
  void scheduleAndRun(std::function<void()> during = nullptr) {
    swapper.schedule(observer.get(), [this](const CursorSwapper::Offer& o) { shown.push_back(o); });
    if (during) during();
    loop.advance(platform::Millis(60));
    settle();
  }

  test::TempDir dir;
  platform::TestLoop loop;
  FakeProvider provider;
  ManualWorker worker;
  std::shared_ptr<FakeField> field = std::make_shared<FakeField>();
  std::unique_ptr<CaretObserver> observer;
  CursorSwapper swapper;
  std::vector<CursorSwapper::Offer> shown;
  std::vector<int64_t> moves;
  int focusChanges = 0;
};

TEST_F(Swapper, OffersTheCoresOptionsAtTheCaretAndChoosingReplacesTheText) {
  scheduleAndRun();
  ASSERT_EQ(shown.size(), 1u);
  const auto& o = shown[0];
  EXPECT_EQ(o.caret, 2);
  ASSERT_EQ(o.options.size(), 2u);
  EXPECT_EQ(o.ranges[0].location, 2);
  EXPECT_EQ(o.ranges[0].length, 2);
  EXPECT_EQ(o.originals[0], "世界");
  EXPECT_EQ(o.originals[1], "世");
  ASSERT_TRUE(o.anchor);
  EXPECT_EQ(o.anchor->x, 120);  // the fake's rectangle of the character at the caret
  const double h = ZavoApp::state().screens.front().y + ZavoApp::state().screens.front().height;
  EXPECT_EQ(o.anchor->y, h - 216);

  auto page = CursorSwapper::page(o);
  ASSERT_EQ(page.rows.size(), 2u);
  EXPECT_EQ(page.rows[0].text, "事假");
  EXPECT_EQ(page.rows[0].label, "1");
  EXPECT_EQ(page.rows[0].comment, "替 世界");  // ranges differ, so each says what it replaces
  EXPECT_EQ(page.highlighted, 0);

  EXPECT_TRUE(swapper.choose(0, observer.get()));
  EXPECT_FALSE(swapper.offer);
  settle();
  EXPECT_EQ(field->text, u"你好事假abc");
  EXPECT_EQ(observer->tracker->stats().replaced, 1);
}

TEST_F(Swapper, NoOfferWhereTheCaretIsNotBeforeAChineseCharacter) {
  for (int64_t caret : {6, 9}) {  // before a Latin letter, after the last character
    SCOPED_TRACE(caret);
    field->sel = {caret, 0};
    scheduleAndRun();
    EXPECT_TRUE(shown.empty());
    EXPECT_FALSE(swapper.querying);
  }
}

TEST_F(Swapper, TypingDuringTheSettleTimeMakesTheTicketStale) {
  scheduleAndRun([this] { observer->tracker->noteInput(); });
  EXPECT_TRUE(shown.empty());
  EXPECT_GE(observer->tracker->stats().expired, 1);
}

TEST_F(Swapper, AnOptionWithAnInvalidRangeWithdrawsTheOffer) {
  setOptions("2\t4\t\t事假\n3\t99\t\t错\n");
  scheduleAndRun();
  EXPECT_TRUE(shown.empty());
}

TEST_F(Swapper, CancelDropsAPendingQuery) {
  swapper.schedule(observer.get(), [this](const CursorSwapper::Offer& o) { shown.push_back(o); });
  swapper.cancel();
  loop.advance(platform::Millis(60));
  settle();
  EXPECT_TRUE(shown.empty());
  EXPECT_EQ(observer->tracker->stats().contextReads, 0);
}

TEST_F(Swapper, TheGuardCancelsAnOfferNotMadeWithin900Ms) {
  swapper.schedule(observer.get(), [this](const CursorSwapper::Offer& o) { shown.push_back(o); });
  const uint64_t token = swapper.token;
  loop.advance(platform::Millis(900));  // the worker never answers in this time
  EXPECT_NE(swapper.token, token);
  settle();
  EXPECT_TRUE(shown.empty());
}

TEST(CursorSwapperKeys, DigitsMovesAndPages) {
  auto key = [](const char* chars, uint16_t code = 18, uint64_t flags = 0) {
    InputEvent e;
    e.type = InputEvent::kKeyDown;
    e.keyCode = code;
    e.modifierFlags = flags;
    e.charactersIgnoringModifiers = std::string(chars);
    return e;
  };
  EXPECT_EQ(CursorSwapper::digitIndex(key("1")), 0u);
  EXPECT_EQ(CursorSwapper::digitIndex(key("9")), 8u);
  EXPECT_EQ(CursorSwapper::digitIndex(key("0")), std::nullopt);
  EXPECT_EQ(CursorSwapper::digitIndex(key("1", 18, InputEvent::kShift)), std::nullopt);
  EXPECT_EQ(CursorSwapper::digitIndex(key("12")), std::nullopt);
  for (uint16_t code : {115, 116, 119, 121, 123, 124, 125, 126})
    EXPECT_TRUE(CursorSwapper::movesCaret(key("", code))) << code;
  EXPECT_FALSE(CursorSwapper::movesCaret(key("a", 0)));

  CursorSwapper::Offer same;
  same.options = {{"甲", 0, 1, {}}, {"乙", 0, 1, {}}};
  same.ranges = {{3, 1}, {3, 1}};
  same.originals = {"丙", "丙"};
  auto page = CursorSwapper::page(same);
  EXPECT_FALSE(page.rows[0].comment);
  EXPECT_FALSE(page.rows[1].comment);
  EXPECT_EQ(page.rows[1].label, "2");
  EXPECT_FALSE(CursorSwapper().choose(0, nullptr));
}

TEST(CursorSwapperQuery, SurrogateHalvesAtTheEdgesAreDropped) {
  CaretTracker::Context c;
  c.caret = 10;
  c.before = std::u16string(1, char16_t(0xDE00)) + u"你";
  c.after = u"好" + std::u16string(1, char16_t(0xD83D));
  auto q = CursorSwapper::query(c);
  ASSERT_TRUE(q);
  EXPECT_EQ(q->scalars, U"你好");
  EXPECT_EQ(q->cursor, 1);
  EXPECT_EQ(q->offset, 9);
  c.after = u"a";
  EXPECT_FALSE(CursorSwapper::query(c));
}

TEST(CursorSwapperQuery, OnlyTheUnifiedIdeographsBlockAfterTheCaretCounts) {
  const struct {
    char32_t at;
    bool offered;
  } cases[] = {{0x4E00, true},  {0x9FFF, true},  {0x4DFF, false}, {0xA000, false},
               {0xAC00, false}, {0xF900, false}, {0xFFFD, false}, {0x20000, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<uint32_t>(c.at));
    CaretTracker::Context ctx;
    ctx.caret = 1;
    ctx.before = u"你";
    std::u16string at(1, static_cast<char16_t>(c.at));
    if (c.at > 0xFFFF)
      at = {static_cast<char16_t>(0xD800 + ((c.at - 0x10000) >> 10)),
            static_cast<char16_t>(0xDC00 + ((c.at - 0x10000) & 0x3FF))};
    ctx.after = at + u"好";
    EXPECT_EQ(CursorSwapper::query(ctx).has_value(), c.offered);
  }
}

TEST(CaretObserverRect, FlipsIntoTheFirstScreensBottomUpSpace) {
  auto r = CaretObserver::cocoaRect({10, 20, 2, 16}, {{0, 0, 1440, 900}, {1440, 0, 800, 600}});
  EXPECT_EQ(r.x, 10);
  EXPECT_EQ(r.y, 864);
  EXPECT_EQ(r.width, 2);
  EXPECT_EQ(r.height, 16);
  EXPECT_EQ(CaretObserver::cocoaRect({10, 20, 2, 16}, {}).y, -36);
}

TEST(CaretObserverCreate, NoObserverWithoutAccessibility) {
  ZavoApp::resetForTesting();
  ZavoApp::state().accessibilityTrusted = [] { return false; };
  EXPECT_EQ(CaretObserver::create(1, nullptr, nullptr), nullptr);
}

}  // namespace
}  // namespace zavo::frontend
