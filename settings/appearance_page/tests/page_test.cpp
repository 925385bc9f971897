// The appearance page's widgets, offscreen: foldable sections, rows, the basic and decoration
// forms, the piece editor, the tabs, presets and switch, and the preview's widget drag.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>

#include "platform/runtime/test_loop.h"
#include "settings/appearance/panel_appearance.h"
#include "settings/appearance_page/appearance_view.h"
#include "settings/store/settings_store.h"
#include "settings/tests/support.h"
#include "settings/ui/app_appearance.h"
#include "settings/ui/numeric_field.h"

namespace zavo::settings {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Filled at once because a new QImage has uninitialised pixels. The tests rely on the size alone,
// so one solid colour serves for backgrounds, frames and widget pictures.
ui::Image image(int w, int h) {
  auto img = std::make_shared<QImage>(w, h, QImage::Format_ARGB32);
  img->fill(Qt::blue);
  return img;
}

// Each test gets its own store, directories and settings file, with a view built on demand by
// page(). Time stands still unless a test advances the loop, so a delayed save happens at a known
// step and its absence can be checked as well.
class PageTest : public ::testing::Test {
 protected:
  // The order matters. The configuration variable points at the temporary directory before the
  // application or the store exists, and the test loop is installed before the store is built.
  // Reduced motion is forced on so that folding finishes without an animation.
  void SetUp() override {
    setenv("XDG_CONFIG_HOME", (config.path).c_str(), 1);
    test::application<QApplication>();
    ReduceMotion::setOverride(true);
    test::useRealCore();
    platform::set_main_loop(&loop);
    StoreServices services;
    services.appearance = &panelAppearanceRecord();
    store = std::make_unique<SettingsStore>(dir.path, dir / "rime", SettingsStore::standardFeatureChange(), services);
  }
  // The view was built on a reference to the store, so it goes first. The loop is detached last,
  // once neither of them can still have work on it.
  void TearDown() override {
    view.reset();
    store.reset();
    platform::set_main_loop(nullptr);
  }
  // A second call in one test destroys the earlier view, so every pointer or reference taken from
  // that view is dead afterwards. Both views share the store and the defaults file. With no skin
  // source given, the view supplies one, which the tests reach through skins().
  AppearanceView& page(SkinSource* skins = nullptr) {
    view = std::make_unique<AppearanceView>(*store, skins, &defaults);
    view->resize(760, 900);
    view->show();
    return *view;
  }
  // This is the editor's draft in memory, which can be ahead of the file on disk. Tests of saving
  // look at appearance.json instead.
  const AppearanceSettings& value() { return view->editor().value(); }
  void edit(const std::function<void(AppearanceSettings&)>& f) { view->editor().edit(f); }
  FoldSection* section(AppearancePage p, const std::string& word) { return view->form(p)->section(word); }
  // Fold state is read back from the defaults file, so a section may already be open. A plain
  // toggle would then close it.
  static void open(FoldSection* s) {
    if (!s->isExpanded()) s->toggle();
  }
  // The search covers all descendants and needs both the type and the object name to match. A
  // missing row gives null, which the tests use to prove that a row is not built.
  template <class T>
  static T* find(QWidget* in, const QString& name) {
    return in->findChild<T*>(name);
  }
  // Visibility is judged relative to the given widget, so a hidden ancestor further up does not
  // empty the list. Tool buttons are not QPushButtons and are left out.
  static QStringList buttonTexts(QWidget* in) {
    QStringList out;
    for (auto* b : in->findChildren<QPushButton*>())
      if (b->isVisibleTo(in)) out << b->text();
    return out;
  }

  // Members are destroyed in reverse order, so the directories outlive the settings, the loop, the
  // store and the view. The config directory must also stay above defaults, whose initialiser uses
  // its path.
  TempDir config, dir;
  QSettings defaults{QString::fromStdString((config / "page.ini").string()), QSettings::IniFormat};
  platform::TestLoop loop;
  std::unique_ptr<SettingsStore> store;
  std::unique_ptr<AppearanceView> view;
};

TEST_F(PageTest, FoldSectionKeepsItsStateAndShowsTheSummaryOnlyWhileClosed) {
  // A separate settings object hides the fixture's member of the same name, so the fold keys used
  // here stay apart from those of the page.
  QSettings defaults((config / "defaults.ini").c_str(), QSettings::IniFormat);
  // Held by pointer so that it can be destroyed halfway through and a second section can read the
  // state left under the same key.
  auto a = std::make_unique<FoldSection>("颜色", "settings.fold.appearance.test-a", false, &defaults);
  FoldSection b("阴影", "settings.fold.appearance.test-b", true, &defaults);
  auto* rows = new QLabel("rows");
  a->setContent(rows);
  a->setSummary("系统默认");
  a->show();
  EXPECT_FALSE(a->isExpanded());
  EXPECT_TRUE(a->summaryLabel()->isVisibleTo(a.get()));
  EXPECT_FALSE(rows->isVisibleTo(a.get()));
  EXPECT_EQ(a->chevron()->angle(), 0);
  QTest::mouseClick(a->heading(), Qt::LeftButton);
  EXPECT_TRUE(a->isExpanded());
  EXPECT_FALSE(a->lastFlipAnimated()) << "reduce motion";
  EXPECT_EQ(a->chevron()->angle(), 90);
  EXPECT_FALSE(a->summaryLabel()->isVisibleTo(a.get()));
  EXPECT_TRUE(rows->isVisibleTo(a.get()));
  EXPECT_EQ(a->heading()->property("accessibleValue").toString(), "已展开");
  EXPECT_TRUE(b.isExpanded()) << "sections are independent";
  // Locked: still opens and closes, rows disabled.
  a->setLocked(true);
  EXPECT_FALSE(rows->isEnabled());
  // Two toggles, because one would leave the section closed and the next check needs it open. They
  // also show that a locked section still responds.
  a->toggle();
  a->toggle();
  EXPECT_TRUE(a->isExpanded());
  // The first section must be gone before its successor is built on the same key. The successor
  // defaults to closed, so finding it open proves that the state came from the settings.
  a.reset();
  FoldSection again("颜色", "settings.fold.appearance.test-a", false, &defaults);
  // With null settings nothing can be read back, so the section falls back to its closed default
  // even though the key is stored as open.
  FoldSection memoryOnly("颜色", "settings.fold.appearance.test-a", false, nullptr);
  EXPECT_FALSE(memoryOnly.isExpanded());
  EXPECT_TRUE(again.isExpanded()) << "read back from the settings";
  // The section is closed by the toggle below, when a summary would normally show. An empty text
  // keeps the label hidden.
  again.setSummary("");
  again.toggle();
  EXPECT_FALSE(again.summaryLabel()->isVisibleTo(&again));
  // Motion is switched back on here to see the other branch of the flip. SetUp forces the override
  // again for the next test.
  ReduceMotion::setOverride(false);
  again.toggle();
  EXPECT_TRUE(again.lastFlipAnimated());
}

TEST_F(PageTest, SliderRowsOfBothKinds) {
  // The value starts above the upper limit of 24, to show that building a row neither clamps nor
  // writes a stored value that is out of range.
  double stored = 26;
  int writes = 0;
  AppearanceSlider font("候选字号", {[&] { return stored; }, [&](double v) { ++writes, stored = v; }},
                        {12, 24, 0.5}, "pt", false);
  // The slider counts grid steps, not points: (24 - 12) / 0.5 gives 24 ticks.
  EXPECT_EQ(font.slider()->maximum(), 24);
  EXPECT_EQ(font.box()->text(), "26.0") << "shown unchanged until moved";
  EXPECT_EQ(stored, 26);
  // 23.7 lies 23.4 steps above 12, which rounds to 23 steps and gives 12 + 23 * 0.5 = 23.5.
  font.moveTo(23.7);
  EXPECT_EQ(stored, 23.5);
  EXPECT_EQ(font.box()->text(), "23.5");

  double slice = 10;
  writes = 0;
  // The second kind of row has a fixed number of ticks whatever its range, and the value is
  // snapped to the grid afterwards.
  AppearanceSlider wide("距顶部", {[&] { return slice; }, [&](double v) { ++writes, slice = v; }}, {0, 128, 1}, "px",
                        false);
  EXPECT_EQ(wide.slider()->maximum(), AppearanceSlider::kContinuousTicks);
  // A value halfway between two steps goes up, so 10.5 is stored as 11. The next move to 11.2
  // snaps to 11 again and leaves the write count at one.
  wide.moveTo(10.5);
  EXPECT_EQ(slice, 11);
  wide.moveTo(11.2);
  EXPECT_EQ(writes, 1) << "snapping to the stored value writes nothing";
  // Tick 500 must give 64, the middle of 0 to 128, so this line depends on kContinuousTicks being
  // about twice 500.
  wide.slider()->setValue(500);  // a drag to the middle
  EXPECT_EQ(slice, 64);
  wide.stepUp();
  EXPECT_EQ(slice, 65);
  // One raw tick is worth far less than one pixel here and would snap back to 65. The key
  // therefore has to move by a whole grid step.
  QTest::keyClick(wide.slider(), Qt::Key_Right);
  EXPECT_EQ(slice, 66) << "the keyboard steps by the grid";
  // Typed text counts once apply() runs. 200 is above the range and is cut to 128.
  wide.box()->setText("200");
  wide.box()->apply();
  EXPECT_EQ(slice, 128);
  EXPECT_EQ(wide.unitLabel()->text(), "px");
}

// A drag produces many changes, but each one puts the save off again. The file therefore appears
// once the slider rests, with one notification for the whole drag. The second half makes the write
// fail and checks what the user is told.
TEST_F(PageTest, DraggingTheFontSizeSavesOnceAndTheFailureIsShown) {
  page();
  // The recorder is set up before the first edit, so an early or repeated notification would be
  // counted too.
  test::BusRecorder bus({AppearanceSettings::changedNotification});
  FoldSection* font = section(AppearancePage::basic, "font");
  open(font);
  auto* size = find<AppearanceSlider>(font, "slider:候选字号");
  ASSERT_TRUE(size);
  // The 29 pauses of 16 ms add up to 464 ms, far more than the 80 ms that later suffice for a
  // save, yet no file may appear. The last index is 29, and 29 % 25 is tick 4, which is 12 + 4 *
  // 0.5 = 14.
  for (int i = 0; i < 30; ++i) {
    if (i) loop.advance(platform::Millis(16));
    size->slider()->setValue(i % 25);  // back and forth over the grid
  }
  EXPECT_FALSE(fs::exists(dir / "appearance.json"));
  loop.advance(platform::Millis(80));
  ASSERT_TRUE(fs::exists(dir / "appearance.json"));
  EXPECT_EQ(AppearanceSettings::loadOrDefault(dir.path).fontSize, 14);
  EXPECT_EQ(view->preview()->canvas()->tree().drawn().fontSize, 14);
  EXPECT_EQ(bus.wait(1).size(), 1u);
  // Another half second passes to catch a late second save. Asking for two notifications must
  // still yield one.
  loop.advance(platform::Millis(500));
  EXPECT_EQ(bus.wait(2).size(), 1u);

  // A directory with something in it now stands where the file belongs, so the save cannot put its
  // file there. Tick 3 gives 13.5, which must survive in the draft.
  fs::remove(dir / "appearance.json");
  fs::create_directories(dir / "appearance.json" / "x");
  size->slider()->setValue(3);
  loop.advance(platform::Millis(80));
  ASSERT_TRUE(AppToast::shared().current());
  // Searching backwards from position 0 tests for a prefix, so the reason that follows it in the
  // message may vary.
  EXPECT_EQ(AppToast::shared().current()->rfind("保存外观失败：", 0), 0u);
  EXPECT_EQ(value().fontSize, 13.5) << "the draft keeps the edit";
}

TEST_F(PageTest, FontRowsAndTheHighlightWeight) {
  page();
  // A highlight weight of 0 means that none is stored, and the older bold flag then decides. The
  // row shows 600 for it. The font name is one that should not be installed.
  edit([](AppearanceSettings& s) {
    s.highlightFontWeight = 0;
    s.boldHighlight = true;
    s.fontWeight = 400;
    s.fontFamily = "Not Installed Sans";
  });
  FoldSection* font = section(AppearancePage::basic, "font");
  open(font);
  auto* weight = find<AppearanceSlider>(font, "slider:高亮候选词粗细");
  ASSERT_TRUE(weight);
  EXPECT_EQ(weight->box()->text(), "600");
  // A move writes both fields. The number is stored, and the flag follows it: 550 clears the flag
  // and 600 sets it again.
  weight->moveTo(550);
  EXPECT_EQ(value().highlightFontWeight, 550);
  EXPECT_FALSE(value().boldHighlight);
  // Looked up again rather than reused, so the test holds whether or not the edit rebuilt the
  // rows.
  weight = find<AppearanceSlider>(section(AppearancePage::basic, "font"), "slider:高亮候选词粗细");
  weight->moveTo(600);
  EXPECT_TRUE(value().boldHighlight);

  auto* picker = find<QComboBox>(section(AppearancePage::basic, "font"), "picker:字体");
  ASSERT_TRUE(picker);
  // A stored family that is not installed is added as the last entry, so the picker can show the
  // current value instead of a wrong one.
  EXPECT_EQ(picker->itemText(picker->count() - 1), "Not Installed Sans");
  EXPECT_EQ(picker->currentIndex(), picker->count() - 1);
  // The summary is read while the section is closed, so it is folded first. The check uses the
  // tool tip.
  font->toggle();
  EXPECT_EQ(static_cast<QLabel*>(font->summaryLabel())->toolTip(), "Not Installed Sans");
  // Emitting the signal stands for a choice by the user, since changing the index from code does
  // not emit it. The first entry stores an empty family, after which the font that is not
  // installed drops out of the list.
  picker->activated(0);
  EXPECT_EQ(value().fontFamily, "");
  picker = find<QComboBox>(section(AppearancePage::basic, "font"), "picker:字体");
  EXPECT_NE(picker->itemText(picker->count() - 1), "Not Installed Sans");
}

TEST_F(PageTest, BorderSidesFollowTheToggle) {
  page();
  edit([](AppearanceSettings& s) {
    s.borderWidth = 1.5;
    s.borderPerSide = false;
  });
  FoldSection* border = section(AppearancePage::basic, "border");
  open(border);
  EXPECT_TRUE(find<AppearanceSlider>(border, "slider:粗细"));
  // Turning the sides on copies the single width into them, so the left side starts at 1.5 and the
  // border does not jump.
  find<QCheckBox>(border, "toggle:分别设置四边粗细")->click();
  EXPECT_TRUE(value().borderPerSide);
  EXPECT_EQ(value().borderLeft, 1.5);
  // Queued Qt events are handled before the four side rows are looked up.
  QCoreApplication::processEvents();
  for (auto [title, v] : {std::pair{"上边", 1.0}, {"右边", 3.0}, {"下边", 0.5}, {"左边", 2.0}}) {
    auto* s = find<AppearanceSlider>(border, QString("slider:") + title);
    ASSERT_TRUE(s) << title;
    s->moveTo(v);
  }
  // Going back to one width keeps the largest side: of 1, 3, 0.5 and 2 that is 3.
  find<QCheckBox>(border, "toggle:分别设置四边粗细")->click();
  EXPECT_EQ(value().borderWidth, 3);
  EXPECT_TRUE(find<AppearanceSlider>(border, "slider:粗细"));
}

TEST_F(PageTest, ColourRowWritesUpperCaseHexOnlyWhenItChanges) {
  page();
  edit([](AppearanceSettings& s) { s.panelBackgroundHex = "#ff0000"; });
  FoldSection* colors = section(AppearancePage::basic, "colors");
  auto* row = find<AppearanceColor>(colors, "color:候选框背景");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->hexLabel()->text(), "#FF0000");
  // The count is taken before the picks. The first pick has the same colour, but the stored text
  // is lower case, so it writes. The second finds identical text and does not, which leaves the
  // count one higher.
  int writes = view->editor().writes();
  row->pick(QColor(255, 0, 0));
  EXPECT_EQ(value().panelBackgroundHex, "#FF0000");
  row->pick(QColor(255, 0, 0));
  EXPECT_EQ(view->editor().writes(), writes + 1);
  // Alpha goes last and is written when the colour is not opaque: 128 is 80 in hex.
  row->pick(QColor(255, 0, 0, 128));
  EXPECT_EQ(value().panelBackgroundHex, "#FF000080");
  // Text that is no colour is not repaired. The swatch falls back to white while the label still
  // shows the stored text in capitals.
  edit([](AppearanceSettings& s) { s.panelBackgroundHex = "nonsense"; });
  row = find<AppearanceColor>(section(AppearancePage::basic, "colors"), "color:候选框背景");
  EXPECT_EQ(row->shownColor(), QColor(Qt::white));
  EXPECT_EQ(row->hexLabel()->text(), "NONSENSE");
}

TEST_F(PageTest, ShadowAndBadgeSections) {
  page();
  FoldSection* shadow = section(AppearancePage::basic, "shadow");
  // Edited while the section is still closed, because the summary checked next belongs to the
  // closed state.
  edit([](AppearanceSettings& s) {
    s.shadowMode = "none";
    s.highlightShadow = true;
  });
  EXPECT_EQ(shadow->summaryLabel()->toolTip(), "无阴影，选中候选有阴影");
  open(shadow);
  EXPECT_FALSE(find<AppearanceColor>(shadow, "color:阴影颜色"));
  // Choosing the custom mode creates the colour row. Under "none" that row is absent, not just
  // disabled.
  find<SegmentedPicker>(shadow, "picker:候选框阴影")->choose(1);
  EXPECT_EQ(value().shadowMode, "custom");
  EXPECT_TRUE(find<AppearanceColor>(shadow, "color:阴影颜色"));
  EXPECT_TRUE(find<AppearanceSlider>(shadow, "slider:选中阴影模糊"));

  FoldSection* badge = section(AppearancePage::basic, "badge");
  open(badge);
  // The field holds a factor and the row shows a percentage: 0.95 reads 95, and a move to 120
  // stores 1.2.
  edit([](AppearanceSettings& s) { s.badgeScale = 0.95; });
  auto* size = find<AppearanceSlider>(badge, "slider:大小");
  EXPECT_EQ(size->box()->text(), "95");
  size->moveTo(120);
  EXPECT_DOUBLE_EQ(value().badgeScale, 1.2);
  // The click turns the badge off. Its rows stay visible but disabled, in contrast to the shadow
  // rows above, which are left out.
  find<QCheckBox>(badge, "toggle:显示 AI 标志")->click();
  auto* group = find<QWidget>(badge, "badgeRows");
  EXPECT_TRUE(group->isVisibleTo(badge));
  EXPECT_FALSE(group->isEnabled());
  EXPECT_FALSE(badge->footerLabel()->text().isEmpty());
}

TEST_F(PageTest, PresetsSwitchTabsAndBusyFlags) {
  DraftSkinSource* skins = nullptr;
  auto& v = page();
  // The cast holds because page() was called without a skin source, so the view uses its own draft
  // source.
  skins = static_cast<DraftSkinSource*>(&v.skins());
  EXPECT_EQ(v.page(), AppearancePage::basic);
  EXPECT_TRUE(v.presetRow()->isVisibleTo(&v));
  // Both sides are reduced to their basic style before comparing, so decoration fields do not take
  // part. The loop is not advanced before the file check, so a preset cannot go through the
  // delayed save that sliders use.
  find<QPushButton>(&v, "preset:深色极简")->click();
  EXPECT_EQ(frontend::BasicStyle(value()), frontend::BasicStyle(AppearanceSettings::darkMinimal()));
  EXPECT_TRUE(fs::exists(dir / "appearance.json")) << "saved at once";
  QTest::mouseClick(v.tabButton(AppearancePage::decoration), Qt::LeftButton);
  EXPECT_EQ(v.stack()->currentIndex(), 1);
  EXPECT_FALSE(v.presetRow()->isVisibleTo(&v));
  EXPECT_FALSE(v.form(AppearancePage::basic)->isVisibleTo(&v)) << "the hidden form takes no clicks";

  // Decorations off: the decoration rows show but are disabled; sections still open.
  EXPECT_FALSE(value().decorationsEnabled);
  FoldSection* bg = section(AppearancePage::decoration, "background");
  EXPECT_TRUE(bg->locked());
  EXPECT_FALSE(bg->content()->isEnabled());
  // The lock disables the rows of a section but not its heading, so the user can still look
  // inside.
  FoldSection* w = section(AppearancePage::decoration, "widget");
  w->toggle();
  EXPECT_TRUE(w->isExpanded());
  v.decorationsSwitch()->click();
  EXPECT_TRUE(value().decorationsEnabled);
  EXPECT_TRUE(bg->content()->isEnabled());
  EXPECT_EQ(frontend::BasicStyle(value()), frontend::BasicStyle(AppearanceSettings::darkMinimal()));
  v.decorationsSwitch()->click();
  EXPECT_FALSE(bg->content()->isEnabled());

  // The first flag blocks the decorations switch and leaves the page usable. The second disables
  // the whole view.
  skins->setBusy(true, false);
  EXPECT_FALSE(v.decorationsSwitch()->isEnabled());
  EXPECT_TRUE(v.isEnabled());
  skins->setBusy(false, true);
  // A child of a disabled widget always reports itself as disabled. Asking relative to the view
  // leaves the view's own state out and shows that the switch itself was released.
  EXPECT_TRUE(v.decorationsSwitch()->isEnabledTo(&v));
  EXPECT_FALSE(v.isEnabled());
}

TEST_F(PageTest, BackgroundAndWidgetSections) {
  auto& v = page();
  auto* skins = static_cast<DraftSkinSource*>(&v.skins());
  v.decorationsSwitch()->click();
  FoldSection* bg = section(AppearancePage::decoration, "background");
  // Closed if need be, since the summary is filled only for a closed section.
  if (bg->isExpanded()) bg->toggle();
  EXPECT_EQ(bg->summaryLabel()->toolTip(), "未设置");
  open(bg);
  EXPECT_EQ(buttonTexts(bg->content()), QStringList{"选择图片…"});
  // The chooser is replaced so that no dialog opens. The path is just passed along, and the draft
  // source logs the call that the click leads to.
  v.form(AppearancePage::decoration)->setFileChooser([&](const std::string&) {
    return std::optional<fs::path>("/tmp/a.png");
  });
  find<QPushButton>(bg, "button:选择图片…")->click();
  EXPECT_EQ(skins->calls().back(), "importBackground /tmp/a.png");

  // The section needs both halves: the names in the settings and the picture from the skin source.
  // There is no kept source image here, so the pixel art toggle must be missing.
  edit([](AppearanceSettings& s) {
    s.backgroundImage = "bg.png";
    s.backgroundMaskOpacity = 0.33;
    s.backgroundFit = "tile";
  });
  skins->setPictures(image(640, 48), std::nullopt, {});
  EXPECT_EQ(buttonTexts(bg->content()), (QStringList{"更换…", "移除"}));
  EXPECT_FALSE(find<QCheckBox>(bg, "toggle:还原像素画")) << "no kept source";
  EXPECT_TRUE(find<QWidget>(bg, "info:background"));
  EXPECT_FALSE(find<SegmentedPicker>(bg, "picker:对齐"));
  auto* mask = find<AppearanceSlider>(bg, "slider:蒙版不透明度");
  EXPECT_EQ(mask->box()->text(), "33");
  // Shown in percent and stored as a fraction, so 35 becomes 0.35.
  mask->moveTo(35);
  EXPECT_DOUBLE_EQ(value().backgroundMaskOpacity, 0.35);
  // Automatic scrolling does not go with tiling, so the click also changes the fit to "height".
  find<QCheckBox>(bg, "toggle:自动滚动")->click();
  EXPECT_EQ(value().backgroundFit, "height");
  EXPECT_TRUE(find<AppearanceSlider>(bg, "slider:滚动速度"));

  FoldSection* w = section(AppearancePage::decoration, "widget");
  open(w);
  edit([](AppearanceSettings& s) {
    s.widgetSource = "w.gif";
    s.widgetImage = "w.png";
    s.widgetPixelated = true;
    s.widgetX = 77;
  });
  SkinAnimation anim;
  // Every frame gets its own delay, so the two lists have the same length. The 32 by 32 size and
  // the 12 frames return in the info text below.
  for (int i = 0; i < 12; ++i) anim.frames.push_back(image(32, 32)), anim.delays.push_back(0.1);
  skins->setSvgFor("w.png");
  skins->setPictures(nullptr, anim, {});
  auto* info = find<QWidget>(w, "info:widget");
  ASSERT_TRUE(info);
  EXPECT_TRUE(info->findChild<QLabel*>() && info->findChildren<QLabel*>().front()->text() == "像素画 32×32，12 帧");
  EXPECT_TRUE(find<QPushButton>(info, "button:导出 SVG…"));
  // A change of alignment drops the old offset of 77 and starts again at a distance of 8 from the
  // chosen edge. On the right that is -8, on the left 8.
  find<SegmentedPicker>(w, "picker:对齐方式")->choose(2);
  EXPECT_EQ(value().widgetAnchor, 1);
  EXPECT_EQ(value().widgetX, -8);
  find<SegmentedPicker>(w, "picker:对齐方式")->choose(0);
  EXPECT_EQ(value().widgetX, 8);
  find<AppearanceSlider>(w, "slider:缩放")->moveTo(400);
  EXPECT_EQ(value().widgetSize, 160);
  // Reprocess writes assign and always reprocess.
  find<QCheckBox>(w, "toggle:还原像素画")->click();
  EXPECT_EQ(skins->calls().back(), "reprocessWidget");
}

TEST_F(PageTest, FrameSectionAndPieceEditor) {
  auto& v = page();
  auto* skins = static_cast<DraftSkinSource*>(&v.skins());
  v.decorationsSwitch()->click();
  FoldSection* frame = section(AppearancePage::decoration, "frame");
  open(frame);
  EXPECT_EQ(buttonTexts(frame->content()), QStringList{"选择图片…"});
  // A frame scale of 0.5 reads as 100 percent. With pixel art switched on further down, the same
  // stored 0.5 reads as 1.
  edit([](AppearanceSettings& s) {
    s.frameImage = "f.png";
    s.frameSource = "frame-source.png";
    s.frameScale = 0.5;
  });
  skins->setPictures(nullptr, std::nullopt, {{FramePiece::top, image(8, 8)}});
  EXPECT_EQ(find<AppearanceSlider>(frame, "slider:缩放")->box()->text(), "100");
  EXPECT_TRUE(find<AppearanceSlider>(frame, "slider:距顶部"));
  find<QPushButton>(frame, "button:自动识别")->click();
  EXPECT_EQ(skins->calls().back(), "autoFrameSlices");
  find<AppearanceSlider>(frame, "slider:距顶部")->moveTo(12);
  EXPECT_EQ(value().frameSliceTop, 12);
  edit([](AppearanceSettings& s) { s.framePixelated = true; });
  EXPECT_EQ(find<AppearanceSlider>(frame, "slider:缩放")->box()->text(), "1");

  // The save left over from the edits above is flushed first. Otherwise the later check that
  // nothing is pending would fail for the wrong reason.
  loop.advance(platform::Millis(100));
  size_t calls = skins->calls().size();
  find<SegmentedPicker>(frame, "picker:导入方式")->choose(0);
  EXPECT_EQ(skins->calls().size(), calls + 1) << "the same mode still reloads";
  EXPECT_FALSE(store->hasPendingAppearanceSave());

  // The mode and the pieces arrive in one edit, so images are present when piece mode begins and
  // the form selects one. It takes topLeft, although that is listed last here.
  edit([](AppearanceSettings& s) {
    s.frameMode = "pieces";
    s.framePieces = {{"right", "r.png"}, {"bottom", "b.png"}, {"topLeft", "tl.png"}};
  });
  skins->setPictures(nullptr, std::nullopt,
                     {{FramePiece::right, image(4, 8)}, {FramePiece::bottom, image(8, 4)}, {FramePiece::topLeft, image(4, 4)}});
  AppearanceForm* form = v.form(AppearancePage::decoration);
  EXPECT_EQ(form->selectedPiece(), FramePiece::topLeft);
  EXPECT_EQ(frame->summaryLabel()->toolTip(), "");  // open: no summary
  frame->toggle();
  EXPECT_EQ(frame->summaryLabel()->toolTip(), "分块，已设置 3 个位置");
  frame->toggle();
  // The eight positions are the four edges and the four corners.
  EXPECT_EQ(find<QLabel>(frame, "pieceCount")->text(), "已设置 3 / 8 个位置");
  auto* box = find<FitBox>(frame, "pieceEditor");
  ASSERT_TRUE(box);
  // The layout is given widths directly, so the test does not depend on the size of the window.
  box->choose(600);
  EXPECT_TRUE(box->wide());
  box->choose(200);
  EXPECT_FALSE(box->wide()) << "grid above the inspector when the row does not fit";
  // The top position has no image, which is drawn as a dashed outline of width 1. The selected
  // right cell further down has a solid one of width 2.
  auto* top = find<FrameCell>(frame, "cell:top");
  EXPECT_TRUE(top->dashed());
  EXPECT_EQ(top->borderWidth(), 1);
  EXPECT_FALSE(find<SegmentedPicker>(frame, "picker:铺设方式")) << "a corner has no laying row";
  find<FrameCell>(frame, "cell:right")->click();
  EXPECT_EQ(form->selectedPiece(), FramePiece::right);
  auto* laying = find<SegmentedPicker>(frame, "picker:铺设方式");
  ASSERT_TRUE(laying);
  EXPECT_EQ(laying->current(), 1) << "an edge without a stored part reads 拉伸";
  auto* scale = find<AppearanceSlider>(frame, "scale-right-false");
  ASSERT_TRUE(scale);
  EXPECT_EQ(scale->spec().upper, 400);
  // The same doubling as for the whole frame applies: 150 percent stores 0.75, so the upper end of
  // 400 stands for a factor of 2.
  scale->moveTo(150);
  EXPECT_DOUBLE_EQ(value().frameParts.at("right").scale, 0.75);
  // Offsets stop at 64 in this direction, so -70 is stored as -64.
  find<AppearanceSlider>(frame, "right-水平偏移")->moveTo(-70);
  EXPECT_EQ(value().frameParts.at("right").x, -64);
  // Reset writes the default part back instead of erasing the entry. The lookup with at() would
  // throw if the entry were gone.
  find<QToolButton>(frame, "button:reset")->click();
  EXPECT_EQ(value().frameParts.at("right"), defaultEditorPart());
  auto* selected = find<FrameCell>(frame, "cell:right");
  EXPECT_EQ(selected->borderWidth(), 2);
  EXPECT_FALSE(selected->dashed());

  // The other tab keeps the selection; busy disables the section.
  v.setPage(AppearancePage::basic);
  v.setPage(AppearancePage::decoration);
  EXPECT_EQ(form->selectedPiece(), FramePiece::right);
  skins->setBusy(true, false);
  EXPECT_FALSE(frame->isEnabled());
  EXPECT_TRUE(find<QWidget>(frame, "spinner"));
  // Busy is cleared before the next click because the section is disabled while it lasts.
  skins->setBusy(false, false);
  // A position with no image shows only its header.
  find<FrameCell>(frame, "cell:left")->click();
  EXPECT_EQ(buttonTexts(find<QWidget>(frame, "pieceInspector")), QStringList{"选择图片…"});
}

TEST_F(PageTest, NothingSelectedWithoutPieceImages) {
  auto& v = page();
  v.decorationsSwitch()->click();
  // Piece mode starts without any images, so there is nothing to select and the inspector shows
  // its hint instead.
  edit([](AppearanceSettings& s) { s.frameMode = "pieces"; });
  FoldSection* frame = section(AppearancePage::decoration, "frame");
  open(frame);
  EXPECT_EQ(v.form(AppearancePage::decoration)->selectedPiece(), std::nullopt);
  auto labels = find<QWidget>(frame, "pieceInspector")->findChildren<QLabel*>();
  ASSERT_FALSE(labels.isEmpty());
  EXPECT_EQ(labels.front()->text(), "选择一条边或一个角");
  // A later import does not select anything by itself.
  edit([](AppearanceSettings& s) { s.framePieces = {{"right", "r.png"}}; });
  EXPECT_EQ(v.form(AppearancePage::decoration)->selectedPiece(), std::nullopt);
}

TEST_F(PageTest, DraggingThePreviewWidgetStoresTheDrop) {
  auto& v = page();
  auto* skins = static_cast<DraftSkinSource*>(&v.skins());
  v.decorationsSwitch()->click();
  // With anchor and offsets at zero, and a square 40 by 40 frame shown at size 40, the drop below
  // depends on the drag distance alone.
  edit([](AppearanceSettings& s) {
    s.widgetAnchor = 0;
    s.widgetX = 0;
    s.widgetY = 0;
    s.widgetSize = 40;
  });
  SkinAnimation anim;
  anim.frames = {image(40, 40)};
  anim.delays = {0.1};
  skins->setPictures(nullptr, anim, {});
  PreviewCanvas* canvas = v.preview()->canvas();
  ui::Rect r = canvas->tree().widgetRectInCanvas();
  ASSERT_GT(r.width, 0);
  QPointF start(r.midX(), r.midY());
  canvas->press(start);
  canvas->moveTo(start + QPointF(0.5, 0));
  EXPECT_FALSE(canvas->tree().dragging()) << "under the 1 pt threshold";
  // Far past the right edge the anchor becomes 1 and the offset is cut to 600. Canvas y grows
  // downwards while widgetY grows upwards, so -400 counts as 400 up and is cut to 160.
  canvas->moveTo(start + QPointF(2000, -400));
  canvas->release(start + QPointF(2000, -400));
  EXPECT_EQ(value().widgetAnchor, 1);
  EXPECT_EQ(value().widgetX, 600);
  EXPECT_EQ(value().widgetY, 160);
  EXPECT_TRUE(store->hasPendingAppearanceSave());
  // Without a move handler the widget springs back.
  canvas->setMoveWidget(nullptr);
  r = canvas->tree().widgetRectInCanvas();
  canvas->press({r.midX(), r.midY()});
  canvas->release({r.midX() - 50, r.midY()});
  EXPECT_EQ(canvas->tree().widgetRectInCanvas(), r);
  EXPECT_EQ(value().widgetX, 600);
}

TEST_F(PageTest, PreviewFollowsTheDraftAndTheBackdrop) {
  auto& v = page();
  PreviewCanvas* canvas = v.preview()->canvas();
  edit([](AppearanceSettings& s) { s.fontSize = 22; });
  EXPECT_EQ(canvas->tree().drawn().fontSize, 22);
  v.preview()->backdropPicker()->choose(2);
  EXPECT_EQ(v.preview()->backdrop(), PreviewBackdrop::dark);
  EXPECT_EQ(canvas->tree().canvas()->layer->backgroundColor, (ui::Color{0.14, 0.14, 0.14, 1}));
  // A narrow window shows fewer candidates, never none.
  v.resize(200, 900);
  // The resize reaches the child widgets through queued events, which have to run before the
  // candidates are counted.
  QCoreApplication::processEvents();
  EXPECT_GE(canvas->tree().candidateCount(), 1);
  EXPECT_LT(canvas->tree().candidateCount(), 5);
  // A new page starts again on the basic tab and the system backdrop.
  v.setPage(AppearancePage::decoration);
  // This call destroys the first view, so v and canvas must not be used below it. The new view
  // shares the defaults file, which shows that neither tab nor backdrop is remembered there.
  auto& again = page();
  EXPECT_EQ(again.page(), AppearancePage::basic);
  EXPECT_EQ(again.preview()->backdrop(), PreviewBackdrop::system);
}

}  // namespace
}  // namespace zavo::settings
