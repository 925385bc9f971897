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
// one past them is never decoded, and a large one scaled down is decoded near the scaled size.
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
  (void)decodeStill(jpeg, 8), (void)decodeImageFrames(iconAround(encoded(filled(4, 4, QImage::Format_ARGB32), "PNG")), 1);
  for (const auto& row : rows) {
    QSize decoded;
    const long peak = peakKiBDuring([&] {
      if (row.stillSide > 0) {
        decoded = decodeStill(row.bytes, row.stillSide, row.limits).size();
      } else if (auto frames = decodeImageFrames(row.bytes, 1, row.limits)) {
        decoded = frames->frames.at(0)->size();
      }
    });
    EXPECT_EQ(decoded.isEmpty() ? QSize() : decoded, row.decoded) << row.name;
    if (row.maxPeakKiB > 0) EXPECT_LT(peak, row.maxPeakKiB) << row.name;
  }
  // From a file too, however other reads set their own limits meanwhile, and while one holds
  // a small limit for long: the deep reads wait their turn instead of reading under it.
  QTemporaryDir dir;
  const std::string deep = (dir.path() + "/deep.png").toStdString();
  std::ofstream(deep, std::ios::binary) << rows[0].bytes;
  std::atomic<bool> done = false, holding = false;
  std::thread others([&] {
    const std::string small = encoded(filled(8, 8, QImage::Format_ARGB32), "JPEG");
    while (!done) (void)decodeStill(small, 4, smallFrames);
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
    auto frames = readImageFrames(deep, 1);
    EXPECT_EQ(frames ? frames->frames.at(0)->size() : QSize(), QSize(3000, 3000)) << "read " << i;
  }
  done = true;
  others.join();
  holder.join();
  EXPECT_EQ(imageFrameCount(deep), 1);
  // A read outside the gate afterwards is not held to the limit the last gated one needed.
  EXPECT_FALSE(decodeStill(encoded(filled(8, 8, QImage::Format_ARGB32), "PNG"), 4, smallFrames).isNull());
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

// A vector picture is drawn only within a budget of what its shapes, strokes and dashes cost at
// its size, and measured only when that is quick: past either, it is refused before Qt walks
// it (a draw cannot be stopped once it runs), from memory and as a picked file alike.
TEST(ImageLimits, VectorDrawHasABudget) {
  std::string cycle = strokes(256, 1);
  cycle.replace(cycle.find("</g>"), 4, "<use xlink:href=\"#g\"/></g>");
  // Qt follows "xlink:href" whatever namespace the prefix is bound to.
  std::string elsewhere = pictures::sizelessNestedSvg(9, 10);
  elsewhere.replace(elsewhere.find("http://www.w3.org/1999/xlink"), 28, "urn:elsewhere");
  const auto withImage = [](const std::string& href) {
    return std::string(pictures::kSvgOpen) + " width=\"64\" height=\"64\"><image width=\"64\" height=\"64\" xlink:href=\"" +
           href + "\"/></svg>";
  };
  // A view box of a thousandth, in lengths with units as Qt reads them: a hair-thin stroke
  // comes out 300 pixels wide.
  std::string zigzag = "M0 0";
  for (int i = 0; i < 2000; ++i) zigzag += (i % 2 ? "L0.001 " : "L0 ") + std::to_string((i % 100) * 1e-5);
  const std::string tinyBox = std::string(pictures::kSvgOpen) +
                              " width=\"1024\" height=\"1024\" viewBox=\"0 0 0.001px 0.001\"><path d=\"" + zigzag +
                              "\" fill=\"none\" stroke=\"#000\" stroke-width=\"0.0003\"/></svg>";
  // Qt passes over a command given no numbers and draws on.
  std::string skipped = pictures::thickStrokeSvg(2000, true);
  skipped.replace(skipped.find("M0 0"), 4, "M0 0v?");
  QTemporaryDir dir;
  const std::string pipe = (dir.path() + "/pipe").toStdString();
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  struct Row {
    const char* name;
    std::string svg;
    QSize decoded;  // empty: refused
  };
  const Row rows[] = {
      {"an icon of 50 paths", strokes(512, 50), {512, 512}},
      {"an icon with a view box, dashes, a style sheet and uses", pictures::ordinarySvg(), {256, 256}},
      {"an icon measured by its shapes", pictures::ordinarySizelessSvg(), {22, 22}},
      {"an illustration of 1,500 filled shapes at 1024²", illustration(1024, 1500, 0), {1024, 1024}},
      {"an illustration of 600 outlined shapes at 1024²", illustration(1024, 600, 1.5), {1024, 1024}},
      {"1,000 stroked paths at 4096²", strokes(4096, 1000), {}},
      {"a group of 10 paths used 200 times", strokes(4096, 10, 200), {}},
      {"a use of its own group", cycle, {}},
      {"2,000 segments stroked 300 wide in dashes of 1", pictures::thickStrokeSvg(2000, true), {}},
      {"the same after commands given no numbers", skipped, {}},
      {"a hairline in a view box of a thousandth", tinyBox, {}},
      {"the same stroke without dashes", pictures::thickStrokeSvg(2000, false), {}},
      {"200 such segments in dashes", pictures::thickStrokeSvg(200, true), {}},
      {"no size, 10 uses 8 levels deep", pictures::sizelessNestedSvg(8, 10), {}},
      {"no size, 10 uses 9 levels deep", pictures::sizelessNestedSvg(9, 10), {}},
      {"the same with the prefix bound to another namespace", elsewhere, {}},
      {"a picture carried inside", withImage("data:image/png;base64," + QByteArray::fromStdString(encoded(filled(4, 4, QImage::Format_ARGB32), "PNG")).toBase64().toStdString()), {64, 64}},
      {"a picture that names a pipe, which never answers", withImage(pipe), {}},
      {"a picture that names a file", withImage("file://" + pipe), {}},
  };
  for (const auto& row : rows) {
    const auto start = std::chrono::steady_clock::now();
    auto frames = decodeImageFrames(row.svg, 1);
    EXPECT_EQ(frames ? frames->frames.at(0)->size() : QSize(), row.decoded) << row.name;
    EXPECT_EQ(decodeStill(row.svg, 64).isNull(), row.decoded.isEmpty()) << row.name;
    const std::string file = (dir.path() + "/picked.svg").toStdString();
    std::ofstream(file, std::ios::binary | std::ios::trunc) << row.svg;
    EXPECT_EQ(vectorDrawFits(std::filesystem::path(file)), !row.decoded.isEmpty()) << row.name;
    EXPECT_EQ(readImageFrames(file, 1).has_value(), !row.decoded.isEmpty()) << row.name;
    EXPECT_EQ(imageFrameCount(file), row.decoded.isEmpty() ? 0 : 1) << row.name;
    // A hang guard: unbounded, these took from half a minute to several.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << row.name;
  }
  // The 1.7 MB picture of 20,000 paths is refused before any drawing.
  const std::string heavy = (dir.path() + "/heavy.svg").toStdString();
  std::ofstream(heavy, std::ios::binary) << strokes(4096, 20000);
  EXPECT_FALSE(vectorDrawFits(std::filesystem::path(heavy)));
  EXPECT_FALSE(readImageFrames(heavy, 1));
}

}  // namespace
}  // namespace zavo::ui
