#include "platform/ui/image.h"

#include <QBuffer>
#include <QImageReader>
#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "platform/ui/apng.h"
#include "platform/ui/image_inplace.h"

namespace zavo::ui {

namespace {

struct AllocationGate {
  std::mutex mutex;  // guards all below
  std::condition_variable idle;
  int megabytes = -1;
  int readers = 0;
  int outside = -1;  // Qt's limit before the first gated read, put back whenever none runs
};

AllocationGate& allocationGate() {
  static auto* gate = new AllocationGate;  // reads may run on threads that outlive statics
  return *gate;
}

}  // namespace

ReadAllocationLimit::ReadAllocationLimit(int megabytes) {
  AllocationGate& g = allocationGate();
  std::unique_lock<std::mutex> lock(g.mutex);
  g.idle.wait(lock, [&] { return g.readers == 0 || g.megabytes == megabytes; });
  if (g.outside < 0) g.outside = QImageReader::allocationLimit();
  if (g.readers == 0 && g.megabytes != megabytes) {
    QImageReader::setAllocationLimit(megabytes);
    g.megabytes = megabytes;
  }
  ++g.readers;
}

ReadAllocationLimit::~ReadAllocationLimit() {
  AllocationGate& g = allocationGate();
  std::lock_guard<std::mutex> lock(g.mutex);
  if (--g.readers > 0) return;
  // No read is left under the limit the last one needed.
  QImageReader::setAllocationLimit(g.outside);
  g.megabytes = g.outside;
  g.idle.notify_all();
}

namespace {

// Qt counts whole megabytes and 0 means no limit, so a limit is never below one.
int allocationMegabytes(uint64_t bytes) {
  return int(std::clamp<uint64_t>((bytes + (1u << 20) - 1) >> 20, 1, INT32_MAX));
}

}  // namespace

int allocationLimitFor(QImageReader& reader, uint64_t pixels) {
  const QImage::Format format = reader.imageFormat();
  const uint64_t bits = format == QImage::Format_Invalid ? 32 : QImage::toPixelFormat(format).bitsPerPixel();
  return allocationMegabytes(pixels * std::max<uint64_t>(4, (bits + 7) / 8));
}

bool frameFits(const QImage& image, const ImageLimits& limits) {
  return image.width() <= limits.maxDimension && image.height() <= limits.maxDimension &&
         uint64_t(image.width()) * uint64_t(image.height()) <= limits.maxFramePixels;
}

namespace {

bool isVectorFormat(const QByteArray& format) { return format == "svg" || format == "svgz"; }

}  // namespace

namespace {

// The header's size checked against the limits before anything is decoded.
bool headerFits(QImageReader& reader, const ImageLimits& limits, QSize drawnAt = QSize()) {
  reader.setDecideFormatFromContent(true);
  if (!reader.canRead()) return false;
  QSize size = reader.size();
  // A vector picture drawn at another size is held to the limits at that size.
  if (drawnAt.isValid() && isVectorFormat(reader.format()) && size.isValid() && !size.isEmpty())
    size = size.scaled(drawnAt, Qt::KeepAspectRatio);
  // A reader that cannot tell the size up front is refused: nothing is decoded unbounded.
  if (!size.isValid() || size.width() <= 0 || size.height() <= 0) return false;
  if (size.width() > limits.maxDimension || size.height() > limits.maxDimension) return false;
  if (static_cast<uint64_t>(size.width()) * static_cast<uint64_t>(size.height()) > limits.maxFramePixels) {
    return false;
  }
  return true;
}

std::optional<ImageFrames> decodeFrom(QImageReader& reader, int maxFrames, const ImageLimits& limits) {
  // A frame that decodes larger than its header said still stops at the frame limit.
  ReadAllocationLimit allocation(allocationLimitFor(reader, limits.maxFramePixels));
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
    if (!img.isNull() && !frameFits(img, limits)) {
      out.cut = true;
      break;
    }
    const bool decoded = !img.isNull();
    if (decoded) {
      total += static_cast<uint64_t>(img.width()) * static_cast<uint64_t>(img.height());
      if (total > limits.maxTotalPixels) {
        out.cut = true;
        break;
      }
      out.frames.push_back(std::make_shared<const QImage>(drawable(std::move(img))));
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
      if (decoded) {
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

}  // namespace

QImage drawable(QImage img) {
  if (img.isNull() || img.format() == QImage::Format_ARGB32_Premultiplied) return img;
  const auto format = img.format();
  const int entries = format == QImage::Format_Indexed8 ? 256
                      : format == QImage::Format_Mono || format == QImage::Format_MonoLSB ? 2
                                                                                          : 0;
  if (entries > 0 && img.colorCount() < entries) {
    QList<QRgb> table = img.colorTable();
    while (table.size() < entries) table.append(qRgba(0, 0, 0, 0));
    img.setColorTable(table);
  }
  // In place where the picture is not shared: a deep one is not copied whole again.
  img.convertTo(QImage::Format_ARGB32_Premultiplied);
  return img;
}

namespace inplace {

std::optional<ImageFrames> decodeImageFrames(const std::string& bytes, int maxFrames,
                                             const ImageLimits& limits) {
  if (bytes.empty() || bytes.size() > limits.maxFileBytes) return std::nullopt;
  {
    // An animated PNG's frames decode at up to 16 bits a channel.
    ReadAllocationLimit allocation(allocationMegabytes(limits.maxFramePixels * 8));
    if (auto frames = apng::decode(bytes, maxFrames, limits)) {
      const size_t whole = size_t(std::min(apng::frameCount(bytes), std::max(maxFrames, 1)));
      frames->cut = frames->frames.size() < whole;
      return frames;
    }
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
  if (!headerFits(reader, limits, QSize(maxSide, maxSide))) return QImage();
  reader.setAutoTransform(true);
  QSize size = reader.size();
  // Only these decode smaller when asked; others would scale afterwards at the decoded depth, a
  // second whole copy of a deep picture, which is left to below, after the depth comes down.
  const QByteArray format = reader.format();
  const bool scalesWhileDecoding = format == "jpeg" || format == "jpg" || format == "webp" || isVectorFormat(format);
  if (std::max(size.width(), size.height()) > maxSide && scalesWhileDecoding) {
    reader.setScaledSize(size.scaled(maxSide, maxSide, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
  }
  QImage image;
  {
    ReadAllocationLimit allocation(allocationLimitFor(reader, limits.maxFramePixels));
    image = reader.read();
  }
  if (image.isNull() || !frameFits(image, limits)) return QImage();
  image = drawable(std::move(image));
  if (std::max(image.width(), image.height()) > maxSide) {
    image = image.scaled(maxSide, maxSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  }
  return image;
}

int frameCount(const std::string& bytes, const ImageLimits& limits) {
  if (bytes.empty() || bytes.size() > limits.maxFileBytes) return 0;
  if (int n = apng::frameCount(bytes)) return n;
  QByteArray data = QByteArray::fromRawData(bytes.data(), qsizetype(bytes.size()));
  QBuffer buffer(&data);
  if (!buffer.open(QIODevice::ReadOnly)) return 0;
  QImageReader reader(&buffer);
  if (!headerFits(reader, limits)) return 0;
  int count = reader.imageCount();
  if (count > 0) return count;
  // Some readers count only by reading (animated WebP does, GIF without loop data may not).
  if (!reader.supportsAnimation()) return 1;
  {
    ReadAllocationLimit allocation(allocationLimitFor(reader, limits.maxFramePixels));
    if (reader.read().isNull()) return 0;
  }
  return reader.canRead() ? 2 : 1;
}

PictureProbe probe(const std::string& bytes) {
  PictureProbe out;
  QByteArray data = QByteArray::fromRawData(bytes.data(), qsizetype(bytes.size()));
  QBuffer buffer(&data);
  if (!buffer.open(QIODevice::ReadOnly)) return out;
  QImageReader reader(&buffer);
  reader.setDecideFormatFromContent(true);
  if (!reader.canRead()) return out;
  out.readable = true;
  out.format = reader.format().toLower().toStdString();
  out.frameCount = reader.imageCount();
  const QSize size = reader.size();
  out.width = size.width();
  out.height = size.height();
  return out;
}

bool framesDecode(const std::string& bytes, int count, const ImageLimits& limits) {
  QByteArray data = QByteArray::fromRawData(bytes.data(), qsizetype(bytes.size()));
  QBuffer buffer(&data);
  if (!buffer.open(QIODevice::ReadOnly)) return false;
  QImageReader reader(&buffer);
  reader.setDecideFormatFromContent(true);
  // One that decodes larger than its header said stops here.
  ReadAllocationLimit allocation(allocationLimitFor(reader, limits.maxFramePixels));
  for (int i = 0; i < count; ++i) {
    QImage image = reader.read();
    if (image.isNull() || !frameFits(image, limits)) return false;
  }
  return true;
}

}  // namespace inplace

}  // namespace zavo::ui
