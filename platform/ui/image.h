#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "platform/ui/layer.h"

class QImageReader;

namespace zavo::ui {

// Limits checked before any pixel is decoded: skins come from downloaded themes.
struct ImageLimits {
  uint64_t maxFileBytes = 64ull << 20;
  int maxDimension = 8192;
  uint64_t maxFramePixels = 4096ull * 4096;
  // Pixels decoded over all frames of one file.
  uint64_t maxTotalPixels = 48ull << 20;
};

// Qt's decoders refuse any one allocation past a single limit shared by the whole process.
// While one of these is alive, reads on any thread decode under `megabytes`; one that needs
// another limit waits for those in flight to finish. Not to be nested on one thread.
class ReadAllocationLimit {
 public:
  explicit ReadAllocationLimit(int megabytes);
  ~ReadAllocationLimit();
  ReadAllocationLimit(const ReadAllocationLimit&) = delete;
  ReadAllocationLimit& operator=(const ReadAllocationLimit&) = delete;
};
// The limit for a frame of `pixels` at the depth the reader decodes it at (16-bit colour takes
// 8 bytes a pixel, most else 4).
int allocationLimitFor(QImageReader& reader, uint64_t pixels);
// Whether a decoded frame is within the limits, whatever its header said.
bool frameFits(const QImage& image, const ImageLimits& limits);

// A vector picture draws in time that grows with its shapes, its strokes and its size, and a
// draw cannot be stopped once it runs: one whose cost in pixels (each shape a pass across the
// picture, each stroke its width times its length, each dash and segment on its own) comes past
// this is refused before it is drawn. So is one without a size whose measuring alone, a walk
// of every shape and each use of it, would come past it.
inline constexpr uint64_t kMaxVectorDrawCost = 4000000;
// False for an SVG past that budget at `longerSide` pixels square, or one that cannot be counted.
bool vectorDrawFits(const std::string& bytes, int longerSide);
// The same for a picture file (other formats are true).
bool vectorDrawFits(const std::filesystem::path& file);
// For a reader of an SVG whose bytes are `document`: the same at the size it reads at, counted
// before anything asks the reader to measure it. True for other formats. Call before size().
bool vectorReadFits(QImageReader& reader, const std::string& document);

struct ImageFrames {
  std::vector<Image> frames;
  std::vector<double> delays;  // seconds, one per frame
  bool cut = false;            // frames within `maxFrames` left out by the pixel limits
};

// Decodes up to `maxFrames` frames (at least one) of a PNG, JPEG, GIF, WebP or SVG file with
// each frame's delay as the reader reports it (negative when it reports none). Nothing when
// the file is missing, too large, or no frame decodes. An animated PNG gives its composited
// frames; one whose animation is unsound reads as its still default image.
std::optional<ImageFrames> readImageFrames(const std::filesystem::path& file, int maxFrames,
                                           const ImageLimits& limits = {});
// The same for a picture held in memory. Frames are those the format declares, and a reader
// that hands out the same page again is not read further; no frame is decoded past the limits.
std::optional<ImageFrames> decodeImageFrames(const std::string& bytes, int maxFrames,
                                             const ImageLimits& limits = {});
// The first frame of a picture held in memory, no larger than `maxSide` on either side: scaled
// down while decoding where the format can, afterwards otherwise. A null image when the header
// is past the limits or nothing decodes.
QImage decodeStill(const std::string& bytes, int maxSide, const ImageLimits& limits = {});
// A decoded picture in the one format everything draws (premultiplied 32-bit). Indices of a
// palette picture past its colour table come out transparent: drawn as they are, they would be
// read from past the table's end.
QImage drawable(QImage image);
// The number of frames the file holds (0 when it cannot be opened as an image).
int imageFrameCount(const std::filesystem::path& file, const ImageLimits& limits = {});

inline int pixelWidth(const Image& i) { return i ? i->width() : 0; }
inline int pixelHeight(const Image& i) { return i ? i->height() : 0; }

}  // namespace zavo::ui
