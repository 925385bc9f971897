// Text in a picture is drawn by the guard in the faces it names, as it is drawn in place.
#include <gtest/gtest.h>

#include <QImage>
#include <filesystem>
#include <fstream>

#include "platform/ui/image.h"
#include "platform/ui/image_inplace.h"
#include "tests/fixtures/pictures/svg_pictures.h"

namespace zavo::ui {
namespace {

using pictures::differing;

std::string textSvg(const std::string& family, const std::string& text) {
  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"480\" height=\"100\">"
                    "<rect width=\"480\" height=\"100\" fill=\"#fff\"/>";
  svg += "<text x=\"8\" y=\"40\" font-family=\"" + family + "\" font-size=\"32\">" + text + "</text>";
  svg += "<text x=\"8\" y=\"88\" font-family=\"" + family + "\" font-size=\"30\" font-style=\"italic\" "
         "font-weight=\"bold\">" + text + "</text>";
  return svg + "</svg>";
}

// Faces the guard has not opened before its filters, drawn as in place; each face is one of its
// own (a family missing would be drawn as the face substituted, and compare equal to nothing).
TEST(GuardFonts, TextIsDrawnInTheFacesItNames) {
  struct Row {
    const char* family;
    const char* text;
  };
  const Row rows[] = {
      {"Nimbus Roman", "Sphinx of black quartz"},
      {"URW Gothic", "Sphinx of black quartz"},
      {"Noto Serif CJK SC", "永和九年，岁在癸丑"},
  };
  const QImage fallback = inplace::decodeStill(textSvg("DejaVu Sans", "Sphinx of black quartz"), 480);
  PictureBatch batch;
  for (const Row& row : rows) {
    const std::string svg = textSvg(row.family, row.text);
    const QImage inPlace = inplace::decodeStill(svg, 480);
    ASSERT_EQ(inPlace.size(), QSize(480, 100)) << row.family;
    if (std::string(row.text).front() == 'S') EXPECT_GT(differing(inPlace, fallback), 1000) << row.family;
    EXPECT_EQ(differing(decodeStill(svg, 480), inPlace), 0) << row.family;
    auto frames = decodeImageFrames(svg, 1);
    EXPECT_EQ(differing(frames ? *frames->frames.at(0) : QImage(), inPlace), 0) << row.family;
  }
}

// Real SVGs whose text is text, in the system's ordinary families (fetched by the set-up): the
// guard draws each as it is drawn in place.
TEST(GuardFontsMiddleRoad, RealPicturesWithTextAreDrawnAsInPlace) {
  const std::filesystem::path dir = ZAVO_MIDDLE_ROAD_TEXT_PICTURES;
  ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir << " is missing: scripts/setup.sh fetches it";
  int pictures = 0;
  PictureBatch batch;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() != ".svg") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_NE(bytes.find("<text"), std::string::npos) << entry.path();
    const QImage inPlace = inplace::decodeStill(bytes, 1024);
    ASSERT_FALSE(inPlace.isNull()) << entry.path();
    EXPECT_EQ(differing(decodeStill(bytes, 1024), inPlace), 0) << entry.path();
    ++pictures;
  }
  EXPECT_GE(pictures, 10);
}

}  // namespace
}  // namespace zavo::ui
