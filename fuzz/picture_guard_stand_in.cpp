// The guard's decoding run in the fuzzer's own process: what the guard would answer, for every
// format but the vector ones, which only the guard's limits hold (a fuzzer's run has none).
#include "platform/ui/image.h"
#include "platform/ui/image_inplace.h"

namespace zavo::ui {

namespace {
bool vector(const std::string& bytes) {
  const PictureProbe p = inplace::probe(bytes.substr(0, 4096));
  return p.format == "svg" || p.format == "svgz" || bytes.find("<svg") != std::string::npos;
}
}  // namespace

std::optional<ImageFrames> decodeImageFrames(const std::string& bytes, int maxFrames, const ImageLimits& limits) {
  if (vector(bytes)) return std::nullopt;
  return inplace::decodeImageFrames(bytes, maxFrames, limits);
}

}  // namespace zavo::ui
