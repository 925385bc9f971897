// The migrator on temporary trees: inspection counts, each step's report lines, backups that
// never overwrite one another, model files kept or replaced, and a source tree left as it was.
#include <gtest/gtest.h>

#include <map>

#include "settings/migration/squirrel_migrator.h"
#include "settings/tests/support.h"

namespace zavo::settings {
namespace {

namespace fs = std::filesystem;
using test::readText;
using test::TempDir;
using test::writeText;

// Path → kind and content (or link target), to compare whole trees.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  // Keys are relative to the root, so equal maps mean the same names, kinds and contents. Times
  // and permissions are not compared.
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    std::string rel = fs::relative(it->path(), root).string();
    // Must come before the folder test, which follows links and would record a link to a folder as
    // "dir".
    if (it->is_symlink()) {
      out[rel] = "link:" + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      out[rel] = "dir";
    } else {
      out[rel] = "file:" + readText(it->path());
    }
  }
  return out;
}

// Given to the migrator as its clock, so backup names are known beforehand and repeated runs
// collide on the same stamp.
std::chrono::system_clock::time_point fixedTime() {
  return std::chrono::system_clock::from_time_t(1767225600);  // a fixed second
}

// Each test gets its own tree with an empty Rime folder. The Zavo folder is deliberately not
// created, so migrate has to make it, parents included.
class MigratorTest : public ::testing::Test {
 protected:
  TempDir tmp;
  fs::path rime = tmp / "config/ibus/rime";
  fs::path zavo = tmp / "data/Zavo";
  FileSquirrelMigrator migrator{fixedTime};
  // Made by the function under test rather than written out, because the stamp is in local time
  // and would differ between time zones.
  std::string stamp = FileSquirrelMigrator::stamp(fixedTime());

  void SetUp() override { fs::create_directories(rime); }
  SquirrelMigrationReport run(bool db, bool habits, bool models) {
    // The braces fill the options in their declared order: database, habits, models.
    return migrator.migrate(rime, zavo, {db, habits, models});
  }
};

TEST_F(MigratorTest, StampIsDateHyphenTime) {
  // Eight date digits, the hyphen and six time digits make 15, which puts the hyphen at index 8.
  ASSERT_EQ(stamp.size(), 15u);
  EXPECT_EQ(stamp[8], '-');
  EXPECT_EQ(stamp.find_first_not_of("0123456789-"), std::string::npos);
}

TEST_F(MigratorTest, InspectsARegularFileAsNoFolder) {
  // SetUp made a folder here; it has to go before a file can take its name.
  fs::remove_all(rime);
  writeText(rime, "not a folder");
  writeText(zavo / "zavo.gguf", "w");
  // An empty folder is enough for the target flag, which tests existence and not content.
  fs::create_directories(zavo / "rime_ice.userdb");
  SquirrelInspection s = migrator.inspect(rime, zavo);
  EXPECT_FALSE(s.rimeDirExists);
  EXPECT_FALSE(s.hasUserDB);
  EXPECT_EQ(s.userDBEntryCount, 0);
  EXPECT_TRUE(s.habitFiles.empty());
  EXPECT_TRUE(s.targetHasModel);
  EXPECT_TRUE(s.targetHasUserDB);
}

// Shows that the two numbers differ on purpose: inspect counts entries by name, while the report
// counts files really copied.
TEST_F(MigratorTest, CountsEntriesAndCopiesOnlyDataFiles) {
  for (const char* n : {"000001.ldb", "CURRENT", "MANIFEST-000002"}) {
    writeText(rime / "rime_ice.userdb" / n, std::string("data of ") + n);
  }
  fs::create_directories(rime / "rime_ice.userdb/sub");
  for (const char* n : {"LOCK", "LOG", "LOG.old", ".DS_Store", "lost"}) {
    writeText(rime / "rime_ice.userdb" / n, "x");
  }
  writeText(tmp / "outside.ldb", "outside");
  SquirrelInspection before = migrator.inspect(rime, zavo);
  // The five ignored names add nothing to the count.
  EXPECT_EQ(before.userDBEntryCount, 4);  // three files and the subfolder
  EXPECT_TRUE(before.hasUserDB);
  EXPECT_FALSE(before.targetHasUserDB);
  // A link inside the database is not a data file: it is never copied.
  fs::create_symlink(tmp / "outside.ldb", rime / "rime_ice.userdb/000009.ldb");

  // Taken after the link is added, so the last check also covers the link.
  auto source = snapshot(rime);
  SquirrelMigrationReport r = run(true, false, false);
  // Three, not five: the subfolder and the link are no regular files and are passed over.
  ASSERT_EQ(r.migrated, std::vector<std::string>{"已复制用户词频（rime_ice.userdb，共 3 个数据文件）"});
  EXPECT_TRUE(r.errors.empty());
  EXPECT_EQ(readText(zavo / "rime_ice.userdb/CURRENT"), "data of CURRENT");
  // symlink_status would notice a copied link even if its target were missing; a plain exists
  // would not.
  EXPECT_FALSE(fs::exists(fs::symlink_status(zavo / "rime_ice.userdb/000009.ldb")));
  EXPECT_FALSE(fs::exists(zavo / "rime_ice.userdb/LOCK"));
  EXPECT_FALSE(fs::exists(zavo / "rime_ice.userdb/sub"));
  // The working folder was renamed into place, so its old name must be free.
  EXPECT_FALSE(fs::exists(zavo / (".rime_ice.userdb.migrate-" + stamp)));
  EXPECT_EQ(snapshot(rime), source);
}

// Follows the backups over three runs that share one stamp. The first run moves "old" to the plain
// backup name.
TEST_F(MigratorTest, BacksUpTheExistingDatabaseAndNeverOverwritesABackup) {
  writeText(rime / "rime_ice.userdb/CURRENT", "new");
  writeText(zavo / "rime_ice.userdb/CURRENT", "old");
  ASSERT_TRUE(run(true, false, false).errors.empty());
  EXPECT_EQ(readText(zavo / "rime_ice.userdb/CURRENT"), "new");
  EXPECT_EQ(readText(zavo / ("rime_ice.userdb.bak-" + stamp) / "CURRENT"), "old");

  // A second run within the same second: the first backup stays, the next one gets a suffix.
  writeText(zavo / "rime_ice.userdb/CURRENT", "edited");
  writeText(rime / "recent_words.tsv", "rime words");
  writeText(zavo / "recent_words.tsv", "zavo words 1");
  // Moves "edited" to the database backup ending in -2, while the habit file, backed up for the
  // first time, still gets the plain name.
  ASSERT_TRUE(run(true, true, false).errors.empty());
  writeText(zavo / "recent_words.tsv", "zavo words 2");
  // The third run finds the habit backup's plain name taken and uses -2 for "zavo words 2". The
  // database reaches -3, since two backups already exist.
  SquirrelMigrationReport r = run(true, true, false);
  ASSERT_TRUE(r.errors.empty());
  // Still the content from the first run: later backups did not touch it.
  EXPECT_EQ(readText(zavo / ("rime_ice.userdb.bak-" + stamp) / "CURRENT"), "old");
  EXPECT_EQ(readText(zavo / ("rime_ice.userdb.bak-" + stamp + "-2") / "CURRENT"), "edited");
  EXPECT_EQ(readText(zavo / ("recent_words.tsv.bak-" + stamp)), "zavo words 1");
  EXPECT_EQ(readText(zavo / ("recent_words.tsv.bak-" + stamp + "-2")), "zavo words 2");
  EXPECT_EQ(readText(zavo / "recent_words.tsv"), "rime words");
}

// Three sources with nothing to copy. Each must give one skipped line and leave both the target
// database and its folder free of changes.
TEST_F(MigratorTest, EmptyDatabasesAreSkippedAndLeaveTheTargetAlone) {
  struct Row {
    const char* name;
    std::vector<std::string> files;
    std::string skipped;
  };
  const Row rows[] = {
      {"no database", {}, "未找到Rime（IBus）用户词库（rime_ice.userdb）"},
      {"empty", {"."}, "Rime（IBus）用户词库为空，已跳过"},
      {"ignored names only", {"LOCK", "LOG", "LOG.old", ".DS_Store", "lost"},
       "Rime（IBus）用户词库为空，已跳过"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Clears what the previous row left, so the first row really has no database folder.
    fs::remove_all(rime / "rime_ice.userdb");
    for (const auto& f : row.files) {
      // "." stands for a folder without files; an empty list creates no folder at all.
      if (f == ".") fs::create_directories(rime / "rime_ice.userdb");
      else writeText(rime / "rime_ice.userdb" / f, "x");
    }
    writeText(zavo / "rime_ice.userdb/CURRENT", "kept");
    SquirrelMigrationReport r = run(true, false, false);
    EXPECT_EQ(r.skipped, std::vector<std::string>{row.skipped});
    EXPECT_TRUE(r.migrated.empty() && r.errors.empty());
    EXPECT_EQ(readText(zavo / "rime_ice.userdb/CURRENT"), "kept");
    // In the last two rows the working folder had already been made when the step gave up, so this
    // checks the cleanup on an early return.
    EXPECT_FALSE(fs::exists(zavo / (".rime_ice.userdb.migrate-" + stamp)));
  }
}

TEST_F(MigratorTest, AllOptionsOffCreatesTheFolderOnly) {
  SquirrelMigrationReport r = run(false, false, false);
  // The folder is created before the options are looked at.
  EXPECT_TRUE(fs::is_directory(zavo));
  EXPECT_TRUE(r.migrated.empty() && r.skipped.empty() && r.errors.empty());
}

// A file at the parent path makes create_directories fail. All three options are on, yet one error
// is expected, because migrate returns before the first step.
TEST_F(MigratorTest, AFolderThatCannotBeMadeStopsTheRun) {
  writeText(tmp / "data", "a file where the folder should be");
  SquirrelMigrationReport r = run(true, true, true);
  ASSERT_EQ(r.errors.size(), 1u);
  // rfind from position 0 is a prefix test; the rest of the line is the system's own message.
  EXPECT_EQ(r.errors[0].rfind("无法创建 Zavo 用户目录：", 0), 0u);
  EXPECT_TRUE(r.migrated.empty() && r.skipped.empty());
}

// The phrase file is written first but listed second: the order comes from kHabitFiles, not from
// the folder. inspect walks the same table and so agrees.
TEST_F(MigratorTest, HabitFilesGoInTableOrderInOneLine) {
  writeText(rime / "custom_phrase.txt", "phrase");
  writeText(rime / "recent_pairs.tsv", "pairs");
  SquirrelMigrationReport r = run(false, true, false);
  EXPECT_EQ(r.migrated,
            std::vector<std::string>{"已复制个人习惯与短语（recent_pairs.tsv、custom_phrase.txt）"});
  EXPECT_EQ(readText(zavo / "custom_phrase.txt"), "phrase");
  EXPECT_EQ(migrator.inspect(rime, zavo).habitFiles,
            (std::vector<std::string>{"recent_pairs.tsv", "custom_phrase.txt"}));

  fs::remove(rime / "custom_phrase.txt");
  fs::remove(rime / "recent_pairs.tsv");
  EXPECT_EQ(run(false, true, false).skipped,
            std::vector<std::string>{"未找到可迁移的个人习惯文件"});
}

// Gives each model file its own case: a link in the source, a real file in the target, and a link
// in the target.
TEST_F(MigratorTest, ModelFilesKeepRealOnesAndReplaceLinks) {
  writeText(tmp / "models/real.gguf", "weights");
  fs::create_symlink(tmp / "models/real.gguf", rime / "zavo.gguf");  // copied as its content
  writeText(rime / "zavo.vocab.txt", "vocab from rime");
  writeText(rime / "wanxiang-lts-zh-hans.gram", "grammar from rime");
  writeText(zavo / "zavo.vocab.txt", "my own vocab");
  writeText(tmp / "elsewhere.gram", "linked grammar");
  fs::create_symlink(tmp / "elsewhere.gram", zavo / "wanxiang-lts-zh-hans.gram");

  auto source = snapshot(rime);
  SquirrelMigrationReport r = run(false, false, true);
  // The vocabulary is missing from this line because it was kept; it appears among the skipped
  // ones instead.
  EXPECT_EQ(r.migrated,
            std::vector<std::string>{"已复制模型文件（zavo.gguf、wanxiang-lts-zh-hans.gram）"});
  EXPECT_EQ(r.skipped, std::vector<std::string>{"Zavo 目录已有 zavo.vocab.txt，保持原文件不变"});
  EXPECT_TRUE(r.errors.empty());
  // The source link was resolved, so the target holds the weights themselves and no longer needs
  // the linked file.
  EXPECT_FALSE(fs::is_symlink(zavo / "zavo.gguf"));
  EXPECT_EQ(readText(zavo / "zavo.gguf"), "weights");
  EXPECT_EQ(readText(zavo / "zavo.vocab.txt"), "my own vocab");
  EXPECT_FALSE(fs::is_symlink(zavo / "wanxiang-lts-zh-hans.gram"));
  EXPECT_EQ(readText(zavo / "wanxiang-lts-zh-hans.gram"), "grammar from rime");
  // Replacing the link must not write through it into the file it pointed to.
  EXPECT_EQ(readText(tmp / "elsewhere.gram"), "linked grammar");
  for (const auto& e : fs::directory_iterator(zavo)) {
    // Working names carry a random part, so the test searches for the common piece of the name.
    EXPECT_EQ(e.path().filename().string().find(".migrate-"), std::string::npos);
  }
  EXPECT_EQ(snapshot(rime), source);
}

TEST_F(MigratorTest, ModelStepReportsWhatIsMissing) {
  EXPECT_EQ(run(false, false, true).skipped,
            std::vector<std::string>{"Rime（IBus）目录未找到 zavo.gguf"});
  writeText(rime / "wanxiang-lts-zh-hans.gram", "g");
  SquirrelMigrationReport r = run(false, false, true);
  EXPECT_EQ(r.migrated, std::vector<std::string>{"已复制模型文件（wanxiang-lts-zh-hans.gram）"});
  // zavo.gguf is still missing, but that line is written only when no model file was copied.
  EXPECT_TRUE(r.skipped.empty());
  // The grammar file alone is enough for hasModel.
  EXPECT_TRUE(migrator.inspect(rime, zavo).hasModel);
}

// Only the name of the parent folder decides, and the paths need not exist. The second one ends in
// a slash and must give the same result as without it.
TEST(RimeFolderName, NamesTheFrontEnd) {
  EXPECT_EQ(rimeFolderName("/home/u/.config/ibus/rime"), "Rime（IBus）");
  EXPECT_EQ(rimeFolderName("/home/u/.local/share/fcitx5/rime/"), "Rime（Fcitx5）");
  EXPECT_EQ(rimeFolderName("/tmp/x/rime"), "Rime");
}

}  // namespace
}  // namespace zavo::settings
