/*
 * Draws the section's artwork as layer trees computed from a size and colours, with no image
 * files. Three functions make small line glyphs; quarneCardArt makes a card background in which
 * three circles pass through one point and are lit brightest there, using the positions from
 * cardArtGeometry. LayerCanvas is the widget that shows such a tree: it keeps the last one built,
 * replaces it when the size or palette changes, and paints it.
 */
#include "settings/models/quarne_art.h"

#include <QEvent>
#include <QPainter>
#include <cmath>

#include "platform/ui/render.h"

namespace zavo::settings::models {
using ui::Color;
using ui::Gradient;
using ui::Layer;
using ui::Point;
using ui::ShapePath;
using ui::StrokeStyle;

namespace {
constexpr double kPi = 3.14159265358979323846;
double rad(double deg) { return deg * kPi / 180; }

// A layer covering the whole drawing, so shapes in sibling layers can use the same coordinates
// without offsets.
std::shared_ptr<Layer> canvas(const std::string& name, double w, double h) {
  auto l = Layer::make(name);
  l->frame = {0, 0, w, h};
  return l;
}

Color rgb(double r, double g, double b, double o = 1) { return {r, g, b, o}; }
Color clear() { return {0, 0, 0, 0}; }
// Scales the alpha and leaves red, green and blue alone, so a fade to times(c, 0) keeps its hue,
// unlike a fade to clear(), which is transparent black.
Color times(Color c, double k) { return c.withAlpha(c.a * k); }

// `before` and `after` are the degrees of arc over which the light fades out on either side of the
// core.
struct ArcLight {
  Color core, mid, faint;
  double before, after;
};

// The core sits at stop 0.5, half a turn from startAngle, and the light falls off unevenly around
// it. With before = 62 and after = 10 it starts at (180 - 62) / 360 = 0.328 and ends at 190 / 360
// = 0.528. Both spans must stay between 0 and 180, or the stops leave the 0..1 range.
Gradient arcGradient(Point center, double startAngle, const ArcLight& a) {
  Gradient g;
  g.kind = Gradient::Kind::conic;
  g.center = center;
  g.startAngle = startAngle;
  g.stops = {{0, times(a.faint, 0)},
             {(180 - a.before) / 360, times(a.faint, 0)},
             {(180 - 0.58 * a.before) / 360, a.faint},
             {(180 - 0.24 * a.before) / 360, a.mid},
             {0.5, a.core},
             {(180 + 0.24 * a.after) / 360, a.mid},
             {(180 + 0.58 * a.after) / 360, a.faint},
             {(180 + a.after) / 360, times(a.faint, 0)},
             {1, times(a.faint, 0)}};
  return g;
}

// Strokes the full circle; the transparent stretch of the gradient is what reduces it to an arc.
std::shared_ptr<Layer> orbit(const std::string& name, double w, double h, Point c, double r, double start,
                             double width, const ArcLight& light) {
  auto l = canvas(name, w, h);
  ShapePath s;
  s.addCircle(c, r);
  l->shape = s;
  l->shapeStroke = StrokeStyle{{1, 1, 1, 1}, width, ui::LineCap::round, ui::LineJoin::miter, 10};
  l->strokeGradient = arcGradient(c, start, light);
  return l;
}
}  // namespace

Color uiColor(const QColor& c) { return {c.redF(), c.greenF(), c.blueF(), c.alphaF()}; }

std::shared_ptr<Layer> quarneRingsGlyph(const Color& color, double size) {
  auto l = canvas("rings", size, size);
  // d is smaller than r, so the rings overlap. At size 24, r is 6.96 and the centres lie 4.32
  // either side of the middle.
  const double r = 0.29 * size, d = 0.62 * r;
  ShapePath s;
  s.addCircle({size / 2 - d, size / 2}, r);
  s.addCircle({size / 2 + d, size / 2}, r);
  l->shape = s;
  // The lower bound of 1.2 takes over below size 16, where 0.075 * size would give a thinner line.
  l->shapeStroke = StrokeStyle{color, std::max(0.075 * size, 1.2), ui::LineCap::butt, ui::LineJoin::miter, 10};
  return l;
}

std::shared_ptr<Layer> baseModelGlyph(const Color& color, double size) {
  auto l = canvas("base", size, size);
  // Coordinates are on a 24-unit grid; at size 48, u is 2 and the 1.5 line becomes 3 wide.
  const double u = size / 24;
  auto at = [u](double x, double y) { return Point{x * u, y * u}; };
  const StrokeStyle line{color, 1.5 * u, ui::LineCap::round, ui::LineJoin::round, 10};
  ShapePath outline;
  outline.moveTo(at(12, 2.5));
  outline.lineTo(at(3, 16.5));
  outline.lineTo(at(11, 21.5));
  outline.lineTo(at(21, 16.5));
  outline.close();
  // A second subpath after the closed outline: the inner edge from the apex to the lowest corner.
  outline.moveTo(at(12, 2.5));
  outline.lineTo(at(11, 21.5));
  auto front = canvas("outline", size, size);
  front->shape = outline;
  front->shapeStroke = line;
  // The back edge needs its own layer because it is stroked at 40% of the colour's alpha, while a
  // layer carries one stroke style.
  auto hidden = canvas("hiddenEdge", size, size);
  ShapePath edge;
  edge.moveTo(at(3, 16.5));
  edge.lineTo(at(21, 16.5));
  hidden->shape = edge;
  hidden->shapeStroke = line;
  hidden->shapeStroke->color = color.withAlpha(color.a * 0.4);
  l->addSublayer(front);
  l->addSublayer(hidden);
  return l;
}

std::shared_ptr<Layer> partnerModelGlyph(const Color& color, double size) {
  auto l = canvas("partner", size, size);
  const double u = size / 24;
  ShapePath star;
  // Sixteen corners, 22.5° apart, starting at the top. Multiples of 4 are long tips (10), the
  // other even ones short diagonal tips (5.8), and odd ones the notches between (2.3). So k = 0
  // lands on (12, 2) and k = 4 on (22, 12) in grid units.
  for (int k = 0; k < 16; ++k) {
    double dist = k % 4 == 0 ? 10 : k % 2 == 1 ? 2.3 : 5.8;
    double a = rad(22.5 * k - 90);
    Point p{(12 + dist * std::cos(a)) * u, (12 + dist * std::sin(a)) * u};
    if (k == 0)
      star.moveTo(p);
    else
      star.lineTo(p);
  }
  star.close();
  l->shape = star;
  l->shapeStroke = StrokeStyle{color, 1.5 * u, ui::LineCap::round, ui::LineJoin::round, 10};
  return l;
}

CardArtGeometry cardArtGeometry(double w, double h) {
  CardArtGeometry g;
  g.meeting = {0.82 * w, 0.29 * h};
  const double radii[3] = {0.72 * h, 0.5 * h, 0.82 * h}, angles[3] = {157.3, 54.6, 103.5};
  for (int i = 0; i < 3; ++i) {
    g.radius[i] = radii[i];
    // Stepping exactly one radius away from the meeting point puts that point on the circle,
    // whatever the angle. For a 300 by 100 card the meeting point is (246, 29), and the first
    // circle, radius 72 at 157.3°, is centred near (179.6, 56.8).
    g.center[i] = {g.meeting.x + radii[i] * std::cos(rad(angles[i])), g.meeting.y + radii[i] * std::sin(rad(angles[i]))};
    // The centre as seen from A, less a turn.
    double seen = std::atan2(g.center[i].y - g.meeting.y, g.center[i].x - g.meeting.x) * 180 / kPi;
    // The gradient thus starts on the side of the circle facing away from the meeting point, and
    // its midpoint, half a turn on, falls on that point. For 157.3° the start is -202.7° and the
    // midpoint -22.7°, the direction from the centre back to A. Changing one of these angles alone
    // would move the highlight off the crossing.
    g.startAngle[i] = seen - 360;
  }
  g.glintRadius = 0.026 * h;
  return g;
}

std::shared_ptr<Layer> quarneCardArt(double w, double h, bool dark, const Color& accent) {
  const CardArtGeometry g = cardArtGeometry(w, h);
  const Point A = g.meeting;
  auto root = canvas("cardArt", w, h);

  auto glow = canvas("glow", w, h);
  Gradient gg;
  gg.kind = Gradient::Kind::radial;
  gg.center = {A.x - 0.02 * h, A.y - 0.015 * h};
  gg.endRadius = (dark ? 0.42 : 0.45) * h;
  gg.stops = dark ? std::vector<std::pair<double, Color>>{{0, rgb(0.94, 0.78, 0.62, 0.36)}, {0.48, times(accent, 0.14)}, {1, clear()}}
                  : std::vector<std::pair<double, Color>>{{0, rgb(0.96, 0.72, 0.40, 0.36)}, {0.46, times(accent, 0.14)}, {1, clear()}};
  glow->gradient = gg;
  root->addSublayer(glow);

  const Color white{1, 1, 1, 1};
  // The two zeros are placeholders: these are colour sets, and the spans are filled in on the
  // copies made for the separate orbits.
  ArcLight thin = dark ? ArcLight{rgb(0.96, 0.84, 0.70, 0.58), times(white, 0.24), times(white, 0.10), 0, 0}
                       : ArcLight{rgb(0.80, 0.54, 0.24, 0.62), times(accent, 0.28), times(accent, 0.12), 0, 0};
  ArcLight bright = dark ? ArcLight{rgb(1.0, 0.92, 0.80, 0.92), times(white, 0.36), times(white, 0.12), 0, 0}
                         : ArcLight{rgb(0.86, 0.58, 0.22, 0.9), times(accent, 0.36), times(accent, 0.14), 0, 0};
  const Color halo = dark ? rgb(0.96, 0.78, 0.58, 0.28) : rgb(0.94, 0.68, 0.34, 0.30);

  ArcLight o1 = thin, o2 = thin;
  // The first two arcs reach mainly in opposite senses from A: 62° before it for one, 50° after it
  // for the other.
  o1.before = 62, o1.after = 10;
  o2.before = 10, o2.after = 50;
  root->addSublayer(orbit("orbit1", w, h, g.center[0], g.radius[0], g.startAngle[0], 1, o1));
  root->addSublayer(orbit("orbit2", w, h, g.center[1], g.radius[1], g.startAngle[1], 1, o2));

  auto planet = canvas("planet", w, h);
  ShapePath disc;
  disc.addCircle(g.center[2], g.radius[2]);
  // The disc is the same circle as the third orbit, so its fill ends exactly under that arc. Its
  // centre lies about 1.09 h down, below the card's lower edge, so just the upper cap is in view.
  planet->clipShape = disc;
  Gradient pg;
  pg.kind = Gradient::Kind::radial;
  pg.center = {A.x - 0.06 * h, A.y + 0.16 * h};
  pg.endRadius = 0.72 * h;
  pg.stops = dark ? std::vector<std::pair<double, Color>>{{0, rgb(0.12, 0.11, 0.18, 0.32)}, {0.45, rgb(0.14, 0.13, 0.20, 0.16)}, {1, clear()}}
                  : std::vector<std::pair<double, Color>>{{0, rgb(0.855, 0.896, 0.968, 0.88)}, {0.48, rgb(0.895, 0.926, 0.98, 0.48)}, {1, clear()}};
  planet->gradient = pg;
  root->addSublayer(planet);

  // A wider, fainter stroke on the third orbit's circle, added before it so the thin arc lies on
  // top. Its faint colour is already clear, so the glow ends at 0.58 of its spans, about 15°
  // before A and 10° after.
  root->addSublayer(orbit("halo", w, h, g.center[2], g.radius[2], g.startAngle[2], 3.8,
                          ArcLight{halo, times(halo, 0.35), clear(), 26, 18}));
  ArcLight o3 = bright;
  o3.before = 66, o3.after = 30;
  root->addSublayer(orbit("orbit3", w, h, g.center[2], g.radius[2], g.startAngle[2], 1.25, o3));

  const double e = g.glintRadius;
  auto glint = Layer::make("glint");
  // Centred on A (frames are y up in the parent); tilted 13.5° clockwise, 1.8 × 0.7.
  glint->frame = {A.x - e, h - A.y - e, 2 * e, 2 * e};
  const double c = std::cos(rad(13.5)), s = std::sin(rad(13.5));
  // The minus sign on the x axis's second term gives the clockwise tilt, as y points up here.
  glint->transform = {1.8 * c, -1.8 * s, 0.7 * s, 0.7 * c, 0, 0};
  ShapePath dot;
  // This layer is just 2e wide, so its shape and gradient are centred on (e, e) rather than on A.
  dot.addCircle({e, e}, e);
  glint->clipShape = dot;
  Gradient glg;
  glg.kind = Gradient::Kind::radial;
  glg.center = {e, e};
  glg.endRadius = e;
  glg.stops = dark ? std::vector<std::pair<double, Color>>{{0, rgb(1.0, 0.96, 0.90, 0.72)}, {0.45, rgb(0.96, 0.78, 0.60, 0.28)}, {1, clear()}}
                   : std::vector<std::pair<double, Color>>{{0, rgb(1, 1, 1, 0.9)}, {0.45, rgb(0.94, 0.74, 0.46, 0.36)}, {1, clear()}};
  glint->gradient = glg;
  root->addSublayer(glint);
  return root;
}

LayerCanvas::LayerCanvas(Build build, QWidget* parent) : QWidget(parent), build_(std::move(build)) {
  // Mouse events pass through to whatever lies beneath, so the art can cover a clickable card.
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void LayerCanvas::resizeEvent(QResizeEvent* e) {
  tree_ = build_(width(), height(), *this);
  QWidget::resizeEvent(e);
}

// Colours are fixed in the tree when it is built, so a new palette needs a rebuild and not merely
// a repaint.
void LayerCanvas::changeEvent(QEvent* e) {
  if (e->type() == QEvent::PaletteChange) {
    tree_ = build_(width(), height(), *this);
    update();
  }
  QWidget::changeEvent(e);
}

void LayerCanvas::paintEvent(QPaintEvent*) {
  // Covers a paint that comes before any resize or palette change has built a tree. The build
  // function must return a layer, since the result is dereferenced below.
  if (!tree_) tree_ = build_(width(), height(), *this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  ui::paintLayer(p, *tree_);
}

}  // namespace zavo::settings::models
