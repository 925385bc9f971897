// The settings store over the real core: drafts and immediate fields, numbers, gating,
// notifications, shortcuts, the mapping page, status actions and the appearance draft.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QElapsedTimer>

#include "platform/runtime/test_loop.h"
#include "settings/store/settings_store.h"
#include "settings/tests/support.h"

namespace zavo::settings {
namespace {

namespace fs = std::filesystem;
using test::BusRecorder;
using test::readText;
using test::TempDir;
using test::writeText;
using Names = std::vector<std::pair<std::string, std::string>>;

// Held as std::string so they fit both the recorder's list of names and the pairs of name and
// payload that the tests compare. An empty second member of such a pair means the notification
// carried no payload.
const std::string kSettingsChanged = SettingsBridge::settingsChangedNotification;
const std::string kDeploy = SettingsBridge::deployNotification;
const std::string kSync = SettingsBridge::syncNotification;

// The folder and the loop are new for each test, so no test sees another's files or pending saves.
// A store is a local of the test body and is therefore destroyed before TearDown takes the loop
// away.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::application<QCoreApplication>();
    test::useRealCore();
    // Set before any store is made, because the delayed appearance saves run on this loop. The
    // tests then decide how much time passes by advancing it.
    platform::set_main_loop(&loop);
    // what an earlier test's windows saved is not news to this one's
    test::settleNotices(kAppearanceChangedNotification);
  }
  // The loop is a member of the fixture and dies right after this. Without the reset, the global
  // pointer would refer to a destroyed object until the next SetUp.
  void TearDown() override { platform::set_main_loop(nullptr); }
  // Calling this twice in one test gives two stores on the same folder, which is how the tests
  // stand in for two open windows.
  std::unique_ptr<SettingsStore> make(StoreServices services = {}) {
    return std::make_unique<SettingsStore>(dir.path, dir / "rime", SettingsStore::standardFeatureChange(),
                                           services);
  }
  // Returns a copy, so callers may alter limits or keys without touching the store, and a copy
  // outlives changes to the store's field list. A caller's const reference keeps the returned
  // temporary alive. A missing key fails the test but does not stop it: the default field comes
  // back so that nothing dereferences null.
  SettingField field(SettingsStore& s, const std::string& key) {
    const SettingField* f = s.field(key);
    EXPECT_NE(f, nullptr) << key;
    return f ? *f : SettingField{};
  }
  TempDir dir;
  platform::TestLoop loop;
};

TEST_F(StoreTest, NumbersAreClampedAndRounded) {
  auto store = make();
  ASSERT_TRUE(store->errorText() == std::nullopt) << *store->errorText();
  SettingField f = field(*store, "zavo_ai/fuzzy_penalty");  // float 0..10, draft
  SettingField i = field(*store, "llm_rerank/max_candidates");  // int 2..20
  // This copy keeps the key of f but has no upper limit, so 50 stays 50 where f would give 10. The
  // limits are thus taken from the field passed in, not looked up again by key.
  SettingField one_sided = f;
  one_sided.max.reset();
  SettingField unbounded_int = i;
  unbounded_int.min.reset(), unbounded_int.max.reset();
  // Fractions keep six decimals: 3.14159265 becomes 3.141593. Integer fields round halves away
  // from zero, so 2.5 gives 3 and -2.5 gives -3, where rounding to even would give 2 and -2.
  // Limits still apply: 1 rises to the minimum 2, and 19.5 rounds to 20, the maximum.
  struct Case {
    const SettingField* field;
    double in, out;
  } cases[] = {{&f, 3.14159265, 3.141593}, {&f, 50, 10},          {&f, -1, 0},
               {&i, 2.5, 3},               {&i, 1, 2},            {&unbounded_int, -2.5, -3},
               {&unbounded_int, 2.5, 3},   {&one_sided, 50, 50},  {&i, 19.5, 20}};
  for (const auto& c : cases) {
    store->setNumber(*c.field, c.in);
    EXPECT_EQ(store->value(*c.field), SettingValue::number(c.out)) << c.in;
  }
  // NaN and infinity never reach the values
  store->setNumber(f, 4);
  // The 4 set just before is what shows that these two calls are dropped. Had infinity been
  // clamped like any large number, the value would now be 10.
  store->setNumber(f, NAN);
  store->setNumber(f, INFINITY);
  EXPECT_EQ(store->value(f), SettingValue::number(4));
}

TEST_F(StoreTest, GatingFollowsTheMixedMode) {
  auto store = make();
  const SettingField& ambiguous = field(*store, "llm_rerank/mixed_ambiguous");
  const SettingField& mode = field(*store, "llm_rerank/mixed_mode");
  // The ambiguous field is open only when the mode is a number that comes to 2 as a whole number,
  // so 2.4 passes. The text "2" and the boolean true gate it: a value of another type is not
  // converted.
  struct Case {
    std::optional<SettingValue> mode;
    bool gated;
  } cases[] = {{SettingValue::number(2), false}, {SettingValue::number(2.4), false},
               {SettingValue::number(0), true},  {SettingValue::number(1), true},
               {SettingValue::number(3), true},  {SettingValue::string("2"), true},
               {SettingValue::boolean(true), true}};
  for (const auto& c : cases) {
    // Writing straight into the map gets past setValue and its bookkeeping, so the mode can hold a
    // text or a boolean without a draft or a save being involved.
    const_cast<std::map<std::string, SettingValue>&>(store->values())[mode.key] = *c.mode;
    EXPECT_EQ(store->isGated(ambiguous), c.gated) << c.mode->text();
  }
  EXPECT_FALSE(store->isGated(mode));
  // without a described mixed mode nothing is gated
  auto& fields = const_cast<std::vector<SettingField>&>(store->fields());
  // The last case left the mode at true, which gates, so the result below comes from the missing
  // field description and not from the value. The two fields fetched above are copies and survive
  // the erase.
  std::erase_if(fields, [](const auto& f) { return f.key == "llm_rerank/mixed_mode"; });
  SettingField copy = ambiguous;
  EXPECT_FALSE(store->isGated(copy));
}

TEST_F(StoreTest, DraftsSaveAndAnnounce) {
  BusRecorder bus({kSettingsChanged, kDeploy});
  auto store = make();
  const SettingField& f = field(*store, "zavo_ai/fuzzy_penalty");
  // A copy of the value as it was loaded, used below to return the field to exactly that state.
  SettingValue saved = store->value(f);

  // the value it already has: nothing at all
  store->setValue(saved, f);
  EXPECT_FALSE(store->isDirty());

  store->setNumber(f, 4.5);
  EXPECT_TRUE(store->isDirty());
  // Being dirty is judged by comparing with the saved value, not by whether an edit took place:
  // 4.5 makes the store dirty, and setting the old value again makes it clean without a save or a
  // reload.
  store->setValue(saved, f);  // back to the saved value
  EXPECT_FALSE(store->isDirty());

  // a save with no drafts still announces and confirms
  store->save();
  EXPECT_EQ(store->statusText(), "已保存，立即生效");
  EXPECT_EQ(AppToast::shared().current(), "已保存，立即生效");
  EXPECT_EQ(bus.wait(1), (Names{{kSettingsChanged, ""}}));

  store->setNumber(f, 4.5);
  EXPECT_FALSE(store->statusText());  // an edit clears the confirmation
  store->save();
  EXPECT_FALSE(store->isDirty());
  EXPECT_EQ(SettingsBridge::readValues(dir.path).at(f.key), SettingValue::number(4.5));

  // reset makes drafts of the defaults without writing
  store->resetToDefaults();
  // The file holds 4.5 from the save above, so going back to the default is itself a change not
  // yet saved. The reload then throws that draft away and brings 4.5 back.
  EXPECT_TRUE(store->isDirty());
  EXPECT_EQ(SettingsBridge::readValues(dir.path).at(f.key), SettingValue::number(4.5));
  store->reload();
  EXPECT_FALSE(store->isDirty());
  EXPECT_EQ(store->value(f), SettingValue::number(4.5));
}

TEST_F(StoreTest, ImmediateEditsKeepOtherDraftsAndRequestDeploysForSpellingRules) {
  BusRecorder bus({kSettingsChanged, kDeploy});
  auto store = make();
  const SettingField& draft = field(*store, "zavo_ai/fuzzy_penalty");
  // This draft stays open through all the immediate edits below. The read-back after such an edit
  // must refresh the clean fields only, or the 6 would be lost.
  store->setNumber(draft, 6);
  // another program changes a clean field meanwhile; the read-back brings it in
  SettingsBridge::writeChanges(dir.path, {{"llm_rerank/unified/alpha", SettingValue::number(1)}});

  store->setValue(SettingValue::boolean(true), field(*store, "zavo_fuzzy/nl"));  // fp off: no deploy
  EXPECT_EQ(store->value(draft), SettingValue::number(6));
  EXPECT_TRUE(store->isDirty());
  EXPECT_EQ(store->value(field(*store, "llm_rerank/unified/alpha")), SettingValue::number(1));
  EXPECT_EQ(SettingsBridge::readValues(dir.path).at("zavo_fuzzy/nl"), SettingValue::boolean(true));

  store->setValue(SettingValue::boolean(true), field(*store, "llm_rerank/unified/fp"));  // nl on
  store->setValue(SettingValue::boolean(true), field(*store, "zavo_shuangpin/raw_preedit"));  // scheme 0
  store->setNumber(field(*store, "zavo_shuangpin/scheme"), 1);
  store->setValue(SettingValue::boolean(false), field(*store, "zavo_shuangpin/raw_preedit"));
  // Five edits give five notices, so a deploy request takes the place of the plain change notice
  // and does not follow it. Turning on fp while nl is on asks for a deploy, and so does switching
  // raw_preedit off once scheme is 1. The same raw_preedit switch under scheme 0 sends only the
  // plain notice.
  EXPECT_EQ(bus.wait(5), (Names{{kSettingsChanged, ""},
                                {kDeploy, R"({"fuzzyPairsChanged":true})"},
                                {kSettingsChanged, ""},
                                {kSettingsChanged, ""},
                                {kDeploy, R"({"fuzzyPairsChanged":true})"}}));
  EXPECT_FALSE(store->featureErrorText());
}

TEST_F(StoreTest, FailuresLeaveTheValuesInForce) {
  auto store = make();
  const SettingField& f = field(*store, "zavo_fuzzy/nl");
  // Only the key differs from a real switch, so the edit still takes the immediate path and its
  // error appears in the feature error text, not in the one that save uses.
  SettingField unknown = f;
  unknown.key = "zavo_fuzzy/zz";
  store->setValue(SettingValue::boolean(true), unknown);
  EXPECT_EQ(store->featureErrorText(), "未知设置：zavo_fuzzy/zz");
  EXPECT_EQ(store->values().count("zavo_fuzzy/zz"), 0u);

  // a draft the core refuses: the save fails and the draft stays
  SettingField wrong = field(*store, "llm_rerank/max_candidates");
  // setValue does not check the type against the field, so a text is accepted as the draft of an
  // integer field. The refusal comes only when save hands it to the core.
  store->setValue(SettingValue::string("many"), wrong);
  store->save();
  ASSERT_TRUE(store->errorText());
  EXPECT_TRUE(store->isDirty());
  EXPECT_FALSE(store->statusText());
}

// A switch changed while another program held the settings was dropped, and the save after it
// said saved. It stays a change not yet saved, and the next save that can write saves it.
TEST_F(StoreTest, ASwitchChangedWhileTheSettingsAreHeldIsSavedByTheNextSave) {
  auto store = make();
  const SettingField& sw = field(*store, "zavo_fuzzy/nl");
  ASSERT_EQ(store->value(sw), SettingValue::boolean(false));
  // A flock lock belongs to the open file description, so a lock taken through this separate
  // descriptor shuts out the store even within one process. The lock is on the settings folder
  // itself. Closing the descriptor releases it, which is what lets the last save below go through.
  const int held = ::open(dir.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  store->setValue(SettingValue::boolean(true), sw);
  ASSERT_TRUE(store->featureErrorText());
  EXPECT_NE(store->featureErrorText()->find("另一个程序正占用设置"), std::string::npos) << *store->featureErrorText();
  // Unlike an unknown key, which is dropped, a switch that could not be written for lack of the
  // lock keeps its new value and counts as a draft.
  EXPECT_EQ(store->value(sw), SettingValue::boolean(true));
  EXPECT_TRUE(store->isDirty());
  store->save();
  EXPECT_TRUE(store->errorText());
  EXPECT_FALSE(store->statusText());
  EXPECT_TRUE(store->isDirty());
  ::close(held);
  store->save();
  EXPECT_EQ(store->statusText(), "已保存，立即生效");
  EXPECT_FALSE(store->isDirty());
  // The error came from the switch, not from a save, yet the save that finally writes the switch
  // clears it too.
  EXPECT_FALSE(store->featureErrorText());
  EXPECT_EQ(SettingsBridge::readValues(dir.path).at(sw.key), SettingValue::boolean(true));
}

TEST_F(StoreTest, GroupsAndShortcuts) {
  auto store = make();
  auto drafts = store->grouped(false);
  auto immediate = store->grouped(true);
  ASSERT_FALSE(drafts.empty());
  for (const auto& [group, fields] : drafts) {
    // A field that does not say whether it is safe counts as a draft field, hence the
    // value_or(false).
    for (const auto& f : fields) EXPECT_FALSE(f.safe.value_or(false)) << f.key;
  }
  for (const auto& [group, fields] : immediate) {
    for (const auto& f : fields) {
      EXPECT_TRUE(f.safe.value_or(false));
      // Shortcut fields stay out of the immediate groups. They are read and written through the
      // shortcut methods tried below.
      EXPECT_NE(f.type, SettingFieldType::key);
    }
  }

  BusRecorder bus({kSettingsChanged});
  const std::string key = "key_binder/drop_cand";
  // The second argument is only a fallback. Here the field has a text of its own, so "x" is not
  // used, while a key without a field returns the fallback for both the value and the default.
  EXPECT_EQ(store->shortcutValue(key, "x"), "Control+d");
  EXPECT_EQ(store->shortcutValue("key_binder/none", "fb"), "fb");
  EXPECT_EQ(store->shortcutDefault("key_binder/none", "fb"), "fb");
  store->saveShortcut(key, "Control+e");
  EXPECT_EQ(store->shortcutValue(key, "x"), "Control+e");
  // A shortcut is written at once and leaves no draft behind, so the store stays clean and one
  // change notice goes out.
  EXPECT_FALSE(store->isDirty());
  EXPECT_EQ(bus.wait(1).size(), 1u);
  store->saveShortcut("bogus/key", "Control+e");
  EXPECT_TRUE(store->shortcutErrorText());
  store->saveShortcut(key, "Control+f");
  EXPECT_FALSE(store->shortcutErrorText());  // cleared before the write
  // The save above left Control+f here, so the Control+d expected next can only come from the
  // field's default.
  const_cast<std::map<std::string, SettingValue>&>(store->values())[key] = SettingValue::string("");
  EXPECT_EQ(store->shortcutValue(key, "x"), "Control+d");  // an empty text shows the default
  auto& last = const_cast<std::vector<SettingField>&>(store->fields()).back();
  last.defaultValue = SettingValue::number(0);  // no text default: the view's fallback
  EXPECT_EQ(store->shortcutDefault(last.key, "fb"), "fb");
}

TEST_F(StoreTest, MappingEditsAndChangesMadeElsewhere) {
  // Written before the store is made, since the store loads the mapping while it is constructed.
  // Each line is a key, a tab and the candidates.
  writeText(dir / "emoji_custom.txt", "a\tb\n");
  auto store = make();
  ASSERT_EQ(store->emojiEntries().size(), 1u);
  auto rows = store->emojiEntries();
  SettingsBridge::EmojiEntry row;
  // The key has capitals and a space on purpose: saving turns "Ni Hao" into "nihao", and the rows
  // are then read back in that form.
  row.key = "Ni Hao", row.candidates = "😀  😄";
  rows.push_back(row);
  store->setEmojiEntries(rows);
  store->saveEmoji();
  EXPECT_EQ(store->emojiStatusText(), "已保存 2 条映射，几秒内生效");
  EXPECT_EQ(AppToast::shared().current(), "已保存 2 条映射，几秒内生效");
  EXPECT_FALSE(store->emojiDirty());
  ASSERT_EQ(store->emojiEntries().size(), 2u);
  EXPECT_EQ(store->emojiEntries()[1].key, "nihao");  // from the file now
  // Reading the rows back gives them new ids, so an id taken before a save no longer finds its
  // row. The removal below therefore asks for the id again.
  EXPECT_NE(store->emojiEntries()[1].id, row.id);
  EXPECT_EQ(store->statusInfo().emojiCount, 2);

  store->removeEmojiRow(store->emojiEntries()[0].id);
  EXPECT_TRUE(store->emojiDirty());
  EXPECT_EQ(SettingsBridge::loadEmojiEntries(dir.path).size(), 2u);  // not written yet

  // device sync adds a row meanwhile: the save is refused and the edits stay
  writeText(dir / "emoji_custom.txt", "a\tb\nnihao\t😀 😄\nc\td\n");
  store->saveEmoji();
  EXPECT_EQ(store->emojiErrorText(),
            "候选映射已在其他地方更新。请先保留本次修改，再从更多操作中重新读取。");
  EXPECT_TRUE(store->emojiDirty());
  EXPECT_EQ(store->emojiEntries().size(), 1u);
  EXPECT_EQ(SettingsBridge::loadEmojiEntries(dir.path).size(), 3u);
  // even edits equal to the new file are refused until a reload
  store->setEmojiEntries(SettingsBridge::loadEmojiEntries(dir.path));
  store->saveEmoji();
  EXPECT_TRUE(store->emojiErrorText());
  store->reloadEmoji();
  EXPECT_FALSE(store->emojiErrorText());
  EXPECT_EQ(store->emojiEntries().size(), 3u);

  auto bad = store->emojiEntries();
  // Candidates made of blanks alone count as empty. The save is refused as a whole and the rows
  // remain unsaved edits.
  bad[0].candidates = " ";
  store->setEmojiEntries(bad);
  store->saveEmoji();
  EXPECT_EQ(store->emojiErrorText(), "每一行都要有键和候选，且不能含 Tab 或换行");
  EXPECT_TRUE(store->emojiDirty());
}

// Stands in for the real migrator without touching any files. It returns whatever report the test
// put in last and counts the inspections. The test keeps its own shared pointer, so it can change
// the report between runs of the same store.
class ScriptedMigrator final : public SquirrelMigrator {
 public:
  SquirrelMigrationReport report;
  int inspections = 0;
  SquirrelInspection inspect(const fs::path&, const fs::path&) override {
    ++inspections;
    return {};
  }
  SquirrelMigrationReport migrate(const fs::path&, const fs::path&,
                                  const SquirrelMigrationOptions&) override {
    return report;
  }
};

TEST_F(StoreTest, MigrationRequestsADeployOnlyWhenEverythingMoved) {
  auto migrator = std::make_shared<ScriptedMigrator>();
  StoreServices services;
  services.migrator = migrator;
  auto store = make(services);
  BusRecorder bus({kDeploy, kSync});
  // A deploy is requested only if the first list has entries and the other two are empty. Two
  // entries beside one error give none, and neither does an entry in the second list alone.
  struct Case {
    SquirrelMigrationReport report;
    size_t deploys;
  } cases[] = {{{{"词库", "习惯"}, {}, {"模型：无法链接"}}, 0},
               {{{}, {"词库"}, {}}, 0},
               {{{"词库"}, {}, {}}, 1}};
  // Read after the store is made, so that inspections done during construction are not counted as
  // part of a run.
  int inspections = migrator->inspections;
  for (const auto& c : cases) {
    migrator->report = c.report;
    store->runMigration();
    // The recorder is shared by all the cases and its notices add up. The comparison holds because
    // the one case with a deploy comes last; a case added after it would have to count that deploy
    // as well.
    EXPECT_EQ(bus.wait(c.deploys).size(), c.deploys);
    ASSERT_TRUE(store->migrationReport());
    EXPECT_EQ(store->migrationReport()->errors, c.report.errors);
    EXPECT_EQ(migrator->inspections, ++inspections);  // inspection refreshed either way
  }
}

TEST_F(StoreTest, StatusActionsConfirmEvenWithNoInputMethodRunning) {
  auto store = make();
  BusRecorder bus({kDeploy, kSync});
  store->triggerDeployFromStatus();
  EXPECT_EQ(AppToast::shared().current(), "已通知输入法重新部署");
  EXPECT_EQ(AppToast::shared().currentStyle(), AppToast::Style::success);
  store->triggerSyncFromStatus();
  EXPECT_EQ(AppToast::shared().current(), "已通知输入法同步用户数据");
  // These requests carry no payload, unlike the deploys that follow a change of spelling rules.
  EXPECT_EQ(bus.wait(2), (Names{{kDeploy, ""}, {kSync, ""}}));
}

// With neither folder or with both, the ibus one is chosen; with one, the one that exists. The
// user dictionary outranks this order, so fcitx5 wins at the end although both folders are there.
// Both paths are built from the XDG variables, which point into the temporary folder.
TEST(StoreRimeDir, TheFolderHoldingTheUserDictionaryWins) {
  TempDir home;
  setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  fs::path ibus = home / "config" / "ibus" / "rime";
  fs::path fcitx = home / "data" / "fcitx5" / "rime";
  EXPECT_EQ(defaultRimeDir(), ibus);  // nothing there
  fs::create_directories(fcitx);
  EXPECT_EQ(defaultRimeDir(), fcitx);  // the one that exists
  fs::create_directories(ibus);
  EXPECT_EQ(defaultRimeDir(), ibus);
  writeText(fcitx / "rime_ice.userdb", "");
  EXPECT_EQ(defaultRimeDir(), fcitx);
  EXPECT_EQ(defaultUserDataDir(), home / "data" / "Zavo");
}

// ---- appearance draft

TEST_F(StoreTest, ABurstOfEditsSavesOnceAfterTheLast) {
  BusRecorder bus({kAppearanceChangedNotification});
  auto store = make();
  // The edits fall at 0, 10 and so on to 90 ms, and the loop ends at 100. Each one restarts the 80
  // ms wait; otherwise the first save would already happen at 80. Advancing 69 reaches 169, one
  // short of the due time of 170. The last edit sets 12 + 9 = 21.
  for (int i = 0; i < 10; ++i) {
    auto v = store->draft().value();
    v["fontSize"] = 12 + i;
    store->draft().setValue(v);
    store->scheduleAppearanceSave();
    loop.advance(platform::Millis(10));
  }
  EXPECT_FALSE(fs::exists(dir / "appearance.json"));
  loop.advance(platform::Millis(69));
  EXPECT_FALSE(fs::exists(dir / "appearance.json"));
  loop.advance(platform::Millis(1));  // 80 ms after the last edit
  ASSERT_TRUE(fs::exists(dir / "appearance.json"));
  EXPECT_EQ(nlohmann::json::parse(readText(dir / "appearance.json"))["fontSize"], 21);
  loop.run_until_idle();
  EXPECT_EQ(bus.wait(1).size(), 1u);

  // an immediate save cancels a pending one
  store->scheduleAppearanceSave();
  store->saveAppearanceImmediately();
  loop.run_until_idle();
  // The recorder counts from its creation, so each step expects one notice more than the step
  // before. A pending save that had not been cancelled would have run in the idle call and made
  // this three.
  EXPECT_EQ(bus.wait(2).size(), 2u);
  // a pending save runs at quit, and not again afterwards
  store->scheduleAppearanceSave();
  store->flushPendingAppearanceSave();
  EXPECT_EQ(bus.wait(3).size(), 3u);
  loop.run_until_idle();
  // Asking for a fourth notice gives an unwanted one the chance to arrive. That none comes shows
  // the flush also took the pending save off the loop.
  EXPECT_EQ(bus.wait(4).size(), 3u);
  // the store gone, a delayed save does nothing
  store->scheduleAppearanceSave();
  store.reset();
  loop.run_until_idle();
  EXPECT_EQ(bus.wait(4).size(), 3u);
}

TEST_F(StoreTest, AnEqualDraftNotifiesNoObserver) {
  auto store = make();
  int notified = 0;
  QObject::connect(&store->draft(), &AppearanceDraft::changed, [&] { ++notified; });
  // The comparison is by value: this is an equal document, not the same object, and still no
  // signal is sent.
  store->draft().setValue(store->draft().value());
  EXPECT_EQ(notified, 0);
  auto v = store->draft().value();
  v["fontSize"] = 20;
  store->draft().setValue(v);
  EXPECT_EQ(notified, 1);
}

TEST_F(StoreTest, DecorationsOnAndOffRestoreThePlainStyle) {
  writeText(dir / "appearance.json", R"({"fontSize": 20, "textColorHex": "#111111"})");
  auto store = make();
  // A copy, as the draft itself changes below and is later compared with this plain style.
  const nlohmann::json before = store->draft().value();
  int reloads = store->skinPreviewReloads();

  store->setDecorationsEnabled(false);  // the current mode: nothing but the preview
  EXPECT_EQ(store->draft().value(), before);
  EXPECT_FALSE(store->hasPendingAppearanceSave());
  EXPECT_EQ(store->skinPreviewReloads(), ++reloads);

  store->setDecorationsEnabled(true);
  EXPECT_TRUE(store->draft().value()["decorationsEnabled"].get<bool>());
  EXPECT_TRUE(store->hasPendingAppearanceSave());
  auto decorated = store->draft().value();
  // Each mode has its own basic style, and the one not in use waits under otherBasicStyle.
  // Switching exchanges them: off brings back 20 and stores 25, and on again makes 25 current.
  decorated["fontSize"] = 25;  // a style of its own while decorated
  store->draft().setValue(decorated);
  store->setDecorationsEnabled(false);
  auto plain = store->draft().value();
  EXPECT_EQ(plain["fontSize"], before["fontSize"]);
  EXPECT_EQ(plain["textColorHex"], before["textColorHex"]);
  EXPECT_EQ(plain["otherBasicStyle"]["fontSize"], 25);
  store->setDecorationsEnabled(true);
  EXPECT_EQ(store->draft().value()["fontSize"], 25);
  // The preview reloads once per call whether or not the mode changes: one for the call that
  // changed nothing, already counted, and three for the switches after it.
  EXPECT_EQ(store->skinPreviewReloads(), reloads + 3);
  loop.run_until_idle();
  EXPECT_TRUE(fs::exists(dir / "appearance.json"));
}

// The standard record, counting how often the appearance file is read.
struct CountingRecord : AppearanceRecord {
  const AppearanceRecord& standard = AppearanceRecord::standard();
  mutable int reads = 0;
  nlohmann::json defaultValue() const override { return standard.defaultValue(); }
  std::optional<nlohmann::json> decodeClamped(const nlohmann::json& document) const override {
    ++reads;
    return standard.decodeClamped(document);
  }
  void save(const fs::path& dir, const nlohmann::json& value) const override { standard.save(dir, value); }
  nlohmann::json basicStyle(const nlohmann::json& value) const override { return standard.basicStyle(value); }
  void applyBasicStyle(nlohmann::json& value, const nlohmann::json& style) const override {
    standard.applyBasicStyle(value, style);
  }
};

// Two windows on one folder: the first takes a dark preset, the second, still holding the
// older appearance, changes the font size. Both edits end in the file, and each window shows
// the other's, the first once the change notice comes, with its own unsaved edit kept. The
// first reads the file for the second's notice, not for its own (its save found no file).
TEST_F(StoreTest, TwoWindowsKeepEachOthersAppearanceEdits) {
  CountingRecord record;
  auto first = make({.appearance = &record}), second = make();
  // Only the first store uses the counting record, and whatever it read while being made is left
  // out of the count.
  const int readAtStart = record.reads;
  const nlohmann::json preset = {{"panelBackgroundHex", "#242528"},
                                 {"highlightBackgroundHex", "#00B175"},
                                 {"textColorHex", "#EAECEF"},
                                 {"labelColorHex", "#9A9FA8"}};
  auto v = first->draft().value();
  for (const auto& [key, value] : preset.items()) v[key] = value;
  first->draft().setValue(v);
  first->saveAppearanceImmediately();

  auto w = second->draft().value();
  w["fontSize"] = 20;
  second->draft().setValue(w);
  // The second window has changed only the font size since it loaded, so only that is laid over
  // the file. Writing its whole draft would put back the old colours and lose the preset.
  second->saveAppearanceImmediately();
  auto file = nlohmann::json::parse(readText(dir / "appearance.json"));
  EXPECT_EQ(file["fontSize"], 20);
  for (const auto& [key, value] : preset.items()) {
    EXPECT_EQ(file[key], value) << key;
    EXPECT_EQ(second->draft().value()[key], value) << key;
  }

  auto u = first->draft().value();
  // Made before the events are processed, so that the notice from the other window meets an edit
  // not yet saved.
  u["cornerRadius"] = 3;
  first->draft().setValue(u);
  QElapsedTimer waited;
  waited.start();
  // The notice arrives through Qt's event loop, not through the test loop, so real events must be
  // processed. After five seconds the loop gives up, and the checks below then report the failure.
  while (first->draft().value()["fontSize"] != 20 && waited.elapsed() < 5000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_EQ(first->draft().value()["fontSize"], 20);
  EXPECT_EQ(first->draft().value()["cornerRadius"], 3);
  EXPECT_EQ(first->draft().value()["panelBackgroundHex"], "#242528");
  // Checked before the next save, which may read the file on its own account.
  EXPECT_EQ(record.reads - readAtStart, 1);
  first->saveAppearanceImmediately();
  file = nlohmann::json::parse(readText(dir / "appearance.json"));
  EXPECT_EQ(file["fontSize"], 20);
  EXPECT_EQ(file["cornerRadius"], 3);

  // a file that no longer decodes costs the window nothing of what it shows
  writeText(dir / "appearance.json", "{not json");
  second->saveAppearanceImmediately();
  file = nlohmann::json::parse(readText(dir / "appearance.json"));
  EXPECT_EQ(file["fontSize"], 20);
  EXPECT_EQ(file["panelBackgroundHex"], "#242528");
}

// A field saved by another window shows in this one; this one's own draft stays a draft.
TEST_F(StoreTest, FieldsSavedElsewhereShowHere) {
  auto first = make(), second = make();
  SettingField penalty = field(*first, "zavo_ai/fuzzy_penalty");
  SettingField most = field(*first, "llm_rerank/max_candidates");
  // The test needs a draft field. An immediate one would be written by setNumber already, and the
  // save would no longer be what carries the value to the other window.
  ASSERT_FALSE(penalty.safe.value_or(false));
  second->setNumber(most, 11);  // a draft of the second window
  first->setNumber(penalty, 6.5);
  first->save();
  QElapsedTimer waited;
  waited.start();
  while (!(second->value(penalty) == SettingValue::number(6.5)) && waited.elapsed() < 5000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_TRUE(second->value(penalty) == SettingValue::number(6.5));
  EXPECT_TRUE(second->value(most) == SettingValue::number(11));
  EXPECT_TRUE(second->isDirty());
  // The second window now saves its own 11. The 6.5 must survive this, which shows that the save
  // does not write back the older value this window started with.
  second->save();
  auto read = SettingsBridge::readValues(dir.path);
  EXPECT_TRUE(read.at(penalty.key) == SettingValue::number(6.5));
  EXPECT_TRUE(read.at(most.key) == SettingValue::number(11));
}

TEST_F(StoreTest, AFailedAppearanceSaveKeepsTheDraftAndSaysWhy) {
  auto store = make();
  // A folder with something in it can be neither opened for writing nor replaced by renaming a
  // file onto it, so the save fails whatever rights the test runs with.
  fs::create_directories(dir / "appearance.json" / "blocker");  // a folder in the way
  auto v = store->draft().value();
  v["fontSize"] = 13;
  store->draft().setValue(v);
  store->saveAppearanceImmediately();
  ASSERT_TRUE(store->appearanceToast());
  // rfind from position 0 tests for the prefix only, as the reason after it depends on the system.
  EXPECT_EQ(store->appearanceToast()->rfind("保存外观失败：", 0), 0u);
  EXPECT_EQ(AppToast::shared().currentStyle(), AppToast::Style::error);
  EXPECT_EQ(store->draft().value()["fontSize"], 13);
  fs::remove_all(dir / "appearance.json");
  // The same draft is saved again without a new edit, and the success clears the earlier error
  // text.
  store->saveAppearanceImmediately();
  EXPECT_FALSE(store->appearanceToast());
}

TEST(CommonFonts, TheFifteenFamiliesByExactNameInOrder) {
  // Names must match in full and in case: "noto sans cjk sc" and "PingFang SC Light" add nothing.
  // The result follows the order of the built-in table, not that of the installed fonts, so
  // PingFang SC comes first although Open Sans was given first.
  EXPECT_EQ(detectCommonFonts({"Open Sans", "Noto Sans CJK SC", "noto sans cjk sc", "PingFang SC",
                               "PingFang SC Light", "DejaVu Sans"}),
            (std::vector<std::string>{"PingFang SC", "Noto Sans CJK SC", "Open Sans"}));
  EXPECT_TRUE(detectCommonFonts({"DejaVu Sans"}).empty());
  std::vector<std::string> all(std::begin(kCommonFontFamilies), std::end(kCommonFontFamilies));
  std::vector<std::string> reversed(all.rbegin(), all.rend());
  EXPECT_EQ(detectCommonFonts(reversed), all);
  EXPECT_EQ(all.size(), 15u);
}

}  // namespace
}  // namespace zavo::settings
