/*
 * Brings pictures within the core's limits, has the core process them, and measures how far a
 * frame's borders reach in from its edges. Scaling and conversion go through rgba(), which draws a
 * QImage into straight RGBA bytes, and image(), which makes a QImage from such bytes. widget() is
 * the one function here that calls the core; background() and widgetSvg() reach it through
 * widget(). widget() and background() throw Failure when there is no result, while widgetSvg()
 * answers nullopt.
 */
#include "settings/themes/skin_import.h"

#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "platform/ui/image.h"
#include "settings/core/settings_core.h"
#include "settings/gallery/localized.h"

namespace zavo::settings::SkinImportCore {

namespace {

// Halves go away from zero, so 2.5 becomes 3.
int roundAway(double v) { return int(std::lround(v)); }

}  // namespace

const char* Failure::what() const noexcept {
  // Both texts are looked up once, at the first call, and then kept, so the returned pointer stays
  // valid after the Failure is gone.
  static const std::string unreadable = localized("无法读取图片");
  static const std::string empty = localized("处理后的图片为空");
  return kind_ == Kind::unreadable ? unreadable.c_str() : empty.c_str();
}

QImage image(const uint8_t* rgba, int width, int height) {
  if (!rgba || width <= 0 || height <= 0) return QImage();
  // This image only borrows the caller's bytes. copy() gives the result its own pixels, so
  // widget() can free the core's record and downscaled() can drop its vector.
  QImage wrapped(rgba, width, height, width * 4, QImage::Format_RGBA8888);
  return wrapped.copy();
}

// Stretches the source over the full width and height without keeping its proportions; callers
// choose a size that fits. Painting is done premultiplied, and the loop at the end turns the bytes
// back to straight alpha.
std::vector<uint8_t> rgba(const QImage& source, int width, int height) {
  std::vector<uint8_t> out(size_t(width) * size_t(height) * 4, 0);
  if (width <= 0 || height <= 0) return out;
  // The canvas paints directly into the vector's memory, so the vector must not be resized while
  // the canvas exists.
  QImage canvas(out.data(), width, height, width * 4, QImage::Format_RGBA8888_Premultiplied);
  canvas.fill(Qt::transparent);
  {
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(QRect(0, 0, width, height), ui::drawable(source));
  }
  for (size_t i = 0; i < out.size(); i += 4) {
    unsigned a = out[i + 3];
    // Alpha 0 has no colour to recover and would divide by zero; at 255 both forms are the same.
    if (a == 0 || a == 255) continue;
    // Adding a / 2 rounds to nearest. At alpha 128 a colour of 200 is stored as 100 and comes back
    // as (25500 + 64) / 128 = 199.
    for (int c = 0; c < 3; ++c) out[i + c] = uint8_t(std::min(255u, (out[i + c] * 255u + a / 2) / a));
  }
  return out;
}

// Limits the longer side, keeps the proportions and never enlarges: 1001x10 with maxSide 500
// becomes 500x5.
QImage downscaled(const QImage& source, int maxSide) {
  int m = std::max(source.width(), source.height());
  if (maxSide >= m) return source;
  double f = double(maxSide) / m;
  // The short side of a very thin picture could round to zero, hence the minimum of 1.
  int w = std::max(1, roundAway(f * source.width()));
  int h = std::max(1, roundAway(f * source.height()));
  std::vector<uint8_t> pixels = rgba(source, w, h);
  QImage result = image(pixels.data(), w, h);
  return result.isNull() ? source : result;
}

// The scale applies to both sides, so the pixel count follows its square and the budget needs a
// root. Ten frames of 4000x4000 hold 160 million pixels: sqrt(64 / 160) is about 0.632, or 2529 a
// side. The product is taken in double because it can pass the int range. Sizes and frame count
// must be above zero.
double widgetScale(int w, int h, int n) {
  double budget = std::sqrt(double(kPixelBudget) / (double(w) * h * n));
  return std::min(budget, std::min(double(kCoreMaxSide) / std::max(w, h), 1.0));
}

// The first frame sets the size for the whole animation; rgba() draws the others to it, whatever
// their own size.
Widget widget(const SkinFrames& anim, bool removeBackground, bool restorePixels) {
  if (anim.frames.empty()) throw Failure(Failure::Kind::empty);
  int w = anim.frames[0].width(), h = anim.frames[0].height();
  int n = int(anim.frames.size());
  if (w <= 0 || h <= 0) throw Failure(Failure::Kind::empty);
  double scale = widgetScale(w, h, n);
  if (scale < 1) {
    // Rounding down keeps the total within the budget, where rounding up could pass it.
    w = std::max(1, int(std::floor(scale * w)));
    h = std::max(1, int(std::floor(scale * h)));
  }
  std::vector<uint8_t> buffer;
  buffer.reserve(size_t(w) * h * 4 * n);
  for (const QImage& frame : anim.frames) {
    std::vector<uint8_t> pixels = rgba(frame, w, h);
    buffer.insert(buffer.end(), pixels.begin(), pixels.end());
  }

  std::string error;
  const SettingsCore* core = SettingsCore::get(&error);
  if (!core) throw Failure(Failure::Kind::empty);
  ZavoSkinImage record{};
  record.struct_size = sizeof(ZavoSkinImage);
  uint32_t flags = (removeBackground ? ZAVO_SKIN_REMOVE_BACKGROUND : 0u) |
                   (restorePixels ? ZAVO_SKIN_RESTORE_PIXELS : 0u);
  if (core->api().zavo_skin_process(buffer.data(), w, h, n, flags, &record) != 0) {
    throw Failure(Failure::Kind::empty);
  }
  // Frees the core's record on each way out from here, including the throws below, so frames and
  // SVG text must be copied before the function returns.
  struct Release {
    const SettingsCore* core;
    ZavoSkinImage* record;
    ~Release() { core->api().zavo_skin_image_free(record); }
  } release{core, &record};
  if (!record.pixels) throw Failure(Failure::Kind::empty);

  Widget result;
  result.pixelArt = record.pixel_art != 0;
  const size_t frameBytes = size_t(record.width) * record.height * 4;
  for (int f = 0; f < record.frames; ++f) {
    QImage frame = image(record.pixels + frameBytes * f, record.width, record.height);
    if (frame.isNull()) throw Failure(Failure::Kind::empty);
    // Smooth scaling would blur the hard edges of pixel art, so it stays at the size the core
    // gave.
    result.anim.frames.push_back(result.pixelArt ? frame : downscaled(frame, kWidgetMaxSide));
  }
  // Delays pair with frames by index, and the shorter list ends the copy.
  for (size_t i = 0; i < result.anim.frames.size() && i < anim.delays.size(); ++i) {
    result.anim.delays.push_back(anim.delays[i]);
  }
  if (record.svg) result.svg = std::string(record.svg);
  return result;
}

std::pair<QImage, bool> background(const QImage& source, bool restorePixels) {
  QImage img = source;
  int w = img.width(), h = img.height();
  if (w <= 0 || h <= 0) throw Failure(Failure::Kind::empty);
  // b is the side limit and c the pixel budget; the smaller wins. For 12000x3000 the budget alone
  // would allow 1.33, but the side allows only 0.683.
  double b = double(kCoreMaxSide) / std::max(w, h);
  double c = std::sqrt(double(kPixelBudget) / (double(w) * h));
  if (b < 1) c = std::min(c, b);
  if (c < 1) img = downscaled(img, int(std::floor(c * std::max(w, h))));
  if (restorePixels) {
    // The delay is a filler that is not passed on. When no pixel art is found the processed frame
    // is dropped, as widget() may have shrunk it to kWidgetMaxSide, and img goes on.
    Widget processed = widget(SkinFrames{{img}, {0.1}}, false, true);
    if (processed.pixelArt && !processed.anim.frames.empty()) return {processed.anim.frames[0], true};
  }
  if (img.height() <= kBackgroundMaxHeight) return {img, false};
  int side = std::max(img.width(), img.height());
  // downscaled() limits the longer side, so the height limit is converted first: 8192x2048 gives
  // 8192 * 400 / 2048 = 1600, hence 1600x400.
  return {downscaled(img, roundAway(double(side) * kBackgroundMaxHeight / img.height())), false};
}

// Takes the centre pixel as a sample of the inside and searches from each edge for where the
// inside begins. The first pass tests the middle third of the rows and columns; the second lets
// thicker corners widen the insets. Opposite insets together stay below the frame's size.
Insets autoSlices(const QImage& frame) {
  const int W = frame.width(), H = frame.height();
  if (W <= 0 || H <= 0) return {};
  std::vector<uint8_t> p = rgba(frame, W, H);
  auto px = [&](int x, int y) { return &p[(size_t(y) * W + x) * 4]; };
  const uint8_t* ref = px(W / 2, H / 2);
  const uint8_t r0 = ref[0], g0 = ref[1], b0 = ref[2], a0 = ref[3];
  auto matches = [&](int x, int y) {
    const uint8_t* q = px(x, y);
    // Around a nearly clear centre, colour is ignored and low alpha alone matches.
    if (a0 < 16) return q[3] < 16;
    return q[3] >= 16 && std::abs(q[0] - r0) + std::abs(q[1] - g0) + std::abs(q[2] - b0) < 40;
  };
  // The max keeps at least one row in range: a height of 1 would otherwise give 0 to 0.
  const int rowFrom = H / 3, rowTo = std::max(2 * H / 3, H / 3 + 1);
  const int colFrom = W / 3, colTo = std::max(2 * W / 3, W / 3 + 1);
  const int D = W < 2 ? 1 : W / 2, E = H < 2 ? 1 : H / 2;
  auto columnShare = [&](int x) {
    int hit = 0, all = 0;
    for (int y = rowFrom; y < rowTo && y < H; ++y, ++all) hit += matches(x, y);
    return all ? double(hit) / all : 0.0;
  };
  auto rowShare = [&](int y) {
    int hit = 0, all = 0;
    for (int x = colFrom; x < colTo && x < W; ++x, ++all) hit += matches(x, y);
    return all ? double(hit) / all : 0.0;
  };
  auto scan = [](int reach, int fallback, auto share) {
    for (int k = 0; k < reach; ++k) {
      if (share(k) >= 0.9) return k;
    }
    return fallback;
  };
  Insets s;
  s.left = scan(D, W / 3, [&](int k) { return columnShare(k); });
  s.right = scan(D, W / 3, [&](int k) { return columnShare(W - 1 - k); });
  s.top = scan(E, H / 3, [&](int k) { return rowShare(k); });
  s.bottom = scan(E, H / 3, [&](int k) { return rowShare(H - 1 - k); });
  Insets out = s;
  if (W >= 4) {
    // These rows lie just inside the top and bottom borders. In a 90x60 frame with edges of 10 and
    // corners of 12 they are 10 and 49, and both first match at x = 12, so left grows from 10 to
    // 12.
    const int y1 = std::min(s.top, H - 1), y2 = std::max(0, H - 1 - s.bottom);
    const int L = W / 2 - 1;
    auto fromLeft = [&](int y) {
      for (int x = 0; x < L; ++x) {
        if (matches(x, y)) return x;
      }
      return L;
    };
    auto fromRight = [&](int y) {
      for (int k = 0; k < L; ++k) {
        if (matches(W - 1 - k, y)) return k;
      }
      return L;
    };
    out.left = std::max({s.left, fromLeft(y1), fromLeft(y2)});
    out.right = std::max({s.right, fromRight(y1), fromRight(y2)});
  }
  if (H >= 4) {
    // Starts from s rather than out, so the widening of left and right does not shift the columns
    // tested here.
    const int x1 = std::min(s.left, W - 1), x2 = std::max(0, W - 1 - s.right);
    const int L = H / 2 - 1;
    auto fromTop = [&](int x) {
      for (int y = 0; y < L; ++y) {
        if (matches(x, y)) return y;
      }
      return L;
    };
    auto fromBottom = [&](int x) {
      for (int k = 0; k < L; ++k) {
        if (matches(x, H - 1 - k)) return k;
      }
      return L;
    };
    out.top = std::max({s.top, fromTop(x1), fromTop(x2)});
    out.bottom = std::max({s.bottom, fromBottom(x1), fromBottom(x2)});
  }
  out.left = std::max(out.left, 0);
  out.right = std::max(out.right, 0);
  out.top = std::max(out.top, 0);
  out.bottom = std::max(out.bottom, 0);
  return out;
}

std::optional<std::string> widgetSvg(const std::string& bytes, bool removeBackground) {
  // Past the restoration gate the core finds no pixel art, so nothing larger is decoded.
  ui::ImageLimits limits;
  limits.maxDimension = kCoreMaxSide;
  limits.maxFramePixels = uint64_t(kRestorePixelBudget);
  limits.maxTotalPixels = uint64_t(kRestorePixelBudget);
  auto decoded = ui::decodeImageFrames(bytes, kWidgetFrames, limits);
  if (!decoded || decoded->cut) return std::nullopt;
  SkinFrames anim;
  for (size_t i = 0; i < decoded->frames.size(); ++i) {
    anim.frames.push_back(*decoded->frames[i]);
    anim.delays.push_back(std::max(0.0, decoded->delays[i]));
  }
  decoded.reset();
  try {
    return widget(anim, removeBackground, true).svg;
  } catch (const Failure&) {
    return std::nullopt;  // no companion; the widget itself still imports
  }
}

}  // namespace zavo::settings::SkinImportCore
