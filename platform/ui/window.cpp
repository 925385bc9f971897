#include "platform/ui/window.h"

#include <QBitmap>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/ui/render.h"

#ifdef ZAVO_UI_XCB
#include <xcb/shape.h>
#include <xcb/xcb.h>
#endif

#ifndef ZAVO_UI_XCB
struct xcb_connection_t;
#endif

namespace zavo::ui {

namespace {

double primaryTop() {
  QScreen* s = QGuiApplication::primaryScreen();
  if (!s) return 0;
  QRect g = s->geometry();
  return g.y() + g.height();
}

// The X server's connection when the program runs on X11.
xcb_connection_t* x11Connection() {
#ifdef ZAVO_UI_XCB
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 ? x11->connection() : nullptr;
#else
  return nullptr;
#endif
}

// Asks the X server whether a compositing manager owns the screen's _NET_WM_CM_Sn selection.
// Other platforms composite always.
bool compositorRuns() {
#ifdef ZAVO_UI_XCB
  xcb_connection_t* c = x11Connection();
  if (!c) return true;
  int screen = 0;
  if (const char* display = std::getenv("DISPLAY")) {
    const char* dot = std::strrchr(display, '.');
    if (dot && std::strchr(dot, ':') == nullptr) screen = std::atoi(dot + 1);
  }
  const std::string name = "_NET_WM_CM_S" + std::to_string(screen);
  xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
      c, xcb_intern_atom(c, 0, static_cast<uint16_t>(name.size()), name.c_str()), nullptr);
  if (!atom) return false;
  xcb_get_selection_owner_reply_t* owner =
      xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom->atom), nullptr);
  const bool runs = owner && owner->owner != XCB_NONE;
  std::free(owner);
  std::free(atom);
  return runs;
#else
  return true;
#endif
}

}  // namespace

std::optional<Rect> inputFocusWindowFrame() {
#ifdef ZAVO_UI_XCB
  xcb_connection_t* c = x11Connection();
  if (!c) return std::nullopt;
  xcb_get_input_focus_reply_t* focus =
      xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);
  if (!focus) return std::nullopt;
  xcb_window_t window = focus->focus;
  std::free(focus);
  // PointerRoot or None: the focus follows the pointer, so the window under it has the keys.
  if (window == XCB_NONE || window == XCB_INPUT_FOCUS_POINTER_ROOT) {
    const xcb_setup_t* setup = xcb_get_setup(c);
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
    if (!it.rem) return std::nullopt;
    xcb_query_pointer_reply_t* pointer =
        xcb_query_pointer_reply(c, xcb_query_pointer(c, it.data->root), nullptr);
    window = pointer ? pointer->child : XCB_NONE;
    std::free(pointer);
    if (window == XCB_NONE) return std::nullopt;
  }
  xcb_get_geometry_reply_t* geometry =
      xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr);
  if (!geometry) return std::nullopt;
  xcb_translate_coordinates_reply_t* at = xcb_translate_coordinates_reply(
      c, xcb_translate_coordinates(c, window, geometry->root, 0, 0), nullptr);
  std::optional<Rect> frame;
  if (at)
    frame = Rect{double(at->dst_x), double(at->dst_y), double(geometry->width),
                 double(geometry->height)};
  std::free(at);
  std::free(geometry);
  return frame;
#else
  return std::nullopt;
#endif
}

Rect fromQtGlobal(double x, double y, double w, double h) { return {x, primaryTop() - y - h, w, h}; }

void toQtGlobal(const Rect& r, int& x, int& y, int& w, int& h) {
  x = static_cast<int>(std::lround(r.x));
  w = std::max(1, static_cast<int>(std::lround(r.width)));
  h = std::max(1, static_cast<int>(std::lround(r.height)));
  y = static_cast<int>(std::lround(primaryTop() - r.y - r.height));
}

std::vector<Screen> screens() {
  std::vector<Screen> out;
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return out;
  QList<QScreen*> list = QGuiApplication::screens();
  QScreen* primary = QGuiApplication::primaryScreen();
  if (primary) {
    list.removeAll(primary);
    list.prepend(primary);
  }
  for (QScreen* s : list) {
    QRect g = s->geometry(), a = s->availableGeometry();
    out.push_back({fromQtGlobal(g.x(), g.y(), g.width(), g.height()),
                   fromQtGlobal(a.x(), a.y(), a.width(), a.height()), s->devicePixelRatio()});
  }
  return out;
}

Window::Window() : content_(View::make("content")) {}

void Window::setFrame(const Rect& r) {
  if (r == frame_) return;
  frame_ = r;
  ++frameChanges_;
  content_->setFrame({0, 0, r.width, r.height});
}

void Window::click(Point p) {
  if (ignoresMouse_) return;
  View* hit = content_->hitTest(p);
  if (hit && hit->enabled && hit->onClick) hit->onClick(*hit);
}

namespace {

class PanelWidget : public QWidget {
 public:
  explicit PanelWidget(Window* owner)
      : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                             Qt::WindowDoesNotAcceptFocus | Qt::NoDropShadowWindowHint),
        owner_(owner) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_X11DoNotAcceptFocus);
    setFocusPolicy(Qt::NoFocus);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    // Drawn through a 72-dpi image, so that text has the size it was measured at whatever
    // the screen's dots per inch.
    QImage img = renderView(owner_->contentView(), std::max(devicePixelRatioF(), 1.0));
    // With no compositor, transparent pixels show as black: the window is cut to what it draws.
    if (!owner_->composited()) {
      QImage alpha = img.createAlphaMask();
      alpha.setDevicePixelRatio(img.devicePixelRatio());
      QBitmap shape = QBitmap::fromImage(alpha);
      if (shape.size() != size()) shape = shape.scaled(size());
      setMask(shape);
    } else if (!mask().isEmpty()) {
      clearMask();
    }
    QPainter p(this);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawImage(QPointF(0, 0), img);
  }
  void mousePressEvent(QMouseEvent* e) override {
    QPointF pos = e->position();
    owner_->click({pos.x(), height() - pos.y()});
  }

 private:
  Window* owner_;
};

class QtWindow : public Window {
 public:
  QtWindow() : widget_(this) {
    // about 30 frames a second, only while an animated skin is shown
    timer_.setInterval(33);
    QObject::connect(&timer_, &QTimer::timeout, [this] { widget_.update(); });
  }

  void setFrame(const Rect& r) override {
    Window::setFrame(r);
    int x, y, w, h;
    toQtGlobal(r, x, y, w, h);
    widget_.setGeometry(x, y, w, h);
  }
  void orderFront() override {
    Window::orderFront();
    if (!widget_.isVisible()) {
      widget_.show();
      applyInputShape();
    }
    widget_.raise();
    widget_.update();
    if (animating_) timer_.start();
  }
  void orderOut() override {
    Window::orderOut();
    widget_.hide();
    timer_.stop();
  }
  void setAnimating(bool on) override {
    Window::setAnimating(on);
    if (on && visible_)
      timer_.start();
    else if (!on)
      timer_.stop();
  }
  void setIgnoresMouseEvents(bool on) override {
    if (on == ignoresMouse_) return;
    Window::setIgnoresMouseEvents(on);
    widget_.setAttribute(Qt::WA_TransparentForMouseEvents, on);
    if (x11Connection()) {
      applyInputShape();
      return;
    }
    bool shown = widget_.isVisible();
    widget_.setWindowFlag(Qt::WindowTransparentForInput, on);
    if (shown) widget_.show();
  }
  void setNeedsDisplay() override { widget_.update(); }
  bool composited() const override {
    // asked again when the panel is laid out, which happens while it is hidden or moves
    if (!widget_.isVisible() || !checked_) {
      composited_ = compositorRuns();
      checked_ = true;
    }
    return composited_;
  }

 private:
  // On X11 the input region is set here, not through Qt's transparent-for-input flag: Qt gives
  // a window that stops being transparent a fixed rectangle of the size it has at that moment,
  // which a panel that grows afterwards does not fill. An empty region lets clicks through;
  // the server's default follows the window's size and its drawn shape.
  void applyInputShape() {
#ifdef ZAVO_UI_XCB
    xcb_connection_t* c = x11Connection();
    if (!c || !widget_.testAttribute(Qt::WA_WState_Created)) return;
    auto window = static_cast<xcb_window_t>(widget_.winId());
    if (ignoresMouse_)
      xcb_shape_rectangles(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, XCB_CLIP_ORDERING_UNSORTED,
                           window, 0, 0, 0, nullptr);
    else
      xcb_shape_mask(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, window, 0, 0, XCB_NONE);
    xcb_flush(c);
#endif
  }

  mutable bool checked_ = false;
  PanelWidget widget_;
  QTimer timer_;
};

}  // namespace

std::unique_ptr<Window> makeQtWindow() { return std::make_unique<QtWindow>(); }

}  // namespace zavo::ui
