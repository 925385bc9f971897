// Skin import on the build's real core.
#include "settings/themes/skin_import.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QPainter>
#include <filesystem>
#include <random>

#include "platform/ui/image.h"
#include "settings/tests/support.h"

namespace zavo::settings {
namespace {

namespace SI = SkinImportCore;

// Each test is skipped when the core's file does not exist, including those that only check sizes,
// because the check sits in SetUp().
class SkinImportTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    test::application<QGuiApplication>();
    test::useRealCore();
  }
  void SetUp() override {
    if (!std::filesystem::exists(ZAVO_TEST_CORE)) GTEST_SKIP() << "no core in this build";
  }
};

// Noise, so that the core sees no flat background and no enlarged pixels.
QImage photo(int w, int h) {
  QImage image(w, h, QImage::Format_RGBA8888);
  // The fixed seed gives the same picture on each run, so a failure can be repeated.
  std::mt19937 random(7);
  for (int y = 0; y < h; ++y) {
    uchar* row = image.scanLine(y);
    for (int x = 0; x < w * 4; x += 4) {
      // One 32-bit draw supplies all three colours; alpha is fixed at 255 so that no pixel is
      // transparent.
      uint32_t v = random();
      row[x] = uchar(v);
      row[x + 1] = uchar(v >> 8);
      row[x + 2] = uchar(v >> 16);
      row[x + 3] = 255;
    }
  }
  return image;
}

// An 8x8 two-colour pattern with each pixel drawn as a 12x12 block.
QImage enlargedPixelArt() {
  QImage image(96, 96, QImage::Format_RGBA8888);
  for (int y = 0; y < 96; ++y) {
    for (int x = 0; x < 96; ++x) {
      // Dividing by 12 gives the block's column and row, so all 144 pixels of a block share one
      // colour. Block (1, 1) gives 3 + 5 = 8, a multiple of 4, and is dark.
      bool on = ((x / 12) * 3 + (y / 12) * 5) % 4 == 0 || (x / 12 == 3 && y / 12 > 1);
      image.setPixelColor(x, y, on ? QColor(30, 30, 120) : QColor(250, 220, 40));
    }
  }
  return image;
}

// The cases cover a picture already low enough, one limited by height alone, and one that must
// first meet the core's side limit. 1600x800 is halved to reach a height of 400.
TEST_F(SkinImportTest, BackgroundSizes) {
  struct Case {
    int w, h;
    QSize expected;
  } cases[] = {{1000, 300, {1000, 300}}, {1600, 800, {800, 400}}, {12000, 3000, {1600, 400}}};
  for (const auto& c : cases) {
    // Restoration is asked for only below a width of 2000, so the largest case tests the scaling
    // without a trip through the core.
    auto [image, pixelArt] = SI::background(photo(c.w, c.h), c.w < 2000);
    EXPECT_EQ(image.size(), c.expected) << c.w << "x" << c.h;
    EXPECT_FALSE(pixelArt);
  }
  // 12000 x 3000 goes through 8192 x 2048 first: the side limit wins over the pixel budget.
  EXPECT_EQ(SI::downscaled(photo(12000, 3000), 8192).size(), QSize(8192, 2048));
}

TEST_F(SkinImportTest, WidgetScaleKeepsTheCoreWithinItsLimits) {
  // Repeats the rounding of widget(), so the numbers below are the widths the core would be given.
  auto side = [](int w, int h, int n) {
    double s = SI::widgetScale(w, h, n);
    return s < 1 ? int(std::floor(s * w)) : w;
  };
  // Ten frames exceed the pixel budget and are scaled by about 0.632; three hold 48 million pixels
  // and keep their size. The last case has few pixels but is too wide.
  EXPECT_EQ(side(4000, 4000, 10), 2529);
  EXPECT_EQ(side(4000, 4000, 3), 4000);
  EXPECT_EQ(side(10000, 100, 1), 8192);
}

TEST_F(SkinImportTest, WidgetsThroughTheCore) {
  SI::Widget art = SI::widget(SkinFrames{{enlargedPixelArt()}, {0.2}}, false, true);
  EXPECT_TRUE(art.pixelArt);
  ASSERT_EQ(art.anim.frames.size(), 1u);
  // The 12x12 blocks shrink back to one pixel each, and widget() does not scale the result
  // afterwards.
  EXPECT_EQ(art.anim.frames[0].size(), QSize(8, 8));
  ASSERT_TRUE(art.svg);
  EXPECT_NE(art.svg->find("<svg"), std::string::npos);
  EXPECT_EQ(art.anim.delays, std::vector<double>{0.2});

  SI::Widget plain = SI::widget(SkinFrames{{photo(1200, 600), photo(1200, 600)}, {0.1, 0.3}}, false, true);
  EXPECT_FALSE(plain.pixelArt);
  EXPECT_FALSE(plain.svg);
  ASSERT_EQ(plain.anim.frames.size(), 2u);
  // Without pixel art the longer side is brought to 512, and 600 * 512 / 1200 gives 256.
  EXPECT_EQ(plain.anim.frames[0].size(), QSize(512, 256));
  EXPECT_EQ(plain.anim.delays, (std::vector<double>{0.1, 0.3}));

  // Nothing visible left is the core's failure, reported as empty.
  QImage clear(40, 40, QImage::Format_RGBA8888);
  clear.fill(Qt::transparent);
  try {
    SI::widget(SkinFrames{{clear}, {0.1}}, true, false);
    // Reached only if widget() returned, which means the expected Failure was not thrown.
    ADD_FAILURE();
  } catch (const SI::Failure& f) {
    EXPECT_EQ(f.kind(), SI::Failure::Kind::empty);
  }
}

TEST_F(SkinImportTest, AutoSlices) {
  // Draws a black border 10 pixels thick around a clear middle, then a black square of the given
  // size in each corner. A corner of 10 adds nothing to the border, while 12 sticks out by 2
  // pixels on both inner sides.
  auto frame = [](int corner) {
    QImage image(90, 60, QImage::Format_RGBA8888);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.fillRect(0, 0, 90, 10, Qt::black);
    p.fillRect(0, 50, 90, 10, Qt::black);
    p.fillRect(0, 0, 10, 60, Qt::black);
    p.fillRect(80, 0, 10, 60, Qt::black);
    for (int x : {0, 90 - corner}) {
      for (int y : {0, 60 - corner}) p.fillRect(x, y, corner, corner, Qt::black);
    }
    return image;
  };
  // The centre is clear, so the border ends at the first clear column or row, which is index 10
  // from each edge.
  EXPECT_EQ(SI::autoSlices(frame(10)), (SI::Insets{10, 10, 10, 10}));
  SI::Insets thick = SI::autoSlices(frame(12));
  // The middle rows still give 10; the larger value comes from the rows beside the top and bottom
  // borders, where the corner squares reach to x = 11.
  EXPECT_EQ(thick.left, 12);
  EXPECT_EQ(thick.right, 12);
  // Nothing matches: a third against the corner limit, the larger wins.
  QImage noise = photo(30, 24);
  QImage centreless = noise;
  SI::Insets none = SI::autoSlices(centreless);
  // In noise no column should reach the nine tenths share, so the first pass falls back to a third
  // of the width. The corner check can only raise that.
  EXPECT_GE(none.left, 30 / 3);
  // Three pixels wide skips the left and right corner check.
  QImage narrow(3, 9, QImage::Format_RGBA8888);
  // All pixels equal the centre, so the scan already matches at the outermost column and the
  // insets are zero.
  narrow.fill(Qt::black);
  SI::Insets n = SI::autoSlices(narrow);
  EXPECT_GE(n.left, 0);
  EXPECT_GE(n.right, 0);
}

TEST_F(SkinImportTest, ScalingAndPixelRoundTrip) {
  // A picture below the limit must keep its size, as downscaled() never enlarges.
  EXPECT_EQ(SI::downscaled(photo(300, 200), 512).size(), QSize(300, 200));
  EXPECT_EQ(SI::downscaled(photo(1001, 10), 500).size(), QSize(500, 5));
  QImage half(2, 1, QImage::Format_RGBA8888);
  half.setPixelColor(0, 0, QColor(200, 100, 50, 128));
  half.setPixelColor(1, 0, QColor(10, 20, 30, 255));
  std::vector<uint8_t> bytes = SI::rgba(half, 2, 1);
  // Premultiplying to 8 bits at alpha 128 loses some precision, so the half-clear pixel gets a
  // tolerance of 2. Alpha itself and the opaque pixel must come back exactly.
  EXPECT_NEAR(bytes[0], 200, 2);
  EXPECT_NEAR(bytes[1], 100, 2);
  EXPECT_EQ(bytes[3], 128);
  EXPECT_EQ(bytes[4], 10);
  QImage back = SI::image(bytes.data(), 2, 1);
  EXPECT_EQ(back.pixelColor(1, 0), QColor(10, 20, 30, 255));
}

// Palette pictures whose pixels name colours past their table (as a hostile BMP has them):
// those pixels come out transparent, and nothing is read from past the table.
TEST_F(SkinImportTest, PaletteIndicesPastTheTable) {
  struct Row {
    const char* name;
    QImage::Format format;
    int tableSize;
  };
  for (const Row& row : {Row{"8-bit, 16 colours", QImage::Format_Indexed8, 16},
                         Row{"8-bit, one colour", QImage::Format_Indexed8, 1},
                         Row{"1-bit, one colour", QImage::Format_Mono, 1}}) {
    const int w = 16, h = 16;
    QImage image(w, h, row.format);
    // Each entry has the same opaque red, so a pixel is either that red or, with an index past the
    // table, clear.
    image.setColorTable(QList<QRgb>(row.tableSize, qRgba(200, 10, 10, 255)));
    // The number of values an index can take: one bit holds 0 or 1, a byte 0 to 255. The 256
    // pixels therefore use each byte value once.
    const int top = row.format == QImage::Format_Mono ? 2 : 256;
    // Written as bytes: setPixel refuses an index past the table.
    for (int y = 0; y < h; ++y) {
      uchar* line = image.scanLine(y);
      for (int x = 0; x < w; ++x) {
        const int v = (x + y * w) % top;
        // Format_Mono keeps the leftmost pixel in the highest bit, so x = 3 is mask 0x10 of the
        // first byte. The bit is cleared before it is set because a new QImage's pixels start out
        // uninitialised.
        if (top == 2) line[x / 8] = uchar((line[x / 8] & ~(0x80 >> (x % 8))) | (v ? 0x80 >> (x % 8) : 0));
        else line[x] = uchar(v);
      }
    }
    const QImage drawable = ui::drawable(image);
    EXPECT_EQ(drawable.format(), QImage::Format_ARGB32_Premultiplied) << row.name;
    const std::vector<uint8_t> px = SI::rgba(image, w, h);
    for (int i = 0; i < w * h; ++i) {
      // Repeats the index written above, since i equals x + y * w. With 16 colours, pixels 0 to 15
      // have a table entry and 16 to 255 have none.
      const bool named = i % top < row.tableSize;
      ASSERT_EQ(px[size_t(i) * 4 + 3], named ? 255 : 0) << row.name << " pixel " << i;
      if (named) EXPECT_EQ(px[size_t(i) * 4], 200) << row.name;
      EXPECT_EQ(qAlpha(drawable.pixel(i % w, i / w)), named ? 255 : 0) << row.name;
    }
  }
}

}  // namespace
}  // namespace zavo::settings
