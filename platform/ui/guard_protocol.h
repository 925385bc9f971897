#pragma once

// What the picture guard and its caller say to each other: a request (what to do, one number,
// the limits, the picture's bytes) and an answer of a length told first.
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "platform/ui/image.h"

namespace zavo::ui::guard {

inline constexpr const char* kProgramName = "zavo-picture-guard";
inline constexpr uint32_t kMagic = 0x5a504731;  // "ZPG1"

enum class Op : uint8_t { frames = 1, still, count, probe, check };

struct Request {
  Op op = Op::frames;
  int32_t param = 0;
  ImageLimits limits;
  uint64_t length = 0;  // the bytes follow
};

// Fixed-size fields, in the order written.
class Writer {
 public:
  template <typename T>
  void put(T v) {
    out.append(reinterpret_cast<const char*>(&v), sizeof v);
  }
  std::string out;
};

class Reader {
 public:
  explicit Reader(const std::string& in) : in_(in) {}
  template <typename T>
  bool get(T* v) {
    if (in_.size() - at_ < sizeof *v) return false;
    std::memcpy(v, in_.data() + at_, sizeof *v);
    at_ += sizeof *v;
    return true;
  }
  // The next `n` bytes, or nothing when fewer are left.
  const char* take(size_t n) {
    if (in_.size() - at_ < n) return nullptr;
    const char* p = in_.data() + at_;
    at_ += n;
    return p;
  }

 private:
  const std::string& in_;
  size_t at_ = 0;
};

inline constexpr size_t kHeaderBytes = 4 + 1 + 4 + 8 + 4 + 8 + 8 + 8;

inline std::string header(const Request& r) {
  Writer w;
  w.put(kMagic), w.put(uint8_t(r.op)), w.put(r.param), w.put(r.limits.maxFileBytes);
  w.put(int32_t(r.limits.maxDimension)), w.put(r.limits.maxFramePixels), w.put(r.limits.maxTotalPixels);
  w.put(r.length);
  return w.out;
}

inline std::optional<Request> readHeader(const std::string& bytes) {
  Reader r(bytes);
  Request out;
  uint32_t magic = 0;
  uint8_t op = 0;
  int32_t dimension = 0;
  if (!r.get(&magic) || magic != kMagic || !r.get(&op) || !r.get(&out.param) || !r.get(&out.limits.maxFileBytes) ||
      !r.get(&dimension) || !r.get(&out.limits.maxFramePixels) || !r.get(&out.limits.maxTotalPixels) ||
      !r.get(&out.length) || op < 1 || op > 5 || out.length > out.limits.maxFileBytes) {
    return std::nullopt;
  }
  out.op = Op(op);
  out.limits.maxDimension = dimension;
  return out;
}

inline std::string request(Op op, int param, const ImageLimits& limits, const std::string& bytes) {
  return header({op, param, limits, bytes.size()}) + bytes;
}

// The most an answer within `limits` can take: every pixel the limits allow, and a little more.
inline uint64_t maxAnswer(const ImageLimits& limits) {
  return 4 * (limits.maxTotalPixels + limits.maxFramePixels) + (1u << 20);
}

// Frames: their number, whether some were cut, then each one's size, delay and premultiplied
// 32-bit pixels, row after row.
inline std::string framesAnswer(const ImageFrames* frames) {
  Writer w;
  const uint32_t n = frames ? uint32_t(frames->frames.size()) : 0;
  w.put(n), w.put(uint8_t(frames && frames->cut));
  for (uint32_t i = 0; i < n; ++i) {
    const QImage image = drawable(*frames->frames[i]);
    w.put(int32_t(image.width())), w.put(int32_t(image.height())), w.put(frames->delays[i]);
    for (int y = 0; y < image.height(); ++y)
      w.out.append(reinterpret_cast<const char*>(image.constScanLine(y)), size_t(image.width()) * 4);
  }
  return w.out;
}

inline std::optional<ImageFrames> readFrames(const std::string& answer) {
  Reader r(answer);
  uint32_t n = 0;
  uint8_t cut = 0;
  if (!r.get(&n) || !r.get(&cut) || n == 0) return std::nullopt;
  ImageFrames out;
  out.cut = cut != 0;
  for (uint32_t i = 0; i < n; ++i) {
    int32_t w = 0, h = 0;
    double delay = 0;
    if (!r.get(&w) || !r.get(&h) || !r.get(&delay) || w <= 0 || h <= 0) return std::nullopt;
    const char* pixels = r.take(size_t(w) * size_t(h) * 4);
    if (!pixels) return std::nullopt;
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) return std::nullopt;
    for (int y = 0; y < h; ++y) std::memcpy(image.scanLine(y), pixels + size_t(y) * size_t(w) * 4, size_t(w) * 4);
    out.frames.push_back(std::make_shared<const QImage>(std::move(image)));
    out.delays.push_back(delay);
  }
  return out;
}

inline std::string countAnswer(int32_t n) {
  Writer w;
  w.put(n);
  return w.out;
}

inline int readCount(const std::string& answer) {
  Reader r(answer);
  int32_t n = 0;
  return r.get(&n) ? n : 0;
}

inline std::string probeAnswer(const PictureProbe& p) {
  Writer w;
  w.put(uint8_t(p.readable)), w.put(int32_t(p.frameCount)), w.put(int32_t(p.width)), w.put(int32_t(p.height));
  w.put(uint32_t(p.format.size()));
  w.out += p.format;
  return w.out;
}

inline PictureProbe readProbe(const std::string& answer) {
  Reader r(answer);
  PictureProbe p;
  uint8_t readable = 0;
  int32_t count = 0, w = 0, h = 0;
  uint32_t length = 0;
  const char* format = nullptr;
  if (!r.get(&readable) || !r.get(&count) || !r.get(&w) || !r.get(&h) || !r.get(&length) || length > 64 ||
      !(format = r.take(length)))
    return {};
  p.readable = readable != 0;
  p.frameCount = count, p.width = w, p.height = h;
  p.format.assign(format, length);
  return p;
}

}  // namespace zavo::ui::guard
