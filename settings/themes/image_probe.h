#pragma once

#include <QImage>
#include <QSize>
#include <optional>
#include <string>
#include <vector>

namespace zavo::settings {

// What an image's headers say, read without decoding any pixels.
struct ImageProbe {
  std::string format;          // Qt's format name: "png", "jpeg", "gif", ...
  bool animatedPng = false;    // an APNG with its own frame control chunks
  int frameCount = 0;
  std::vector<QSize> frames;   // the sizes of the first frames, at most `maxFrames`
};

std::optional<ImageProbe> probeImage(const std::string& bytes, int maxFrames);
// The preferred file name extension of a supported raster format; nullopt otherwise.
std::optional<std::string> extensionForFormat(const std::string& format);
// Decodes the first `count` frames (an APNG's default image stands for its frames); false
// when one does not decode.
bool decodeFrames(const std::string& bytes, const ImageProbe& probe, int count);

}  // namespace zavo::settings
