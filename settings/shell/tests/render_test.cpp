// zavo-settings-render writes every section, light and dark, and refuses bad arguments; its
// pages hold the widgets and texts of the settings window's own pages.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QImage>
#include <QMainWindow>
#include <QMenuBar>
#include <QLabel>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QThread>
#include <QUrl>
#include <cstdlib>
#include <fstream>

#include "platform/bundle/bundle.h"
#include "settings/gallery/online_gallery.h"
#include "platform/runtime/qt_loop.h"
#include "settings/shell/root_view.h"
#include "settings/shell/zavo_settings_app.h"
#include "settings/tests/support.h"
#include "settings/ui/sections.h"
#include "settings/ui/setup_guide.h"
#include "settings/store/services.h"
#include "settings/ui/widgets.h"

namespace zavo::settings {
namespace {

int run(const QStringList& args) {
  QProcess p;
  p.start(QStringLiteral(ZAVO_SETTINGS_RENDER), args);
  if (!p.waitForFinished(60000)) return -1;
  return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

TEST(Render, EverySectionLightAndDark) {
  test::application<QApplication>();
  test::TempDir dir;
  for (Section s : allSections()) {
    for (bool dark : {false, true}) {
      QString key = QString::fromLatin1(sectionInfo(s).key);
      QString out = QString::fromStdString((dir / (key.toStdString() + (dark ? "-dark" : "") + ".png")).string());
      QStringList args{"--page", key, "--out", out};
      if (dark) args << "--dark";
      ASSERT_EQ(run(args), 0) << key.toStdString();
      QImage image(out);
      EXPECT_EQ(image.size(), QSize(878, 688)) << key.toStdString();
    }
  }
  EXPECT_EQ(run({"--page", "nowhere", "--out", QString::fromStdString((dir / "x.png").string())}), 2);
  EXPECT_EQ(run({"--page", "about"}), 2);
  EXPECT_NE(run({"--page", "about", "--out", "/nonexistent-dir/x.png"}), 0);
}

// Paths and numbers (folders, sizes, times) differ between two runs; the rest must not. The
// gallery's cards are the renderer's own sample library, so only the page around them counts.
QString comparable(QString outline) {
  outline.replace(QRegularExpression(QStringLiteral("/[^\\s\"]*")), QStringLiteral("<path>"));
  outline.replace(QRegularExpression(QStringLiteral("[0-9]+")), QStringLiteral("#"));
  // the slim scroll bar shows a moment after each scroll or page change, then fades
  outline.replace(QRegularExpression(QStringLiteral(" *zavo::settings::ScrollIndicator\n")), QString());
  outline.replace(QRegularExpression(QStringLiteral("( *)zavo::settings::GalleryGrid\n(\\1 .*\n)*")),
                  QStringLiteral("\\1zavo::settings::GalleryGrid\n"));
  return outline;
}

// as the renderer waits: until no message has been shown for half a second
void settle() {
  QElapsedTimer quiet;
  for (QElapsedTimer waited; !waited.isValid() || waited.elapsed() < 15000;) {
    if (!waited.isValid()) waited.start();
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(10);
    if (AppToast::shared().item()) {
      quiet.invalidate();
    } else if (!quiet.isValid()) {
      quiet.start();
    } else if (quiet.elapsed() >= 500) {
      break;
    }
  }
}

TEST(Render, PagesAreTheWindowsPages) {
  test::application<QApplication>();
  platform::Bundle::useAsMain(ZAVO_SETTINGS_BUNDLE_DIR);
  static platform::QtMainLoop loop;
  platform::set_main_loop(&loop);
  test::TempDir dir;
  const std::filesystem::path artifacts = ZAVO_TEST_ARTIFACTS;
  std::filesystem::create_directories(artifacts);
#ifdef ZAVO_SETTINGS_GALLERY
  // the renderer's gallery reads a catalog file: so does the window's, rather than the network
  std::ofstream(dir / "catalog.json") << R"({"schemaVersion": 1, "themes": []})";
  OnlineGallery::setDefaultCatalogURLForTesting(
      QUrl::fromLocalFile(QString::fromStdString((dir / "catalog.json").string())).toString().toStdString());
#endif
  for (bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    const auto home = dir / (dark ? "dark" : "light");
    std::filesystem::create_directories(home / "config");
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, QString::fromStdString((home / "config").string()));
    {
      QSettings defaults(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Zavo"), QStringLiteral("ZavoSettings"));
      defaults.setValue(QStringLiteral("didDismissSetupGuide"), true);
      defaults.setValue(QStringLiteral("settingsThemeMode"), dark ? "dark" : "light");
    }
    InferenceIntro::markSeen(home / "data");
    SettingsAppDelegate window;
    window.applicationDidFinishLaunching(home / "data", home / "rime");
    auto* root = window.window()->findChild<SettingsRootView*>();
    ASSERT_NE(root, nullptr);
    // the program's icon from its bundle: the window's, and the one About shows
    EXPECT_FALSE(window.window()->windowIcon().isNull());
    settle();
    // the switch to the stored mode at the first show reaches the whole window: its menu bar
    // and sidebar too
    for (const QWidget* part : {static_cast<QWidget*>(window.window()->menuBar()), root->findChild<QWidget*>(QStringLiteral("sidebar"))}) {
      ASSERT_NE(part, nullptr);
      EXPECT_EQ(part->palette().color(QPalette::Window).lightness() < 128, dark) << part->metaObject()->className();
    }
    for (Section s : allSections()) {
      const std::string key = sectionInfo(s).key;
      SCOPED_TRACE(key);
      root->select(s);
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      settle();
      const auto file = home / (key + ".txt");
      QStringList args{"--page", QString::fromStdString(key), "--outline", QString::fromStdString(file.string()),
                       "--out", QString::fromStdString((artifacts / ((dark ? "render-dark-" : "render-") + key + ".png")).string())};
      if (dark) args << "--dark";
      ASSERT_EQ(run(args), 0);
      {
        // a dark page is dark all over: no light cards left from before the switch
        QImage picture(QString::fromStdString((artifacts / ((dark ? "render-dark-" : "render-") + key + ".png")).string()));
        ASSERT_FALSE(picture.isNull());
        int light = 0, all = 0;
        for (int y = 0; y < picture.height(); y += 4)
          for (int x = 0; x < picture.width(); x += 4, ++all) light += QColor(picture.pixel(x, y)).lightness() > 200;
        if (dark) EXPECT_LT(light * 100 / all, 5) << "per cent of light pixels";
      }
      QFile rendered(QString::fromStdString(file.string()));
      ASSERT_TRUE(rendered.open(QIODevice::ReadOnly));
      const std::string drawn = comparable(QString::fromUtf8(rendered.readAll())).toStdString();
      // a page that fills in from the background is read again, as a person would look again
      std::string live = comparable(widgetOutline(root->page())).toStdString();
      for (QElapsedTimer waited; live != drawn && (!waited.isValid() || waited.elapsed() < 15000);) {
        if (!waited.isValid()) waited.start();
        QApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(20);
        live = comparable(widgetOutline(root->page())).toStdString();
      }
      EXPECT_EQ(drawn, live);
      if (drawn != live) {
        // both outlines beside the pictures, for a diff
        const std::string stem = (dark ? "outline-dark-" : "outline-") + key;
        QFile renderer(QString::fromStdString((artifacts / (stem + "-renderer.txt")).string()));
        QFile windowPage(QString::fromStdString((artifacts / (stem + "-window.txt")).string()));
        if (renderer.open(QIODevice::WriteOnly)) renderer.write(QByteArray::fromStdString(drawn));
        if (windowPage.open(QIODevice::WriteOnly)) windowPage.write(QByteArray::fromStdString(live));
      }
      if (s == Section::about) {
        bool iconShown = false;
        for (auto* label : root->page()->findChildren<QLabel*>()) iconShown |= !label->pixmap().isNull();
        EXPECT_TRUE(iconShown) << "About shows no icon";
      }
    }
  }
}

}  // namespace
}  // namespace zavo::settings
