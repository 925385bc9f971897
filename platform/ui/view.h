#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/layer.h"

namespace zavo::ui {

// A view: a frame in its superview, a backing layer (drawn first, then the subviews on top),
// and hit testing. A flipped view measures its subviews' frames from its top edge.
class View : public std::enable_shared_from_this<View> {
 public:
  static std::shared_ptr<View> make(std::string name = {});
  virtual ~View() = default;

  std::string name;
  std::shared_ptr<Layer> layer = Layer::make();
  bool hidden = false;
  bool flipped = false;
  // Clicks fall through to whatever lies behind.
  bool passthrough = false;
  // Scroll offset: the point of the view's own coordinates shown at its origin.
  Point boundsOrigin;
  int tag = -1;
  bool enabled = true;
  std::string accessibilityLabel;
  bool accessibilitySelected = false;
  // Called for a click that lands on this view (buttons).
  std::function<void(View&)> onClick;

  const Rect& frame() const { return frame_; }
  void setFrame(const Rect& r) {
    frame_ = r;
    layer->frame = {0, 0, r.width, r.height};
  }
  Rect bounds() const { return {boundsOrigin.x, boundsOrigin.y, frame_.width, frame_.height}; }

  void addSubview(std::shared_ptr<View> v);
  void removeFromSuperview();
  const std::vector<std::shared_ptr<View>>& subviews() const { return subviews_; }
  View* superview() const { return superview_; }
  View* rootView();

  // A rectangle of this view in the coordinates of `other` (both in one tree), y up unless the
  // target is flipped.
  Rect convert(const Rect& r, const View* other) const;
  // The frontmost view under `p` (in this view's superview coordinates) that takes clicks.
  View* hitTest(Point p);
  // Finds a descendant (or this) by name.
  View* find(const std::string& n);

 private:
  Rect toRoot(const Rect& r) const;
  Rect fromRoot(const Rect& r) const;
  Rect frame_;
  std::vector<std::shared_ptr<View>> subviews_;
  View* superview_ = nullptr;
};

}  // namespace zavo::ui
