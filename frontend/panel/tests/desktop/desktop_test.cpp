// The panel on a real X server (Xvfb): a frameless tool window that stays on top, takes no
// focus, opens below the caret or above it at the bottom edge, and shows the candidates.
#include <gtest/gtest.h>

#include <QApplication>
#include <QScreen>
#include <QWidget>
#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <vector>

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

// The rectangles of the window's X input region (what receives clicks), window coordinates.
std::vector<QRect> inputRegion(QWidget* w) {
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  xcb_connection_t* c = x11 ? x11->connection() : nullptr;
  std::vector<QRect> out;
  if (!c) return out;
  auto* reply = xcb_shape_get_rectangles_reply(
      c, xcb_shape_get_rectangles(c, static_cast<xcb_window_t>(w->winId()), XCB_SHAPE_SK_INPUT), nullptr);
  if (!reply) return out;
  const xcb_rectangle_t* r = xcb_shape_get_rectangles_rectangles(reply);
  for (int i = 0; i < xcb_shape_get_rectangles_rectangles_length(reply); ++i)
    out.emplace_back(r[i].x, r[i].y, r[i].width, r[i].height);
  std::free(reply);
  return out;
}

bool takesClickAt(QWidget* w, QPoint p) {
  for (const QRect& r : inputRegion(w))
    if (r.contains(p)) return true;
  return false;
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
  EXPECT_TRUE(inputRegion(w).empty()) << "the notice takes clicks";
  panel.hide();
  settle();
  EXPECT_FALSE(w->isVisible());

  // candidates shown after the small notice take clicks wherever they are drawn, the last
  // one included
  CandidatePage longer = page;
  for (const char* word : {"妮好", "尼好", "泥好", "倪好"}) longer.rows.push_back({word, std::nullopt, std::nullopt});
  panel.show(longer, std::nullopt, caret, 0, [](const auto&) {});
  settle();
  ASSERT_TRUE(w->isVisible());
  ASSERT_EQ(panel.activeButtonCount(), static_cast<int>(longer.rows.size()));
  for (int i = 0; i < panel.activeButtonCount(); ++i) {
    ui::Rect b = panel.views().buttons[static_cast<size_t>(i)]->convert(
        panel.views().buttons[static_cast<size_t>(i)]->bounds(), nullptr);
    QPoint centre(static_cast<int>(b.midX()), static_cast<int>(w->height() - b.midY()));
    EXPECT_TRUE(takesClickAt(w, centre)) << "candidate " << i + 1 << " at " << centre.x() << ","
                                         << centre.y() << " of a " << w->width() << "x"
                                         << w->height() << " panel takes no click";
  }
  panel.hide();
  settle();
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zavo::frontend
