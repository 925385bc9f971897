#include <gtest/gtest.h>

#include <QBuffer>
#include <QImageWriter>
#include <QTemporaryDir>
#include <fstream>
#include <zlib.h>

#include "platform/ui/apng.h"

namespace zavo::ui {
namespace {

void put32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(char((v >> shift) & 0xff));
}

void chunk(std::string& out, const std::string& type, const std::string& data) {
  put32(out, uint32_t(data.size()));
  std::string body = type + data;
  out += body;
  put32(out, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
}

QImage filled(int w, int h, QColor c) {
  QImage img(w, h, QImage::Format_ARGB32);
  img.fill(c);
  return img;
}

// The image data of `img` written as 8-bit RGBA.
std::string idatOf(const QImage& img) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter(&buffer, "png").write(img.convertToFormat(QImage::Format_ARGB32));
  auto list = apng::chunks(std::string_view(bytes.data(), size_t(bytes.size())));
  std::string data;
  for (const auto& c : *list)
    if (c.type == "IDAT") data += c.data;
  return data;
}

struct HandFrame {
  QImage image;
  int x, y;
  uint16_t num, den;
  uint8_t dispose, blend;
};

// An animated PNG assembled chunk by chunk: the first frame is the default image.
std::string handMade(int w, int h, const std::vector<HandFrame>& frames) {
  std::string out("\x89PNG\r\n\x1a\n", 8);
  std::string ihdr;
  put32(ihdr, uint32_t(w));
  put32(ihdr, uint32_t(h));
  ihdr += std::string("\x08\x06\x00\x00\x00", 5);
  chunk(out, "IHDR", ihdr);
  std::string actl;
  put32(actl, uint32_t(frames.size()));
  put32(actl, 0);
  chunk(out, "acTL", actl);
  uint32_t seq = 0;
  for (size_t i = 0; i < frames.size(); ++i) {
    const HandFrame& f = frames[i];
    std::string fctl;
    put32(fctl, seq++);
    put32(fctl, uint32_t(f.image.width()));
    put32(fctl, uint32_t(f.image.height()));
    put32(fctl, uint32_t(f.x));
    put32(fctl, uint32_t(f.y));
    fctl += char(f.num >> 8);
    fctl += char(f.num & 0xff);
    fctl += char(f.den >> 8);
    fctl += char(f.den & 0xff);
    fctl += char(f.dispose);
    fctl += char(f.blend);
    chunk(out, "fcTL", fctl);
    if (i == 0) {
      chunk(out, "IDAT", idatOf(f.image));
    } else {
      std::string fdat;
      put32(fdat, seq++);
      chunk(out, "fdAT", fdat + idatOf(f.image));
    }
  }
  chunk(out, "IEND", "");
  return out;
}

bool hasChunk(const std::string& png, std::string_view type) {
  auto list = apng::chunks(png);
  if (!list) return false;
  for (const auto& c : *list)
    if (c.type == type) return true;
  return false;
}

QRgb at(const Image& img, int x, int y) { return img->convertToFormat(QImage::Format_ARGB32).pixel(x, y); }

std::filesystem::path writeFile(const QTemporaryDir& dir, const std::string& name, const std::string& bytes) {
  auto file = std::filesystem::path(dir.path().toStdString()) / name;
  std::ofstream(file, std::ios::binary) << bytes;
  return file;
}

TEST(AnimatedPng, OneFrameIsAPlainPngAndSeveralRoundTrip) {
  auto one = apng::encode({filled(3, 2, Qt::red)}, {0.1});
  ASSERT_TRUE(one);
  EXPECT_FALSE(hasChunk(*one, "acTL"));
  EXPECT_FALSE(hasChunk(*one, "fcTL"));

  QTemporaryDir dir;
  auto three = apng::encode({filled(3, 2, Qt::red), filled(3, 2, QColor(0, 0, 255, 128)), filled(3, 2, Qt::green)},
                            {0.1, 0.25, 0.05});
  ASSERT_TRUE(three);
  EXPECT_TRUE(hasChunk(*three, "acTL"));
  auto file = writeFile(dir, "three.png", *three);
  EXPECT_EQ(imageFrameCount(file), 3);
  auto back = readImageFrames(file, 240);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->frames.size(), 3u);
  EXPECT_EQ(back->delays, (std::vector<double>{0.1, 0.25, 0.05}));
  // Each frame replaces the last: the half-transparent blue does not show the red through.
  EXPECT_EQ(at(back->frames[0], 1, 1), qRgba(255, 0, 0, 255));
  EXPECT_EQ(qAlpha(at(back->frames[1], 1, 1)), 128);
  EXPECT_EQ(qRed(at(back->frames[1], 1, 1)), 0);
  EXPECT_EQ(at(back->frames[2], 2, 1), qRgba(0, 255, 0, 255));
  EXPECT_EQ(readImageFrames(file, 2)->frames.size(), 2u);
  EXPECT_EQ(readImageFrames(file, 0)->frames.size(), 1u);
  // Qt reads the same file as its first frame.
  EXPECT_EQ(QImage(QString::fromStdString(file.string())).pixel(0, 0), qRgba(255, 0, 0, 255));

  // Frames and delays go pairwise; a frame of another size sits on the first one's canvas.
  auto paired = apng::encode({filled(3, 2, Qt::red), filled(1, 1, Qt::blue), filled(3, 2, Qt::red)}, {0.1, 0.2});
  ASSERT_TRUE(paired);
  auto two = apng::decode(*paired, 240);
  ASSERT_TRUE(two);
  ASSERT_EQ(two->frames.size(), 2u);
  EXPECT_EQ(two->frames[1]->size(), QSize(3, 2));
  EXPECT_EQ(at(two->frames[1], 0, 0), qRgba(0, 0, 255, 255));
  EXPECT_EQ(qAlpha(at(two->frames[1], 2, 1)), 0);
  EXPECT_FALSE(apng::encode({filled(3, 2, Qt::red)}, {}));
  EXPECT_FALSE(apng::encode({}, {0.1}));
}

TEST(AnimatedPng, ComposesByDisposeAndBlend) {
  QImage patch = filled(2, 2, Qt::green);
  patch.setPixel(0, 0, qRgba(0, 0, 0, 0));
  const std::string png = handMade(4, 4, {
      {filled(4, 4, Qt::red), 0, 0, 1, 10, 0, 0},            // none, source
      {patch, 1, 1, 5, 0, 1, 1},                             // background, over
      {filled(1, 1, Qt::blue), 0, 0, 0, 100, 2, 0},          // previous, source
      {filled(1, 1, Qt::white), 3, 3, 30, 1000, 0, 1},       // none, over
      {filled(1, 1, QColor(0, 0, 0, 0)), 3, 3, 1, 1, 0, 0},  // none, source
  });
  auto a = apng::decode(png, 240);
  ASSERT_TRUE(a);
  ASSERT_EQ(a->frames.size(), 5u);
  EXPECT_EQ(a->delays, (std::vector<double>{0.1, 0.05, 0.0, 0.03, 1.0}));  // den 0 counts as 100
  const QRgb red = qRgba(255, 0, 0, 255), green = qRgba(0, 255, 0, 255), clear = qRgba(0, 0, 0, 0);
  EXPECT_EQ(at(a->frames[1], 1, 1), red);  // over: the transparent pixel shows the red
  EXPECT_EQ(at(a->frames[1], 2, 2), green);
  // The patch's region went back to the background, the blue pixel is drawn on top.
  EXPECT_EQ(at(a->frames[2], 1, 1), clear);
  EXPECT_EQ(at(a->frames[2], 2, 2), clear);
  EXPECT_EQ(at(a->frames[2], 0, 0), qRgba(0, 0, 255, 255));
  EXPECT_EQ(at(a->frames[2], 3, 3), red);
  // The blue pixel was disposed to what was there before it.
  EXPECT_EQ(at(a->frames[3], 0, 0), red);
  EXPECT_EQ(at(a->frames[3], 3, 3), qRgba(255, 255, 255, 255));
  EXPECT_EQ(at(a->frames[4], 3, 3), clear);  // source replaces even with nothing
  EXPECT_EQ(apng::frameCount(png), 5);

  // Limits: the canvas is counted for every frame.
  ImageLimits limits;
  limits.maxTotalPixels = 16 * 2;
  EXPECT_EQ(apng::decode(png, 240, limits)->frames.size(), 2u);
  limits.maxDimension = 3;
  EXPECT_FALSE(apng::decode(png, 240, limits));
}

TEST(AnimatedPng, BrokenAnimationsReadAsTheStillImageOrNothing) {
  QImage patch = filled(2, 2, Qt::green);
  const std::vector<HandFrame> frames = {
      {filled(4, 4, Qt::red), 0, 0, 1, 10, 0, 0}, {patch, 1, 1, 1, 10, 0, 1}, {patch, 2, 2, 1, 10, 1, 0}};
  const std::string good = handMade(4, 4, frames);
  ASSERT_EQ(apng::frameCount(good), 3);
  QTemporaryDir dir;

  auto fdat = good.find("fdAT");
  auto fctl = good.find("fcTL", fdat);  // the third frame's control
  struct Case {
    const char* name;
    std::string bytes;
    int counted = 1;  // the count reads the chunks only, not the pixels
  };
  std::vector<Case> cases;
  cases.push_back({"bad checksum in frame data", good});
  cases.back().bytes[fdat + 8] ^= 0x40;
  cases.push_back({"frame outside the canvas", handMade(4, 4, {frames[0], {patch, 3, 3, 1, 10, 0, 0}})});
  cases.push_back({"unknown dispose op", handMade(4, 4, {frames[0], {patch, 0, 0, 1, 10, 3, 0}})});
  cases.push_back({"missing last frame", good.substr(0, fctl - 4) + good.substr(good.size() - 12)});
  cases.push_back({"frame data that does not decode", good, 3});
  {
    // Rewrite the second frame's data with garbage under a valid checksum.
    std::string& b = cases.back().bytes;
    uint32_t len = uint32_t(uint8_t(b[fdat - 4])) << 24 | uint32_t(uint8_t(b[fdat - 3])) << 16 |
                   uint32_t(uint8_t(b[fdat - 2])) << 8 | uint8_t(b[fdat - 1]);
    for (size_t i = fdat + 8; i < fdat + 4 + len; ++i) b[i] = char(0x5a);
    uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(b.data() + fdat), uInt(4 + len)));
    std::string tail;
    put32(tail, crc);
    b.replace(fdat + 4 + len, 4, tail);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(apng::decode(c.bytes, 240));
    auto file = writeFile(dir, "broken.png", c.bytes);
    auto still = readImageFrames(file, 240);
    ASSERT_TRUE(still);
    EXPECT_EQ(still->frames.size(), 1u);
    EXPECT_EQ(at(still->frames[0], 0, 0), qRgba(255, 0, 0, 255));
    EXPECT_EQ(imageFrameCount(file), c.counted);
  }
  // Cut anywhere (even just before its end chunk), the file reads as one still frame or as nothing.
  for (size_t n = 0; n < good.size(); ++n) {
    SCOPED_TRACE(n);
    auto file = writeFile(dir, "cut.png", good.substr(0, n));
    auto read = readImageFrames(file, 240);
    if (read) {
      EXPECT_EQ(read->frames.size(), 1u);
    }
    EXPECT_LE(imageFrameCount(file), 1);
  }
}

}  // namespace
}  // namespace zavo::ui
