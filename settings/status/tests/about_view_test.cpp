// The About page: every address parses, the version line, link rows with their tooltips and
// the addresses they open, the update section's place.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "settings/status/about_view.h"
#include "settings/ui/app_appearance.h"
#include "settings/tests/support.h"
#include "update/update_endpoints.h"

namespace zavo::settings {
namespace {

namespace fs = std::filesystem;

TEST(AboutLinks, EveryAddressParses) {
  for (std::string_view literal :
       {AboutLinks::websiteURL, AboutLinks::issuesURL, AboutLinks::repoURL, AboutLinks::authorURL,
        AboutLinks::licenseURL, AboutLinks::noticeURL}) {
    SCOPED_TRACE(std::string(literal));
    const QUrl& url = AboutLinks::url(literal);
    EXPECT_TRUE(url.isValid());
    EXPECT_EQ(url.scheme(), "https");
    EXPECT_FALSE(url.host().isEmpty());
    EXPECT_EQ(url.toString().toStdString(), literal);
    EXPECT_EQ(&AboutLinks::url(literal), &url);  // made once
  }
}

TEST(AboutVersion, ParsesOrFallsBack) {
  struct Row { std::optional<std::string> in; const char* out; };
  const Row rows[] = {{"1.8.0", "1.8.0"}, {"2.10.3", "2.10.3"}, {"1.8", "1.8.0"},
                      {"beta", "0.0.0"}, {"", "0.0.0"}, {std::nullopt, "0.0.0"},
                      {"1.8.0-beta", "1.8.0"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.in.value_or("<none>"));
    EXPECT_EQ(aboutVersion(row.in), row.out);
  }
}

TEST(AboutView, LinksAndVersion) {
  test::application<QApplication>();
  std::vector<QUrl> opened;
  QUrl releases(QStringLiteral("https://github.com/tovakri/zavo/releases/tag/latest"));
  AboutView view([] { return new QLabel(QStringLiteral("软件更新")); }, "beta", releases,
                 [&](const QUrl& u) { opened.push_back(u); });
  view.resize(720, 760);
  EXPECT_EQ(view.findChild<QLabel*>("version")->text(), "v0.0.0");
  std::vector<QString> details, tips;
  for (auto* b : view.links()) {
    details.push_back(b->text());
    tips.push_back(b->toolTip());
    b->click();
  }
  EXPECT_EQ(details, (std::vector<QString>{"zavo.tovakri.net", "GitHub Issues", "GitHub Releases",
                                           "github.com/tovakri/zavo", "morveth", "GPL-3.0",
                                           "NOTICE.md"}));
  ASSERT_EQ(opened.size(), 7u);
  EXPECT_EQ(opened[2], releases);  // the release log opens the updater's address
  for (size_t i = 0; i < opened.size(); ++i) EXPECT_EQ(tips[i], opened[i].toString());
  // Clicking the label on the left opens nothing.
  for (auto* l : view.findChildren<QLabel*>("rowLabel")) QTest::mouseClick(l, Qt::LeftButton);
  EXPECT_EQ(opened.size(), 7u);
  fs::path dir = fs::path(ZAVO_BINARY_DIR) / "settings" / "artifacts";
  fs::create_directories(dir);
  view.grab().save(QString::fromStdString((dir / "about.png").string()));

  // Dark mode turned on after the page was made: the links, the version, the line under the
  // name and the section headings turn light with the window, and back.
  QuarneTheme::applyAppAppearance("light");
  AboutView shown({}, "1.8.0");
  std::vector<QWidget*> texts(shown.links().begin(), shown.links().end());
  for (auto* l : shown.findChildren<QLabel*>()) {
    const QString role = l->property("role").toString();
    if (role == "secondary" || role == "sectionHeader") texts.push_back(l);
  }
  ASSERT_GE(texts.size(), shown.links().size() + 4);  // version, line, two headings
  auto lightness = [](QWidget* w) { return w->palette().color(QPalette::WindowText).lightness(); };
  const int before = lightness(texts[0]);
  for (auto* w : texts) EXPECT_LT(lightness(w), 128) << w->objectName().toStdString();
  QuarneTheme::applyAppAppearance("dark");
  QApplication::processEvents();
  for (auto* b : shown.links()) EXPECT_GT(b->palette().color(QPalette::ButtonText).lightness(), 160);
  for (auto* w : texts) {
    EXPECT_GT(lightness(w), 160) << w->objectName().toStdString() << " "
                                 << w->property("text").toString().toStdString();
  }
  QuarneTheme::applyAppAppearance("light");
  QApplication::processEvents();
  EXPECT_EQ(lightness(texts[0]), before);
  for (auto* w : texts) EXPECT_LT(lightness(w), 128) << w->objectName().toStdString();

  AboutView released({}, "1.8.0");
  EXPECT_EQ(released.findChild<QLabel*>("version")->text(), "v1.8.0");
  // Without an address of its own the release log opens the updater's.
  opened.clear();
  AboutView plain({}, "1.8.0", {}, [&](const QUrl& u) { opened.push_back(u); });
  plain.links()[2]->click();
  EXPECT_EQ(opened.at(0).toString().toStdString(), update::AppUpdater::releasesPageURL());
}

}  // namespace
}  // namespace zavo::settings
