#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "platform/ui/view.h"

namespace zavo::ui {

// One screen in global coordinates (origin at the bottom left of the primary screen, y up).
struct Screen {
  Rect frame;
  Rect visibleFrame;
  double scale = 1;
};

// The screens in the platform's order (the primary first).
std::vector<Screen> screens();

// Window levels: the pop-up menu level, above which the panel floats.
inline constexpr int kPopUpMenuWindowLevel = 101;

// A borderless window that never takes focus. This base keeps the state (what tests read);
// QtWindow puts it on the desktop.
class Window {
 public:
  Window();
  virtual ~Window() = default;

  const Rect& frame() const { return frame_; }
  int level() const { return level_; }
  bool isVisible() const { return visible_; }
  bool ignoresMouseEvents() const { return ignoresMouse_; }
  bool hasShadow() const { return hasShadow_; }
  int shadowInvalidations() const { return shadowInvalidations_; }
  int frameChanges() const { return frameChanges_; }
  View& contentView() { return *content_; }
  const std::shared_ptr<View>& content() const { return content_; }

  virtual void setFrame(const Rect& r);
  virtual void setLevel(int level) { level_ = level; }
  // Shown without activating the program or taking key status.
  virtual void orderFront() { visible_ = true; }
  virtual void orderOut() { visible_ = false; }
  virtual void setIgnoresMouseEvents(bool on) { ignoresMouse_ = on; }
  virtual void setHasShadow(bool on) { hasShadow_ = on; }
  // Whether a compositing manager shows the window's transparent and translucent pixels as
  // such. Without one they hide what lies below, so the window must cover only what it draws.
  virtual bool composited() const { return composited_; }
  void setComposited(bool on) { composited_ = on; }
  virtual void invalidateShadow() { ++shadowInvalidations_; }
  // The tree changed: redraw.
  virtual void setNeedsDisplay() {}
  // Redraw continuously while shown (animated skins).
  virtual void setAnimating(bool on) { animating_ = on; }
  bool animating() const { return animating_; }
  // A click at a point of the content view (y up).
  void click(Point p);

 protected:
  Rect frame_;
  int level_ = 0;
  bool visible_ = false;
  bool ignoresMouse_ = false;
  bool hasShadow_ = true;
  mutable bool composited_ = true;
  int shadowInvalidations_ = 0;
  int frameChanges_ = 0;
  bool animating_ = false;
  std::shared_ptr<View> content_;
};

// The window on a Qt desktop: a frameless tool window that stays on top, takes no focus and
// lets clicks through when asked. Needs a QApplication.
std::unique_ptr<Window> makeQtWindow();

// The frame of the X input-focus window in root coordinates (top left origin, y down), or
// nothing without X11. Where programs give no caret, IBus places by this window.
std::optional<Rect> inputFocusWindowFrame();

// Converts between our global coordinates and Qt's (top left origin, y down).
Rect fromQtGlobal(double x, double y, double w, double h);
void toQtGlobal(const Rect& r, int& x, int& y, int& w, int& h);

}  // namespace zavo::ui
