#include "platform/ui/image.h"

#include <QBuffer>
#include <QImageReader>
#include <algorithm>
#include <fstream>

#include "platform/ui/apng.h"

namespace zavo::ui {

namespace {

// The header's size checked against the limits before anything is decoded.
bool headerFits(QImageReader& reader, const ImageLimits& limits) {
  reader.setDecideFormatFromContent(true);
  if (!reader.canRead()) return false;
  QSize size = reader.size();
  // A reader that cannot tell the size up front is refused: nothing is decoded unbounded.
  if (!size.isValid() || size.width() <= 0 || size.height() <= 0) return false;
  if (size.width() > limits.maxDimension || size.height() > limits.maxDimension) return false;
  if (static_cast<uint64_t>(size.width()) * static_cast<uint64_t>(size.height()) > limits.maxFramePixels) {
    return false;
  }
  // A frame that decodes larger than its header said still stops at the frame limit.
  const uint64_t mb = (limits.maxFramePixels * 4 + (1u << 20) - 1) >> 20;
  reader.setAllocationLimit(int(std::min<uint64_t>(mb, INT32_MAX)));
  return true;
}

bool openReader(QImageReader& reader, const std::filesystem::path& file, const ImageLimits& limits) {
  std::error_code ec;
  auto bytes = std::filesystem::file_size(file, ec);
  if (ec || bytes == 0 || bytes > limits.maxFileBytes) return false;
  reader.setFileName(QString::fromStdString(file.string()));
  return headerFits(reader, limits);
}

std::optional<ImageFrames> decodeFrom(QImageReader& reader, int maxFrames, const ImageLimits& limits) {
  const int declared = reader.imageCount();
  const int wanted = std::max(maxFrames, 1);
  const int n = declared > 0 ? std::min(declared, wanted) : reader.supportsAnimation() ? wanted : 1;
  ImageFrames out;
  uint64_t total = 0;
  bool stalled = false;
  for (int i = 0; i < n; ++i) {
    if (declared <= 0 && i > 0 && !reader.canRead()) break;
    QSize size = reader.size();
    if (size.isValid()) {
      uint64_t px = static_cast<uint64_t>(size.width()) * static_cast<uint64_t>(size.height());
      if (size.width() > limits.maxDimension || size.height() > limits.maxDimension ||
          px > limits.maxFramePixels || total + px > limits.maxTotalPixels) {
        out.cut = true;
        break;
      }
    }
    const int number = reader.currentImageNumber();
    QImage img = reader.read();
    // once a frame is read the reader reports that frame's delay
    int delayMs = reader.nextImageDelay();
    if (!img.isNull()) {
      total += static_cast<uint64_t>(img.width()) * static_cast<uint64_t>(img.height());
      if (total > limits.maxTotalPixels) {
        out.cut = true;
        break;
      }
      out.frames.push_back(std::make_shared<const QImage>(drawable(img)));
      out.delays.push_back(declared > 1 ? delayMs / 1000.0 : -1);
    }
    if (i + 1 == n) break;
    // Some readers hand out the same page until told to move on (TIFF); some count a frame
    // only from the second read on (WebP). One that stays put twice only repeats itself.
    const bool moved = reader.currentImageNumber() != number ||
                       (reader.jumpToNextImage() && reader.currentImageNumber() != number);
    if (moved) {
      stalled = false;
    } else if (stalled) {
      if (!img.isNull()) {
        out.frames.pop_back();
        out.delays.pop_back();
      }
      break;
    } else {
      stalled = true;
    }
  }
  if (out.frames.empty()) return std::nullopt;
  return out;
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
  if (auto png = pngBytes(file, limits)) return decodeImageFrames(*png, maxFrames, limits);
  QImageReader reader;
  if (!openReader(reader, file, limits)) return std::nullopt;
  return decodeFrom(reader, maxFrames, limits);
}

std::optional<ImageFrames> decodeImageFrames(const std::string& bytes, int maxFrames,
                                             const ImageLimits& limits) {
  if (bytes.empty() || bytes.size() > limits.maxFileBytes) return std::nullopt;
  if (auto frames = apng::decode(bytes, maxFrames, limits)) {
    const size_t whole = size_t(std::min(apng::frameCount(bytes), std::max(maxFrames, 1)));
    frames->cut = frames->frames.size() < whole;
    return frames;
  }
  QByteArray data = QByteArray::fromRawData(bytes.data(), qsizetype(bytes.size()));
  QBuffer buffer(&data);
  if (!buffer.open(QIODevice::ReadOnly)) return std::nullopt;
  QImageReader reader(&buffer);
  if (!headerFits(reader, limits)) return std::nullopt;
  return decodeFrom(reader, maxFrames, limits);
}

QImage decodeStill(const std::string& bytes, int maxSide, const ImageLimits& limits) {
  if (bytes.empty() || bytes.size() > limits.maxFileBytes || maxSide < 1) return QImage();
  QByteArray data = QByteArray::fromRawData(bytes.data(), qsizetype(bytes.size()));
  QBuffer buffer(&data);
  if (!buffer.open(QIODevice::ReadOnly)) return QImage();
  QImageReader reader(&buffer);
  if (!headerFits(reader, limits)) return QImage();
  reader.setAutoTransform(true);
  QSize size = reader.size();
  if (std::max(size.width(), size.height()) > maxSide) {
    reader.setScaledSize(size.scaled(maxSide, maxSide, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
  }
  QImage image = reader.read();
  if (image.isNull()) return image;
  if (std::max(image.width(), image.height()) > maxSide) {
    image = image.scaled(maxSide, maxSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  }
  return drawable(image);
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
