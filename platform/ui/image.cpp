#include "platform/ui/image.h"

#include <QImageReader>
#include <fstream>

#include "platform/ui/apng.h"

namespace zavo::ui {

namespace {

bool openReader(QImageReader& reader, const std::filesystem::path& file, const ImageLimits& limits) {
  std::error_code ec;
  auto bytes = std::filesystem::file_size(file, ec);
  if (ec || bytes == 0 || bytes > limits.maxFileBytes) return false;
  reader.setFileName(QString::fromStdString(file.string()));
  reader.setDecideFormatFromContent(true);
  if (!reader.canRead()) return false;
  QSize size = reader.size();
  // A reader that cannot tell the size up front is refused: nothing is decoded unbounded.
  if (!size.isValid() || size.width() <= 0 || size.height() <= 0) return false;
  if (size.width() > limits.maxDimension || size.height() > limits.maxDimension) return false;
  return static_cast<uint64_t>(size.width()) * static_cast<uint64_t>(size.height()) <=
         limits.maxFramePixels;
}

// The file's bytes when it starts as a PNG (Qt reads an animated PNG as its still image).
std::optional<std::string> pngBytes(const std::filesystem::path& file, const ImageLimits& limits) {
  std::error_code ec;
  auto bytes = std::filesystem::file_size(file, ec);
  if (ec || bytes < 8 || bytes > limits.maxFileBytes) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  std::string out(8, '\0');
  if (!in.read(out.data(), 8) || out != std::string("\x89PNG\r\n\x1a\n", 8)) return std::nullopt;
  out.resize(bytes);
  in.read(out.data() + 8, std::streamsize(bytes - 8));
  out.resize(8 + size_t(in.gcount()));
  return out;
}

}  // namespace

QImage drawable(const QImage& source) {
  if (source.isNull() || source.format() == QImage::Format_ARGB32_Premultiplied) return source;
  QImage img = source;
  const auto format = img.format();
  const int entries = format == QImage::Format_Indexed8 ? 256
                      : format == QImage::Format_Mono || format == QImage::Format_MonoLSB ? 2
                                                                                          : 0;
  if (entries > 0 && img.colorCount() < entries) {
    QList<QRgb> table = img.colorTable();
    while (table.size() < entries) table.append(qRgba(0, 0, 0, 0));
    img.setColorTable(table);
  }
  return img.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

std::optional<ImageFrames> readImageFrames(const std::filesystem::path& file, int maxFrames,
                                           const ImageLimits& limits) {
  if (auto png = pngBytes(file, limits)) {
    if (auto frames = apng::decode(*png, maxFrames, limits)) return frames;
  }
  QImageReader reader;
  if (!openReader(reader, file, limits)) return std::nullopt;
  int count = reader.imageCount();
  if (count <= 0) count = 1;
  int n = std::min(count, std::max(maxFrames, 1));
  ImageFrames out;
  uint64_t total = 0;
  for (int i = 0; i < n; ++i) {
    QSize size = reader.size();
    if (size.isValid()) {
      if (size.width() > limits.maxDimension || size.height() > limits.maxDimension) break;
      uint64_t px = static_cast<uint64_t>(size.width()) * static_cast<uint64_t>(size.height());
      if (px > limits.maxFramePixels || total + px > limits.maxTotalPixels) break;
    }
    QImage img = reader.read();
    // once a frame is read the reader reports that frame's delay
    int delayMs = reader.nextImageDelay();
    if (img.isNull()) {
      if (!reader.jumpToNextImage()) break;
      continue;
    }
    total += static_cast<uint64_t>(img.width()) * static_cast<uint64_t>(img.height());
    if (total > limits.maxTotalPixels) break;
    out.frames.push_back(std::make_shared<const QImage>(drawable(img)));
    out.delays.push_back(count > 1 ? delayMs / 1000.0 : -1);
  }
  if (out.frames.empty()) return std::nullopt;
  return out;
}

int imageFrameCount(const std::filesystem::path& file, const ImageLimits& limits) {
  if (auto png = pngBytes(file, limits)) {
    if (int n = apng::frameCount(*png)) return n;
  }
  QImageReader reader;
  if (!openReader(reader, file, limits)) return 0;
  int count = reader.imageCount();
  if (count > 0) return count;
  // Some readers count only by reading (animated WebP does, GIF without loop data may not).
  if (!reader.supportsAnimation()) return 1;
  if (reader.read().isNull()) return 0;
  return reader.canRead() ? 2 : 1;
}

}  // namespace zavo::ui
