// The field rules of the parameter and feature pages over the real core's description, the
// compiled-schema reader, the shuangpin choice and the mapping page's edit states.
#include <gtest/gtest.h>

#include <QSettings>
#include <cmath>
#include <map>

#include "platform/runtime/test_loop.h"
#include "settings/params/emoji_edit.h"
#include "settings/params/field_model.h"
#include "settings/store/settings_store.h"
#include "settings/tests/support.h"

namespace zavo::settings {
namespace {

using test::readText;
using test::TempDir;
using test::writeText;
using V = SettingValue;

// Gives each test its own home, folder and store over the real core. Members are destroyed in
// reverse order, so the store goes before the loop and the folder it was built with.
class ParamsModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::application<QCoreApplication>();
    QCoreApplication::setOrganizationName("zavo-params-test");
    // A default QSettings finds its place through the organization name, so the name is set first.
    // Clearing keeps a scheme remembered by an earlier test out of this one.
    QSettings().clear();
    test::useRealCore();
    // Set before the store is made, so the test loop is already in place when the store is
    // constructed.
    platform::set_main_loop(&loop);
    store = std::make_unique<SettingsStore>(dir.path, dir / "rime", [](bool) {});
  }
  // Runs before the members are destroyed, so the platform lets go of the loop while it still
  // exists.
  void TearDown() override { platform::set_main_loop(nullptr); }
  const SettingField& field(const std::string& key) {
    const SettingField* f = store->field(key);
    EXPECT_NE(f, nullptr) << key;
    return *f;
  }
  test::UserHome home;  // the last scheme is kept in the preferences
  TempDir dir;
  platform::TestLoop loop;
  std::unique_ptr<SettingsStore> store;
};

TEST_F(ParamsModelTest, PagesGroupTheCoreDescription) {
  auto locked = store->grouped(false);
  std::vector<std::pair<std::string, size_t>> shape;
  for (const auto& [g, fields] : locked) shape.push_back({g, fields.size()});
  // Compares names, sizes and order at once, so a group that moves fails as well as one that
  // grows. The sizes add up to 14 fields.
  EXPECT_EQ(shape, (std::vector<std::pair<std::string, size_t>>{
                       {"AI 排序", 7}, {"个人习惯", 2}, {"最近用过的词", 5}}));
  // The features page's 25 fields by group; the description may leave some out.
  const std::map<std::string, std::string> table{
      {"zavo_shuangpin/scheme", "输入方案"}, {"zavo_shuangpin/raw_preedit", "输入方案"},
      {"zavo_t9/enabled", "输入方案"},       {"llm_rerank/unified/fp", "模糊音"},
      {"zavo_fuzzy/nl", "模糊音"},           {"zavo_fuzzy/rl", "模糊音"},
      {"zavo_fuzzy/fh", "模糊音"},           {"zavo_personal/recent", "个人习惯"},
      {"zavo_personal/pairs", "个人习惯"},   {"zavo_personal/corr", "个人习惯"},
      {"zavo_fix/cursor_swap", "输入编辑"},  {"zavo_fix/hint", "输入编辑"},
      {"zavo_fix/hint_pause", "输入编辑"},   {"zavo_fix/predict", "输入编辑"},
      {"llm_rerank/typo", "输入编辑"},       {"llm_rerank/mixed_mode", "中英混输"},
      {"llm_rerank/mixed_ambiguous", "中英混输"}, {"llm_rerank/stage2", "AI 重排"},
      {"llm_rerank/generate", "AI 重排"},    {"llm_rerank/lattice_async", "AI 重排"},
      {"zavo_ai/crash_breaker", "AI 重排"},  {"zavo_ai/hw_accel", "AI 重排"},
      {"emoji_defer_filter/min_position", "候选显示"}, {"llm_rerank/sentence_keep", "候选显示"},
      {"emoji_defer_filter/max_count", "候选显示"}};
  // A map drops a repeated key silently; the size check catches a duplicate typed into the table.
  ASSERT_EQ(table.size(), 25u);
  auto safe = store->grouped(true);
  std::vector<std::string> groups;
  size_t count = 0;
  // The check runs one way: each field the core describes must be in the table under the same
  // group, but a table entry the core leaves out is no failure. The count at the end limits how
  // many may be absent, 5 of 25.
  for (const auto& [g, fields] : safe) {
    groups.push_back(g);
    for (const auto& f : fields) {
      // Stops here on an unknown key, because table.at would throw on the next line.
      ASSERT_TRUE(table.count(f.key)) << f.key;
      EXPECT_EQ(table.at(f.key), g) << f.key;
      ++count;
    }
  }
  EXPECT_EQ(groups, (std::vector<std::string>{"输入方案", "模糊音", "个人习惯", "输入编辑", "中英混输",
                                              "AI 重排", "候选显示"}));
  EXPECT_GE(count, 20u);
}

TEST_F(ParamsModelTest, ChoiceIndexRangeAndHelp) {
  // 2.5 becoming 3 tells rounding away from zero from rounding to even, which would give 2. The
  // last row has no options: the upper limit is then 0, so the number 1 is pulled down to 0.
  struct { V v; size_t n; int want; } choices[] = {
      {V::number(1.5), 3, 2}, {V::number(-3), 3, 0},      {V::number(9), 3, 2},
      {V::boolean(true), 3, 1}, {V::string("2"), 3, 0},   {V::number(2.5), 8, 3},
      {V::number(NAN), 3, 0}, {V::number(INFINITY), 3, 2}, {V::number(1), 0, 0},
  };
  for (const auto& c : choices) EXPECT_EQ(choiceIndex(c.v, c.n), c.want) << c.v.text();

  SettingField i;
  i.type = SettingFieldType::integer;
  SettingField f;
  f.type = SettingFieldType::floating;
  // Takes the field by value, so a step set for one check does not reach the next.
  auto range = [](SettingField x, std::optional<double> step) {
    x.step = step;
    return numberRange(x);
  };
  EXPECT_EQ(range(i, 0.4).step, 1);
  EXPECT_EQ(range(i, 2.6).step, 3);
  EXPECT_EQ(range(i, std::nullopt).max, 100);
  EXPECT_EQ(range(f, std::nullopt).max, 10);
  EXPECT_DOUBLE_EQ(range(f, std::nullopt).step, 0.1);
  SettingField upside = i;
  // Minimum 5 and maximum 1: the maximum is raised to 5, the minimum stays.
  upside.min = 5, upside.max = 1;
  EXPECT_EQ(numberRange(upside).max, 5);

  const SettingField& mixed = field("llm_rerank/mixed_mode");
  ASSERT_TRUE(mixed.options);
  EXPECT_EQ(*mixed.options, (std::vector<std::string>{"关闭", "仅大写开头", "大小写"}));
  SettingField noHelp = mixed;
  // One help text for three options: index 0 finds "a", index 2 lies past the end and gets the
  // field's own help.
  noHelp.optionHelp = std::vector<std::string>{"a"};
  EXPECT_EQ(currentHelp(noHelp, V::number(0)), "a");
  EXPECT_EQ(currentHelp(noHelp, V::number(2)), mixed.help);

  // fieldIsOn does not round and does not parse: 0.5 is on, the text "1" is off.
  EXPECT_TRUE(fieldIsOn(V::number(0.5)));
  EXPECT_FALSE(fieldIsOn(V::string("1")));
}

TEST_F(ParamsModelTest, CompiledSchemeIsRead) {
  // Keeps two results apart: none when "scheme:" is there without a whole number, 0 when the block
  // or the key is absent. In the "other: 1" case the unindented line closes the block, so the
  // indented "scheme: 2" after it does not count.
  struct Case {
    const char* text;
    std::optional<long long> want;
  } cases[] = {
      {"schema:\n  id: x\nzavo_shuangpin:\n  scheme: 2\n", 2},
      {"zavo_shuangpin:\n  scheme: 3\n", 3},                        // first line
      {"a: 1\r\nzavo_shuangpin:  \r\n  raw: 1\r\n  scheme: +4\r\n", 4},  // CRLF, trailing spaces
      {"a: 1\nzavo_shuangpin:\n  scheme:\n", std::nullopt},
      {"a: 1\nzavo_shuangpin:\n  scheme: two\n", std::nullopt},
      {"a: 1\nzavo_shuangpin:\nother: 1\n  scheme: 2\n", 0},
      {"a: 1\n  zavo_shuangpin:\n    scheme: 2\n", 0},  // not top level
      {"a: 1\nzavo_shuangpin:\n  raw: 1\n", 0},
      {"a: 1\n", 0},
  };
  for (const auto& c : cases) {
    writeText(dir / "build/rime_ice.schema.yaml", c.text);
    EXPECT_EQ(Shuangpin::readCompiled(dir.path), c.want) << c.text;
  }
  // An absent file gives none, not 0, so it is not mistaken for a schema compiled with full
  // pinyin.
  std::filesystem::remove(dir / "build/rime_ice.schema.yaml");
  EXPECT_EQ(Shuangpin::readCompiled(dir.path), std::nullopt);
}

TEST_F(ParamsModelTest, ShuangpinRemembersTheScheme) {
  const SettingField& scheme = field(Shuangpin::fieldKey);
  EXPECT_EQ(Shuangpin::current(*store, scheme), 0);
  EXPECT_FALSE(shuangpinChosen(*store));
  Shuangpin::set(*store, scheme, 3);
  EXPECT_EQ(Shuangpin::current(*store, scheme), 3);
  EXPECT_TRUE(shuangpinChosen(*store));
  // Switching to 0 stores 0 as the value but leaves 3 as the remembered scheme, which
  // doublePinyinChoice then offers again.
  Shuangpin::set(*store, scheme, 0);
  EXPECT_EQ(Shuangpin::lastScheme(), 3);
  EXPECT_EQ(Shuangpin::doublePinyinChoice(scheme), 3);
  // Goes around set, so the store keeps its 0. Index 9 is beyond the options and falls back to 1.
  Shuangpin::setLastScheme(9);
  EXPECT_EQ(Shuangpin::doublePinyinChoice(scheme), 1);
  // Written through the core at once.
  EXPECT_EQ(SettingsBridge::readValues(dir.path).at(Shuangpin::fieldKey).n, 0);

  SettingField none = scheme;
  // A field without options counts as having none, so no remembered index can fit.
  none.options.reset();
  EXPECT_EQ(Shuangpin::doublePinyinChoice(none), 1);
}

class EmojiEditTest : public ParamsModelTest {
 protected:
  // Leaves the ids out, so the checks compare only texts and order.
  std::vector<std::pair<std::string, std::string>> rows() {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& e : store->emojiEntries()) out.push_back({e.key, e.candidates});
    return out;
  }
  using Rows = std::vector<std::pair<std::string, std::string>>;
};

TEST_F(EmojiEditTest, EditStates) {
  int dismissed = 0;
  // The callback is only counted; the test asks at the end that it ran at least once.
  EmojiEditModel page(*store, [&] { ++dismissed; });
  page.pageShown();
  EXPECT_TRUE(store->emojiEntries().empty());
  EXPECT_EQ(page.statusText(), "所有修改均已保存");

  page.addNewMapping();
  EXPECT_EQ(store->emojiEntries().size(), 1u);  // counted before anything is saved
  EXPECT_TRUE(page.isNewDraft());
  EXPECT_EQ(page.statusText(), "编辑中，按回车保存");
  page.setEditKey("Ni Hao");
  // Blanks alone count as empty, so the row stays incomplete even with a key typed.
  page.setEditCandidates("   ");
  EXPECT_FALSE(page.canSave());
  page.handleBackgroundTap();  // incomplete new row: removed, nothing saved
  EXPECT_TRUE(store->emojiEntries().empty());
  EXPECT_FALSE(std::filesystem::exists(dir / "emoji_custom.txt"));

  page.addNewMapping();
  page.setEditKey("Ni Hao");
  page.setEditCandidates("👋  你好");
  page.addNewMapping();  // the complete row is saved first
  // Saving tidies the texts: "Ni Hao" is stored as "nihao" and the double space between candidates
  // becomes one. The empty pair is the new draft, already in the list.
  EXPECT_EQ(rows(), (Rows{{"nihao", "👋 你好"}, {"", ""}}));
  page.setEditKey("Xi'an");
  page.setEditCandidates("西安");
  page.commitEdit();
  // The apostrophe and the capital go too: "Xi'an" is stored as "xian".
  EXPECT_EQ(rows(), (Rows{{"nihao", "👋 你好"}, {"xian", "西安"}}));
  EXPECT_EQ(store->emojiStatusText(), std::optional<std::string>("已保存 2 条映射，几秒内生效"));

  // Open one row while another is in edit: the first is saved, the clicked one opens.
  page.beginEdit(store->emojiEntries()[0].id);
  page.setEditKey("你好");
  page.beginEdit(store->emojiEntries()[1].id);
  EXPECT_EQ(rows(), (Rows{{"你好", "👋 你好"}, {"xian", "西安"}}));
  ASSERT_TRUE(page.editingId());
  EXPECT_EQ(*page.editingId(), store->emojiEntries()[1].id);
  // The edit fields now hold the clicked row's texts, not the "你好" typed for the row before.
  EXPECT_EQ(page.editKey(), "xian");
  page.setEditKey("OK!");
  page.cancelEdit();  // an existing row keeps its values
  EXPECT_EQ(rows(), (Rows{{"你好", "👋 你好"}, {"xian", "西安"}}));

  // A pasted tab: the save fails with the field message and the typed text stays.
  page.beginEdit(store->emojiEntries()[1].id);
  page.setEditKey("x\tan");
  page.commitEdit();
  EXPECT_EQ(store->emojiErrorText(),
            std::optional<std::string>("每一行都要有键和候选，且不能含 Tab 或换行"));
  EXPECT_TRUE(page.statusIsError());
  // The rejected text is in the list only. The store does not count it as an unsaved change, and
  // reload brings back "xian" from the file.
  EXPECT_EQ(rows()[1].first, "x\tan");
  EXPECT_FALSE(store->emojiDirty());
  page.reload();
  EXPECT_EQ(rows(), (Rows{{"你好", "👋 你好"}, {"xian", "西安"}}));

  // Two rows with the same key are both kept; a line break typed into a field is dropped.
  page.addNewMapping();
  page.setEditKey("OK!\n");
  page.setEditCandidates("👌");
  page.addNewMapping();
  page.setEditKey("OK!");
  page.setEditCandidates("好");
  page.commitEdit();
  // "OK!" keeps its capitals and its mark, unlike "Ni Hao" above, and a repeated key adds a row
  // instead of replacing the first.
  EXPECT_EQ(rows(), (Rows{{"你好", "👋 你好"}, {"xian", "西安"}, {"OK!", "👌"}, {"OK!", "好"}}));
  EXPECT_GT(dismissed, 0);
}

TEST_F(EmojiEditTest, DeleteSettlesTheEditFirst) {
  // The "# c" line is a comment, so four lines give three rows.
  writeText(dir / "emoji_custom.txt", "# c\na\t1\nb\t2\nc\t3\n");
  EmojiEditModel page(*store);
  page.pageShown();
  ASSERT_EQ(rows().size(), 3u);
  // Editing "a" (complete) while deleting "c": "a" is saved, then "c" goes; no stale edit.
  page.beginEdit(store->emojiEntries()[0].id);
  page.setEditCandidates("11");
  page.deleteEntry(store->emojiEntries()[2].id);
  EXPECT_EQ(rows(), (Rows{{"a", "11"}, {"b", "2"}}));
  EXPECT_FALSE(page.editingId());
  // Cuts off the first line, whatever it says, and compares the mappings after it exactly.
  EXPECT_EQ(readText(dir / "emoji_custom.txt").substr(readText(dir / "emoji_custom.txt").find('\n') + 1),
            "a\t11\nb\t2\n");

  // A new incomplete draft in edit while deleting "a": the draft is dropped, "a" deleted.
  page.addNewMapping();
  // The draft sits at the end of the list, so index 0 is still "a".
  page.deleteEntry(store->emojiEntries()[0].id);
  EXPECT_EQ(rows(), (Rows{{"b", "2"}}));
  EXPECT_FALSE(page.editingId());

  // The file changed elsewhere: conflict text, nothing written, the local list kept.
  writeText(dir / "emoji_custom.txt", "# c\nz\t9\n");
  page.deleteEntry(store->emojiEntries()[0].id);
  EXPECT_EQ(store->emojiErrorText(),
            std::optional<std::string>("候选映射已在其他地方更新。请先保留本次修改，再从更多操作中重新读取。"));
  EXPECT_EQ(readText(dir / "emoji_custom.txt"), "# c\nz\t9\n");
  // The deletion stands in memory as an unsaved change while the file keeps "z". Showing the page
  // again must not throw that change away; only the explicit reload takes the file's rows.
  EXPECT_TRUE(store->emojiDirty());
  page.pageShown();  // dirty: not re-read
  EXPECT_TRUE(store->emojiEntries().empty());
  page.reload();
  EXPECT_EQ(rows(), (Rows{{"z", "9"}}));
}

}  // namespace
}  // namespace zavo::settings
