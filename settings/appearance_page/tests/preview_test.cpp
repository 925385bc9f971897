// The live preview's tree: canvas, fit, border, shadows, frame room, widget drops, the rows'
// rebuild rule, and a record that was never clamped.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <cmath>

#include "settings/appearance_page/preview_model.h"
#include "settings/tests/support.h"

namespace zavo::settings::preview {
namespace {

using frontend::FramePiece;

// These tests need no widgets, store or loop. They pass settings and a width straight to the
// preview tree and read the resulting views and layers.
class PreviewTest : public ::testing::Test {
 protected:
  void SetUp() override { test::application<QGuiApplication>(); }
  static ui::Image image(int w, int h) {
    auto img = std::make_shared<QImage>(w, h, QImage::Format_ARGB32);
    img->fill(Qt::red);
    return img;
  }
  static ui::View* child(ui::View* v, const std::string& name) { return v->find(name); }
};

TEST_F(PreviewTest, CanvasColourTable) {
  ui::Color well{232 / 255.0, 229 / 255.0, 221 / 255.0, 1};
  // The second argument says whether the system is dark. It matters for the system backdrop, while
  // the light and dark choices ignore it.
  EXPECT_EQ(canvasBackground(PreviewBackdrop::system, false), well);
  EXPECT_EQ(canvasBackground(PreviewBackdrop::light, true), well);
  EXPECT_EQ(canvasBackground(PreviewBackdrop::dark, false), (ui::Color{0.14, 0.14, 0.14, 1}));
  EXPECT_NE(canvasBackground(PreviewBackdrop::system, true), well);
  EXPECT_TRUE(isDarkCanvas(PreviewBackdrop::system, true));
  EXPECT_FALSE(isDarkCanvas(PreviewBackdrop::light, true));
  EXPECT_EQ(systemShadowColor("system", true).a, 0.35);
  EXPECT_EQ(systemShadowColor("system", false).a, 0.12);
  // Only the system mode has a colour here. Custom and unknown names both give a fully transparent
  // one, so a bad name draws no system shadow.
  EXPECT_EQ(systemShadowColor("custom", true).a, 0);
  EXPECT_EQ(systemShadowColor("bogus", true).a, 0);
}

TEST_F(PreviewTest, FrameOverhangAddsRoomBeyondTwelvePointsUpToEighty) {
  // The room is the overhang less 12, kept between 0 and 80: 10 gives 0, 30 gives 18, and 200
  // would give 188 but stops at 80.
  for (auto [overhang, room] : {std::pair{10, 0.0}, {30, 18.0}, {200, 80.0}}) {
    AppearanceSettings s;
    s.frameMode = "pieces";
    s.framePieces["top"] = "t.png";
    // At scale 1 and without offsets, the height of the piece image is exactly its overhang above
    // the panel.
    s.frameParts["top"] = FramePart{1, 0, 0, frontend::SkinFrameEdge::stretch, false, false, false};
    FrameImages frame{{FramePiece::top, image(20, overhang)}};
    EXPECT_EQ(decorationSpace(s, frame).top, room) << overhang;
    EXPECT_EQ(decorationSpace(s, frame).bottom, 0);
    PreviewTree tree;
    tree.update({s, PreviewBackdrop::light, false, nullptr, std::nullopt, frame}, 800);
    EXPECT_FALSE(tree.frameView()->hidden);
    // The 32 is a margin of 16 above and below. For an overhang of 30 the canvas is thus 32 + 18
    // higher than the padded row.
    EXPECT_EQ(tree.canvas()->frame().height, 32 + room + s.itemHeight + 2 * s.panelPaddingY);
  }
  EXPECT_EQ(decorationSpace(AppearanceSettings{}, {}), DecorationSpace{});
}

TEST_F(PreviewTest, FitsFiveDownToOneCandidateAndNeverNone) {
  AppearanceSettings s;
  PreviewTree tree;
  tree.update({s}, 2000);
  EXPECT_EQ(tree.candidateCount(), 5);
  double wide = tree.boxWidth();
  std::vector<int> seen;
  // Starts at the width that just holds all five candidates plus the 16 point margin on either
  // side. Steps of 8 are small enough to meet every count, and a count is noted when it changes.
  for (double w = wide + 32; w > 0; w -= 8) {
    tree.update({s}, w);
    if (seen.empty() || seen.back() != tree.candidateCount()) seen.push_back(tree.candidateCount());
  }
  EXPECT_EQ(seen, (std::vector<int>{5, 4, 3, 2, 1}));
  // Even without any room one candidate remains, so the preview is never empty.
  tree.update({s}, 0);
  EXPECT_EQ(tree.candidateCount(), 1);
  // Without arrows the candidates keep their spacing.
  s.showPagination = false;
  tree.update({s}, 2000);
  EXPECT_EQ(tree.panel()->find("arrows"), nullptr);
  ui::View* c2 = tree.panel()->find("candidate.2");
  ui::View* c1 = tree.panel()->find("candidate.1");
  EXPECT_DOUBLE_EQ(c2->frame().x, c1->frame().maxX() + s.itemSpacing);
}

TEST_F(PreviewTest, BorderPaths) {
  AppearanceSettings s;
  s.borderPerSide = false;
  // The side widths are set to 3 on purpose. They must be ignored while the per-side mode is off,
  // so a single width of 0 means no border at all.
  s.borderWidth = 0;
  s.borderTop = s.borderLeft = 3;
  EXPECT_EQ(borderPath(s, 200, 30), std::nullopt);
  s.borderWidth = 2;
  auto p = borderPath(s, 200, 30);
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->evenOdd);
  // The first rectangle is the outer shape and the second the hole. Even-odd filling leaves the
  // ring between them, here 2 wide: 200 - 4 by 30 - 4, with the corner reduced by 2 as well.
  ASSERT_EQ(p->rects.size(), 2u);
  EXPECT_EQ(p->rects[1].rect, (ui::Rect{2, 2, 196, 26}));
  EXPECT_EQ(p->rects[1].corner, s.cornerRadius - 2);
  // Over half the panel: no inner outline, the whole shape is border.
  s.borderWidth = 8;
  p = borderPath(s, 200, 14);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->rects.size(), 1u);
  EXPECT_EQ(borderPath(s, 0, 14), std::nullopt);
  // Per side, y up: the bottom width lifts the inner rectangle.
  s.borderPerSide = true;
  s.borderTop = 1, s.borderRight = 2, s.borderBottom = 3, s.borderLeft = 4;
  p = borderPath(s, 100, 40);
  // x is the left width 4 and y the bottom width 3. The size is 100 - 4 - 2 = 94 by 40 - 1 - 3 =
  // 36.
  EXPECT_EQ(p->rects[1].rect, (ui::Rect{4, 3, 94, 36}));
}

TEST_F(PreviewTest, ShadowShapeGeometryAndThePanelShadows) {
  // A spread of 4 grows each side, then the offset moves the result: x is 0 - 4 + 2 = -2, y is 0 -
  // 4 + 3 = -1, and the size is 108 by 38. The corner grows from 8 to 12, and the blur of 10 is
  // halved to 5.
  ShadowGeometry g = shadowShape({0, 0, 100, 30}, {0, 0, 0, 0.4}, 8, 4, 10, 2, 3);
  EXPECT_EQ(g.rect, (ui::Rect{-2, -1, 108, 38}));
  EXPECT_EQ(g.cornerRadius, 12);
  EXPECT_EQ(g.blurRadius, 5);

  AppearanceSettings s;
  s.shadowMode = "custom";
  s.shadowSpread = 4;
  s.shadowRadius = 10;
  s.cornerRadius = 8;
  s.shadowOffsetX = s.shadowOffsetY = 0;
  PreviewTree tree;
  tree.update({s, PreviewBackdrop::dark}, 800);
  ui::View* custom = tree.panel()->find("customShadow");
  ASSERT_FALSE(custom->hidden);
  auto shape = custom->layer->sublayerNamed("shadowShape");
  ASSERT_TRUE(shape);
  EXPECT_EQ(shape->frame.width, tree.panel()->frame().width + 8);
  EXPECT_EQ(shape->frame.height, tree.panel()->frame().height + 8);
  EXPECT_EQ(shape->shadow->radius, 5);
  EXPECT_EQ(shape->cornerRadius, 12);
  // The custom shadow has its own view, so the background must not cast a second one.
  EXPECT_FALSE(tree.panel()->find("background")->layer->shadow.has_value());

  s.shadowMode = "system";
  // The same tree is updated again, so this also shows that the custom shadow is hidden when the
  // mode changes.
  tree.update({s, PreviewBackdrop::dark}, 800);
  EXPECT_TRUE(tree.panel()->find("customShadow")->hidden);
  EXPECT_EQ(tree.panel()->find("background")->layer->shadow->opacity, 0.35);
  tree.update({s, PreviewBackdrop::light}, 800);
  EXPECT_EQ(tree.panel()->find("background")->layer->shadow->opacity, 0.12);
}

TEST_F(PreviewTest, WidgetDropsByThirds) {
  AppearanceSettings s;
  s.widgetAnchor = 0;
  s.widgetX = 0;
  s.widgetY = 0;
  // The centre picks the anchor, with thirds at 100 and 200 for a box of 300. The offset is then
  // tx - anchor * (300 - 30): a drop at 150 has its centre at 165, so anchor 0.5 and 150 - 135 =
  // 15. The vertical sign is flipped, as stored values count upwards.
  double box = 300, w = 30;
  struct Case {
    double tx, ty;
    WidgetDrop drop;
  } cases[] = {
      {40, 0, {0, 40, 0}},              // centre 55 in the left third
      {150, 0, {0.5, 15, 0}},           // centre 165 in the middle
      {250, 0, {1, -20, 0}},            // centre 265 in the right third
      {85, 0, {0.5, -50, 0}},           // centre exactly on a third takes 0.5
      {2000, 0, {1, 600, 0}},           // x capped at 600
      {0, -400, {0, 0, 160}},           // 400 pt up from 0
      {0, 400, {0, 0, -160}},
      {10.5, -2.5, {0, 11, 3}},         // halves away from zero
  };
  for (const auto& c : cases) EXPECT_EQ(widgetDrop(s, box, w, c.tx, c.ty), c.drop) << c.tx << "," << c.ty;
  // The widget stays where it was dropped when its anchor changes.
  for (const auto& c : cases) {
    // A capped drop cannot stay where it was let go, and this check is about x alone, so the far
    // drop and those with vertical movement are left out.
    if (std::abs(c.tx) > 500 || c.ty != 0) continue;
    AppearanceSettings moved = s;
    moved.widgetAnchor = c.drop.anchor, moved.widgetX = c.drop.x, moved.widgetY = c.drop.y;
    // Stored offsets are whole numbers, so rounding may move the widget by up to half a point.
    EXPECT_NEAR(widgetRect(moved, box, {w, 30}, 0, 0).x, widgetRect(s, box, {w, 30}, c.tx, 0).x, 0.5);
  }
}

TEST_F(PreviewTest, WidgetSitsAboveThePanelAndSpringsBack) {
  AppearanceSettings s;
  s.widgetSize = 40;
  s.widgetY = 10;
  SkinAnimation anim;
  // The frame is twice as wide as high. widgetSize sets the height, so 40 gives a widget of 80 by
  // 40.
  anim.frames = {image(20, 10)};
  anim.delays = {0.1};
  PreviewTree tree;
  tree.update({s, PreviewBackdrop::light, false, nullptr, anim}, 800);
  ui::View* widget = tree.widgetView();
  ASSERT_FALSE(widget->hidden);
  EXPECT_EQ(tree.widgetSize(), (ui::Size{80, 40}));
  // The position is relative to the top of the panel, with y growing downwards: 40 for the
  // widget's height and 10 for its raised offset.
  EXPECT_EQ(widget->frame().y, -(40 + 10));
  // Room above the panel for the widget.
  EXPECT_EQ(tree.panel()->frame().y, 16 + 40);
  // Dragging moves the view without touching the settings, so cancelling can go back to the stored
  // position.
  tree.drag(25, -5);
  EXPECT_EQ(widget->frame().x, s.widgetX + 25);
  tree.cancelDrag();
  EXPECT_EQ(widget->frame().x, s.widgetX);
  // A first frame under one pixel high: no widget.
  anim.frames = {image(20, 0)};
  tree.update({s, PreviewBackdrop::light, false, nullptr, anim}, 800);
  EXPECT_TRUE(tree.widgetView()->hidden);
}

TEST_F(PreviewTest, RowsRebuildOnlyOnTheirOwnFields) {
  AppearanceSettings s;
  PreviewTree tree;
  tree.update({s}, 800);
  int builds = tree.rowBuilds();
  for (auto change : std::vector<std::function<void(AppearanceSettings&)>>{
           [](AppearanceSettings& a) { a.panelBackgroundHex = "#101010"; },
           [](AppearanceSettings& a) { a.borderWidth = 2; },
           [](AppearanceSettings& a) { a.shadowMode = "custom"; },
           [](AppearanceSettings& a) { a.panelPaddingY = 9; },
           [](AppearanceSettings& a) { a.widgetX = 40; }}) {
    // The changes pile up in the same settings, so each update differs from the last one in a
    // single field.
    change(s);
    tree.update({s}, 800);
  }
  EXPECT_EQ(tree.rowBuilds(), builds);
  for (auto change : std::vector<std::function<void(AppearanceSettings&)>>{
           [](AppearanceSettings& a) { a.fontSize = 20; },
           [](AppearanceSettings& a) { a.highlightShadowOffsetY = 4; },
           [](AppearanceSettings& a) { a.badgeScale = 1.5; }}) {
    change(s);
    tree.update({s}, 800);
    // The expected count is raised inside the check, which demands exactly one rebuild per update.
    EXPECT_EQ(tree.rowBuilds(), ++builds);
  }
}

TEST_F(PreviewTest, TheBadgeIsTheDiamondTextAndTheHighlightIsBold) {
  AppearanceSettings s;
  s.highlightFontWeight = 0;
  s.boldHighlight = true;
  s.fontWeight = 400;
  PreviewTree tree;
  tree.update({s}, 800);
  // The runs are the number, the candidate text and the badge, in that order. This reference
  // points into the tree, so the check after the next update looks the row up afresh.
  const auto& runs = tree.panel()->find("candidate.1")->layer->sublayerNamed("title")->text.runs;
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[1].text, "输入法");
  EXPECT_EQ(runs[2].text, "◇");
  EXPECT_FALSE(runs[2].attachment);
  EXPECT_EQ(runs[1].font.weight(), QFont::DemiBold);
  EXPECT_TRUE(tree.panel()->find("candidate.1")->accessibilitySelected);
  const auto& second = tree.panel()->find("candidate.2")->layer->sublayerNamed("title")->text.runs;
  // Rows that are not highlighted keep the plain font weight of 400.
  EXPECT_EQ(second[1].font.weight(), QFont::Normal);
  s.showModelBadge = false;
  s.showCommentText = false;
  tree.update({s}, 800);
  EXPECT_EQ(tree.panel()->find("candidate.1")->layer->sublayerNamed("title")->text.plainText(), "1输入法");
}

TEST_F(PreviewTest, AnUnclampedDraftNeverReachesGeometry) {
  AppearanceSettings s;
  // NaN makes every comparison false, so a simple clamp can let it through. The fields mix NaN,
  // infinities and negative numbers to reach the different ways in which a bad value can slip
  // past.
  s.itemHeight = NAN;
  s.fontSize = INFINITY;
  s.panelPaddingX = -50;
  s.panelPaddingY = NAN;
  s.cornerRadius = -3;
  s.itemSpacing = -INFINITY;
  s.widgetSize = NAN;
  s.widgetY = INFINITY;
  s.borderWidth = NAN;
  s.shadowMode = "custom";
  s.shadowSpread = -INFINITY;
  s.shadowRadius = NAN;
  SkinAnimation anim;
  anim.frames = {image(10, 10)};
  PreviewTree tree;
  // The width is NaN too at first. The second update gives the same tree a normal width, so
  // nothing bad may linger from the first.
  tree.update({s, PreviewBackdrop::system, false, nullptr, anim}, NAN);
  tree.update({s, PreviewBackdrop::system, false, nullptr, anim}, 400);
  // A std::function, because the check calls itself for every subview and a plain lambda has no
  // name for itself. Layers are checked one level deep in each view.
  std::function<void(ui::View&)> check = [&](ui::View& v) {
    EXPECT_TRUE(v.frame().isFinite()) << v.name;
    EXPECT_GE(v.frame().width, 0) << v.name;
    EXPECT_GE(v.frame().height, 0) << v.name;
    for (const auto& l : v.layer->sublayers()) {
      EXPECT_TRUE(l->frame.isFinite()) << v.name << "/" << l->name;
      EXPECT_GE(l->frame.width, 0) << l->name;
    }
    for (const auto& sub : v.subviews()) check(*sub);
  };
  check(*tree.canvas());
  EXPECT_GE(tree.candidateCount(), 1);
}

}  // namespace
}  // namespace zavo::settings::preview
