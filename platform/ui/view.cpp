/*
 * Keeps a tree of views and carries points and rectangles between their coordinate spaces. A
 * parent owns its children through subviews_, while a child's superview_ is a bare back pointer,
 * so addSubview() and removeFromSuperview() change both sides together. convert() climbs to the
 * root and comes down the other branch; hitTest() makes the downward steps for a point.
 */
#include "platform/ui/view.h"

#include <algorithm>

namespace zavo::ui {

std::shared_ptr<View> View::make(std::string name) {
  auto v = std::make_shared<View>();
  v->name = std::move(name);
  return v;
}

void View::addSubview(std::shared_ptr<View> v) {
  if (!v || v.get() == this) return;
  // Detaching first keeps a view out of two lists at once. Adding it again to the same parent
  // moves it to the end, which is the front.
  v->removeFromSuperview();
  v->superview_ = this;
  subviews_.push_back(std::move(v));
}

void View::removeFromSuperview() {
  if (!superview_) return;
  auto& s = superview_->subviews_;
  auto self = this;
  // Cleared before the erase, which may drop the last shared_ptr and destroy this view.
  superview_ = nullptr;
  s.erase(std::remove_if(s.begin(), s.end(), [self](const auto& v) { return v.get() == self; }),
          s.end());
}

View* View::rootView() {
  View* v = this;
  while (v->superview_) v = v->superview_;
  return v;
}

// Root coordinates are the root's own, y up.
Rect View::toRoot(const Rect& r) const {
  Rect cur = r;
  const View* v = this;
  while (v->superview_) {
    // into v's frame coordinates (v's own space may be flipped and scrolled)
    double x = cur.x - v->boundsOrigin.x;
    double y = cur.y - v->boundsOrigin.y;
    // The origin changes edge, so the height counts too: in a view 100 high, y 10 with height 20
    // becomes 100 - 10 - 20 = 70.
    if (v->flipped) y = v->frame_.height - y - cur.height;
    cur = {x + v->frame_.x, y + v->frame_.y, cur.width, cur.height};
    v = v->superview_;
  }
  // the root's own space
  double y = cur.y - v->boundsOrigin.y;
  if (v->flipped) y = v->frame_.height - y - cur.height;
  return {cur.x - v->boundsOrigin.x, y, cur.width, cur.height};
}

Rect View::fromRoot(const Rect& r) const {
  std::vector<const View*> chain;
  for (const View* v = this; v; v = v->superview_) chain.push_back(v);
  Rect cur = r;
  // undo the root's own space
  const View* root = chain.back();
  double y = root->flipped ? root->frame_.height - cur.y - cur.height : cur.y;
  cur = {cur.x + root->boundsOrigin.x, y + root->boundsOrigin.y, cur.width, cur.height};
  // From the root's child down to this view, undoing toRoot() in reverse: frame, flip, then
  // scroll.
  for (int i = static_cast<int>(chain.size()) - 2; i >= 0; --i) {
    const View* v = chain[i];
    double x = cur.x - v->frame_.x;
    double yy = cur.y - v->frame_.y;
    if (v->flipped) yy = v->frame_.height - yy - cur.height;
    cur = {x + v->boundsOrigin.x, yy + v->boundsOrigin.y, cur.width, cur.height};
  }
  return cur;
}

Rect View::convert(const Rect& r, const View* other) const {
  if (!other) return toRoot(r);
  return other->fromRoot(toRoot(r));
}

View* View::hitTest(Point p) {
  if (hidden || !frame_.contains(p)) return nullptr;
  // into own coordinates
  double x = p.x - frame_.x + boundsOrigin.x;
  double y = p.y - frame_.y;
  if (flipped) y = frame_.height - y;
  y += boundsOrigin.y;
  // Later subviews lie on top, so they are asked first.
  for (auto it = subviews_.rbegin(); it != subviews_.rend(); ++it)
    if (View* hit = (*it)->hitTest({x, y})) return hit;
  return passthrough ? nullptr : this;
}

View* View::find(const std::string& n) {
  if (name == n) return this;
  for (auto& s : subviews_)
    if (View* f = s->find(n)) return f;
  return nullptr;
}

}  // namespace zavo::ui
