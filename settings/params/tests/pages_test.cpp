// The parameters, input features and mapping pages over the real core, and the shuangpin row
// against librime's compiled schema after a real deployment.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <set>
#include <thread>

#include "core/include/zavo_core.h"
#include "platform/notify/notify.h"
#include "settings/params/emoji_view.h"
#include "settings/params/feature_pages.h"
#include "settings/params/field_model.h"
#include "settings/store/settings_store.h"
#include "settings/tests/support.h"
#include "settings/ui/numeric_field.h"

namespace zavo::settings {
namespace {

using test::readText;
using test::TempDir;
using test::writeText;
namespace fs = std::filesystem;

// The base of the page tests. The store is not a member: each test calls make itself, so it can
// first write values or files into the folder for the store to find.
class PagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Widgets need a QApplication; a QCoreApplication would not do here.
    test::application<QApplication>();
    // A name of its own keeps these preferences apart from those of the model tests.
    QCoreApplication::setOrganizationName("zavo-params-pages-test");
    QSettings().clear();
    test::useRealCore();
  }
  std::unique_ptr<SettingsStore> make() {
    return std::make_unique<SettingsStore>(dir.path, dir / "rime", [](bool) {});
  }
  // Answers the next modal dialog with the button of that name.
  void answerNextDialog(const char* button) {
    // A modal dialog holds its caller in an event loop of its own, so the click is queued
    // beforehand and runs inside that loop. The lambda keeps only the pointer, so the name must
    // outlive the timer; the callers pass string literals. If no message box is visible by then,
    // nothing is clicked.
    QTimer::singleShot(0, [button] {
      for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
          if (auto* b = box->findChild<QPushButton*>(QString::fromLatin1(button))) b->click();
        }
      }
    });
  }
  test::UserHome home;  // the pages keep choices in the preferences
  TempDir dir;
};

TEST_F(PagesTest, ParametersOpenLockedAndRestoreDefaultsWhileLocked) {
  // Written before make, so the store starts with 5, a value that differs from the default of 3.
  SettingsBridge::writeChanges(dir.path, {{"zavo_ai/fuzzy_penalty", SettingValue::number(5)}});
  auto store = make();
  ParametersView page(*store);
  EXPECT_FALSE(page.unlocked());
  EXPECT_FALSE(page.form()->isEnabled());
  // The page is never shown here, and isVisible would be false for every child of it. isHidden
  // asks only whether the widget itself was hidden.
  EXPECT_FALSE(page.lockOverlay()->isHidden());
  EXPECT_TRUE(page.lockButton()->isHidden());
  EXPECT_FALSE(page.saveButton()->isEnabled());
  for (const char* key : {"zavo_ai/fuzzy_penalty", "llm_rerank/unified/top_gate", "llm_rerank/max_candidates",
                          "llm_rerank/unified/pg", "recent_boost_filter/undo_seconds"}) {
    EXPECT_NE(page.row(key), nullptr) << key;
  }
  EXPECT_EQ(page.row("zavo_personal/recent"), nullptr);  // safe: on the features page
  // The 7, 2 and 5 fields of the three locked groups, one row each.
  EXPECT_EQ(page.findChildren<FieldRowView*>().size(), 14u);

  // click does nothing on a disabled button, so this also proves that reset stays usable while the
  // form is disabled. The default reaches the file only with the save below.
  page.resetButton()->click();
  EXPECT_TRUE(page.saveButton()->isEnabled());
  page.saveButton()->click();
  EXPECT_FALSE(page.saveButton()->isEnabled());
  EXPECT_EQ(SettingsBridge::readValues(dir.path).at("zavo_ai/fuzzy_penalty").n, 3);
  EXPECT_FALSE(page.unlocked());
}

TEST_F(PagesTest, UnlockAsksFirst) {
  auto store = make();
  {
    ParametersView page(*store);
    // Looks at the alert without opening it; the test owns the box and deletes it.
    std::unique_ptr<QMessageBox> alert(page.makeUnlockAlert());
    EXPECT_EQ(alert->icon(), QMessageBox::Critical);
    EXPECT_EQ(alert->text(), QStringLiteral("确定要解锁排序参数吗？"));
    QString info = alert->informativeText();
    EXPECT_EQ(info.count(QStringLiteral("<b style=")), 2);
    EXPECT_TRUE(info.contains(QStringLiteral("降低重排准确率")));
    // Escape counts as cancel, so closing the alert by key leaves the page locked.
    EXPECT_EQ(alert->escapeButton()->property("text").toString(), QStringLiteral("取消"));

    // Each answer is queued just before the call that opens the dialog. Cancelling comes first, to
    // show that a refused alert changes nothing and can be opened again.
    answerNextDialog("unlockCancel");
    page.confirmUnlock();
    EXPECT_FALSE(page.unlocked());
    answerNextDialog("unlockConfirm");
    page.confirmUnlock();
    EXPECT_TRUE(page.unlocked());
    EXPECT_TRUE(page.form()->isEnabled());
    EXPECT_TRUE(page.lockOverlay()->isHidden());
    EXPECT_FALSE(page.lockButton()->isHidden());
    page.lockButton()->click();
    EXPECT_FALSE(page.unlocked());
    // Leaves the page unlocked when it is destroyed, so the new page below shows that the state is
    // not carried over through the store.
    answerNextDialog("unlockConfirm");
    page.confirmUnlock();
  }
  ParametersView again(*store);  // every new page is locked
  EXPECT_FALSE(again.unlocked());
}

TEST_F(PagesTest, FeaturesShowTheSafeFields) {
  auto store = make();
  InputFeaturesView page(*store);
  EXPECT_NE(page.shuangpinRow(), nullptr);
  FieldRowView* raw = page.row("zavo_shuangpin/raw_preedit");
  ASSERT_NE(raw, nullptr);
  // Scheme 0 hides this row. The next steps change the scheme through the store, not the page, so
  // the page has to follow store changes on its own.
  EXPECT_TRUE(raw->isHidden());
  const SettingField* scheme = store->field(Shuangpin::fieldKey);
  store->setNumber(*scheme, 2);
  EXPECT_FALSE(raw->isHidden());

  // Fuzzy pairs: one row of checkboxes, not rows of their own.
  for (const char* key : {"zavo_fuzzy/nl", "zavo_fuzzy/rl", "zavo_fuzzy/fh"}) {
    EXPECT_EQ(page.row(key), nullptr);
    ASSERT_NE(page.fuzzyBox(key), nullptr);
  }
  // A shared parent shows that the boxes sit in one row.
  EXPECT_EQ(page.fuzzyBox("zavo_fuzzy/nl")->parentWidget(), page.fuzzyBox("zavo_fuzzy/fh")->parentWidget());
  // they take effect through "AI 模糊音增强" only: disabled, with the hint, while it is off
  for (bool ai : {false, true}) {
    SCOPED_TRACE(ai);
    // Goes off and then on, so the loop ends with the boxes enabled; the click after it would do
    // nothing on a disabled box.
    store->setValue(SettingValue::boolean(ai), *store->field("llm_rerank/unified/fp"));
    for (const char* key : {"zavo_fuzzy/nl", "zavo_fuzzy/rl", "zavo_fuzzy/fh"})
      EXPECT_EQ(page.fuzzyBox(key)->isEnabled(), ai);
    ASSERT_NE(page.fuzzyHint(), nullptr);
    // Asks whether the hint would be seen if the page were shown, since the page itself is not.
    EXPECT_EQ(page.fuzzyHint()->isVisibleTo(&page), !ai);
    EXPECT_EQ(page.fuzzyHint()->text(), "开启 AI 模糊音增强后生效。");
  }
  page.fuzzyBox("zavo_fuzzy/rl")->click();
  EXPECT_TRUE(SettingsBridge::readValues(dir.path).at("zavo_fuzzy/rl").b);
  size_t safeFields = 0;
  for (const auto& [g, fields] : store->grouped(true)) safeFields += fields.size();
  // The three fuzzy pairs are checkboxes and the scheme has a row of another type, so 3 and 1 make
  // up the difference to the number of fields.
  EXPECT_EQ(page.findChildren<FieldRowView*>().size() + 3 + 1, safeFields);

  // Mixed input gates the English recognition switch.
  FieldRowView* ambiguous = page.row("llm_rerank/mixed_ambiguous");
  FieldRowView* mode = page.row("llm_rerank/mixed_mode");
  ASSERT_TRUE(ambiguous && mode && mode->picker());
  // The mode is still at its first option, so the switch must be both disabled and unchecked.
  EXPECT_FALSE(ambiguous->toggle()->isEnabled());
  EXPECT_FALSE(ambiguous->toggle()->isChecked());
  mode->picker()->setCurrentIndex(2);
  // setCurrentIndex does not send activated, which QComboBox keeps for a choice by the user, so
  // the test sends it.
  emit mode->picker()->activated(2);
  EXPECT_TRUE(ambiguous->toggle()->isEnabled());
  ambiguous->toggle()->click();
  EXPECT_TRUE(ambiguous->toggle()->isChecked());
  // The help follows the chosen option: index 2 shows that option's text when it has one.
  EXPECT_EQ(mode->help()->text().toStdString(), currentHelp(mode->field(), SettingValue::number(2)));

  // Ranges: the parameter rows' number boxes take the field's range and step.
  ParametersView params(*store);
  FieldRowView* alpha = params.row("llm_rerank/unified/alpha");
  ASSERT_TRUE(alpha && alpha->number());
  EXPECT_EQ(alpha->number()->field()->text(), QStringLiteral("0.05"));
}

TEST_F(PagesTest, NumberBoxesOfTheParameterRows) {
  // 1.55 is finer than the step of 0.1, so the box cannot show it exactly; the focus check further
  // down depends on that.
  SettingsBridge::writeChanges(dir.path, {{"llm_rerank/unified/top_gate", SettingValue::number(1.55)}});
  auto store = make();
  ParametersView page(*store);
  // Unlocks directly, without the dialog, because the boxes of a locked page take no input.
  page.setUnlocked(true);
  page.show();
  // Keyboard focus, and the signals for losing it, need an active window.
  QApplication::setActiveWindow(&page);
  NumericField* alpha = page.row("llm_rerank/unified/alpha")->number()->field();  // 0–2, step 0.01
  EXPECT_EQ(alpha->toolTip(), QStringLiteral("默认 0.05，范围 0.00–2.00"));
  alpha->setFocus();
  alpha->selectAll();
  // Two decimals follow from the step of 0.01, so 0.456 becomes 0.46 both in the store and in the
  // box.
  QTest::keyClicks(alpha, "0.456");
  QTest::keyClick(alpha, Qt::Key_Return);
  EXPECT_NEAR(store->value(*store->field("llm_rerank/unified/alpha")).n, 0.46, 1e-9);
  EXPECT_EQ(alpha->text(), QStringLiteral("0.46"));
  // Return went on to the page's default action.
  EXPECT_FALSE(page.saveButton()->isEnabled());
  EXPECT_NEAR(SettingsBridge::readValues(dir.path).at("llm_rerank/unified/alpha").n, 0.46, 1e-9);
  alpha->selectAll();
  // The text with an ASCII comma is not taken as a new value; the box goes back to 0.46.
  QTest::keyClicks(alpha, "1,5");
  QTest::keyClick(alpha, Qt::Key_Return);
  EXPECT_EQ(alpha->text(), QStringLiteral("0.46"));
  alpha->selectAll();
  // The full-width comma is read as a decimal point, giving 1.5. The text is inserted because
  // keyClicks sends Latin-1 characters only.
  alpha->insert(QStringLiteral("1，5"));
  QTest::keyClick(alpha, Qt::Key_Return);
  EXPECT_NEAR(store->value(*store->field("llm_rerank/unified/alpha")).n, 1.5, 1e-9);

  // Passing through a box shown as 1.6 for a stored 1.55 commits nothing.
  NumericField* gate = page.row("llm_rerank/unified/top_gate")->number()->field();  // step 0.1
  gate->setFocus();
  // Moving the focus away is the moment a box could commit. Writing back the displayed 1.6 would
  // change a value nobody edited.
  alpha->setFocus();
  EXPECT_NEAR(store->value(*store->field("llm_rerank/unified/top_gate")).n, 1.55, 1e-9);

  NumericField* idx = page.row("recent_boost_filter/undo_seconds")->number()->field();  // int 0–10
  // A whole-number field shows its range without decimals, unlike the 0.00–2.00 above.
  EXPECT_EQ(idx->toolTip(), QStringLiteral("默认 3，范围 0–10"));
}

// The number boxes of one page line up: one right edge for every box, their arrows beside it.
TEST_F(PagesTest, NumberBoxesLineUp) {
  auto store = make();
  ParametersView page(*store);
  page.resize(878, 688);
  page.show();
  // Lets the layout settle before positions are read.
  QApplication::processEvents();
  // Equal positions collapse in a set, so one element left means that all rows agree.
  std::set<int> boxEdges, arrowEdges;
  for (auto* row : page.findChildren<FieldRowView*>()) {
    if (!row->number()) continue;
    NumericField* box = row->number()->field();
    // Each box has its own parent, so its right edge is mapped to the page to make the numbers
    // comparable.
    boxEdges.insert(box->mapTo(&page, QPoint(box->width(), 0)).x());
    auto* up = row->number()->findChild<QToolButton*>(QStringLiteral("stepUp"));
    ASSERT_NE(up, nullptr);
    arrowEdges.insert(up->mapTo(&page, QPoint(0, 0)).x());
    EXPECT_LE(up->mapTo(&page, QPoint(0, 0)).x() - box->mapTo(&page, QPoint(box->width(), 0)).x(), 8)
        << row->objectName().toStdString();
  }
  // Exactly one edge: a page without number boxes would leave the set empty and fail too.
  EXPECT_EQ(boxEdges.size(), 1u);
  EXPECT_EQ(arrowEdges.size(), 1u);
}

TEST_F(PagesTest, FeatureErrorComesBeforeTheSaveError) {
  // The store and both pages are made while the folder is still good; only the later writes are to
  // fail.
  auto store = make();
  InputFeaturesView page(*store);
  ParametersView params(*store);
  // A user data folder that is a file: every write fails.
  fs::remove_all(dir.path);
  writeText(dir.path, "not a folder");
  // A parameter waits in memory until save, so the failure appears there, as errorText, and both
  // pages show it.
  store->setNumber(*store->field("llm_rerank/max_candidates"), 5);
  store->save();
  ASSERT_TRUE(store->errorText());
  EXPECT_FALSE(params.errorLabel()->isHidden());
  EXPECT_EQ(page.errorLabel()->text().toStdString(), *store->errorText());
  // A feature field is written at once, so it fails without a save and sets featureErrorText,
  // which the features page now shows instead of the save error.
  store->setValue(SettingValue::boolean(true), *store->field("zavo_fuzzy/nl"));
  ASSERT_TRUE(store->featureErrorText());
  EXPECT_EQ(page.errorLabel()->text().toStdString(), *store->featureErrorText());
  // Puts a folder back in place of the file before the fixture cleans up.
  fs::remove(dir.path);
  fs::create_directories(dir.path);
}

// Deploys librime for the user folder whenever the settings program asks for it.
class DeployListener {
 public:
  // The config takes bare pointers into shared_ and user_. As members, both strings live as long
  // as the core.
  explicit DeployListener(const fs::path& user) : shared_(std::string(ZAVO_BINARY_DIR) + "/shared"), user_(user.string()) {
    ZavoCoreConfig config{};
    config.struct_size = sizeof config;
    config.shared_data_dir = shared_.c_str();
    config.user_data_dir = user_.c_str();
    EXPECT_EQ(zavo_core_create(&config, &core_), ZAVO_STATUS_OK);
    waitIdle();
    // The callback blocks until librime is idle and counts only then, so a raised count means the
    // compiled schema is finished. It captures this, so the listener must stay where it was built.
    observation_ = platform::DistributedCenter::observe(SettingsBridge::deployNotification, [this](const std::string&) {
      zavo_core_deploy(core_, false);
      waitIdle();
      ++deploys;
    });
  }
  ~DeployListener() { zavo_core_destroy(core_); }
  void deploy() {
    zavo_core_deploy(core_, false);
    waitIdle();
  }
  void waitIdle() {
    // Gives a deployment just requested time to report itself as running; without the pause the
    // first check could see the idle state from before it.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // At most 6000 rounds of 10 ms, about a minute. Running out of time is not reported here; the
    // tests notice it by the schema.
    for (int i = 0; i < 6000; ++i) {
      if (zavo_core_deploy_state(core_) != ZAVO_DEPLOY_RUNNING && !zavo_core_is_maintaining(core_)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // Counts only deployments asked for by notification; a direct call of deploy leaves it alone.
  int deploys = 0;

 private:
  std::string shared_, user_;
  ZavoCore* core_ = nullptr;
  std::unique_ptr<platform::Observation> observation_;
};

TEST_F(PagesTest, ShuangpinRowFollowsTheDeployedSchema) {
  if (!fs::exists(std::string(ZAVO_BINARY_DIR) + "/shared/rime_ice.schema.yaml")) GTEST_SKIP() << "no shared data";
  auto store = make();
  DeployListener librime(dir.path);
  librime.deploy();
  // The starting point: the compiled schema and the fresh store both say 0, so the row has no
  // difference to report.
  ASSERT_EQ(Shuangpin::readCompiled(dir.path), std::optional<long long>(0));

  ShuangpinRow row(*store->field(Shuangpin::fieldKey), *store);
  EXPECT_TRUE(row.schemePicker()->isHidden());
  EXPECT_FALSE(row.hint()->isVisibleTo(&row));
  // Changes the store to 1 while the compiled schema still says 0; that difference brings up the
  // hint and the button.
  row.set(1);  // 小鹤双拼
  EXPECT_FALSE(row.schemePicker()->isHidden());
  EXPECT_EQ(row.schemePicker()->currentText(), QStringLiteral("小鹤双拼"));
  EXPECT_TRUE(row.hint()->isVisibleTo(&row));
  EXPECT_TRUE(row.hint()->text().contains(QStringLiteral("重新部署后生效")));
  EXPECT_FALSE(row.deployButton()->isHidden());

  row.deployButton()->click();
  // Checked before any event is processed, so the row must change its text within the click
  // itself.
  EXPECT_TRUE(row.hint()->text().contains(QStringLiteral("正在重新部署…")));
  EXPECT_TRUE(row.deployButton()->isHidden());
  // Processing events is what lets the listener receive the request. The limit of 20 seconds ends
  // the wait if none arrives.
  QElapsedTimer t;
  t.start();
  while (librime.deploys == 0 && t.elapsed() < 20000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  // One click asks for one deployment; the deploy at the start is not in this count.
  ASSERT_EQ(librime.deploys, 1);
  EXPECT_EQ(Shuangpin::readCompiled(dir.path), std::optional<long long>(1));
  // The row's own two-second watch sees the compiled scheme catch up.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !row.hint()->isVisibleTo(&row); }, 5000));
  EXPECT_FALSE(row.deployRequested());

  // Full pinyin remembers the scheme; "双拼" brings it back.
  row.set(3);
  row.set(0);
  EXPECT_EQ(Shuangpin::lastScheme(), 3);
  // Sends the signal the picker gives when the user takes its second entry.
  emit row.modePicker()->activated(1);
  EXPECT_EQ(Shuangpin::current(*store, *store->field(Shuangpin::fieldKey)), 3);
}

TEST_F(PagesTest, MappingPageTable) {
  writeText(dir / "emoji_custom.txt", "# c\na\t1\nb\t2\nc\t3\n");
  auto store = make();
  EmojiMappingView page(*store);
  page.show();
  EXPECT_EQ(page.countLabel()->text(), QStringLiteral("3 项"));
  // Dividers stand only between rows: three rows, two dividers.
  EXPECT_EQ(page.rowsHost()->findChildren<QFrame*>(QStringLiteral("rowDivider")).size(), 2);
  EXPECT_TRUE(page.emptyLabel()->isHidden());
  EXPECT_EQ(page.statusLabel()->text(), QStringLiteral("所有修改均已保存"));

  page.addButton()->click();
  // The draft counts at once, before it has a key or is saved.
  EXPECT_EQ(page.countLabel()->text(), QStringLiteral("4 项"));
  ASSERT_NE(page.keyField(), nullptr);
  EXPECT_EQ(page.statusLabel()->text(), QStringLiteral("编辑中，按回车保存"));
  QTest::keyClicks(page.keyField(), "Ni Hao");
  EXPECT_FALSE(page.saveButton()->isEnabled());
  QTest::keyClick(page.keyField(), Qt::Key_Return);  // a field empty: nothing happens
  EXPECT_TRUE(page.model().editingId().has_value());
  // The emoji goes in as text, since it has no Latin-1 character to type. With both fields filled,
  // saving becomes possible.
  page.candidatesField()->insert(QStringLiteral("👋"));
  EXPECT_TRUE(page.saveButton()->isEnabled());
  QTest::keyClick(page.candidatesField(), Qt::Key_Return);
  QCoreApplication::processEvents();
  EXPECT_FALSE(page.model().editingId().has_value());
  // The file holds the tidied key, "nihao" for the typed "Ni Hao", then a tab and the candidates.
  EXPECT_NE(readText(dir / "emoji_custom.txt").find("nihao\t👋\n"), std::string::npos);

  // Delete every row: the empty text comes back.
  for (int i = 0; i < 4; ++i) {
    // Looked up afresh each round, so no button from before a deletion is used again. Four rounds
    // cover the three rows of the file and the added one.
    auto buttons = page.rowsHost()->findChildren<QToolButton*>(QStringLiteral("delete"));
    ASSERT_FALSE(buttons.empty());
    buttons.front()->click();
    QCoreApplication::processEvents();
  }
  EXPECT_EQ(page.countLabel()->text(), QStringLiteral("0 项"));
  EXPECT_FALSE(page.emptyLabel()->isHidden());
}

}  // namespace
}  // namespace zavo::settings
