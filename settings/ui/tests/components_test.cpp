// Sections, the page factory, the app's look and the shared small views.
#include <gtest/gtest.h>

#include <cmath>

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QStandardPaths>
#include <QPushButton>
#include <QTest>

#include "settings/tests/support.h"
#include "settings/ui/app_appearance.h"
#include "settings/ui/pages.h"
#include "settings/ui/symbols.h"
#include "settings/ui/widgets.h"

namespace zavo::settings {
namespace {

// Checks the section table, the page factory, the palettes and the small shared widgets, mostly by
// building real widgets and reading their state back. Tests that need widgets run on UiTest, whose
// SetUp asks for the QApplication first, because Qt cannot construct a QWidget without one. The
// dictionary views are built on a local DictService; its setters are called and the view is read
// straight after with no event loop turn, so a change must reach the view synchronously.
struct UiTest : ::testing::Test {
  void SetUp() override { test::application<QApplication>(); }
};

TEST(Sections, TwelveInThreeGroups) {
  ASSERT_EQ(allSections().size(), 12u);
  EXPECT_STREQ(sectionInfo(Section::models).title, "模型与推理");
  EXPECT_STREQ(sectionInfo(Section::gallery).title, "Ondrel画廊");
  EXPECT_EQ(sectionFromId("AI 与排序"), Section::aiAndRanking);
  // Ids and keys are separate lookups: "about" is a key, so the id lookup refuses it. The match is
  // exact too, as the trailing space in the next line shows.
  EXPECT_EQ(sectionFromId("about"), std::nullopt);
  EXPECT_EQ(sectionFromId("外观 "), std::nullopt);
  EXPECT_EQ(sectionFromKey("about"), Section::about);
  // The group sizes must add up to the full table, so a section added to the table but to no
  // sidebar group fails here.
  size_t listed = 0;
  for (const auto& g : sidebarGroups()) listed += g.sections.size();
  EXPECT_EQ(listed, 12u);
  EXPECT_STREQ(sidebarGroups()[1].heading, "本地 AI");
  EXPECT_EQ(sidebarGroups()[1].sections, (std::vector<Section>{Section::aiAndRanking, Section::models}));
  // The name itself is looked up, because drawing a misspelt symbol would still give a picture.
  for (Section s : allSections()) EXPECT_TRUE(hasSymbol(sectionInfo(s).symbol)) << sectionInfo(s).key;
}

TEST_F(UiTest, FactoryGivesEverySectionAPage) {
  PageContext context = standardPageContext(nullptr);
  for (Section s : allSections()) {
    // The unique_ptr deletes each page at the end of its pass, before the next one is built.
    std::unique_ptr<QWidget> page(makeSectionPage(s, context));
    ASSERT_TRUE(page);
    // A built page names itself "page:<key>", one still to come "placeholder:<key>".
    const QString key = QString::fromLatin1(sectionInfo(s).key);
    EXPECT_TRUE(page->objectName() == "placeholder:" + key || page->objectName() == "page:" + key)
        << page->objectName().toStdString();
  }
}

TEST_F(UiTest, AppearanceModes) {
  // Read before any appearance is applied, since this colour is the reference for the system look
  // that the test returns to at the end.
  QColor start = QApplication::palette().color(QPalette::Window);
  QuarneTheme::applyAppAppearance("dark");
  EXPECT_EQ(QuarneTheme::appliedAppearance(), "dark");
  EXPECT_TRUE(QuarneTheme::effectiveDark());
  EXPECT_EQ(QApplication::palette().color(QPalette::Window),
            QuarneTheme::darkPalette().color(QPalette::Window));
  QuarneTheme::applyAppAppearance("light");
  EXPECT_FALSE(QuarneTheme::effectiveDark());
  QuarneTheme::applyAppAppearance("sepia");  // anything else follows the system
  EXPECT_EQ(QuarneTheme::appliedAppearance(), "system");
  EXPECT_EQ(QApplication::palette().color(QPalette::Window), start);
  EXPECT_EQ(QuarneTheme::lightPreviewWell(), QColor(232, 229, 221));

  // The override is static and outlives the test, so it is cleared again with nullopt; otherwise
  // later tests in this process would run with motion reduced.
  ReduceMotion::setOverride(true);
  EXPECT_TRUE(ReduceMotion::enabled());
  ReduceMotion::setOverride(std::nullopt);
}

// Relative luminance from 0 for black to 1 for white. Each sRGB channel is made linear before
// weighting, so a channel at 0.5 counts as about 0.214 rather than half.
double luminance(const QColor& c) {
  auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
  return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}
double contrast(const QColor& a, const QColor& b) {
  double x = luminance(a) + 0.05, y = luminance(b) + 0.05;
  return x > y ? x / y : y / x;
}

// Texts of either palette, links too (the gallery's "重试"), stand out from the surfaces under them.
TEST_F(UiTest, PaletteTextsReadOnTheirSurfaces) {
  for (bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    const QPalette p = dark ? QuarneTheme::darkPalette() : QuarneTheme::lightPalette();
    // Each row is a text role, the surface under it and the lowest ratio accepted. Plain text
    // needs 7, links 4.5, and links on a button 4, so a palette change has the least room on the
    // rows with 7.
    struct Case { QPalette::ColorRole text, surface; double least; } cases[] = {
        {QPalette::WindowText, QPalette::Window, 7},   {QPalette::Text, QPalette::Base, 7},
        {QPalette::ButtonText, QPalette::Button, 7},   {QPalette::Link, QPalette::Window, 4.5},
        {QPalette::Link, QPalette::Base, 4.5},         {QPalette::Link, QPalette::Button, 4},
        {QPalette::LinkVisited, QPalette::Window, 4.5},
    };
    for (const auto& c : cases) {
      EXPECT_GE(contrast(p.color(c.text), p.color(c.surface)), c.least)
          << "role " << c.text << " on " << c.surface << ": " << p.color(c.text).name().toStdString();
    }
  }
}

TEST_F(UiTest, ImageBoxSizes) {
  // The aspect is height over width. Half of 600 draws 300 by 225, while a fixed width of 800 is
  // cut to the 600 on offer. With no width set the natural 400 is used unless the offer is
  // smaller. An offer of 0 or infinity counts as no limit and gives the natural width, and a width
  // of 0 still draws 1 by 1.
  struct Case { double proposed, aspect, natural; std::optional<double> width; bool percent;
                double drawn, height; } cases[] = {
      {600, 0.75, 400, 50, true, 300, 225}, {600, 0.75, 400, 800, false, 600, 450},
      {600, 0.75, 400, {}, false, 400, 300}, {200, 0.75, 400, {}, false, 200, 150},
      {0, 0.5, 300, {}, false, 300, 150},    {INFINITY, 0.5, 300, {}, false, 300, 150},
      {600, 1, 400, 0, false, 1, 1},
  };
  for (const auto& c : cases) {
    auto s = imageBoxSize(c.proposed, c.aspect, c.natural, c.width, c.percent);
    EXPECT_EQ(s.drawnWidth, c.drawn);
    EXPECT_EQ(s.drawnHeight, c.height);
  }
  // In a box 600 wide the image takes 50 percent, 300, and is centred, which leaves (600 − 300) /
  // 2 = 150 on its left.
  auto* image = new QWidget;
  ImageBox box(0.75, 400, 50, true, image);
  box.resize(600, box.heightForWidth(600));
  box.show();
  EXPECT_EQ(image->geometry(), QRect(150, 0, 300, 225));
}

TEST_F(UiTest, FocusGuardTakesOnlyTextFocus) {
  QWidget window;
  auto* field = new QLineEdit(&window);
  auto* button = new QPushButton("x", &window);
  // Set explicitly so that the button accepts focus whatever the platform's default policy for
  // buttons is.
  button->setFocusPolicy(Qt::StrongFocus);
  window.show();
  // hasFocus() is true only inside the active window, so without this every focus check below
  // would read false.
  QApplication::setActiveWindow(&window);
  field->setFocus();
  // The field already has focus when the guard is made. qWait turns the event loop, so a clearing
  // that the guard has put off can run before the check.
  NoInitialFocus guard(&window);
  QTest::qWait(1);
  EXPECT_FALSE(field->hasFocus());

  field->setFocus();  // a click after the page is shown keeps it
  // A trigger value that differs from the last one makes the guard clear the focus once more. The
  // repeated call with the same value does not disturb that.
  guard.setTrigger(1);
  guard.setTrigger(1);
  QTest::qWait(1);
  EXPECT_FALSE(field->hasFocus());
  field->setFocus();
  // The trigger is already 1, so this call is no change and the focus the user gave the field
  // stays.
  guard.setTrigger(1);
  QTest::qWait(1);
  EXPECT_TRUE(field->hasFocus());

  // The value 2 is new and the guard does act on it, but the focus is on a button and not in a
  // text box, so it is left alone.
  button->setFocus();
  guard.setTrigger(2);
  QTest::qWait(1);
  EXPECT_TRUE(button->hasFocus());
}

TEST_F(UiTest, BuiltinMainRowControls) {
  // Declared before the row that is built on it, so it is destroyed after the row.
  DictService dicts;
  BuiltinMainRow row(dicts);
  EXPECT_EQ(row.trailing(), BuiltinMainRow::Trailing::none);
  EXPECT_EQ(row.text()->detail()->text(), "内置主词库 · 始终启用");
  dicts.setPackStatus(PackStatus{"baishuang", "abc", "abc", false});
  EXPECT_EQ(row.trailing(), BuiltinMainRow::Trailing::check);
  dicts.setPackUpdate(PackUpdate{"p", "r", "c", "u", "s", 1});
  EXPECT_EQ(row.trailing(), BuiltinMainRow::Trailing::update);
  // A running build only disables the update button; it works again as soon as the build ends,
  // with the update still on offer.
  dicts.setBuilding(true, false);
  EXPECT_FALSE(row.updateButton()->isEnabled());
  dicts.setBuilding(false, false);
  EXPECT_TRUE(row.updateButton()->isEnabled());
  // The update set above has not been withdrawn, so the spinner shows that a running phase
  // outranks the update button. Checking adds to the usual detail text, while downloading and
  // installing replace it.
  for (auto [phase, detail] : {std::pair{PackPhase::checking, "内置主词库 · 始终启用 · 正在检查更新…"},
                               {PackPhase::downloading, "正在下载新版词库…"},
                               {PackPhase::installing, "正在安装新版词库…"}}) {
    dicts.setPackPhase(phase);
    EXPECT_EQ(row.trailing(), BuiltinMainRow::Trailing::spinner);
    EXPECT_EQ(row.text()->detail()->text(), QString::fromUtf8(detail));
  }
  dicts.setPackPhase(PackPhase::upToDate);
  EXPECT_EQ(row.text()->detail()->text(), "内置主词库 · 始终启用 · 已是最新版本");
}

TEST_F(UiTest, BuildStatusIndicator) {
  DictService dicts;
  BuildStatus status(dicts, "共 120 个词");
  EXPECT_EQ(status.indicator(), "checkmark.circle");
  dicts.setBuilding(true, false);
  EXPECT_EQ(status.indicator(), "spinner");
  // The first flag means a build is running and the second that it failed, so an ended build with
  // the second flag set shows the warning mark.
  dicts.setBuilding(false, true);
  EXPECT_EQ(status.indicator(), "exclamationmark.circle.fill");
  EXPECT_EQ(status.toolTip(), "不含白霜里已有的词；多个词库里重复的词只算一次。");
}

TEST_F(UiTest, KeyCapAndSelectedMark) {
  KeyCap cap("⌃Space");
  EXPECT_TRUE(cap.textInteractionFlags() & Qt::TextSelectableByMouse);
  EXPECT_EQ(cap.contentsMargins(), QMargins(6, 1, 6, 1));
  SelectedMark mark;
  // The labels are found by object name, so renaming them in the widget breaks this test.
  auto* title = mark.findChild<QLabel*>("selectedTitle");
  ASSERT_TRUE(title);
  EXPECT_EQ(title->text(), "已选中");
  EXPECT_TRUE(mark.findChild<QLabel*>("checkmark"));
}

}  // namespace
}  // namespace zavo::settings

namespace zavo::settings {
namespace {

// With no program to open folders (no xdg-open on the test machine), the user is told where
// the folder is instead of nothing happening.
TEST_F(UiTest, AFolderThatCannotBeOpenedIsNamedInAMessage) {
  // Where xdg-open exists the call could open a real file manager on the test machine and show no
  // message, so the test is skipped.
  if (!QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty())
    GTEST_SKIP() << "this machine has a program that opens folders";
  QWidget parent;
  openFolderOrTell(&parent, QStringLiteral("/tmp/数据 目录"));
  // The box is looked up right after the call returns, so it must be shown without blocking; a
  // nested exec() would wait here for a click that never comes.
  auto* box = parent.findChild<QMessageBox*>(QStringLiteral("noFileManager"));
  ASSERT_NE(box, nullptr);
  EXPECT_TRUE(box->isVisible());
  // The path holds a space and Chinese characters and must reach the user as it is, not in
  // percent-encoded form.
  EXPECT_EQ(box->informativeText(), QStringLiteral("/tmp/数据 目录"));
  EXPECT_TRUE(box->text().contains(QStringLiteral("没有找到能打开文件夹的程序")));
  box->accept();
}

}  // namespace
}  // namespace zavo::settings
