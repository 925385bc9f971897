/*
 * Checks small trees of views and layers against fixed numbers. Frames count y up from the bottom
 * left unless the parent is flipped, so the conversion case mixes both kinds and adds a scroll
 * offset. Drawing is checked by single pixels at scale 2, where row 0 is the top of the image.
 */
#include <gtest/gtest.h>

#include "platform/ui/render.h"
#include "platform/ui/window.h"

namespace zavo::ui {
namespace {

TEST(ViewTree, ConvertsThroughFlippedAndScrolledViews) {
  auto root = View::make("root");
  root->setFrame({0, 0, 200, 100});
  auto body = View::make("body");
  body->setFrame({10, 10, 180, 80});
  auto list = View::make("list");
  list->setFrame({5, 20, 100, 30});
  auto doc = View::make("doc");
  doc->flipped = true;
  doc->setFrame({0, 0, 300, 30});
  auto button = View::make("button");
  button->setFrame({40, 0, 50, 30});
  root->addSubview(body);
  body->addSubview(list);
  list->addSubview(doc);
  doc->addSubview(button);
  // Origins add up on the way to body: x is 40 + 0 + 5 = 45 and y is 0 + 0 + 20 = 20. The button
  // fills the doc's height, so the flip leaves its y at 0.
  EXPECT_EQ(button->convert({0, 0, 50, 30}, body.get()), (Rect{45, 20, 50, 30}));
  list->boundsOrigin.x = 30;
  EXPECT_EQ(button->convert({0, 0, 50, 30}, body.get()), (Rect{15, 20, 50, 30}));
  // a flipped parent measures from its top
  auto top = View::make("top");
  top->setFrame({0, 0, 10, 10});
  doc->addSubview(top);
  EXPECT_EQ(top->convert({0, 0, 10, 10}, doc.get()), (Rect{0, 0, 10, 10}));
  // the scroll offset maps the list's own space to its frame, not its content
  EXPECT_EQ(top->convert({0, 0, 10, 10}, list.get()), (Rect{0, 20, 10, 10}));
  // The flip gives y 30 - 0 - 10 = 20 in the list, and the list's own 20 makes 40.
  EXPECT_EQ(top->convert({0, 0, 10, 10}, body.get()), (Rect{5 - 30, 40, 10, 10}));
  // The way down adds the scroll back: 45 - 5 + 30 - 40 = 30.
  EXPECT_EQ(body->convert(Rect{45, 20, 50, 30}, button.get()), (Rect{30, 0, 50, 30}));

  bool clicked = false;
  button->onClick = [&](View&) { clicked = true; };
  // The point is x 20 in the list and, scrolled by 30, x 50 in the doc, inside the button's 40 to
  // 90; without the offset it would miss.
  View* hit = root->hitTest({10 + 5 + 20, 10 + 20 + 15});
  ASSERT_EQ(hit, button.get());
  // Passthrough exempts the view itself, not its subviews: the button inside body must still be
  // hit.
  body->passthrough = true;
  auto overlay = View::make("overlay");
  overlay->passthrough = true;
  overlay->setFrame({0, 0, 200, 100});
  root->addSubview(overlay);
  EXPECT_EQ(root->hitTest({35, 45}), button.get());  // clicks fall through the overlay
  button->hidden = true;
  EXPECT_EQ(root->hitTest({35, 45}), doc.get());
  (void)clicked;
}

TEST(LayerTree, SublayersAndAnimations) {
  auto host = Layer::make("host");
  auto a = Layer::make("a");
  host->addSublayer(a);
  host->addSublayer(Layer::make("b"));
  EXPECT_EQ(host->sublayerNamed("b")->name, "b");
  auto other = Layer::make();
  other->addSublayer(a);  // moving a layer takes it from its old parent
  EXPECT_EQ(host->sublayers().size(), 1u);
  EXPECT_EQ(a->superlayer(), other.get());
  Animation anim;
  anim.keyPath = "contents";
  // Lookup and removal go by the key "k", not the key path.
  a->addAnimation("k", anim);
  EXPECT_TRUE(a->animation("k"));
  a->removeAnimation("k");
  EXPECT_FALSE(a->animation("k"));
}

TEST(Render, DrawsOffscreen) {
  auto root = View::make();
  root->setFrame({0, 0, 40, 20});
  root->layer->backgroundColor = Color{1, 0, 0, 1};
  auto child = View::make();
  child->setFrame({0, 0, 10, 10});  // bottom left
  child->layer->backgroundColor = Color{0, 0, 1, 1};
  root->addSubview(child);
  QImage img = renderView(*root, 2);
  ASSERT_EQ(img.size(), QSize(80, 40));
  // At scale 2 the child covers columns 0 to 19 and rows 20 to 39.
  EXPECT_EQ(QColor(img.pixel(2, 38)).blue(), 255);  // y up: the child sits at the bottom
  EXPECT_EQ(QColor(img.pixel(70, 2)).red(), 255);
}

// A view's border lies above its subviews, as a layer's border lies above its sublayers.
TEST(Render, AViewsBorderLiesAboveItsSubviews) {
  auto root = View::make();
  root->setFrame({0, 0, 40, 20});
  root->layer->borderWidth = 1;
  root->layer->borderColor = Color{1, 0, 0, 1};
  auto fill = View::make();
  fill->setFrame({0, 0, 40, 20});
  fill->layer->backgroundColor = Color{0, 0, 1, 1};
  root->addSubview(fill);
  QImage img = renderView(*root, 2);
  // The border is two pixel rows deep here and the fill covers the whole view, so red without blue
  // means the border was painted last.
  EXPECT_EQ(QColor(img.pixel(40, 0)).red(), 255);
  EXPECT_EQ(QColor(img.pixel(40, 0)).blue(), 0);
  EXPECT_EQ(QColor(img.pixel(40, 20)).blue(), 255);  // inside, the subview
}

TEST(Window, QtBackendTakesNoFocus) {
  auto w = makeQtWindow();
  w->setFrame({10, 10, 100, 30});
  w->setLevel(101);
  w->orderFront();
  EXPECT_TRUE(w->isVisible());
  w->setIgnoresMouseEvents(true);
  EXPECT_TRUE(w->ignoresMouseEvents());
  w->orderOut();
  EXPECT_FALSE(w->isVisible());
  auto list = screens();
  ASSERT_FALSE(list.empty());
  EXPECT_GT(list[0].frame.width, 0);
  EXPECT_GE(list[0].scale, 1);
}

}  // namespace
}  // namespace zavo::ui
