/*
 * Drives the widgets of the model settings page, from the weight slider, model menu and mode
 * switch up to the section that combines them. The small widgets are built with closures over
 * local variables, so a test changes a variable and the widget reads it at its next query. The
 * section tests run on a real store over a scripted core: a test edits the selection JSON,
 * refreshes the store and then asks the section for labels and menus. What the section picks goes
 * to a callback that only records it, so the store's selection does not move between picks.
 */
#include "settings/models/lumeric_section.h"

#include <QAccessible>
#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QTest>
#include <gtest/gtest.h>

#include <cstring>
#include <nlohmann/json.hpp>

#include "settings/models/tests/scripted_core.h"
#include "settings/tests/support.h"

namespace zavo::settings::models {
namespace {
using nlohmann::json;

// Each side is rounded by itself, so the pair need not add up to 100: 0.125 gives 12.5 and 87.5,
// which become 13 and 88. Weights above 1 are clamped, and NaN counts as 0.
TEST(WeightTest, Percentages) {
  struct Case {
    double w;
    int a, b;
  } cases[] = {{0.3, 30, 70}, {0.125, 13, 88}, {0, 0, 100}, {1, 100, 0}, {1.5, 100, 0}, {std::nan(""), 0, 100}};
  for (auto c : cases) EXPECT_EQ(weightPercentages(c.w), std::make_pair(c.a, c.b)) << c.w;
}

// The slider holds no value of its own here: it reads and writes `value` through the two closures,
// and a test may assign `value` directly to put it in a state no drag could reach. `commits`
// counts the separate end-of-edit callback.
struct SliderTest : ::testing::Test {
  double value = 0.5;
  int commits = 0;
  std::unique_ptr<WeightSlider> slider;
  void make(double step = 0.05) {
    // A QWidget needs a running QApplication, so this has to come before the slider is built.
    settings::test::application<QApplication>();
    slider = std::make_unique<WeightSlider>([this] { return value; }, [this](double v) { value = v; }, Qt::blue,
                                            Qt::gray, "基础模型的权重", step, [this] { ++commits; });
    slider->resize(240, 24);
  }
};

TEST_F(SliderTest, GeometryAndSnapping) {
  make();
  // The 240 wide widget keeps 10 at each end for the thumb, which leaves 240 - 20 = 220 of track.
  EXPECT_DOUBLE_EQ(slider->innerWidth(), 220);
  // (20 - 10) / 220 is about 0.045, which snaps to the nearest 0.05 step.
  EXPECT_DOUBLE_EQ(slider->valueAt(20), 0.05);
  EXPECT_DOUBLE_EQ(slider->valueAt(10), 0);
  EXPECT_DOUBLE_EQ(slider->valueAt(230), 1);
  EXPECT_DOUBLE_EQ(slider->valueAt(-50), 0);
  EXPECT_DOUBLE_EQ(slider->valueAt(900), 1);
  // Out-of-range values from the getter must not push the thumb off the track: NaN puts it at the
  // start, and 7 at the end.
  value = std::nan("");
  EXPECT_DOUBLE_EQ(slider->thumbX(), 0);
  value = 7;
  EXPECT_DOUBLE_EQ(slider->thumbX(), 220);
  // A step that is not positive skips snapping rather than dividing by it.
  for (double step : {0.0, -1.0, std::nan("")}) {
    make(step);
    double v = slider->valueAt(123);
    EXPECT_TRUE(std::isfinite(v)) << step;
    EXPECT_NEAR(v, (123 - 10) / 220.0, 1e-12);
  }
}

TEST_F(SliderTest, OneCommitPerDragAndAccessibility) {
  make();
  QTest::mousePress(slider.get(), Qt::LeftButton, {}, QPoint(20, 12));
  EXPECT_DOUBLE_EQ(value, 0.05);
  for (int x : {60, 120, 300}) {
    // The event is built by hand so that it reports the left button as held, which is what makes a
    // move part of a drag.
    QMouseEvent move(QEvent::MouseMove, QPointF(x, 12), slider->mapToGlobal(QPointF(x, 12)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(slider.get(), &move);
  }
  // The value has already followed the pointer to the end, since x = 300 lies past the widget and
  // clamps to 1, yet nothing is committed until the release.
  EXPECT_EQ(commits, 0);
  EXPECT_DOUBLE_EQ(value, 1);
  QTest::mouseRelease(slider.get(), Qt::LeftButton, {}, QPoint(300, 12));
  EXPECT_EQ(commits, 1);

  value = 0.3;
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(slider.get());
  ASSERT_TRUE(a);
  EXPECT_EQ(a->text(QAccessible::Value), "30%");
  EXPECT_EQ(a->text(QAccessible::Name), "基础模型的权重");
  ASSERT_TRUE(a->valueInterface());
  ASSERT_TRUE(a->actionInterface());
  value = 0.98;
  a->actionInterface()->doAction(QAccessibleActionInterface::increaseAction());
  EXPECT_DOUBLE_EQ(value, 1);
  value = 0.33;
  // A step action adds 0.05 to the current value without snapping to the grid, so 0.33 becomes
  // 0.38 and not 0.35 or 0.4.
  a->actionInterface()->doAction(QAccessibleActionInterface::increaseAction());
  EXPECT_NEAR(value, 0.38, 1e-12);
  value = 0.02;
  a->actionInterface()->doAction(QAccessibleActionInterface::decreaseAction());
  EXPECT_DOUBLE_EQ(value, 0);
  // One commit from the drag and one from each of the three actions, including the two that were
  // clamped at an end.
  EXPECT_EQ(commits, 4);
}

TEST(ModelMenuTest, ColumnsMarksAndChoice) {
  settings::test::application<QApplication>();
  using Item = ModelMenuButton::Item;
  // A measure of 10 points per character stands in for a fixed-metric font.
  auto width = [](const QString& t) { return 10.0 * t.size(); };
  // The widest title and the widest note are taken separately, even from different rows: 60 for
  // "aaaaaa", 30 for "aaa", plus a constant 28. With no items only the 28 remains.
  EXPECT_EQ(ModelMenuButton::tabStop({{"a", "aaaa", "aaa"}, {"b", "aaaaaa", "a"}}, width), 118);
  EXPECT_EQ(ModelMenuButton::tabStop({}, width), 28);

  std::vector<std::string> chosen;
  // The three flags of an item are selected, needs download and enabled, in that order.
  ModelMenuButton button({{"base", "Base", "推荐", true, false, true},
                          {"big", "Big", "", false, true, true},
                          {"bad", "Bad", "", false, true, false}},
                         [&](const std::string& id) { chosen.push_back(id); });
  button.resize(100, 30);
  // The menu opens 4 below the button's bottom edge: 30 + 4.
  EXPECT_EQ(button.menuOrigin(), QPoint(0, 34));
  std::unique_ptr<QMenu> menu(button.buildMenu());
  auto actions = menu->actions();
  ASSERT_EQ(actions.size(), 3);
  // The tab pushes the note into its own column; an item without a note gets no tab at all.
  EXPECT_EQ(actions[0]->text(), "Base\t推荐");
  EXPECT_TRUE(actions[0]->isChecked());
  EXPECT_EQ(actions[1]->text(), "Big");
  // The need to download is otherwise shown only by an icon, so the label for screen readers has
  // to say it.
  EXPECT_EQ(actions[1]->property("accessibleLabel").toString(), "Big，需要下载");
  EXPECT_FALSE(actions[1]->icon().isNull());
  EXPECT_EQ(actions[0]->property("accessibleLabel").toString(), "Base，推荐");
  EXPECT_FALSE(actions[2]->isEnabled());
  actions[0]->trigger();  // the one already selected still counts
  EXPECT_EQ(chosen, std::vector<std::string>{"base"});
}

TEST(ModeSwitchTest, SameSegmentWritesNothing) {
  settings::test::application<QApplication>();
  InferenceMode mode = InferenceMode::single;
  int writes = 0;
  // The last argument disables the switch. The setter counts its calls, so a write that leaves the
  // mode unchanged would still show.
  InferenceModeSwitch on([&] { return mode; }, [&](InferenceMode m) { mode = m, ++writes; }, false);
  on.segment(InferenceMode::single)->click();
  EXPECT_EQ(writes, 0);
  on.segment(InferenceMode::quarne)->click();
  EXPECT_EQ(mode, InferenceMode::quarne);
  EXPECT_EQ(writes, 1);
  InferenceModeSwitch off([&] { return mode; }, [&](InferenceMode m) { mode = m, ++writes; }, true);
  // The mode is quarne by now, so this pick would be a real change; only the disabled state holds
  // it back, even when no click is involved.
  off.pick(InferenceMode::single);
  EXPECT_EQ(writes, 1);
  EXPECT_FALSE(off.isEnabled());
  auto* effect = qobject_cast<QGraphicsOpacityEffect*>(off.graphicsEffect());
  ASSERT_TRUE(effect);
  EXPECT_DOUBLE_EQ(effect->opacity(), 0.5);
}

// With `downloadable` false the revision is "HEAD" instead of 40 hex digits, and the section then
// treats a missing model as one that cannot be fetched.
json model(const std::string& id, bool available, bool downloadable = true) {
  return {{"id", id}, {"title", "Zavo-Lumeric-" + id}, {"note", ""}, {"role", "generalist"},
          {"available", available}, {"owned", true}, {"file", id + ".gguf"}, {"vocab", id + ".txt"},
          {"repo", std::string(kHubAccount) + "/r"}, {"revision", downloadable ? std::string(40, '1') : "HEAD"},
          {"sha256", std::string(64, '2')}, {"size", 10}, {"vocab_remote", "v.txt"},
          {"vocab_sha256", std::string(64, '3')}, {"vocab_size", 10}};
}

// The scripted core keeps using `library` and `selection` after SetUp, so a test edits them and
// refreshes the store to see the change.
struct SectionTest : ::testing::Test {
  json library, selection;
  std::vector<LumericCombination> chosen;
  std::unique_ptr<LumericStore> store;
  void SetUp() override {
    settings::test::application<QApplication>();
    library = {{"dir", "/u/lumeric"},
               {"models", {model("x", true), model("y", true), model("m", false), model("n", false, false)}},
               {"presets", {{{"id", "general"}, {"name", "均衡"}, {"title", "均衡"}, {"a", "x"}, {"b", "y"}, {"weight_a", 0.3}},
                            {{"id", "dl"}, {"name", "下载"}, {"title", "下载"}, {"a", "x"}, {"b", "m"}, {"weight_a", 0.5}},
                            {{"id", "no"}, {"name", "不可"}, {"title", "不可"}, {"a", "x"}, {"b", "n"}, {"weight_a", 0.5}}}}};
    selection = {{"enabled", true}, {"id_a", "x"}, {"id_b", "y"}, {"weight_a", 0.304}, {"model_a", ""},
                 {"model_b", ""}, {"mode", "fused"}, {"id_single", ""}, {"model_single", ""}};
    LumericCore core = test::scriptedLumericCore(library, selection);
    store = std::make_unique<LumericStore>("/u", "", core);
    store->refresh();
  }
  std::unique_ptr<QuarneSection> section() {
    return std::make_unique<QuarneSection>(store.get(), [this](const LumericCombination& c) { chosen.push_back(c); });
  }
};

TEST_F(SectionTest, SlotPicksSwap) {
  auto s = section();
  // Picking the model that sits in the other slot swaps the two, so a combination never holds the
  // same model twice. From x and y, base y gives y and x, and partner x gives the same. Picking
  // the current base again is still reported.
  s->pickBase("y");
  s->pickPartner("x");
  s->pickBase("x");
  s->pickPartner("m");
  ASSERT_EQ(chosen.size(), 4u);
  EXPECT_EQ(chosen[0], (LumericCombination{"y", "x", 0.304}));
  EXPECT_EQ(chosen[1], (LumericCombination{"y", "x", 0.304}));
  EXPECT_EQ(chosen[2], (LumericCombination{"x", "y", 0.304}));
  EXPECT_EQ(chosen[3], (LumericCombination{"x", "m", 0.304}));
  EXPECT_EQ(s->weightChipText(), "30% : 70%");
}

TEST_F(SectionTest, PresetLabelAndMarks) {
  auto s = section();
  EXPECT_EQ(s->presetLabel(), "均衡");  // 0.304 is within 0.005 of 0.3
  std::unique_ptr<QMenu> menu(s->buildPresetsMenu());
  auto actions = menu->actions();
  ASSERT_EQ(actions.size(), 3);
  EXPECT_EQ(actions[0]->property("mark").toString(), "check");
  EXPECT_EQ(actions[1]->property("mark").toString(), "download");
  EXPECT_EQ(actions[1]->property("accessibleLabel").toString(), "下载，需要下载");
  EXPECT_TRUE(actions[1]->isEnabled());
  // Its second model is neither present nor downloadable, whereas the preset above only lacks a
  // model that can be fetched.
  EXPECT_FALSE(actions[2]->isEnabled());
  actions[1]->trigger();
  EXPECT_EQ(chosen.back(), (LumericCombination{"x", "m", 0.5}));

  // 0.306 is 0.006 away from the preset's 0.3, just past the tolerance, so no preset matches any
  // more.
  selection["weight_a"] = 0.306;
  store->refreshStatus(true);
  EXPECT_EQ(s->presetLabel(), "自定义");
  std::unique_ptr<QMenu> again(s->buildPresetsMenu());
  EXPECT_FALSE(again->actions()[0]->isChecked());

  // A current preset that needs a download shows the download mark, not the check.
  selection["id_b"] = "m";
  selection["weight_a"] = 0.5;
  store->refreshStatus(true);
  std::unique_ptr<QMenu> third(s->buildPresetsMenu());
  EXPECT_EQ(third->actions()[1]->property("mark").toString(), "download");
  // Items come in library order x, y, m, n, and the argument decides which one is selected.
  auto items = s->slotItems("x");
  ASSERT_EQ(items.size(), 4u);
  EXPECT_TRUE(items[0].selected);
  EXPECT_TRUE(items[2].needsDownload && items[2].enabled);
  EXPECT_FALSE(items[3].enabled);
}

TEST_F(SectionTest, NoCombinationDisablesChipsAndNarrowStacks) {
  // With an empty slot and no preset to fall back on, the store has no combination at all, so
  // picks have nothing to build on and report nothing.
  library["presets"] = json::array();
  selection["id_b"] = "";
  store->refresh();
  auto s = section();
  s->rebuild();
  auto* base = s->findChild<ModelMenuButton*>("baseSlot");
  ASSERT_TRUE(base);
  EXPECT_FALSE(base->isEnabled());
  auto* presets = s->findChild<QWidget*>("presetsMenu");
  ASSERT_TRUE(presets);
  EXPECT_FALSE(presets->isEnabled());
  s->pickBase("y");
  EXPECT_TRUE(chosen.empty());

  auto* box = qobject_cast<SlotBox*>(base->parentWidget());
  ASSERT_TRUE(box);
  s->show();
  box->resize(400, 60);
  EXPECT_FALSE(box->stacked());
  box->resize(60, 60);
  EXPECT_TRUE(box->stacked());
}

TEST_F(SectionTest, WeightPopoverOpensAboveTheChip) {
  auto s = section();
  s->show();
  auto* chip = s->findChild<QPushButton*>("weightChip");
  ASSERT_TRUE(chip && chip->isEnabled());
  EXPECT_EQ(chip->accessibleDescription(), "30% : 70%");
  chip->click();
  ASSERT_TRUE(s->weightPopover()->isVisible());
  EXPECT_TRUE(s->weightPopover()->windowFlags() & Qt::Popup);  // an outside click closes it
  // The popover's bottom edge may touch the chip's top edge but not cover the chip.
  EXPECT_LE(s->weightPopover()->geometry().bottom(), chip->mapToGlobal(QPoint(0, 0)).y());
  EXPECT_EQ(s->slider()->width(), 240);
  s->toggleWeightPopover();
  EXPECT_FALSE(s->weightPopover()->isVisible());
}

TEST_F(SectionTest, RatioBarAndDraggedWeight) {
  auto s = section();
  auto* bar = s->findChild<RatioBar*>("ratioBar");
  ASSERT_TRUE(bar);
  bar->resize(200, 6);
  bar->setWeight(0);
  EXPECT_DOUBLE_EQ(bar->accentWidth(), 0);
  bar->setWeight(1);
  EXPECT_DOUBLE_EQ(bar->accentWidth(), 200);
  // NaN must end up as an empty bar, not as a width that cannot be painted.
  bar->setWeight(std::nan(""));
  EXPECT_DOUBLE_EQ(bar->accentWidth(), 0);
  auto* a = s->findChild<QLabel*>("ratioA");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->text(), "x · 30%");
  // The slider writes the store's weight; the poll leaves it alone until it is committed.
  store->setWeightA(0.8);
  store->refreshStatus(false);
  EXPECT_DOUBLE_EQ(store->weightA, 0.8);
}

}  // namespace
}  // namespace zavo::settings::models
