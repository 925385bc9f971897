#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <optional>
#include <vector>

#include "platform/ui/layer.h"

class QImageReader;

namespace zavo::ui {

// Limits checked before any pixel is decoded: skins come from downloaded themes.
struct ImageLimits {
  uint64_t maxFileBytes = 64ull << 20;
  int maxDimension = 8192;
  uint64_t maxFramePixels = 4096ull * 4096;
  // Pixels decoded over all frames of one file.
  uint64_t maxTotalPixels = 48ull << 20;
};

// Qt's decoders refuse any one allocation past a single limit shared by the whole process.
// While one of these is alive, reads on any thread decode under `megabytes`; one that needs
// another limit waits for those in flight to finish. Not to be nested on one thread.
class ReadAllocationLimit {
 public:
  explicit ReadAllocationLimit(int megabytes);
  ~ReadAllocationLimit();
  ReadAllocationLimit(const ReadAllocationLimit&) = delete;
  ReadAllocationLimit& operator=(const ReadAllocationLimit&) = delete;
};
// The limit for a frame of `pixels` at the depth the reader decodes it at (16-bit colour takes
// 8 bytes a pixel, most else 4).
int allocationLimitFor(QImageReader& reader, uint64_t pixels);
// Whether a decoded frame is within the limits, whatever its header said.
bool frameFits(const QImage& image, const ImageLimits& limits);

struct ImageFrames {
  std::vector<Image> frames;
  std::vector<double> delays;  // seconds, one per frame
  bool cut = false;            // frames within `maxFrames` left out by the pixel limits
};

// Pictures from outside the program are read and drawn by the picture guard, a process of ours
// that gets only the picture's bytes, can open no file, and runs under a memory cap and limits
// of CPU and wall time: a picture that runs past them, crashes or hangs the guard is refused
// like any unreadable one, and ends nothing else. The calls below wait for the guard (at most
// its wall limit), so none belongs on a main loop.
struct GuardLimits {
  uint64_t memoryBytes = 512ull << 20;  // address space past what the guard holds once started
  int cpuSeconds = 4;                   // per picture
  int wallSeconds = 10;                 // per picture, hangs included
};

// While one is alive, the guard calls of its thread share one guard process (a gallery page, a
// theme's pictures), started at the first and started again after a picture that ended it.
class PictureBatch {
 public:
  explicit PictureBatch(GuardLimits limits = {});
  ~PictureBatch();
  PictureBatch(const PictureBatch&) = delete;
  PictureBatch& operator=(const PictureBatch&) = delete;
  // How many guard processes this batch has started so far.
  int processesStarted() const;

  struct Guard;
  Guard& guard() { return *guard_; }

 private:
  std::unique_ptr<Guard> guard_;
  PictureBatch* outer_;
};

// The guard program: Contents/Helpers/zavo-picture-guard of the running program's bundle (the
// settings program's bundle lies in that folder), else the build's own.
std::filesystem::path pictureGuardProgram();
// Tests and tools: the program started as the guard from now on (empty: the one found above).
void usePictureGuardProgram(std::filesystem::path program);

// What the last guard started showed of the install: its program missing (or not to be run),
// or broken (it ended, or spoke another protocol, before it was ready for a picture). Either is
// logged once and refuses every picture; neither is the picture's fault.
enum class GuardFault { none, missing, broken };
GuardFault pictureGuardFault();
// Tests: the fault is forgotten and logged again when next met, as in a new process.
void resetPictureGuardFaultForTesting();
// Has a guard of its own draw a tiny picture: nothing when it does, else what is wrong, in the
// words the self-checks print.
std::optional<std::string> checkPictureGuard();

// Decodes up to `maxFrames` frames (at least one) of a PNG, JPEG, GIF, WebP or SVG file with
// each frame's delay as the reader reports it (negative when it reports none). Nothing when
// the file is missing, too large, or no frame decodes. An animated PNG gives its composited
// frames; one whose animation is unsound reads as its still default image.
std::optional<ImageFrames> readImageFrames(const std::filesystem::path& file, int maxFrames,
                                           const ImageLimits& limits = {});
// The same for a picture held in memory. Frames are those the format declares, and a reader
// that hands out the same page again is not read further; no frame is decoded past the limits.
std::optional<ImageFrames> decodeImageFrames(const std::string& bytes, int maxFrames,
                                             const ImageLimits& limits = {});
// The first frame of a picture held in memory, no larger than `maxSide` on either side: scaled
// down while decoding where the format can (a vector picture is drawn at that size, whatever
// size it gives itself), afterwards otherwise. A null image when the header is past the limits
// or nothing decodes.
QImage decodeStill(const std::string& bytes, int maxSide, const ImageLimits& limits = {});
// What a reader makes of a picture's header: its format, the frames it declares and its size.
struct PictureProbe {
  bool readable = false;
  std::string format;  // lower case
  int frameCount = 0;
  int width = 0, height = 0;
};
PictureProbe probePicture(const std::string& bytes);
// Whether the first `count` frames decode, each within the limits.
bool framesDecode(const std::string& bytes, int count, const ImageLimits& limits = {});
// A decoded picture in the one format everything draws (premultiplied 32-bit). Indices of a
// palette picture past its colour table come out transparent: drawn as they are, they would be
// read from past the table's end.
QImage drawable(QImage image);
// The number of frames the file holds (0 when it cannot be opened as an image).
int imageFrameCount(const std::filesystem::path& file, const ImageLimits& limits = {});

inline int pixelWidth(const Image& i) { return i ? i->width() : 0; }
inline int pixelHeight(const Image& i) { return i ? i->height() : 0; }

}  // namespace zavo::ui
