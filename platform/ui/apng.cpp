#include "platform/ui/apng.h"

#include <QBuffer>
#include <QImageWriter>
#include <QPainter>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace zavo::ui::apng {

namespace {

constexpr char kSignature[8] = {'\x89', 'P', 'N', 'G', '\r', '\n', '\x1a', '\n'};

uint32_t be32(std::string_view s, size_t at) {
  auto b = [&](size_t i) { return uint32_t(static_cast<unsigned char>(s[at + i])); };
  return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

uint16_t be16(std::string_view s, size_t at) {
  return uint16_t(uint32_t(static_cast<unsigned char>(s[at])) << 8 |
                  uint32_t(static_cast<unsigned char>(s[at + 1])));
}

void put32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(char((v >> shift) & 0xff));
}

void put16(std::string& out, uint16_t v) {
  out.push_back(char(v >> 8));
  out.push_back(char(v & 0xff));
}

uint32_t crcOf(std::string_view type, std::string_view data) {
  uLong c = crc32(0L, Z_NULL, 0);
  c = crc32(c, reinterpret_cast<const Bytef*>(type.data()), uInt(type.size()));
  // zlib takes at most uInt bytes at once; chunk data is bounded by the file size limit.
  size_t at = 0;
  while (at < data.size()) {
    size_t n = std::min<size_t>(data.size() - at, 1u << 30);
    c = crc32(c, reinterpret_cast<const Bytef*>(data.data() + at), uInt(n));
    at += n;
  }
  return uint32_t(c);
}

void putChunk(std::string& out, std::string_view type, std::string_view data) {
  put32(out, uint32_t(data.size()));
  out.append(type);
  out.append(data);
  put32(out, crcOf(type, data));
}

enum class Dispose : uint8_t { none = 0, background = 1, previous = 2 };
enum class Blend : uint8_t { source = 0, over = 1 };

struct Frame {
  uint32_t width = 0, height = 0, x = 0, y = 0;
  uint16_t delayNum = 0, delayDen = 0;
  Dispose dispose = Dispose::none;
  Blend blend = Blend::source;
  std::vector<std::string_view> data;  // zlib stream pieces, in order
};

struct Animation {
  std::string_view header;              // IHDR data
  std::vector<Chunk> shared;            // chunks before the image data that every frame needs
  uint32_t declared = 0;
  std::vector<Frame> frames;
};

// The animation's structure, checked whole: nothing unless every chunk's checksum holds and
// every frame has a sound control and data inside the canvas.
std::optional<Animation> parse(std::string_view bytes) {
  auto list = chunks(bytes);
  if (!list || list->empty() || list->front().type != "IHDR" || list->front().data.size() != 13)
    return std::nullopt;
  if (crcOf(list->front().type, list->front().data) != list->front().crc) return std::nullopt;
  Animation a;
  a.header = list->front().data;
  const uint32_t width = be32(a.header, 0), height = be32(a.header, 4);
  if (width == 0 || height == 0) return std::nullopt;
  bool actl = false, seenData = false, dataEnded = false, ended = false;
  std::optional<uint32_t> sequence;
  auto nextSequence = [&](uint32_t s) {
    if (sequence ? s != *sequence + 1 : s != 0) return false;
    sequence = s;
    return true;
  };
  for (size_t i = 1; i < list->size(); ++i) {
    const Chunk& c = (*list)[i];
    if (crcOf(c.type, c.data) != c.crc) return std::nullopt;
    if (c.type != "IDAT" && seenData) dataEnded = true;
    if (c.type == "IEND") {
      ended = true;
      break;
    } else if (c.type == "acTL") {
      if (seenData || actl || c.data.size() != 8) return std::nullopt;
      actl = true;
      a.declared = be32(c.data, 0);
      if (a.declared == 0) return std::nullopt;
    } else if (c.type == "fcTL") {
      if (!actl || c.data.size() != 26 || !nextSequence(be32(c.data, 0))) return std::nullopt;
      if (!a.frames.empty() && a.frames.back().data.empty()) return std::nullopt;
      Frame f;
      f.width = be32(c.data, 4);
      f.height = be32(c.data, 8);
      f.x = be32(c.data, 12);
      f.y = be32(c.data, 16);
      f.delayNum = be16(c.data, 20);
      f.delayDen = be16(c.data, 22);
      uint8_t dispose = uint8_t(c.data[24]), blend = uint8_t(c.data[25]);
      if (f.width == 0 || f.height == 0 || dispose > 2 || blend > 1) return std::nullopt;
      if (uint64_t(f.x) + f.width > width || uint64_t(f.y) + f.height > height) return std::nullopt;
      // The first frame covers the whole canvas.
      if (a.frames.empty() && (f.x != 0 || f.y != 0 || f.width != width || f.height != height))
        return std::nullopt;
      f.dispose = Dispose(dispose);
      f.blend = Blend(blend);
      a.frames.push_back(f);
    } else if (c.type == "IDAT") {
      if (dataEnded) return std::nullopt;
      seenData = true;
      // With a frame control before it, the default image is the first frame.
      if (!a.frames.empty()) a.frames.back().data.push_back(c.data);
    } else if (c.type == "fdAT") {
      if (!dataEnded || a.frames.empty() || c.data.size() <= 4 || !nextSequence(be32(c.data, 0)))
        return std::nullopt;
      a.frames.back().data.push_back(c.data.substr(4));
    } else if (!seenData && c.type != "IHDR") {
      a.shared.push_back(c);
    }
  }
  if (!actl || !ended || !seenData || a.frames.empty() || a.frames.back().data.empty()) return std::nullopt;
  if (a.frames.size() != a.declared) return std::nullopt;
  return a;
}

// One frame as a PNG of its own: the canvas header at the frame's size, the shared chunks,
// and its data as the image data.
QImage decodeFrame(const Animation& a, const Frame& f) {
  std::string png(kSignature, sizeof kSignature);
  std::string header(a.header);
  header.replace(0, 8, "");
  std::string sized;
  put32(sized, f.width);
  put32(sized, f.height);
  putChunk(png, "IHDR", sized + header);
  for (const Chunk& c : a.shared) putChunk(png, c.type, c.data);
  for (std::string_view d : f.data) putChunk(png, "IDAT", d);
  putChunk(png, "IEND", {});
  QImage img = QImage::fromData(reinterpret_cast<const uchar*>(png.data()), int(png.size()), "PNG");
  if (img.isNull() || uint32_t(img.width()) != f.width || uint32_t(img.height()) != f.height) return {};
  return img.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// Copies `from` over the canvas at (x, y), replacing what is there.
void replaceRegion(QImage& canvas, const QImage& from, int x, int y) {
  for (int row = 0; row < from.height(); ++row)
    std::memcpy(canvas.scanLine(y + row) + size_t(x) * 4, from.constScanLine(row), size_t(from.width()) * 4);
}

}  // namespace

std::optional<std::vector<Chunk>> chunks(std::string_view bytes) {
  if (bytes.size() < sizeof kSignature || bytes.compare(0, sizeof kSignature, kSignature, sizeof kSignature) != 0)
    return std::nullopt;
  std::vector<Chunk> out;
  size_t at = sizeof kSignature;
  while (bytes.size() - at >= 12) {
    uint32_t length = be32(bytes, at);
    if (length > bytes.size() - at - 12) break;
    Chunk c{bytes.substr(at + 4, 4), bytes.substr(at + 8, length), be32(bytes, at + 8 + length)};
    out.push_back(c);
    at += 12 + size_t(length);
    if (c.type == "IEND") break;
  }
  return out;
}

int frameCount(std::string_view bytes) {
  auto a = parse(bytes);
  return a ? int(std::min<size_t>(a->frames.size(), INT32_MAX)) : 0;
}

std::optional<ImageFrames> decode(std::string_view bytes, int maxFrames, const ImageLimits& limits) {
  auto a = parse(bytes);
  if (!a) return std::nullopt;
  const uint32_t width = be32(a->header, 0), height = be32(a->header, 4);
  if (width > uint32_t(limits.maxDimension) || height > uint32_t(limits.maxDimension) ||
      uint64_t(width) * height > limits.maxFramePixels)
    return std::nullopt;
  const size_t n = std::min(a->frames.size(), size_t(std::max(maxFrames, 1)));
  QImage canvas(int(width), int(height), QImage::Format_ARGB32_Premultiplied);
  if (canvas.isNull()) return std::nullopt;
  canvas.fill(Qt::transparent);
  ImageFrames out;
  uint64_t total = 0;
  for (size_t i = 0; i < n; ++i) {
    const Frame& f = a->frames[i];
    total += uint64_t(width) * height;
    if (total > limits.maxTotalPixels) break;
    QImage piece = decodeFrame(*a, f);
    // A frame that does not decode leaves the animation unsound: the still image stands.
    if (piece.isNull()) return std::nullopt;
    const int x = int(f.x), y = int(f.y);
    QImage saved;
    Dispose dispose = f.dispose;
    if (dispose == Dispose::previous && i == 0) dispose = Dispose::background;
    if (dispose == Dispose::previous) saved = canvas.copy(x, y, piece.width(), piece.height());
    if (f.blend == Blend::source) {
      replaceRegion(canvas, piece, x, y);
    } else {
      QPainter p(&canvas);
      p.setCompositionMode(QPainter::CompositionMode_SourceOver);
      p.drawImage(x, y, piece);
    }
    out.frames.push_back(std::make_shared<const QImage>(canvas.copy()));
    out.delays.push_back(double(f.delayNum) / (f.delayDen == 0 ? 100.0 : double(f.delayDen)));
    if (dispose == Dispose::background) {
      QImage clear(piece.size(), QImage::Format_ARGB32_Premultiplied);
      clear.fill(Qt::transparent);
      replaceRegion(canvas, clear, x, y);
    } else if (dispose == Dispose::previous) {
      replaceRegion(canvas, saved, x, y);
    }
  }
  if (out.frames.empty()) return std::nullopt;
  return out;
}

namespace {

std::optional<std::string> stillPng(const QImage& image) {
  if (image.isNull()) return std::nullopt;
  QByteArray bytes;
  QBuffer buffer(&bytes);
  if (!buffer.open(QIODevice::WriteOnly)) return std::nullopt;
  QImageWriter writer(&buffer, "png");
  if (!writer.write(image)) return std::nullopt;
  return bytes.toStdString();
}

// A delay in seconds as the frame control's fraction, to the millisecond where it fits.
std::pair<uint16_t, uint16_t> delayFraction(double seconds) {
  if (!std::isfinite(seconds) || seconds <= 0) return {0, 100};
  for (uint16_t den : {uint16_t(1000), uint16_t(100), uint16_t(10), uint16_t(1)}) {
    double num = std::round(seconds * den);
    if (num <= 65535) return {uint16_t(num), den};
  }
  return {65535, 1};
}

}  // namespace

std::optional<std::string> encode(const std::vector<QImage>& frames, const std::vector<double>& delays) {
  const size_t n = std::min(frames.size(), delays.size());
  if (n == 0 || frames[0].isNull()) return std::nullopt;
  if (n == 1) return stillPng(frames[0]);
  const QSize size = frames[0].size();
  std::string header;
  std::vector<Chunk> shared;
  std::vector<std::string> streams;  // each frame's PNG, kept alive for its chunks' views
  std::vector<std::vector<std::string_view>> data;
  for (size_t i = 0; i < n; ++i) {
    if (frames[i].isNull()) return std::nullopt;
    // Every frame shares one pixel format: 8-bit RGBA at the canvas size.
    QImage frame = frames[i].convertToFormat(QImage::Format_ARGB32);
    if (frame.size() != size) {
      QImage placed(size, QImage::Format_ARGB32);
      placed.fill(Qt::transparent);
      QPainter p(&placed);
      p.setCompositionMode(QPainter::CompositionMode_Source);
      p.drawImage(0, 0, frame);
      p.end();
      frame = placed;
    }
    auto png = stillPng(frame);
    if (!png) return std::nullopt;
    streams.push_back(std::move(*png));
    auto list = chunks(streams.back());
    if (!list || list->empty() || list->front().type != "IHDR") return std::nullopt;
    if (i == 0) {
      header = std::string(list->front().data);
    } else if (list->front().data != header) {
      return std::nullopt;
    }
    data.emplace_back();
    bool seenData = false;
    for (const Chunk& c : *list) {
      if (c.type == "IDAT") {
        seenData = true;
        data.back().push_back(c.data);
      } else if (i == 0 && !seenData && c.type != "IHDR") {
        shared.push_back(c);
      }
    }
    if (data.back().empty()) return std::nullopt;
  }
  std::string out(kSignature, sizeof kSignature);
  putChunk(out, "IHDR", header);
  std::string actl;
  put32(actl, uint32_t(n));
  put32(actl, 0);  // loops forever
  putChunk(out, "acTL", actl);
  for (const Chunk& c : shared) putChunk(out, c.type, c.data);
  uint32_t sequence = 0;
  for (size_t i = 0; i < n; ++i) {
    std::string fctl;
    put32(fctl, sequence++);
    put32(fctl, uint32_t(size.width()));
    put32(fctl, uint32_t(size.height()));
    put32(fctl, 0);
    put32(fctl, 0);
    auto [num, den] = delayFraction(delays[i]);
    put16(fctl, num);
    put16(fctl, den);
    fctl.push_back(char(Dispose::none));
    fctl.push_back(char(Blend::source));
    putChunk(out, "fcTL", fctl);
    for (std::string_view d : data[i]) {
      if (i == 0) {
        putChunk(out, "IDAT", d);
      } else {
        std::string fdat;
        put32(fdat, sequence++);
        fdat.append(d);
        putChunk(out, "fdAT", fdat);
      }
    }
  }
  putChunk(out, "IEND", {});
  return out;
}

}  // namespace zavo::ui::apng
