#pragma once

// Pictures decoded and drawn in the calling process. Only the picture guard and pictures of
// our own making use these: a picture from outside goes through the guard (image.h), where a
// decode that runs away ends that process and nothing else.
#include <optional>
#include <string>

#include "platform/ui/image.h"

namespace zavo::ui::inplace {

std::optional<ImageFrames> decodeImageFrames(const std::string& bytes, int maxFrames, const ImageLimits& limits = {});
QImage decodeStill(const std::string& bytes, int maxSide, const ImageLimits& limits = {});
int frameCount(const std::string& bytes, const ImageLimits& limits = {});
PictureProbe probe(const std::string& bytes);
bool framesDecode(const std::string& bytes, int count, const ImageLimits& limits = {});

}  // namespace zavo::ui::inplace
