#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/stat.h>

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "platform/ui/image.h"
#include "platform/ui/image_inplace.h"
#include "tests/fixtures/pictures/svg_pictures.h"

namespace zavo::ui {
namespace {

std::string encoded(const QImage& image, const char* format) {
  QByteArray bytes;
  QBuffer out(&bytes);
  out.open(QIODevice::WriteOnly);
  EXPECT_TRUE(image.save(&out, format));
  return bytes.toStdString();
}

QImage filled(int w, int h, QImage::Format format) {
  QImage image(w, h, format);
  image.fill(QColor(10, 200, 30, 200));
  return image;
}

void le16(std::string& s, int v) {
  s += char(v & 255);
  s += char((v >> 8) & 255);
}

// An icon whose directory says 16 x 16 around a PNG of any size: the frame decodes as large as
// the PNG, whatever the header said.
std::string iconAround(const std::string& png) {
  std::string ico;
  le16(ico, 0), le16(ico, 1), le16(ico, 1);
  ico += std::string("\x10\x10\x00\x00", 4);
  le16(ico, 1), le16(ico, 32);
  le16(ico, int(png.size() & 0xffff)), le16(ico, int(png.size() >> 16));
  le16(ico, 22), le16(ico, 0);
  return ico + png;
}

// The most memory the process held while `run` ran, past what it held before (kilobytes).
long peakKiBDuring(const std::function<void()>& run) {
  auto hwm = [] {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1L;
  };
  malloc_trim(0);  // memory freed before is given back, so what the run touches shows
  std::ofstream("/proc/self/clear_refs") << "5";  // the high-water mark starts again from now
  const long before = hwm();
  run();
  return hwm() - before;
}

// What a picture costs is counted in pixels: a frame inside the limits decodes at any depth,
// one past them is never decoded, and a large one scaled down is decoded near the scaled size
// (the guard's own decoding, run here where its memory can be measured).
TEST(ImageLimits, BudgetInPixelsAtAnyDepth) {
  const std::string jpeg = encoded(filled(2048, 2048, QImage::Format_RGB32), "JPEG");
  ImageLimits fewPixels;
  fewPixels.maxTotalPixels = 1000;
  ImageLimits smallFrames;
  smallFrames.maxFramePixels = 64 * 64;
  struct Row {
    const char* name;
    std::string bytes;
    ImageLimits limits;
    int stillSide;  // 0: read as frames
    QSize decoded;  // empty: refused
    long maxPeakKiB;  // 0: not measured
  };
  const Row rows[] = {
      {"a 3000² RGBA16 PNG", encoded(filled(3000, 3000, QImage::Format_RGBA64), "PNG"), {}, 0, {3000, 3000}, 0},
      {"a 3000² RGBA16 PNG, still", encoded(filled(3000, 3000, QImage::Format_RGBA64), "PNG"), {}, 4096, {3000, 3000}, 0},
      {"a 3000² RGBA8 PNG", encoded(filled(3000, 3000, QImage::Format_ARGB32), "PNG"), {}, 0, {3000, 3000}, 0},
      {"past the total pixels: never decoded", jpeg, fewPixels, 0, {}, 4096},
      {"a frame larger than its header: stopped as it is allocated", iconAround(encoded(filled(2048, 2048, QImage::Format_ARGB32), "PNG")), smallFrames, 0, {}, 4096},
      {"a frame larger than its header, still", iconAround(encoded(filled(2048, 2048, QImage::Format_ARGB32), "PNG")), smallFrames, 64, {}, 4096},
      {"a frame past the side limit after decode", iconAround(encoded(filled(9000, 1, QImage::Format_ARGB32), "PNG")), {}, 0, {}, 0},
      {"a large picture scaled down while decoding", jpeg, {}, 64, {64, 64}, 4096},
  };
  // The readers are loaded once, before anything is measured.
  (void)inplace::decodeStill(jpeg, 8), (void)inplace::decodeImageFrames(iconAround(encoded(filled(4, 4, QImage::Format_ARGB32), "PNG")), 1);
  for (const auto& row : rows) {
    QSize decoded;
    const long peak = peakKiBDuring([&] {
      if (row.stillSide > 0) {
        decoded = inplace::decodeStill(row.bytes, row.stillSide, row.limits).size();
      } else if (auto frames = inplace::decodeImageFrames(row.bytes, 1, row.limits)) {
        decoded = frames->frames.at(0)->size();
      }
    });
    EXPECT_EQ(decoded.isEmpty() ? QSize() : decoded, row.decoded) << row.name;
    if (row.maxPeakKiB > 0) EXPECT_LT(peak, row.maxPeakKiB) << row.name;
  }
  // From a file too, however other reads set their own limits meanwhile, and while one holds
  // a small limit for long: the deep reads wait their turn instead of reading under it.
  std::atomic<bool> done = false, holding = false;
  std::thread others([&] {
    const std::string small = encoded(filled(8, 8, QImage::Format_ARGB32), "JPEG");
    while (!done) (void)inplace::decodeStill(small, 4, smallFrames);
  });
  std::thread holder([&] {
    while (!done) {
      {
        ReadAllocationLimit small(1);
        holding = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  while (!holding) std::this_thread::yield();
  for (int i = 0; i < 4; ++i) {
    auto frames = inplace::decodeImageFrames(rows[0].bytes, 1);
    EXPECT_EQ(frames ? frames->frames.at(0)->size() : QSize(), QSize(3000, 3000)) << "read " << i;
  }
  done = true;
  others.join();
  holder.join();
  EXPECT_EQ(inplace::frameCount(rows[0].bytes), 1);
  // A read outside the gate afterwards is not held to the limit the last gated one needed.
  {
    pictures::CallBound bound(pictures::kCallBound, "a read through the guard after the gated ones");
    EXPECT_FALSE(decodeStill(encoded(filled(8, 8, QImage::Format_ARGB32), "PNG"), 4, smallFrames).isNull());
  }
  QByteArray plain = QByteArray::fromStdString(encoded(filled(4096, 4096, QImage::Format_ARGB32), "PNG"));
  QBuffer buffer(&plain);
  QImageReader reader(&buffer);
  EXPECT_EQ(reader.read().size(), QSize(4096, 4096));
}

// An SVG of `paths` stroked lines across a canvas of `side`, with `uses` of a group of them.
std::string strokes(int side, int paths, int uses = 0) {
  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"" +
                    std::to_string(side) + "\" height=\"" + std::to_string(side) + "\"><g id=\"g\">";
  for (int i = 0; i < paths; ++i) {
    const int a = (i * 7919) % side, b = (i * 104729) % side;
    svg += "<path d=\"M" + std::to_string(a) + " 0L" + std::to_string(b) + " " + std::to_string(side) +
           "\" stroke=\"#123\" stroke-width=\"30\"/>";
  }
  svg += "</g>";
  for (int i = 0; i < uses; ++i) svg += "<use xlink:href=\"#g\"/>";
  return svg + "</svg>";
}

// An illustration as drawing programs save one: `paths` filled shapes of eight curves each,
// outlined `strokeWidth` wide (0: not outlined).
std::string illustration(int side, int paths, double strokeWidth) {
  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(side) + "\" height=\"" +
                    std::to_string(side) + "\">";
  const std::string outline =
      strokeWidth > 0 ? " stroke=\"#234\" stroke-width=\"" + std::to_string(strokeWidth) + "\"/>" : "/>";
  for (int i = 0; i < paths; ++i) {
    const int x = (i * 7919) % (side - 40), y = (i * 104729) % (side - 40);
    std::string d = "M" + std::to_string(x) + " " + std::to_string(y);
    for (int k = 0; k < 8; ++k) d += "c4 -6 10 -6 12 " + std::to_string(k % 2 ? 3 : -1);
    svg += "<path d=\"" + d + "z\" fill=\"#c84\"" + outline;
  }
  return svg + "</svg>";
}

// Pictures from outside are read and drawn by the guard: ordinary ones at the size they are
// drawn, through every call, and a batch in one process.
TEST(PictureGuard, OrdinaryPicturesAreDrawnAtTheirSize) {
  QTemporaryDir dir;
  struct Row {
    const char* name;
    std::string bytes;
    QSize frame, still;  // as read, and as a still at most 64 wide
  };
  const Row rows[] = {
      {"an icon of 50 paths", strokes(512, 50), {512, 512}, {64, 64}},
      {"an icon with a view box, dashes, a style sheet and uses", pictures::ordinarySvg(), {256, 256}, {64, 64}},
      {"an icon measured by its shapes", pictures::ordinarySizelessSvg(), {22, 22}, {22, 22}},
      {"an illustration of 1,500 filled shapes at 1024²", illustration(1024, 1500, 0), {1024, 1024}, {64, 64}},
      {"an illustration of 600 outlined shapes at 1024²", illustration(1024, 600, 1.5), {1024, 1024}, {64, 64}},
      {"a picture carried inside", pictures::withImage(pictures::dataUrl("image/png", encoded(filled(4, 4, QImage::Format_ARGB32), "PNG"))), {64, 64}, {64, 64}},
      {"a 3000×2000 JPEG", encoded(filled(3000, 2000, QImage::Format_RGB32), "JPEG"), {3000, 2000}, {64, 42}},
      {"a picture past the frame limit, drawn smaller", std::string(pictures::kSvgOpen) + " width=\"9000\" height=\"9000\"/>", {}, {64, 64}},
  };
  PictureBatch batch;
  for (const auto& row : rows) {
    pictures::CallBound bound(pictures::kCallBound, row.name);
    auto frames = decodeImageFrames(row.bytes, 1);
    EXPECT_EQ(frames ? frames->frames.at(0)->size() : QSize(), row.frame) << row.name;
    EXPECT_EQ(decodeStill(row.bytes, 64).size(), row.still) << row.name;
    const std::string file = (dir.path() + "/picked").toStdString();
    std::ofstream(file, std::ios::binary | std::ios::trunc) << row.bytes;
    EXPECT_EQ(readImageFrames(file, 1).has_value(), !row.frame.isEmpty()) << row.name;
    EXPECT_EQ(imageFrameCount(file), row.frame.isEmpty() ? 0 : 1) << row.name;
  }
  EXPECT_EQ(batch.processesStarted(), 1);
  // The pixels come back as drawn.
  const QImage still = decodeStill(encoded(filled(8, 8, QImage::Format_ARGB32), "PNG"), 8);
  EXPECT_EQ(still.pixel(3, 3), drawable(filled(1, 1, QImage::Format_ARGB32)).pixel(0, 0));
  EXPECT_EQ(still.format(), QImage::Format_ARGB32_Premultiplied);
}

// A picture that would crash, hang or read without end is refused within the guard's limits,
// the calling process untouched, and what it names is never followed; the batch it was in goes
// on in another process.
TEST(PictureGuard, HostilePicturesAreRefusedWithinTheLimits) {
  QTemporaryDir dir;
  PictureBatch batch;
  for (const auto& row : pictures::hostilePictures(dir.path().toStdString())) {
    pictures::CallBound bound(pictures::kCallBound, row.name);
    const std::string file = (dir.path() + "/picked.svg").toStdString();
    std::ofstream(file, std::ios::binary | std::ios::trunc) << row.svg;
    const QImage still = decodeStill(row.svg, 2048);
    const auto frames = readImageFrames(file, 1);
    // Refused, or drawn at its own size without what it names or carries past the limits.
    EXPECT_EQ(still.isNull() ? QSize() : still.size(), row.refused ? QSize() : QSize(row.side, row.side)) << row.name;
    EXPECT_EQ(frames ? frames->frames.size() : 0u, row.refused ? 0u : 1u) << row.name;
    if (frames && !frames->frames.empty()) EXPECT_EQ(frames->frames[0]->size(), QSize(row.side, row.side)) << row.name;
  }
  // Named files are not read: the red sheet is not applied, the blue square drawn as it is.
  const QImage named = decodeStill(pictures::sheetNamingAFile(dir.path().toStdString()), 64);
  EXPECT_TRUE(named.isNull() || named.pixel(32, 32) == qRgb(0, 0, 255)) << std::hex << named.pixel(32, 32);
  // Nor are the pictures it names: drawn without them.
  const std::string pipe = (dir.path() + "/pipe").toStdString(), red = (dir.path() + "/red.png").toStdString();
  ASSERT_TRUE(filled(64, 64, QImage::Format_ARGB32).save(QString::fromStdString(red)));
  for (const std::string& href : {pipe, "file://" + pipe, red, "file://" + red}) {
    pictures::CallBound bound(pictures::kCallBound, href);
    const QImage drawn = decodeStill(pictures::withImage(href), 64);
    EXPECT_EQ(drawn.size(), QSize(64, 64)) << href;
    EXPECT_EQ(drawn.pixel(32, 32), 0u) << href;
  }
  // A pipe picked as the picture itself is never read.
  {
    pictures::CallBound bound(pictures::kCallBound, "a pipe picked");
    EXPECT_FALSE(readImageFrames(pipe, 1));
    EXPECT_EQ(imageFrameCount(pipe), 0);
  }
  const int before = batch.processesStarted();
  EXPECT_EQ(decodeStill(pictures::ordinarySvg(), 64).size(), QSize(64, 64));
  EXPECT_LE(batch.processesStarted(), before + 1);
}

// Real pictures no one here wrote, fetched by the set-up: each drawn at the size it is shown,
// a wallpaper at the still's 2048 whatever its own size, and a sample of a large icon set.
TEST(PictureGuardMiddleRoad, RealPicturesAreDrawnAtTheirDrawnSize) {
  const std::filesystem::path dir = ZAVO_MIDDLE_ROAD_PICTURES;
  ASSERT_TRUE(std::filesystem::is_directory(dir / "icons")) << dir << " is missing: scripts/setup.sh fetches it";
  struct Row {
    std::string file;
    QSize own, still;  // as read, and as a still at most 2048 wide
  };
  std::vector<Row> rows = {
      {"kdesvn.svg", {512, 512}, {512, 512}},
      {"flag-mt-4x3.svg", {640, 480}, {640, 480}},
      {"flag-mt-1x1.svg", {512, 512}, {512, 512}},
      {"moonlight-3840x2160.svg", {3840, 2160}, {2048, 1152}},
      {"plot-scatter.svg", {460, 345}, {460, 345}},
      {"plot-markers.svg", {460, 345}, {460, 345}},
      {"plot-pcolormesh.svg", {460, 345}, {460, 345}},
  };
  int icons = 0;
  for (const auto& icon : std::filesystem::directory_iterator(dir / "icons")) {
    rows.push_back({"icons/" + icon.path().filename().string(), {}, {}});
    ++icons;
  }
  EXPECT_GE(icons, 40);
  PictureBatch batch;
  for (const auto& row : rows) {
    pictures::CallBound bound(pictures::kCallBound, row.file);
    std::ifstream in(dir / row.file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const PictureProbe probe = probePicture(bytes);
    const QSize own = row.own.isEmpty() ? QSize(probe.width, probe.height) : row.own;
    EXPECT_EQ(QSize(probe.width, probe.height), own) << row.file;
    const QSize still = row.still.isEmpty() ? own : row.still;
    const QImage shown = decodeStill(bytes, 2048);
    EXPECT_EQ(shown.size(), still) << row.file;
    auto frames = readImageFrames(dir / row.file, 1);
    EXPECT_EQ(frames ? frames->frames.at(0)->size() : QSize(), own) << row.file;
    // Something was drawn: not every pixel is left clear.
    bool drawn = false;
    for (int y = 0; y < shown.height() && !drawn; y += 3)
      for (int x = 0; x < shown.width() && !drawn; x += 3) drawn = qAlpha(shown.pixel(x, y)) != 0;
    EXPECT_TRUE(drawn) << row.file;
  }
}

}  // namespace
}  // namespace zavo::ui
