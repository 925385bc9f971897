// The settings program offscreen: its modes, the theme digest job, the window and the menu.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QMenuBar>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QSettings>
#include <QTimer>
#include <fstream>
#include <sstream>

#include "platform/runtime/test_loop.h"
#include "settings/shell/zavo_settings_app.h"
#include "settings/store/services.h"
#include "settings/store/settings_store.h"
#include "settings/tests/support.h"

namespace zavo::settings {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// What one run of the modes gave. An unset status means that no mode took the arguments and the
// program would go on to its window.
struct ModeRun {
  std::optional<int> status;
  std::string out, err;
};

ModeRun modes(std::vector<std::string> args, const ModeServices& services = {}) {
  // runModes takes the first element for the program path, so a flag in that place would be passed
  // over.
  args.insert(args.begin(), "ZavoSettings");
  std::ostringstream out, err;
  auto status = runModes(args, services, out, err);
  return {status, out.str(), err.str()};
}

// Fakes of the theme library's archive operations.
struct FakeArchive {
  ThemeArchiveContents contents;
  bool readFails = false, installFails = false, noDigest = false;
  fs::path installedIn;
  mode_t mode = 0;
  bool sawImages = false;
  // The three functions hold a pointer to this object. It must outlive them and stay where it is,
  // and in return fields changed after this call still take effect.
  ThemeDigestServices services() {
    ThemeDigestServices s;
    s.read = [this](const fs::path& p) {
      if (readFails) throw std::runtime_error("不是主题文件");
      return contents;
    };
    s.install = [this](const ThemeArchiveContents& c, const fs::path& dir) {
      installedIn = dir;
      struct stat st{};
      stat(dir.c_str(), &st);
      // Noted during the install because the scratch folder is gone by the time the test can look.
      mode = st.st_mode & 0777;
      // The images are written before the failure below is thrown, so a failed install leaves
      // files behind that the job has to clean up.
      for (const auto& [name, bytes] : c.images) test::writeText(dir / "skins" / name, bytes);
      if (installFails) throw std::runtime_error("磁盘已满");
    };
    s.contentDigest = [this](const nlohmann::json&, const fs::path& dir) -> std::optional<std::string> {
      // Shows that the digest is computed while the unpacked folder still exists.
      sawImages = fs::exists(dir / "skins");
      if (noDigest) return std::nullopt;
      return "abc123";
    };
    return s;
  }
};

TEST(SettingsModes, OrderAndSkipRules) {
  // A flag with too few values is passed over: "--gallery-sync" takes two, so one value alone
  // leads to the window. When the self-check and the digest are both given, the self-check answers
  // in either order. The default services are empty, so each mode that is recognised here ends
  // with status 2.
  struct Case {
    std::vector<std::string> args;
    std::optional<int> status;
    std::string err;
  } cases[] = {
      {{"--check-settings"}, std::nullopt, ""},  // no value: the window
      {{"--gallery-sync", "catalog.json"}, std::nullopt, ""},
      {{"--check-settings", "/tmp/x", "--theme-digest", "a.zip"}, 2,
       "ZavoSettings: --check-settings is not built yet\n"},
      {{"--theme-digest", "a.zip", "--check-settings", "/tmp/x"}, 2,
       "ZavoSettings: --check-settings is not built yet\n"},
      {{"--render-update-preview", "o.png"}, 2, "ZavoSettings: --render-update-preview is not built yet\n"},
      {{"--gallery-sync", "c", "d"}, 2, "ZavoSettings: --gallery-sync is not built yet\n"},
      {{"--gallery-bench", "d"}, 2, "ZavoSettings: --gallery-bench is not built yet\n"},
      {{"--theme-digest", "a.zip"}, 2, "ZavoSettings: --theme-digest is not built yet\n"},
      {{"--setup", "--show-update"}, std::nullopt, ""},
      {{}, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    ModeRun r = modes(c.args);
    EXPECT_EQ(r.status, c.status) << (c.args.empty() ? "" : c.args[0]);
    EXPECT_EQ(r.err, c.err);
  }
  // the program path is no flag
  std::ostringstream o, e;
  // Called directly, without the name that modes() puts in front, so the flag sits in the program
  // path's place and is ignored.
  EXPECT_EQ(runModes({"--gallery-bench", "x"}, {}, o, e), std::nullopt);
}

// The program's preferences live under its own name; what an earlier version filed under no
// organization (the gallery's catalog address among them) moves there once, a value set since
// kept over it.
TEST(SettingsPreferences, LiveUnderTheProgramsNameAndTheOldFileMovesIn) {
  test::UserHome home;
  // These names belong to the whole process. They are kept here and put back at the end so that
  // later tests find them unchanged.
  const QString organization = QCoreApplication::organizationName(),
                application = QCoreApplication::applicationName();
  const fs::path old = home.config() / "Unknown Organization/ZavoSettings.conf";
  fs::create_directories(old.parent_path());
  // "kept" stands in both files with different values, while the address is in the old one alone.
  // One move thus tests both rules: a missing value is copied and a present one is left.
  std::ofstream(old) << "[General]\ngalleryCatalogURL=http://127.0.0.1:9/c.json\nkept=old\n";
  const fs::path now = home.config() / "Zavo/ZavoSettings.conf";
  fs::create_directories(now.parent_path());
  std::ofstream(now) << "[General]\nkept=new\n";
  nameSettingsProgram();
  {
    // The block ends this object before the files are checked and the move is run again.
    QSettings settings;
    EXPECT_EQ(settings.fileName().toStdString(), now.string());
    EXPECT_EQ(settings.value("galleryCatalogURL").toString().toStdString(), "http://127.0.0.1:9/c.json");
    EXPECT_EQ(settings.value("kept").toString().toStdString(), "new");
  }
  // The old folder goes too, not just the file in it.
  EXPECT_FALSE(fs::exists(old.parent_path()));
  nameSettingsProgram();  // once moved, nothing to do
  EXPECT_EQ(QSettings().value("kept").toString().toStdString(), "new");
  QCoreApplication::setOrganizationName(organization);
  QCoreApplication::setApplicationName(application);
}

TEST(SettingsModes, ThemeDigestJob) {
  TempDir tmp;
  // Sends scratch folders into this test's own folder, so that it can check their place and, at
  // the end, that none is left.
  setenv("TMPDIR", tmp.path.c_str(), 1);
  FakeArchive fake;
  fake.contents.images = {{"bg.png", "png"}, {"w.gif", "gif"}};
  ModeServices services;
  services.themeDigest = fake.services();

  // only the self-check runs beside the digest
  ModeRun r = modes({"--theme-digest", "t.zip", "--check-settings", "d"}, services);
  EXPECT_EQ(r.status, 2);
  // The fake's install never ran, so the job was not started at all beside the other flag.
  EXPECT_TRUE(fake.installedIn.empty());

  r = modes({"--theme-digest", "t.zip"}, services);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "\nabc123\n");  // no stored digest: an empty first line
  // Open to the owner alone from the moment the files are unpacked.
  EXPECT_EQ(fake.mode, 0700u);
  EXPECT_TRUE(fake.sawImages);
  EXPECT_EQ(fake.installedIn.filename().string().rfind("zavo-digest-", 0), 0u);
  EXPECT_EQ(fake.installedIn.parent_path(), tmp.path);
  EXPECT_FALSE(fs::exists(fake.installedIn));  // removed

  fake.contents.packageDigest = "stored";
  EXPECT_EQ(modes({"--theme-digest", "t.zip"}, services).out, "stored\nabc123\n");

  // Each case changes one thing in an otherwise working fake. The last two give names that would
  // leave the folder or be hidden, and the message has to repeat the name.
  struct Failure {
    std::function<void(FakeArchive&)> set;
    std::string err;
  } failures[] = {
      {[](FakeArchive& f) { f.readFails = true; }, "Error: 不是主题文件\n"},
      {[](FakeArchive& f) { f.installFails = true; }, "Error: 磁盘已满\n"},
      {[](FakeArchive& f) { f.noDigest = true; }, "Failed to compute content digest\n"},
      {[](FakeArchive& f) { f.contents.images = {{"../evil.png", "x"}}; },
       "Error: 主题包含不安全的文件名：../evil.png\n"},
      {[](FakeArchive& f) { f.contents.images = {{".hidden", "x"}}; },
       "Error: 主题包含不安全的文件名：.hidden\n"},
  };
  for (const auto& f : failures) {
    FakeArchive one;
    // A harmless image comes first so that, in the cases that keep it, the install really puts a
    // file in the scratch folder before things go wrong.
    one.contents.images = {{"ok.png", "x"}};
    f.set(one);
    ModeServices s;
    s.themeDigest = one.services();
    ModeRun run = modes({"--theme-digest", "t.zip"}, s);
    // Status 1 means the job ran and failed; 2 above meant that it could not run at all.
    EXPECT_EQ(run.status, 1) << f.err;
    EXPECT_EQ(run.err, f.err);
    EXPECT_EQ(run.out, "");
  }
  EXPECT_TRUE(fs::is_empty(tmp.path));  // every scratch folder gone, nothing written outside
  unsetenv("TMPDIR");

  // A name must be one plain path part: not empty, no slash, no leading dot. "a..b" is refused
  // too, although it has no slash.
  for (auto [name, ok] : {std::pair{"a.png", true}, {"", false}, {"a/b.png", false},
                          {"a..b", false}, {".x", false}}) {
    EXPECT_EQ(safeArchiveName(name), ok) << name;
  }
}

// The window's frame on screens of several sizes: the usual size where it fits, else shrunk;
// centred; never above or left of the area (the title bar stays on screen).
TEST(WindowPlace, FitsTheAvailableArea) {
  const QMargins frame(1, 20, 1, 5);
  // The frame adds 1 + 1 to the width and 20 + 5 to the height, so 878x688 becomes 880x713. On the
  // large screen it is centred at (1920 - 880) / 2 = 520 and (1080 - 713) / 2 = 183, rounded down.
  // On the wide, short one the height is cut to 600 and x is (1600 - 880) / 2 = 360.
  struct Case {
    const char* what;
    QRect available;
    QRect want;  // the frame
  } cases[] = {
      {"a large screen", {0, 0, 1920, 1080}, {520, 183, 880, 713}},
      {"800x600", {0, 0, 800, 600}, {0, 0, 800, 600}},
      {"800x600 under a 30-point bar", {0, 30, 800, 570}, {0, 30, 800, 570}},
      {"wide but short", {0, 0, 1600, 600}, {360, 0, 880, 600}},
      {"a second screen to the right", {1920, 0, 1024, 768}, {1992, 27, 880, 713}},
      {"smaller than the minimum", {0, 0, 640, 480}, {0, 0, 640, 480}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The size passed in is the content's, while the result is the frame around it, so the two
    // cannot be compared directly.
    const QRect got = fitWindowFrame(QSize(878, 688), frame, c.available);
    EXPECT_EQ(got, c.want) << got.x() << "," << got.y() << " " << got.width() << "x" << got.height();
    EXPECT_TRUE(c.available.contains(got));
  }
  // no frame known: the content alone is placed
  EXPECT_EQ(fitWindowFrame(QSize(878, 688), QMargins(), QRect(0, 0, 800, 600)), QRect(0, 0, 800, 600));
}

// Sets up what the window needs before a test makes one: a widget application, the real core and a
// main loop. The loop is a member, so the process-wide pointer to it is cleared in TearDown,
// before the member is destroyed.
class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::application<QApplication>();
    test::useRealCore();
    platform::set_main_loop(&loop);
  }
  void TearDown() override { platform::set_main_loop(nullptr); }
  test::UserHome home;  // the window keeps its choices in the preferences
  platform::TestLoop loop;
  TempDir dir;
};

TEST_F(ProgramTest, WindowAndMenu) {
  SettingsAppDelegate delegate;
  delegate.applicationDidFinishLaunching(dir / "Zavo", dir / "rime");
  SettingsWindow* w = delegate.window();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->windowTitle(), "Zavo 设置");
  // the offscreen screen is 800x600, smaller than the window's 878x688: it opens inside it
  const QRect available = w->screen()->availableGeometry();
  EXPECT_TRUE(available.contains(w->frameGeometry()))
      << w->frameGeometry().x() << "," << w->frameGeometry().y() << " " << w->width() << "x" << w->height();
  // The smallest size has to stay under the 800x600 screen, or the window could not be shrunk to
  // fit it.
  EXPECT_EQ(w->minimumSize(), QSize(720, 520));
  EXPECT_TRUE(w->isVisible());
  ASSERT_NE(delegate.store(), nullptr);
  EXPECT_FALSE(delegate.store()->fields().empty());
  EXPECT_TRUE(delegate.applicationShouldTerminateAfterLastWindowClosed());

  MainMenu* menu = delegate.menu();
  auto tops = w->menuBar()->actions();
  ASSERT_EQ(tops.size(), 4);
  EXPECT_EQ(tops[0]->text(), "Zavo 设置");
  EXPECT_EQ(tops[3]->text(), "帮助");
  // The order matters here: the first entry belongs to the first menu and the last entry to the
  // help menu.
  auto flat = menu->flatItems();
  EXPECT_EQ(flat.size(), 17u);
  EXPECT_EQ(flat.front()->spec.title, "关于 Zavo 设置");
  EXPECT_EQ(flat.back()->spec.title, "使用引导");
  // An empty sequence means that the item has no shortcut. The two items about other applications
  // are expected to be present but disabled.
  struct Key {
    const char* action;
    const char* sequence;
    bool enabled;
  } keys[] = {{"terminate:", "Ctrl+Q", true},       {"redo:", "Ctrl+Shift+Z", true},
              {"hideOtherApplications:", "Ctrl+Alt+H", false},
              {"unhideAllApplications:", "", false}, {"toggleFullScreen:", "Ctrl+Meta+F", true},
              {"openGuide:", "Ctrl+?", true},        {"hide:", "Ctrl+H", true}};
  for (const auto& k : keys) {
    auto it = std::find_if(flat.begin(), flat.end(), [&](auto* i) { return i->spec.action == k.action; });
    ASSERT_NE(it, flat.end()) << k.action;
    // Compared as key sequences, not as text, so the spelling of the modifiers plays no part.
    EXPECT_EQ((*it)->action->shortcut(), QKeySequence(QString::fromLatin1(k.sequence))) << k.action;
    EXPECT_EQ((*it)->action->isEnabled(), k.enabled) << k.action;
  }
  EXPECT_EQ(menu->servicesMenu()->title(), "服务");
  EXPECT_TRUE(menu->servicesMenu()->actions().isEmpty());
  EXPECT_EQ(menu->windowsMenu()->title(), "窗口");

  // the guide and about items bring the window up and post their names in the process
  // the notices outlive the row: the connection ends with it
  std::vector<QString> posted;
  QObject row;
  QObject::connect(&LocalNotifications::shared(), &LocalNotifications::posted, &row,
                   [&](const QString& n) { posted.push_back(n); });
  // Minimised first, so that the guide item has something to bring back.
  w->showMinimized();
  auto item = [&](const char* action) {
    return *std::find_if(flat.begin(), flat.end(), [&](auto* i) { return i->spec.action == action; });
  };
  item("openGuide:")->action->trigger();
  EXPECT_FALSE(w->isMinimized());
  item("openAbout:")->action->trigger();
  // Comparing the whole list also fixes the order and shows that neither name was posted twice.
  EXPECT_EQ(posted, (std::vector<QString>{"ZavoSettings.showGuide", "ZavoSettings.showAbout"}));
  // "hide" minimises
  item("hide:")->action->trigger();
  EXPECT_TRUE(w->isMinimized());
  w->showNormal();
}

TEST_F(ProgramTest, MenuCheckProvesCtrlQWithoutQuitting) {
  // An empty text is the good answer.
  EXPECT_EQ(checkSettingsMenu(), "");
  bool quit = false;
  QObject row;
  QObject::connect(qApp, &QCoreApplication::aboutToQuit, &row, [&] { quit = true; });
  // Gives a quit that was merely queued the chance to be handled; without this the check below
  // could pass too early.
  QCoreApplication::processEvents();
  EXPECT_FALSE(quit);  // the program keeps running
}

TEST_F(ProgramTest, ClosingTheWindowQuitsAndAPendingSaveRunsFirst) {
  SettingsAppDelegate delegate;
  delegate.applicationDidFinishLaunching(dir / "Zavo", dir / "rime");
  auto v = delegate.store()->draft().value();
  // The draft is changed on a copy and set back as a whole.
  v["fontSize"] = 27;
  delegate.store()->draft().setValue(v);
  // This only schedules the write. The window closes as soon as the loop starts, so the file can
  // hold the 27 only if closing runs the pending save.
  delegate.store()->scheduleAppearanceSave();
  // A zero timer fires once exec() is running. Closing the window before that would leave no loop
  // to quit.
  QTimer::singleShot(0, [&] { delegate.window()->close(); });
  // If closing does not end the loop, exec() returns 9 and the test fails instead of hanging.
  QTimer::singleShot(5000, [] { QCoreApplication::exit(9); });  // a guard only
  EXPECT_EQ(QApplication::exec(), 0);
  EXPECT_EQ(nlohmann::json::parse(test::readText(dir / "Zavo" / "appearance.json"))["fontSize"], 27);
}

TEST(SettingsProgram, TheBuiltProgramAnswersItsModes) {
  // The preview job: 1240 pixels wide; "-full.png" keeps the download section, so it is taller.
  TempDir dir;
  // Runs the built program once and returns the picture it wrote. Nothing may appear on standard
  // output, and a picture that could not be read has width 0 and fails the width checks.
  auto render = [&](const std::string& name) {
    QProcess p;
    p.start(QStringLiteral(ZAVO_SETTINGS_EXE),
            {"--render-update-preview", QString::fromStdString((dir / name).string())});
    EXPECT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    EXPECT_TRUE(p.readAllStandardOutput().isEmpty());
    return QImage(QString::fromStdString((dir / name).string()));
  };
  const QImage cut = render("preview.png"), full = render("preview-full.png");
  EXPECT_EQ(cut.width(), 1240);
  EXPECT_EQ(full.width(), 1240);
  // The margin of 100 pixels asks for a whole extra section, not a small difference in layout.
  EXPECT_GT(full.height(), cut.height() + 100);
  QProcess nowhere;
  // The folder does not exist, so the picture cannot be written and the exit code has to say so.
  nowhere.start(QStringLiteral(ZAVO_SETTINGS_EXE), {"--render-update-preview", "/no/such/dir/x.png"});
  ASSERT_TRUE(nowhere.waitForFinished(60000));
  EXPECT_EQ(nowhere.exitCode(), 1);
  // The program sits two levels down in its bundle: its parent's parent holds Info.plist, and the
  // folder above that is the .app itself.
  EXPECT_TRUE(fs::exists(fs::path(ZAVO_SETTINGS_EXE).parent_path().parent_path() / "Info.plist"));
  EXPECT_EQ(fs::path(ZAVO_SETTINGS_EXE).parent_path().parent_path().parent_path().filename(),
            "ZavoSettings.app");
}

TEST(SettingsProgram, TheBuiltProgramPrintsAThemeArchivesDigests) {
  TempDir dir;
  test::writeText(dir / "src/appearance.json",
                  R"({"zavoThemeVersion": 1, "fontSize": 17, "decorationsEnabled": true,
                      "frameMode": "whole", "backgroundImage": "", "widgetImage": "",
                      "framePieces": {}})");
  // The folder is empty, but zip -r stores an entry for it, so the archive has both parts a theme
  // is packed with here.
  fs::create_directories(dir / "src/skins");
  QProcess zip;
  // Zip runs inside src so that the names in the archive are relative, as "appearance.json"; the
  // archive itself lands one level up.
  zip.setWorkingDirectory(QString::fromStdString((dir / "src").string()));
  zip.start(QStringLiteral("/usr/bin/zip"), {"-q", "-X", "-r", "../t.zip", "appearance.json", "skins"});
  ASSERT_TRUE(zip.waitForFinished(30000));
  ASSERT_EQ(zip.exitCode(), 0);
  struct Case {
    fs::path archive;
    int status;
    bool digests;  // the package's digest, then the computed one
  };
  for (const Case& c : {Case{dir / "t.zip", 0, true}, Case{dir / "absent.zip", 1, false}}) {
    SCOPED_TRACE(c.archive.string());
    QProcess p;
    p.start(QStringLiteral(ZAVO_SETTINGS_EXE), {"--theme-digest", QString::fromStdString(c.archive.string())});
    ASSERT_TRUE(p.waitForFinished(60000));
    // Two digests, each ended by a newline, split into three parts, the last one empty.
    const QStringList lines = QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'));
    const std::string err = p.readAllStandardError().toStdString();
    EXPECT_EQ(p.exitCode(), c.status) << err;
    if (c.digests) {
      ASSERT_EQ(lines.size(), 3) << lines.join(QLatin1Char('|')).toStdString();
      for (int i = 0; i < 2; ++i)
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(lines[i]).hasMatch())
            << lines[i].toStdString();
      EXPECT_TRUE(lines[2].isEmpty());
      EXPECT_TRUE(err.empty()) << err;
    } else {
      // Splitting an empty output gives one empty string, not an empty list, so this means that
      // nothing was printed.
      EXPECT_EQ(lines, QStringList{QString()});
      // The reason goes to standard error, so a script reading the digests never takes it for one.
      EXPECT_EQ(err.rfind("Error: ", 0), 0u) << err;
    }
  }
}

}  // namespace
}  // namespace zavo::settings
