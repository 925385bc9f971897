/*
 * Builds and paints the cards of the theme gallery, for local and for online themes. A card
 * receives a model through setModel, condenses what it shows into a stamp string and rebuilds its
 * child widgets when that stamp changes or it has none yet. Button handlers look up their
 * callbacks in the stored model at click time, so new callbacks need no rebuild. The common frame
 * handles hover, border and drag opacity and tells the cards about hover and palette changes
 * through hooks. The drop delegate at the end reorders the library during a drag and saves the
 * order on the drop.
 */
#include "settings/gallery/gallery_cards.h"

#include <QApplication>
#include <QEnterEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <cmath>
#include <functional>

#include "settings/gallery/gallery_mini_preview.h"
#include "settings/gallery/localized.h"
#include "settings/ui/app_appearance.h"
#include "settings/ui/byte_count.h"
#include "settings/ui/symbols.h"
#include "settings/ui/form_section.h"
#include "settings/ui/widgets.h"

namespace zavo::settings {

namespace M = GalleryCardMetrics;

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }
QString tx(const char* s) { return q(localized(s)); }

// Lightness runs from 0 to 255, so the cut is at the middle: a window colour of #1e1e1e has
// lightness 30 and counts as dark.
bool darkPalette(const QPalette& p) { return p.color(QPalette::Window).lightness() < 128; }

// Replaces the colour's alpha instead of multiplying it; values outside 0 to 1 are clamped first.
QColor alpha(QColor c, double a) {
  c.setAlphaF(float(std::clamp(a, 0.0, 1.0)));
  return c;
}

// Interpolates alpha along with the colour channels, which the hover fade depends on: halfway
// between the dark surfaces of alpha 0.035 and 0.055 gives 0.045.
QColor mix(const QColor& a, const QColor& b, double t) {
  auto l = [t](double x, double y) { return x + (y - x) * t; };
  return QColor::fromRgbF(float(l(a.redF(), b.redF())), float(l(a.greenF(), b.greenF())),
                          float(l(a.blueF(), b.blueF())), float(l(a.alphaF(), b.alphaF())));
}

// Dark palettes get a faint tint of the text colour, light ones a nearly opaque warm white;
// hovering strengthens either one.
QColor cardSurface(const QPalette& p, bool hovered) {
  return darkPalette(p) ? alpha(p.color(QPalette::WindowText), hovered ? 0.055 : 0.035)
                        : alpha(QColor(255, 254, 251), hovered ? 0.94 : 0.84);
}

QColor cardBorder(const QPalette& p, bool hovered) {
  return darkPalette(p) ? alpha(p.color(QPalette::WindowText), hovered ? 0.16 : 0.09)
                        : alpha(QColor(88, 82, 74), hovered ? 0.22 : 0.12);
}

QColor primary(const QWidget* w) { return w->palette().color(QPalette::WindowText); }

// Named text sizes as fractions of the application font.
QFont sized(double factor, QFont::Weight weight = QFont::Normal) {
  // Scales the point size, so the application font has to be set in points; a font set in pixels
  // reports -1 here. With 13 points, a factor of 0.82 gives 10.66.
  QFont f = QApplication::font();
  f.setPointSizeF(f.pointSizeF() * factor);
  f.setWeight(weight);
  return f;
}
QFont subheadline() { return sized(1.0, QFont::DemiBold); }
QFont caption() { return sized(0.9); }
QFont caption2(QFont::Weight w = QFont::Normal) { return sized(0.82, w); }

// Joins ten points, alternating between the outer and the inner radius, 36 degrees apart. In a 12
// by 12 rectangle the radii are 6 and 2.7. The outline is drawn in both cases, so an unfilled star
// is the outline alone.
void drawStar(QPainter& p, const QRectF& r, bool filled, const QColor& c, double width) {
  QPainterPath path;
  const QPointF centre = r.center();
  const double outer = std::min(r.width(), r.height()) / 2, inner = outer * 0.45;
  for (int i = 0; i < 10; ++i) {
    // Starts at minus 90 degrees, which points up because y grows downwards.
    double angle = -M_PI / 2 + i * M_PI / 5;
    double radius = i % 2 ? inner : outer;
    QPointF pt(centre.x() + radius * std::cos(angle), centre.y() + radius * std::sin(angle));
    if (i == 0) path.moveTo(pt); else path.lineTo(pt);
  }
  path.closeSubpath();
  if (filled) p.fillPath(path, c);
  p.setPen(QPen(c, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.drawPath(path);
}

// Pen, brush and composition mode change per symbol; the save and restore pair keeps those changes
// from leaking to the caller.
void drawSymbol(QPainter& p, GalleryCapsule::Symbol symbol, const QRectF& r, const QColor& c) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  switch (symbol) {
    case GalleryCapsule::Symbol::seal: {
      // A rosette with a check cut out of it.
      QPainterPath rosette;
      const QPointF o = r.center();
      const double outer = r.width() / 2, inner = outer * 0.82;
      // 24 points 15 degrees apart make 12 tips; the valleys lie at 82% of the outer radius.
      for (int i = 0; i < 24; ++i) {
        double a = i * M_PI / 12, rad = i % 2 ? inner : outer;
        QPointF pt(o.x() + rad * std::cos(a), o.y() + rad * std::sin(a));
        if (i == 0) rosette.moveTo(pt); else rosette.lineTo(pt);
      }
      rosette.closeSubpath();
      p.fillPath(rosette, c);
      QPainterPath check;
      check.moveTo(o.x() - outer * 0.38, o.y() + outer * 0.02);
      check.lineTo(o.x() - outer * 0.08, o.y() + outer * 0.32);
      check.lineTo(o.x() + outer * 0.42, o.y() - outer * 0.3);
      // Clear erases whatever the stroke covers, so the black of the pen is never seen and only
      // its shape matters.
      p.setCompositionMode(QPainter::CompositionMode_Clear);
      p.setPen(QPen(Qt::black, std::max(1.0, outer * 0.28), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      p.drawPath(check);
      break;
    }
    case GalleryCapsule::Symbol::person: {
      // The ring's stroke grows with the symbol but stays at least 0.9 wide: a size of 10.5 gives
      // about 0.95, a size of 8 would give 0.73 and is raised to 0.9.
      const double w = std::max(0.9, r.width() / 11);
      p.setPen(QPen(c, w));
      p.setBrush(Qt::NoBrush);
      // Inset by half the stroke, because a pen is centred on its path and would otherwise spill
      // over the edge of r.
      QRectF ring = r.adjusted(w / 2, w / 2, -w / 2, -w / 2);
      p.drawEllipse(ring);
      const QPointF o = r.center();
      const double u = r.width() / 2;
      p.setBrush(c);
      p.setPen(Qt::NoPen);
      p.drawEllipse(QPointF(o.x(), o.y() - u * 0.22), u * 0.3, u * 0.3);
      QPainterPath body;
      body.addEllipse(QPointF(o.x(), o.y() + u * 0.72), u * 0.6, u * 0.42);
      QPainterPath clip;
      clip.addEllipse(ring);
      // The shoulders reach down to 1.14 times the half width, beyond the ring, so they are cut to
      // the circle.
      p.drawPath(body.intersected(clip));
      break;
    }
    case GalleryCapsule::Symbol::sparkles:
      p.drawPixmap(r.toRect(), symbolPixmap(QStringLiteral("sparkles"), c, int(std::ceil(r.width())), p.device()->devicePixelRatioF()));
      break;
    case GalleryCapsule::Symbol::none: break;
  }
  p.restore();
}

// One line of text, cut with an ellipsis when it does not fit.
class ElidedLabel : public QWidget {
 public:
  ElidedLabel(QString text, QFont font, QColor color, QWidget* parent = nullptr)
      : QWidget(parent), text_(std::move(text)), color_(color) {
    setFont(font);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setToolTip(text_);
  }
  // The extra pixel gives slack over the measured text, so a label that gets its full hint is not
  // elided.
  QSize sizeHint() const override { return {fontMetrics().horizontalAdvance(text_) + 1, fontMetrics().height()}; }
  // Lets a layout shrink a long text to 40 pixels, while a shorter one keeps its full width: a
  // hint of 26 stays 26, a hint of 200 may go down to 40.
  QSize minimumSizeHint() const override { return {std::min(40, sizeHint().width()), fontMetrics().height()}; }
  const QString& text() const { return text_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setPen(color_);
    p.drawText(rect(), Qt::AlignVCenter | Qt::AlignLeft, fontMetrics().elidedText(text_, Qt::ElideRight, width()));
  }

 private:
  QString text_;
  QColor color_;
};

// The preview area: the picture filling it and badges in its corners, 8 in from the edges.
class PreviewHolder : public QWidget {
 public:
  explicit PreviewHolder(QWidget* parent = nullptr) : QWidget(parent) {
    setFixedHeight(M::kPreviewHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }
  // Takes the widget over as a child and puts it at the bottom of the stack so badges stay
  // visible. Its geometry is set in resizeEvent, so add the picture before the holder is first
  // laid out.
  void setPicture(QWidget* w) {
    w->setParent(this);
    picture_ = w;
    w->lower();
  }
  void addCorner(QWidget* w, Qt::Corner corner) {
    w->setParent(this);
    corners_.push_back({w, corner});
  }

 protected:
  void resizeEvent(QResizeEvent*) override {
    if (picture_) picture_->setGeometry(rect());
    // Badges keep the size they ask for. At a width of 300, a badge 50 wide in the top right
    // corner starts at x = 242; any other corner value is placed at the top left.
    for (auto [w, corner] : corners_) {
      QSize s = w->sizeHint();
      int x = corner == Qt::TopRightCorner ? width() - 8 - s.width() : 8;
      w->setGeometry(x, 8, s.width(), s.height());
      w->raise();
    }
  }

 private:
  QWidget* picture_ = nullptr;
  std::vector<std::pair<QWidget*, Qt::Corner>> corners_;
};

// The disabled background needs HexArgb, since the plain name() drops alpha: 0.4 becomes the
// prefix 66 in #66rrggbb.
QString prominentStyle(const QColor& accent) {
  return QStringLiteral(
             "QPushButton{background:%1;color:white;border:none;border-radius:5px;padding:2px 11px;}"
             "QPushButton:hover{background:%2;}QPushButton:pressed{background:%3;}"
             "QPushButton:disabled{background:%4;color:rgba(255,255,255,150);}")
      .arg(accent.name(), accent.lighter(108).name(), accent.darker(112).name(),
           alpha(accent, 0.4).name(QColor::HexArgb));
}

// Colours are read from the palette now and baked into the string, so a palette change needs a new
// style sheet; the cards rebuild for that reason.
QString borderedStyle(const QWidget* w) {
  QColor text = primary(w);
  return QStringLiteral(
             "QPushButton{background:%1;color:%2;border:1px solid %3;border-radius:5px;padding:1px 10px;}"
             "QPushButton:hover{background:%4;}QPushButton:disabled{color:%5;}")
      .arg(alpha(text, 0.04).name(QColor::HexArgb), text.name(), alpha(text, 0.2).name(QColor::HexArgb),
           alpha(text, 0.09).name(QColor::HexArgb), alpha(text, 0.35).name(QColor::HexArgb));
}

// The parent must not be null for a button that is not prominent, because its palette supplies the
// colours.
QPushButton* smallButton(const QString& title, bool prominent, const QColor& accent, QWidget* parent) {
  auto* b = new QPushButton(title, parent);
  b->setFont(caption());
  b->setFixedHeight(22);
  b->setCursor(Qt::PointingHandCursor);
  b->setStyleSheet(prominent ? prominentStyle(accent) : borderedStyle(parent));
  return b;
}

QPixmap starPixmap(bool filled, const QColor& c, qreal dpr) {
  QPixmap pm(QSize(14, 14) * dpr);
  // Set before painting, so the star can be drawn in logical units: at a ratio of 2 the pixmap has
  // 28 by 28 pixels but still measures 14 by 14.
  pm.setDevicePixelRatio(dpr);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  // The margin of 1 on each side leaves room for half of the 1.3 wide stroke.
  drawStar(p, QRectF(1, 1, 12, 12), filled, c, 1.3);
  return pm;
}

// Needs a parent, whose palette supplies the colours. A verified author gets the seal in the
// accent colour and stronger text; anyone else gets the person symbol in the secondary colour.
GalleryCapsule* authorBadge(const QString& author, bool verified, const QColor& accent, QWidget* parent) {
  auto* badge = new GalleryCapsule(author, verified ? GalleryCapsule::Symbol::seal : GalleryCapsule::Symbol::person, parent);
  QColor text = primary(parent);
  badge->setColors(verified ? alpha(text, 0.82) : secondaryColor(parent), verified ? accent : secondaryColor(parent),
                   alpha(text, verified ? 0.09 : 0.05));
  badge->setPadding(5, 1.5);
  badge->setTextFont(caption());
  badge->setSymbolSize(10.5);
  badge->setObjectName(QStringLiteral("author"));
  return badge;
}

GalleryCapsule* plainLabel(const QString& text, QWidget* parent) {
  auto* label = new GalleryCapsule(text, GalleryCapsule::Symbol::none, parent);
  // The symbol colour is left invalid because a capsule with Symbol::none never draws one.
  label->setColors(secondaryColor(parent), {}, alpha(primary(parent), 0.07));
  label->setPadding(6, 2);
  label->setTextFont(caption2());
  return label;
}

// Returns the row for the column and hands its layout out through the last argument, so the caller
// fills the row after placing it. The fixed height keeps rows aligned across cards whatever they
// contain.
QWidget* fixedRow(int height, QWidget* parent, QHBoxLayout** layout) {
  auto* row = new QWidget(parent);
  row->setFixedHeight(height);
  *layout = new QHBoxLayout(row);
  (*layout)->setContentsMargins(0, 0, 0, 0);
  (*layout)->setSpacing(6);
  return row;
}

// Runs a copy: the action may lead to a new model replacing the one that holds it.
void runCopy(const std::function<void()>& action) {
  std::function<void()> run = action;
  // An unset action makes the click do nothing; calling an empty std::function would throw.
  if (run) run();
}

// Cache keys identify pictures without comparing pixels. Copies that share their data have the
// same key, but an equal picture loaded again gets a new one and so counts as changed.
std::string mediaStamp(const GalleryPreviewMedia& m) {
  return std::to_string(m.background.cacheKey()) + "/" + std::to_string(m.widget.cacheKey()) + "/" +
         std::to_string(m.frameTop.cacheKey()) + (m.animated ? "a" : "");
}


// Drops a card's old contents (a button of them may be emitting right now) and starts new ones:
// their column with the preview already in it, the skeleton while loading.
QVBoxLayout* rebuildContent(QWidget* card, QWidget*& content, bool loading, const nlohmann::json& settings,
                            const GalleryPreviewMedia& media, bool animated, PreviewHolder** preview) {
  // content is the card's own pointer, passed by reference, so it refers to the new widget on
  // return. The old one stays alive until the event loop deletes it; hiding it removes it from
  // view and from the layout at once.
  if (content) {
    content->hide();
    content->deleteLater();
  }
  content = new QWidget(card);
  // The card must already have a layout, which the card constructors install.
  card->layout()->addWidget(content);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(M::kInset, M::kInset, M::kInset, M::kInset);
  column->setSpacing(M::kSpacing);
  *preview = new PreviewHolder(content);
  // The holder is a child of content at this point; the caller adds it to the column after placing
  // its badges. While loading there is no motion badge, even for an animated theme.
  if (loading) {
    (*preview)->setPicture(new GallerySkeleton);
  } else {
    (*preview)->setPicture(new GalleryMiniPreview(settings, media));
    if (animated) (*preview)->addCorner(new GalleryMotionBadge(darkPalette(card->palette())), Qt::TopRightCorner);
  }
  return column;
}

// A card's action button, disabled while the library is busy.
QPushButton* cardButton(const QString& title, const char* name, bool prominent, bool busy, const QColor& accent,
                        QWidget* parent, std::function<void()> clicked) {
  auto* b = smallButton(title, prominent, accent, parent);
  b->setObjectName(QString::fromLatin1(name));
  b->setEnabled(!busy);
  // The parent serves as the connection's context, so the handler is disconnected when the card's
  // content is deleted.
  QObject::connect(b, &QPushButton::clicked, parent, std::move(clicked));
  return b;
}

}  // namespace

// ---- GalleryCapsule

GalleryCapsule::GalleryCapsule(QString text, Symbol symbol, QWidget* parent)
    : QWidget(parent), text_(std::move(text)), symbol_(symbol), font_(caption2()) {
  // Fixed in both directions, so layouts give the capsule exactly its size hint and it is never
  // stretched.
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setAccessibleName(text_);
}

// Colours don't affect the size, so a repaint is enough; padding and font do, so those setters ask
// for a new layout instead.
void GalleryCapsule::setColors(QColor text, QColor symbol, QColor fill) {
  textColor_ = text;
  symbolColor_ = symbol;
  fill_ = fill;
  update();
}

void GalleryCapsule::setPadding(double horizontal, double vertical) {
  padH_ = horizontal;
  padV_ = vertical;
  updateGeometry();
}

// Kept apart from the widget's own font; sizeHint measures with the same font that paintEvent
// draws with.
void GalleryCapsule::setTextFont(const QFont& font) {
  font_ = font;
  updateGeometry();
}

QSize GalleryCapsule::sizeHint() const {
  QFontMetricsF fm(font_);
  // Text, padding on both sides, and for a symbol its size plus a gap of 3 if text follows. Text
  // 40 wide with padding 5 and a symbol of 10.5 gives 40 + 10 + 10.5 + 3 = 63.5, rounded up to 64.
  double w = fm.horizontalAdvance(text_) + 2 * padH_;
  if (symbol_ != Symbol::none) w += symbolSize_ + (text_.isEmpty() ? 0 : 3);
  double h = std::max(fm.height(), symbol_ != Symbol::none ? symbolSize_ : 0.0) + 2 * padV_;
  return {int(std::ceil(w)), int(std::ceil(h))};
}

void GalleryCapsule::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QRectF r = QRectF(rect());
  QPainterPath capsule;
  // A radius of half the height turns the short ends into half circles.
  capsule.addRoundedRect(r, r.height() / 2, r.height() / 2);
  p.fillPath(capsule, fill_);
  double x = padH_;
  if (symbol_ != Symbol::none) {
    // Symbols are drawn into a layer of their own, so the seal's cut-out check stays clear.
    const qreal dpr = devicePixelRatioF();
    // Sized in device pixels to stay sharp: a symbol of 10.5 is rounded up to 11, which makes 22
    // pixels at a ratio of 2.
    QImage layer(QSize(int(std::ceil(symbolSize_)), int(std::ceil(symbolSize_))) * dpr, QImage::Format_ARGB32_Premultiplied);
    layer.setDevicePixelRatio(dpr);
    layer.fill(Qt::transparent);
    QPainter lp(&layer);
    drawSymbol(lp, symbol_, QRectF(0, 0, symbolSize_, symbolSize_), symbolColor_);
    // Painting on the layer has to end before the layer itself is drawn.
    lp.end();
    p.drawImage(QPointF(x, (height() - symbolSize_) / 2), layer);
    // The gap must match the 3 that sizeHint adds, or the text would no longer fit.
    x += symbolSize_ + 3;
  }
  p.setFont(font_);
  p.setPen(textColor_);
  p.drawText(QRectF(x, 0, width() - x - padH_ + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, text_);
}

// The caller passes in whether the surroundings are dark, because the badge is created before it
// has a parent whose palette it could ask.
GalleryMotionBadge::GalleryMotionBadge(bool dark, QWidget* parent)
    : GalleryCapsule(tx("动态"), Symbol::sparkles, parent) {
  setObjectName(QStringLiteral("motionBadge"));
  QColor fg = dark ? alpha(Qt::white, 0.78) : alpha(palette().color(QPalette::WindowText), 0.82);
  if (!dark) fg = alpha(QColor(30, 28, 26), 0.82);
  setColors(fg, fg, alpha(Qt::white, dark ? 0.1 : 0.82));
  setSymbolSize(8.5);
  setPadding(6, 2);
  setTextFont(caption2());
  setToolTip(tx("包含动图或滚动背景"));
}

// ---- GalleryCardFrame

GalleryCardFrame::GalleryCardFrame(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_Hover);
  setFixedHeight(M::kHeight);
  hoverAnimation_ = new QVariantAnimation(this);
  hoverAnimation_->setDuration(150);
  hoverAnimation_->setEasingCurve(QEasingCurve::OutCubic);
  // hover_ is the fade's progress from 0 to 1 that paintEvent reads, while hovered_ is the state
  // it is heading for.
  connect(hoverAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    hover_ = v.toDouble();
    update();
  });
}

void GalleryCardFrame::setHovered(bool on) {
  if (on == hovered_) return;
  hovered_ = on;
  hoverAnimation_->stop();
  // With reduced motion, or while the card is hidden, the state jumps to its end value without a
  // fade.
  if (ReduceMotion::enabled() || !isVisible()) {
    hover_ = on ? 1 : 0;
    update();
  } else {
    // Starts from the current progress, so leaving halfway through runs from, say, 0.6 back to 0
    // without a jump.
    hoverAnimation_->setStartValue(hover_);
    hoverAnimation_->setEndValue(on ? 1.0 : 0.0);
    hoverAnimation_->start();
  }
  // Called after hovered_ has changed, so the hook sees the new state.
  hoverChanged();
}

void GalleryCardFrame::setAccentBorder(std::optional<QColor> accent) {
  accent_ = accent;
  update();
}

void GalleryCardFrame::setDragging(bool on) {
  if (on == dragging_) return;
  dragging_ = on;
  if (on) {
    // The effect covers the card together with its children, and the widget takes ownership of it.
    opacity_ = new QGraphicsOpacityEffect(this);
    opacity_->setOpacity(0.55);
    setGraphicsEffect(opacity_);
  } else {
    setGraphicsEffect(nullptr);  // deletes the effect
    // Must be cleared with the effect, since the pointer would refer to a deleted object.
    opacity_ = nullptr;
  }
}

void GalleryCardFrame::enterEvent(QEnterEvent* e) {
  QWidget::enterEvent(e);
  setHovered(true);
}

void GalleryCardFrame::leaveEvent(QEvent* e) {
  QWidget::leaveEvent(e);
  setHovered(false);
}

// Style sheets and icons inside a card hold fixed colours, so a repaint alone would not update
// them; the hook lets each card rebuild.
void GalleryCardFrame::changeEvent(QEvent* e) {
  QWidget::changeEvent(e);
  if (e->type() == QEvent::PaletteChange) paletteChanged();
}

void GalleryCardFrame::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QPalette& pal = palette();
  const double width = accent_ ? 1.5 : 1.0;
  // Inset by half the border so the stroke stays inside the widget. With an accent border of 1.5
  // the path moves in by 0.75 and its radius is 11.25, which puts the outer edge at a radius of
  // 12.
  QRectF r = QRectF(rect()).adjusted(width / 2, width / 2, -width / 2, -width / 2);
  QPainterPath shape;
  shape.addRoundedRect(r, 12 - width / 2, 12 - width / 2);
  p.fillPath(shape, mix(cardSurface(pal, false), cardSurface(pal, true), hover_));
  // An accent border keeps its colour on hover; only the surface below it still fades.
  QColor border = accent_ ? alpha(*accent_, 0.75) : mix(cardBorder(pal, false), cardBorder(pal, true), hover_);
  p.setPen(QPen(border, width));
  p.drawPath(shape);
}

// ---- GalleryThemeCard

GalleryThemeCard::GalleryThemeCard(QWidget* parent) : GalleryCardFrame(parent) {
  // rebuildContent adds the content to this layout, so it has to exist before the first model
  // arrives.
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
}

// Has to cover every model value that build() shows: one left out would keep its old look after a
// change. Callbacks and the drag state are left out, since they take effect without a rebuild.
std::string GalleryThemeCard::stamp() const {
  const auto& m = model_;
  std::string s = m.item.meta.id + "\n" + m.item.meta.name + "\n" + m.author + "\n" + rawValue(m.item.meta.source) +
                  "\n" + m.item.settings.dump() + "\n" + mediaStamp(m.media) + "\n" + m.updateVersion.value_or("-");
  // Each flag adds one digit in this order, so a card that is merely active ends in 001000,
  // followed by d or l for the palette.
  for (bool b : {m.loading, m.isVerified, m.isActive, m.busy, m.quarneActive, m.item.meta.favorite}) s += b ? '1' : '0';
  s += darkPalette(palette()) ? 'd' : 'l';
  return s;
}

void GalleryThemeCard::setModel(GalleryThemeCardModel model) {
  // Stored first, because stamp() and build() both read model_.
  model_ = std::move(model);
  setObjectName(q("card:L:" + model_.item.meta.id));
  setAccentBorder(model_.isActive ? std::optional<QColor>(QuarneTheme::accentFor(model_.quarneActive)) : std::nullopt);
  // Applied before the early return below: the drag state is not part of the stamp, so a drag that
  // begins or ends changes the opacity without replacing the widgets.
  setDragging(model_.isDragging);
  std::string next = stamp();
  // Equal stamps skip the rebuild, which keeps an open menu and the widget under the pointer
  // alive; a card without content is built regardless.
  if (next == stamp_ && content_) return;
  stamp_ = std::move(next);
  build();
}

void GalleryThemeCard::build() {
  const auto& m = model_;
  const QColor accent = QuarneTheme::accentFor(m.quarneActive);
  PreviewHolder* preview;
  auto* column = rebuildContent(this, content_, m.loading, m.item.settings, m.media, m.media.animated, &preview);
  if (m.isActive) {
    auto* badge = new GalleryCapsule(tx("当前使用"), GalleryCapsule::Symbol::none);
    badge->setObjectName(QStringLiteral("activeBadge"));
    badge->setColors(Qt::white, {}, alpha(accent, 0.92));
    badge->setPadding(7, 3);
    badge->setTextFont(caption2(QFont::DemiBold));
    // The badge was created without a parent; the holder adopts it here.
    preview->addCorner(badge, Qt::TopLeftCorner);
  }
  column->addWidget(preview);

  QHBoxLayout* title;
  column->addWidget(fixedRow(M::kTitleHeight, content_, &title));
  auto* name = new ElidedLabel(q(m.item.meta.name), subheadline(), primary(this));
  name->setObjectName(QStringLiteral("name"));
  name->setAccessibleName(q(m.item.meta.name));
  title->addWidget(name);
  // A verified theme shows its badge even when the author's name is empty.
  if (m.isVerified || !m.author.empty()) {
    auto* badge = authorBadge(q(m.author), m.isVerified, accent, content_);
    badge->setToolTip(m.isVerified ? tx("已通过官方完整性校验") : tx("未验证作者身份"));
    title->addWidget(badge);
  }
  // Takes up the free width and so pushes the star and the source label to the right edge, at
  // least 4 from the name or badge.
  title->addSpacerItem(new QSpacerItem(4, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
  star_ = new QToolButton(content_);
  star_->setObjectName(QStringLiteral("favorite"));
  star_->setAutoRaise(true);
  star_->setFixedSize(22, 22);
  star_->setStyleSheet(QStringLiteral("QToolButton{border:none;background:transparent;}"));
  const bool favorite = m.item.meta.favorite;
  star_->setText(favorite ? QStringLiteral("★") : QStringLiteral("☆"));
  star_->setToolTip(favorite ? tx("取消收藏") : tx("收藏"));
  star_->setAccessibleName(star_->toolTip());
  star_->setEnabled(!m.busy);
  connect(star_, &QToolButton::clicked, this, [this] {
    // Reads the callback at click time, so one that arrived with an equal stamp is used without a
    // rebuild.
    runCopy(model_.onToggleFavorite);
  });
  // Gives the new star its icon and icon-only style for the current hover state; otherwise that
  // would wait for the next hover change.
  hoverChanged();
  title->addWidget(star_);
  // Fully qualified because the local layout variable title hides the function of that name.
  auto* source = plainLabel(q(zavo::settings::title(m.item.meta.source)), content_);
  source->setObjectName(QStringLiteral("source"));
  title->addWidget(source);

  QHBoxLayout* actions;
  column->addWidget(fixedRow(M::kActionHeight, content_, &actions));
  actions->addWidget(cardButton(m.isActive ? tx("重新应用") : tx("应用"), "apply", true, m.busy, accent, content_,
                                [this] { runCopy(model_.onApply); }));
  if (m.updateVersion) {
    auto* update = cardButton(tx("更新"), "update", false, m.busy, accent, content_, [this] { runCopy(model_.onUpdate); });
    update->setToolTip(tx("在线画廊有新版本 ") + q(*m.updateVersion));
    actions->addWidget(update);
  }
  actions->addStretch(1);
  auto* more = new QToolButton(content_);
  more->setObjectName(QStringLiteral("more"));
  more->setIcon(symbolIcon(QStringLiteral("ellipsis.circle"), secondaryColor(this), 14));
  more->setIconSize(QSize(14, 14));
  more->setFixedSize(24, 24);
  more->setAutoRaise(true);
  more->setToolTip(tx("更多操作"));
  more->setAccessibleName(tx("更多操作"));
  more->setPopupMode(QToolButton::InstantPopup);
  more->setStyleSheet(QStringLiteral("QToolButton{border:none;background:transparent;}"
                                     "QToolButton::menu-indicator{image:none;width:0;}"));
  more->setEnabled(!m.busy);
  // Owned by the button, so the menu goes away with the card's old content.
  menu_ = new QMenu(more);
  // Takes a pointer to a member instead of the callback itself, so the entry looks up the current
  // model's callback when it is triggered.
  auto add = [this](const char* text, std::function<void()> GalleryThemeCardModel::*action) {
    connect(menu_->addAction(tx(text)), &QAction::triggered, this, [this, action] {
      runCopy(model_.*action);
    });
  };
  add("重命名…", &GalleryThemeCardModel::onRename);
  add("用当前外观覆盖", &GalleryThemeCardModel::onOverwrite);
  menu_->addSeparator();
  add("导出外观包…", &GalleryThemeCardModel::onExport);
  // Offered for custom themes only.
  if (m.item.meta.source == GalleryThemeSource::custom) add("去画廊分享…", &GalleryThemeCardModel::onShare);
  add("在 Finder 中显示", &GalleryThemeCardModel::onReveal);
  menu_->addSeparator();
  add("删除", &GalleryThemeCardModel::onDelete);
  more->setMenu(menu_);
  actions->addWidget(more);
  // A widget created under a visible parent is not visible by itself; showing it last presents it
  // complete.
  content_->show();
}

// Rebuilds without comparing stamps, because the colours can change while the palette stays dark
// or stays light. Storing the new stamp first spares the next setModel a second rebuild.
void GalleryThemeCard::paletteChanged() {
  if (!content_) return;
  stamp_ = stamp();
  build();
}

void GalleryThemeCard::hoverChanged() {
  // There is no star until the first build, yet the frame can report a hover before that.
  if (!star_) return;
  const bool favorite = model_.item.meta.favorite;
  // A favourite keeps its gold whether hovered or not; otherwise the text colour is used at alpha
  // 0.495 when hovered and about 0.25 when not.
  QColor c = favorite ? QColor(0xF5, 0xB8, 0x00) : alpha(primary(this), hovered() ? 0.9 * 0.55 : 0.45 * 0.55);
  star_->setIcon(QIcon(starPixmap(favorite, c, devicePixelRatioF())));
  star_->setIconSize(QSize(14, 14));
  star_->setToolButtonStyle(Qt::ToolButtonIconOnly);
}

void GalleryThemeCard::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) {
    // Remembers where a possible drag began. Accepting the press makes the card receive the moves
    // that follow; the position itself starts nothing yet.
    pressedAt_ = e->position().toPoint();
    e->accept();
    return;
  }
  GalleryCardFrame::mousePressEvent(e);
}

void GalleryThemeCard::mouseMoveEvent(QMouseEvent* e) {
  // Compares the sum of the horizontal and vertical distance with the platform's limit: with a
  // limit of 10, a move by 6 and 4 starts the drag and a move by 5 and 4 does not.
  if (pressedAt_ && (e->buttons() & Qt::LeftButton) &&
      (e->position().toPoint() - *pressedAt_).manhattanLength() >= QApplication::startDragDistance()) {
    // Cleared before the signal, so one press starts at most one drag even if more moves follow.
    pressedAt_.reset();
    emit dragStarted(q(model_.item.meta.id));
    return;
  }
  GalleryCardFrame::mouseMoveEvent(e);
}

void GalleryThemeCard::mouseReleaseEvent(QMouseEvent* e) {
  // A release ends the attempt, so later moves are not measured from an old press.
  pressedAt_.reset();
  GalleryCardFrame::mouseReleaseEvent(e);
}

// ---- OnlineThemeCard

OnlineThemeCard::OnlineThemeCard(QWidget* parent) : GalleryCardFrame(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
}

// Covers the values build() shows, among them the status with its id and version. A theme without
// appearance settings adds a dash, which keeps it distinct from one with an empty object.
std::string OnlineThemeCard::stamp() const {
  const auto& m = model_;
  std::string s = m.theme.id + "\n" + m.theme.name + "\n" + m.theme.author + "\n" + m.theme.version + "\n" +
                  std::to_string(m.theme.package.size) + "\n" + (m.theme.appearance ? m.theme.appearance->dump() : "-") +
                  "\n" + mediaStamp(m.media) + "\n" + std::to_string(int(m.status.kind)) + m.status.localId + "/" +
                  m.status.fromVersion;
  for (bool b : {m.loading, m.downloading, m.busy, m.verified, m.quarneActive, m.theme.animated}) s += b ? '1' : '0';
  s += darkPalette(palette()) ? 'd' : 'l';
  return s;
}

void OnlineThemeCard::setModel(OnlineThemeCardModel model) {
  model_ = std::move(model);
  setObjectName(q("card:" + galleryKey(model_.theme.id)));
  std::string next = stamp();
  if (next == stamp_ && content_) return;
  stamp_ = std::move(next);
  build();
}

void OnlineThemeCard::applyInstalled() {
  auto apply = model_.onApply;  // a new model may replace this one meanwhile
  // Passes a copy of the id, since a reference into model_ would dangle if the callback led to a
  // new model.
  if (apply) apply(std::string(model_.status.localId));
}

void OnlineThemeCard::build() {
  const auto& m = model_;
  const QColor accent = QuarneTheme::accentFor(m.quarneActive);
  PreviewHolder* preview;
  // The catalog's flag decides the motion badge, not the pictures'.
  auto* column = rebuildContent(this, content_, m.loading, m.theme.appearance.value_or(nlohmann::json::object()),
                                m.media, m.theme.animated, &preview);
  column->addWidget(preview);

  QHBoxLayout* title;
  column->addWidget(fixedRow(M::kTitleHeight, content_, &title));
  auto* name = new ElidedLabel(q(m.theme.name), subheadline(), primary(this));
  name->setObjectName(QStringLiteral("name"));
  title->addWidget(name);
  auto* badge = authorBadge(q(m.theme.author), m.verified, accent, content_);
  badge->setToolTip(m.verified ? tx("官方外观，下载后会再次校验内容") : tx("未验证作者身份"));
  title->addWidget(badge);
  title->addSpacerItem(new QSpacerItem(4, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
  auto* online = plainLabel(tx("在线"), content_);
  online->setObjectName(QStringLiteral("onlineLabel"));
  title->addWidget(online);

  QHBoxLayout* actions;
  column->addWidget(fixedRow(M::kActionHeight, content_, &actions));
  // Labels made here belong to content_ and are replaced with it, but take their colour from the
  // card's palette.
  auto secondaryText = [this](const QString& text, QFont font) {
    auto* label = new QLabel(text, content_);
    label->setFont(font);
    setTextColor(label, secondaryColor(this));
    return label;
  };
  // A running download takes precedence over the status: the spinner replaces the buttons, so
  // neither a second download nor an apply can be started from this card.
  if (m.downloading) {
    actions->addWidget(new Spinner(14, content_));
    auto* label = secondaryText(tx("正在下载…"), caption());
    label->setObjectName(QStringLiteral("downloading"));
    actions->addWidget(label);
  } else {
    switch (m.status.kind) {
      case OnlineThemeStatus::Kind::notInstalled: {
        actions->addWidget(cardButton(tx("下载"), "download", true, m.busy, accent, content_,
                                      [this] { runCopy(model_.onDownload); }));
        break;
      }
      // Updating uses the same callback and object name as a first download; the installed copy
      // stays usable through the second button.
      case OnlineThemeStatus::Kind::updateAvailable: {
        auto* b = cardButton(tx("更新"), "download", true, m.busy, accent, content_, [this] { runCopy(model_.onDownload); });
        b->setToolTip(q(localizedFormat("本地版本 %@", m.status.fromVersion)));
        actions->addWidget(b);
        actions->addWidget(cardButton(tx("应用旧版"), "apply", false, m.busy, accent, content_, [this] { applyInstalled(); }));
        break;
      }
      case OnlineThemeStatus::Kind::installed: {
        actions->addWidget(cardButton(tx("应用"), "apply", false, m.busy, accent, content_, [this] { applyInstalled(); }));
        auto* done = new QWidget(content_);
        auto* h = new QHBoxLayout(done);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(3);
        auto* icon = new QLabel(done);
        icon->setPixmap(symbolPixmap(QStringLiteral("checkmark"), secondaryColor(this), 11, devicePixelRatioF()));
        h->addWidget(icon);
        h->addWidget(secondaryText(tx("已下载"), caption()));
        actions->addWidget(done);
        break;
      }
      // fromVersion holds the required app version in this case, not the local theme version as
      // for an available update. No button is offered.
      case OnlineThemeStatus::Kind::needsAppUpdate:
        actions->addWidget(secondaryText(q(localizedFormat("需要 Zavo %@ 或更新版本", m.status.fromVersion)), caption()));
        break;
    }
  }
  actions->addStretch(1);
  std::string sizeLine = localized("v%@ · %@");
  // Each pass fills the first placeholder left, so version 1.2.0 and a size text of 3 MB give
  // "v1.2.0 · 3 MB". A translation must keep the version before the size; a missing placeholder
  // simply drops its value.
  for (const std::string& value : {m.theme.version, formatByteCount(m.theme.package.size).toStdString()}) {
    if (auto at = sizeLine.find("%@"); at != std::string::npos) sizeLine.replace(at, 2, value);
  }
  auto* version = secondaryText(q(sizeLine), caption2());
  version->setObjectName(QStringLiteral("version"));
  actions->addWidget(version);
  content_->show();
}

// Rebuilds for new colours even when the stamp would be equal; before the first model there is
// nothing to recolour.
void OnlineThemeCard::paletteChanged() {
  if (!content_) return;
  stamp_ = stamp();
  build();
}

// ---- GalleryReorderDropDelegate

void GalleryReorderDropDelegate::dropEntered() {
  // Nothing moves without a drag in progress or while the dragged card is over its own place.
  // Otherwise the library is reordered at once, before any drop, but not yet saved.
  if (!draggingId_ || *draggingId_ == targetId_) return;
  library_.moveItem(*draggingId_, targetId_);
}

bool GalleryReorderDropDelegate::performDrop() {
  if (!draggingId_) return false;
  // The drag is ended before the order is saved, so code reached from persistOrder already sees no
  // dragged item. The order itself was set by the earlier dropEntered calls.
  draggingId_.reset();
  library_.persistOrder();
  return true;
}

}  // namespace zavo::settings
