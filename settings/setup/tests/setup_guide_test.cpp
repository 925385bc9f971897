// The setup guide with a stub installer whose answers a test scripts: the enable step and its
// automatic move, the permission step from the status file, keys, the model step's preset row.
// GLib first: Qt defines "signals" as a word of its own.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/runtime/test_loop.h"
#include "settings/setup/setup_guide_sheet.h"
#include "settings/setup/setup_guide_view.h"
#include "settings/setup/setup_models.h"
#include "settings/tests/support.h"
#include "settings/ui/byte_count.h"

// IBus's settings in memory, so a test can change the enabled engines.
static const bool kMemorySettings = (setenv("GSETTINGS_BACKEND", "memory", 1), true);

namespace zavo::settings {
namespace {

namespace fs = std::filesystem;
using test::readText;
using test::TempDir;
using test::writeText;

// Renders the widget into the build tree as settings/artifacts/setup-<name>.png.
// create_directories accepts a folder that already exists, so repeated runs overwrite their
// pictures. The result of save is not looked at, so a picture decides no test.
void savePNG(QWidget& w, const std::string& name) {
  fs::path dir = fs::path(ZAVO_BINARY_DIR) / "settings" / "artifacts";
  fs::create_directories(dir);
  w.grab().save(QString::fromStdString((dir / ("setup-" + name + ".png")).string()));
}

// Scripted stores: a library of models and presets.
class FakeModels : public SetupModels {
 public:
  // Shown in single mode; isSelected compares a model's id with selected, so an empty selected
  // means no model in this list is the chosen one.
  std::vector<SetupCatalogModel> catalogList;
  std::string selected;
  std::vector<SetupCatalogModel> catalog() const override { return catalogList; }
  bool isSelected(const SetupCatalogModel& m) const override { return m.id == selected; }
  std::vector<SetupPreset> presetList;
  std::vector<SetupLibraryModel> library;
  // Empty until a test sets it. apply does not fill it in, so a test that needs a combination in
  // use must set current and quarne itself.
  std::optional<SetupCombination> current;
  // quarne answers both isQuarne and enabled, so the two cannot differ here.
  bool quarne = false, running = false;
  std::optional<std::string> progress;
  // applied and downloads only record the calls. The library, current and running stay as they
  // were, which lets a test count the presses and script the next state separately.
  std::vector<SetupCombination> applied;
  std::vector<std::pair<std::vector<std::string>, SetupCombination>> downloads;

  std::vector<SetupPreset> presets() const override { return presetList; }
  std::vector<SetupLibraryModel> models() const override { return library; }
  std::optional<SetupCombination> combination() const override { return current; }
  bool isQuarne() const override { return quarne; }
  bool enabled() const override { return quarne; }
  bool operationRunning() const override { return running; }
  // Progress belongs to the combination target alone; asking for another target gives nullopt even
  // while progress is set.
  std::optional<std::string> progressTitle(const std::string& target) const override {
    return target == kCombinationTarget ? progress : std::nullopt;
  }
  // Only "quillet" has a title of its own. Other ids come back unchanged, which is why the
  // expected details mix "Quillet" with a lower-case "orvane".
  std::string shortTitle(const std::string& id) const override {
    return id == "quillet" ? "Quillet" : id;
  }
  void apply(const SetupCombination& c) override { applied.push_back(c); }
  void downloadForCombination(const std::vector<SetupLibraryModel>& missing,
                              const SetupCombination& c) override {
    std::vector<std::string> ids;
    // Keeps the ids in the order given, so a test can compare the list of missing models directly.
    for (const auto& m : missing) ids.push_back(m.id);
    downloads.push_back({ids, c});
  }
};

// Runs the real view against a real child process (the stub script), a loop whose time the test
// moves, and scripted models. The stub reads its answer from one file and logs its calls to
// another, so a test changes the answer with setEnabled and checks the traffic with calls.
class SetupGuideTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Widgets need an application object, so this comes before a guide is made.
    test::application<QApplication>();
    platform::set_main_loop(&loop);
    fs::create_directories(tmp / "Helpers");
    // Exit status 1 is the "not enabled" answer, so a test starts with the source missing unless
    // it says otherwise.
    setEnabled(1);
    // Logs the first argument and the target of the script's own standard output, then answers. $$
    // stays the script's pid inside the command substitution, so readlink sees the output the
    // guide gave the script, not the substitution's pipe. With status 1, "enabled" logs "enabled
    // /dev/null" and exits 1; other commands exit 0.
    writeText(stub, "#!/bin/sh\n"
                    "printf '%s %s\\n' \"$1\" \"$(readlink /proc/$$/fd/1)\" >> '" +
                        (tmp / "calls").string() + "'\n"
                    "case \"$1\" in enabled) exit $(cat '" + (tmp / "enabled").string() +
                        "');; esac\nexit 0\n");
    // The script is started as a program, so it needs the execute bit.
    fs::permissions(stub, fs::perms::owner_all);
    // The number is the first model's weight and the second model gets the rest: 0.4 means 40%
    // quillet and 60% orvane. Tests use the order: index 0 is "general", index 1 is "writing".
    models.presetList = {
        {"general", "通用", "通用", "quillet", "orvane", 0.4},
        {"writing", "写作", "写作", "quillet", "brisk", 0.125},
    };
    // The two flags are available and canDownload. Only brisk, at index 2, is missing, and its two
    // sizes add up to 1,234,000,000 bytes, the "1.23 GB" expected later.
    models.library = {{"quillet", true, true, "a", "b", 1, 1},
                      {"orvane", true, true, "c", "d", 1, 1},
                      {"brisk", false, true, "e", "f", 1200000000, 34000000}};
  }
  void TearDown() override {
    // The view goes first, while the loop it was made with is still the main loop and the models
    // and counters it points to are alive.
    guide.reset();
    platform::set_main_loop(nullptr);
  }
  // Takes effect at the stub's next run, since the script reads the file each time it is asked.
  void setEnabled(int status) { writeText(tmp / "enabled", std::to_string(status) + "\n"); }
  // One entry per stub run, oldest first. The split relies on the newline that the stub's printf
  // puts after each record.
  std::vector<std::string> calls() {
    std::vector<std::string> out;
    std::string text = readText(tmp / "calls");
    size_t at = 0;
    while (at < text.size()) {
      size_t nl = text.find('\n', at);
      out.push_back(text.substr(at, nl - at));
      at = nl + 1;
    }
    return out;
  }
  // Lets the installer calls finish and their results come back.
  void settle() {
    // The stub is a real process, so the wait uses real time and short sleeps. Five seconds bound
    // it, and a guide that hangs then fails the test's own expectations instead of blocking the
    // run.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The body runs at least once, so work that was queued but not yet started gets its turn
    // before refreshing is asked.
    do {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      loop.run_ready();
    } while (guide->refreshing() && std::chrono::steady_clock::now() < until);
    // One more pass for work posted by the callback that ended the refresh.
    loop.run_ready();
  }
  // Can be called again in one test: the new view is built before the old one is destroyed, and
  // both share the same models and counters.
  void make(SetupStep step) {
    SetupGuideView::Services s;
    s.userDataDir = tmp / "Zavo";
    s.models = &models;
    s.installer = stub;
    s.sourceID = "tovakri.zavo.inputmethod.Zavo.Hans";
    // Reads running at the time of the click, so a test can change the answer without making a new
    // guide.
    s.requestAccessibility = [this](const std::string& id) {
      requested.push_back(id);
      return running;
    };
    s.openAccessibilitySettings = [this] { ++openedAccessibility; };
    s.openKeyboardSettings = [this] { ++openedKeyboard; };
    guide = std::make_unique<SetupGuideView>(s, step, [this] { ++finished; }, [this] { ++showedModels; });
  }
  // Finds a widget by name among those not hidden inside the guide. isVisibleTo ignores whether
  // the guide itself is on screen, so it also works in tests that never call show. A null result
  // means no widget of that name is shown, and the tests use that to check absence.
  template <class T>
  T* find(const QString& name) {
    for (T* w : guide->findChildren<T*>(name)) {
      if (w->isVisibleTo(guide.get())) return w;
    }
    return nullptr;
  }
  QString text(const QString& name) {
    auto* l = find<QLabel>(name);
    return l ? l->text() : QStringLiteral("<none>");
  }
  QString statusLineText() {
    auto* line = find<StatusLine>("statusLine");
    return line ? line->stateText() : QStringLiteral("<none>");
  }
  std::vector<QString> stepStatuses() {
    std::vector<QString> out;
    // Row names count from 1 but the result from 0: stepStatuses()[0] is "stepRow:1", the enable
    // step. All three rows must be visible, as the pointer is used without a check.
    for (int i = 1; i <= 3; ++i) out.push_back(find<QPushButton>(QString("stepRow:%1").arg(i))->property("status").toString());
    return out;
  }

  platform::TestLoop loop;
  TempDir tmp;
  // Built from tmp, so it has to stay declared after it: members are initialized in declaration
  // order.
  fs::path stub = tmp / "Helpers/zavo-input-source";
  FakeModels models;
  std::unique_ptr<SetupGuideView> guide;
  std::vector<std::string> requested;
  // The scripted reply of requestAccessibility: whether a running input method took the request.
  bool running = true;
  int openedAccessibility = 0, openedKeyboard = 0, finished = 0, showedModels = 0;
};

TEST_F(SetupGuideTest, EnableStepFollowsTheInstaller) {
  make(SetupStep::enable);
  guide->show();
  settle();
  // Showing the guide asks the installer exactly once, with its output discarded.
  EXPECT_EQ(calls(), std::vector<std::string>{"enabled /dev/null"});
  EXPECT_EQ(statusLineText(), "尚未添加");
  std::vector<QString> items;
  // The numbers in front of the steps are labels too and are skipped by name, leaving the three
  // instruction texts.
  for (auto* l : guide->findChild<NumberedSteps*>()->findChildren<QLabel*>()) {
    if (l->objectName() != "stepNumber") items.push_back(l->text());
  }
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0], "点按“打开键盘设置”。");
  EXPECT_EQ(stepStatuses(), (std::vector<QString>{"必需", "可选", "可选"}));
  savePNG(*guide, "enable");
  find<QPushButton>("openKeyboardSettings")->click();
  EXPECT_EQ(openedKeyboard, 1);

  // The periodic check runs the installer while the source is not enabled.
  loop.advance(platform::Millis(1500));
  // The second call comes from the timer alone; the status is still 1, so the step stays where it
  // is.
  settle();
  EXPECT_EQ(calls().size(), 2u);
  EXPECT_EQ(guide->step(), SetupStep::enable);

  // The user added the source: "已添加", one selection, on to the permissions step.
  setEnabled(0);
  loop.advance(platform::Millis(1500));
  settle();
  // The log traced: one check on show, one at 1500 ms, one at 3000 ms that gets status 0, and then
  // the selection that follows the change to enabled.
  EXPECT_EQ(calls(), (std::vector<std::string>{"enabled /dev/null", "enabled /dev/null",
                                               "enabled /dev/null", "select-if-requested /dev/null"}));
  EXPECT_TRUE(guide->inputEnabled());
  EXPECT_EQ(guide->step(), SetupStep::permissions);
  EXPECT_EQ(stepStatuses()[0], "已添加");
  // Once enabled the periodic check leaves the installer alone.
  loop.advance(platform::Millis(4500));
  settle();
  EXPECT_EQ(calls().size(), 4u);

  // Removed while the guide is open: the next activation finds it.
  setEnabled(1);
  // Activation asks the installer even though the periodic check has stopped asking, which is the
  // only way this removal is noticed.
  guide->becameActive();
  settle();
  EXPECT_FALSE(guide->inputEnabled());
  EXPECT_EQ(stepStatuses()[0], "必需");
  // Losing the source changes the first row's status but does not pull the user back to an earlier
  // step.
  EXPECT_EQ(guide->step(), SetupStep::permissions);
}

TEST_F(SetupGuideTest, EnabledOnTheModelStepDoesNotMove) {
  // The source is already there at the first check. It is still selected once, but the automatic
  // move applies to the enable step, not to a step opened directly.
  setEnabled(0);
  make(SetupStep::model);
  guide->show();
  settle();
  EXPECT_TRUE(guide->inputEnabled());
  EXPECT_EQ(guide->step(), SetupStep::model);
  EXPECT_EQ(calls(), (std::vector<std::string>{"enabled /dev/null", "select-if-requested /dev/null"}));
  // All three rows are there and going back works.
  for (int i = 1; i <= 3; ++i) EXPECT_TRUE(find<QPushButton>(QString("stepRow:%1").arg(i)));
  find<QPushButton>("back")->click();
  EXPECT_EQ(guide->step(), SetupStep::permissions);
}

TEST_F(SetupGuideTest, EnabledEnginesChangingAsksTheInstallerAgain) {
  // The schema is looked up before use because g_settings_new aborts the whole process when the
  // schema is not installed.
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  GSettingsSchema* schema =
      source ? g_settings_schema_source_lookup(source, "org.freedesktop.ibus.general", TRUE) : nullptr;
  if (!schema) GTEST_SKIP() << "no IBus settings schema";
  // The lookup returned a reference of its own; only the presence of the schema mattered.
  g_settings_schema_unref(schema);
  // the settings live as long as the process: an earlier run left the list this one sets
  GSettings* settings = g_settings_new("org.freedesktop.ibus.general");
  g_settings_reset(settings, "preload-engines");
  make(SetupStep::enable);
  guide->show();
  settle();
  ASSERT_EQ(calls().size(), 1u);
  setEnabled(0);
  // g_settings_set_strv needs the closing nullptr. The second entry equals the sourceID passed in
  // make.
  const gchar* engines[] = {"xkb:us::eng", "tovakri.zavo.inputmethod.Zavo.Hans", nullptr};
  g_settings_set_strv(settings, "preload-engines", engines);
  // Time is not advanced in this test, so the new check has to come from the settings change. Up
  // to 50 rounds alternate Qt events with the loop until 1 + 2 = 3 calls are logged: the first
  // check, the new check and the selection.
  for (int i = 0; i < 50 && calls().size() < 3; ++i) {
    QApplication::processEvents();
    settle();
  }
  g_object_unref(settings);
  auto got = calls();
  ASSERT_GE(got.size(), 3u);  // a later check finds nothing new and selects nothing
  EXPECT_EQ(got[1], "enabled /dev/null");
  // The exact number of checks may vary, but the selection must happen once only.
  EXPECT_EQ(std::count(got.begin(), got.end(), "select-if-requested /dev/null"), 1);
  EXPECT_EQ(guide->step(), SetupStep::permissions);
}

TEST_F(SetupGuideTest, AnInstallerThatCannotStartCountsAsNotEnabled) {
  // Removed before the guide is made, so the very first check already fails to start. The refresh
  // must still end, or settle would wait out its limit.
  fs::remove(stub);
  make(SetupStep::enable);
  guide->show();
  settle();
  EXPECT_FALSE(guide->inputEnabled());
  EXPECT_EQ(statusLineText(), "尚未添加");
}

TEST_F(SetupGuideTest, PermissionStepReadsTheStatusFile) {
  make(SetupStep::permissions);
  // One state of the status file with what the guide should show for it. An empty file field means
  // the file is left as it is, not that it is deleted.
  struct Row { std::optional<std::string> file; std::optional<bool> trusted; QString text; bool hint; };
  // The order matters: the first row needs the file to be absent, and later rows overwrite it.
  // Content that is neither 0 nor 1 counts as unknown, like no file, and a trailing newline is
  // accepted.
  const Row rows[] = {
      {std::nullopt, std::nullopt, "切换到 Zavo 打几个字后显示状态", false},
      {"yes", std::nullopt, "切换到 Zavo 打几个字后显示状态", false},
      {"0\n", false, "未允许", true},
      {"1\n", true, "已允许", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text.toStdString());
    if (row.file) writeText(tmp / "Zavo/zavo_ax_status.txt", *row.file);
    guide->refreshAccessibility();
    EXPECT_EQ(guide->axTrusted(), row.trusted);
    EXPECT_EQ(statusLineText(), row.text);
    EXPECT_EQ(find<QLabel>("permissionHint") != nullptr, row.hint);
    // Comparing an optional with true also covers the unknown case: nullopt and false both expect
    // the button, and only true expects it gone.
    EXPECT_EQ(find<QPushButton>("requestPermission") != nullptr, row.trusted != true);
    if (row.hint) savePNG(*guide, "permissions-denied");
  }
  EXPECT_EQ(stepStatuses()[1], "已允许");

  // The last row left the permission granted, which hides the button. Writing "0" brings it back
  // for the two clicks, this time without a newline.
  writeText(tmp / "Zavo/zavo_ax_status.txt", "0");
  guide->refreshAccessibility();
  find<QPushButton>("requestPermission")->click();
  running = false;
  find<QPushButton>("requestPermission")->click();
  // The request carries the source id without its last five characters, ".Hans". Both clicks send
  // it; the second, answered false, also opens the system settings.
  EXPECT_EQ(requested, (std::vector<std::string>{"tovakri.zavo.inputmethod.Zavo",
                                                 "tovakri.zavo.inputmethod.Zavo"}));
  EXPECT_EQ(openedAccessibility, 1);  // only when no input method took the request
}

TEST(SetupTexts, BundleIDDropsFiveCodePoints) {
  struct Row { const char* source; const char* bundle; };
  // "example.Other" loses "Other" and keeps the dot. The CJK row loses five characters, which are
  // 15 bytes, so counting bytes would cut a character apart. Five code points or fewer leave an
  // empty string.
  const Row rows[] = {{"tovakri.zavo.inputmethod.Zavo.Hans", "tovakri.zavo.inputmethod.Zavo"},
                      {"example.Other", "example."},
                      {"输入法.简体中文版", "输入法."},  // CJK: three bytes a code point
                      {"abcde", ""},
                      {"abc", ""},
                      {"", ""}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.source);
    EXPECT_EQ(inputBundleID(row.source), row.bundle);
  }
  // A text that placeText does not know comes back unchanged.
  EXPECT_EQ(placeText("未知的文字"), "未知的文字");
  EXPECT_NE(setupStepTexts(SetupStep::enable).summary.indexOf("Super-空格键"), -1);
}

TEST_F(SetupGuideTest, KeysAndFooter) {
  make(SetupStep::enable);
  // The keys go straight to the guide, which is not shown here. Return does what the "next" button
  // does: it moves on twice, then finishes on the third step.
  QTest::keyClick(guide.get(), Qt::Key_Return);
  EXPECT_EQ(guide->step(), SetupStep::permissions);
  EXPECT_EQ(find<QPushButton>("next")->text(), "继续");
  QTest::keyClick(guide.get(), Qt::Key_Return);
  EXPECT_EQ(guide->step(), SetupStep::model);
  EXPECT_EQ(find<QPushButton>("next")->text(), "完成");
  EXPECT_EQ(text("stepCount"), "第 3 步，共 3 步");
  QTest::keyClick(guide.get(), Qt::Key_Return);
  EXPECT_EQ(finished, 1);
  // The finish callback only counts here, so the view stays alive and Escape and "later" can be
  // tried after Return, each adding one.
  QTest::keyClick(guide.get(), Qt::Key_Escape);
  EXPECT_EQ(finished, 2);
  find<QPushButton>("later")->click();
  EXPECT_EQ(finished, 3);
  find<QPushButton>("showModels")->click();
  EXPECT_EQ(showedModels, 1);
}

TEST_F(SetupGuideTest, ModelStepOpensOnTheModeInUse) {
  // One model runs: the step opens on it, offering no combination to download.
  make(SetupStep::model);
  EXPECT_EQ(guide->inferenceMode(), InferenceMode::single);
  EXPECT_EQ(text("modeCaption"), "用一个模型打分");
  EXPECT_FALSE(find<QToolButton>("presetMenu"));
  EXPECT_FALSE(find<QPushButton>("downloadPreset"));
  // Two-model inference on: the step opens on the combination in use.
  models.quarne = true;
  models.current = SetupCombination{"quillet", "orvane", 0.4};
  // A new guide is made because the test is about the mode a guide opens with, given the state at
  // that time.
  make(SetupStep::model);
  EXPECT_EQ(guide->inferenceMode(), InferenceMode::quarne);
  // The button's name comes from the preset that matches the current pair and weight, quillet and
  // orvane at 0.4.
  EXPECT_EQ(find<QToolButton>("presetMenu")->text(), "通用");
}

TEST_F(SetupGuideTest, PresetRowFallbacksAndActions) {
  make(SetupStep::model);
  guide->resize(760, 520);
  // The two-model row: "general" first, with its weights and state.
  find<QPushButton>("modeQuarne")->click();
  QApplication::processEvents();
  EXPECT_EQ(guide->inferenceMode(), InferenceMode::quarne);
  // No combination is in use yet, so the row falls back to the preset with the id "general".
  EXPECT_EQ(find<QToolButton>("presetMenu")->text(), "通用");
  EXPECT_EQ(text("presetDetail"), "Quillet 40% + orvane 60% · 已下载");
  EXPECT_TRUE(find<QPushButton>("usePreset"));
  savePNG(*guide, "model");

  // Picking "写作" changes only the row: 13% + 88% and the download it needs.
  QMenu* menu = find<QToolButton>("presetMenu")->menu();
  // Menu actions follow the order of the presets. The symbols show the state: a check mark for the
  // one shown, a download arrow for one with missing files.
  ASSERT_EQ(menu->actions().size(), 2);
  EXPECT_EQ(menu->actions()[0]->property("symbol").toString(), "checkmark");
  EXPECT_EQ(menu->actions()[1]->property("symbol").toString(), "arrow.down.circle");
  menu->actions()[1]->trigger();
  QApplication::processEvents();
  EXPECT_EQ(find<QToolButton>("presetMenu")->text(), "写作");
  // 0.125 gives 12.5 and 87.5, each rounded up on its own, so the sum is 101. The download size is
  // weights plus vocabulary of the one missing model: 1,200,000,000 + 34,000,000 bytes.
  EXPECT_EQ(text("presetDetail"), "Quillet 13% + brisk 88% · 需下载 1.23 GB");
  find<QPushButton>("downloadPreset")->click();
  ASSERT_EQ(models.downloads.size(), 1u);
  // quillet is available, so only brisk is passed on. The download takes the place of apply, which
  // must not be called yet.
  EXPECT_EQ(models.downloads[0].first, std::vector<std::string>{"brisk"});
  EXPECT_TRUE(models.applied.empty());

  // While the combination downloads: the progress view instead of the action; all disabled.
  models.running = true;
  models.progress = "正在下载 brisk";
  // The fake sends no change signal, so the view has to be told to read the models again.
  guide->rebuild();
  EXPECT_FALSE(find<QPushButton>("downloadPreset"));
  EXPECT_EQ(text("modelProgress"), "正在下载 brisk");
  EXPECT_FALSE(find<QToolButton>("presetMenu")->isEnabled());
  EXPECT_FALSE(find<QPushButton>("modeSingle")->isEnabled());
  models.running = false;
  models.progress.reset();

  // A model that cannot be fetched: the item is disabled, the button too.
  models.library[2].canDownload = false;
  guide->rebuild();
  EXPECT_FALSE(find<QPushButton>("downloadPreset")->isEnabled());
  EXPECT_FALSE(find<QToolButton>("presetMenu")->menu()->actions()[1]->isEnabled());

  // "general" in use with two-model inference on: no action control; off: "使用" applies it.
  models.library[2].canDownload = true;
  models.quarne = true;
  models.current = SetupCombination{"quillet", "orvane", 0.4};
  // Goes back to "general" through the menu, since the earlier pick of "writing" still holds.
  find<QToolButton>("presetMenu")->menu()->actions()[0]->trigger();
  QApplication::processEvents();
  EXPECT_FALSE(find<QPushButton>("usePreset"));
  EXPECT_EQ(guide->stepStatus(SetupStep::model), "已就绪");
  models.quarne = false;
  guide->rebuild();
  find<QPushButton>("usePreset")->click();
  ASSERT_EQ(models.applied.size(), 1u);
  EXPECT_EQ(models.applied[0], (SetupCombination{"quillet", "orvane", 0.4}));
  // Files gone between drawing and pressing: nothing is applied.
  models.library[0].available = false;
  find<QPushButton>("usePreset")->click();
  EXPECT_EQ(models.applied.size(), 1u);

  // Empty list: "组合", disabled, no detail, no action.
  models.presetList.clear();
  guide->rebuild();
  EXPECT_EQ(find<QToolButton>("presetMenu")->text(), "组合");
  EXPECT_FALSE(find<QToolButton>("presetMenu")->isEnabled());
  EXPECT_FALSE(find<QLabel>("presetDetail"));
  EXPECT_FALSE(find<QPushButton>("usePreset"));

  // Single mode with an empty catalog: mode and grammar rows only.
  find<QPushButton>("modeSingle")->click();
  EXPECT_EQ(text("modeCaption"), "用一个模型打分");
  EXPECT_FALSE(find<QWidget>("singleCatalogRow"));
  EXPECT_TRUE(find<QWidget>("grammarRow"));
}

TEST_F(SetupGuideTest, TheWindowsSheetHoldsTheGuide) {
  int done = 0;
  // No parent is given, so the test owns the sheet. The factory gets the user folder and models
  // directly.
  std::unique_ptr<QDialog> sheet(makeSetupGuideSheet(nullptr, SetupStep::model, [&] { ++done; }, [] {},
                                                     tmp / "Zavo", &models));
  auto* view = sheet->findChild<SetupGuideView*>();
  ASSERT_TRUE(view);
  EXPECT_EQ(view->step(), SetupStep::model);
  EXPECT_EQ(sheet->size(), QSize(760, 520));
  sheet->findChild<QPushButton*>("later")->click();
  EXPECT_EQ(done, 1);
}

TEST_F(SetupGuideTest, PickedPresetThatLeftAndTheFeaturedModel) {
  make(SetupStep::model);
  find<QPushButton>("modeQuarne")->click();
  QApplication::processEvents();
  find<QToolButton>("presetMenu")->menu()->actions()[1]->trigger();  // "写作"
  QApplication::processEvents();
  // Removes "writing", the preset just picked, so the pick no longer names anything and the
  // fallbacks decide: the combination in use, then "general", then the first in the list.
  models.presetList.erase(models.presetList.begin() + 1);
  models.presetList.push_back({"code", "编程", "编程", "quillet", "orvane", 0.7});
  models.quarne = true;
  models.current = SetupCombination{"quillet", "orvane", 0.7};
  guide->rebuild();
  EXPECT_EQ(find<QToolButton>("presetMenu")->text(), "编程");  // the one in use
  models.quarne = false;
  guide->rebuild();
  EXPECT_EQ(find<QToolButton>("presetMenu")->text(), "通用");  // then "general"
  models.presetList.erase(models.presetList.begin());
  guide->rebuild();
  EXPECT_EQ(find<QToolButton>("presetMenu")->text(), "编程");  // then the first

  // Single mode: the selected model, else the recommended one, else the first.
  models.catalogList = {{"AURA", "Aura", "r1", "s1", "v1"}, {"VANTOR", "Vantor", "r2", "s2", "v2"}};
  // Carries the same two digests, s2 and v2, as the catalog's VANTOR, which is how the row finds a
  // library model to share files with.
  models.library.push_back({"vantor-lib", true, true, "s2", "v2", 1, 1});
  find<QPushButton>("modeSingle")->click();
  EXPECT_EQ(find<QWidget>("singleCatalogRow")->property("model").toString(), "VANTOR");
  EXPECT_EQ(find<QWidget>("singleCatalogRow")->property("shared").toString(), "vantor-lib");
  models.selected = "AURA";
  guide->rebuild();
  EXPECT_EQ(find<QWidget>("singleCatalogRow")->property("model").toString(), "AURA");
  // AURA's digests, s1 and v1, match no library model, so there is nothing to share.
  EXPECT_EQ(find<QWidget>("singleCatalogRow")->property("shared").toString(), "");
  models.selected.clear();
  // Leaves AURA alone, with no selection and no recommended model, so it is shown only because it
  // is first.
  models.catalogList.pop_back();
  guide->rebuild();
  EXPECT_EQ(find<QWidget>("singleCatalogRow")->property("model").toString(), "AURA");
}

TEST(ByteCount, DecimalUnits) {
  struct Row { int64_t bytes; const char* text; };
  // Units step by 1000. KB has no decimals (12,345 becomes 12), MB has one and GB and TB have two.
  // 1,250,000 is 1.25 MB and shows as 1.3, so halves round up.
  const Row rows[] = {{999, "999 字节"}, {1000, "1 KB"}, {12'345, "12 KB"}, {1'250'000, "1.3 MB"},
                      {1'234'000'000, "1.23 GB"}, {2'000'000'000'000, "2.00 TB"}};
  for (const Row& row : rows) EXPECT_EQ(formatByteCount(row.bytes).toStdString(), row.text);
}

TEST(PresetPercentages, RoundEachOnItsOwn) {
  EXPECT_EQ(SetupPresetRow::percentages(0.125), std::make_pair(13LL, 88LL));
  EXPECT_EQ(SetupPresetRow::percentages(0.4), std::make_pair(40LL, 60LL));
  // 0.5 and 99.5 both round up, so the shares read 1% and 100%. They are not adjusted to add up to
  // 100.
  EXPECT_EQ(SetupPresetRow::percentages(0.005), std::make_pair(1LL, 100LL));
}

}  // namespace
}  // namespace zavo::settings
