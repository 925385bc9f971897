/*
 * Paints views and layers through QPainter, turning the model's y-up geometry into Qt's y-down
 * space on the way. paintView draws a view's own layer without its border, then recurses into the
 * subviews and lays the border on top. paintLayerBody does the same job for layers: opacity and
 * transform first, then shadow, clips, background, contents, shapes and text, then sublayers by
 * way of paintLayer. Each level expects the painter's origin at its own top left corner and
 * brackets its changes with save and restore, so siblings start from the same state. Animations
 * are sampled at the current media time, so two paints of an unchanged tree can differ.
 */
#include "platform/ui/render.h"

#include <QFontMetricsF>
#include <QPainterPath>
#include <algorithm>

#include "platform/ui/text.h"

namespace zavo::ui {

namespace {

// Channels are clamped after alphaFactor is applied, so alpha 0.8 with factor 0.5 gives 0.4 and
// out-of-range input still yields a valid colour.
QColor qcolor(const Color& c, double alphaFactor = 1) {
  QColor q;
  q.setRgbF(static_cast<float>(std::clamp(c.r, 0.0, 1.0)), static_cast<float>(std::clamp(c.g, 0.0, 1.0)),
            static_cast<float>(std::clamp(c.b, 0.0, 1.0)),
            static_cast<float>(std::clamp(c.a * alphaFactor, 0.0, 1.0)));
  return q;
}

// Layer rectangles are y up inside a parent of height h; Qt's are y down.
QRectF toQt(const Rect& r, double parentHeight) {
  // In a parent 100 high, a rect at y 10 with height 20 gets its top edge at 100 - 10 - 20 = 70.
  return QRectF(r.x, parentHeight - r.y - r.height, r.width, r.height);
}

// A negative grow shrinks each rect about its centre. The corner follows it but stops at zero:
// corner 6 with grow -8 becomes square.
QPainterPath qpath(const Path& path, double height, double grow = 0) {
  QPainterPath out;
  out.setFillRule(path.evenOdd ? Qt::OddEvenFill : Qt::WindingFill);
  for (const auto& rr : path.rects) {
    QRectF r = toQt(rr.rect, height).adjusted(-grow, -grow, grow, grow);
    double c = std::max(0.0, rr.corner + grow);
    out.addRoundedRect(r, c, c);
  }
  return out;
}

// Unlike qpath, this does no flip: shape points are already y down. The fill rule stays at Qt's
// default, odd-even, so a circle inside another outline cuts a hole.
QPainterPath qshape(const ShapePath& shape) {
  QPainterPath out;
  for (const auto& e : shape.elements) {
    switch (e.kind) {
      case ShapePath::Element::Kind::move: out.moveTo(e.p.x, e.p.y); break;
      case ShapePath::Element::Kind::line: out.lineTo(e.p.x, e.p.y); break;
      case ShapePath::Element::Kind::close: out.closeSubpath(); break;
      case ShapePath::Element::Kind::circle:
        out.addEllipse(QPointF(e.p.x, e.p.y), e.radius, e.radius);
        break;
    }
  }
  return out;
}

}  // namespace

QBrush gradientBrush(const Gradient& g) {
  auto stops = [&](QGradient& q, bool reversed) {
    // Reversing sends a stop at 0.25 to 0.75. Positions outside 0 to 1 are clamped because Qt
    // rejects them.
    for (const auto& [t, c] : g.stops) q.setColorAt(std::clamp(reversed ? 1 - t : t, 0.0, 1.0), qcolor(c));
  };
  switch (g.kind) {
    case Gradient::Kind::linear: {
      QLinearGradient q(g.start.x, g.start.y, g.end.x, g.end.y);
      stops(q, false);
      return QBrush(q);
    }
    case Gradient::Kind::radial: {
      // The focal point sits on the centre with startRadius as its radius, so the stops run
      // outwards from startRadius to endRadius.
      QRadialGradient q(QPointF(g.center.x, g.center.y), g.endRadius, QPointF(g.center.x, g.center.y), g.startRadius);
      stops(q, false);
      return QBrush(q);
    }
    case Gradient::Kind::conic: {
      // Qt's conical gradient turns counter-clockwise on screen from its angle: start it at
      // the mirrored angle and run the stops backwards to get a clockwise course.
      QConicalGradient q(QPointF(g.center.x, g.center.y), -g.startAngle);
      stops(q, true);
      return QBrush(q);
    }
  }
  return {};
}

namespace {

// The gradient fills the whole frame rectangle, ignoring cornerRadius unless a clip is set. Fill
// precedes stroke, so the inner half of the stroke stays visible. Pen and brush are left changed;
// the caller's restore undoes that.
void drawShapeContent(QPainter& p, const Layer& layer) {
  if (layer.gradient) {
    p.setPen(Qt::NoPen);
    p.setBrush(gradientBrush(*layer.gradient));
    p.drawRect(QRectF(0, 0, layer.frame.width, layer.frame.height));
  }
  if (!layer.shape) return;
  QPainterPath path = qshape(*layer.shape);
  if (layer.shapeFill) {
    p.setPen(Qt::NoPen);
    p.setBrush(qcolor(*layer.shapeFill));
    p.drawPath(path);
  }
  if (layer.shapeStroke) {
    const StrokeStyle& s = *layer.shapeStroke;
    // A stroke gradient replaces only the colour; width, cap, join and miter limit still come from
    // shapeStroke, without which nothing is stroked.
    QPen pen(layer.strokeGradient ? gradientBrush(*layer.strokeGradient) : QBrush(qcolor(s.color)), s.width);
    pen.setCapStyle(s.cap == LineCap::round ? Qt::RoundCap : s.cap == LineCap::square ? Qt::SquareCap : Qt::FlatCap);
    pen.setJoinStyle(s.join == LineJoin::round   ? Qt::RoundJoin
                     : s.join == LineJoin::bevel ? Qt::BevelJoin
                                                 : Qt::MiterJoin);
    pen.setMiterLimit(s.miterLimit);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
  }
}

// The caller must have checked that layer.shadow is set. Without an explicit path, the layer's
// rounded bounds cast the shadow.
void drawShadow(QPainter& p, const Layer& layer) {
  const Shadow& s = *layer.shadow;
  if (!(s.opacity > 0)) return;
  double h = layer.frame.height;
  Path shape = s.path ? *s.path : Path{{{layer.bounds(), layer.cornerRadius}}, false};
  p.save();
  p.translate(s.offset.width, -s.offset.height);
  p.setPen(Qt::NoPen);
  // A blur approximated by stacked, growing translucent copies of the shape.
  int steps = std::clamp(static_cast<int>(std::ceil(s.radius)), 1, 16);
  for (int i = steps; i >= 1; --i) {
    // The copies straddle the outline: radius 4 gives four steps with net growth 2, 1, 0 and -1.
    // Pixels near the middle are covered by more copies and so come out darker.
    double grow = s.radius * i / steps;
    p.setBrush(qcolor(s.color, s.opacity / (steps + 1)));
    p.drawPath(qpath(shape, h, grow - s.radius / 2));
  }
  p.restore();
}

// For a 200 by 100 image in 100 by 100 bounds, resizeAspect takes the smaller scale, 0.5, and
// centres a 100 by 50 picture. The larger scale, 1, used for the remaining gravities, overhangs by
// 50 on each side, which only a clip cuts off.
void drawImage(QPainter& p, const QImage& img, const QRectF& bounds, Gravity gravity, Filter mag) {
  QRectF target = bounds;
  if (gravity != Gravity::resize && img.width() > 0 && img.height() > 0) {
    double sx = bounds.width() / img.width(), sy = bounds.height() / img.height();
    double s = gravity == Gravity::resizeAspect ? std::min(sx, sy) : std::max(sx, sy);
    QSizeF size(img.width() * s, img.height() * s);
    target = QRectF(bounds.center().x() - size.width() / 2, bounds.center().y() - size.height() / 2,
                    size.width(), size.height());
  }
  p.setRenderHint(QPainter::SmoothPixmapTransform, mag != Filter::nearest);
  p.drawImage(target, img);
}

// All runs share one baseline, set from the largest ascent and descent. Text wider than the layer
// starts at the left edge whatever its alignment, so its beginning stays visible.
void drawText(QPainter& p, const Layer& layer) {
  double w = layer.frame.width, h = layer.frame.height;
  double width = typographicWidth(layer.text);
  double asc = 0, desc = 0;
  for (const auto& r : layer.text.runs) {
    QFontMetricsF fm(r.font, measureDevice());
    asc = std::max(asc, fm.ascent());
    desc = std::max(desc, fm.descent());
  }
  double x = layer.textAlign == TextAlign::left    ? 0
             : layer.textAlign == TextAlign::right ? w - width
                                                   : (w - width) / 2;
  x = std::max(x, 0.0);
  // Centres the line box: height 20, ascent 12 and descent 4 put the baseline at 14, with the text
  // spanning 2 to 18.
  double baseline = (h + asc - desc) / 2;
  p.save();
  p.setClipRect(QRectF(0, 0, w, h), Qt::IntersectClip);  // within what clips the layer too
  for (const auto& run : layer.text.runs) {
    if (run.attachment) {
      const Rect& b = run.attachmentBounds;
      // Attachment bounds are y up from the baseline: with baseline 14, no offset, b.y -2 and
      // height 12, the image spans 4 to 16, reaching 2 below the baseline.
      QRectF r(x + b.x, baseline - run.baselineOffset - b.y - b.height, b.width, b.height);
      p.setRenderHint(QPainter::SmoothPixmapTransform, true);
      p.drawImage(r, *run.attachment);
      x += b.width + run.kern;
      continue;
    }
    // A negative width means not yet measured. The result is kept in the run, so changing its text
    // or font in place requires setting the width negative again.
    if (run.width < 0) run.width = typographicWidth(run.text, run.font);
    p.setFont(run.font);
    p.setPen(qcolor(run.color));
    p.drawText(QPointF(x, baseline - run.baselineOffset),
               QString::fromUtf8(run.text.data(), static_cast<qsizetype>(run.text.size())));
    x += run.width + run.kern;
  }
  p.restore();
}

// The frame a discrete "contents" animation shows now.
const QImage* animatedContents(const Layer& layer) {
  for (const auto& [key, a] : layer.animations()) {
    // The first animation that qualifies wins; the static contents are used only when none does.
    if (a.keyPath != "contents" || !a.discrete || a.values.empty() || !(a.duration > 0)) continue;
    // The animation loops: 5 seconds in with duration 2 gives fmod 1, so t is 0.5. Before
    // beginTime, t stays 0.
    double t = std::fmod(std::max(currentMediaTime() - a.beginTime, 0.0), a.duration) / a.duration;
    // Finds the last value whose key time has been reached: times 0, 0.25, 0.5, 0.75 at t 0.5 give
    // index 2. Values without a key time are never reached.
    size_t i = 0;
    while (i + 1 < a.values.size() && i + 1 < a.keyTimes.size() && a.keyTimes[i + 1] <= t) ++i;
    return a.values[i].get();
  }
  return layer.contents.get();
}

// How far an additive "position.x" animation has moved the layer now.
double animatedOffsetX(const Layer& layer) {
  double dx = 0;
  // Unlike contents, every matching animation counts and their offsets add up.
  for (const auto& [key, a] : layer.animations()) {
    if (a.keyPath != "position.x" || !a.additive || !(a.duration > 0)) continue;
    double t = std::fmod(std::max(currentMediaTime() - a.beginTime, 0.0), a.duration) / a.duration;
    dx += a.from + (a.to - a.from) * t;
  }
  return dx;
}

}  // namespace

namespace {

// Requires borderColor to be set. The rectangle is inset by half the width because Qt centres a
// stroke on its outline; a border of 2 then covers 0 to 2 inside the edge.
void drawBorder(QPainter& p, const Layer& layer) {
  const double bw = layer.borderWidth;
  QRectF bounds(0, 0, layer.frame.width, layer.frame.height);
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(qcolor(*layer.borderColor), bw));
  p.drawRoundedRect(bounds.adjusted(bw / 2, bw / 2, -bw / 2, -bw / 2), layer.cornerRadius,
                    layer.cornerRadius);
}

void paintLayerBody(QPainter& p, const Layer& layer, bool border);

// A view's own layer is painted without its border, which paintView draws on top of the view's
// subviews, as a layer's border lies above its content and sublayers.
void paintLayerWith(QPainter& p, const Layer& layer, bool border) {
  if (layer.maskGradient && !layer.hidden && layer.frame.width > 0 && layer.frame.height > 0) {
    // Drawn apart, then kept only where the mask's alpha is.
    const double scale = std::max(1.0, p.device() ? p.device()->devicePixelRatioF() : 1.0);
    QImage off(std::max(1, static_cast<int>(std::ceil(layer.frame.width * scale))),
               std::max(1, static_cast<int>(std::ceil(layer.frame.height * scale))),
               QImage::Format_ARGB32_Premultiplied);
    off.setDevicePixelRatio(scale);
    off.fill(Qt::transparent);
    {
      // The inner scope ends this painter before the image is drawn. A new painter starts with
      // default hints, so they are copied over.
      QPainter q(&off);
      q.setRenderHints(p.renderHints());
      paintLayerBody(q, layer, border);
      q.setCompositionMode(QPainter::CompositionMode_DestinationIn);
      q.setPen(Qt::NoPen);
      q.setBrush(gradientBrush(*layer.maskGradient));
      q.drawRect(QRectF(0, 0, layer.frame.width, layer.frame.height));
    }
    p.drawImage(QRectF(0, 0, layer.frame.width, layer.frame.height), off);
    return;
  }
  paintLayerBody(p, layer, border);
}

void paintLayerBody(QPainter& p, const Layer& layer, bool border) {
  if (layer.hidden || !(layer.opacity > 0)) return;
  double w = layer.frame.width, h = layer.frame.height;
  QRectF bounds(0, 0, w, h);
  p.save();
  // Opacities multiply down the layer tree: 0.5 inside 0.5 paints at 0.25.
  p.setOpacity(p.opacity() * std::clamp(layer.opacity, 0.0, 1.0));
  if (!layer.transform.isIdentity()) {
    const Transform& t = layer.transform;
    // about the layer's centre, y flipped into Qt's space
    QTransform q(t.a, -t.b, -t.c, t.d, t.tx, -t.ty);
    p.translate(w / 2, h / 2);
    p.setTransform(q, true);
    p.translate(-w / 2, -h / 2);
  }
  // Must come before the clips below, or masksToBounds would cut off the part of the shadow
  // outside the layer.
  if (layer.shadow) drawShadow(p, layer);
  QPainterPath shape;
  shape.addRoundedRect(bounds, layer.cornerRadius, layer.cornerRadius);
  if (layer.masksToBounds) p.setClipPath(shape, Qt::IntersectClip);
  // Only the mask's frame matters here; its content is not consulted. All three clips intersect,
  // and they also bound the sublayers and the border.
  if (layer.mask) p.setClipRect(toQt(layer.mask->frame, h), Qt::IntersectClip);
  if (layer.clipShape) p.setClipPath(qshape(*layer.clipShape), Qt::IntersectClip);
  p.setPen(Qt::NoPen);
  if (layer.backgroundColor) {
    p.setBrush(qcolor(*layer.backgroundColor));
    p.drawPath(shape);
  }
  if (layer.backgroundPattern && layer.patternSize.width > 0 && layer.patternSize.height > 0) {
    QImage tile = layer.backgroundPattern->scaled(
        std::max(1, static_cast<int>(std::lround(layer.patternSize.width))),
        std::max(1, static_cast<int>(std::lround(layer.patternSize.height))));
    p.setBrush(QBrush(tile));
    p.drawPath(shape);
  }
  if (const QImage* contents = animatedContents(layer))
    drawImage(p, *contents, bounds, layer.contentsGravity, layer.magnificationFilter);
  if (layer.path && layer.fillColor) {
    p.setBrush(qcolor(*layer.fillColor));
    p.drawPath(qpath(*layer.path, h));
  }
  drawShapeContent(p, layer);
  if (!layer.text.empty()) drawText(p, layer);
  std::vector<const Layer*> subs;
  for (const auto& s : layer.sublayers()) subs.push_back(s.get());
  // Stable, so sublayers with equal zPosition keep their order in the list, later ones on top.
  std::stable_sort(subs.begin(), subs.end(),
                   [](const Layer* a, const Layer* b) { return a->zPosition < b->zPosition; });
  for (const Layer* s : subs) {
    QRectF r = toQt(s->frame, h);
    p.save();
    p.translate(r.topLeft() + QPointF(animatedOffsetX(*s), 0));
    paintLayer(p, *s);
    p.restore();
  }
  if (border && layer.borderWidth > 0 && layer.borderColor) drawBorder(p, layer);
  p.restore();
}

}  // namespace

void paintLayer(QPainter& p, const Layer& layer) { paintLayerWith(p, layer, true); }

void paintView(QPainter& p, const View& view) {
  if (view.hidden) return;
  double w = view.frame().width, h = view.frame().height;
  p.save();
  paintLayerWith(p, *view.layer, false);
  // paintLayerWith has already restored the painter, so its clip is gone and must be set again for
  // the subviews.
  if (view.layer->masksToBounds) {
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, w, h), view.layer->cornerRadius, view.layer->cornerRadius);
    p.setClipPath(clip, Qt::IntersectClip);
  }
  for (const auto& sub : view.subviews()) {
    const Rect& f = sub->frame();
    double x = f.x - view.boundsOrigin.x;
    double y = f.y - view.boundsOrigin.y;
    // With height 100, a subview at y 10 and 20 high lands at 70, or at 10 when the view is
    // flipped.
    double qy = view.flipped ? y : h - y - f.height;
    p.save();
    p.translate(x, qy);
    paintView(p, *sub);
    p.restore();
  }
  const Layer& own = *view.layer;
  if (!own.hidden && own.opacity > 0 && own.borderWidth > 0 && own.borderColor) {
    // The layer's opacity was also undone by that restore, so it is applied again for the border
    // alone.
    p.setOpacity(p.opacity() * std::clamp(own.opacity, 0.0, 1.0));
    drawBorder(p, own);
  }
  p.restore();
}

QImage renderView(const View& view, double scale) {
  scale = std::max(scale, 1.0);
  // Rounds up so a fractional edge keeps its pixel: 10.25 points at scale 2 need 21. An empty view
  // still yields one pixel, since a zero-sized QImage is null and cannot be painted on.
  int w = std::max(1, static_cast<int>(std::ceil(view.frame().width * scale)));
  int h = std::max(1, static_cast<int>(std::ceil(view.frame().height * scale)));
  QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
  img.setDotsPerMeterX(2835);
  img.setDotsPerMeterY(2835);
  // Set before the painter is opened, so that drawing is in points while the image holds device
  // pixels.
  img.setDevicePixelRatio(scale);
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setRenderHint(QPainter::TextAntialiasing, true);
  paintView(p, view);
  p.end();
  return img;
}

}  // namespace zavo::ui
