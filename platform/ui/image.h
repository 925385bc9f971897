#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "platform/ui/layer.h"

namespace zavo::ui {

// Limits checked before any pixel is decoded: skins come from downloaded themes.
struct ImageLimits {
  uint64_t maxFileBytes = 64ull << 20;
  int maxDimension = 8192;
  uint64_t maxFramePixels = 4096ull * 4096;
  // Pixels decoded over all frames of one file.
  uint64_t maxTotalPixels = 48ull << 20;
};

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
QImage drawable(const QImage& image);
// The number of frames the file holds (0 when it cannot be opened as an image).
int imageFrameCount(const std::filesystem::path& file, const ImageLimits& limits = {});

inline int pixelWidth(const Image& i) { return i ? i->width() : 0; }
inline int pixelHeight(const Image& i) { return i ? i->height() : 0; }

}  // namespace zavo::ui
