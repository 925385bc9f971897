#include "platform/ui/image.h"

#include <QBuffer>
#include <QImageReader>
#include <QSvgRenderer>
#include <zlib.h>
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <fstream>

#include "platform/ui/apng.h"
#include "platform/ui/vector_cost.h"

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

// A gzip-compressed SVG inflated, no larger than `cap`; nothing when it is not gzip or is larger.
std::optional<std::string> gunzipped(const std::string& bytes, size_t cap) {
  z_stream z{};
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return std::nullopt;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = uInt(std::min<size_t>(bytes.size(), UINT32_MAX));
  std::string out;
  char chunk[1 << 16];
  int rc = Z_OK;
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(chunk);
    z.avail_out = sizeof chunk;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(chunk, sizeof chunk - z.avail_out);
    if (out.size() > cap || (rc == Z_BUF_ERROR && z.avail_in == 0)) break;
  }
  inflateEnd(&z);
  if (rc != Z_STREAM_END || out.size() > cap) return std::nullopt;
  return out;
}

// The document's cost, or nothing when it cannot be counted or Qt could not even measure it
// in time: without a size of its own, Qt walks every shape and each use of it for one (held
// to the budget whatever the document says of its size, so that no reading of it differs).
std::optional<VectorCost> measurableVector(const std::string& bytes) {
  std::optional<std::string> inflated;
  const bool gzip = bytes.size() >= 2 && bytes[0] == '\x1f' && bytes[1] == '\x8b';
  if (gzip && !(inflated = gunzipped(bytes, ImageLimits{}.maxFileBytes))) return std::nullopt;
  auto cost = vectorCost(gzip ? *inflated : bytes);
  // Segments cost what they cost at any size: one past the budget is refused before Qt reads it.
  if (!cost || !(cost->walk <= double(kMaxVectorDrawCost)) || !(cost->segments <= double(kMaxVectorDrawCost)))
    return std::nullopt;
  return cost;
}

// Whether the document draws within the budget at `width` × `height`, its user units mapped
// onto them as Qt itself reads its view box (its own reading of lengths and lists included).
// Called once measuring is known to be bounded: a picture without a box is measured for one.
bool drawFits(VectorCost cost, const std::string& document, int width, int height) {
  QSvgRenderer renderer(QByteArray::fromRawData(document.data(), qsizetype(document.size())));
  const QRectF box = renderer.viewBoxF();
  if (!renderer.isValid() || !(box.width() > 0 && box.height() > 0)) return false;
  cost.viewWidth = box.width();
  cost.viewHeight = box.height();
  return vectorDrawPixels(cost, width, height) <= double(kMaxVectorDrawCost);
}

}  // namespace

bool vectorDrawFits(const std::string& bytes, int longerSide) {
  auto cost = measurableVector(bytes);
  return cost && drawFits(*cost, bytes, longerSide, longerSide);
}

bool vectorReadFits(QImageReader& reader, const std::string& document) {
  if (!isVectorFormat(reader.format())) return true;
  auto cost = measurableVector(document);
  if (!cost) return false;
  const QSize size = reader.size();  // measured in bounded time now
  return size.isValid() && drawFits(*cost, document, size.width(), size.height());
}

bool vectorDrawFits(const std::filesystem::path& file) {
  QImageReader reader(QString::fromStdString(file.string()));
  reader.setDecideFormatFromContent(true);
  if (!reader.canRead() || !isVectorFormat(reader.format())) return true;
  std::error_code ec;
  if (std::filesystem::file_size(file, ec) > ImageLimits{}.maxFileBytes || ec) return false;
  std::ifstream in(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return vectorReadFits(reader, bytes);
}

namespace {

// The header's size checked against the limits before anything is decoded.
bool headerFits(QImageReader& reader, const ImageLimits& limits) {
  reader.setDecideFormatFromContent(true);
  if (!reader.canRead()) return false;
  // Taken before the size: the vector reader reads its whole document for that.
  const bool vector = isVectorFormat(reader.format());
  const QByteArray document = vector ? reader.device()->peek(qint64(limits.maxFileBytes)) : QByteArray();
  // Counted before the size: measuring an SVG can itself take without end.
  if (vector && !vectorReadFits(reader, document.toStdString())) return false;
  QSize size = reader.size();
  // A reader that cannot tell the size up front is refused: nothing is decoded unbounded.
  if (!size.isValid() || size.width() <= 0 || size.height() <= 0) return false;
  if (size.width() > limits.maxDimension || size.height() > limits.maxDimension) return false;
  if (static_cast<uint64_t>(size.width()) * static_cast<uint64_t>(size.height()) > limits.maxFramePixels) {
    return false;
  }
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
  if (!headerFits(reader, limits)) return QImage();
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
  {
    ReadAllocationLimit allocation(allocationLimitFor(reader, limits.maxFramePixels));
    if (reader.read().isNull()) return 0;
  }
  return reader.canRead() ? 2 : 1;
}

}  // namespace zavo::ui
