// The dot wipe's frame shapes and its overlay.
#include <gtest/gtest.h>

#include <QApplication>

#include "settings/tests/support.h"
#include "settings/ui/dot_wipe.h"

namespace zavo::settings {
namespace {

// Rectangles and circles of a frame, by the centre x of their column.
struct Columns {
  // Counts of subpaths: columns already filled from the top, and everything else.
  int full = 0, dotted = 0;
};
Columns columns(const QPainterPath& path) {
  Columns c;
  std::vector<double> seen;
  for (const QPolygonF& poly : path.toSubpathPolygons()) {
    QRectF r = poly.boundingRect();
    // A full column is 18 wide and starts at y 0; the tolerance of 0.1 absorbs rounding in the
    // path. Any other shape counts as dotted.
    if (r.width() > 17.9 && r.width() < 18.1 && r.top() == 0) ++c.full;
    else ++c.dotted;
  }
  return c;
}

TEST(DotWipe, EmptyAndFullFrames) {
  // A size with no area, or progress at or below 0, draws nothing. The last case is reversed, so
  // there it is progress 1 that is empty.
  EXPECT_TRUE(DotWipe::path({0, 100}, {}, 0.5, false).isEmpty());
  EXPECT_TRUE(DotWipe::path({100, -1}, {}, 0.5, false).isEmpty());
  EXPECT_TRUE(DotWipe::path({200, 100}, {}, 0, false).isEmpty());
  EXPECT_TRUE(DotWipe::path({200, 100}, {}, -3, false).isEmpty());
  EXPECT_TRUE(DotWipe::path({200, 100}, {}, 1, true).isEmpty());

  // Origin (0, 0): columns at −8, 10, …, 208 — thirteen of them, all full at the end.
  Columns end = columns(DotWipe::path({200, 100}, {}, 1, false));
  // (208 + 8) / 18 + 1 = 13 columns.
  EXPECT_EQ(end.full, 13);
  EXPECT_EQ(end.dotted, 0);
  EXPECT_EQ(columns(DotWipe::path({200, 100}, {}, 7, false)).full, 13);
  EXPECT_EQ(columns(DotWipe::path({200, 100}, {}, 0, true)).full, 13);
  // The outer columns reach 9 past their centres: −8 − 9 = −17 on the left and 208 + 9 = 217 on
  // the right, 234 in all.
  EXPECT_EQ(DotWipe::path({200, 100}, {}, 1, false).boundingRect(), QRectF(-17, 0, 234, 100));
}

TEST(DotWipe, GridAnchorsAtTheOrigin) {
  // Halfway, the left columns are full and the first dotted column shows its rows.
  auto firstDot = [](QPointF origin) {
    for (const QPolygonF& poly : DotWipe::path({400, 100}, origin, 0.5, false).toSubpathPolygons()) {
      QRectF r = poly.boundingRect();
      if (r.width() < 17.9 || r.top() != 0) return r.center();
    }
    // Returned when no dotted shape is found; its y is far from the rows expected below, so the
    // checks fail.
    return QPointF(1e9, 1e9);
  };
  QPointF a = firstDot({0, 0}), b = firstDot({8, 8});
  // Centres lie at −8 + 18k, so adding 8 gives a multiple of 18. The extra 180 is ten whole
  // columns and keeps the value positive, because fmod takes the sign of its first argument.
  EXPECT_NEAR(std::fmod(a.x() + 8 + 180, 18), 0, 1e-6);
  EXPECT_NEAR(a.y(), -8, 1e-6);
  EXPECT_NEAR(std::fmod(b.x() + 180, 18), 0, 1e-6);
  EXPECT_NEAR(b.y(), 0, 1e-6);
}

TEST(DotWipe, StepsRoundHalvesToEven) {
  EXPECT_EQ(DotWipe::step(0), 0);
  EXPECT_EQ(DotWipe::step(1), 14);
  EXPECT_EQ(DotWipe::step(0.5), 7);
  EXPECT_EQ(DotWipe::step(-1), 0);
  EXPECT_EQ(DotWipe::step(2), 14);
  for (auto [raw, k] : {std::pair{0.5, 0}, {1.5, 2}, {2.5, 2}, {6.5, 6}, {13.5, 14}, {7.49, 7}, {7.51, 8}})
    EXPECT_EQ(DotWipe::roundStep(raw), k) << raw;
}

TEST(DotWipe, OverlayCoversTheWindowAndPassesClicks) {
  test::application<QApplication>();
  QWidget window;
  window.resize(300, 200);
  window.show();
  // Declared after the window and so destroyed first; a parent's destructor must not be left to
  // delete a widget on the stack.
  WindowDotWipe wipe(&window);
  EXPECT_TRUE(wipe.isHidden());
  // Even at progress 0 the overlay is shown; only nullopt hides it.
  wipe.setWipe(DotWipe{true, false, 0});
  EXPECT_FALSE(wipe.isHidden());
  EXPECT_EQ(wipe.geometry(), window.rect());
  EXPECT_TRUE(wipe.testAttribute(Qt::WA_TransparentForMouseEvents));
  window.resize(500, 400);
  QApplication::processEvents();
  EXPECT_EQ(wipe.geometry(), window.rect());
  EXPECT_EQ(DotWipe{true}.color(), QColor(28, 26, 38));
  EXPECT_EQ(DotWipe{false}.color(), QColor(246, 244, 239));
  wipe.setWipe(std::nullopt);
  EXPECT_TRUE(wipe.isHidden());
}

}  // namespace
}  // namespace zavo::settings
