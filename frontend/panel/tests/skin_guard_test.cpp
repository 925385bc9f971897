// The panel's skin load against a guard a picture has taken over, and without a guard at all.
#include <gtest/gtest.h>
#include <malloc.h>
#include <stdlib.h>

#include <QImage>
#include <QTemporaryDir>
#include <fstream>

#include "frontend/panel/skin.h"
#include "platform/ui/tests/guard_log.h"

namespace zavo::frontend {
namespace {

long peakKiBDuring(const std::function<void()>& run) {
  auto hwm = [] {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1L;
  };
  malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
  const long before = hwm();
  run();
  return hwm() - before;
}

struct SkinFolder {
  QTemporaryDir dir;
  AppearanceSettings settings;
  SkinFolder() {
    std::filesystem::create_directories(path() / "skins");
    QImage picture(120, 40, QImage::Format_ARGB32);
    picture.fill(Qt::darkCyan);
    picture.save(QString::fromStdString((path() / "skins" / "skin.png").string()));
    settings.decorationsEnabled = true;
    settings.backgroundImage = "skin.png";
    settings.widgetImage = "skin.png";
  }
  std::filesystem::path path() const { return dir.path().toStdString(); }
};

// Whatever the guard answers, the panel takes no more than it asked: its background and widget
// are left out, and the panel stays small.
TEST(SkinGuard, PanelSkinLoadTakesNoMoreThanItAsked) {
  SkinFolder skin;
  const auto plain = SkinImages::decorations(skin.settings, skin.path());
  ASSERT_TRUE(plain.background);
  ASSERT_TRUE(plain.widget);
  for (const char* mode : {"tiny-frames", "larger", "extra"}) {
    setenv("ZAVO_HOSTILE_GUARD", mode, 1);
    ui::usePictureGuardProgram(ZAVO_HOSTILE_GUARD);
    SkinImages::Decorations d;
    const long peak = peakKiBDuring([&] { d = SkinImages::decorations(skin.settings, skin.path()); });
    EXPECT_FALSE(d.background) << mode;
    EXPECT_FALSE(d.widget) << mode;
    EXPECT_LT(peak, 48 * 1024) << mode;
  }
  unsetenv("ZAVO_HOSTILE_GUARD");
  ui::usePictureGuardProgram({});
}

// With no guard program the skin is not drawn, and the log says once that the install is
// incomplete.
TEST(SkinGuard, MissingGuardIsLoggedOnce) {
  ui::resetPictureGuardFaultForTesting();  // logged once a process: here, as in a new one
  ui::test::GuardLog log;
  SkinFolder skin;
  ui::usePictureGuardProgram(skin.path() / "zavo-picture-guard");
  for (int i = 0; i < 3; ++i) {
    const auto d = SkinImages::decorations(skin.settings, skin.path());
    EXPECT_FALSE(d.background);
    EXPECT_FALSE(d.widget);
  }
  ui::usePictureGuardProgram({});
  const std::vector<std::string> lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("the install is incomplete"), std::string::npos) << lines[0];
}

}  // namespace
}  // namespace zavo::frontend
