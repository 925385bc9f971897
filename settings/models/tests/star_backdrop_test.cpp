/*
 * Checks the still painting, the star layers above it and the widget that joins them. StarField
 * takes its random source and the time as arguments, so positions and opacities can be worked out
 * without waiting. Repeated layout() calls on one field show which stars are kept, dropped or
 * recoloured.
 */
#include "settings/models/star_backdrop.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

#include <set>

#include "settings/tests/support.h"

namespace zavo::settings::models {
namespace {

TEST(StarBackdropTest, PaintingAndDots) {
  auto painting = backdropPainting(900, 600, false);
  auto dots = painting->sublayerNamed("dots");
  ASSERT_TRUE(dots && dots->shape);
  // The count fits one dot per 18 units: 900 / 18 = 50 columns, and 600 / 18 rounds down to 33
  // rows. A width of 10 has no room for a dot.
  EXPECT_EQ(dots->shape->elements.size(), 1650u);  // 50 × 33, one path
  EXPECT_TRUE(starDotsPath(10, 600).elements.empty());
  EXPECT_TRUE(painting->sublayerNamed("glow3"));
  EXPECT_FALSE(backdropPainting(900, 600, true)->sublayerNamed("glow3"));
}

TEST(StarBackdropTest, StarsPerCellRoutesAndPrune) {
  StarField field([] { return 0.5; });
  field.layout(900, 600, 100);
  // Cells start at 10 and lie 90 apart. Columns 10 to 820 make 10 and rows 10 to 550 make 7, so
  // there are 70 stars. A cell needs its start inside the width: 11 keeps column 10, and 10 keeps
  // none.
  EXPECT_EQ(field.stars().size(), 70u);
  field.layout(11, 600, 100);
  std::set<double> columns;
  for (const auto& [cell, star] : field.stars()) columns.insert(cell.x);
  EXPECT_EQ(columns, std::set<double>{10});
  StarField empty;
  empty.layout(10, 600, 0);
  EXPECT_TRUE(empty.stars().empty());

  StarField f;
  f.layout(200, 100, 0);
  // Remembered across the resize: narrowing from 200 to 150 drops the column at 190, while the
  // star at 100 must stay the same layer and not be made anew.
  auto kept = f.stars().at({100, 10});
  f.layout(150, 100, 5);
  EXPECT_FALSE(f.stars().count({190, 10}));
  EXPECT_EQ(f.stars().at({100, 10}), kept);
  EXPECT_EQ(f.root().sublayers().size(), f.stars().size());

  for (const auto& [cell, star] : f.stars()) {
    const ui::Animation* jump = star->animation("jump");
    ASSERT_TRUE(jump);
    std::set<std::pair<double, double>> points;
    for (const auto& p : jump->points) {
      points.insert({p.x, p.y});
      double dx = p.x - cell.x, dy = p.y - cell.y;
      EXPECT_TRUE(dx >= 0 && dx <= 72 && std::fmod(dx, 18) == 0);
      EXPECT_TRUE(dy >= 0 && dy <= 72 && std::fmod(dy, 18) == 0);
    }
    // Offsets of 0, 18, 36, 54 and 72 in both directions give 5 × 5 = 25 places, and the route has
    // to visit them all.
    EXPECT_EQ(points.size(), 25u);
    const ui::Animation* pulse = star->animation("pulse");
    ASSERT_TRUE(pulse);
    EXPECT_TRUE(pulse->autoreverses && pulse->repeatForever);
    EXPECT_DOUBLE_EQ(pulse->duration, 1.6);
    // One pulse up and back takes 2 × 1.6 = 3.2 seconds, and 25 places of 3.2 make 80. With the
    // shared begin time, the jumps fall where the star is dark.
    EXPECT_DOUBLE_EQ(jump->duration, 80);
    EXPECT_DOUBLE_EQ(jump->beginTime, pulse->beginTime);
  }
}

TEST(StarBackdropTest, PulseAndJumpTogether) {
  StarField f([] { return 0.0; });
  f.layout(100, 100, 1000);
  const auto& star = *f.stars().begin()->second;
  // Dark at each jump, full halfway through the hold.
  EXPECT_NEAR(ui::animatedOpacity(star, 1000), 0, 1e-9);
  EXPECT_NEAR(ui::animatedOpacity(star, 1001.6), 1, 1e-9);
  EXPECT_NEAR(ui::animatedOpacity(star, 1003.2), 0, 1e-9);
  // The two times lie in neighbouring holds of 3.2 seconds, so the places differ; 80 seconds later
  // the route has come round to the first again.
  auto first = ui::animatedPosition(star, 1000.1), second = ui::animatedPosition(star, 1003.3);
  ASSERT_TRUE(first && second);
  EXPECT_FALSE(*first == *second);
  EXPECT_EQ(*ui::animatedPosition(star, 1000.1), *ui::animatedPosition(star, 1080.1));
}

TEST(StarBackdropTest, DarkRecoloursAndReduceMotion) {
  settings::test::application<QApplication>();
  StarField f;
  f.layout(300, 300, 0);
  auto before = f.stars();
  // The flag takes effect at the next layout(), which recolours the existing layers instead of
  // replacing them.
  f.dark = true;
  f.layout(300, 300, 1);
  for (const auto& [cell, star] : f.stars()) {
    EXPECT_EQ(before.at(cell), star);
    EXPECT_EQ(*star->backgroundColor, StarField::starColor(true));
  }

  bool reduce = true;
  LumericBackdrop backdrop;
  backdrop.reduceMotion = [&] { return reduce; };
  backdrop.resize(400, 300);
  // The motion setting is asked for here: with it on there is no star field, and once it is off
  // the next call makes one.
  backdrop.refreshMotion();
  EXPECT_FALSE(backdrop.field());
  reduce = false;
  backdrop.refreshMotion();
  ASSERT_TRUE(backdrop.field());
  EXPECT_FALSE(backdrop.field()->stars().empty());
  EXPECT_TRUE(backdrop.testAttribute(Qt::WA_TransparentForMouseEvents));

  // The painting is drawn once per size; frames reuse it.
  QImage img(400, 300, QImage::Format_ARGB32_Premultiplied);
  for (int i = 0; i < 3; ++i) {
    QPainter p(&img);
    backdrop.drawFrame(p, i);
  }
  EXPECT_EQ(backdrop.paintingRedraws(), 1);
}

}  // namespace
}  // namespace zavo::settings::models
