#pragma once

// Animated PNG, which Qt's PNG plug-in reads and writes as a still image only.

#include <QImage>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/image.h"

namespace zavo::ui::apng {

struct Chunk {
  std::string_view type;  // four letters
  std::string_view data;
  uint32_t crc = 0;  // as stored
};

// The chunks after the PNG signature, up to and including IEND; the walk stops before a
// chunk that runs past the end. Nothing when the bytes do not start with the signature.
std::optional<std::vector<Chunk>> chunks(std::string_view bytes);

// The frames of an animated PNG, each composited on the canvas by its frame control's
// dispose and blend ops, with delays in seconds. Nothing when the bytes are no animated PNG
// or any part of the animation is unsound (the caller then reads the still default image).
// At most `maxFrames` (at least one) frames are decoded; decoding stops at the limits.
std::optional<ImageFrames> decode(std::string_view bytes, int maxFrames, const ImageLimits& limits = {});
// The frames of a sound animated PNG, read from its chunks only; 0 otherwise.
int frameCount(std::string_view bytes);

// PNG bytes: a plain PNG for one frame; for several an animated PNG that loops forever,
// with frames and delays taken pairwise (as many as the shorter list holds). Frames are
// drawn on a canvas the size of the first one. Nothing when no frame can be written.
std::optional<std::string> encode(const std::vector<QImage>& frames, const std::vector<double>& delays);

}  // namespace zavo::ui::apng
