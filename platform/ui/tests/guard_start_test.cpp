// The guard's start is held to a limit of its own, not to a picture's: fontconfig building its
// caches afresh for a large collection of fonts leaves a healthy guard, which draws.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QTemporaryDir>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/ui/image.h"
#include "platform/ui/tests/guard_log.h"

namespace zavo::ui {
namespace {

namespace fs = std::filesystem;

std::string png(int side) {
  QImage image(side, side, QImage::Format_ARGB32);
  image.fill(Qt::darkGreen);
  QByteArray bytes;
  QBuffer out(&bytes);
  out.open(QIODevice::WriteOnly);
  image.save(&out, "PNG");
  return bytes.toStdString();
}

// A font collection of many faces in many folders (one system font, linked under every name:
// fontconfig reads each name as a font of its own), known to the guard alone, with an empty
// cache folder: what a user's home holds after fonts were added or fontconfig was updated.
// Its start takes longer than the second a picture is given here.
TEST(GuardStart, ALargeFontCollectionOnAColdCacheStartsAGuardThatDraws) {
  const fs::path face = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
  ASSERT_TRUE(fs::is_regular_file(face)) << face;
  QTemporaryDir dir;
  const fs::path root = dir.path().toStdString(), fonts = root / "fonts";
  fs::copy_file(face, root / "face.ttc");
  constexpr int kFolders = 50, kNames = 10;
  for (int folder = 0; folder < kFolders; ++folder) {
    fs::create_directories(fonts / std::to_string(folder));
    for (int name = 0; name < kNames; ++name)
      fs::create_hard_link(root / "face.ttc", fonts / std::to_string(folder) / ("face" + std::to_string(name) + ".ttc"));
  }
  fs::create_directories(root / "cache");
  std::ofstream(root / "fonts.conf") << "<?xml version=\"1.0\"?><!DOCTYPE fontconfig SYSTEM \"fonts.dtd\"><fontconfig>"
                                        "<dir>" + fonts.string() + "</dir><cachedir>" + (root / "cache").string() +
                                        "</cachedir></fontconfig>";
  setenv("FONTCONFIG_FILE", (root / "fonts.conf").c_str(), 1);  // the guard's only: it reads it as it starts
  QImage drawn;
  int started = 0;
  {
    PictureBatch batch(GuardLimits{.cpuSeconds = 1, .wallSeconds = 300});
    drawn = decodeStill(png(8), 8);
    started = batch.processesStarted();
  }
  unsetenv("FONTCONFIG_FILE");
  EXPECT_EQ(drawn.size(), QSize(8, 8));
  EXPECT_EQ(started, 1);
  EXPECT_FALSE(fs::is_empty(root / "cache")) << "the guard built no cache: the fonts were not its own";
}

// 500 font folders, each a link to one folder of fonts, on a cold cache: the guard takes longer
// to start than the second a picture is given here. That costs the first picture time and
// nothing else: it is drawn, the self-check run first on another cold cache passes, and a slow
// start is told in the log.
TEST(GuardStart, FiveHundredLinkedFontFoldersOnAColdCacheCostTheFirstPictureTimeOnly) {
  QTemporaryDir dir;
  const fs::path root = dir.path().toStdString(), faces = root / "faces", fonts = root / "fonts";
  fs::copy("/usr/share/fonts/opentype/urw-base35", faces);
  fs::create_directories(fonts);
  for (int folder = 0; folder < 500; ++folder) fs::create_directory_symlink(faces, fonts / std::to_string(folder));
  test::GuardLog log;
  for (const char* first : {"picture", "self-check"}) {
    const fs::path cache = root / (std::string(first) + "-cache"), config = root / (std::string(first) + ".conf");
    fs::create_directories(cache);
    std::ofstream(config) << "<?xml version=\"1.0\"?><!DOCTYPE fontconfig SYSTEM \"fonts.dtd\"><fontconfig>"
                             "<dir>" + fonts.string() + "</dir><cachedir>" + cache.string() +
                             "</cachedir></fontconfig>";
    setenv("FONTCONFIG_FILE", config.c_str(), 1);
    PictureBatch batch(GuardLimits{.wallSeconds = 1});
    if (first == std::string("picture")) {
      EXPECT_EQ(decodeStill(png(8), 8).size(), QSize(8, 8)) << "the first picture was lost to the guard's start";
    } else {
      EXPECT_EQ(checkPictureGuard(), std::nullopt);
    }
    EXPECT_EQ(batch.processesStarted(), 1) << first;
    unsetenv("FONTCONFIG_FILE");
  }
  // What the log tells of the guard is its slow start (as slow as the machine makes it), and no
  // fault of the install.
  for (const std::string& line : log.lines()) EXPECT_NE(line.find("to start, past a picture's"), std::string::npos) << line;
}

}  // namespace
}  // namespace zavo::ui
