/*
 * Paints a small sample candidate panel from a theme's settings and pictures, and a pulsing
 * placeholder to show in its place. GalleryMiniPreview keeps its settings and media and computes
 * everything again on each paint: it measures the row, places the panel, then paints from back to
 * front, from shadow and background to text, frame strip and widget picture. The metric functions
 * bound sizes taken from the settings so that they fit the card. GallerySkeleton repaints from an
 * opacity that its animation changes.
 */
#include "settings/gallery/gallery_mini_preview.h"

#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include "settings/gallery/localized.h"
#include "settings/ui/app_appearance.h"
#include <algorithm>

namespace zavo::settings {

using nlohmann::json;

namespace MiniPreviewMetrics {

// A corner radius of 7 gives 5.95, and 20 would give 17 but stops at 12.
double panelRadius(double cornerRadius) { return std::min(std::max(cornerRadius * 0.85, 2.0), 12.0); }
// Follows the panel's corner from inside: a panel radius of 5.95 gives 3.95.
double pillRadius(double panelRadius) { return std::max(panelRadius - 2, 2.0); }
double widgetHeight(double widgetSize) { return std::clamp(widgetSize * 0.85, 22.0, 40.0); }
double widgetAspect(int width, int height) {
  // Treating a height of 0 as 1 avoids dividing by zero for a null image.
  return std::clamp(double(width) / std::max(height, 1), 0.35, 3.0);
}
double frameStripHeight(double scale, int imageHeight) { return std::clamp(scale * imageHeight * 0.9, 4.0, 14.0); }

bool hasBorder(const json& s) {
  auto num = [&](const char* k) { return s.is_object() ? s.value(k, 0.0) : 0.0; };
  // In per-side mode borderWidth is ignored, so four zero sides mean no border even when
  // borderWidth is set.
  if (s.is_object() && s.value("borderPerSide", false)) {
    return num("borderTop") > 0 || num("borderRight") > 0 || num("borderBottom") > 0 || num("borderLeft") > 0;
  }
  return num("borderWidth") > 0;
}

}  // namespace MiniPreviewMetrics

namespace {

// Accepts six digits as red, green, blue or eight with alpha last, with or without "#":
// "#FF000080" is red at alpha 128. Other lengths, such as "#FFF", and a missing or non-string
// value give the fallback.
QColor color(const json& s, const char* key, QColor fallback) {
  if (!s.is_object() || !s.contains(key) || !s[key].is_string()) return fallback;
  QString hex = QString::fromStdString(s[key].get<std::string>());
  if (hex.startsWith('#')) hex = hex.mid(1);
  bool ok = false;
  uint v = hex.toUInt(&ok, 16);
  if (!ok) return fallback;
  if (hex.size() == 6) return QColor((v >> 16) & 255, (v >> 8) & 255, v & 255);
  if (hex.size() == 8) return QColor(v >> 24, (v >> 16) & 255, (v >> 8) & 255, v & 255);
  return fallback;
}

int qtWeight(double weight) { return std::clamp(int(weight), 100, 900); }

bool darkPalette(const QPalette& p) { return p.color(QPalette::Window).lightness() < 128; }

// The well the sample panel sits in.
QColor previewWell(const QPalette& p) {
  return darkPalette(p) ? QColor::fromRgbF(0.14f, 0.14f, 0.16f) : QColor(232, 229, 221);
}

// A soft shadow under a shape: black at 0.32, radius 6, 3 down, as stacked widening rings.
void softShadow(QPainter& p, const QRectF& r, double radius) {
  const int steps = 6;
  for (int i = steps; i >= 1; --i) {
    const double grow = i * 1.0;
    QPainterPath ring;
    ring.addRoundedRect(r.adjusted(-grow, -grow, grow, grow).translated(0, 3), radius + grow, radius + grow);
    // Each of the seven layers has about 0.046 opacity. They overlap fully under the shape,
    // building up to about 0.28, and thin out to a single layer at the outermost ring, which gives
    // the soft edge.
    p.fillPath(ring, QColor::fromRgbF(0, 0, 0, float(0.32 / (steps + 1))));
  }
  QPainterPath core;
  core.addRoundedRect(r.translated(0, 3), radius, radius);
  p.fillPath(core, QColor::fromRgbF(0, 0, 0, float(0.32 / (steps + 1))));
}

}  // namespace

GalleryMiniPreview::GalleryMiniPreview(json settings, GalleryPreviewMedia media, QWidget* parent)
    : QWidget(parent), settings_(std::move(settings)), media_(std::move(media)) {
  setObjectName(QStringLiteral("miniPreview"));
  setMinimumHeight(112);
}

void GalleryMiniPreview::paintEvent(QPaintEvent*) {
  namespace M = MiniPreviewMetrics;
  // The settings must be an object with the expected types: value() supplies its default for an
  // absent key but throws on a mismatched type.
  const json& s = settings_;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath well;
  well.addRoundedRect(rect(), 9, 9);
  p.fillPath(well, previewWell(palette()));
  // The content column, 12 in from the sides, drawn 1.21 times as large around its centre.
  const QRectF column = QRectF(rect()).adjusted(12, 0, -12, 0);
  // Moving the centre to the origin, scaling and moving back keeps the centre fixed. Everything
  // below uses unscaled coordinates, so an 11 pixel font appears about 13 pixels high, while the
  // well painted above stays at its own size.
  p.translate(column.center());
  p.scale(1.21, 1.21);
  p.translate(-column.center());

  const double r = M::panelRadius(s.value("cornerRadius", 7.0));
  const double fontWeight = s.value("fontWeight", 400.0);
  QFont word = font();
  word.setPixelSize(11);
  word.setWeight(QFont::Weight(qtWeight(fontWeight)));
  QFont highlighted = word;
  double hw = s.value("highlightFontWeight", 0.0);
  // An explicit highlight weight above 0 wins. Otherwise boldHighlight raises the normal weight to
  // at least 600, so 400 becomes 600 and 700 stays, and without it the normal weight is used.
  highlighted.setWeight(QFont::Weight(qtWeight(hw > 0 ? hw : s.value("boldHighlight", false) ? std::max(fontWeight, 600.0) : fontWeight)));
  QFont label = word;
  label.setPixelSize(9);
  double lw = s.value("labelFontWeight", 0.0);
  label.setWeight(QFont::Weight(qtWeight(lw > 0 ? lw : fontWeight)));

  const char* words[] = {"Ondrel", "画廊", "输入"};
  QFontMetrics wm(word), hm(highlighted), lm(label);
  double rowWidth = 0;
  // Must add up to what the drawing loop below advances: number, 2, text, plus 13 for the pill's
  // padding of 6.5 on each side. The 12 added afterwards is two gaps of 6, and the 16 in the panel
  // width is a margin of 8 on each side.
  for (int i = 0; i < 3; ++i) {
    rowWidth += lm.horizontalAdvance(QString::number(i + 1)) + 2 +
                (i == 0 ? hm.horizontalAdvance(QString::fromUtf8(words[i])) + 13 : wm.horizontalAdvance(QString::fromUtf8(words[i])));
  }
  rowWidth += 12;
  const double rowHeight = std::max(hm.height() + 7, wm.height());
  QRectF panel(0, 0, rowWidth + 16, rowHeight + 12);
  panel.moveCenter(QPointF(column.center().x(), 0));
  // Sits near the bottom, leaving room above for the frame strip and the widget picture, which
  // both rise past the panel's top edge.
  panel.moveBottom(column.bottom() - 16);

  QPainterPath shape;
  shape.addRoundedRect(panel, r, r);
  // Painted before the panel fill, which then covers the shadow's middle when it is opaque.
  softShadow(p, panel, r);
  p.fillPath(shape, color(s, "panelBackgroundHex", palette().color(QPalette::Window)));
  const bool decorated = s.value("decorationsEnabled", false);
  if (decorated && !media_.background.isNull()) {
    // The saved state brings back the unclipped painter; without it the frame strip and widget
    // would be cut off at the panel's edge.
    p.save();
    p.setClipPath(shape);
    p.setRenderHint(QPainter::SmoothPixmapTransform, !s.value("backgroundPixelated", false));
    // Scaled to cover the panel and cropped by the clip: a square picture on a 200 by 50 panel
    // becomes 200 by 200, centred.
    QSizeF scaled = QSizeF(media_.background.size()).scaled(panel.size(), Qt::KeepAspectRatioByExpanding);
    QRectF target(QPointF(), scaled);
    target.moveCenter(panel.center());
    p.drawImage(target, media_.background);
    double mask = s.value("backgroundMaskOpacity", 0.0);
    // The tint belongs to the picture and is skipped when there is no background image.
    if (mask > 0) {
      QColor m = color(s, "backgroundMaskHex", Qt::black);
      m.setAlphaF(std::clamp(mask, 0.0, 1.0));
      p.fillRect(panel, m);
    }
    p.restore();
  }
  if (M::hasBorder(s)) {
    // The settings decide whether there is a border and its colour; its width here is fixed at 1.
    p.setPen(QPen(color(s, "borderColorHex", palette().color(QPalette::Mid)), 1));
    p.drawPath(shape);
  }
  double x = panel.left() + 8;
  const double mid = panel.center().y();
  for (int i = 0; i < 3; ++i) {
    QString number = QString::number(i + 1);
    QString text = QString::fromUtf8(words[i]);
    if (i == 0) {
      double w = lm.horizontalAdvance(number) + 2 + hm.horizontalAdvance(text) + 13;
      QPainterPath pill;
      pill.addRoundedRect(QRectF(x, mid - (hm.height() + 7) / 2.0, w, hm.height() + 7), M::pillRadius(r), M::pillRadius(r));
      p.fillPath(pill, color(s, "highlightBackgroundHex", palette().color(QPalette::Highlight)));
      QColor ht = color(s, "highlightTextColorHex", Qt::white);
      p.setFont(label);
      QColor faded = ht;
      faded.setAlphaF(0.85);
      p.setPen(faded);
      // drawText takes the baseline, so a share of the ascent is added to the middle line to
      // centre the glyphs by eye.
      p.drawText(QPointF(x + 6.5, mid + lm.ascent() / 2.0), number);
      p.setFont(highlighted);
      p.setPen(ht);
      p.drawText(QPointF(x + 6.5 + lm.horizontalAdvance(number) + 2, mid + hm.ascent() / 2.5), text);
      x += w + 6;
    } else {
      p.setFont(label);
      p.setPen(color(s, "labelColorHex", palette().color(QPalette::PlaceholderText)));
      p.drawText(QPointF(x, mid + lm.ascent() / 2.0), number);
      x += lm.horizontalAdvance(number) + 2;
      p.setFont(word);
      p.setPen(color(s, "textColorHex", palette().color(QPalette::WindowText)));
      p.drawText(QPointF(x, mid + wm.ascent() / 2.5), text);
      x += wm.horizontalAdvance(text) + 6;
    }
  }
  if (decorated && !media_.frameTop.isNull()) {
    double scale = 2, px = 0, py = 0;
    bool pixelated = false;
    // A "top" part replaces frameScale entirely: if it lacks a scale it uses 2, not the general
    // value.
    if (auto parts = s.find("frameParts"); parts != s.end() && parts->is_object() && parts->contains("top")) {
      const json& part = (*parts)["top"];
      scale = part.value("scale", 2.0);
      px = part.value("x", 0.0);
      py = part.value("y", 0.0);
      pixelated = part.value("pixelated", false);
    } else {
      scale = s.value("frameScale", 2.0);
    }
    double h = M::frameStripHeight(scale, media_.frameTop.height());
    p.setRenderHint(QPainter::SmoothPixmapTransform, !pixelated);
    // The strip is stretched to the panel's width and about a third of it stands above the edge.
    // Offsets are reduced to 0.7, and a positive y moves it up: scale 2 with a picture 6 high
    // gives 10.8, of which 3.78 is above.
    p.drawImage(QRectF(panel.left() + px * 0.7, panel.top() - py * 0.7 - h * 0.35, panel.width(), h), media_.frameTop);
  }
  if (decorated && !media_.widget.isNull()) {
    double h = M::widgetHeight(s.value("widgetSize", 40.0));
    double w = h * M::widgetAspect(media_.widget.width(), media_.widget.height());
    double right = panel.right() - (s.value("widgetAnchor", 0.0) == 0 ? 150 : 6);
    // The bottom edge ends 8 below the panel's top, so the picture seems to perch on it:
    // widgetSize 40 gives a height of 34, of which 26 is above.
    QRectF target(right - w, panel.top() - (h - 8), w, h);
    p.setRenderHint(QPainter::SmoothPixmapTransform, !s.value("widgetPixelated", false));
    QImage image = s.value("widgetFlipped", false) ? media_.widget.mirrored(true, false) : media_.widget;
    p.drawImage(target, image);
  }
}

GallerySkeleton::GallerySkeleton(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("skeleton"));
  setMinimumHeight(112);
  setAccessibleName(QString::fromStdString(localized("正在加载预览")));
}

void GallerySkeleton::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Showing the widget again comes through here, so an existing animation is kept rather than
  // doubled. With reduced motion the bar stays at its initial 0.1.
  if (pulse_ || ReduceMotion::enabled()) return;
  // Fades between 0.1 and 0.05, 0.9 s each way, for as long as it is shown.
  pulse_ = new QVariantAnimation(this);
  pulse_->setDuration(900);
  pulse_->setEasingCurve(QEasingCurve::InOutSine);
  pulse_->setKeyValueAt(0, 0.1);
  pulse_->setKeyValueAt(0.5, 0.05);
  pulse_->setKeyValueAt(1, 0.1);
  // One loop covers both directions, and since it ends on the value it starts with, repeating
  // causes no jump.
  pulse_->setDuration(1800);
  pulse_->setLoopCount(-1);
  connect(pulse_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    opacity_ = v.toDouble();
    update();
  });
  pulse_->start();
}

void GallerySkeleton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath well;
  well.addRoundedRect(rect(), 9, 9);
  p.fillPath(well, previewWell(palette()));
  QRectF bar(0, 0, 150, 30);
  bar.moveCenter(QRectF(rect()).center() + QPointF(0, 12));
  QPainterPath shape;
  shape.addRoundedRect(bar, 7, 7);
  // The bar contrasts with the well, and the animated opacity is applied as the colour's alpha,
  // leaving the well itself steady.
  QColor c = darkPalette(palette()) ? QColor(Qt::white) : QColor(Qt::black);
  c.setAlphaF(float(opacity_));
  p.fillPath(shape, c);
}

}  // namespace zavo::settings
