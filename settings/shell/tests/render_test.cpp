// zavo-settings-render writes every section, light and dark, and refuses bad arguments.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QProcess>

#include "settings/tests/support.h"
#include "settings/ui/sections.h"

namespace zavo::settings {
namespace {

int run(const QStringList& args) {
  QProcess p;
  p.start(QStringLiteral(ZAVO_SETTINGS_RENDER), args);
  if (!p.waitForFinished(60000)) return -1;
  return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

TEST(Render, EverySectionLightAndDark) {
  test::application<QCoreApplication>();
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

}  // namespace
}  // namespace zavo::settings
