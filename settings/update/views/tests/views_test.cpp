#include <gtest/gtest.h>
#include <sys/resource.h>

#include <QApplication>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>
#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "platform/http/testing/loopback_server.h"
#include "settings/ui/pages.h"
#include "settings/update/views/network_routes_section.h"
#include "settings/update/views/release_notes.h"
#include "settings/update/views/release_notes_image.h"
#include "settings/update/views/release_notes_view.h"
#include "settings/update/views/tests/release_notes_labels.h"
#include "settings/update/views/settings_update_flow.h"
#include "settings/update/views/update_section.h"
#include "settings/update/views/update_sheet.h"
#include "update/app_updater_error.h"
#include "update/hedged.h"
#include "update/tests/update_test_support.h"
#include "tests/fixtures/pictures/svg_pictures.h"

namespace zavo::settings {
namespace {

using update::GitHubReleaseInfo;
using update::RouteEndpoint;
using update::RouteProbeStatus;
using update::UpdatePhase;
using update::testing::TempDir;
using Kind = UpdatePhase::Kind;

QApplication& app() {
  static int argc = 1;
  static char name[] = "update-views-test";
  static char* argv[] = {name, nullptr};
  static QApplication* a = new QApplication(argc, argv);
  return *a;
}

bool spin_until(const std::function<bool()>& done, int ms = 5000) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  return done();
}

GitHubReleaseInfo release(int64_t size, std::string title = "标题") {
  GitHubReleaseInfo r;
  r.tagName = "linux-v1.9.0";
  r.version = {1, 9, 0};
  r.title = std::move(title);
  r.notes = "## 新增\n\n- 一项";
  r.htmlURL = "https://github.com/tovakri/zavo/releases/tag/linux-v1.9.0";
  r.assetName = "zavo-linux-v1.9.0.tar.gz";
  r.assetURL = "https://github.com/tovakri/zavo/releases/download/linux-v1.9.0/zavo-linux-v1.9.0.tar.gz";
  r.assetSize = size;
  r.assetSHA256 = std::string(64, 'a');
  return r;
}

// A flow whose phase the test sets by hand through its operations' results.
struct Views : ::testing::Test {
  void SetUp() override { app(); }
  std::unique_ptr<SettingsUpdateFlow> make(std::function<std::filesystem::path(
                                               const GitHubReleaseInfo&, const update::AppUpdater::Progress&,
                                               const update::CancelPtr&)> download = nullptr) {
    SettingsUpdateFlow::Services s;
    s.fetch = [this](const update::SemanticVersion&, const update::CancelPtr&) { return latest; };
    s.download = download ? download : [this](const GitHubReleaseInfo&, const update::AppUpdater::Progress&,
                                              const update::CancelPtr& c) -> std::filesystem::path {
      while (!fail_now && !c->cancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      throw update::AppUpdaterError::integrityMismatch();
    };
    s.announce = [] {};
    s.openFile = [](const std::filesystem::path&) {};
    s.currentVersion = [] { return update::SemanticVersion{1, 8, 0}; };
    return std::make_unique<SettingsUpdateFlow>(dir.path, s);
  }
  static QString text(QWidget* root, const char* name) {
    auto* l = root->findChild<QLabel*>(QString::fromLatin1(name));
    return l ? l->text() : QStringLiteral("<none>");
  }
  TempDir dir;
  std::optional<GitHubReleaseInfo> latest;
  std::atomic<bool> fail_now{false};
};

TEST_F(Views, SectionFollowsThePhase) {
  auto flow = make();
  UpdateSection section(*flow);
  section.show();
  EXPECT_EQ(text(&section, "currentVersion"), QStringLiteral("v1.8.0"));
  EXPECT_TRUE(section.autoCheck()->isChecked());
  EXPECT_FALSE(section.checkButton()->isHidden());

  latest = release(0);
  flow->checkForUpdates();
  EXPECT_TRUE(section.checkButton()->isHidden());
  EXPECT_FALSE(section.spinner()->isHidden());
  EXPECT_EQ(text(section.phaseRow(), "phaseText"), QStringLiteral("正在检查 GitHub Release…"));
  ASSERT_TRUE(spin_until([&] { return flow->updatePhase().kind == Kind::available; }));
  spin_until([] { return false; }, 20);
  EXPECT_EQ(text(section.phaseRow(), "phaseText"), QStringLiteral("发现新版本 v1.9.0"));
  EXPECT_EQ(text(section.phaseRow(), "phaseSize"), QStringLiteral("<none>"));  // size 0: no size text
  flow->setShowUpdateSheet(false);
  QTest::mouseClick(section.phaseRow()->findChild<QPushButton*>(QStringLiteral("showUpdateSheet")), Qt::LeftButton);
  EXPECT_TRUE(flow->showUpdateSheet());

  // Downloading: no button in the version row; total 0 gives a busy bar and the received size.
  flow->downloadAndInstallUpdate(release(0));
  spin_until([] { return false; }, 20);
  EXPECT_TRUE(section.checkButton()->isHidden());
  auto* bar = section.phaseRow()->findChild<QProgressBar*>(QStringLiteral("downloadProgress"));
  ASSERT_TRUE(bar);
  EXPECT_EQ(bar->maximum(), 0);
  EXPECT_EQ(text(section.phaseRow(), "phaseBytes"), QStringLiteral("0 字节"));
  fail_now = true;
  ASSERT_TRUE(spin_until([&] { return flow->updatePhase().kind == Kind::failed; }));
  spin_until([] { return false; }, 20);
  EXPECT_EQ(text(section.phaseRow(), "phaseText"), QStringLiteral("安装包校验失败，请重新下载。"));
  EXPECT_TRUE(section.phaseRow()->findChild<QPushButton*>(QStringLiteral("openReleasesPage")));

  // The switch writes through and shows the stored value.
  section.autoCheck()->click();
  EXPECT_FALSE(flow->updateState().autoCheckEnabled);
  EXPECT_FALSE(section.autoCheck()->isChecked());
}

TEST_F(Views, SheetPhasesAndKeys) {
  auto flow = make([](const GitHubReleaseInfo&, const update::AppUpdater::Progress& p,
                      const update::CancelPtr& c) -> std::filesystem::path {
    p(5'000'000, 48'300'000);
    while (!c->cancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    update::ReleaseMirror::throwCancellation();
  });
  flow->showUpdatePreview();
  UpdateSheet sheet(*flow);
  sheet.show();
  EXPECT_EQ(sheet.title()->text(), QStringLiteral("Zavo 1.9.0 可用"));
  EXPECT_EQ(sheet.windowTitle(), QStringLiteral("Zavo 更新"));  // not the program's name
  EXPECT_EQ(sheet.subtitle()->text(), QStringLiteral("当前版本 1.8.0 · 48.3 MB · 预览数据"));
  EXPECT_EQ(UpdateSheet::subtitleText(release(0, ""), {1, 8, 0}), QStringLiteral("当前版本 1.8.0"));
  // Return presses "下载并安装": in preview it only shows the note.
  QTest::keyClick(&sheet, Qt::Key_Return);
  EXPECT_EQ(sheet.previewNote()->text(), QStringLiteral("这是预览数据，不会下载或安装。"));
  EXPECT_FALSE(sheet.previewNote()->isHidden());
  EXPECT_EQ(flow->updatePhase().kind, Kind::available);
  // Skip ends the preview and closes the sheet.
  sheet.skipButton()->click();
  EXPECT_FALSE(flow->isUpdatePreview());
  EXPECT_FALSE(flow->showUpdateSheet());

  // A real release downloading: only "取消下载".
  flow->setShowUpdateSheet(true);
  flow->downloadAndInstallUpdate(release(48'300'000));
  ASSERT_TRUE(spin_until([&] { return flow->updatePhase().received == 5'000'000; }));
  spin_until([] { return false; }, 20);
  EXPECT_FALSE(sheet.cancelButton()->isHidden());
  EXPECT_TRUE(sheet.downloadButton()->isHidden());
  EXPECT_TRUE(sheet.laterButton()->isHidden());
  EXPECT_EQ(text(sheet.stateLine(), "stateBytes"), QStringLiteral("5.0 MB / 48.3 MB"));
  sheet.cancelButton()->click();
  spin_until([] { return false; }, 20);
  EXPECT_FALSE(sheet.downloadButton()->isHidden());
  // Escape closes like "稍后".
  flow->setShowUpdateSheet(true);
  QTest::keyClick(&sheet, Qt::Key_Escape);
  EXPECT_FALSE(flow->showUpdateSheet());
  EXPECT_FALSE(sheet.isVisible());
}

TEST_F(Views, EmptyNotesAndTheSampleBody) {
  auto flow = make();
  auto r = release(0, "");
  r.notes.clear();
  flow->downloadAndInstallUpdate(r);
  UpdateSheet sheet(*flow);
  auto* paragraph = sheet.notes()->findChild<QLabel*>(QStringLiteral("notesParagraph"));
  ASSERT_TRUE(paragraph);
  EXPECT_EQ(paragraph->text(), QStringLiteral("此版本没有更新说明。"));

  ReleaseNotesView sample(ReleaseNotes::blocks(ReleaseNotes::kPreviewBody));
  EXPECT_EQ(sample.findChildren<QWidget*>(QStringLiteral("notesTable")).size(), 1);
  EXPECT_EQ(sample.findChildren<QWidget*>(QStringLiteral("notesRule")).size(), 0);
  ReleaseNotesView ordered({ReleaseNotes::Block::list(true, {"a", "b"})});
  auto markers = ordered.findChildren<QLabel*>(QStringLiteral("notesMarker"));
  ASSERT_EQ(markers.size(), 2);
  EXPECT_EQ(markers[1]->text(), QStringLiteral("2."));
  ReleaseNotesView none({});
  EXPECT_EQ(none.sizeHint().height(), 0);
}

// Notes as a hostile release writes them: the sheet draws a bounded number of labels (some
// kilobytes each), so its memory stays a small multiple of the text (here: well under 64 MB).
TEST_F(Views, HostileNotesStayBounded) {
  using ReleaseNotes::test_support::repeat;
  struct Row {
    const char* name;
    std::string body;
  };
  const Row rows[] = {
      {"table of 1,006 bytes", repeat("|a", 250) + "\n|-\n" + repeat("|\n", 250)},
      {"table of 1000 x 2000", repeat("|a", 1000) + "\n|-\n" + repeat("|\n", 2000)},
      {"list of 100,000 items", repeat("- item 12\n", 100000)},
  };
  // Each row in a process of its own: the high-water mark of its memory is then the row's alone.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const auto& row : rows) {
    EXPECT_EXIT(
        {
          rusage before{};
          getrusage(RUSAGE_SELF, &before);
          auto r = release(0, "");
          r.notes = row.body;
          auto flow = make();
          flow->downloadAndInstallUpdate(r);
          qsizetype count = 0;
          bool cut = false;
          {
            UpdateSheet sheet(*flow);
            const auto labels = sheet.notes()->findChildren<QLabel*>();
            count = labels.size();
            cut = !labels.isEmpty() && labels.back()->text() == QStringLiteral("…");
          }
          rusage after{};
          getrusage(RUSAGE_SELF, &after);
          const long grew = after.ru_maxrss - before.ru_maxrss;  // kilobytes
          std::fprintf(stderr, "%lld labels, %s, %ld KiB more\n", static_cast<long long>(count),
                       cut ? "cut" : "not cut", grew);
          std::_Exit(count <= 2100 && cut && grew < 64 * 1024 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << row.name;
  }
}

// Ordinary text at length: 30,000 lines of 20 words in one paragraph are laid out as a bounded
// amount of text, so the sheet shows them at once (the time is in the release notes benchmark).
TEST_F(Views, LongNotesLayOutABoundedText) {
  using ReleaseNotes::test_support::characters;
  using ReleaseNotes::test_support::repeat;
  auto r = release(0, "");
  r.notes = repeat(repeat("word ", 19) + "word\n", 30000);
  ASSERT_LE(characters(ReleaseNotes::blocks(r.notes)).total, 100100u);
  auto flow = make();
  flow->downloadAndInstallUpdate(r);
  UpdateSheet sheet(*flow);
  (void)sheet.notes()->sizeHint();
  qsizetype total = 0, longest = 0;
  for (const auto* label : sheet.notes()->findChildren<QLabel*>()) {
    total += label->text().size();
    longest = std::max(longest, label->text().size());
  }
  // Rich text: line breaks and escapes take some characters more than the text they stand for.
  EXPECT_LE(longest, 2 * 20001);
  EXPECT_LE(total, 2 * 100100);
  EXPECT_TRUE(sheet.notes()->findChildren<QLabel*>().back()->text().endsWith(QStringLiteral("…")));
}

// The threads of this process, as the kernel counts them.
int thread_count() {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) n += e.is_directory();
  return n;
}

// Pictures whose server never answers wait their turn for a few shared downloads instead of
// each holding a thread and a connection of its own.
TEST_F(Views, UnansweredPicturesShareAFewDownloads) {
  zavo::testing::LoopbackServer server;
  ReleaseNotes::addImageHostForTesting(server.host_port());
  server.serve("/never.png", "", {.hang = true});
  const int before = thread_count();
  {
    std::vector<std::unique_ptr<ReleaseNotesImage>> pictures;
    for (int i = 0; i < 2000; ++i) {
      pictures.push_back(std::make_unique<ReleaseNotesImage>(server.url("/never.png"), "图", std::nullopt, false));
    }
    // Some downloads are under way, waiting on the server.
    ASSERT_TRUE(spin_until([&] { return server.count("/never.png") >= 1; }));
    spin_until([] { return false; }, 200);
    EXPECT_LE(thread_count() - before, 16);
    EXPECT_LE(server.requests().size(), 16u);
    for (const auto& p : pictures) EXPECT_FALSE(p->loaded() || p->failed());
  }
}

// A notes picture is decoded within the shared limits: one past them shows its alt text, one
// wider than the notes draw comes out scaled down to that width.
TEST_F(Views, NotesPicturesDecodeWithinTheLimits) {
  zavo::testing::LoopbackServer server;
  ReleaseNotes::addImageHostForTesting(server.host_port());
  struct Row {
    const char* name;
    QSize size;
    int shownWidth;  // 0: the alt text stands in
  };
  const Row rows[] = {
      {"/past-the-side-limit.png", {9000, 2}, 0},
      {"/wider-than-shown.png", {3000, 30}, 2048},
  };
  for (const auto& row : rows) {
    QImage image(row.size, QImage::Format_ARGB32);
    image.fill(Qt::green);
    QByteArray png;
    QBuffer out(&png);
    out.open(QIODevice::WriteOnly);
    ASSERT_TRUE(image.save(&out, "PNG"));
    server.serve(row.name, png.toStdString());
    ReleaseNotesImage picture(server.url(row.name), "图", std::nullopt, false);
    ASSERT_TRUE(spin_until([&] { return picture.loaded() || picture.failed(); })) << row.name;
    EXPECT_EQ(picture.loaded(), row.shownWidth > 0) << row.name;
    if (row.shownWidth > 0) {
      EXPECT_EQ(picture.sizeHint().width(), row.shownWidth) << row.name;
    } else {
      EXPECT_TRUE(picture.altLabel()->isVisibleTo(&picture)) << row.name;
      EXPECT_EQ(picture.altLabel()->text(), QStringLiteral("图")) << row.name;
    }
  }
}

// Serves `svg` as a notes picture and waits for it: true when, within seconds, its alt text
// shows (`refused`) or it is drawn `side` wide, the main loop was never held past a second, and
// memory rose less than what one hostile file may cost.
bool dear_picture_shows_alt_text(const char* name, const std::string& svg, bool refused, int side) {
  // A regression fails here instead of taking the machine's memory.
  rlimit space{};
  getrlimit(RLIMIT_AS, &space);
  space.rlim_cur = 6ull << 30;
  setrlimit(RLIMIT_AS, &space);
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  zavo::testing::LoopbackServer server;
  ReleaseNotes::addImageHostForTesting(server.host_port());
  server.serve(name, svg);
  ReleaseNotesImage picture(server.url(name), "图", std::nullopt, false);
  picture.show();
  pictures::LoopHold hold;
  const bool done = spin_until([&] { return picture.loaded() || picture.failed(); }, 40000);
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  const long grew = after.ru_maxrss - before.ru_maxrss;  // kilobytes
  std::fprintf(stderr, "%s after %lld ms, the loop held at most %lld ms, %ld KiB more\n",
               picture.failed()   ? "alt text"
               : picture.loaded() ? ("drawn " + std::to_string(picture.sizeHint().width()) + " wide").c_str()
                                  : "neither drawn nor alt text",
               static_cast<long long>(hold.elapsedMs()), static_cast<long long>(hold.longestMs()), grew);
  const bool shown = refused ? picture.failed() && picture.altLabel()->isVisibleTo(&picture)
                             : done && picture.loaded() && picture.sizeHint().width() == side &&
                                   picture.picture()->isVisibleTo(&picture);
  return shown && hold.longestMs() < 1000 && grew < 256 * 1024;
}

// A served picture that would crash, hang or read a file it names shows its alt text, or is drawn
// without what it names, within the guard's limits and with the window answering throughout;
// each in a process of its own so that its memory is its alone.
TEST_F(Views, NotesPicturesTooDearToDrawShowTheirAltText) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempDir named;
  for (const auto& row : pictures::hostilePictures(named.path)) {
    EXPECT_EXIT(std::_Exit(dear_picture_shows_alt_text("/picture.svg", row.svg, row.refused, row.side) ? 0 : 1),
                ::testing::ExitedWithCode(0), "")
        << row.name;
  }
}

// A two-frame GIF of one pixel, red then blue, each shown for a tenth of a second.
QByteArray two_frame_gif() {
  QByteArray b("GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\x00\x00\x00\x00\xff", 19);
  b.append("\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00", 19);
  for (char pixel : {'\x44', '\x4c'}) {
    b.append("\x21\xf9\x04\x00\x0a\x00\x00\x00", 8);
    b.append("\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00", 10);
    b.append("\x02\x02", 2).append(pixel).append("\x01\x00", 2);
  }
  return b.append('\x3b');
}

// Ordinary pictures in the notes show: a PNG at its size, an SVG as drawing programs save one,
// and an animated GIF that plays.
TEST_F(Views, OrdinaryNotesPicturesShow) {
  zavo::testing::LoopbackServer server;
  ReleaseNotes::addImageHostForTesting(server.host_port());
  QImage photo(600, 300, QImage::Format_RGB32);
  photo.fill(Qt::darkCyan);
  QByteArray png;
  QBuffer out(&png);
  out.open(QIODevice::WriteOnly);
  ASSERT_TRUE(photo.save(&out, "PNG"));
  const QByteArray gif = two_frame_gif();
  server.serve("/photo.png", png.toStdString());
  server.serve("/icon.svg", pictures::ordinarySvg());
  server.serve("/blink.gif", std::string(gif.constData(), size_t(gif.size())));
  const std::pair<const char*, int> rows[] = {{"/photo.png", 600}, {"/icon.svg", 256}, {"/blink.gif", 1}};
  for (const auto& [name, width] : rows) {
    ReleaseNotesImage picture(server.url(name), "图", std::nullopt, false);
    picture.show();
    ASSERT_TRUE(spin_until([&] { return picture.loaded() || picture.failed(); })) << name;
    ASSERT_TRUE(picture.loaded()) << name;
    EXPECT_EQ(picture.sizeHint().width(), width) << name;
    EXPECT_TRUE(picture.picture()->isVisibleTo(&picture)) << name;
  }
  ReleaseNotesImage blink(server.url("/blink.gif"), "图", std::nullopt, false);
  blink.show();
  ASSERT_TRUE(spin_until([&] { return blink.loaded(); }));
  const auto shown = [&] { return blink.picture()->grab().toImage().pixel(0, 0); };
  const QRgb first = shown();
  EXPECT_TRUE(spin_until([&] { return shown() != first; }, 3000)) << "the animation does not play";
}

// In the sheet at its own size, the sample notes' one-line bullets follow one another a line
// apart, and nothing spreads the opening paragraph over more lines than it takes.
TEST_F(Views, NotesKeepTheirLinesTogether) {
  auto flow = make();
  flow->showUpdatePreview();
  UpdateSheet sheet(*flow);
  sheet.show();
  spin_until([] { return false; }, 100);
  sheet.grab().save(QStringLiteral(ZAVO_TEST_ARTIFACTS "/update-sheet-notes.png"));
  auto* paragraph = sheet.notes()->findChild<QLabel*>(QStringLiteral("notesParagraph"));
  auto* list = sheet.notes()->findChild<QWidget*>(QStringLiteral("notesList"));
  ASSERT_TRUE(paragraph && list);
  EXPECT_LE(paragraph->height(), paragraph->heightForWidth(paragraph->width()) + 2);
  auto items = list->findChildren<QLabel*>(QStringLiteral("notesItem"));
  ASSERT_GE(items.size(), 4);
  const int line = items[0]->fontMetrics().lineSpacing();
  for (int i = 1; i < items.size(); ++i) {
    EXPECT_LE(items[i]->y() - items[i - 1]->y(), line + 12) << "between bullets " << i << " and " << i + 1;
  }
}

TEST_F(Views, RouteBadgesAndCurrentLines) {
  update::NetworkRoutes routes;
  NetworkRouteMonitor monitor(routes);
  NetworkRoutesSection section(monitor);
  for (auto e : update::kRouteEndpoints) EXPECT_EQ(section.badge(e)->text(), QStringLiteral("未探测"));
  EXPECT_TRUE(section.resourceCurrent()->isHidden());  // no run has ended yet
  EXPECT_EQ(NetworkRoutesSection::statusColour(RouteProbeStatus::reachable(399)), QStringLiteral("green"));
  EXPECT_EQ(NetworkRoutesSection::statusColour(RouteProbeStatus::reachable(400)), QStringLiteral("orange"));
  EXPECT_EQ(NetworkRoutesSection::badgeText(RouteProbeStatus::reachable(400)), QStringLiteral("400 ms"));
  EXPECT_EQ(NetworkRoutesSection::badgeText(RouteProbeStatus::unreachable()), QStringLiteral("不可用"));

  // A probe run against loopback hosts: GitHub down, one mirror up.
  update::testing::EndpointServers servers;
  servers.mirror.serve("/latest.json", "{}", {.delay_ms = 200});
  std::thread run([&] { routes.probeAll(1.0); });
  ASSERT_TRUE(spin_until([&] { return section.probeButton()->isHidden(); }));
  EXPECT_FALSE(section.probingIndicator()->isHidden());
  run.join();
  ASSERT_TRUE(spin_until([&] { return !section.probeButton()->isHidden(); }));
  EXPECT_EQ(section.badge(RouteEndpoint::github)->text(), QStringLiteral("不可用"));
  EXPECT_TRUE(section.badge(RouteEndpoint::edgeone)->text().endsWith(QStringLiteral(" ms")));
  EXPECT_FALSE(section.resourceCurrent()->isHidden());
  EXPECT_EQ(section.resourceCurrent()->text(), QStringLiteral("当前使用：EdgeOne 镜像"));
  // A manual choice hides the line.
  section.resourcePicker()->setCurrentIndex(2);
  emit section.resourcePicker()->activated(2);
  ASSERT_TRUE(spin_until([&] { return section.resourceCurrent()->isHidden(); }));
  EXPECT_EQ(routes.snapshot().config.resourceRoute, update::ResourceRoutePreference::cloudflare);
}

TEST_F(Views, TheWindowsFactoryBuildsTheAboutPageAndTheSheet) {
  auto flow = std::shared_ptr<SettingsUpdateFlow>(make());
  PageContext context;
  context.updates = flow;
  std::unique_ptr<QWidget> page(makeSectionPage(Section::about, context));
  EXPECT_TRUE(page->findChild<UpdateSection*>());
  std::unique_ptr<QDialog> sheet(makeUpdateSheet(nullptr, context));
  EXPECT_TRUE(dynamic_cast<UpdateSheet*>(sheet.get()));
  // A stand-in updater keeps the placeholders.
  context.updates = std::make_shared<UpdateService>();
  std::unique_ptr<QWidget> placeholder(makeSectionPage(Section::about, context));
  EXPECT_EQ(placeholder->objectName(), QStringLiteral("placeholder:about"));
}

QByteArray png_of_size(int64_t size) {
  QImage image(4, 2, QImage::Format_RGB32);
  image.fill(Qt::red);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  bytes.append(QByteArray(static_cast<qsizetype>(size - bytes.size()), '\0'));  // ignored after the end
  return bytes;
}

TEST_F(Views, ImagesLoadWithinTheLimitAndShowAltTextOtherwise) {
  zavo::testing::LoopbackServer server;
  ReleaseNotes::addImageHostForTesting(server.host_port());
  const QByteArray exact = png_of_size(ReleaseNotesImageLoader::kMaxImageBytes);
  const QByteArray over = png_of_size(ReleaseNotesImageLoader::kMaxImageBytes + 1);
  server.serve("/exact.png", std::string(exact.constData(), exact.size()));
  server.serve("/over.png", std::string(over.constData(), over.size()));
  server.serve("/missing.png", "", {.status = 404});

  ReleaseNotesImage ok(server.url("/exact.png"), "图", 50, true);
  ReleaseNotesImage big(server.url("/over.png"), "太大", std::nullopt, false);
  ReleaseNotesImage missing(server.url("/missing.png"), "替代文字", std::nullopt, false);
  ReleaseNotesImage silent(server.url("/missing.png"), "  ", std::nullopt, false);
  for (auto* w : {&ok, &big, &missing, &silent}) w->show();
  ASSERT_TRUE(spin_until([&] { return (ok.loaded() || ok.failed()) && big.failed() && missing.failed() && silent.failed(); }));
  EXPECT_TRUE(ok.loaded());
  EXPECT_EQ(ok.shownWidth(600), 300);
  EXPECT_FALSE(missing.altLabel()->isHidden());
  EXPECT_EQ(missing.altLabel()->text(), QStringLiteral("替代文字"));
  EXPECT_TRUE(silent.altLabel()->isHidden());
  EXPECT_LT(server.bytes_sent(), 2 * ReleaseNotesImageLoader::kMaxImageBytes + 16 * 1024 * 1024);

  // Loaded once: the next view is served from the cache.
  const int asked = server.count("/exact.png");
  ReleaseNotesImage again(server.url("/exact.png"), "图", 395, false);
  ASSERT_TRUE(spin_until([&] { return again.loaded(); }));
  EXPECT_EQ(server.count("/exact.png"), asked);
  EXPECT_EQ(again.shownWidth(300), 300);
}

// A 16x16 8-bit BMP with a table of 16 colours whose pixels name every index 0..255, as a hostile
// server may serve one.
QByteArray bmp_past_its_table() {
  const int side = 16, colours = 16, offset = 14 + 40 + colours * 4;
  QByteArray b;
  auto u16 = [&](int v) { b.append(char(v & 0xff)).append(char((v >> 8) & 0xff)); };
  auto u32 = [&](int v) { u16(v & 0xffff); u16((v >> 16) & 0xffff); };
  b.append("BM");
  u32(offset + side * side), u32(0), u32(offset);
  u32(40), u32(side), u32(side), u16(1), u16(8), u32(0), u32(side * side), u32(2835), u32(2835);
  u32(colours), u32(0);
  for (int i = 0; i < colours; ++i) u32(0x00c80a0a);
  for (int i = 0; i < side * side; ++i) b.append(char(i));
  return b;
}

TEST_F(Views, AServedPictureNamingColoursPastItsTableShowsThemTransparent) {
  zavo::testing::LoopbackServer server;
  ReleaseNotes::addImageHostForTesting(server.host_port());
  const QByteArray bmp = bmp_past_its_table();
  server.serve("/palette.bmp", std::string(bmp.constData(), bmp.size()));
  ReleaseNotesImage image(server.url("/palette.bmp"), "图", 16, false);
  image.show();
  ASSERT_TRUE(spin_until([&] { return image.loaded() || image.failed(); }));
  ASSERT_TRUE(image.loaded());
  const QImage shown = image.picture()->pixmap().toImage();
  ASSERT_EQ(shown.size(), QSize(16, 16));
  for (int i = 0; i < 256; ++i) {
    // BMP rows run bottom up.
    const QRgb px = shown.pixel(i % 16, 15 - i / 16);
    ASSERT_EQ(qAlpha(px), i < 16 ? 255 : 0) << "index " << i;
  }
}

}  // namespace
}  // namespace zavo::settings
