// The skin store on a real skins folder with a scripted picture processor and theme archive.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QRegularExpression>
#include <QThreadPool>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>

#include "platform/runtime/test_loop.h"
#include "settings/appearance/install.h"
#include "settings/skins/skin_store.h"
#include "settings/store/services.h"
#include "settings/store/settings_store.h"
#include "settings/tests/support.h"
#include "tests/fixtures/pictures/svg_pictures.h"

namespace zavo::settings {
namespace {

namespace fs = std::filesystem;

// A processor whose results and failures each test scripts. The switches are atomic because the
// test sets them on the main thread while jobs read them on pool threads.
struct FakeImport : SkinImport {
  std::atomic<bool> pixelArt{false}, fail{false}, empty{false}, noFrames{false};
  std::atomic<int> delayMs{0};
  std::optional<std::string> svg;
  std::mutex mutex;
  // The exchange takes the delay and leaves 0, so one job alone sleeps. With delayMs at 150 and
  // two jobs, the first to get here waits 150 ms and the other passes straight through, which lets
  // a later pick finish earlier.
  void pause() {
    int d = delayMs.exchange(0);
    if (d) std::this_thread::sleep_for(std::chrono::milliseconds(d));
  }
  // The delay comes before the switches, so a scripted failure can arrive late too. `fail` wins
  // over `empty`, and `noFrames` is a normal return whose animation holds no pictures, not an
  // exception.
  Widget widget(const SkinAnimation& anim, bool, bool) override {
    pause();
    if (fail) throw Failure(Failure::Kind::unreadable);
    if (empty) throw Failure(Failure::Kind::empty);
    std::lock_guard l(mutex);
    if (noFrames) return {{}, pixelArt, svg};
    return {anim, pixelArt, svg};
  }
  Background background(const ui::Image& image, bool) override {
    pause();
    if (fail) throw Failure(Failure::Kind::unreadable);
    return {image, pixelArt};
  }
  // Four different numbers, so a test can tell when sides are mixed up: top is 3, right 4 and left
  // 6.
  Slices autoSlices(const ui::Image&) override { return {3, 4, 5, 6}; }
};

// A theme archive without any ZIP handling: `read` returns what the test put in `contents`, and
// each step can be made to fail by itself.
struct FakeArchive : ThemeArchive {
  Contents contents;
  std::atomic<bool> readFails{false}, installFails{false}, exportFails{false};
  std::atomic<bool> gate{false};  // read waits while set
  fs::path lastWork;
  // Runs on a pool thread and polls `gate`, so a test can hold an import open, change something on
  // the main thread and then let it go on.
  Contents read(const fs::path&) override {
    while (gate) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (readFails) throw std::runtime_error("请选择 Zavo 导出的外观 ZIP 文件");
    return contents;
  }
  // Image names are joined as given: "../escape.png" would land beside "skins" instead of in it,
  // which is how a test can see whether the store let such a name through. The settings are saved
  // last, after the pictures they name.
  void install(const Contents& c, const fs::path& dir, const AppearanceSettings& s) override {
    if (installFails) throw std::runtime_error("磁盘已满");
    fs::create_directories(dir / "skins");
    for (const auto& [name, bytes] : c.images) test::writeText(dir / "skins" / name, bytes);
    if (!s.save(dir)) throw std::runtime_error("save");
  }
  // Keeps the work folder's path so a test can check that it was removed. A file is put there
  // before the scripted failure, so the cleanup has a folder with content to remove in both
  // outcomes.
  void exportTheme(const AppearanceSettings&, const fs::path&, const fs::path& dest,
                   const std::string&, const fs::path& work) override {
    lastWork = work;
    test::writeText(work / "appearance.json", "{}");
    if (exportFails) throw std::runtime_error("zip 失败");
    test::writeText(dest, "zip");
  }
};

// A path left unset stands for a cancelled dialog.
struct FakeDialogs : SkinDialogs {
  std::optional<fs::path> archive, destination, svg;
  std::optional<fs::path> chooseThemeArchive() override { return archive; }
  std::optional<fs::path> chooseThemeDestination(const std::string&, const std::string&) override {
    return destination;
  }
  std::optional<fs::path> chooseSvgDestination(const std::string&) override { return svg; }
};

// Runs a real settings store and skin store on a temporary folder. The fakes are shared with the
// skin store, so a test can change their switches between jobs or while one runs.
struct SkinTest : ::testing::Test {
  platform::TestLoop loop;
  test::TempDir dir;
  std::unique_ptr<SettingsStore> store;
  std::shared_ptr<FakeImport> import = std::make_shared<FakeImport>();
  std::shared_ptr<FakeArchive> archive = std::make_shared<FakeArchive>();
  std::shared_ptr<FakeDialogs> dialogs = std::make_shared<FakeDialogs>();
  std::unique_ptr<SkinStore> skins;

  void SetUp() override {
    test::application<QApplication>();
    platform::set_main_loop(&loop);
    installPanelAppearance();
    store = std::make_unique<SettingsStore>(dir / "data", dir / "rime");
    skins = std::make_unique<SkinStore>(*store, SkinStore::Services{import, archive, dialogs});
    // Drains whatever the constructor started, so each test begins with no job running.
    skins->waitForJobs();
  }
  // Jobs are waited for while both stores and the loop still exist. The skin store then goes
  // before the settings store it refers to, and the loop is unset last.
  void TearDown() override {
    skins->waitForJobs();
    skins.reset();
    store.reset();
    platform::set_main_loop(nullptr);
  }
  // The format is passed explicitly, so Qt does not go by the suffix and names such as "noext"
  // still give a valid PNG.
  fs::path picture(const std::string& name, int w = 40, int h = 30) {
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(QColor(200, 80, 40));
    fs::path p = dir / name;
    EXPECT_TRUE(image.save(QString::fromStdString(p.string()), "PNG"));
    return p;
  }
  // Decodes a new copy on each call, so a value kept from before an action can be compared with
  // the draft after it.
  AppearanceSettings draft() { return *AppearanceSettings::decode(store->draft().value()); }
  void edit(const std::function<void(AppearanceSettings&)>& f) {
    AppearanceSettings s = draft();
    f(s);
    store->draft().setValue(s.encode());
  }
  // The check for an empty name matters: joining "" to the folder gives the folder itself, which
  // exists, and a cleared field would then count as a present file.
  bool has(const std::string& name) { return !name.empty() && fs::exists(skins->skinsDir() / name); }
  // Directory order is unspecified, so the names are sorted for comparing with a fixed list. The
  // error code turns a missing folder into an empty list instead of an exception.
  std::vector<std::string> listing() {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(skins->skinsDir(), ec)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  // The next appearance save fails: its file's place is taken by a folder.
  void breakSaves() {
    fs::remove(store->userDataDir() / "appearance.json");
    // The child "x" keeps the folder from being empty, so a plain remove fails on it as well; that
    // is why fixSaves uses remove_all.
    fs::create_directories(store->userDataDir() / "appearance.json" / "x");
  }
  void fixSaves() { fs::remove_all(store->userDataDir() / "appearance.json"); }
};

TEST_F(SkinTest, BackgroundNamesAndReplacement) {
  // Each pick's job waits for the guard.
  const auto finish = [&](const char* what) {
    pictures::CallBound bound(pictures::kCallBound, what);
    skins->waitForJobs();
  };
  // A source without an extension is copied as ".img", while the processed picture is a PNG
  // whatever was picked.
  skins->importBackground(picture("noext"));
  finish("the background picked without an extension");
  AppearanceSettings first = draft();
  EXPECT_TRUE(QRegularExpression("^background-source-[0-9a-f]{8}\\.img$")
                  .match(QString::fromStdString(first.backgroundSource)).hasMatch())
      << first.backgroundSource;
  EXPECT_TRUE(QRegularExpression("^background-[0-9a-f]{8}\\.png$")
                  .match(QString::fromStdString(first.backgroundImage)).hasMatch());
  EXPECT_TRUE(has(first.backgroundSource) && has(first.backgroundImage));

  skins->importBackground(picture("second.JPG.png"));
  finish("the second background");
  AppearanceSettings second = draft();
  EXPECT_NE(second.backgroundImage, first.backgroundImage);
  // The expected order follows from sorting: after "background-" comes a hex digit in the
  // picture's name and "s" in the source's, and 0-9 and a-f sort before "s". The exact list also
  // proves that the first pair was deleted.
  EXPECT_EQ(listing(), (std::vector<std::string>{second.backgroundImage, second.backgroundSource}));

  import->fail = true;
  skins->importBackground(picture("third.png"));
  finish("the third background, its import failing");
  EXPECT_EQ(draft().backgroundImage, second.backgroundImage);
  EXPECT_EQ(listing().size(), 2u);  // the new copy is gone, the old files stay
  EXPECT_EQ(store->appearanceToast(), "无法读取这张图片");
  EXPECT_EQ(AppToast::shared().currentStyle(), AppToast::Style::error);

  import->fail = false;
  import->pixelArt = true;
  // Reprocessing starts from the stored source, so the source keeps its name while the flag
  // follows the new result.
  skins->reprocessBackground();
  finish("the background reprocessed");
  EXPECT_TRUE(draft().backgroundPixelated);
  EXPECT_EQ(draft().backgroundSource, second.backgroundSource);

  skins->clearBackground();
  // Clearing removes both files and resets the pixel art flag, so the next background does not
  // inherit it.
  EXPECT_TRUE(listing().empty());
  EXPECT_FALSE(draft().backgroundPixelated);
}

// A vector picture too heavy to draw or even to measure is refused as it is picked, at once
// and with a message that says why; nothing is copied.
// A picked picture that would crash, hang or read a file it names is refused within the guard's
// limits with the picker's message, as background and as widget: the pick leaves the main loop
// at once (the decoding is the job's, in the guard) and nothing of it stays in the skins folder.
TEST_F(SkinTest, VectorPicturePastItsDrawBudgetIsRefused) {
  for (const auto& picture : pictures::hostilePictures(dir / "named")) {
    if (!picture.refused) continue;
    // The same file is rewritten for each picture. The temporary stream closes at the end of this
    // statement, so the content is on disk before the pick reads it.
    std::ofstream(dir / "heavy.svg", std::ios::trunc) << picture.svg;
    for (auto pick : {&SkinStore::importBackground, &SkinStore::importWidget}) {
      // Without this, the message left by the previous round would satisfy the check below even if
      // this pick reported nothing.
      store->setAppearanceToast("");
      {
        // The inner scope ends this bound right after the call, so it times the pick alone; the
        // second bound covers the job.
        pictures::CallBound bound(std::chrono::seconds(5), std::string(picture.name) + ": the pick");
        (skins.get()->*pick)(dir / "heavy.svg");
      }
      pictures::CallBound bound(pictures::kCallBound, picture.name);
      skins->waitForJobs();
      EXPECT_EQ(store->appearanceToast(), "无法读取这张图片") << picture.name;
      // No pick in this test succeeds, so the folder has to be empty each time: even the source
      // copy of a refused picture must be gone.
      EXPECT_TRUE(listing().empty()) << picture.name;
    }
  }
}

// Ordinary pictures, a PNG and an SVG as drawing programs save them, and real ones no one here
// wrote (icons, a flag, a wallpaper, plots, a sample of a large icon set), are picked as
// background and as widget, the background at the size the picture gives itself.
TEST_F(SkinTest, OrdinaryPicturesArePicked) {
  std::ofstream(dir / "icon.svg") << pictures::ordinarySvg();
  const fs::path real = ZAVO_MIDDLE_ROAD_PICTURES;
  ASSERT_TRUE(fs::is_directory(real / "icons")) << real << " is missing: scripts/setup.sh fetches it";
  std::vector<std::pair<fs::path, QSize>> chosen = {
      {picture("photo.png", 1200, 800), {1200, 800}}, {dir / "icon.svg", {256, 256}},
      {real / "kdesvn.svg", {512, 512}}, {real / "flag-mt-4x3.svg", {640, 480}},
      {real / "moonlight-3840x2160.svg", {3840, 2160}}, {real / "plot-scatter.svg", {460, 345}},
      {real / "plot-markers.svg", {460, 345}}, {real / "plot-pcolormesh.svg", {460, 345}}};
  std::vector<fs::path> icons;
  for (const auto& e : fs::directory_iterator(real / "icons")) icons.push_back(e.path());
  std::sort(icons.begin(), icons.end());
  // Takes every fifth icon, so twelve would give numbers 0, 5 and 10. The list was sorted first,
  // which makes the sample the same on each run. The empty size means that no size is checked for
  // them.
  for (size_t i = 0; i < icons.size(); i += 5) chosen.push_back({icons[i], {}});
  for (const auto& [file, size] : chosen) {
    store->setAppearanceToast("");
    // Both jobs run at the same time and both results must be taken: a newer job makes stale only
    // jobs of its own kind.
    skins->importBackground(file);
    skins->importWidget(file);
    pictures::CallBound bound(pictures::kCallBound, file.string());
    skins->waitForJobs();
    AppearanceSettings s = draft();
    // An unset toast and the empty one set above both pass; what matters is that no error text
    // took its place.
    EXPECT_EQ(store->appearanceToast().value_or(""), "") << file;
    EXPECT_TRUE(has(s.backgroundImage) && has(s.backgroundSource)) << file;
    EXPECT_TRUE(has(s.widgetImage) && has(s.widgetSource)) << file;
    const QImage background(QString::fromStdString((skins->skinsDir() / s.backgroundImage).string()));
    if (!size.isEmpty()) EXPECT_EQ(background.size(), size) << file;
    EXPECT_FALSE(background.isNull()) << file;
    // Clearing after each file keeps the next round honest: its names can only come from its own
    // picks.
    skins->clearBackground();
    skins->clearWidget();
  }
}

TEST_F(SkinTest, FailedSaveKeepsTheFilesTheAppearanceNames) {
  skins->importBackground(picture("a.png"));
  skins->waitForJobs();
  AppearanceSettings before = draft();
  breakSaves();
  skins->importBackground(picture("b.png"));
  skins->waitForJobs();
  // The whole appearance is compared, so a rollback that restored the picture's name but not
  // another field would fail.
  EXPECT_EQ(draft(), before);  // rolled back
  EXPECT_TRUE(has(before.backgroundImage));
  EXPECT_TRUE(has(before.backgroundSource));
  EXPECT_EQ(listing().size(), 2u);  // the new PNG and copy are gone
  ASSERT_TRUE(store->appearanceToast());
  // Searching from position 0 makes this a test of the beginning; the reason that follows the
  // prefix is left open.
  EXPECT_EQ(store->appearanceToast()->rfind("保存外观失败：", 0), 0u);

  skins->clearBackground();  // a failed clear deletes nothing either
  EXPECT_EQ(draft(), before);
  EXPECT_EQ(listing().size(), 2u);
  fixSaves();
}

TEST_F(SkinTest, LastStartedJobWinsAndBusyLastsUntilAllReturn) {
  std::vector<bool> busy;
  // Records the busy state at each signal. Two overlapping jobs must give just {true, false}: the
  // second start finds the store already busy, and the first return does not end it.
  QObject::connect(skins.get(), &SkinService::changed, [&] { busy.push_back(skins->skinBusy()); });
  import->delayMs = 150;  // the first job finishes last
  skins->importBackground(picture("slow.png"));
  skins->importBackground(picture("fast.png"));
  EXPECT_TRUE(skins->skinBusy());
  skins->waitForJobs();
  EXPECT_EQ(busy, (std::vector<bool>{true, false}));
  AppearanceSettings s = draft();
  // Only the second import's files remain; the slow job's copy went with its dropped result.
  EXPECT_EQ(listing(), (std::vector<std::string>{s.backgroundImage, s.backgroundSource}));
}

TEST_F(SkinTest, WidgetVectorTwinAndEmptyResults) {
  import->svg = "<svg/>";
  skins->importWidget(picture("w.png"));
  skins->waitForJobs();
  AppearanceSettings s = draft();
  std::string svg = SkinStore::svgName(s.widgetImage);
  // Dropping the last three characters leaves the stem and its dot: "widget-1a2b3c4d.png" becomes
  // "widget-1a2b3c4d.". The twin is found by this shared stem, so the two names must agree.
  EXPECT_EQ(svg.substr(0, s.widgetImage.size() - 3), s.widgetImage.substr(0, s.widgetImage.size() - 3));
  EXPECT_TRUE(skins->widgetHasSVG(s.widgetImage));
  EXPECT_FALSE(skins->widgetHasSVG("../x.png"));
  EXPECT_EQ(SkinStore::svgName(""), "");

  fs::path out = dir / "out.svg";
  // The destination already exists, so this also checks that an export replaces the old content.
  test::writeText(out, "old");
  dialogs->svg = out;
  skins->exportWidgetSVG();
  EXPECT_EQ(test::readText(out), "<svg/>");

  import->empty = true;
  // An empty result has a message of its own, which points to the background removal option
  // instead of calling the picture unreadable.
  skins->reprocessWidget();
  skins->waitForJobs();
  EXPECT_EQ(store->appearanceToast(), "图片处理后是空的，请换一张图片或关闭“去除纯色背景”");
  import->empty = false;

  skins->clearWidget();
  // One clear has to remove three files: the picture, its source copy and the vector twin, though
  // the twin is found by name and not through a field checked here.
  EXPECT_FALSE(has(s.widgetImage) || has(s.widgetSource) || has(svg));
  EXPECT_FALSE(skins->widgetHasSVG(s.widgetImage));
}

TEST_F(SkinTest, AnimatedWidgetKeepsItsFrames) {
  fs::path chosen = dir / "w.png";
  auto frame = std::make_shared<const QImage>(QImage(QString::fromStdString(picture("f.png").string())));
  // The three frames are the same picture but their delays differ, so frames that were dropped,
  // merged or reordered show up in the delays.
  frontend::SkinImages::writePNG({{frame, frame, frame}, {0.1, 0.2, 0.3}}, chosen);
  skins->importWidget(chosen);
  skins->waitForJobs();
  AppearanceSettings s = draft();
  ASSERT_TRUE(has(s.widgetImage));
  auto stored = frontend::SkinImages::load(skins->skinsDir() / s.widgetImage, 240);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->frames.size(), 3u);
  EXPECT_EQ(stored->delays, (std::vector<double>{0.1, 0.2, 0.3}));

  // Cut inside its first frame's data, the animation is refused plainly and the widget stays.
  std::ifstream in(chosen, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  fs::path cut = dir / "cut.png";
  // Keeps ten bytes from the start of "IDAT": four for the chunk type and six of its data. If
  // "IDAT" began at byte 100, the file would be 110 bytes long, with an intact PNG header but no
  // complete picture data.
  std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.find("IDAT") + 10);
  skins->importWidget(cut);
  skins->waitForJobs();
  EXPECT_EQ(store->appearanceToast(), "无法读取这张图片");
  EXPECT_EQ(draft().widgetImage, s.widgetImage);
  EXPECT_TRUE(has(s.widgetImage));
}

// An animated GIF of `frames` frames of w x h noise, as a camera or a screen recorder saves one:
// 128 colours, each frame a tenth of a second. The codes stay 8 bits wide (a clear code every
// hundred pixels), so no encoder is needed.
void writeNoiseGif(const fs::path& file, int w, int h, int frames) {
  std::string g = "GIF89a";
  // GIF stores numbers with the low byte first: 480 is 0x01E0 and is written as E0 01.
  auto u16 = [&](int v) {
    g += char(v & 0xFF);
    g += char(v >> 8 & 0xFF);
  };
  u16(w);
  u16(h);
  // The high bit announces the global table, and the low three bits, 6, give its size as 2^(6+1) =
  // 128 entries.
  g += char(0x86);  // a global table of 128 colours
  g += std::string(2, '\0');
  for (int i = 0; i < 128; ++i) g += {char(i * 2), char(255 - i * 2), char(i * 37)};
  // The length is passed because the block contains zero bytes, at which a plain C string would
  // end: 3 + 11 + 5 = 19 bytes. The loop count of 0 makes the animation repeat without end.
  g += std::string("\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00", 19);
  // A fixed seed gives the same noise, and so the same file, on each run.
  std::mt19937 noise(7);
  for (int f = 0; f < frames; ++f) {
    // The delay is counted in hundredths of a second: 0x000A is 10, the 0.1 s that the test later
    // expects for each frame.
    g += std::string("\x21\xF9\x04\x00\x0A\x00\x00\x00", 8);
    g += '\x2C';
    u16(0);
    u16(0);
    u16(w);
    u16(h);
    g += '\0';
    // With a minimum code size of 7, codes 0 to 127 are the colours, 128 clears the table and 129
    // ends the data. Codes therefore start 8 bits wide, and each fits one byte.
    g += '\x07';
    std::string data;
    for (int i = 0; i < w * h; ++i) {
      // A decoder adds an entry for each code after the first one following a clear, from 130 on.
      // A hundred pixels add 99 entries, up to 228, which stays below the 256 where codes would
      // grow to 9 bits and no longer be whole bytes.
      if (i % 100 == 0) data += char(128);
      data += char(noise() % 128);
    }
    data += char(129);
    // Data goes out in blocks of at most 255 bytes, each after its length. A 480 x 360 frame has
    // 172800 pixels, 1728 clears and one end code, 174529 bytes in all: 684 full blocks and one of
    // 109.
    for (size_t at = 0; at < data.size(); at += 255) {
      const size_t n = std::min<size_t>(255, data.size() - at);
      g += char(n);
      g.append(data, at, n);
    }
    // A block of length zero ends the frame's data; without it the next frame would be read as
    // more of this one.
    g += '\0';
  }
  g += '\x3B';
  std::ofstream(file, std::ios::binary) << g;
}

// An ordinary animated GIF picked as the widget: its hundred frames are encoded off the main
// loop, which keeps answering meanwhile, and the widget shows every frame. The bound is half of
// what encoding these frames takes on this machine, whatever its load.
TEST_F(SkinTest, AnimatedGifIsPickedWithTheWindowAnswering) {
  fs::path gif = dir / "clip.gif";
  writeNoiseGif(gif, 480, 360, 100);
  auto decoded = frontend::SkinImages::load(gif, frontend::SkinImages::kWidgetFrames);
  ASSERT_TRUE(decoded);
  ASSERT_EQ(decoded->frames.size(), 100u);
  // Encodes the same frames once on this thread to get a yardstick. The limit below then scales
  // with the machine instead of being a fixed time.
  auto start = std::chrono::steady_clock::now();
  frontend::SkinImages::writePNG(*decoded, dir / "encoded.png");
  const auto encoding = std::chrono::steady_clock::now() - start;
  decoded.reset();

  // The preview stays empty while decorations are off, and the end of this test looks at the
  // widget's preview.
  edit([](AppearanceSettings& a) { a.decorationsEnabled = true; });
  std::chrono::steady_clock::duration longest{};
  auto last = std::chrono::steady_clock::now();
  QTimer tick;
  // The timer can only fire when the main loop gets its turn, so a blocked loop shows as a long
  // gap between ticks: work that held it for 300 ms would give a gap of at least that.
  QObject::connect(&tick, &QTimer::timeout, [&] {
    auto now = std::chrono::steady_clock::now();
    longest = std::max(longest, now - last);
    last = now;
  });
  tick.start(10);
  // Restarted right before the pick, so the setup is not counted while the time spent inside
  // importWidget itself is.
  last = std::chrono::steady_clock::now();
  skins->importWidget(gif);
  skins->waitForJobs();
  tick.stop();
  RecordProperty("longest_gap_ms", int(std::chrono::duration_cast<std::chrono::milliseconds>(longest).count()));
  RecordProperty("encoding_ms", int(std::chrono::duration_cast<std::chrono::milliseconds>(encoding).count()));
  // If encoding took 800 ms, a gap of 400 ms or more would fail, so encoding on the main loop
  // cannot pass.
  EXPECT_LT(longest, encoding / 2) << "longest gap "
                                   << std::chrono::duration_cast<std::chrono::milliseconds>(longest).count()
                                   << " ms, encoding "
                                   << std::chrono::duration_cast<std::chrono::milliseconds>(encoding).count()
                                   << " ms";
  EXPECT_EQ(store->appearanceToast().value_or(""), "");
  AppearanceSettings s = draft();
  ASSERT_TRUE(has(s.widgetImage));
  auto stored = frontend::SkinImages::load(skins->skinsDir() / s.widgetImage, frontend::SkinImages::kWidgetFrames);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->frames.size(), 100u);
  // The preview decode is a job as well, so waitForJobs has already covered it.
  ASSERT_TRUE(skins->skinWidget());
  EXPECT_EQ(skins->skinWidget()->frames.size(), 100u);
  EXPECT_EQ(skins->skinWidget()->delays, std::vector<double>(100, 0.1));
  EXPECT_EQ(listing(), (std::vector<std::string>{s.widgetImage, s.widgetSource}));
}

// The widget's frames are written before the main loop sees the result, so a result it drops,
// or never sees, takes its picture with it.
TEST_F(SkinTest, DroppedWidgetResultsLeaveNoPicture) {
  // Matches processed pictures and their vector twins but not the "widget-source-" copies, since a
  // hex digit has to follow "widget-".
  const QRegularExpression written("^widget-[0-9a-f]{8}\\.(png|svg)$");
  // Kept as a value because the folder is listed again after the skin store has been destroyed.
  const fs::path folder = skins->skinsDir();
  auto pictures = [&] {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) {
      const std::string name = e.path().filename().string();
      if (written.match(QString::fromStdString(name)).hasMatch()) out.push_back(name);
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  import->svg = "<svg/>";
  import->delayMs = 150;  // the first job finishes last, for a draft that took the second
  skins->importWidget(picture("slow.png"));
  skins->importWidget(picture("fast.png"));
  skins->waitForJobs();
  AppearanceSettings s = draft();
  EXPECT_EQ(pictures(), (std::vector<std::string>{s.widgetImage, SkinStore::svgName(s.widgetImage)}));
  // The third file is the source copy of the second pick; the one made for the slow pick must be
  // gone.
  EXPECT_EQ(listing().size(), 3u);

  import->delayMs = 150;
  skins->reprocessWidget();
  skins.reset();  // closed while its job runs
  // With the store gone, waitForJobs cannot be used. The pool is drained first, then the events
  // its job may have posted to the main thread are delivered, so the listing comes after both
  // chances to clean up.
  QThreadPool::globalInstance()->waitForDone();
  QCoreApplication::processEvents();
  EXPECT_EQ(pictures(), (std::vector<std::string>{s.widgetImage, SkinStore::svgName(s.widgetImage)}));
  // TearDown calls waitForJobs on `skins`, so the test has to leave a store behind.
  skins = std::make_unique<SkinStore>(*store, SkinStore::Services{import, archive, dialogs});
}

TEST_F(SkinTest, FrameScaleSlicesAndEmptyRuns) {
  import->pixelArt = true;
  // Copying and processing are separate steps: the copy's name is passed on together with the
  // source it is to replace, here still empty.
  auto name = skins->copySkinSource(picture("f.png"), "frame-source");
  ASSERT_TRUE(name);
  skins->processFrame(*name, draft().frameSource, true);
  skins->waitForJobs();
  AppearanceSettings s = draft();
  // The first frame sets the scale, 2 for pixel art, and the reset takes the slices from the
  // detection's 3, 4, 5 and 6.
  EXPECT_EQ(s.frameScale, 2.0);
  EXPECT_EQ(s.frameSliceTop, 3);
  EXPECT_EQ(s.frameSliceLeft, 6);

  edit([](AppearanceSettings& a) { a.frameScale = 1.25; });
  import->pixelArt = false;
  name = skins->copySkinSource(picture("g.png"), "frame-source");
  skins->processFrame(*name, draft().frameSource, true);
  skins->waitForJobs();
  EXPECT_EQ(draft().frameScale, 1.25);  // not the first frame: the user's scale stays
  EXPECT_FALSE(has(s.frameImage) || has(s.frameSource));

  // Values are rounded to whole pixels and kept from going below zero: 12.5 gives 13, 12.4 gives
  // 12 and -3 gives 0.
  for (auto [in, want] : {std::pair{12.5, 13.0}, {-3.0, 0.0}, {12.4, 12.0}}) {
    skins->setFrameSlice(SkinStore::Slice::right, in);
    EXPECT_EQ(draft().frameSliceRight, want) << in;
  }
  skins->autoFrameSlices();  // detection runs off the main thread and comes back
  skins->waitForJobs();
  EXPECT_EQ(draft().frameSliceRight, 4);
  skins->setFrameSlice(SkinStore::Slice::right, 12);
  // Spoils the stored picture so that detection cannot decode it. The 12 set just before differs
  // from the detected 4, so it shows that a failed detection leaves the slices alone.
  test::writeText(skins->skinsDir() / draft().frameImage, "not a picture");
  skins->autoFrameSlices();
  skins->waitForJobs();
  EXPECT_EQ(draft().frameSliceRight, 12);
  name = skins->copySkinSource(picture("g2.png"), "frame-source");
  skins->processFrame(*name, draft().frameSource, false);
  skins->waitForJobs();
  EXPECT_EQ(draft().frameSliceRight, 12);  // kept without a reset

  AppearanceSettings before = draft();
  import->noFrames = true;
  // A result without frames counts as an unreadable picture, and the draft keeps the image it had.
  skins->reprocessFrame();
  skins->waitForJobs();
  EXPECT_EQ(store->appearanceToast(), "无法读取这张图片");
  EXPECT_EQ(draft().frameImage, before.frameImage);
  import->noFrames = false;

  // Clearing removes the files but keeps the slices and the scale. The next frame still counts as
  // a first one, because the draft names no frame any more, so its scale is set anew below.
  skins->clearFrame();
  EXPECT_EQ(draft().frameSliceRight, 12);
  EXPECT_EQ(draft().frameScale, 1.25);
  EXPECT_TRUE(listing().empty());

  // A first frame that is not pixel art starts at half scale.
  name = skins->copySkinSource(picture("h.png"), "frame-source");
  skins->processFrame(*name, draft().frameSource, true);
  skins->waitForJobs();
  EXPECT_EQ(draft().frameScale, 0.5);
}

TEST_F(SkinTest, FramePiecesStaleResultsAndRollback) {
  edit([](AppearanceSettings& a) { a.frameMode = "pieces"; });
  import->pixelArt = true;
  skins->importFramePiece(FramePiece::top, picture("t.png"));
  EXPECT_TRUE(skins->skinBusy());
  // Counted while the first job is running, as the baseline for a second pick that must not add a
  // copy.
  size_t before = listing().size();
  skins->importFramePiece(FramePiece::left, picture("l.png"));  // busy: ignored, no copy
  EXPECT_EQ(listing().size(), before);
  skins->waitForJobs();
  AppearanceSettings s = draft();
  ASSERT_TRUE(s.framePieces.count("top"));
  EXPECT_TRUE(s.frameParts.at("top").pixelated);
  EXPECT_EQ(s.frameParts.at("top").scale, 2.0);
  EXPECT_TRUE(QString::fromStdString(s.framePieceSources.at("top")).startsWith("frame-top-source-"));

  skins->updatePart(FramePiece::top, [](FramePart& p) { p.x = 4; });
  EXPECT_EQ(draft().frameParts.at("top").x, 4);
  // A change to a piece that has no picture is ignored and does not create an entry for it.
  skins->updatePart(FramePiece::left, [](FramePart& p) { p.x = 4; });
  EXPECT_FALSE(draft().frameParts.count("left"));

  // A clear while a reprocessing runs makes its result stale.
  import->delayMs = 100;
  skins->reprocessPiece(FramePiece::top, [](FramePart& p) { p.removeBackground = true; });
  // The 100 ms delay keeps the reprocessing in flight here. Its late result must neither bring the
  // piece back nor leave a file, hence the empty folder below.
  skins->clearFramePiece(FramePiece::top);
  skins->waitForJobs();
  EXPECT_FALSE(draft().framePieces.count("top"));
  EXPECT_TRUE(listing().empty());

  skins->importFramePiece(FramePiece::top, picture("t2.png"));
  skins->waitForJobs();
  AppearanceSettings set = draft();
  breakSaves();
  skins->clearFramePiece(FramePiece::top);
  EXPECT_EQ(draft(), set);
  // The files outlive the failed save, because the restored draft still names them.
  EXPECT_TRUE(has(set.framePieces.at("top")) && has(set.framePieceSources.at("top")));
  fixSaves();
}

TEST_F(SkinTest, ThemeImportKeepsTheUsersChoicesAndPrunes) {
  // Both values differ from the default or from the theme below, so it shows whether an import
  // overwrote a choice of the user's.
  edit([](AppearanceSettings& a) {
    a.showCommentText = false;
    a.decorationsEnabled = false;
  });
  test::writeText(skins->skinsDir() / "background-keepme.png", "x");  // never pruned
  AppearanceSettings before = draft();
  archive->contents.settings = AppearanceSettings::zavoDefault();
  archive->contents.settings.decorationsEnabled = true;
  archive->contents.settings.backgroundImage = "01-bg.png";
  archive->contents.images = {{"01-bg.png", "png"}};
  // No setting names this file or "background-keepme.png", yet only this one is pruned: it has the
  // numbered form of a theme's pictures, like "01-bg.png".
  test::writeText(skins->skinsDir() / "02-stale.png", "x");

  skins->importTheme(dir / "t.zip");
  EXPECT_TRUE(skins->themeBusy());
  EXPECT_EQ(AppToast::shared().currentStyle(), AppToast::Style::progress);
  skins->waitForJobs();
  EXPECT_FALSE(skins->themeBusy());
  EXPECT_EQ(AppToast::shared().current(), "已应用外观");
  AppearanceSettings now = draft();
  EXPECT_EQ(now.backgroundImage, "01-bg.png");
  EXPECT_FALSE(now.showCommentText);
  ASSERT_TRUE(now.otherBasicStyle);
  // The basic style in use before the import is kept beside the new one, apart from the full
  // appearance kept for restoring.
  EXPECT_EQ(*now.otherBasicStyle, frontend::BasicStyle(before));
  ASSERT_TRUE(skins->previousAppearance());
  EXPECT_EQ(*skins->previousAppearance(), before);
  EXPECT_TRUE(has("01-bg.png"));
  EXPECT_FALSE(has("02-stale.png"));
  EXPECT_TRUE(has("background-keepme.png"));

  // A second theme: the first one's picture is kept while the previous appearance names it.
  archive->contents.settings.backgroundImage = "01-bg2.png";
  archive->contents.images = {{"01-bg2.png", "png"}};
  skins->importTheme(dir / "t2.zip");
  skins->waitForJobs();
  // Pruning counts the names in the previous appearance as well as the current one; without that,
  // restoring would point to a deleted picture.
  EXPECT_TRUE(has("01-bg.png") && has("01-bg2.png"));
  skins->restorePreviousAppearance();
  // Checked without waiting for jobs, so the restore must change the draft at once. It also uses
  // up the previous appearance, and with it the last reference to "01-bg2.png".
  EXPECT_EQ(draft().backgroundImage, "01-bg.png");
  EXPECT_FALSE(skins->previousAppearance());
  EXPECT_FALSE(has("01-bg2.png"));
  EXPECT_FALSE(store->appearanceToast());
  // Reads the appearance back from disk, which shows that the restore was saved and did not just
  // change the draft.
  EXPECT_EQ(AppearanceSettings::loadOrDefault(store->userDataDir()).backgroundImage, "01-bg.png");
  skins->restorePreviousAppearance();  // nothing to restore
  EXPECT_EQ(draft().backgroundImage, "01-bg.png");
}

TEST_F(SkinTest, ThemeImportRefusals) {
  AppearanceSettings before = draft();
  archive->contents.settings = AppearanceSettings::zavoDefault();
  archive->contents.settings.backgroundImage = "01-bg.png";
  archive->contents.images = {{"01-bg.png", "png"}};

  // Holds the import inside `read`, so the edit below is sure to fall between its start and its
  // result.
  archive->gate = true;
  skins->importTheme(dir / "t.zip");
  edit([](AppearanceSettings& a) { a.fontSize += 1; });
  archive->gate = false;
  skins->waitForJobs();
  EXPECT_EQ(AppToast::shared().current(), "当前外观已更改，请重新导入");
  EXPECT_FALSE(has("01-bg.png"));
  // The user's edit wins over the import: the theme is dropped and none of its pictures are
  // installed.
  EXPECT_EQ(draft().fontSize, before.fontSize + 1);

  archive->readFails = true;
  skins->importTheme(dir / "t.zip");
  skins->waitForJobs();
  EXPECT_EQ(AppToast::shared().current(), "导入失败：请选择 Zavo 导出的外观 ZIP 文件");
  archive->readFails = false;

  // A name that climbs out of the folder must fail the import before anything is written to the
  // place it points to.
  archive->contents.images = {{"../escape.png", "x"}};
  skins->importTheme(dir / "t.zip");
  skins->waitForJobs();
  EXPECT_EQ(AppToast::shared().current()->rfind("导入失败：", 0), 0u);
  EXPECT_FALSE(fs::exists(store->userDataDir() / "escape.png"));
  // None of the refused imports may offer something to restore, since none of them changed the
  // appearance.
  EXPECT_FALSE(skins->previousAppearance());

  import->delayMs = 100;
  skins->importBackground(picture("b.png"));
  // A known message in the toast shows that the ignored import says nothing. The delayed
  // background job is still running at the end, and TearDown waits for it.
  AppToast::shared().show("别的消息", AppToast::Style::info);
  skins->importTheme(dir / "t.zip");  // a skin job runs: ignored
  EXPECT_FALSE(skins->themeBusy());
  EXPECT_EQ(AppToast::shared().current(), "别的消息");
}

TEST_F(SkinTest, ThemeExport) {
  skins->exportTheme();  // cancelled
  EXPECT_FALSE(skins->themeBusy());
  dialogs->destination = dir / "out.zip";
  skins->exportTheme();
  EXPECT_TRUE(skins->themeBusy());
  skins->waitForJobs();
  EXPECT_EQ(AppToast::shared().current(), "外观已导出");
  EXPECT_TRUE(fs::exists(dir / "out.zip"));
  // The work folder has to go after a success and, below, after a failure that came once it
  // already held a file.
  EXPECT_FALSE(fs::exists(archive->lastWork));
  archive->exportFails = true;
  skins->exportTheme();
  skins->waitForJobs();
  EXPECT_EQ(AppToast::shared().current(), "导出失败：zip 失败");
  EXPECT_FALSE(fs::exists(archive->lastWork));
  EXPECT_FALSE(skins->themeBusy());
}

TEST_F(SkinTest, PreviewFollowsDecorations) {
  edit([](AppearanceSettings& a) { a.decorationsEnabled = true; });
  skins->importBackground(picture("bg.png", 40, 30));
  skins->waitForJobs();
  ASSERT_TRUE(skins->skinBackground());
  EXPECT_EQ(skins->skinBackground()->width(), 40);
  edit([](AppearanceSettings& a) { a.decorationsEnabled = false; });
  // With decorations off, a reload must empty the background, the widget and the frame, although
  // the draft still names the background picture.
  skins->reloadSkinPreview();
  skins->waitForJobs();
  EXPECT_FALSE(skins->skinBackground());
  EXPECT_FALSE(skins->skinWidget());
  EXPECT_TRUE(skins->skinFrame().empty());
}

}  // namespace
}  // namespace zavo::settings
