// The page over the program's skin store, drawn from fixture records with their pictures:
// the widget and layer trees of each, two quick imports through the background section, and
// zavo-settings-render writing the fixtures.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <chrono>
#include <thread>

#include "platform/runtime/test_loop.h"
#include "settings/appearance/install.h"
#include "settings/appearance_page/appearance_view.h"
#include "settings/appearance_page/skin_store_source.h"
#include "settings/store/settings_store.h"
#include "settings/tests/support.h"
#include "settings/ui/app_appearance.h"

namespace zavo::settings {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Missing parent folders are made first, since QImage does not create them when saving. A failed
// ASSERT here ends only this helper, and the calling test carries on. The tests tell pictures
// apart by width, so the colour does not matter.
void writePicture(const fs::path& file, int w, int h) {
  fs::create_directories(file.parent_path());
  QImage image(w, h, QImage::Format_ARGB32);
  image.fill(QColor(40, 120, 200));
  ASSERT_TRUE(image.save(QString::fromStdString(file.string()), "PNG"));
}

// Each name is both the fixture's file name and the key of a branch in FixtureTrees. A name added
// here without a branch gets just the common panel checks there.
const char* const kFixtures[] = {"default", "dark", "shadow", "background-widget", "pieces"};

// A user data folder holding the fixture's record and the shared fixture pictures.
fs::path fixtureData(const fs::path& dir, const std::string& name) {
  fs::path source = fs::path(ZAVO_SOURCE_DIR) / "settings/appearance_page/tests/fixtures";
  fs::create_directories(dir);
  // The record is copied so that nothing a test saves reaches the source tree. Overwriting lets a
  // folder be filled twice without an error.
  fs::copy_file(source / (name + ".json"), dir / "appearance.json", fs::copy_options::overwrite_existing);
  fs::copy(source / "skins", dir / "skins", fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  // The record's path is returned, not the folder's. The tool test passes it on, while
  // FixtureTrees ignores it and opens the folder.
  return dir / "appearance.json";
}

// Processing that takes longer for narrow pictures, so the first of two imports ends last.
class SlowNarrowImport : public SkinImport {
 public:
  Widget widget(const SkinAnimation& anim, bool, bool) override { return {anim, false, std::nullopt}; }
  Background background(const ui::Image& image, bool) override {
    // The limit of 20 lies between the two test pictures: the one 10 pixels wide sleeps for 200
    // ms, the one 40 wide returns at once.
    if (ui::pixelWidth(image) < 20) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return {image, false};
  }
  Slices autoSlices(const ui::Image&) override { return {1, 1, 1, 1}; }
};

class RenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before the application is made, so that configuration looked up from then on lands in
    // this test's temporary folder.
    setenv("XDG_CONFIG_HOME", config.path.c_str(), 1);
    test::application<QApplication>();
    ReduceMotion::setOverride(true);
    test::useRealCore();
    installPanelAppearance();
    platform::set_main_loop(&loop);
  }
  // The order matters. Running jobs end while the view, the store and the main loop still exist.
  // The view goes next because it owns the source and refers to the settings store, and the loop
  // is unregistered last, before the member it points to is destroyed.
  void TearDown() override {
    // Null in a test that never calls open(), such as ToolWritesTheFixtures.
    if (skins) skins->store().waitForJobs();
    view.reset();
    skins = nullptr;
    store.reset();
    platform::set_main_loop(nullptr);
  }
  AppearanceView& open(const fs::path& data, std::shared_ptr<SkinImport> import = nullptr) {
    // This assignment destroys the store of an earlier open(), to which that call's view still
    // refers. A test that opens twice must therefore reset the view first.
    store = std::make_unique<SettingsStore>(data, dir / "rime");
    SkinStore::Services services;
    services.import = std::move(import);
    auto source = std::make_unique<SkinStoreSource>(std::make_shared<SkinStore>(*store, services), *store);
    // A borrowed pointer, taken before ownership moves into the view. It is valid only as long as
    // that view lives.
    skins = source.get();
    // Jobs already started are finished here, so the view is built on a settled store.
    skins->store().waitForJobs();
    view = std::make_unique<AppearanceView>(*store, std::move(source));
    view->resize(760, 900);
    view->show();
    return *view;
  }
  preview::PreviewTree& tree() { return view->preview()->canvas()->tree(); }

  test::TempDir config, dir;
  platform::TestLoop loop;
  std::unique_ptr<SettingsStore> store;
  SkinStoreSource* skins = nullptr;
  std::unique_ptr<AppearanceView> view;
};

TEST_F(RenderTest, FixtureTrees) {
  for (std::string name : kFixtures) {
    SCOPED_TRACE(name);
    fixtureData(dir / name, name);
    AppearanceView& v = open(dir / name);
    ui::View* panel = tree().panel();
    ASSERT_TRUE(panel->find("candidate.1"));
    EXPECT_EQ(panel->accessibilityLabel, "候选栏预览");
    ui::View* background = panel->find("background");
    if (name == "default") {
      EXPECT_EQ(tree().candidateCount(), 5);
      EXPECT_TRUE(panel->find("arrows"));
      EXPECT_EQ(background->layer->shadow->opacity, 0.12);
      EXPECT_TRUE(tree().widgetView()->hidden);
      EXPECT_TRUE(tree().frameView()->hidden);
    } else if (name == "dark") {
      // The expected colour is taken from the preset and run through the hex conversion, so no
      // colour value is repeated here.
      EXPECT_EQ(background->layer->backgroundColor,
                AppearanceSettings::nsColor(AppearanceSettings::darkMinimal().panelBackgroundHex, {}));
    } else if (name == "shadow") {
      auto shape = panel->find("customShadow")->layer->sublayerNamed("shadowShape");
      ASSERT_TRUE(shape);
      EXPECT_EQ(shape->frame.width, panel->frame().width + 8);
      EXPECT_EQ(shape->shadow->radius, 5);
      // The custom shadow takes the place of the background layer's own. With both set, two
      // shadows would be drawn.
      EXPECT_FALSE(background->layer->shadow.has_value());
    } else if (name == "background-widget") {
      EXPECT_FALSE(panel->find("backgroundArt")->hidden);
      EXPECT_FALSE(panel->find("backgroundArt")->layer->sublayers().empty());
      EXPECT_FALSE(tree().widgetView()->hidden);
      EXPECT_EQ(tree().widgetSize(), (ui::Size{40, 40}));
      v.setPage(AppearancePage::decoration);
      FoldSection* w = v.form(AppearancePage::decoration)->section("widget");
      // toggle() would fold a section that is already open, hence the check.
      if (!w->isExpanded()) w->toggle();
      auto* info = w->findChild<QWidget*>("info:widget");
      ASSERT_TRUE(info);
      // The label gives the picture's own size, 32×32, while the tree above lays the same widget
      // out at 40×40. The two sizes must not be mixed up.
      EXPECT_EQ(info->findChildren<QLabel*>().front()->text(), "图片 32×32");
      EXPECT_TRUE(v.form(AppearancePage::decoration)->section("background")->findChild<QWidget*>("info:background"));
    } else if (name == "pieces") {
      EXPECT_FALSE(tree().frameView()->hidden);
      EXPECT_EQ(tree().frameView()->pieces.size(), 3u);
      EXPECT_EQ(tree().space().top, 4);  // 8 px at the frame's scale 2, less 12
      v.setPage(AppearancePage::decoration);
      FoldSection* frame = v.form(AppearancePage::decoration)->section("frame");
      if (!frame->isExpanded()) frame->toggle();
      EXPECT_EQ(frame->findChild<QLabel*>("pieceCount")->text(), "已设置 3 / 8 个位置");
      // No position has been clicked, so this checks the selection the form starts with.
      EXPECT_EQ(v.form(AppearancePage::decoration)->selectedPiece(), FramePiece::topLeft);
    }
    // The same order as in TearDown, needed in each round because the next open() replaces the
    // store.
    skins->store().waitForJobs();
    view.reset();
    skins = nullptr;
    store.reset();
  }
}

// The first import finishes its processing late and must not replace the second one's result.
TEST_F(RenderTest, TwoQuickImportsRecordTheNewerChoice) {
  fs::path data = dir / "data";
  test::writeText(data / "appearance.json", json{{"decorationsEnabled", true}}.dump());
  AppearanceView& v = open(data, std::make_shared<SlowNarrowImport>());
  writePicture(dir / "slow.png", 10, 10);
  writePicture(dir / "fast.png", 40, 10);
  std::vector<fs::path> picks{dir / "slow.png", dir / "fast.png"};
  size_t next = 0;
  AppearanceForm* form = v.form(AppearancePage::decoration);
  // Stands in for the file dialog and hands out the picks in order. There are only two, so a third
  // call would read past the end; the count is checked below.
  form->setFileChooser([&](const std::string&) { return std::optional<fs::path>(picks[next++]); });
  FoldSection* bg = form->section("background");
  if (!bg->isExpanded()) bg->toggle();
  bg->findChild<QPushButton*>("button:选择图片…")->click();
  // The narrow picture's job sleeps for 200 ms, so it is still under way right after the click.
  ASSERT_TRUE(skins->skinBusy());
  // Imports stay open while a job runs.
  auto* again = bg->findChild<QPushButton*>("button:选择图片…");
  // The button is looked up again, so the test does not rely on the form keeping the same widget
  // after the first click.
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->isEnabledTo(&v));
  again->click();
  skins->store().waitForJobs();
  EXPECT_EQ(next, 2u);
  // The width shows which import won: 40 is fast.png, and 10 would mean the late slow.png had
  // replaced it.
  EXPECT_EQ(ui::pixelWidth(skins->background()), 40) << "the newer choice is recorded";
  EXPECT_FALSE(tree().panel()->find("backgroundArt")->hidden);
  EXPECT_FALSE(v.editor().value().backgroundImage.empty());
  // Read back from disk, which shows that the choice was saved and not just held in the editor.
  EXPECT_EQ(AppearanceSettings::loadOrDefault(data).backgroundImage, v.editor().value().backgroundImage);
  EXPECT_TRUE(bg->findChild<QPushButton*>("button:移除"));
}

// Gives the tool's exit code, or -1 if it could not start, crashed or ran longer than 60 seconds.
// Real exit codes are not negative here, so -1 stays distinct.
int run(const QStringList& args) {
  QProcess p;
  p.start(QStringLiteral(ZAVO_SETTINGS_RENDER), args);
  if (!p.waitForFinished(60000)) return -1;
  return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

TEST_F(RenderTest, ToolWritesTheFixtures) {
  for (std::string name : kFixtures) {
    fs::path json = fixtureData(dir / ("tool-" + name), name);
    for (const char* tab : {"basic", "decoration"}) {
      QString out = QString::fromStdString((dir / (name + "-" + tab + ".png")).string());
      ASSERT_EQ(run({"--page", "appearance", "--appearance", QString::fromStdString(json.string()), "--tab", tab,
                     "--out", out}),
                0)
          << name;
      // The image is null if the file is missing or cannot be decoded, so exit code 0 alone is not
      // enough to pass.
      EXPECT_FALSE(QImage(out).isNull()) << name;
    }
  }
  // An unknown tab must give exactly 2, so a crash or timeout, reported as -1, does not pass for
  // it.
  EXPECT_EQ(run({"--page", "appearance", "--tab", "sideways", "--out", "x.png"}), 2);
  EXPECT_NE(run({"--page", "appearance", "--appearance", "/nonexistent/appearance.json", "--out",
                 QString::fromStdString((dir / "y.png").string())}),
            0);
}

}  // namespace
}  // namespace zavo::settings
