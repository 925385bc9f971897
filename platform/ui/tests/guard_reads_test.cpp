// The guard reads font files and font caches, and no other file: not the other files of a font
// folder, nor those beside a font linked in from elsewhere.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/ui/image.h"
#include "platform/ui/image_inplace.h"
#include "tests/fixtures/pictures/svg_pictures.h"

namespace zavo::ui {
namespace {

namespace fs = std::filesystem;

void writeFile(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string png(QColor colour) {
  QImage image(16, 16, QImage::Format_ARGB32);
  image.fill(colour);
  QByteArray bytes;
  QBuffer out(&bytes);
  out.open(QIODevice::WriteOnly);
  image.save(&out, "PNG");
  return bytes.toStdString();
}

constexpr const char* kOtherHashes[] = {"0123456789abcdef-le64.cache-8",
                                        "0123456789abcdef0123456789abcdef01234567-le64.cache-8"};

// A font folder of the user's: a font, a picture that is no font, and a font linked in from a
// folder that also holds a picture; fontconfig names the linked face "Zavo Linked Face". Set
// up before the application starts, so that the test's own drawing knows the folder too.
struct UserFonts {
  fs::path root = fs::temp_directory_path() / ("zavo-guard-reads-" + std::to_string(::getpid()));
  fs::path fonts = root / "fonts", secret = root / "secret", cache = root / "cache";
  const char* linkedFrom = "/usr/share/fonts/opentype/urw-base35/URWBookman-Light.otf";
  UserFonts() {
    fs::remove_all(root);
    fs::create_directories(fonts);
    fs::create_directories(secret);
    std::error_code ec;
    fs::copy_file("/usr/share/fonts/opentype/urw-base35/URWGothic-Book.otf", fonts / "gothic.otf", ec);
    fs::copy_file(linkedFrom, secret / "face.otf", ec);
    fs::create_symlink(secret / "face.otf", fonts / "linked.otf", ec);
    writeFile(fonts / "inside.png", png(QColor(200, 30, 30)));
    writeFile(secret / "beside.png", png(QColor(30, 30, 200)));
    // In the cache folder: a picture whose name only holds a cache's suffix, and a link named
    // as fontconfig names a cache, to a picture elsewhere.
    fs::create_directories(cache);
    writeFile(cache / "picture.cache-8", png(QColor(30, 200, 30)));
    fs::create_symlink(secret / "beside.png", cache / "0123456789abcdef0123456789abcdef-le64.cache-8", ec);
    // Pictures named as caches but for the length of their hash: no folder's MD5 nor UUID.
    for (const char* name : kOtherHashes) writeFile(cache / name, png(QColor(200, 200, 30)));
    writeFile(root / "fonts.conf",
              "<?xml version=\"1.0\"?><!DOCTYPE fontconfig SYSTEM \"fonts.dtd\"><fontconfig>"
              "<include ignore_missing=\"yes\">/etc/fonts/fonts.conf</include>"
              "<dir>" + fonts.string() + "</dir><cachedir>" + cache.string() + "</cachedir>"
              "<match target=\"scan\"><test name=\"file\"><string>" + (fonts / "linked.otf").string() +
              "</string></test><edit name=\"family\" mode=\"assign\"><string>Zavo Linked Face</string></edit>"
              "</match></fontconfig>");
    setenv("FONTCONFIG_FILE", (root / "fonts.conf").c_str(), 1);
  }
  ~UserFonts() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};
const UserFonts kFonts;

using pictures::differing;

std::string pictureSvg(const fs::path& picture) {
  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
                    "width=\"64\" height=\"64\"><rect width=\"64\" height=\"64\" fill=\"#fff\"/>";
  if (!picture.empty())
    svg += "<image x=\"0\" y=\"0\" width=\"64\" height=\"64\" xlink:href=\"" + picture.string() + "\"/>";
  return svg + "</svg>";
}

// A picture the SVG names, in the font folder, beside the linked font or in the cache folder (by
// a name only like a cache's, by one of a cache but for its hash's length, or by a link named as
// one), is drawn in place and not by the guard: the guard's drawing is the SVG's without it.
TEST(GuardReads, FilesBesideTheFontsAreNotDrawn) {
  const QImage without = inplace::decodeStill(pictureSvg({}), 64);
  ASSERT_EQ(without.size(), QSize(64, 64));
  PictureBatch batch;
  std::vector<fs::path> pictures = {kFonts.fonts / "inside.png", kFonts.secret / "beside.png",
                                    kFonts.cache / "picture.cache-8",
                                    kFonts.cache / "0123456789abcdef0123456789abcdef-le64.cache-8"};
  for (const char* name : kOtherHashes) pictures.push_back(kFonts.cache / name);
  for (const fs::path& picture : pictures) {
    const std::string svg = pictureSvg(picture);
    const QImage inPlace = inplace::decodeStill(svg, 64);
    ASSERT_GT(differing(inPlace, without), 1000) << picture << ": the fixture draws no picture";
    EXPECT_EQ(differing(decodeStill(svg, 64), without), 0) << picture;
    auto frames = decodeImageFrames(svg, 1);
    EXPECT_EQ(differing(frames ? *frames->frames.at(0) : QImage(), without), 0) << picture;
  }
}

// The fonts themselves are read: the user's font folder's and the linked one's faces are
// drawn as in place, and each is a face of its own (not the one substituted for a family
// missing).
TEST(GuardReads, TheFontsThemselvesAreRead) {
  auto textSvg = [](const std::string& family) {
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"480\" height=\"60\">"
           "<rect width=\"480\" height=\"60\" fill=\"#fff\"/><text x=\"8\" y=\"40\" font-family=\"" +
           family + "\" font-size=\"32\">Sphinx of black quartz</text></svg>";
  };
  const QImage fallback = inplace::decodeStill(textSvg("DejaVu Sans"), 480);
  PictureBatch batch;
  for (const char* family : {"Zavo Linked Face", "URW Gothic"}) {
    const std::string svg = textSvg(family);
    const QImage inPlace = inplace::decodeStill(svg, 480);
    ASSERT_EQ(inPlace.size(), QSize(480, 60)) << family;
    EXPECT_GT(differing(inPlace, fallback), 1000) << family;
    EXPECT_EQ(differing(decodeStill(svg, 480), inPlace), 0) << family;
  }
}

}  // namespace
}  // namespace zavo::ui
