// zavo-settings-render writes every section, light and dark, and refuses bad arguments; its
// pages hold the widgets and texts of the settings window's own pages.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QThread>
#include <cstdlib>

#include "platform/bundle/bundle.h"
#include "platform/runtime/qt_loop.h"
#include "settings/shell/root_view.h"
#include "settings/shell/zavo_settings_app.h"
#include "settings/tests/support.h"
#include "settings/ui/sections.h"
#include "settings/ui/setup_guide.h"
#include "settings/ui/toast_host.h"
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
  outline.replace(QRegularExpression(QStringLiteral("( *)zavo::settings::GalleryGrid\n(\\1 .*\n)*")),
                  QStringLiteral("\\1zavo::settings::GalleryGrid\n"));
  return outline;
}

void settle(QWidget* root) {
  for (QElapsedTimer waited; !waited.isValid() || waited.elapsed() < 10000;) {
    if (!waited.isValid()) waited.start();
    auto* host = root->findChild<AppToastHost*>();
    if (waited.elapsed() > 500 && (!host || !host->bubble() || host->bubble()->isHidden())) break;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(10);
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
    for (Section s : allSections()) {
      const std::string key = sectionInfo(s).key;
      SCOPED_TRACE(key);
      root->select(s);
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      settle(window.window());
      const auto file = home / (key + ".txt");
      QStringList args{"--page", QString::fromStdString(key), "--outline", QString::fromStdString(file.string()),
                       "--out", QString::fromStdString((artifacts / ((dark ? "render-dark-" : "render-") + key + ".png")).string())};
      if (dark) args << "--dark";
      ASSERT_EQ(run(args), 0);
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
    }
  }
}

}  // namespace
}  // namespace zavo::settings
