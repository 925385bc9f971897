// The appearance editor's rules without widgets: compared writes on the store's draft, the
// debounced save, the snapshot, slider maths, conversions and summaries.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/runtime/test_loop.h"
#include "settings/appearance/panel_appearance.h"
#include "settings/appearance_page/appearance_model.h"
#include "settings/store/settings_store.h"
#include "settings/tests/support.h"

namespace zavo::settings {
namespace {

namespace fs = std::filesystem;
using frontend::SkinFrameEdge;
using test::TempDir;

// Gives each test its own temporary folder and a loop whose time is moved with advance(), so the
// save delay can be checked to the millisecond without real waiting.
class EditorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::application<QCoreApplication>();
    test::useRealCore();
    platform::set_main_loop(&loop);
  }
  // The global pointer is cleared while the loop still exists; the fixture's members are destroyed
  // only after TearDown.
  void TearDown() override { platform::set_main_loop(nullptr); }
  // Called from the test body, when SetUp has already installed the loop. The caller owns the
  // store and must declare it before the editor that refers to it, so that the editor goes first.
  std::unique_ptr<SettingsStore> make() {
    StoreServices services;
    services.appearance = &panelAppearanceRecord();
    return std::make_unique<SettingsStore>(dir.path, dir / "rime", SettingsStore::standardFeatureChange(),
                                           services);
  }
  TempDir dir;
  platform::TestLoop loop;
};

TEST_F(EditorTest, SliderDragSavesOnceAfterTheLastStepAndAnnouncesIt) {
  auto store = make();
  AppearanceEditor editor(*store);
  test::BusRecorder bus({AppearanceSettings::changedNotification});
  SliderSpec spec{12, 24, 0.5};
  fs::path file = dir / "appearance.json";
  for (int i = 1; i <= 30; ++i) {
    double v = 12 + i * 0.3;
    if (spec.kind() == SliderKind::stepped) v = spec.valueAt(spec.positionOf(v));
    // Time moves before every step but the first, 29 × 20 = 580 ms in all, so a delay that did not
    // restart with the writes would run out in mid-drag. Nothing advances after the last write, so
    // the delay measured below starts there.
    if (i > 1) loop.advance(platform::Millis(20));
    editor.edit([&](AppearanceSettings& s) { s.fontSize = v; });
  }
  EXPECT_FALSE(fs::exists(file)) << "saved during the drag";
  // 79 ms is one short of the delay; the single millisecond below completes the 80.
  loop.advance(platform::Millis(79));
  EXPECT_FALSE(fs::exists(file));
  loop.advance(platform::Millis(1));
  ASSERT_TRUE(fs::exists(file));
  auto saved = AppearanceSettings::loadOrDefault(dir.path);
  // The last step is 12 + 30 × 0.3 = 21, which also lies on the 0.5 grid, so snapping does not
  // change it.
  EXPECT_DOUBLE_EQ(saved.fontSize, 21);
  EXPECT_EQ(bus.wait(1).size(), 1u);
  loop.advance(platform::Millis(500));
  // Asking for two notices and still getting one shows that the further 500 ms brought no second
  // save.
  EXPECT_EQ(bus.wait(2).size(), 1u) << "one notice for the whole drag";
}

TEST_F(EditorTest, AnEqualWriteStoresNothingAndSchedulesNoSave) {
  auto store = make();
  AppearanceEditor editor(*store);
  double size = editor.value().fontSize;
  // Writes back the value just read, so the record stays equal, edit() returns false and the write
  // counter does not move.
  EXPECT_FALSE(editor.edit([&](AppearanceSettings& s) { s.fontSize = size; }));
  EXPECT_EQ(editor.writes(), 0);
  EXPECT_FALSE(store->hasPendingAppearanceSave());
  EXPECT_TRUE(editor.edit([&](AppearanceSettings& s) { s.fontSize = size + 1; }));
  EXPECT_TRUE(store->hasPendingAppearanceSave());
  // The draft the store holds is the record written.
  EXPECT_EQ(AppearanceSettings::decode(store->draft().value())->fontSize, size + 1);
}

TEST_F(EditorTest, AFailedSaveShowsTheErrorAndKeepsTheEdit) {
  auto store = make();
  AppearanceEditor editor(*store);
  // A folder where the file should go makes the rename fail.
  fs::create_directories(dir / "appearance.json" / "x");
  editor.edit([](AppearanceSettings& s) { s.fontSize = 20; });
  // 100 ms is past the 80 ms delay, so the save has been tried and has failed by now.
  loop.advance(platform::Millis(100));
  ASSERT_TRUE(store->appearanceToast().has_value());
  // rfind with position 0 matches only at the start of the text; what follows the prefix is left
  // open.
  EXPECT_EQ(store->appearanceToast()->rfind("保存外观失败：", 0), 0u) << *store->appearanceToast();
  EXPECT_DOUBLE_EQ(editor.value().fontSize, 20);
}

TEST_F(EditorTest, PresetOverwritesTheBasicStyleOnlyAndSavesEvenWhenEqual) {
  auto store = make();
  AppearanceEditor editor(*store);
  // Every field set here except fontSize is checked again after the preset and must survive it.
  editor.edit([](AppearanceSettings& s) {
    s.backgroundImage = "bg.png";
    s.showCommentText = false;
    s.showModelBadge = false;
    s.decorationsEnabled = true;
    s.framePieces["top"] = "top.png";
    s.widgetSource = "w.gif";
    s.fontSize = 22;
  });
  test::BusRecorder bus({AppearanceSettings::changedNotification});
  editor.applyPreset(AppearanceSettings::darkMinimal());
  const AppearanceSettings& v = editor.value();
  // Wrapping both records in BasicStyle compares just the fields a preset replaces; the others are
  // checked one by one below.
  EXPECT_EQ(frontend::BasicStyle(v), frontend::BasicStyle(AppearanceSettings::darkMinimal()));
  EXPECT_EQ(v.backgroundImage, "bg.png");
  EXPECT_FALSE(v.showCommentText);
  EXPECT_FALSE(v.showModelBadge);
  EXPECT_TRUE(v.decorationsEnabled);
  EXPECT_EQ(v.framePieces.at("top"), "top.png");
  EXPECT_EQ(v.widgetSource, "w.gif");
  // The edit above left a save pending. The preset saves at once, without the loop being advanced,
  // and leaves none waiting.
  EXPECT_FALSE(store->hasPendingAppearanceSave());
  EXPECT_TRUE(fs::exists(dir / "appearance.json"));
  // With the file gone, a second save becomes visible: the draft already equals the preset, so the
  // file can come back only through a new write.
  fs::remove(dir / "appearance.json");
  editor.applyPreset(AppearanceSettings::darkMinimal());
  EXPECT_TRUE(fs::exists(dir / "appearance.json")) << "an equal preset still saves";
  // One notice for each applyPreset(); the edit's delayed save adds none of its own.
  EXPECT_EQ(bus.wait(2).size(), 2u);
}

TEST_F(EditorTest, DecorationsSwitchSwapsTheTwoBasicStyles) {
  auto store = make();
  AppearanceEditor editor(*store);
  editor.applyPreset(AppearanceSettings::darkMinimal());
  editor.edit([](AppearanceSettings& s) {
    s.decorationsEnabled = true;
    s.backgroundImage = "bg.png";
  });
  // Taken with decorations on; this is the style that has to return after switching off and on
  // again.
  frontend::BasicStyle before(editor.value());
  // Switching off brings in the other basic style, still the default here because the test never
  // changed it. The background picture is not part of the swap.
  store->setDecorationsEnabled(false);
  EXPECT_EQ(frontend::BasicStyle(editor.value()), frontend::BasicStyle(AppearanceSettings::zavoDefault()));
  EXPECT_EQ(editor.value().backgroundImage, "bg.png");
  store->setDecorationsEnabled(true);
  EXPECT_EQ(frontend::BasicStyle(editor.value()), before);
  EXPECT_TRUE(editor.value().decorationsEnabled);
}

TEST_F(EditorTest, WidgetMoveIsAComparedWrite) {
  auto store = make();
  AppearanceEditor editor(*store);
  EXPECT_TRUE(editor.moveWidget(1, -8, 12));
  EXPECT_EQ(editor.value().widgetAnchor, 1);
  EXPECT_EQ(editor.value().widgetX, -8);
  EXPECT_EQ(editor.value().widgetY, 12);
  // The same three values again leave the record equal, so the move reports no write.
  EXPECT_FALSE(editor.moveWidget(1, -8, 12));
}

TEST(SliderSpec, KindsAndContinuousWrites) {
  // The kind follows from range divided by step: 8 / 0.5 and 800 / 50 both give 16 positions and
  // are stepped, while 128 and 1200 positions are continuous.
  EXPECT_EQ((SliderSpec{0, 8, 0.5}.kind()), SliderKind::stepped);
  EXPECT_EQ((SliderSpec{0, 128, 1}.kind()), SliderKind::continuous);
  EXPECT_EQ((SliderSpec{100, 900, 50}.kind()), SliderKind::stepped);
  EXPECT_EQ((SliderSpec{-600, 600, 1}.kind()), SliderKind::continuous);
  SliderSpec s{0, 128, 1};
  // Here v is the position reported by the slider, bound the value held now, and an empty out
  // means that nothing is written.
  struct Case {
    double v, bound;
    std::optional<double> out;
  } cases[] = {
      {10.5, 0, 11}, {10.4, 0, 10}, {10.6, 11, std::nullopt}, {-3, 5, 0}, {200, 5, 128},
      {NAN, 5, std::nullopt}, {INFINITY, 5, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(s.continuousWrite(c.v, c.bound), c.out) << c.v;
  // A value outside the range is kept until moved; the first move clamps.
  SliderSpec font{12, 24, 0.5};
  // 24.2 clamps to 24, which differs from the held 26 and is therefore written.
  EXPECT_EQ(font.continuousWrite(24.2, 26), 24);
  EXPECT_EQ(s.increment(128), 128);
  // 0.5 - 1 would be -0.5, so the result stops at the lower bound.
  EXPECT_EQ(s.decrement(0.5), 0);
}

TEST(SliderSpec, AStepOfZeroOrBelowClampsWithoutSnappingAndNeverGivesNaN) {
  // NaN is listed because it compares false with everything: a plain step <= 0 test would let it
  // through.
  for (double step : {0.0, -1.0, std::nan("")}) {
    SliderSpec s{0, 10, step};
    EXPECT_EQ(s.kind(), SliderKind::continuous) << step;
    // With no usable step 3.7 passes unrounded, 12 still clamps to 10, and 10 over a held 10 is no
    // write.
    EXPECT_EQ(s.continuousWrite(3.7, 0), 3.7) << step;
    EXPECT_EQ(s.continuousWrite(12, 0), 10) << step;
    EXPECT_EQ(s.continuousWrite(10, 10), std::nullopt) << step;
    EXPECT_EQ(s.positions(), 0);
    EXPECT_FALSE(std::isnan(s.valueAt(3)));
    // With no usable step there is nothing to add, so the value stays where it is.
    EXPECT_EQ(s.increment(4), 4);
  }
}

TEST(SliderSpec, SteppedGrid) {
  SliderSpec s{0, 8, 0.5};
  EXPECT_EQ(s.positions(), 16);
  EXPECT_EQ(s.valueAt(3), 1.5);
  EXPECT_EQ(s.positionOf(1.5), 3);
  // 26 lies beyond the range and lands on the last position, 16, rather than on 52.
  EXPECT_EQ(s.positionOf(26), 16);
  SliderSpec odd{0, 1, 0.3};  // the last position is the upper bound
  // Steps of 0.3 give 0.9 and then 1.2, so the grid itself misses 1; without this rule the slider
  // could not reach its upper end.
  EXPECT_EQ(odd.valueAt(odd.positions()), 1);
}

TEST(Conversions, ColourTextOfAPick) {
  // Full alpha is left out of the text. Half alpha is 0.5 × 255 = 127.5, rounded to 128, which is
  // 80 in hex.
  EXPECT_EQ(AppearanceSettings::hexString({1, 0, 0, 1}), "#FF0000");
  EXPECT_EQ(AppearanceSettings::hexString({1, 0, 0, 0.5}), "#FF000080");
}

TEST(Conversions, FontWeightsAndBorders) {
  AppearanceSettings s;
  // Zero means that the highlight has no weight of its own. Bold then shows at least 600: a text
  // weight of 400 gives 600, and 700 stays 700.
  s.highlightFontWeight = 0;
  s.boldHighlight = true;
  s.fontWeight = 400;
  EXPECT_EQ(highlightWeightShown(s), 600);
  s.fontWeight = 700;
  EXPECT_EQ(highlightWeightShown(s), 700);
  // Writing a weight also sets the bold flag to match: 550 clears it, 600 sets it.
  writeHighlightWeight(s, 550);
  EXPECT_EQ(s.highlightFontWeight, 550);
  EXPECT_FALSE(s.boldHighlight);
  writeHighlightWeight(s, 600);
  EXPECT_TRUE(s.boldHighlight);
  // Until the label has its own weight it shows the text's 700; the 300 set below then wins.
  EXPECT_EQ(labelWeightShown(s), 700);
  s.labelFontWeight = 300;
  EXPECT_EQ(labelWeightShown(s), 300);

  s.borderWidth = 1.5;
  // Going to separate sides copies the single width to all four, so the border looks the same.
  // Going back keeps the widest side: of 1, 3, 0.5 and 2 that is 3.
  setBorderPerSide(s, true);
  EXPECT_TRUE(s.borderPerSide);
  for (double side : {s.borderTop, s.borderRight, s.borderBottom, s.borderLeft}) EXPECT_EQ(side, 1.5);
  s.borderTop = 1, s.borderRight = 3, s.borderBottom = 0.5, s.borderLeft = 2;
  setBorderPerSide(s, false);
  EXPECT_FALSE(s.borderPerSide);
  EXPECT_EQ(s.borderWidth, 3);
}

TEST(Conversions, DecorationRows) {
  AppearanceSettings s;
  s.backgroundMaskOpacity = 0.33;
  EXPECT_EQ(maskOpacityShown(s), 33);
  EXPECT_DOUBLE_EQ(maskOpacityWritten(35), 0.35);
  // A size of 40 counts as 100 %, so 20 shows as 50 and a written 400 becomes 160.
  s.widgetSize = 40;
  EXPECT_EQ(widgetScaleShown(s), 100);
  s.widgetSize = 20;
  EXPECT_EQ(widgetScaleShown(s), 50);
  EXPECT_EQ(widgetScaleWritten(400), 160);
  for (auto [anchor, x] : {std::pair{0.0, 8.0}, {1.0, -8.0}, {0.5, 0.0}}) {
    // The odd offset shows that choosing an anchor replaces the old x: 8 at the left, -8 at the
    // right, 0 in the middle.
    s.widgetX = 123;
    setWidgetAnchor(s, anchor);
    EXPECT_EQ(s.widgetAnchor, anchor);
    EXPECT_EQ(s.widgetX, x);
  }
  // Auto-scroll under "tile" switches the fit to "height"; choosing "fill" later hides it.
  s.backgroundFit = "tile";
  setAutoScroll(s, true);
  EXPECT_EQ(s.backgroundFit, "height");
  EXPECT_TRUE(scrollSpeedVisible(AppearanceOptions::from(s)));
  // The stored scroll flag stays true under "fill"; only the switch and its speed row stop showing
  // it.
  s.backgroundFit = "fill";
  auto o = AppearanceOptions::from(s);
  EXPECT_TRUE(s.backgroundScroll);
  EXPECT_FALSE(autoScrollShown(o));
  EXPECT_FALSE(scrollSpeedVisible(o));
  s.backgroundScroll = false;
  // An unknown fit name hides the alignment row, as the row appears only for fits that are
  // recognised.
  s.backgroundFit = "bogus";
  EXPECT_FALSE(backgroundAlignVisible(AppearanceOptions::from(s)));
  s.backgroundFit = "height";
  EXPECT_TRUE(backgroundAlignVisible(AppearanceOptions::from(s)));

  // The flag selects the unit. Without it 0.5 shows as 100, so 150 is written as 0.75; with it the
  // value is a factor that does not go below 1.
  EXPECT_EQ(frameScaleShown(0.5, false), 100);
  EXPECT_EQ(frameScaleShown(0.5, true), 1);
  EXPECT_EQ(frameScaleWritten(1, true), 1);
  EXPECT_EQ(frameScaleWritten(0.4, true), 1);
  EXPECT_EQ(frameScaleWritten(150, false), 0.75);
  s.badgeScale = 0.95;
  EXPECT_EQ(badgeScaleShown(s), 95);
  EXPECT_DOUBLE_EQ(badgeScaleWritten(120), 1.2);
}

TEST(Options, SnapshotIgnoresContinuousNumbers) {
  AppearanceSettings a;
  a.framePieces["top"] = "t.png";
  a.frameParts["top"] = FramePart{1.5, 3, -2, SkinFrameEdge::tile, false, false, false};
  AppearanceSettings b = a;
  // Font size, colour, widget offset and a part's scale and x are left out of the snapshot, so
  // dragging them leaves it equal. Modes and a part's edge do count.
  b.fontSize = 23;
  b.panelBackgroundHex = "#123456";
  b.widgetX = -40;
  b.frameParts["top"].scale = 0.75;
  b.frameParts["top"].x = 9;
  EXPECT_EQ(AppearanceOptions::from(a), AppearanceOptions::from(b));
  b.shadowMode = "none";
  EXPECT_NE(AppearanceOptions::from(a), AppearanceOptions::from(b));
  // Copying again undoes the shadow change, so the edge is the only difference in the last
  // comparison.
  b = a;
  b.frameParts["top"].edge = SkinFrameEdge::stretch;
  EXPECT_NE(AppearanceOptions::from(a), AppearanceOptions::from(b));
}

TEST(Summaries, Texts) {
  AppearanceOptions o;
  EXPECT_EQ(fontSummary(o), "系统默认");
  o.fontFamily = "LXGW WenKai";
  EXPECT_EQ(fontSummary(o), "LXGW WenKai");
  EXPECT_EQ(setSummary(""), "未设置");
  EXPECT_EQ(setSummary("bg.png"), "已设置");

  // Each frame gets a delay, keeping the two lists the same length; the summary text needs only
  // the first size and the number of frames.
  auto frames = [](int n, int w, int h) {
    SkinAnimation a;
    for (int i = 0; i < n; ++i) {
      a.frames.push_back(std::make_shared<QImage>(w, h, QImage::Format_ARGB32));
      a.delays.push_back(0.1);
    }
    return a;
  };
  EXPECT_EQ(widgetSummary(frames(1, 120, 80), false), "图片 120×80");
  EXPECT_EQ(widgetSummary(frames(12, 32, 32), true), "像素画 32×32，12 帧");
  EXPECT_EQ(backgroundInfo(640, 48, false), "图片 640×48");

  struct Case {
    std::string mode;
    bool highlight;
    // An empty mode reads the same as "system", and the highlight's shadow is appended whatever
    // the panel's mode is.
    std::string text;
  } cases[] = {{"none", true, "无阴影，选中候选有阴影"},
               {"", false, "系统默认"},
               {"custom", false, "自定义"},
               {"system", true, "系统默认，选中候选有阴影"}};
  for (const auto& c : cases) {
    o.shadowMode = c.mode;
    o.highlightShadow = c.highlight;
    EXPECT_EQ(shadowSummary(o), c.text) << c.mode;
  }

  o.frameMode = "pieces";
  o.framePieces = {{"top", "a"}, {"left", "b"}, {"bottom", "c"}};
  EXPECT_EQ(frameSummary(o), "分块，已设置 3 个位置");
  // In whole mode only frameImage counts; the three pieces still held in o do not make the frame
  // look set.
  o.frameMode = "whole";
  o.frameImage = "";
  EXPECT_EQ(frameSummary(o), "未设置");
  EXPECT_EQ(pieceCountLine(3), "已设置 3 / 8 个位置");
}

TEST(PieceEditor, SelectionAndDefaults) {
  AppearanceOptions o;
  EXPECT_EQ(autoSelectedPiece(o), std::nullopt);
  // "bottom" is listed first and also sorts first by name, yet right is expected: the choice
  // follows the order of the pieces, not of their names.
  o.framePieces = {{"bottom", "b.png"}, {"right", "r.png"}};
  EXPECT_EQ(autoSelectedPiece(o), FramePiece::right);
  FramePart d = defaultEditorPart();
  EXPECT_EQ(d, (FramePart{0.5, 0, 0, SkinFrameEdge::stretch, false, false, false}));
  // No part is stored for this piece, so the editor's default edge is shown.
  EXPECT_EQ(displayedPart(o, FramePiece::top).edge, SkinFrameEdge::stretch);
  EXPECT_EQ(pieceTitle(FramePiece::bottomRight), "右下角");
}

TEST(FontPicker, AnUninstalledFamilyIsTheLastEntry) {
  std::vector<std::string> installed{"Noto Sans CJK SC", "Open Sans"};
  auto entries = fontEntries(installed, "LXGW WenKai");
  // The system default, two installed families and the missing one make four. An installed or
  // empty choice adds no entry, which leaves three.
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries.front(), (FontEntry{"系统默认", ""}));
  EXPECT_EQ(entries.back(), (FontEntry{"LXGW WenKai", "LXGW WenKai"}));
  EXPECT_EQ(fontEntries(installed, "Open Sans").size(), 3u);
  EXPECT_EQ(fontEntries(installed, "").size(), 3u);
}

TEST(Pages, RawValues) {
  EXPECT_EQ(appearancePageFromRaw("decoration"), AppearancePage::decoration);
  // Raw names are matched with case, so "Basic" is not the basic page.
  EXPECT_EQ(appearancePageFromRaw("Basic"), std::nullopt);
  EXPECT_EQ(title(AppearancePage::basic), "基础样式");
  // A backdrop's raw value is its Chinese text, unlike the pages, which use English words.
  EXPECT_EQ(backdropFromRaw("深色"), PreviewBackdrop::dark);
  EXPECT_EQ(title(PreviewBackdrop::system), "跟随系统");
}

}  // namespace
}  // namespace zavo::settings
