// The panel on a real X server (Xvfb): a frameless tool window that stays on top, takes no
// focus, opens below the caret or above it at the bottom edge, and shows the candidates.
#include <gtest/gtest.h>

#include <QApplication>
#include <QScreen>
#include <QWidget>

#include "frontend/panel/candidate_panel.h"

namespace zavo::frontend {
namespace {

class XEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    static int argc = 1;
    static char name[] = "zavo-desktop-test";
    static char* argv[] = {name, nullptr};
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    app_ = new QApplication(argc, argv);
  }
  void TearDown() override { delete app_; }

 private:
  QApplication* app_ = nullptr;
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new XEnvironment);

QWidget* panelWidget() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible()) return w;
  return nullptr;
}

void settle() {
  for (int i = 0; i < 20; ++i) {
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    QApplication::sync();
  }
}

TEST(DesktopPanel, OpensAtTheCaretOnX11) {
  auto dir = std::filesystem::temp_directory_path() / ("zavo-desktop-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  CandidatePanel panel(CandidatePanel::Environment{dir, nullptr, nullptr});
  auto screens = ui::screens();
  ASSERT_FALSE(screens.empty());
  ui::Rect screen = screens[0].frame;
  CandidatePage page{{{"你好", "ni hao", std::nullopt}, {"拟好", std::nullopt, std::nullopt}, {"你", std::nullopt, std::nullopt}},
                     0, 0, true};
  // a caret in the upper half: the panel opens below it
  ui::Rect caret{200, screen.maxY() - 200, 2, 18};
  panel.show(page, std::nullopt, caret, 0, [](const auto&) {});
  settle();
  QWidget* w = panelWidget();
  ASSERT_TRUE(w);
  Qt::WindowFlags flags = w->windowFlags();
  EXPECT_TRUE(flags & Qt::FramelessWindowHint);
  EXPECT_TRUE(flags & Qt::WindowStaysOnTopHint);
  EXPECT_TRUE(flags & Qt::WindowDoesNotAcceptFocus);
  EXPECT_EQ(w->windowType(), Qt::Tool);
  EXPECT_FALSE(w->isActiveWindow());
  ui::Rect r = panel.panelRect();
  ui::Rect placed = ui::fromQtGlobal(w->x(), w->y(), w->width(), w->height());
  EXPECT_EQ(placed, panel.window().frame());
  EXPECT_LT(r.maxY(), caret.minY());

  // the screenshot shows the panel's fill where the window stands (the root is black)
  QImage shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
  QPoint inside(w->x() + w->width() / 2, w->y() + 2);
  QColor c = shot.pixelColor(inside);
  EXPECT_GT(c.red() + c.green() + c.blue(), 200) << "no panel on the screen";
  if (const char* out = std::getenv("ZAVO_DESKTOP_SHOT")) shot.save(out);

  // at the bottom edge it opens above the caret
  ui::Rect low{200, screen.minY() + 10, 2, 18};
  panel.show(page, std::nullopt, low, 0, [](const auto&) {});
  settle();
  EXPECT_GE(panel.panelRect().minY(), low.maxY());
  placed = ui::fromQtGlobal(w->x(), w->y(), w->width(), w->height());
  EXPECT_EQ(placed, panel.window().frame());

  // a notice alone lets clicks through
  panel.show(std::nullopt, std::string("中"), low, 0, [](const auto&) {});
  settle();
  EXPECT_TRUE(w->windowFlags() & Qt::WindowTransparentForInput);
  panel.hide();
  settle();
  EXPECT_FALSE(w->isVisible());
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zavo::frontend
