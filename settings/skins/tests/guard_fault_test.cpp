// A picture picked while the install lacks its picture guard: the user is told the install is
// incomplete, not that the picture cannot be read.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>

#include "platform/runtime/test_loop.h"
#include "platform/ui/image.h"
#include "settings/appearance/install.h"
#include "settings/skins/skin_store.h"
#include "settings/store/settings_store.h"
#include "settings/tests/support.h"

namespace zavo::settings {
namespace {

namespace fs = std::filesystem;

// Hands each decoded picture back as it came, with no pixel art flag and no vector twin, so
// processing cannot be what fails a pick here.
struct PlainImport : SkinImport {
  Widget widget(const SkinAnimation& anim, bool, bool) override { return {anim, false, std::nullopt}; }
  Background background(const ui::Image& image, bool) override { return {image, false}; }
  Slices autoSlices(const ui::Image&) override { return {0, 0, 0, 0}; }
};

// Each dialog answers as if it had been cancelled, so no real file dialog can open and hold up the
// test.
struct NoDialogs : SkinDialogs {
  std::optional<fs::path> chooseThemeArchive() override { return std::nullopt; }
  std::optional<fs::path> chooseThemeDestination(const std::string&, const std::string&) override {
    return std::nullopt;
  }
  std::optional<fs::path> chooseSvgDestination(const std::string&) override { return std::nullopt; }
};

TEST(SkinGuardFault, MissingGuardIsToldAsAnIncompleteInstall) {
  test::application<QApplication>();
  platform::TestLoop loop;
  platform::set_main_loop(&loop);
  installPanelAppearance();
  test::TempDir dir;
  SettingsStore store(dir / "data", dir / "rime");
  auto skins = std::make_unique<SkinStore>(
      store, SkinStore::Services{std::make_shared<PlainImport>(), ThemeArchive::standIn(), std::make_shared<NoDialogs>()});
  // Lets whatever the constructor started finish, so the waits below are for the pick alone.
  skins->waitForJobs();
  QImage image(1920, 1080, QImage::Format_ARGB32);
  image.fill(QColor(200, 80, 40));
  const fs::path picture = dir / "photo.png";
  ASSERT_TRUE(image.save(QString::fromStdString(picture.string()), "PNG"));
  const std::string incomplete = "Zavo 的安装不完整（缺少读取图片的程序），请重新安装 Zavo";
  // Both pickers have the same signature, so member pointers run one check over the background and
  // the widget.
  for (auto pick : {&SkinStore::importBackground, &SkinStore::importWidget}) {
    // This path lies in the test's own folder, where nothing creates it, so the guard cannot be
    // started.
    ui::usePictureGuardProgram(dir / "missing" / "zavo-picture-guard");
    store.setAppearanceToast("");
    (skins.get()->*pick)(picture);
    skins->waitForJobs();
    EXPECT_EQ(store.appearanceToast(), incomplete);
    // With the guard back, the same picture is taken.
    ui::usePictureGuardProgram({});
    // Unset rather than empty this time: a pick that succeeds must leave no message, and the check
    // below compares with nullopt.
    store.setAppearanceToast(std::nullopt);
    (skins.get()->*pick)(picture);
    skins->waitForJobs();
    EXPECT_EQ(store.appearanceToast(), std::nullopt);
  }
  // The skin store holds `store` by reference and must go first; the loop is unset once its user
  // is gone.
  skins.reset();
  platform::set_main_loop(nullptr);
}

}  // namespace
}  // namespace zavo::settings
