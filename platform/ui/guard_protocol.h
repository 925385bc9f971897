#pragma once

// What the picture guard and its caller say to each other: once started, the guard says it is
// ready; then a request (what to do, one number, the limits, the request's own number, the
// picture's bytes) and an answer carrying that number and its length, then its fields.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "platform/ui/image.h"

namespace zavo::ui::guard {

inline constexpr const char* kProgramName = "zavo-picture-guard";
inline constexpr uint32_t kMagic = 0x5a504732;  // "ZPG2"
// Said once by a guard whose filters are set: until then nothing it does comes of a picture.
inline constexpr uint32_t kReady = 0x5a504752;  // "ZPGR"

enum class Op : uint8_t { frames = 1, still, count, probe, check };

struct Request {
  Op op = Op::frames;
  int32_t param = 0;
  ImageLimits limits;
  uint64_t length = 0;  // the bytes follow
  uint32_t number = 0;  // the answer says it again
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
  bool done() const { return at_ == in_.size(); }

 private:
  const std::string& in_;
  size_t at_ = 0;
};

inline constexpr size_t kHeaderBytes = 4 + 1 + 4 + 8 + 4 + 8 + 8 + 8 + 4;
// An answer's number and length, then the answer.
inline constexpr size_t kAnswerHeaderBytes = 4 + 8;

inline std::string header(const Request& r) {
  Writer w;
  w.put(kMagic), w.put(uint8_t(r.op)), w.put(r.param), w.put(r.limits.maxFileBytes);
  w.put(int32_t(r.limits.maxDimension)), w.put(r.limits.maxFramePixels), w.put(r.limits.maxTotalPixels);
  w.put(r.length), w.put(r.number);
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
      !r.get(&out.length) || !r.get(&out.number) || op < 1 || op > 5 || out.length > out.limits.maxFileBytes) {
    return std::nullopt;
  }
  out.op = Op(op);
  out.limits.maxDimension = dimension;
  return out;
}

inline std::string answerHeader(uint32_t number, uint64_t length) {
  Writer w;
  w.put(number), w.put(length);
  return w.out;
}

inline constexpr size_t kFramesHead = 4 + 1, kFrameHead = 4 + 4 + 8, kProbeMost = 1 + 4 + 4 + 4 + 4 + 64;

// The frames an answer to `r` may hold, and the largest side of each.
inline uint64_t framesAllowed(const Request& r) { return r.op == Op::still ? 1 : uint64_t(std::max(r.param, 1)); }
inline int sideAllowed(const Request& r) {
  return r.op == Op::still ? std::min(r.param, r.limits.maxDimension) : r.limits.maxDimension;
}

// The most an answer to `r` can take: every frame and pixel the request allows. A guard that
// says more is not read.
inline uint64_t maxAnswer(const Request& r) {
  switch (r.op) {
    case Op::frames:
    case Op::still: {
      const uint64_t side = uint64_t(std::max(sideAllowed(r), 0));
      const uint64_t n = framesAllowed(r);
      // A still is one frame, held to its side, not to the frames' total.
      const uint64_t total = r.op == Op::still ? r.limits.maxFramePixels : r.limits.maxTotalPixels;
      const uint64_t pixels = std::min({total, n * r.limits.maxFramePixels, n * side * side});
      return kFramesHead + n * kFrameHead + 4 * pixels;
    }
    case Op::count:
    case Op::check:
      return 4;
    case Op::probe:
      return kProbeMost;
  }
  return 0;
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

// The frames of an answer to `r`, field by field from `read` (which fills the bytes asked or
// fails): each frame's size is held to what the request allows before its pixels are taken.
// False when the answer breaks the request (the guard is then not trusted further); `out` is
// left empty for a picture the guard refused.
template <typename Read>
bool readFrames(const Request& r, Read&& read, std::optional<ImageFrames>* out) {
  uint32_t n = 0;
  uint8_t cut = 0;
  if (!read(&n, sizeof n) || !read(&cut, sizeof cut) || n > framesAllowed(r) || cut > 1) return false;
  if (n == 0) return true;
  const int side = sideAllowed(r);
  ImageFrames frames;
  frames.cut = cut != 0;
  uint64_t total = 0;
  for (uint32_t i = 0; i < n; ++i) {
    int32_t w = 0, h = 0;
    double delay = 0;
    if (!read(&w, sizeof w) || !read(&h, sizeof h) || !read(&delay, sizeof delay)) return false;
    if (w <= 0 || h <= 0 || w > side || h > side || !std::isfinite(delay)) return false;
    const uint64_t pixels = uint64_t(w) * uint64_t(h);
    total += pixels;
    if (pixels > r.limits.maxFramePixels || (r.op == Op::frames && total > r.limits.maxTotalPixels)) return false;
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull() || uint64_t(image.sizeInBytes()) != pixels * 4) return false;
    if (!read(image.bits(), size_t(pixels) * 4)) return false;
    frames.frames.push_back(std::make_shared<const QImage>(std::move(image)));
    frames.delays.push_back(delay);
  }
  *out = std::move(frames);
  return true;
}

inline std::string countAnswer(int32_t n) {
  Writer w;
  w.put(n);
  return w.out;
}

// A count, or nothing when the answer is not one.
inline std::optional<int> readCount(const std::string& answer) {
  Reader r(answer);
  int32_t n = 0;
  if (!r.get(&n) || !r.done() || n < 0) return std::nullopt;
  return n;
}

inline std::string probeAnswer(const PictureProbe& p) {
  Writer w;
  w.put(uint8_t(p.readable)), w.put(int32_t(p.frameCount)), w.put(int32_t(p.width)), w.put(int32_t(p.height));
  w.put(uint32_t(p.format.size()));
  w.out += p.format;
  return w.out;
}

inline std::optional<PictureProbe> readProbe(const std::string& answer) {
  Reader r(answer);
  PictureProbe p;
  uint8_t readable = 0;
  int32_t count = 0, w = 0, h = 0;
  uint32_t length = 0;
  const char* format = nullptr;
  if (!r.get(&readable) || !r.get(&count) || !r.get(&w) || !r.get(&h) || !r.get(&length) || length > 64 ||
      !(format = r.take(length)) || !r.done())
    return std::nullopt;
  p.readable = readable != 0;
  p.frameCount = count, p.width = w, p.height = h;
  p.format.assign(format, length);
  return p;
}

}  // namespace zavo::ui::guard
