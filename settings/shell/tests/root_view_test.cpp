// The settings window's root view: launch choice, sidebar, header, sheets and the theme switch.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QToolButton>

#include "platform/notify/notify.h"
#include "settings/shell/root_view.h"
#include "settings/shell/zavo_settings_app.h"
#include "settings/store/clock.h"
#include "settings/store/services.h"
#include "settings/store/settings_store.h"
#include "settings/tests/support.h"
#include "settings/ui/app_appearance.h"
#include "settings/ui/toast_host.h"

namespace zavo::settings {
namespace {

namespace fs = std::filesystem;

// Counts requests to choose a theme instead of opening a file dialog. Changing `previous` tells
// nobody, so a test must emit changed() itself before it looks at the menu.
struct FakeSkins : SkinService {
  bool previous = false;
  int chosen = 0;
  void chooseTheme() override { ++chosen; }
  bool hasPreviousAppearance() const override { return previous; }
  // Sets the busy state by hand, with no theme work running.
  void busy(bool on) { setSkinBusy(on); }
};

struct FakeLibrary : ThemeLibraryService {
  int custom = 0;
  std::string savedName;
  int customThemeCount() const override { return custom; }
  // Calls done before returning, so a test can check the result right after saveToGallery()
  // without running the event loop.
  void saveCurrent(const std::string& name, const std::string&, SettingsStore&, Done done) override {
    savedName = name;
    done(true);
  }
};

// Each test gets its own folder, store, defaults and services, and a clock that moves only when
// the test advances it. Members are destroyed in reverse order, so the store and defaults go
// before the clock and the folder they use.
struct RootTest : ::testing::Test {
  test::TempDir dir;
  ManualClock clock;
  std::unique_ptr<QSettings> defaults;
  std::unique_ptr<SettingsStore> store;
  PageContext context;
  std::shared_ptr<FakeSkins> skins = std::make_shared<FakeSkins>();
  std::shared_ptr<FakeLibrary> library = std::make_shared<FakeLibrary>();

  // The shared clock, the motion override and the applied appearance are global to the process, so
  // they are set here rather than taken from the machine or an earlier test.
  void SetUp() override {
    test::application<QApplication>();
    Clock::setShared(&clock);
    ReduceMotion::setOverride(false);
    QuarneTheme::applyAppAppearance("system");
    defaults = std::make_unique<QSettings>(QString::fromStdString((dir / "defaults.ini").string()),
                                           QSettings::IniFormat);
    store = std::make_unique<SettingsStore>(dir / "data", dir / "rime");
    context = standardPageContext(store.get());
    context.skins = skins;
    context.themes = library;
    context.defaults = defaults.get();
  }
  void TearDown() override {
    // The shared pointer refers to a member of this fixture and must not outlive it.
    Clock::setShared(nullptr);
    ReduceMotion::setOverride(std::nullopt);
    QuarneTheme::applyAppAppearance("system");
  }
  // Call it before view(), since the launch choice is made there. Dismissal without the marker is
  // a state of its own: the guide then opens at the model step, as the first case of LaunchChoices
  // shows.
  void dismissedBefore(bool marker) {
    defaults->setValue("didDismissSetupGuide", true);
    if (marker) InferenceIntro::markSeen(store->userDataDir());
  }
  // Replace a service in `context` before calling this, as LaunchChoices does with `updates`. The
  // view is laid out but not shown; a test that needs visibility or focus calls show() itself. Let
  // the view go before SetUp() replaces the store it was built on.
  std::unique_ptr<SettingsRootView> view(QStringList args = {}) {
    auto v = std::make_unique<SettingsRootView>(*store, context, *defaults, args);
    v->resize(878, 688);
    v->appeared();
    return v;
  }
};

TEST_F(RootTest, FirstLaunchShowsGuideAndAppearance) {
  auto v = view();
  EXPECT_FALSE(v->selection());
  // Nothing is selected yet, although the appearance row is marked and its page is shown:
  // appearance is the fallback for an empty selection.
  EXPECT_TRUE(v->row(Section::appearance)->selected());
  EXPECT_EQ(v->page()->objectName(), "appearancePage");
  EXPECT_EQ(v->headerTitle()->text(), "Ondrel绘境");
  ASSERT_TRUE(v->showGuide());
  EXPECT_EQ(v->guideSheet()->property("step").toInt(), static_cast<int>(SetupStep::enable));

  v->guideSheet()->reject();
  EXPECT_FALSE(v->showGuide());
  // Rejecting the sheet leaves both traces that dismissedBefore(true) makes, the key and the
  // marker file, so the next launch stays quiet.
  EXPECT_TRUE(defaults->value("didDismissSetupGuide").toBool());
  EXPECT_TRUE(fs::exists(store->userDataDir() / ".intro-inference-seen"));
  v->appeared();  // a second display does not check again
  EXPECT_FALSE(v->showGuide());
}

// The table fixes which launch argument wins. --setup opens the guide even after it was dismissed,
// while the update flags keep it closed even when it never was. --preview-update brings up a sheet
// with no newer version known; --show-update alone needs one and otherwise just selects About.
TEST_F(RootTest, LaunchChoices) {
  struct Case {
    const char* name;
    QStringList args;
    bool dismissed, marker, update;
    std::optional<SetupStep> guide;
    std::optional<Section> selection;
    int previews;
    bool sheet;
  } cases[] = {
      {"dismissed, no marker", {}, true, false, false, SetupStep::model, {}, 0, false},
      {"dismissed with marker", {}, true, true, false, {}, {}, 0, false},
      {"--setup", {"--setup"}, true, true, false, SetupStep::enable, {}, 0, false},
      {"--preview-update", {"--preview-update"}, false, false, false, {}, Section::about, 1, true},
      {"both flags", {"--show-update", "--preview-update"}, false, false, true, {}, Section::about, 1, true},
      {"--show-update, none", {"--show-update"}, false, false, false, {}, Section::about, 0, false},
      {"--show-update, newer", {"--show-update"}, false, false, true, {}, Section::about, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture is reset by hand between cases, so that the marker file, store and context of
    // one case do not decide the next. The view of the previous case is already gone here, as it
    // lives inside the loop body.
    TearDown();
    fs::remove_all(dir.path);
    fs::create_directories(dir.path);
    SetUp();
    if (c.dismissed) dismissedBefore(c.marker);
    auto updates = std::make_shared<UpdateService>();
    if (c.update) updates->setAvailable("1.3.0");
    // In place before view(), so that the launch itself finds the available version.
    context.updates = updates;
    auto v = view(c.args);
    EXPECT_EQ(v->showGuide(), c.guide.has_value());
    if (c.guide) EXPECT_EQ(v->guideSheet()->property("step").toInt(), static_cast<int>(*c.guide));
    EXPECT_EQ(v->selection(), c.selection);
    EXPECT_EQ(updates->previews(), c.previews);
    EXPECT_EQ(v->updateSheet() != nullptr, c.sheet);
  }
}

TEST_F(RootTest, HintsAndUpdateButton) {
  dismissedBefore(true);
  auto v = view();
  EXPECT_FALSE(v->row(Section::dicts)->hint());
  // isHidden() rather than isVisible(): the view was never shown, so isVisible() would be false
  // for a button that is meant to appear.
  EXPECT_TRUE(v->updateButton()->isHidden());
  context.dicts->setPackUpdate(PackUpdate{"p", "r", "c", "u", "s", 1});
  EXPECT_EQ(v->row(Section::dicts)->hint(), "词库有更新");
  context.dicts->setPackUpdate(std::nullopt);
  EXPECT_FALSE(v->row(Section::dicts)->hint());

  context.updates->setAvailable("1.3.0");
  EXPECT_EQ(v->row(Section::about)->hint(), "有新版本");
  EXPECT_FALSE(v->updateButton()->isHidden());
  EXPECT_EQ(v->updateButton()->text(), "更新到 v1.3.0");
  // The button leads to About and opens the sheet in one step; rejecting the sheet must also clear
  // the request in the service, or it would still count as wanted.
  v->updateButton()->click();
  EXPECT_EQ(v->selection(), Section::about);
  ASSERT_TRUE(v->updateSheet());
  v->updateSheet()->reject();
  EXPECT_FALSE(context.updates->showUpdateSheet());
  context.updates->setAvailable(std::nullopt);
  EXPECT_FALSE(v->row(Section::about)->hint());
}

TEST_F(RootTest, HeaderControlsAndAppearanceMenu) {
  dismissedBefore(true);
  auto v = view();
  QMenu* menu = v->appearanceMenu();
  ASSERT_TRUE(menu);
  QStringList titles;
  for (QAction* a : menu->actions()) titles << (a->isSeparator() ? "-" : a->text());
  EXPECT_EQ(titles, (QStringList{"去Ondrel画廊找外观", "-", "保存到Ondrel画廊…", "导入外观…", "导出外观…"}));
  // Index 3 is the import entry, since the separator counts as an action too.
  menu->actions()[3]->trigger();
  EXPECT_EQ(skins->chosen, 1);
  skins->previous = true;
  emit skins->changed();
  EXPECT_EQ(menu->actions().last()->text(), "恢复上一次的外观");
  // Two separate flags disable the button, one for the skin and one for the theme; both must be
  // off before it is enabled again.
  skins->busy(true);
  EXPECT_FALSE(v->appearanceMenuButton()->isEnabled());
  skins->busy(false);
  skins->setThemeBusy(true);
  EXPECT_FALSE(v->appearanceMenuButton()->isEnabled());
  skins->setThemeBusy(false);
  EXPECT_TRUE(v->appearanceMenuButton()->isEnabled());

  // The actions are fetched anew, as the menu has changed since the list was first read.
  menu->actions()[0]->trigger();
  EXPECT_EQ(v->selection(), Section::gallery);
  EXPECT_EQ(v->page()->objectName(), "placeholder:gallery");
  v->select(Section::aiAndRanking);
  // The widget at the end of the header belongs to the section: this one has a button leading to
  // the models, and the models section has none.
  auto* manage = qobject_cast<QPushButton*>(v->headerTrailing());
  ASSERT_TRUE(manage);
  EXPECT_EQ(manage->text(), "管理模型");
  manage->click();
  EXPECT_EQ(v->selection(), Section::models);
  EXPECT_EQ(v->headerTitle()->text(), "模型与推理");
  EXPECT_FALSE(v->headerTrailing());
}

TEST_F(RootTest, SaveToGalleryAnnouncesTrimmedName) {
  dismissedBefore(true);
  library->custom = 0;
  auto v = view();
  // The number is the count of custom themes plus one, read at the time of the call: 0 gives 1,
  // and 2 gives 3 in the same view.
  EXPECT_EQ(v->suggestedThemeName(), "我的外观 1");
  library->custom = 2;
  EXPECT_EQ(v->suggestedThemeName(), "我的外观 3");
  // A message already on show must give way to the one about the save.
  AppToast::shared().show("x", AppToast::Style::info);
  v->saveToGallery("  晚霞 \n", "me");
  EXPECT_EQ(AppToast::shared().current(), "已保存到Ondrel画廊：晚霞");
  EXPECT_EQ(store->appearanceToast(), "已保存到Ondrel画廊：晚霞");
}

// Times count from the press. The appearance is still the old one at 0.42 and the new one at 0.44,
// the reveal is under way at 0.61, and the cover is gone at 1.04.
TEST_F(RootTest, ThemeSwitchPhasesOnTheClock) {
  dismissedBefore(true);
  auto v = view();
  v->show();
  // The mode is still \"system\" here, so the expected text depends on the machine.
  EXPECT_EQ(v->themeButton()->toolTip(), QuarneTheme::systemIsDark() ? "切换到浅色外观" : "切换到深色外观");
  v->triggerThemeSwitch("dark");
  ASSERT_TRUE(v->wipe());
  EXPECT_TRUE(v->wipe()->dark);
  EXPECT_FALSE(v->wipe()->revealing);
  EXPECT_FALSE(v->wipeOverlay()->isHidden());
  EXPECT_TRUE(v->wipeOverlay()->testAttribute(Qt::WA_TransparentForMouseEvents));
  // The choice is stored at the press, before the new appearance is applied.
  EXPECT_EQ(defaults->value("settingsThemeMode").toString(), "dark");
  clock.advance(0.42);
  EXPECT_EQ(QuarneTheme::appliedAppearance(), "system");
  clock.advance(0.02);
  EXPECT_EQ(QuarneTheme::appliedAppearance(), "dark");  // applied under the cover
  EXPECT_FALSE(v->wipe()->revealing);
  clock.advance(0.17);
  EXPECT_TRUE(v->wipe()->revealing);
  EXPECT_EQ(v->themeButton()->property("symbol").toString(), "sun.max.fill");
  clock.advance(0.43);
  EXPECT_FALSE(v->wipe());
  EXPECT_TRUE(v->wipeOverlay()->isHidden());

  // A second press during a switch ends the first in its mode, then runs a full one.
  v->triggerThemeSwitch("light");
  clock.advance(0.2);
  v->triggerThemeSwitch("dark");
  // The first switch was only 0.2 in, too early to have applied its mode by itself, so the second
  // press must have applied it at once.
  EXPECT_EQ(QuarneTheme::appliedAppearance(), "light");
  EXPECT_FALSE(v->wipe()->revealing);
  clock.advance(1.04);
  EXPECT_FALSE(v->wipe());
  EXPECT_EQ(QuarneTheme::appliedAppearance(), "dark");
  // No timer of the interrupted switch is left that could later bring its mode back.
  EXPECT_EQ(clock.pendingCount(), 0u);

  // With reduced motion the click applies the mode immediately, with no cover and no clock step.
  ReduceMotion::setOverride(true);
  v->themeButton()->click();
  EXPECT_FALSE(v->wipe());
  EXPECT_EQ(QuarneTheme::appliedAppearance(), "light");
}

// A launch compares the current look with the last known one and changes the mode only on a
// difference. In the second case 0 becomes 1 and light turns to dark; in the third 1 stays 1 and
// the user's light mode is kept. With nothing recorded, a look that is on turns the mode dark, and
// one that is off leaves it alone.
TEST_F(RootTest, ThemeFollowsTheFusedLook) {
  struct Case { bool quarne; QVariant migrated, last, mode; QString want; int wantLast; } cases[] = {
      {true, {}, {}, "light", "dark", 1},
      {true, true, 0, "light", "dark", 1},
      {true, true, 1, "light", "light", 1},
      {false, {}, 1, "dark", "light", 0},
      {false, {}, {}, "dark", "dark", 0},
  };
  for (const auto& c : cases) {
    defaults->clear();
    dismissedBefore(true);
    if (c.migrated.isValid()) defaults->setValue("quarneDarkAutoMigrated", c.migrated);
    if (c.last.isValid()) defaults->setValue("lastKnownQuarneState", c.last);
    defaults->setValue("settingsThemeMode", c.mode);
    context.lumeric = std::make_shared<LumericService>();
    context.lumeric->setQuarne(c.quarne);
    auto v = view();
    EXPECT_EQ(v->settingsThemeMode(), c.want);
    EXPECT_EQ(defaults->value("lastKnownQuarneState").toInt(), c.wantLast);
    EXPECT_FALSE(v->wipe());  // at first appearance without animation
    // True for the third case alone, the one where the look is on and the mode stays light.
    EXPECT_EQ(v->sidebarGradient(), c.quarne && c.want == "light");
  }

  // From here the look changes while the window is open, and the mode follows with the animated
  // switch instead of silently.
  defaults->clear();
  dismissedBefore(true);
  context.lumeric = std::make_shared<LumericService>();
  auto v = view();
  context.lumeric->setQuarne(true);
  ASSERT_TRUE(v->wipe());
  EXPECT_TRUE(v->wipe()->dark);
  EXPECT_TRUE(defaults->value("quarneDarkAutoMigrated").toBool());
  // Longer than a full switch of 1.04, so the next wipe seen is a new one.
  clock.advance(2);
  context.lumeric->setQuarne(false);
  ASSERT_TRUE(v->wipe());
  EXPECT_FALSE(v->wipe()->dark);
  clock.advance(2);
  EXPECT_EQ(v->settingsThemeMode(), "light");
}

// The first two notifications are emitted directly within the process and have taken effect when
// emit returns. The last goes through the distributed center and needs the event loop.
TEST_F(RootTest, NotificationsSwitchPagesAndOpenSheets) {
  dismissedBefore(true);
  auto v = view();
  emit LocalNotifications::shared().posted(SettingsAppDelegate::showAbout);
  EXPECT_EQ(v->selection(), Section::about);
  emit LocalNotifications::shared().posted(SettingsAppDelegate::showGuide);
  ASSERT_TRUE(v->showGuide());
  EXPECT_FALSE(v->guideAtInference());
  v->guideSheet()->accept();

  // Leaves About first, so that finding it selected again proves the notification did it.
  v->select(Section::dicts);
  context.updates->setAvailable("1.3.0");
  ASSERT_TRUE(platform::DistributedCenter::post(kOpenUpdateSheetNotification));
  // Stops as soon as the sheet is there, and gives up after 50 rounds so that a lost notification
  // fails the test instead of hanging it.
  for (int i = 0; i < 50 && !v->updateSheet(); ++i) QApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_EQ(v->selection(), Section::about);
  EXPECT_TRUE(v->updateSheet());
}

TEST_F(RootTest, PageChangeTakesTheFocusFromTextFields) {
  dismissedBefore(true);
  auto v = view();
  // A child of the view itself and not of a page, so it survives the page change and cannot lose
  // the focus by being deleted.
  auto* field = new QLineEdit(v.get());
  v->show();
  // hasFocus() is true only in the active window.
  QApplication::setActiveWindow(v.get());
  field->setFocus();
  v->select(Section::dicts);
  QApplication::processEvents();
  EXPECT_FALSE(field->hasFocus());
  field->setFocus();  // a field the user clicks into keeps the focus until the next change
  QApplication::processEvents();
  EXPECT_TRUE(field->hasFocus());
  v->select(Section::about);
  QApplication::processEvents();
  EXPECT_FALSE(field->hasFocus());
}

TEST_F(RootTest, ToastSitsOverThePageAboveItsClearance) {
  dismissedBefore(true);
  auto v = view();
  v->show();
  ASSERT_TRUE(v->toastHost());
  EXPECT_EQ(v->toastHost()->bottomMargin(), 40);
  context.setToastClearance = nullptr;
  v->setToastClearance(56);
  // A clearance of 56 puts the toast 16 above it, at 72; without one the margin is 40.
  EXPECT_EQ(v->toastHost()->bottomMargin(), 72);
  v->select(Section::about);  // a new page starts with no clearance
  EXPECT_EQ(v->toastHost()->bottomMargin(), 40);
}

}  // namespace
}  // namespace zavo::settings
