// Settings backups over the real core: export, read, apply, and the store's import and export.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QProcess>

#include "platform/runtime/test_loop.h"
#include "settings/store/folder_lock.h"
#include "settings/store/settings_backup.h"
#include "settings/store/settings_store.h"
#include "settings/tests/support.h"

namespace zavo::settings {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::BusRecorder;
using test::readText;
using test::TempDir;
using test::writeText;
using BE = SettingsBackup::BackupError;

// The largest backup a read accepts: 1 MiB.
constexpr size_t kLimit = 1048576;

class BackupTest : public ::testing::Test {
 protected:
  // The platform loop is set for each test and unset after it, because the loop is a member and
  // dies with the fixture.
  void SetUp() override {
    test::application<QCoreApplication>();
    test::useRealCore();
    platform::set_main_loop(&loop);
  }
  void TearDown() override { platform::set_main_loop(nullptr); }
  // Builds the text of a valid backup. extra is laid over it last, so it can add a part such as
  // "appearance" or replace a standard field such as "platform".
  static std::string backup(json settings, json extra = json::object()) {
    // backup({}) passes a null value, not an empty object, and read() accepts only an object under
    // "settings".
    if (settings.is_null()) settings = json::object();
    json doc = {{"format", "zavo-settings"}, {"version", 1}, {"platform", "linux"},
                {"settings", std::move(settings)}};
    for (auto it = extra.begin(); it != extra.end(); ++it) doc[it.key()] = *it;
    return doc.dump();
  }
  // Two separate folders, for tests that move data from one place to another.
  TempDir a, b;
  platform::TestLoop loop;
};

TEST_F(BackupTest, ExportLeavesDeviceBoundKeysOut) {
  // The first key belongs to this device and must not travel; the second is an ordinary setting
  // and must.
  SettingsBridge::writeChanges(a.path, {{"zavo_t9/enabled", SettingValue::boolean(true)},
                                        {"llm_rerank/max_candidates", SettingValue::number(8)}});
  writeText(a / "emoji_custom.txt", "nihao\t😀\n");
  writeText(a / "appearance.json", R"({"fontSize": 19})");
  json doc = json::parse(SettingsBackup::exportBackup(a.path));
  EXPECT_EQ(doc["format"], "zavo-settings");
  EXPECT_EQ(doc["version"], 1);
  EXPECT_EQ(doc["platform"], "linux");
  EXPECT_EQ(doc["settings"]["llm_rerank/max_candidates"], 8);
  EXPECT_FALSE(doc["settings"].contains("zavo_t9/enabled"));
  EXPECT_FALSE(doc["settings"].contains("zavo_ai/hw_accel"));
  // Each line of emoji_custom.txt, a key and its candidates with a tab between, becomes one object
  // in the list.
  EXPECT_EQ(doc["candidate_mapping"], json::parse(R"([{"key":"nihao","candidates":"😀"}])"));
  EXPECT_EQ(doc["appearance"]["fontSize"], 19);

  // a file that carries them anyway: counted as skipped, the local value stays
  auto contents = SettingsBackup::read(backup({{"zavo_t9/enabled", false}, {"no/such", 1},
                                               {"llm_rerank/max_candidates", 9}}));
  auto summary = SettingsBackup::apply(contents, a.path);
  EXPECT_EQ(summary.settings, 1);
  // The two skipped ones are the device-bound key and the unknown "no/such". Neither stops the
  // import of the third.
  EXPECT_EQ(summary.skippedSettings, 2);
  auto values = SettingsBridge::readValues(a.path);
  // The backup said false, so true here proves that the device-bound value was left alone.
  EXPECT_EQ(values.at("zavo_t9/enabled"), SettingValue::boolean(true));
  EXPECT_EQ(values.at("llm_rerank/max_candidates"), SettingValue::number(9));
}

TEST_F(BackupTest, ReadRefusesOtherFilesAndBoundsTheSize) {
  // A valid format with a wrong version, a version given as a string, and settings that are
  // missing or not an object are refused in the same way as text that is not JSON.
  struct Case {
    std::string bytes;
    BE::Kind kind;
  } bad[] = {
      {"not json", BE::Kind::invalid},
      {"[1]", BE::Kind::invalid},
      {R"({"format":"other"})", BE::Kind::invalid},
      {R"({"format":"zavo-settings","version":2,"settings":{}})", BE::Kind::invalid},
      {R"({"format":"zavo-settings","version":"1","settings":{}})", BE::Kind::invalid},
      {R"({"format":"zavo-settings","version":1,"settings":[]})", BE::Kind::invalid},
      {R"({"format":"zavo-settings","version":1})", BE::Kind::invalid},
  };
  for (const auto& c : bad) {
    try {
      SettingsBackup::read(c.bytes);
      // Reached only when read() did not throw.
      ADD_FAILURE() << c.bytes;
    } catch (const BE& e) {
      EXPECT_EQ(e.kind(), c.kind) << c.bytes;
      EXPECT_EQ(e.description(), "无法读取这份 Zavo 设置备份");
    }
  }
  std::string doc = backup(json::object());
  // Pads a valid document to the limit: for n bytes, n - 1 without the last brace, plus kLimit - n
  // spaces, plus the brace, gives kLimit. Spaces are allowed there, so the text stays valid JSON.
  std::string exact = doc.substr(0, doc.size() - 1) + std::string(kLimit - doc.size(), ' ') + "}";
  ASSERT_EQ(exact.size(), kLimit);
  EXPECT_NO_THROW(SettingsBackup::read(exact));
  try {
    // One more space is still valid JSON, so only the size can be the reason for refusing it. The
    // limit itself is allowed.
    SettingsBackup::read(exact + " ");
    ADD_FAILURE();
  } catch (const BE& e) {
    EXPECT_EQ(e.kind(), BE::Kind::tooLarge);
    EXPECT_EQ(e.description(), "备份文件过大");
  }

  // values of other types are dropped without being counted; 1.0 is version 1
  auto c = SettingsBackup::read(
      R"({"format":"zavo-settings","version":1.0,"settings":{"a":null,"b":[1],"c":{},"d":true,"e":2,"f":"x"},
          "candidate_mapping":[{"key":"Ni Hao","candidates":"a  b"},{"key":"x\ty","candidates":"c"},{"key":1}]})");
  // Of the six values null, the array and the object are dropped, which leaves d, e and f.
  EXPECT_EQ(c.settings.size(), 3u);
  EXPECT_EQ(c.settings.at("d"), SettingValue::boolean(true));
  EXPECT_EQ(c.settings.at("e"), SettingValue::number(2));
  ASSERT_TRUE(c.mapping);
  // The key with a tab and the key that is a number are left out, and the good entry beside them
  // is kept.
  ASSERT_EQ(c.mapping->size(), 1u);
  // Entries are normalized on reading: "Ni Hao" loses its capitals and its space, and the double
  // space between candidates becomes one.
  EXPECT_EQ((*c.mapping)[0].key, "nihao");
  EXPECT_EQ((*c.mapping)[0].candidates, "a b");
  // A missing platform is no error; it is kept as an empty string, which matters only for the
  // appearance.
  EXPECT_EQ(c.platform, "");
  // A list in which nothing is an entry counts as no mapping at all. Taken as an empty list, it
  // would wipe the user's own entries on import.
  EXPECT_FALSE(SettingsBackup::read(backup({}, {{"candidate_mapping", {1, 2}}})).mapping);
}

TEST_F(BackupTest, MappingAbsentKeepsEmptyReplaces) {
  writeText(a / "emoji_custom.txt", "a\tb\n");
  auto summary = SettingsBackup::apply(SettingsBackup::read(backup({})), a.path);
  // No value at all, as opposed to the 0 below: the backup had no mapping, so the file is not
  // touched.
  EXPECT_FALSE(summary.mapping);
  EXPECT_EQ(SettingsBridge::loadEmojiEntries(a.path).size(), 1u);
  summary = SettingsBackup::apply(SettingsBackup::read(backup({}, {{"candidate_mapping", json::array()}})), a.path);
  // An empty list is a mapping too. It replaces what was there, and the count of 0 says that it
  // was applied.
  EXPECT_EQ(summary.mapping, 0);
  EXPECT_TRUE(SettingsBridge::loadEmojiEntries(a.path).empty());
}

// Mapping keys the line format could lose: each one the import counts reads back byte for
// byte; one the file cannot hold is named in the message instead of counted.
TEST_F(BackupTest, MappingKeysComeBackWholeOrAreNamed) {
  // kept says whether the key can be stored. Rows that give no candidates use the default.
  struct Row {
    const char* name;
    std::string key;
    bool kept;
    std::string candidates = "候选";
  };
  // The file has one entry to a line with a tab after the key, so tabs and line breaks cannot be
  // part of a key, while the Unicode separators can. A byte order mark is refused at the start of
  // a key but kept in candidates.
  const Row rows[] = {
      {"byte order mark first", "\ufeffab", false},
      {"byte order mark only", "\ufeff", false},
      {"candidates led by a byte order mark", "bom", true, "\ufeff基"},
      {"line separator", "a\u2028b", true},
      {"paragraph separator", "a\u2029b", true},
      {"next line", "a\u0085b", true},
      {"starts like a comment", "#tag", true},
      {"escape before a comment sign", "\\#tag", true},
      {"two escapes", "\\\\#x", true},
      {"escape alone", "\\o/", true},
      {"hash inside", "c#", true},
      {"vertical tab", "a\vb", false},
      {"form feed", "a\fb", false},
      {"tab", "a\tb", false},
      {"line feed", "a\nb", false},
  };
  json mapping = json::array();
  std::vector<std::string> kept, refused;
  for (const auto& row : rows) {
    // All rows go into one import, so a refused key must not harm its neighbours, and the order of
    // both lists can be checked.
    mapping.push_back({{"key", row.key}, {"candidates", row.candidates}});
    (row.kept ? kept : refused).push_back(row.key);
  }
  const auto summary =
      SettingsBackup::apply(SettingsBackup::read(backup({}, {{"candidate_mapping", mapping}})), a.path);
  EXPECT_EQ(summary.mapping, static_cast<long long>(kept.size()));
  // Refused keys are reported exactly as they were in the backup, in its order.
  EXPECT_EQ(summary.refusedMappingKeys, refused);
  std::vector<std::string> back;
  for (const auto& entry : SettingsBridge::loadEmojiEntries(a.path)) {
    back.push_back(entry.key);
    EXPECT_EQ(entry.candidates, entry.key == "bom" ? "\ufeff基" : "候选") << entry.key;
  }
  // Compares the keys themselves and not just their number, so a key that came back altered, or
  // two that became one, would show.
  EXPECT_EQ(back, kept);
  const std::string message = SettingsBackup::successMessage(summary, "linux");
  EXPECT_EQ(message, "已导入设置，6 个候选映射无法保存，未导入：“\\ufeffab”、“\\ufeff”、“a\\u000bb”、“a\\u000cb”、“a\\u0009b”、“a\\u000ab”");
  // Ordinary keys are written as they were; only comment-like ones gain a "\\".
  const std::string file = readText(a / "emoji_custom.txt");
  // Searching from the line break before the key to the tab after it matches the whole key, not
  // the end of a longer one.
  EXPECT_NE(file.find("\nc#\t候选\n"), std::string::npos);
  EXPECT_NE(file.find("\n\\#tag\t候选\n"), std::string::npos);
  EXPECT_NE(file.find("\n\\o/\t候选\n"), std::string::npos);
  // A line starting with a bare "#" would be taken for a comment on the next load, and its entry
  // would be lost.
  EXPECT_EQ(file.find("\n#tag"), std::string::npos);
}

TEST_F(BackupTest, AppearanceMergesAndOtherPlatformsStayOut) {
  writeText(a / "appearance.json", R"({"fontSize": 19, "textColorHex": "#222222"})");
  // The backup names only fontSize, so the import has to merge it into the existing file instead
  // of replacing the file.
  auto summary = SettingsBackup::apply(
      SettingsBackup::read(backup({}, {{"appearance", {{"fontSize", 23}}}})), a.path);
  EXPECT_TRUE(summary.appearance);
  json now = json::parse(readText(a / "appearance.json"));
  EXPECT_EQ(now["fontSize"], 23);
  EXPECT_EQ(now["textColorHex"], "#222222");  // the rest keeps its values

  // Appearance is taken from Linux and macOS backups only. Windows is named in the note, while an
  // empty or any other platform is called "其他平台".
  struct Case {
    const char* platform;
    bool applies;
    const char* note;
  } cases[] = {{"linux", true, ""},
               {"macos", true, ""},
               {"windows", false, "。外观来自 Windows，未导入"},
               {"", false, "。外观来自其他平台，未导入"},
               {"android", false, "。外观来自其他平台，未导入"}};
  for (const auto& c : cases) {
    auto contents = SettingsBackup::read(
        backup({}, {{"platform", c.platform}, {"appearance", {{"fontSize", 11}}}}));
    // Written anew in each round, so that 19 afterwards means this import left the file alone and
    // not that an earlier one did.
    writeText(a / "appearance.json", R"({"fontSize": 19})");
    auto s = SettingsBackup::apply(contents, a.path);
    EXPECT_EQ(s.appearance, c.applies) << c.platform;
    EXPECT_EQ(s.appearanceFromOtherPlatform, !c.applies);
    EXPECT_EQ(json::parse(readText(a / "appearance.json"))["fontSize"], c.applies ? 11 : 19);
    // Leaving the appearance out is not a failure: the message still reports success and adds the
    // reason.
    EXPECT_EQ(SettingsBackup::successMessage(s, contents.platform), std::string("已导入设置") + c.note);
  }
}

TEST_F(BackupTest, SpellingRulesBeforeAndAfter) {
  SettingsBridge::writeChanges(a.path, {{"llm_rerank/unified/fp", SettingValue::boolean(true)}});
  // The same backup is applied twice. The flag compares the rules before and after, so the second
  // import, which sets nl to the value it already has, reports no change.
  auto s = SettingsBackup::apply(SettingsBackup::read(backup({{"zavo_fuzzy/nl", true}})), a.path);
  EXPECT_TRUE(s.fuzzyRulesChanged);
  s = SettingsBackup::apply(SettingsBackup::read(backup({{"zavo_fuzzy/nl", true}})), a.path);
  EXPECT_FALSE(s.fuzzyRulesChanged);
  // raw preedit counts only with a double-pinyin scheme
  s = SettingsBackup::apply(SettingsBackup::read(backup({{"zavo_shuangpin/raw_preedit", true}})), a.path);
  EXPECT_FALSE(s.fuzzyRulesChanged);
  // raw_preedit is still on from the import before; it had no effect on the rules until a scheme
  // was chosen here.
  s = SettingsBackup::apply(SettingsBackup::read(backup({{"zavo_shuangpin/scheme", 1}})), a.path);
  EXPECT_TRUE(s.fuzzyRulesChanged);
}

// Answers the store's dialogs without showing them and checks the wording they are given. A path
// left empty stands for a file dialog that was closed without a choice.
class ScriptedDialogs final : public SettingsDialogs {
 public:
  std::optional<fs::path> save, open;
  // The index of the chosen button: 0 is "导入", 1 is "取消".
  int answer = 0;
  int alerts = 0;
  std::optional<fs::path> chooseSaveLocation(const std::string& name) override {
    EXPECT_EQ(name, "zavo-settings.json");
    return save;
  }
  std::optional<fs::path> chooseOpenLocation() override { return open; }
  int alert(const std::string& message, const std::string& informative,
            const std::vector<std::string>& buttons) override {
    ++alerts;
    EXPECT_EQ(message, "导入设置");
    EXPECT_EQ(informative, "将覆盖本机的设置、候选映射和外观。");
    EXPECT_EQ(buttons, (std::vector<std::string>{"导入", "取消"}));
    return answer;
  }
};

TEST_F(BackupTest, StoreImportReportsSkipsAndAnnounces) {
  // Shared with the store, so the test can change paths and answers between calls after the store
  // has been built.
  auto dialogs = std::make_shared<ScriptedDialogs>();
  StoreServices services;
  services.dialogs = dialogs;
  SettingsBridge::writeChanges(b.path, {{"llm_rerank/unified/fp", SettingValue::boolean(true)}});
  SettingsStore store(b.path, b / "rime", SettingsStore::standardFeatureChange(), services);

  writeText(a / "in.json", backup({{"no/such", 1}, {"zavo_fuzzy/rl", true}},
                                  {{"appearance", {{"fontSize", 21}}}, {"candidate_mapping", {{{"key", "a"}, {"candidates", "b"}}}}}));
  dialogs->open = a / "in.json";
  dialogs->answer = 1;  // cancelled: nothing changes
  store.importSettings();
  // The file was chosen and readable, so only the cancelled question can have kept the value at
  // false.
  EXPECT_EQ(SettingsBridge::readValues(b.path).at("zavo_fuzzy/rl"), SettingValue::boolean(false));

  // Starts after the cancelled import, so what it records belongs to the import that follows.
  BusRecorder bus({SettingsBridge::deployNotification, SettingsBridge::settingsChangedNotification,
                   kAppearanceChangedNotification});
  dialogs->answer = 0;
  int reloads = store.skinPreviewReloads();
  store.importSettings();
  // "no/such" is the one skipped item. The import still counts as a success, with the style to
  // match.
  EXPECT_EQ(AppToast::shared().current(), "已导入设置，1 项本版本不支持，已跳过");
  EXPECT_EQ(AppToast::shared().currentStyle(), AppToast::Style::success);
  // Read from the running store, not from disk: after an import it must show the new settings,
  // entries and appearance without being built again.
  EXPECT_EQ(store.value(*store.field("zavo_fuzzy/rl")), SettingValue::boolean(true));
  EXPECT_EQ(store.emojiEntries().size(), 1u);
  EXPECT_EQ(store.draft().value()["fontSize"], 21);
  EXPECT_EQ(store.statusInfo().emojiCount, 1);
  EXPECT_EQ(store.skinPreviewReloads(), reloads + 1);
  auto got = bus.wait(2);
  // A changed spelling rule needs a deploy, and the deploy notice says so.
  // settingsChangedNotification is listened for as well, and is not expected beside it.
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                     {kAppearanceChangedNotification, ""},
                     {SettingsBridge::deployNotification, R"({"fuzzyPairsChanged":true})"}}));

  // unreadable, oversized and foreign files
  struct Case {
    std::string bytes;
    const char* toast;
  } cases[] = {{std::string(kLimit + 10, ' '), "备份文件过大"},
               {R"({"format":"other"})", "无法读取这份 Zavo 设置备份"}};
  // The first file is too large and also not JSON; the message about the size shows that the size
  // is checked first.
  for (const auto& c : cases) {
    writeText(a / "bad.json", c.bytes);
    dialogs->open = a / "bad.json";
    store.importSettings();
    EXPECT_EQ(AppToast::shared().current(), c.toast);
    EXPECT_EQ(AppToast::shared().currentStyle(), AppToast::Style::error);
  }
  dialogs->open = a / "missing.json";
  store.importSettings();
  // A file that cannot be opened gets the same message as one that is not a backup.
  EXPECT_EQ(AppToast::shared().current(), "无法读取这份 Zavo 设置备份");

  // export, and a failed write
  dialogs->save = a / "out.json";
  store.exportSettings();
  EXPECT_EQ(AppToast::shared().current(), "已导出设置");
  // The exported value is the one imported above, so the whole way from file to store and back to
  // file is covered.
  EXPECT_EQ(json::parse(readText(a / "out.json"))["settings"]["zavo_fuzzy/rl"], true);
  dialogs->save = a / "no" / "such" / "dir" / "out.json";
  store.exportSettings();
  // Only the start is compared, since the reason after the colon comes from the failed write and
  // its wording can vary.
  EXPECT_EQ(AppToast::shared().current()->rfind("无法导出设置：", 0), 0u);
}

// A store starting after an appearance save was killed removes its temporary, but not one a
// save still writes, nor an older version's a moment old (it held no lock to tell).
TEST_F(BackupTest, StartRemovesOnlyDeadAppearanceTemporaries) {
  // The first two have the name form whose writers hold a lock while they write; the third has the
  // older form, without one.
  const fs::path dead = a / "appearance.json.tmp.99999999.0", live = a / "appearance.json.tmp.99999999.1",
                 older = a / ".appearance.json.Ab12Cd";
  for (const auto& p : {dead, live, older}) writeText(p, "{");
  const int held = ::open(live.c_str(), O_RDONLY | O_CLOEXEC);
  // A flock belongs to the open file description, so a lock taken here also stops a second open in
  // the same process. That lets the test play the other writer.
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  SettingsBackup::recoverImport(a.path);
  EXPECT_FALSE(fs::exists(dead));
  EXPECT_TRUE(fs::exists(live));
  // Nobody holds this file, but it was written a moment ago, so its age is what keeps it.
  EXPECT_TRUE(fs::exists(older));
  ::close(held);
}

// A holder that never lets go (stopped in a debugger, a frozen group) holds no writer for good:
// a shared writer goes on after its wait, an exclusive one says so; a FIFO at the lock's name
// holds nobody.
TEST_F(BackupTest, AFolderLockHeldForGoodIsWaitedForWithinABound) {
  using std::chrono::milliseconds;
  const fs::path lock = a / ".zavo_themes.lock";
  writeText(lock, "");
  // This descriptor plays the holder that never lets go; the locks below open the file for
  // themselves and so conflict with it.
  const int stopped = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(stopped, LOCK_EX), 0);
  const auto start = std::chrono::steady_clock::now();
  { FolderLock shared(lock, FolderLock::Mode::shared, milliseconds(300)); }
  // An exclusive writer must not go on without the lock, so after its 300 ms it throws, while the
  // shared one above has simply carried on.
  EXPECT_THROW(FolderLock(lock, FolderLock::Mode::exclusive, milliseconds(300)), FileError);
  // The two waits add up to about 600 ms. The bound is far higher so that a slow machine does not
  // fail the test, while a wait without end still would.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
  ::close(stopped);
  {
    FolderLock held(lock, FolderLock::Mode::shared, milliseconds(300));
    // tryExclusive does not wait: an empty result means that someone holds the lock, here the
    // shared one above. Once that leaves its scope, the same call succeeds.
    EXPECT_FALSE(FolderLock::tryExclusive(lock).has_value());
  }
  EXPECT_TRUE(FolderLock::tryExclusive(lock).has_value());

  // A FIFO with a writer held open: taken as the lock, it would hold whoever reads it. Set
  // aside, and a lock file made in its place.
  const fs::path fifo = b / ".zavo_themes.lock";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  // On Linux, opening a FIFO for reading and writing does not wait for another side, whereas
  // opening it for writing alone would block until a reader came.
  const int writer = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  {
    FolderLock shared(fifo, FolderLock::Mode::shared);
    // Shows that the shared lock is really held on the new file and was not just skipped because
    // of the FIFO.
    EXPECT_FALSE(FolderLock::tryExclusive(fifo).has_value());
  }
  EXPECT_TRUE(FolderLock::tryExclusive(fifo).has_value());
  struct stat st;
  // lstat does not follow links, so a link to a regular file would not pass for the lock file.
  EXPECT_TRUE(::lstat(fifo.c_str(), &st) == 0 && S_ISREG(st.st_mode));
  // The FIFO is renamed and not deleted, so whatever uses it keeps it.
  EXPECT_TRUE(::lstat((fifo.string() + ".aside").c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
  ::close(writer);
}

TEST_F(BackupTest, TheToolMovesABackupBetweenUserFolders) {
  // Runs the tool as a process of its own and returns its exit code and standard output. The
  // folder is put in front first and the option second, so the arguments start with "--user-dir",
  // then the folder.
  auto run = [](const fs::path& dir, QStringList args) {
    QProcess p;
    args.prepend(QString::fromStdString(dir.string()));
    args.prepend(QStringLiteral("--user-dir"));
    p.start(QStringLiteral(ZAVO_SETTINGS_TOOL), args);
    p.waitForFinished(60000);
    return std::pair{p.exitCode(), p.readAllStandardOutput().toStdString()};
  };
  // The arguments are a chain of commands carried out in turn by one process: change and save a
  // setting, an entry and the font size, then export them all.
  auto [code, out] = run(a.path, {"set", "llm_rerank/max_candidates", "12", "save", "emoji-add",
                                  "xi'an", "🏯", "emoji-save", "appearance-set", "fontSize", "22",
                                  "export", QString::fromStdString((a / "b.json").string())});
  EXPECT_EQ(code, 0) << out;
  EXPECT_NE(out.find("toast[success]: 已保存，立即生效"), std::string::npos) << out;
  EXPECT_NE(out.find("toast[success]: 已导出设置"), std::string::npos) << out;
  // The second folder starts empty, so the values printed after the import can only have come from
  // the backup.
  std::tie(code, out) = run(b.path, {"import", QString::fromStdString((a / "b.json").string()),
                                     "get", "llm_rerank/max_candidates", "emoji"});
  EXPECT_EQ(code, 0) << out;
  EXPECT_NE(out.find("toast[success]: 已导入设置"), std::string::npos) << out;
  EXPECT_NE(out.find("llm_rerank/max_candidates=12"), std::string::npos) << out;
  // The key was added as "xi'an" and is stored without the apostrophe.
  EXPECT_NE(out.find("xian\t🏯"), std::string::npos) << out;
  EXPECT_EQ(json::parse(readText(b / "appearance.json"))["fontSize"], 22);
  std::tie(code, out) = run(b.path, {"set", "foo", "1"});
  // An unknown setting makes the whole run fail, and the message goes to standard output, where
  // run() collects it.
  EXPECT_NE(code, 0);
  EXPECT_NE(out.find("未知设置：foo"), std::string::npos) << out;
}

}  // namespace
}  // namespace zavo::settings
