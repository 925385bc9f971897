// The toast centre on a hand-moved clock, and the overlay that shows it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QWidget>

#include "settings/store/services.h"
#include "settings/tests/support.h"
#include "settings/ui/toast_host.h"

namespace zavo::settings {
namespace {

using Style = AppToast::Style;

// Checks a private AppToast on a clock that moves only when told to, then the host widget that
// draws its message. show() trims the text, then ignores it if blank, restarts the timer if it
// repeats the current message, or puts a new item in place. SetUp installs the clock before the
// first show(), so the timers run on it. The toast is declared after the clock and so destroyed
// before it.
struct ToastTest : ::testing::Test {
  ManualClock clock;
  AppToast toast;  // a private centre; the shared one is the same class
  void SetUp() override {
    test::application<QApplication>();
    Clock::setShared(&clock);
  }
  void TearDown() override { Clock::setShared(nullptr); }
};

TEST_F(ToastTest, DisplayTimeGrowsWithGraphemesUpToSixSeconds) {
  // The time is 2.5 seconds plus a twentieth for each character, at most 6: ten give 3.0, and
  // seventy reach the limit exactly.
  struct Case { std::string text; double seconds; } cases[] = {
      {"a", 2.55}, {std::string(10, 'x'), 3.0}, {std::string(40, 'x'), 4.5},
      {std::string(70, 'x'), 6.0}, {std::string(200, 'x'), 6.0},
      // Ten Han characters and a flag of two code points each count as readers see them.
      {"已保存外观已保存外观", 3.0}, {"\xF0\x9F\x87\xA8\xF0\x9F\x87\xB3", 2.55}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(AppToast::displaySeconds(c.text), c.seconds) << c.text;
}

TEST_F(ToastTest, TimedMessageLeavesAfterItsTime) {
  toast.show("  已保存\n", Style::success);
  ASSERT_TRUE(toast.item());
  EXPECT_EQ(toast.item()->text, "已保存");
  // Three characters last 2.5 + 3 / 20 = 2.65 seconds, and the trimmed white space adds nothing.
  // The two steps stop just before and just after that.
  clock.advance(2.64);
  EXPECT_TRUE(toast.item());
  clock.advance(0.02);
  EXPECT_FALSE(toast.item());
}

TEST_F(ToastTest, BlankChangesNothingNotEvenTheTimer) {
  toast.show("已导入", Style::success);
  // The id tells a kept message from a new one with the same text.
  auto id = toast.item()->id;
  clock.advance(2.0);
  toast.show(" \n\t ", Style::error);
  EXPECT_EQ(toast.item()->id, id);
  clock.advance(0.7);  // the first timer still ends at 2.65
  EXPECT_FALSE(toast.item());
}

TEST_F(ToastTest, RepeatKeepsIdAndRestartsTimer) {
  int changes = 0;
  QObject::connect(&toast, &AppToast::changed, [&] { ++changes; });
  toast.show("已保存", Style::success);
  auto id = toast.item()->id;
  clock.advance(2.0);
  toast.show(" 已保存 ", Style::success);
  EXPECT_EQ(toast.item()->id, id);
  EXPECT_EQ(changes, 1);  // no second entrance
  clock.advance(2.0);
  EXPECT_TRUE(toast.item());  // restarted at 2.0, ends at 4.65
  clock.advance(0.7);
  EXPECT_FALSE(toast.item());

  toast.show("已保存", Style::success);
  id = toast.item()->id;
  // A repeat needs the same style as well as the same text; here only the style differs, so a new
  // item with a new id replaces the old one.
  toast.show("已保存", Style::error);
  EXPECT_NE(toast.item()->id, id);
}

TEST_F(ToastTest, ProgressStaysUntilReplaced) {
  toast.show("正在导出…", Style::info);
  // Progress also has to cancel the timer of the message it replaces, or that timer would end it
  // after 2.75 seconds.
  toast.show("正在导出外观…", Style::progress);
  EXPECT_FALSE(toast.hasDismissTimer());
  clock.advance(100);
  ASSERT_TRUE(toast.item());
  EXPECT_EQ(toast.item()->style, Style::progress);
  toast.show("已导出外观", Style::success);
  clock.advance(2.5 + 5 / 20.0 + 0.01);
  EXPECT_FALSE(toast.item());
}

TEST_F(ToastTest, StaleTimerNeverRemovesNewerMessage) {
  toast.show("第一条", Style::info);
  clock.advance(1.0);
  toast.show("第二条消息", Style::info);
  // The clock is at 2.7 and the first message would have ended at 2.65. The second runs from 1.0
  // for 2.75 seconds, until 3.75, and its timer must be the only one left.
  clock.advance(1.7);  // the first one's time has passed
  ASSERT_TRUE(toast.item());
  EXPECT_EQ(toast.item()->text, "第二条消息");
  EXPECT_EQ(clock.pendingCount(), 1u);
}

TEST_F(ToastTest, HostSitsAboveClearanceAndLetsClicksThrough) {
  QWidget page;
  page.resize(800, 600);
  AppToastHost host(toast, &page);
  page.show();
  EXPECT_TRUE(host.testAttribute(Qt::WA_TransparentForMouseEvents));
  EXPECT_EQ(host.geometry(), page.rect());
  EXPECT_EQ(host.bubble(), nullptr);

  toast.show("已保存", Style::success);
  ASSERT_NE(host.bubble(), nullptr);
  EXPECT_EQ(host.iconLabel()->objectName(), "checkmark.circle.fill");
  EXPECT_EQ(host.bottomMargin(), 40);
  // QRect::bottom() is the last row inside the rectangle, hence the + 1.
  EXPECT_EQ(host.bubble()->geometry().bottom() + 1, 600 - 40);
  host.setClearance(56);
  // A clearance of 56 puts the bubble 56 + 16 = 72 above the bottom edge.
  EXPECT_EQ(host.bottomMargin(), 72);
  EXPECT_EQ(host.bubble()->geometry().bottom() + 1, 600 - 72);
  QRect b = host.bubble()->geometry();
  // The gaps on the left and right may differ by one pixel when the free width is odd.
  EXPECT_LE(std::abs(b.left() - (800 - b.right() - 1)), 1);

  // A very long text must wrap or be cut within 560 pixels, and the info style shows no icon.
  toast.show(std::string(600, 'w'), Style::info);
  EXPECT_LE(host.bubble()->width(), 560);
  EXPECT_TRUE(host.iconLabel()->isHidden());

  page.resize(400, 300);
  EXPECT_EQ(host.geometry(), page.rect());
  // Six hundred characters still last only the 6 seconds of the limit.
  clock.advance(6.1);
  EXPECT_EQ(host.bubble(), nullptr);
}

}  // namespace
}  // namespace zavo::settings
