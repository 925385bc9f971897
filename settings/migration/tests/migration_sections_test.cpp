// The migration sections over a real settings store and migrator: subtitles, the start
// button's rule, the group's hit area, the report rows and the deploy notice.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "platform/runtime/test_loop.h"
#include "settings/migration/migration_sections.h"
#include "settings/migration/squirrel_migrator.h"
#include "settings/store/settings_store.h"
#include "settings/tests/support.h"
#include "settings/ui/form_section.h"

namespace zavo::settings {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::writeText;

// Leaves a picture in the build tree for viewing by eye. The result of save is not checked, so an
// image that cannot be written does not fail a test.
void savePNG(QWidget& w, const std::string& name) {
  fs::path dir = fs::path(ZAVO_BINARY_DIR) / "settings" / "artifacts";
  fs::create_directories(dir);
  w.grab().save(QString::fromStdString((dir / ("migration-" + name + ".png")).string()));
}

// Describes a Rime folder that exists, without touching the disk. hasUserDB follows from the entry
// count just as in inspect, so the two cannot disagree in these rows; fields not set here keep
// their defaults.
SquirrelInspection inspection(long long entries, bool targetDB, std::vector<std::string> habits,
                              bool model) {
  SquirrelInspection s;
  s.rimeDirExists = true;
  s.userDBEntryCount = entries;
  s.hasUserDB = entries > 0;
  s.targetHasUserDB = targetDB;
  s.habitFiles = std::move(habits);
  s.hasModel = model;
  return s;
}

// Neighbouring cases differ in one input. The backup wording needs both entries to import and a
// database in the target: 12 with a target mentions it, 12 without does not, and 0 with a target
// gives the not-found text instead.
TEST(MigrationTexts, Subtitles) {
  const QString folder = "Rime（IBus）";
  EXPECT_EQ(MigrationSections::userDBSubtitle(inspection(12, true, {}, false), folder),
            "导入 12 个词库文件，导入前先备份现有词库");
  EXPECT_EQ(MigrationSections::userDBSubtitle(inspection(12, false, {}, false), folder),
            "导入 12 个词库文件");
  EXPECT_EQ(MigrationSections::userDBSubtitle(inspection(0, true, {}, false), folder),
            "Rime（IBus）目录中未找到用户词库");
  EXPECT_EQ(MigrationSections::habitsSubtitle(inspection(0, false, {"custom_phrase.txt"}, false)),
            "可导入：custom_phrase.txt");
  EXPECT_EQ(MigrationSections::habitsSubtitle(
                inspection(0, false, {"recent_pairs.tsv", "custom_phrase.txt"}, false)),
            "可导入：recent_pairs.tsv、custom_phrase.txt");
  EXPECT_EQ(MigrationSections::habitsSubtitle(inspection(0, false, {}, false)),
            "未找到个人习惯或自定义短语文件");
  EXPECT_EQ(MigrationSections::modelSubtitle(inspection(0, false, {}, true), folder),
            "复制到 Zavo 目录，之后可以卸载Rime（IBus）");
  EXPECT_EQ(MigrationSections::modelSubtitle(inspection(0, false, {}, false), folder),
            "Rime（IBus）目录中未找到模型文件");
}

// An option counts only when it is switched on and its data was found, and one such option is
// enough. The rows cover each side alone: data without the option, the option without data, and
// one step carrying the run for another.
TEST(MigrationTexts, CanRunMigration) {
  struct Row {
    const char* name;
    SquirrelInspection s;
    SquirrelMigrationOptions o;
    bool can;
  };
  SquirrelInspection none = inspection(0, false, {}, false);
  SquirrelInspection noDir = inspection(3, false, {"recent_words.tsv"}, true);
  // Everything else in this row is present and switched on, so the missing folder alone must make
  // the answer false.
  noDir.rimeDirExists = false;
  const Row rows[] = {
      {"nothing found, all on", none, {true, true, true}, false},
      {"no folder", noDir, {true, true, true}, false},
      {"database on and found", inspection(3, false, {}, false), {true, false, false}, true},
      {"database found but off", inspection(3, false, {}, false), {false, true, true}, false},
      {"no database, habits carry it", inspection(0, false, {"recent_words.tsv"}, false),
       {true, true, false}, true},
      {"model only", inspection(0, false, {}, true), {false, false, true}, true},
  };
  for (const Row& row : rows) {
    // Names the row in a failure message, since the expectation below is the same line for all of
    // them.
    SCOPED_TRACE(row.name);
    EXPECT_EQ(MigrationSections::canRunMigration(row.s, row.o), row.can);
  }
}

// Runs the page over a real store and migrator on a temporary tree. Only the main loop and the
// notification poster are replaced, and the names of posted notifications collect in a list that
// tests compare or clear.
class MigrationPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Qt needs an application object before the first widget is created.
    test::application<QApplication>();
    test::useRealCore();
    platform::set_main_loop(&loop);
    // The lambda holds this fixture's pointer, so TearDown has to take it out again before the
    // fixture is destroyed.
    Notifications::setPoster([this](const std::string& name, const std::string&) {
      posted.push_back(name);
      return true;
    });
  }
  void TearDown() override {
    Notifications::setPoster(nullptr);
    platform::set_main_loop(nullptr);
  }
  // Uses the file-based migrator, so a click on the start button really copies files between the
  // two temporary folders.
  std::unique_ptr<SettingsStore> makeStore() {
    SettingsStore::Services services;
    services.migrator = makeFileSquirrelMigrator();
    return std::make_unique<SettingsStore>(tmp / "Zavo", rime, [](bool) {}, services);
  }
  template <class T>
  T* find(QWidget& root, const QString& name) {
    for (T* w : root.findChildren<T*>(name)) {
      // isVisibleTo asks whether the widget would show if the root did. The page itself is never
      // shown here, so a plain isVisible would be false for everything. Hidden widgets of the same
      // name are passed over.
      if (w->isVisibleTo(&root)) return w;
    }
    return nullptr;
  }
  // Gives one string for each non-empty label in a visible row, with the row's symbol in front,
  // such as "minus.circle" followed by the text. Symbol, wording and order can then be compared in
  // one go.
  std::vector<QString> reportLines(QWidget& root) {
    std::vector<QString> out;
    for (auto* row : root.findChildren<QWidget*>("reportLine")) {
      if (!row->isVisibleTo(&root)) continue;
      QString symbol = row->property("symbol").toString();
      for (auto* l : row->findChildren<QLabel*>()) {
        if (!l->text().isEmpty()) out.push_back(symbol + " " + l->text());
      }
    }
    return out;
  }

  platform::TestLoop loop;
  TempDir tmp;
  // Built from tmp, so it must be declared after it. The parent folder "ibus" is what makes the
  // texts say "Rime（IBus）".
  fs::path rime = tmp / "config/ibus/rime";
  std::vector<std::string> posted;
};

// Walks one page through its states: collapsed, opened without a folder, rechecked once the folder
// exists, and collapsed again.
TEST_F(MigrationPageTest, WithoutAFolderOnlyTheRecheckRow) {
  auto store = makeStore();
  MigrationSections page(*store);
  page.resize(640, 400);
  QWidget* label = find<QWidget>(page, "migrationLabel");
  ASSERT_TRUE(label);
  EXPECT_FALSE(find<QWidget>(page, "migrationContent"));
  // The empty space right of the text opens the group too.
  QTest::mouseClick(label, Qt::LeftButton, {}, QPoint(label->width() - 4, label->height() / 2));
  EXPECT_TRUE(page.expanded());
  ASSERT_TRUE(find<QLabel>(page, "noRimeDir"));
  EXPECT_EQ(find<QLabel>(page, "noRimeDir")->text(), "未检测到 Rime（IBus） 目录");
  EXPECT_TRUE(find<QPushButton>(page, "recheck"));
  EXPECT_FALSE(find<QPushButton>(page, "startMigration"));
  EXPECT_FALSE(find<QLabel>(page, "sectionFooter"));
  savePNG(page, "no-folder");

  // The folder appears; "重新检测" takes a new look.
  writeText(rime / "custom_phrase.txt", "phrase");
  // The file was written after the page was built; this click is what makes the page show it.
  find<QPushButton>(page, "recheck")->click();
  ASSERT_TRUE(find<QLabel>(page, "subtitle:copyHabits"));
  EXPECT_EQ(find<QLabel>(page, "subtitle:copyHabits")->text(), "可导入：custom_phrase.txt");
  EXPECT_EQ(find<QLabel>(page, "sectionFooter")->text(), "仅只读导入，不会改动Rime（IBus）目录。");
  // Looked up anew, so the test does not depend on the earlier widget surviving the recheck.
  label = find<QWidget>(page, "migrationLabel");
  QTest::mouseClick(label, Qt::LeftButton, {}, QPoint(label->width() - 4, label->height() / 2));
  EXPECT_FALSE(page.expanded());
  EXPECT_FALSE(find<QLabel>(page, "sectionFooter"));
}

// The folder exists but is empty, which differs from having none: the three switches appear,
// disabled, instead of the recheck row.
TEST_F(MigrationPageTest, NothingFoundDisablesEverything) {
  fs::create_directories(rime);
  auto store = makeStore();
  MigrationSections page(*store);
  page.setExpanded(true);
  for (const char* key : {"copyUserDB", "copyHabits", "linkModel"}) {
    auto* sw = find<QCheckBox>(page, QString("switch:") + key);
    ASSERT_TRUE(sw) << key;
    EXPECT_FALSE(sw->isEnabled());
    EXPECT_TRUE(sw->isChecked());  // a disabled switch still shows its option
  }
  EXPECT_FALSE(find<QPushButton>(page, "startMigration")->isEnabled());
  EXPECT_EQ(find<QLabel>(page, "subtitle:copyUserDB")->text(), "Rime（IBus）目录中未找到用户词库");
}

TEST_F(MigrationPageTest, ACleanRunDeploysOnceAndAFailedOneNever) {
  // Twelve distinct names, from 00000.ldb to 000011.ldb, matching the 12 in the subtitle and in
  // the report.
  for (int i = 0; i < 12; ++i) writeText(rime / "rime_ice.userdb" / ("0000" + std::to_string(i) + ".ldb"), "x");
  // A database already in the target brings the backup wording into the subtitle.
  writeText(tmp / "Zavo/rime_ice.userdb/CURRENT", "old");
  writeText(rime / "recent_words.tsv", "words");
  auto store = makeStore();
  MigrationSections page(*store);
  page.resize(640, 700);
  page.setExpanded(true);
  EXPECT_EQ(find<QLabel>(page, "subtitle:copyUserDB")->text(), "导入 12 个词库文件，导入前先备份现有词库");
  EXPECT_FALSE(find<FormSection>(page, "migrationResults"));
  savePNG(page, "found");

  // No model: that switch is disabled but stays on; the other two carry the button.
  EXPECT_FALSE(find<QCheckBox>(page, "switch:linkModel")->isEnabled());
  find<QCheckBox>(page, "switch:copyUserDB")->click();
  find<QCheckBox>(page, "switch:copyHabits")->click();
  // The model option is still on at this point, but no model was found, so it cannot keep the
  // button enabled.
  EXPECT_FALSE(find<QPushButton>(page, "startMigration")->isEnabled());
  find<QCheckBox>(page, "switch:copyUserDB")->click();
  find<QCheckBox>(page, "switch:copyHabits")->click();
  ASSERT_TRUE(find<QPushButton>(page, "startMigration")->isEnabled());

  find<QPushButton>(page, "startMigration")->click();
  // Comparing the whole list proves a single post, not merely that one occurred.
  EXPECT_EQ(posted, std::vector<std::string>{SettingsBridge::deployNotification});
  // Migrated lines come before skipped ones. The missing model is only a skipped line and does not
  // hold back the notice.
  EXPECT_EQ(reportLines(page),
            (std::vector<QString>{"checkmark.circle.fill 已复制用户词频（rime_ice.userdb，共 12 个数据文件）",
                                  "checkmark.circle.fill 已复制个人习惯与短语（recent_words.tsv）",
                                  "minus.circle Rime（IBus）目录未找到 zavo.gguf"}));
  savePNG(page, "report");

  // A run with an error posts nothing.
  posted.clear();
  fs::remove(rime / "recent_words.tsv");
  // A folder passes the migrator's existence check, but copy_file rejects it, which gives a
  // dependable error.
  fs::create_directories(rime / "recent_words.tsv");  // cannot be copied as a file
  find<QPushButton>(page, "startMigration")->click();
  ASSERT_EQ(store->migrationReport()->errors.size(), 1u);
  // The database was copied again in this run, so the single error outweighs a successful step.
  EXPECT_TRUE(posted.empty());
  // The error is expected in the last row of the report.
  EXPECT_TRUE(reportLines(page).back().startsWith("xmark.circle.fill 复制 recent_words.tsv 失败："));

  // One that only skipped posts nothing either.
  fs::remove_all(rime / "rime_ice.userdb");
  fs::remove_all(rime / "recent_words.tsv");
  writeText(rime / "zavo.vocab.txt", "v");
  writeText(tmp / "Zavo/zavo.vocab.txt", "mine");  // kept back: a skipped line
  // Started through the store: with only a vocabulary file in the source, inspect reports no
  // database, habit file or model for the button to act on.
  store->runMigration();
  // The database and habits are gone, the vocabulary is kept back and zavo.gguf is missing, so
  // each step only skips.
  EXPECT_TRUE(store->migrationReport()->migrated.empty());
  EXPECT_TRUE(posted.empty());
}

}  // namespace
}  // namespace zavo::settings
