// Slim scroll indicators: where they go, the thumb's geometry and its fading.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QMainWindow>
#include <QScrollArea>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include "settings/store/clock.h"
#include "settings/tests/support.h"
#include "settings/ui/slim_scroll.h"

namespace zavo::settings {
namespace {

// Runs the slim scrollbars on a real main window with time moved by hand. SetUp installs the clock
// before any indicator exists, shows the window and then starts the shared scrollbars on it. The
// tests change the content size, let the events settle and read the thumb's geometry or its fade
// state. TearDown destroys the window first, so the indicators are gone before the shared clock is
// taken away.
struct ScrollTest : ::testing::Test {
  ManualClock clock;
  std::unique_ptr<QMainWindow> owner;
  QMainWindow& window() { return *owner; }
  // Owned by the window through setCentralWidget(), as the content is by the area, so both
  // pointers dangle once the owner is reset.
  QScrollArea* area = nullptr;
  QWidget* content = nullptr;
  void SetUp() override {
    test::application<QApplication>();
    Clock::setShared(&clock);
    owner = std::make_unique<QMainWindow>();
    area = new QScrollArea;
    content = new QWidget;
    content->setFixedSize(300, 200);
    area->setWidget(content);
    window().setCentralWidget(area);
    window().resize(400, 306);
    window().show();
    QApplication::processEvents();
    SettingsScrollbars::shared().start(owner.get());
  }
  void TearDown() override {
    owner.reset();
    Clock::setShared(nullptr);
  }
  ScrollIndicator* indicator() { return SettingsScrollbars::indicatorOf(area); }
  void settle() {
    // Handling one posted event can post another, as when a resize leads to a new scroll range, so
    // a single turn may not be enough.
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
  }
};

TEST_F(ScrollTest, ThumbAppearsOnlyWhenContentOverflows) {
  ASSERT_TRUE(indicator());
  EXPECT_EQ(area->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  EXPECT_TRUE(indicator()->isHidden());
  content->setFixedSize(300, 20000);
  settle();
  ASSERT_FALSE(indicator()->isHidden());
  // The thumb keeps 3 pixels free at either end, which leaves the viewport height less 6.
  double track = area->viewport()->height() - 6;
  // In proportion the thumb would be only about 300 × 300 / 20000 = 4.5 high, so the minimum of 24
  // applies.
  EXPECT_EQ(indicator()->thumb().height(), 24);  // a long document keeps the minimum
  EXPECT_EQ(indicator()->thumb().top(), 3);
  EXPECT_EQ(indicator()->width(), 13);
  EXPECT_EQ(indicator()->geometry().right(), area->viewport()->geometry().right());
  area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
  EXPECT_DOUBLE_EQ(indicator()->thumb().bottom(), 3 + track);
  // With the content twice as high as the viewport half of it is visible, so the thumb takes half
  // the track.
  content->setFixedSize(300, area->viewport()->height() * 2);
  settle();
  EXPECT_NEAR(indicator()->thumb().height(), track / 2, 1);

  SettingsScrollbars::shared().install(area);  // a second time changes nothing
  EXPECT_EQ(area->findChildren<ScrollIndicator*>().size(), 1u);
}

TEST_F(ScrollTest, HoverWidensAndHoldsFade) {
  content->setFixedSize(300, 5000);
  settle();
  ScrollIndicator* i = indicator();
  ASSERT_TRUE(i && !i->isHidden());
  i->setHovering(false);  // wherever the offscreen pointer sits
  EXPECT_EQ(i->thumbWidth(), 3);
  EXPECT_DOUBLE_EQ(i->thumbOpacity(), 0.55);
  EXPECT_TRUE(i->fadeScheduled());
  i->setHovering(true);
  EXPECT_EQ(i->thumbWidth(), 6);
  EXPECT_DOUBLE_EQ(i->thumbOpacity(), 0.85);
  EXPECT_FALSE(i->fadeScheduled());
  // Five seconds is far past the delay before fading, yet the thumb stays opaque because hovering
  // has cancelled the timer.
  clock.advance(5);
  EXPECT_DOUBLE_EQ(i->layerOpacity(), 1);
  i->setHovering(false);
  EXPECT_TRUE(i->fadeScheduled());
  // The delay is one second and starts when the pointer leaves: at 0.99 the timer is still
  // waiting, at 1.01 it has fired.
  clock.advance(0.99);
  EXPECT_TRUE(i->fadeScheduled());
  clock.advance(0.02);
  EXPECT_FALSE(i->fadeScheduled());  // the 0.24 s fade is running
}

TEST_F(ScrollTest, DraggingScrollsAndHoldsTheThumb) {
  content->setFixedSize(300, 5000);
  settle();
  ScrollIndicator* i = indicator();
  ASSERT_TRUE(i && !i->isHidden());
  i->setHovering(false);
  // The press lands on the middle of the thumb, so it takes hold of the thumb itself.
  QPoint start = i->thumb().center().toPoint();
  QTest::mousePress(i, Qt::LeftButton, {}, start);
  EXPECT_TRUE(i->dragging());
  EXPECT_FALSE(i->fadeScheduled());
  // The event is built by hand with the left button held, so the drag does not depend on the real
  // pointer. Its target is lower than the thumb's centre can go, so the value must stop at the
  // maximum.
  QMouseEvent move(QEvent::MouseMove, QPointF(start.x(), i->height() - 4), i->mapToGlobal(QPointF(start.x(), i->height() - 4)),
                   Qt::LeftButton, Qt::LeftButton, {});
  QApplication::sendEvent(i, &move);
  EXPECT_EQ(area->verticalScrollBar()->value(), area->verticalScrollBar()->maximum());
  // Longer than the fade delay, so a drag must hold the thumb as hovering does.
  clock.advance(3);
  EXPECT_DOUBLE_EQ(i->layerOpacity(), 1);
  QTest::mouseRelease(i, Qt::LeftButton, {}, start);
  EXPECT_FALSE(i->dragging());
  EXPECT_TRUE(i->fadeScheduled());
}

TEST_F(ScrollTest, SheetsYesFileDialogsNo) {
  test::UserHome home;  // the file dialog keeps its history in the preferences
  // The sheet has the settings window as its parent, and its scroll area gets an indicator on
  // being shown, without an install() call here.
  QDialog sheet(owner.get());
  auto* inner = new QScrollArea(&sheet);
  auto* layout = new QVBoxLayout(&sheet);
  layout->addWidget(inner);
  sheet.show();
  QApplication::processEvents();
  EXPECT_TRUE(SettingsScrollbars::indicatorOf(inner));

  QFileDialog files(owner.get());
  // The native dialog would have no Qt scroll areas to look through. This one also has the
  // settings window as parent, so it is left out for being a file dialog.
  files.setOption(QFileDialog::DontUseNativeDialog);
  files.show();
  QApplication::processEvents();
  for (auto* a : files.findChildren<QAbstractScrollArea*>()) EXPECT_FALSE(SettingsScrollbars::indicatorOf(a));
  EXPECT_FALSE(SettingsScrollbars::shared().belongsToSettings(&files));
  EXPECT_FALSE(SettingsScrollbars::shared().belongsToSettings(nullptr));

  // With no parent this window is not part of the settings, so showing it adds no indicator.
  QWidget stranger;
  auto* other = new QScrollArea(&stranger);
  stranger.show();
  QApplication::processEvents();
  EXPECT_FALSE(SettingsScrollbars::indicatorOf(other));
}

}  // namespace
}  // namespace zavo::settings
