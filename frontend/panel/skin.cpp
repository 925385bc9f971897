/*
 * Turns appearance settings into decoded pictures and then into the layers that show them.
 * Settings name picture files; these are resolved against a base folder, decoded, and for a frame
 * either cut from one picture or read piece by piece. The layout functions then place the results
 * on layers they are handed: a frame around a box, and a backdrop with an optional scrolling track
 * and a colour mask. Frame layout rebuilds its sublayers from nothing, while background layout
 * finds its own by name and reuses them. The last functions estimate the colour behind the text
 * and replace text colours that would be lost on it.
 */
#include "frontend/panel/skin.h"

#include <QPainter>
#include <QSaveFile>
#include <algorithm>
#include <cmath>

#include "frontend/appearance/theme_motion.h"
#include "platform/ui/apng.h"

namespace zavo::frontend {

// Frames are shared const images, so each mirrored frame is a new picture put in the copy's slot
// and the original animation keeps its own. Null frames stay in place and the delays are copied
// untouched, which keeps both lists aligned by index.
SkinAnimation SkinAnimation::flippedHorizontally() const {
  SkinAnimation out = *this;
  for (auto& f : out.frames) {
    if (!f || f->isNull()) continue;
    QImage mirrored(f->size(), QImage::Format_ARGB32_Premultiplied);
    mirrored.fill(Qt::transparent);
    QPainter p(&mirrored);
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    // Moving the origin to the right edge before the negative scale sends column x to width - x.
    // In a 10-pixel picture the left edge lands at 10; without the move everything would be drawn
    // at negative x, outside the picture.
    p.translate(f->width(), 0);
    p.scale(-1, 1);
    p.drawImage(QRectF(0, 0, f->width(), f->height()), *f);
    // The painter must let go of the image before it is moved into the shared pointer.
    p.end();
    f = std::make_shared<const QImage>(std::move(mirrored));
  }
  return out;
}

std::optional<std::filesystem::path> SkinImages::url(const std::string& name, const std::filesystem::path& base) {
  return skinURL(name, base);
}

// The limit itself is kept: 0.02 stays 0.02, while 0.01, 0 and -1 all become 0.1.
double SkinImages::frameDelay(double reported) { return reported < 0.02 ? 0.1 : reported; }

std::optional<SkinAnimation> SkinImages::load(const std::filesystem::path& file, int maxFrames) {
  auto frames = ui::readImageFrames(file, maxFrames);
  if (!frames) return std::nullopt;
  SkinAnimation a;
  a.frames = std::move(frames->frames);
  // Delays are normalised here once, so playback and writing both work from the corrected values.
  for (double d : frames->delays) a.delays.push_back(frameDelay(d));
  return a;
}

// Encoding comes before the file is opened, so a picture that cannot be encoded leaves an existing
// file untouched.
void SkinImages::writePNG(const SkinAnimation& anim, const std::filesystem::path& file) {
  std::vector<QImage> frames;
  // A null frame becomes an empty image instead of being dropped, since dropping it would pair the
  // later frames with the wrong delays.
  for (const auto& f : anim.frames) frames.push_back(f ? *f : QImage());
  auto bytes = ui::apng::encode(frames, anim.delays);
  if (!bytes) throw WriteError();
  // QSaveFile writes to a temporary file and puts it under the final name in commit(), so a short
  // write or a failed commit leaves the old file as it was.
  QSaveFile out(QString::fromStdString(file.string()));
  if (!out.open(QIODevice::WriteOnly) ||
      out.write(bytes->data(), qint64(bytes->size())) != qint64(bytes->size()) || !out.commit()) {
    out.cancelWriting();
    throw WriteError();
  }
}

// Keeps the first frame's proportions at the given height and rounds the width to a whole unit: a
// 64 by 32 picture at height 20 gives 40 by 20. No frames or a zero pixel height gives an empty
// size, which also avoids dividing by zero.
ui::Size SkinImages::widgetSize(const SkinAnimation& anim, double height) {
  if (anim.frames.empty() || ui::pixelHeight(anim.frames[0]) == 0) return {0, 0};
  double w = ui::pixelWidth(anim.frames[0]), h = ui::pixelHeight(anim.frames[0]);
  return {std::round(height * w / h), height};
}

void SkinImages::apply(const std::optional<SkinAnimation>& given, ui::Layer& layer, bool pixelated, bool flipped) {
  std::optional<SkinAnimation> anim = given;
  if (flipped && anim) anim = anim->flippedHorizontally();
  // The previous animation goes first, because it drives the same contents property and would
  // otherwise keep playing over the new picture or over none.
  layer.removeAnimation("skin");
  layer.magnificationFilter = layer.minificationFilter = pixelated ? ui::Filter::nearest : ui::Filter::linear;
  if (!anim || anim->frames.empty()) {
    layer.contents = nullptr;
    return;
  }
  layer.contents = anim->frames[0];
  double total = 0;
  for (double d : anim->delays) total += d;
  // A single frame, or delays that add up to nothing, stays as the still picture set above. The
  // negated test also stops on a NaN total, which would spoil the key times.
  if (anim->frames.size() < 2 || !(total > 0)) return;
  ui::Animation a;
  a.keyPath = "contents";
  a.discrete = true;
  a.values = anim->frames;
  // Discrete playback takes one more key time than it has values: each frame holds from its own
  // time to the next. Delays of 0.1 and 0.3 give 0, 0.25 and 1. The cap at 1 absorbs rounding in
  // the running sum.
  a.keyTimes.push_back(0);
  double run = 0;
  for (double d : anim->delays) {
    run += d;
    a.keyTimes.push_back(std::min(run / total, 1.0));
  }
  a.duration = total;
  a.repeatForever = true;
  a.removedOnCompletion = false;
  a.beginTime = ui::currentMediaTime();
  layer.addAnimation("skin", std::move(a));
}

// Each decoration is independent: a name that does not resolve or a file that does not load leaves
// just that member empty. The background is decoded as one still frame, the widget with up to
// kWidgetFrames.
SkinImages::Decorations SkinImages::decorations(const AppearanceSettings& s, const std::filesystem::path& base) {
  Decorations d;
  if (!s.decorationsEnabled) return d;
  ui::PictureBatch batch;  // the skin's pictures share one guard
  if (auto u = url(s.backgroundImage, base))
    if (auto a = load(*u, 1)) d.background = a->frames[0];
  if (auto u = url(s.widgetImage, base)) d.widget = load(*u, kWidgetFrames);
  if (s.hasFrame()) d.frame = SkinFrame::load(s, base);
  return d;
}

// Cuts eight border pieces and leaves the centre out. Coordinates are image pixels with y growing
// downward, unlike the boxes used in Style::rect, where maxY is the top.
FrameImages SkinFrame::slice(const ui::Image& image, int top, int right, int bottom, int left) {
  FrameImages out;
  if (!image) return out;
  int W = image->width(), H = image->height();
  // Left and top are limited first, and right and bottom get what remains, so opposite cuts cannot
  // overlap. With a width of 10, left 8 and right 5, right becomes 2 and the middle strip is 0
  // wide, which the loop skips.
  left = std::clamp(left, 0, W);
  top = std::clamp(top, 0, H);
  right = std::clamp(right, 0, W - left);
  bottom = std::clamp(bottom, 0, H - top);
  struct Cut {
    FramePiece piece;
    int x, y, w, h;
  };
  const Cut cuts[] = {
      {FramePiece::topLeft, 0, 0, left, top},
      {FramePiece::top, left, 0, W - left - right, top},
      {FramePiece::topRight, W - right, 0, right, top},
      {FramePiece::left, 0, top, left, H - top - bottom},
      {FramePiece::right, W - right, top, right, H - top - bottom},
      {FramePiece::bottomLeft, 0, H - bottom, left, bottom},
      {FramePiece::bottom, left, H - bottom, W - left - right, bottom},
      {FramePiece::bottomRight, W - right, H - bottom, right, bottom},
  };
  for (const Cut& c : cuts) {
    if (c.w <= 0 || c.h <= 0) continue;
    QImage piece = image->copy(c.x, c.y, c.w, c.h);
    if (!piece.isNull()) out[c.piece] = std::make_shared<const QImage>(std::move(piece));
  }
  return out;
}

namespace {
// Slices are whole pixels, truncated toward zero; anything beyond an int cannot matter.
int slicePixels(double v) {
  // Casting NaN or an out-of-range double to int is undefined, so non-finite values become 0 and
  // the rest are limited before the cast. 2.9 gives 2; -2.9 gives -2, which slice() then raises to
  // 0.
  if (!std::isfinite(v)) return 0;
  return static_cast<int>(std::clamp(std::trunc(v), -1e9, 1e9));
}
}  // namespace

FrameImages SkinFrame::load(const AppearanceSettings& s, const std::filesystem::path& base) {
  FrameImages out;
  // In this mode each piece has its own file, and an unknown key or an unusable picture costs only
  // that piece. Any other mode takes one picture and cuts it by the four slice settings.
  if (s.frameMode == "pieces") {
    for (const auto& [key, name] : s.framePieces) {
      auto piece = framePieceFromRaw(key);
      auto u = SkinImages::url(name, base);
      if (!piece || !u) continue;
      if (auto a = SkinImages::load(*u, 1)) out[*piece] = a->frames[0];
    }
    return out;
  }
  auto u = SkinImages::url(s.frameImage, base);
  if (!u) return out;
  auto a = SkinImages::load(*u, 1);
  if (!a) return out;
  return slice(a->frames[0], slicePixels(s.frameSliceTop), slicePixels(s.frameSliceRight),
               slicePixels(s.frameSliceBottom), slicePixels(s.frameSliceLeft));
}

SkinFrame::Style::Style(const AppearanceSettings& s) {
  for (FramePiece p : kAllFramePieces) parts[p] = s.part(p);
}

// Places a piece outside the box, with y growing upward. Corners take their scaled picture size;
// edges take the box's length along the side and the scaled picture's thickness across it. For a
// box at 10,10 sized 100 by 50, an 8 by 8 top left corner at scale 2 lands at -6,60 sized 16 by
// 16, before the part's own offset.
ui::Rect SkinFrame::Style::rect(FramePiece piece, const ui::Image& image, const ui::Rect& box) const {
  auto it = parts.find(piece);
  FramePart part = it != parts.end() ? it->second : FramePart{};
  double w = part.scale * ui::pixelWidth(image), h = part.scale * ui::pixelHeight(image);
  ui::Rect r;
  switch (piece) {
    case FramePiece::topLeft: r = {box.minX() - w, box.maxY(), w, h}; break;
    case FramePiece::top: r = {box.minX(), box.maxY(), box.width, h}; break;
    case FramePiece::topRight: r = {box.maxX(), box.maxY(), w, h}; break;
    case FramePiece::left: r = {box.minX() - w, box.minY(), w, box.height}; break;
    case FramePiece::right: r = {box.maxX(), box.minY(), w, box.height}; break;
    case FramePiece::bottomLeft: r = {box.minX() - w, box.minY() - h, w, h}; break;
    case FramePiece::bottom: r = {box.minX(), box.minY() - h, box.width, h}; break;
    case FramePiece::bottomRight: r = {box.maxX(), box.minY() - h, w, h}; break;
  }
  return r.offsetBy(part.x, part.y);
}

// The smallest rectangle holding the box and every piece present, so a window of this size does
// not cut the frame off. It starts from the box, so with no pieces the box comes back unchanged.
ui::Rect SkinFrame::Style::canvas(const ui::Rect& box, const FrameImages& pieces) const {
  ui::Rect out = box;
  for (const auto& [piece, image] : pieces)
    if (image) out = out.united(rect(piece, image, box));
  return out;
}

// Returns start and length pairs along one edge. A span or length that is zero, negative or not
// finite gives no tiles, which also protects the divisions below.
std::vector<std::pair<double, double>> SkinFrame::runs(double span, double length, SkinFrameEdge edge,
                                                        bool pixelated) {
  std::vector<std::pair<double, double>> out;
  if (!(span > 0) || !(length > 0) || !std::isfinite(span) || !std::isfinite(length)) return out;
  if (edge == SkinFrameEdge::stretch) return {{0, span}};
  // Tiny tiles on a long edge would make millions of layers.
  constexpr double kMaxRuns = 4096;
  // Pixel art keeps its tile length, so tiles are laid inward from both ends and may overlap in
  // the middle. A span of 100 with length 30 gives k = 2: starts at 0 and 30, then at 70 and 40.
  // Both ends therefore show a whole tile next to the corners.
  if (pixelated) {
    double k = std::ceil(span * 0.5 / length);
    if (k > kMaxRuns / 2) return {{0, span}};
    for (int i = 0; i < k; ++i) out.emplace_back(i * length, length);
    for (int j = 1; j <= k; ++j) out.emplace_back(span - j * length, length);
    return out;
  }
  // Smooth tiles are resized to fit a whole number exactly: 100 over 30 rounds to 3 tiles of 33.3.
  // The minimum of 1 covers a span under half a tile, which would round to 0.
  double n = std::max(1.0, std::round(span / length));
  if (n > kMaxRuns) return {{0, span}};
  for (int i = 0; i < n; ++i) out.emplace_back(i * span / n, span / n);
  return out;
}

namespace {
void setImageLayer(ui::Layer& l, const ui::Image& image, bool pixelated) {
  l.contents = image;
  l.contentsGravity = ui::Gravity::resize;
  l.magnificationFilter = pixelated ? ui::Filter::nearest : ui::Filter::linear;
  l.minificationFilter = pixelated ? ui::Filter::nearest : ui::Filter::trilinear;
}
}  // namespace

void SkinFrame::layout(const FrameImages& pieces, ui::Layer& target, const ui::Rect& box, const Style& style,
                       double screenScale) {
  target.removeAllSublayers();
  if (pieces.empty() || box.isEmpty()) return;
  // Edges are added before corners, so a corner is drawn over an edge where they overlap.
  for (FramePiece piece : {FramePiece::top, FramePiece::left, FramePiece::right, FramePiece::bottom}) {
    auto img = pieces.find(piece);
    auto part = style.parts.find(piece);
    if (img == pieces.end() || !img->second || part == style.parts.end()) continue;
    auto container = ui::Layer::make(rawValue(piece));
    // Tiles can reach past the edge: a pixelated span of 10 with length 30 gives tiles at 0 and
    // -20, each 30 long. The container clips them.
    container->masksToBounds = true;
    container->frame = ui::snap(style.rect(piece, img->second, box), screenScale);
    bool horizontal = piece == FramePiece::top || piece == FramePiece::bottom;
    // The span comes from the snapped frame, not the raw rectangle, so the tiles fill the
    // container as it is really drawn.
    double span = horizontal ? container->frame.width : container->frame.height;
    double length = part->second.scale * (horizontal ? ui::pixelWidth(img->second) : ui::pixelHeight(img->second));
    for (auto [start, len] : runs(span, length, part->second.edge, part->second.pixelated)) {
      auto tile = ui::Layer::make();
      setImageLayer(*tile, img->second, part->second.pixelated);
      ui::Rect f = horizontal ? ui::Rect{start, 0, len, container->frame.height}
                              : ui::Rect{0, start, container->frame.width, len};
      tile->frame = ui::snap(f, screenScale);
      container->addSublayer(tile);
    }
    target.addSublayer(container);
  }
  for (FramePiece piece : {FramePiece::topLeft, FramePiece::topRight, FramePiece::bottomLeft, FramePiece::bottomRight}) {
    auto img = pieces.find(piece);
    auto part = style.parts.find(piece);
    if (img == pieces.end() || !img->second || part == style.parts.end()) continue;
    auto corner = ui::Layer::make(rawValue(piece));
    setImageLayer(*corner, img->second, part->second.pixelated);
    corner->frame = ui::snap(style.rect(piece, img->second, box), screenScale);
    target.addSublayer(corner);
  }
}

void SkinFrameView::layout(double screenScale) {
  // Returning before dirty is cleared keeps the first build pending until a style is set.
  if (!style) return;
  ui::Rect box = panelRect ? *panelRect : ui::Rect{0, 0, frame().width, frame().height};
  // Pieces and style are not compared here, so whoever changes them must also set dirty. The
  // initial box has negative size, so it does not match a real one.
  if (!dirty && box == previousBox_ && screenScale == previousScale_) return;
  dirty = false;
  previousBox_ = box;
  previousScale_ = screenScale;
  ++builds;
  SkinFrame::layout(pieces, *layer, box, *style, screenScale);
}

std::shared_ptr<ui::Layer> SkinBackground::trackLayer(ui::Layer& host) {
  if (auto l = host.sublayerNamed("skin-track")) return l;
  auto l = ui::Layer::make("skin-track");
  host.addSublayer(l);
  return l;
}

std::shared_ptr<ui::Layer> SkinBackground::maskLayer(ui::Layer& host) {
  if (auto l = host.sublayerNamed("skin-mask")) return l;
  auto l = ui::Layer::make("skin-mask");
  // Keeps the mask above the track whatever order the two were added in.
  l->zPosition = 1;
  host.addSublayer(l);
  return l;
}

void SkinBackground::layout(const ui::Image& image, ui::Layer& host, ui::Size size, const Style& style,
                            double scale) {
  host.masksToBounds = true;
  // All earlier contents are cleared on each pass, since the fit may have changed and a leftover
  // pattern or picture would show behind the new one.
  host.contents = nullptr;
  host.backgroundColor.reset();
  host.backgroundPattern = nullptr;
  host.magnificationFilter = style.pixelated ? ui::Filter::nearest : ui::Filter::linear;
  host.minificationFilter = style.pixelated ? ui::Filter::nearest : ui::Filter::trilinear;
  auto track = trackLayer(host);
  auto mask = maskLayer(host);
  mask->frame = {0, 0, size.width, size.height};
  if (!image) {
    mask->backgroundColor.reset();
    track->hidden = true;
    track->removeAllAnimations();
    return;
  }
  if (style.maskOpacity > 0)
    mask->backgroundColor =
        AppearanceSettings::nsColor(style.maskHex, ui::Color{0, 0, 0, 1}).withAlpha(style.maskOpacity);
  else
    mask->backgroundColor.reset();
  double w = ui::pixelWidth(image), h = ui::pixelHeight(image);
  // The tile fit draws one image pixel per screen pixel: a picture 200 pixels wide at scale 2 gets
  // a 100-point pattern. Scales below 1 count as 1.
  double s = std::max(scale, 1.0);
  switch (style.fit) {
    case SkinFit::fill:
    case SkinFit::fit:
      track->hidden = true;
      track->removeAllAnimations();
      host.contents = image;
      host.contentsGravity = style.fit == SkinFit::fill ? ui::Gravity::resizeAspectFill : ui::Gravity::resizeAspect;
      return;
    case SkinFit::tile:
      track->hidden = true;
      track->removeAllAnimations();
      host.backgroundPattern = image;
      host.patternSize = {w / s, h / s};
      return;
    case SkinFit::height:
      break;
  }
  double W = size.width, H = size.height;
  if (!(W > 0) || !(H > 0) || !(w > 0) || !(h > 0)) {
    track->hidden = true;
    return;
  }
  // Pixelated pictures grow only by whole factors of screen pixels, rounded up so they still cover
  // the height. With H 30, scale 2 and a 25-pixel picture, 2.4 becomes 3 and t is 37.5; the host
  // clips the excess evenly above and below.
  double t = style.pixelated ? std::max(std::ceil(H * s / h), 1.0) * h / s : H;
  double o = t * w / h;
  double n, x;
  if (style.scroll) {
    // One tile more than the width needs, because the track slides left by a full tile. For W 300
    // and o 80 that is 5 tiles, 400 wide, and 320 still remain at the end of the slide.
    n = std::ceil(W / o) + 1;
    x = 0;
  } else {
    x = (W - o) * style.align;
    if (style.repeats) {
      // Steps left by whole tiles until the gap at the left is covered, which keeps the aligned
      // tile where it was. With W 300, o 80 and align 0.5, x goes from 110 to -50 and 5 tiles
      // reach 350.
      x = x - o * std::ceil(std::max(x, 0.0) / o);
      n = std::max(std::ceil((W - x) / o), 1.0);
    } else {
      n = 1;
    }
  }
  // A picture far narrower than the panel must not make an unbounded number of tiles.
  n = std::min(n, 512.0);
  track->hidden = false;
  track->frame = {x, (H - t) * 0.5, o * n, t};
  // Tile layers are reused, and only the surplus or shortfall is removed or added.
  size_t count = static_cast<size_t>(n);
  while (track->sublayers().size() < count) track->addSublayer(ui::Layer::make());
  while (track->sublayers().size() > count) track->sublayers().back()->removeFromSuperlayer();
  for (size_t i = 0; i < count; ++i) {
    auto& tile = *track->sublayers()[i];
    tile.contents = image;
    tile.contentsGravity = ui::Gravity::resize;
    tile.magnificationFilter = style.pixelated ? ui::Filter::nearest : ui::Filter::linear;
    tile.minificationFilter = style.pixelated ? ui::Filter::nearest : ui::Filter::trilinear;
    tile.frame = {o * static_cast<double>(i), 0, o, t};
  }
  updateScroll(*track, o, style);
}

// Slides the track by exactly one tile width and repeats, so the jump back shows the same picture
// in the same place. A tile of 80 at speed 20 takes 4 seconds.
void SkinBackground::updateScroll(ui::Layer& track, double o, const Style& style) {
  if (style.scroll && style.speed > 0) {
    const ui::Animation* cur = track.animation("scroll");
    // A matching animation is left running; replacing it on each layout would restart the scroll
    // from the beginning.
    if (cur && std::abs(cur->duration - o / style.speed) < 0.001 && cur->to == -o) return;
    ui::Animation a;
    a.keyPath = "position.x";
    a.from = 0;
    a.to = -o;
    a.duration = o / style.speed;
    a.repeatForever = true;
    a.linear = true;
    a.removedOnCompletion = false;
    a.additive = true;
    a.beginTime = ui::currentMediaTime();
    track.addAnimation("scroll", std::move(a));
  } else {
    track.removeAnimation("scroll");
  }
}

namespace SkinBackground {
namespace {
// The bottom colour is taken as opaque, so the result is too.
ui::Color over(ui::Color top, ui::Color bottom) {
  const double a = top.a;
  return {top.r * a + bottom.r * (1 - a), top.g * a + bottom.g * (1 - a),
          top.b * a + bottom.b * (1 - a), 1};
}
double luminance(ui::Color c) {
  auto linear = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
  return 0.2126 * linear(c.r) + 0.7152 * linear(c.g) + 0.0722 * linear(c.b);
}
// The ratio does not depend on argument order and runs from 1 for equal luminance to 21 for black
// against white.
double contrast(ui::Color a, ui::Color b) {
  double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}
}  // namespace

Style Style::of(const AppearanceSettings& s) {
  Style style;
  style.fit = skinFitFromRaw(s.backgroundFit).value_or(SkinFit::height);
  style.maskHex = s.backgroundMaskHex;
  style.maskOpacity = s.backgroundMaskOpacity;
  style.pixelated = s.backgroundPixelated;
  style.align = s.backgroundAlign;
  style.repeats = s.backgroundRepeat;
  style.scroll = s.backgroundScroll;
  style.speed = s.backgroundScrollSpeed;
  return style;
}

ui::Color backdrop(const ui::Image& image, ui::Color panel, const Style& style) {
  ui::Color under = panel.withAlpha(1);
  if (image && !image->isNull()) {
    // the mean of a small copy; premultiplied sums weigh each pixel by its cover
    QImage small = image->scaled(32, 32, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                       .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    double r = 0, g = 0, b = 0, a = 0;
    for (int y = 0; y < small.height(); ++y) {
      for (int x = 0; x < small.width(); ++x) {
        QRgb p = small.pixel(x, y);
        r += qRed(p), g += qGreen(p), b += qBlue(p), a += qAlpha(p);
      }
    }
    // Dividing the sums by the alpha sum undoes the premultiplication and gives the mean colour; a
    // / n is the mean cover. A half white, half transparent picture gives white at 0.5, so a black
    // panel turns mid grey. A fully transparent picture is skipped, as a would be 0.
    const double n = 255.0 * small.width() * small.height();
    if (a > 0) under = over({r / a, g / a, b / a, a / n}, under);
  }
  if (style.maskOpacity > 0)
    under = over(AppearanceSettings::nsColor(style.maskHex, ui::Color{0, 0, 0, 1}).withAlpha(style.maskOpacity),
                 under);
  return under;
}

AppearanceSettings readableOver(AppearanceSettings s, ui::Color backdrop) {
  // below this the text merges into its ground; the default greys stay well above it
  constexpr double kLeast = 2.0;
  const ui::Color dark{0.12, 0.12, 0.14, 1}, light{1, 1, 1, 1};
  const ui::Color fallback{0.5, 0.5, 0.5, 1};
  for (std::string* hex : {&s.textColorHex, &s.labelColorHex, &s.commentColorHex}) {
    ui::Color c = AppearanceSettings::nsColor(*hex, fallback);
    // The colour is blended first, because a translucent text colour stands out less than its hex
    // value suggests.
    if (contrast(over(c, backdrop), backdrop) >= kLeast) continue;
    // White text on a white backdrop has contrast 1 and turns dark. A tie also goes to dark, and
    // the original alpha is kept either way.
    ui::Color pick = contrast(dark, backdrop) >= contrast(light, backdrop) ? dark : light;
    *hex = AppearanceSettings::hexString(pick.withAlpha(c.a));
  }
  return s;
}
}  // namespace SkinBackground

}  // namespace zavo::frontend
