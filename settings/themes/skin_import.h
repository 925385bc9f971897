#pragma once

#include <QImage>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

namespace zavo::settings {

// Frames with their delays in seconds.
struct SkinFrames {
  std::vector<QImage> frames;
  std::vector<double> delays;
};

// Pictures brought into the skin's limits and through the core's skin processing.
namespace SkinImportCore {

inline constexpr int64_t kPixelBudget = 64000000;
inline constexpr int kCoreMaxSide = 8192;
inline constexpr int kWidgetMaxSide = 512;
inline constexpr int kBackgroundMaxHeight = 400;
inline constexpr int kWidgetFrames = 240;
// The core restores pixel art only up to this many pixels over all frames.
inline constexpr int64_t kRestorePixelBudget = 16000000;

class Failure : public std::exception {
 public:
  enum class Kind { unreadable, empty };
  explicit Failure(Kind kind) : kind_(kind) {}
  Kind kind() const { return kind_; }
  const char* what() const noexcept override;

 private:
  Kind kind_;
};

struct Widget {
  SkinFrames anim;
  bool pixelArt = false;
  std::optional<std::string> svg;
};

struct Insets {
  int top = 0, right = 0, bottom = 0, left = 0;
  bool operator==(const Insets&) const = default;
};

// One frame of straight RGBA bytes as an image; a null image when it cannot be made.
QImage image(const uint8_t* rgba, int width, int height);
// The image drawn at width x height as straight RGBA bytes.
std::vector<uint8_t> rgba(const QImage& image, int width, int height);
QImage downscaled(const QImage& image, int maxSide);
Widget widget(const SkinFrames& anim, bool removeBackground, bool restorePixels);
std::pair<QImage, bool> background(const QImage& image, bool restorePixels);
Insets autoSlices(const QImage& frame);

// The scale widget() hands to the core for n frames of w x h (1 when none is needed).
double widgetScale(int width, int height, int frames);
// The vector companion of a pixel-art widget original: the first frames of the image bytes
// processed with pixels restored; nullopt when it is no pixel art, does not load, or holds
// more pixels than restoration looks at (it is then never decoded in full).
std::optional<std::string> widgetSvg(const std::string& bytes, bool removeBackground);

}  // namespace SkinImportCore

}  // namespace zavo::settings
