/*
 * Checks the drawn art in two ways. The glyph and card tests read the layer tree that the builders
 * return and compare its points, radii and angles with worked numbers, without painting. The last
 * two tests paint a gradient or a layer into a QImage and compare pixels, with margins wide enough
 * for antialiasing and rounding.
 */
#include "settings/models/quarne_art.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

#include "platform/ui/render.h"
#include "settings/tests/support.h"

namespace zavo::settings::models {
namespace {
using ui::ShapePath;

// The reference points into the layer's own path, so the layer must outlive its use; a temporary
// glyph lasts to the end of the full expression. at() throws on a missing element instead of
// reading past the end.
const ShapePath::Element& circle(const ui::Layer& l, size_t i) { return l.shape->elements.at(i); }

TEST(QuarneArtTest, RingsGlyph) {
  auto rings = quarneRingsGlyph({0, 0, 1, 1}, 14);
  ASSERT_TRUE(rings->shape && rings->shapeStroke);
  // The radius is 0.29 of the size: 14 gives 4.06, and 10 gives 2.9 below. The centres lie 2.5172
  // to either side of the middle, 7, so the two rings overlap.
  EXPECT_NEAR(circle(*rings, 0).radius, 4.06, 1e-9);
  EXPECT_NEAR(circle(*rings, 0).p.x, 7 - 2.5172, 1e-9);
  EXPECT_NEAR(circle(*rings, 1).p.x, 7 + 2.5172, 1e-9);
  EXPECT_DOUBLE_EQ(rings->shapeStroke->width, 1.2);
  EXPECT_EQ(rings->shapeStroke->cap, ui::LineCap::butt);
  // The stroke does not grow in proportion to the size: 1.2 at 14 would make about 2.06 at 24, but
  // 1.8 is expected.
  EXPECT_DOUBLE_EQ(quarneRingsGlyph({0, 0, 1, 1}, 24)->shapeStroke->width, 1.8);
  EXPECT_NEAR(circle(*quarneRingsGlyph({0, 0, 1, 1}, 10), 0).radius, 2.9, 1e-9);
}

TEST(QuarneArtTest, CrystalAndStar) {
  auto base = baseModelGlyph({1, 0, 0, 0.5}, 48);
  auto hidden = base->sublayerNamed("hiddenEdge");
  ASSERT_TRUE(hidden);
  // The hidden edge is fainter than the colour passed in: alpha 0.5 goes in and 0.2 comes out.
  EXPECT_DOUBLE_EQ(hidden->shapeStroke->color.a, 0.2);
  EXPECT_DOUBLE_EQ(hidden->shapeStroke->width, 3);
  auto star = partnerModelGlyph({0, 0, 0, 1}, 24);
  ASSERT_EQ(star->shape->elements.size(), 17u);
  // Element 0 is the top point and element 4 the right one. In a glyph of size 24 the middle is
  // 12, so y = 2 and x = 22 both lie 10 away from it.
  EXPECT_NEAR(star->shape->elements[0].p.x, 12, 1e-9);
  EXPECT_NEAR(star->shape->elements[0].p.y, 2, 1e-9);
  EXPECT_NEAR(star->shape->elements[4].p.x, 22, 1e-9);  // the long point to the right
}

TEST(QuarneArtTest, CardArtGeometry) {
  CardArtGeometry g = cardArtGeometry(300, 120);
  // On a 300 by 120 card, 246 is 0.82 of the width and 34.8 is 0.29 of the height.
  EXPECT_NEAR(g.meeting.x, 246, 1e-9);
  EXPECT_NEAR(g.meeting.y, 34.8, 1e-9);
  EXPECT_NEAR(g.radius[2], 98.4, 1e-9);
  EXPECT_NEAR(g.startAngle[0], -202.7, 1e-9);
  EXPECT_NEAR(g.startAngle[1], -305.4, 1e-9);
  EXPECT_NEAR(g.startAngle[2], -256.5, 1e-9);
  EXPECT_NEAR(3.6 * g.glintRadius, 11.232, 1e-9);
  // Every orbit passes through the meeting point.
  for (int i = 0; i < 3; ++i)
    EXPECT_NEAR(std::hypot(g.center[i].x - g.meeting.x, g.center[i].y - g.meeting.y), g.radius[i], 1e-9);

  auto light = quarneCardArt(300, 120, false, {0.3, 0.5, 0.8, 1});
  auto dark = quarneCardArt(300, 120, true, {0.6, 0.5, 0.97, 1});
  for (const char* name : {"glow", "orbit1", "orbit2", "planet", "halo", "orbit3", "glint"}) {
    ASSERT_TRUE(light->sublayerNamed(name)) << name;
    ASSERT_TRUE(dark->sublayerNamed(name)) << name;
  }
  // The appearance changes colours only: the same layers, the same geometry.
  EXPECT_EQ(light->sublayers().size(), dark->sublayers().size());
  // The shapes must compare equal between the two appearances while the gradients differ. orbit3
  // takes its start from index 2, as the arrays count from zero.
  EXPECT_EQ(light->sublayerNamed("orbit3")->shape, dark->sublayerNamed("orbit3")->shape);
  EXPECT_NE(light->sublayerNamed("orbit3")->strokeGradient, dark->sublayerNamed("orbit3")->strokeGradient);
  EXPECT_DOUBLE_EQ(light->sublayerNamed("orbit3")->strokeGradient->startAngle, g.startAngle[2]);
  EXPECT_TRUE(light->sublayerNamed("planet")->clipShape);
}

// The conic course runs clockwise on screen: just after its start angle the first stop's
// colour shows, just before it the last stop's.
TEST(QuarneArtTest, ConicGradientTurnsClockwise) {
  settings::test::application<QApplication>();
  ui::Gradient g;
  g.kind = ui::Gradient::Kind::conic;
  g.center = {50, 50};
  g.startAngle = 90;  // straight down on screen
  g.stops = {{0, {1, 0, 0, 1}}, {0.5, {0, 1, 0, 1}}, {1, {0, 0, 1, 1}}};
  QImage img(100, 100, QImage::Format_ARGB32);
  img.fill(Qt::white);
  {
    // The inner scope ends the painter before the pixels are read.
    QPainter p(&img);
    p.fillRect(img.rect(), ui::gradientBrush(g));
  }
  // Down and a little to the left lies just past the start (clockwise), so red dominates.
  QColor after = img.pixelColor(48, 90), before = img.pixelColor(52, 90), top = img.pixelColor(50, 10);
  EXPECT_GT(after.red(), after.blue());
  EXPECT_GT(before.blue(), before.red());
  EXPECT_GT(top.green(), 200);
}

TEST(QuarneArtTest, MaskAndClipDraw) {
  settings::test::application<QApplication>();
  auto l = ui::Layer::make("masked");
  l->frame = {0, 0, 40, 40};
  l->backgroundColor = ui::Color{1, 0, 0, 1};
  ui::Gradient fade;
  fade.start = {0, 0};
  fade.end = {0, 40};
  // The stops differ in alpha alone, and that scales the layer: near the top, y = 1 leaves about
  // 10 of 255, and y = 38 about 245.
  fade.stops = {{0, {0, 0, 0, 0}}, {1, {0, 0, 0, 1}}};
  l->maskGradient = fade;
  QImage img(40, 40, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  {
    QPainter p(&img);
    ui::paintLayer(p, *l);
  }
  EXPECT_LT(img.pixelColor(20, 1).alpha(), 30);
  EXPECT_GT(img.pixelColor(20, 38).alpha(), 220);

  auto clip = ui::Layer::make("clip");
  clip->frame = {0, 0, 40, 40};
  clip->backgroundColor = ui::Color{0, 0, 1, 1};
  ShapePath dot;
  dot.addCircle({20, 20}, 5);
  clip->clipShape = dot;
  // Clears the masked drawing, so that the corner pixel tested below can get its alpha from the
  // clipped layer alone.
  img.fill(Qt::transparent);
  {
    QPainter p(&img);
    ui::paintLayer(p, *clip);
  }
  EXPECT_EQ(img.pixelColor(20, 20).alpha(), 255);
  // (2, 2) is about 25 from the centre of a dot of radius 5, so the clip must leave it empty
  // although the frame covers it.
  EXPECT_EQ(img.pixelColor(2, 2).alpha(), 0);
}

}  // namespace
}  // namespace zavo::settings::models
