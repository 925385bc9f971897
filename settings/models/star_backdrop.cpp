/*
 * Paints the window's backdrop in two parts that change at different rates. The glows, circles and
 * dot grid are built as a layer tree and rendered into an image that is reused while size and
 * appearance stay the same. The stars are layers whose animations are sampled at the frame's time
 * and drawn over that image as small circles. refreshMotion() decides whether there are stars at
 * all; resize and palette events lay them out again when there are.
 */
#include "settings/models/star_backdrop.h"

#include <QEvent>
#include <QPainter>
#include <algorithm>
#include <random>

#include "platform/ui/render.h"
#include "settings/models/quarne_theme.h"
#include "settings/ui/app_appearance.h"

namespace zavo::settings::models {
using ui::Color;
using ui::Gradient;
using ui::Layer;

namespace {
// Channels are given as 0 to 255 but the opacity is already 0 to 1: c8(79, 128, 207, 0.22) gives
// about 0.31, 0.50, 0.81 at 0.22.
Color c8(int r, int g, int b, double o) { return {r / 255.0, g / 255.0, b / 255.0, o}; }

std::shared_ptr<Layer> fill(const std::string& name, double w, double h) {
  auto l = Layer::make(name);
  l->frame = {0, 0, w, h};
  return l;
}

std::shared_ptr<Layer> glow(const std::string& name, double w, double h, Color c, ui::Point center, double radius) {
  auto l = fill(name, w, h);
  Gradient g;
  g.kind = Gradient::Kind::radial;
  g.center = center;
  g.endRadius = radius;
  // The outer stop is the same colour at zero alpha rather than transparent black, so the fade
  // keeps its hue.
  g.stops = {{0, c}, {1, c.withAlpha(0)}};
  l->gradient = g;
  return l;
}

std::shared_ptr<Layer> ring(const std::string& name, double w, double h, ui::Point center, double r, Color c) {
  auto l = fill(name, w, h);
  ui::ShapePath s;
  s.addCircle(center, r);
  l->shape = s;
  l->shapeStroke = ui::StrokeStyle{c, 1, ui::LineCap::butt, ui::LineJoin::miter, 10};
  return l;
}
}  // namespace

// The bounds are strict, so a centre on the far edge is left out: a width of 100 has columns at
// 10, 28, 46, 64 and 82, but not 100.
ui::ShapePath starDotsPath(double w, double h) {
  ui::ShapePath s;
  for (double x = 10; x < w; x += 18)
    for (double y = 10; y < h; y += 18) s.addCircle({x, y}, 0.9);
  return s;
}

// Only the light variant has an opaque base; the dark one leaves the root clear, so whatever lies
// behind the widget shows through. Centres scale with both sides, while radii scale with the width
// alone, which keeps the circles round at any aspect ratio.
std::shared_ptr<Layer> backdropPainting(double w, double h, bool dark) {
  auto root = fill("backdrop", w, h);
  if (!dark) {
    auto base = fill("base", w, h);
    base->backgroundColor = c8(246, 244, 239, 1);
    root->addSublayer(base);
    auto tint = fill("tint", w, h);
    tint->backgroundColor = c8(214, 205, 190, 0.08);
    root->addSublayer(tint);
  }
  root->addSublayer(glow("glow1", w, h, dark ? Color{0.61, 0.48, 0.97, 0.14} : c8(122, 162, 216, 0.10),
                         {0.84 * w, 0.14 * h}, 0.62 * w));
  if (dark)
    root->addSublayer(glow("glow2", w, h, Color{0.39, 0.40, 0.95, 0.11}, {0.14 * w, 0.88 * h}, 0.56 * w));
  else
    root->addSublayer(glow("glow2", w, h, c8(232, 190, 184, 0.11), {0.16 * w, 0.84 * h}, 0.58 * w));
  if (!dark) root->addSublayer(glow("glow3", w, h, c8(226, 214, 186, 0.09), {0.52 * w, 0.48 * h}, 0.52 * w));
  auto dots = fill("dots", w, h);
  dots->shape = starDotsPath(w, h);
  dots->shapeFill = dark ? Color{0.73, 0.63, 1.0, 0.11} : c8(116, 108, 98, 0.11);
  root->addSublayer(dots);
  const Color R = dark ? Color{0.73, 0.63, 1.0, 1} : c8(132, 154, 186, 1);
  root->addSublayer(ring("circle1", w, h, {0.86 * w, 0.14 * h}, 0.5 * w, R.withAlpha(dark ? 0.18 : 0.15)));
  root->addSublayer(ring("circle2", w, h, {0.05 * w, 0.95 * h}, 0.58 * w, R.withAlpha(dark ? 0.13 : 0.12)));
  return root;
}

StarField::StarField(std::function<double()> random) : random_(std::move(random)) {
  if (!random_) {
    // std::function needs a copyable callable, so the engine is held by shared pointer; copies of
    // the function then advance one sequence instead of repeating each other's numbers.
    auto engine = std::make_shared<std::mt19937_64>(std::random_device{}());
    random_ = [engine] { return std::uniform_real_distribution<double>(0, 1)(*engine); };
  }
}

Color StarField::starColor(bool dark) { return dark ? Color{0.81, 0.73, 1.0, 0.28} : c8(79, 128, 207, 0.22); }

std::shared_ptr<Layer> StarField::makeStar(double x, double y, double now) {
  auto star = Layer::make("star");
  star->frame = {0, 0, 1.8, 1.8};
  star->cornerRadius = 0.9;
  // A phase lies in [0, 3.2), one full pulse of 1.6 s up and 1.6 s down. The cap keeps a product
  // that rounds up to 3.2 out of the range's end. Subtracting the phase from the start time puts a
  // new star partway through its pulse, so the stars don't breathe in unison.
  const double phase = std::min(random_() * 3.2, std::nextafter(3.2, 0.0));
  ui::Animation pulse;
  pulse.keyPath = "opacity";
  pulse.from = 0;
  pulse.to = 1;
  pulse.autoreverses = true;
  pulse.easeInOut = true;
  pulse.duration = 1.6;
  pulse.repeatForever = true;
  pulse.beginTime = now - phase;
  star->addAnimation("pulse", pulse);
  // A uniform shuffle of the cell's 25 dots.
  std::vector<int> order(25);
  for (int i = 0; i < 25; ++i) order[i] = i;
  // The remainder keeps the index in range even if the random source returns exactly 1: for i = 24
  // that gives 25 % 25 = 0.
  for (int i = 24; i > 0; --i) std::swap(order[i], order[static_cast<int>(random_() * (i + 1)) % (i + 1)]);
  ui::Animation jump;
  jump.keyPath = "position";
  jump.discrete = true;
  // Dot 13 is column 3, row 2, so it lies at x + 54, y + 36. Five steps of 18 make the 90 points
  // between cells, so neighbouring stars never share a dot.
  for (int i : order) jump.points.push_back({x + (i % 5) * 18.0, y + (i / 5) * 18.0});
  // 80 s over 25 points is 3.2 s a dot, the length of one full pulse. With the same begin time as
  // the pulse, the star moves while its opacity is at 0; changing one duration alone would make it
  // jump in sight.
  jump.duration = 80;
  jump.repeatForever = true;
  jump.beginTime = now - phase;
  star->addAnimation("jump", jump);
  return star;
}

// Stars whose cell still starts inside the size are kept, so a resize doesn't restart their
// animations. Running it again at the same size only refreshes the colour.
void StarField::layout(double w, double h, double now) {
  for (auto it = stars_.begin(); it != stars_.end();) {
    if (it->first.x >= w || it->first.y >= h) {
      it->second->removeFromSuperlayer();
      it = stars_.erase(it);
    } else {
      ++it;
    }
  }
  const Color color = starColor(dark);
  for (double x = 10; x < w; x += 90) {
    for (double y = 10; y < h; y += 90) {
      // Indexing inserts a null pointer for a cell not seen before, which is what marks it as
      // needing a star.
      auto& star = stars_[Cell{x, y}];
      if (!star) {
        star = makeStar(x, y, now);
        root_->addSublayer(star);
      }
      star->backgroundColor = color;
    }
  }
  root_->frame = {0, 0, w, h};
}

LumericBackdrop::LumericBackdrop(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setObjectName(QStringLiteral("LumericBackdrop"));
  // Ten repaints a second, or 32 over a 3.2 s pulse.
  tick_.setInterval(100);
  connect(&tick_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
  refreshMotion();
}

bool LumericBackdrop::dark() const { return QuarneTheme::isDark(palette()); }

// The constructor calls this before an owner can set reduceMotion and while the widget is hidden,
// so that call follows the desktop's setting and leaves the timer stopped. Call it again after
// setting the override or showing the widget.
void LumericBackdrop::refreshMotion() {
  const bool reduce = reduceMotion ? reduceMotion() : ReduceMotion::enabled();
  if (reduce) {
    field_.reset();
    tick_.stop();
    return;
  }
  if (!field_) field_ = std::make_unique<StarField>();
  field_->dark = dark();
  field_->layout(width(), height(), ui::currentMediaTime());
  if (isVisible()) tick_.start();
}

void LumericBackdrop::ensurePainting() {
  const qreal scale = devicePixelRatioF();
  if (!painting_.isNull() && paintedSize_ == size() && paintedDark_ == dark()) return;
  // The image is in device pixels: 400 by 300 at scale 2 makes 800 by 600. At least one pixel a
  // side keeps it from being null for an empty widget. The ratio is set before the painter opens,
  // so the layer tree can be drawn in widget coordinates.
  painting_ = QImage(std::max(1, static_cast<int>(width() * scale)), std::max(1, static_cast<int>(height() * scale)),
                     QImage::Format_ARGB32_Premultiplied);
  painting_.setDevicePixelRatio(scale);
  painting_.fill(Qt::transparent);
  QPainter p(&painting_);
  p.setRenderHint(QPainter::Antialiasing);
  ui::paintLayer(p, *backdropPainting(width(), height(), dark()));
  paintedSize_ = size();
  paintedDark_ = dark();
  ++redraws_;
}

void LumericBackdrop::drawFrame(QPainter& p, double now) {
  ensurePainting();
  p.drawImage(QPointF(0, 0), painting_);
  if (!field_) return;
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  for (const auto& [cell, star] : field_->stars()) {
    auto at = ui::animatedPosition(*star, now);
    if (!at || !star->backgroundColor) continue;
    const double o = ui::animatedOpacity(*star, now);
    const Color& c = *star->backgroundColor;
    QColor q;
    // The pulse scales the star's own alpha: 0.28 at half opacity draws at 0.14.
    q.setRgbF(c.r, c.g, c.b, std::clamp(c.a * o, 0.0, 1.0));
    p.setBrush(q);
    p.drawEllipse(QPointF(at->x, at->y), 0.9, 0.9);
  }
}

void LumericBackdrop::paintEvent(QPaintEvent*) {
  QPainter p(this);
  drawFrame(p, ui::currentMediaTime());
}

void LumericBackdrop::resizeEvent(QResizeEvent* e) {
  if (field_) field_->layout(width(), height(), ui::currentMediaTime());
  QWidget::resizeEvent(e);
}

// Only the stars need recolouring here; the cached painting is replaced at the next draw, when
// ensurePainting() sees that the appearance differs.
void LumericBackdrop::changeEvent(QEvent* e) {
  if (e->type() == QEvent::PaletteChange && field_) {
    field_->dark = dark();
    field_->layout(width(), height(), ui::currentMediaTime());
  }
  QWidget::changeEvent(e);
}

}  // namespace zavo::settings::models
