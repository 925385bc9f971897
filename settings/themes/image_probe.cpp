#include "settings/themes/image_probe.h"

#include <algorithm>

#include "platform/ui/apng.h"
#include "platform/ui/image.h"

namespace zavo::settings {

namespace {

uint32_t be32(const unsigned char* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// PNG chunks: IHDR for the size, acTL and fcTL for an animation's frames.
std::optional<ImageProbe> probePng(const std::string& bytes, int maxFrames) {
  auto chunks = zavo::ui::apng::chunks(bytes);
  if (!chunks) return std::nullopt;
  ImageProbe probe;
  probe.format = "png";
  QSize header;
  int64_t declared = -1;
  for (const zavo::ui::apng::Chunk& c : *chunks) {
    const auto* data = reinterpret_cast<const unsigned char*>(c.data.data());
    const size_t length = c.data.size();
    if (c.type == "IHDR" && length >= 8) {
      header = QSize(int(std::min<uint32_t>(be32(data), INT32_MAX)),
                     int(std::min<uint32_t>(be32(data + 4), INT32_MAX)));
    } else if (c.type == "acTL" && length >= 8 && declared < 0) {
      declared = be32(data);
    } else if (c.type == "fcTL" && length >= 12 && int(probe.frames.size()) < maxFrames) {
      probe.frames.emplace_back(int(std::min<uint32_t>(be32(data + 4), INT32_MAX)),
                                int(std::min<uint32_t>(be32(data + 8), INT32_MAX)));
    } else if (c.type == "IEND") {
      break;
    }
    if (declared < 0 && c.type == "IDAT") {
      // No animation control before the image data: a plain PNG.
      break;
    }
  }
  if (!header.isValid()) return std::nullopt;
  if (declared > 0) {
    probe.animatedPng = true;
    probe.frameCount = int(std::min<int64_t>(declared, INT32_MAX));
    // A frame whose control chunk is missing has no readable size.
    if (int(probe.frames.size()) < std::min(probe.frameCount, maxFrames)) probe.frames.resize(std::min(probe.frameCount, maxFrames));
  } else {
    probe.frameCount = declared == 0 ? 0 : 1;
    probe.frames.assign(probe.frameCount ? 1 : 0, header);
  }
  return probe;
}

}  // namespace

std::optional<ImageProbe> probeImage(const std::string& bytes, int maxFrames) {
  if (auto png = probePng(bytes, maxFrames)) return png;
  // Any other header is read by the guard: reading an SVG's size reads the whole document.
  const zavo::ui::PictureProbe read = zavo::ui::probePicture(bytes);
  if (!read.readable) return std::nullopt;
  ImageProbe probe;
  probe.format = read.format;
  probe.frameCount = read.frameCount;
  const QSize size(read.width, read.height);
  // Every frame of these formats is drawn at the image's own size.
  probe.frames.assign(size_t(std::clamp(probe.frameCount, 0, maxFrames)), size);
  return probe;
}

std::optional<std::string> extensionForFormat(const std::string& format) {
  static const std::pair<const char*, const char*> kFormats[] = {
      {"png", "png"}, {"jpeg", "jpg"}, {"jpg", "jpg"}, {"gif", "gif"},
      {"bmp", "bmp"}, {"webp", "webp"}, {"tiff", "tiff"}, {"tif", "tiff"}};
  for (const auto& [name, extension] : kFormats) {
    if (format == name) return extension;
  }
  return std::nullopt;
}

bool decodeFrames(const std::string& bytes, const ImageProbe& probe, int count) {
  // No frame larger than the panel draws reaches this point; one that decodes larger than its
  // header said stops in the guard.
  return zavo::ui::framesDecode(bytes, probe.animatedPng ? 1 : count);
}

}  // namespace zavo::settings
