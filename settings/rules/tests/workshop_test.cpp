// The rule workshop page and its sheets on the real core's rule check: saving, toggling,
// deleting, import and export, the type picker and the editor.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QTest>

#include "settings/rules/rule_editor.h"
#include "settings/rules/workshop_view.h"
#include "settings/store/settings_store.h"
#include "settings/tests/support.h"

namespace zavo::settings {
namespace {

using test::readText;
using test::TempDir;
using test::writeText;
namespace fs = std::filesystem;

// The workshop page, its type picker, editor and trial sheet run against the real core, with the
// rules held in one YAML file in a temporary directory. A test typically writes that file, lets
// show() or loadRules() read it, works the widgets, and then compares the file's exact text and
// the page's error line. Some changes to cards and sheets happen on a later turn of the event
// loop, so settle() stands between such an action and its check.
class WorkshopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::application<QApplication>();
    test::useRealCore();
    store = std::make_unique<SettingsStore>(dir.path, dir / "rime", [](bool) {});
    page = std::make_unique<FormulaWorkshopView>(*store);
  }
  fs::path file() { return dir / "zavo_variants.yaml"; }
  // A handled event may post further ones, hence several rounds. processEvents() doesn't deliver
  // deferred deletions when called from outside an event loop, so they are sent explicitly;
  // without that, widgets already given to deleteLater() would still turn up in findChildren().
  void settle() {
    for (int i = 0; i < 5; ++i) {
      QCoreApplication::processEvents();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
  }
  // Call this again after each change instead of keeping the pointers, since the cards may have
  // been replaced.
  QList<QCheckBox*> switches() {
    settle();
    return page->cardsHost()->findChildren<QCheckBox*>(QStringLiteral("enabledSwitch"));
  }
  TempDir dir;
  std::unique_ptr<SettingsStore> store;
  // The page holds on to the store and the store works in the directory, so this order of members
  // destroys the page first and the directory last.
  std::unique_ptr<FormulaWorkshopView> page;
};

TEST_F(WorkshopTest, EmptyPage) {
  page->show();
  // With no rules file on disk the page shows an empty list, not an error.
  EXPECT_TRUE(page->rules().empty());
  EXPECT_EQ(page->countLabel()->text(), QStringLiteral("已启用 0 / 0 条规则"));
  EXPECT_FALSE(page->exportAction()->isEnabled());
  EXPECT_FALSE(page->tryButton()->isEnabled());
  settle();
  EXPECT_NE(page->cardsHost()->findChild<QLabel*>(QStringLiteral("emptyState")), nullptr);
  EXPECT_EQ(page->cardsHost()->findChild<QLabel*>(QStringLiteral("hint")), nullptr);
}

TEST_F(WorkshopTest, CreateAnAAyouBBRuleThroughPickerAndEditor) {
  page->show();
  page->showTypePicker();
  ASSERT_TRUE(page->typePicker());
  page->typePicker()->card(FormulaRuleMode::inverse)->click();
  // The choice is noted at once, but the editor opens only later, so it is still null here and is
  // fetched after settle().
  EXPECT_TRUE(page->isCreatingNew());
  EXPECT_EQ(page->editor(), nullptr);  // on the next turn of the loop
  settle();
  RuleEditorSheet* editor = page->editor();
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->draft().ruleId, "rule-1");
  EXPECT_EQ(editor->draft().formulaDisplayString(), "AA又BB");
  // A new inverse rule passes the check as it stands, so it can be saved without any typing.
  ASSERT_TRUE(editor->validation());
  EXPECT_TRUE(editor->validation()->ok);
  EXPECT_TRUE(editor->saveButton()->isEnabled());
  EXPECT_EQ(editor->saveButton()->text(), QStringLiteral("创建规则"));
  QTest::qWait(120);  // the second focus clear
  EXPECT_FALSE(editor->nameField()->hasFocus());

  editor->sampleField()->insert(QStringLiteral("开心"));
  // With A as 开 and B as 心, AA又BB gives 开开又心心.
  EXPECT_EQ(editor->previewLabel()->text(), QStringLiteral("开开又心心"));
  EXPECT_EQ(editor->explanation()->text(), QStringLiteral("AI 将按“开心”理解后续输入。"));
  editor->saveButton()->click();
  settle();
  EXPECT_EQ(page->editor(), nullptr);
  ASSERT_EQ(page->rules().size(), 1u);
  // An enabled rule is written without an enabled key, and an unnamed one without a name.
  EXPECT_EQ(readText(file()), "version: 1\nrules:\n  - id: rule-1\n    inverse: AA又BB\n    context: source\n");
  EXPECT_EQ(page->countLabel()->text(), QStringLiteral("已启用 1 / 1 条规则"));
  EXPECT_TRUE(page->tryButton()->isEnabled());
}

TEST_F(WorkshopTest, EditorChecksTheWholeList) {
  writeText(file(), "version: 1\nrules:\n  - id: a\n    form: \"西安\"\n    spelling: \"xi an\"\n"
                    "  - id: b\n    inverse: AABB\n  - id: c\n    inverse: AABB\n");
  page->show();
  ASSERT_EQ(page->rules().size(), 3u);
  WorkshopRule draft = page->makeNewRule(FormulaRuleMode::alias);
  // The list's three rules make the new one number 4; in the empty list above it was rule-1.
  EXPECT_EQ(draft.ruleId, "rule-4");
  EXPECT_EQ(page->makeNewRule(FormulaRuleMode::wordSet).setName, "set_4");
  // This editor stands alone, with no callbacks, but gets the page's rules because the draft is
  // checked together with them.
  RuleEditorSheet editor(draft, page->rules(), true, {}, {});
  EXPECT_FALSE(editor.saveButton()->isEnabled());  // empty alias: the core refuses it
  ASSERT_TRUE(editor.validation());
  EXPECT_FALSE(editor.validation()->ok);

  editor.surfaceField()->setText(QStringLiteral("先"));
  editor.spellingField()->setText(QStringLiteral("xian"));
  ASSERT_TRUE(editor.validation() && editor.validation()->ok);
  EXPECT_TRUE(editor.saveButton()->isEnabled());
  // "xian" and "xi an" count as the same spelling, which only warns and leaves saving possible.
  auto warnings = editor.checkLines()->findChildren<QLabel*>(QStringLiteral("checkWarning"));
  EXPECT_EQ(warnings.size(), 1);  // same spelling as 西安

  editor.spellingField()->setText(QStringLiteral("xian qqq"));
  // An unacceptable syllable blocks saving, and the error takes the place of the warning.
  EXPECT_FALSE(editor.saveButton()->isEnabled());
  EXPECT_FALSE(editor.checkLines()->findChildren<QLabel*>(QStringLiteral("checkError")).empty());
  EXPECT_TRUE(editor.checkLines()->findChildren<QLabel*>(QStringLiteral("checkWarning")).empty());

  // A pasted line break never reaches the rule.
  editor.nameField()->setText(QStringLiteral("早\n上"));
  EXPECT_EQ(editor.draft().name, "早上");
}

TEST_F(WorkshopTest, FormulaBuilderAndWordSet) {
  WorkshopRule rule = page->makeNewRule(FormulaRuleMode::wordSet);
  rule.setEntries = {FormulaWordEntry{QUuid::createUuid(), "重庆", "zhong qing"},
                     FormulaWordEntry{QUuid::createUuid(), "高兴", "gao xing"}};
  RuleEditorSheet editor(rule, {}, true, {}, {});
  // Both entries carry a pinyin but only one is printed, so this text isn't a full copy of the
  // entries.
  EXPECT_EQ(editor.wordSetEditor()->toPlainText(), QStringLiteral("重庆 zhong qing\n高兴"));
  auto chips = editor.presetChips();
  ASSERT_EQ(chips.size(), 4u);
  EXPECT_TRUE(chips[0]->property("active").toBool());
  chips[3]->click();  // A不AB
  EXPECT_EQ(editor.draft().formulaDisplayString(), "A不AB");
  EXPECT_TRUE(chips[3]->property("active").toBool());
  // The sample is the set's first word: A is 重 and B is 庆, so A不AB gives 重不重庆.
  EXPECT_EQ(editor.previewLabel()->text(), QStringLiteral("重不重庆"));

  editor.literalText()->setText(QStringLiteral("吗"));
  // The pinyin is filled in from the typed text, which makes the block ready to insert.
  EXPECT_EQ(editor.literalPinyin()->text(), QStringLiteral("ma"));
  EXPECT_TRUE(editor.insertButton()->isEnabled());
  editor.insertButton()->click();
  EXPECT_EQ(editor.draft().formulaDisplayString(), "A不AB吗");
  EXPECT_EQ(editor.literalText()->text(), QString());
  editor.addB()->click();
  EXPECT_EQ(editor.draft().formulaDisplayString(), "A不AB吗B");
  QCoreApplication::processEvents();
  auto blocks = editor.tokenStrip()->findChildren<DraggableTokenBlock*>();
  // A不AB吗B has one block for each of its six tokens. Removing block 1, the 不, leaves AAB吗B.
  ASSERT_EQ(blocks.size(), 6);
  EXPECT_EQ(blocks[0]->removeButton()->accessibleName(), QStringLiteral("移除 A"));
  EXPECT_EQ(blocks[1]->removeButton()->accessibleName(), QStringLiteral("移除 不"));
  blocks[1]->removeButton()->click();  // 不
  EXPECT_EQ(editor.draft().formulaDisplayString(), "AAB吗B");

  editor.wordSetEditor()->setPlainText(QStringLiteral("好 hao3\nhello world"));
  // Two lines give three entries, so a line doesn't always stand for one entry.
  ASSERT_EQ(editor.draft().setEntries.size(), 3u);
  EXPECT_EQ(editor.draft().setEntries[2].pinyin, "world");

  editor.restoreBox()->setChecked(false);
  EXPECT_FALSE(editor.draft().restoreContext);
  EXPECT_EQ(editor.explanation()->text(), QStringLiteral("AI 将直接按衍生词理解后续输入。"));
}

TEST_F(WorkshopTest, RejectedToggleFlipsBackAndDeletingTheLastRuleRemovesTheFile) {
  // Hand-edited: a word the core refuses, so any save of the list is refused too.
  const std::string bad = "version: 1\nsets:\n  s: [[\"好好好\", \"hao hao hao\"]]\nrules:\n"
                          "  - id: a\n    source: s\n    form: \"{1}{1}\"\n    spelling: \"{1} {1}\"\n";
  writeText(file(), bad);
  page->show();
  auto sw = switches();
  ASSERT_EQ(sw.size(), 1);
  sw[0]->click();
  settle();
  ASSERT_TRUE(page->errorText());
  EXPECT_EQ(page->errorText()->rfind("第 3 行：", 0), 0u) << *page->errorText();
  // The click had already flipped the switch, so a refused save must put back both the rule and
  // the checkbox, and must leave the file untouched.
  EXPECT_TRUE(page->rules()[0].enabled);
  EXPECT_TRUE(switches()[0]->isChecked());
  EXPECT_EQ(readText(file()), bad);

  writeText(file(), "version: 1\nrules:\n  - id: a\n    inverse: AABB\n");
  // Reading the file again also clears the old error.
  page->loadRules();
  EXPECT_FALSE(page->errorText());
  switches()[0]->click();
  EXPECT_EQ(readText(file()), "version: 1\nrules:\n  - id: a\n    enabled: false\n    inverse: AABB\n");
  // Trying needs an enabled rule, while exporting needs only a rule, so a single disabled rule
  // separates the two.
  EXPECT_FALSE(page->tryButton()->isEnabled());
  EXPECT_TRUE(page->exportAction()->isEnabled());

  // Asking only opens the alert; the rule goes when the confirm button is clicked. As the rule has
  // no name, the alert shows its formula.
  page->askDelete(page->rules()[0]);
  ASSERT_TRUE(page->deleteAlert());
  EXPECT_EQ(page->deleteAlert()->informativeText(), QStringLiteral("删除后「AABB」将不再触发。"));
  page->deleteAlert()->findChild<QPushButton*>(QStringLiteral("deleteConfirm"))->click();
  settle();
  EXPECT_TRUE(page->rules().empty());
  // An empty list is stored as no file at all, not as a file without rules.
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(WorkshopTest, ImportAndExport) {
  writeText(file(), "version: 1\nrules:\n  - id: old\n    inverse: AABB\n");
  page->show();
  fs::path chosen = dir / "import.yaml";
  // The chooser takes the place of a file dialog. It captures the path by reference, and returning
  // nullopt means the user cancelled.
  page->setImportChooser([&] { return std::optional<fs::path>(chosen); });

  // A valid file replaces the rules file as read, comments and all.
  const std::string imported = "version: 1\n# mine\nrules:\n  - id: x\n    form: \"好\"\n    spelling: \"hao\"\n";
  writeText(chosen, imported);
  page->importYamlFile();
  EXPECT_FALSE(page->errorText());
  EXPECT_EQ(readText(file()), imported);
  ASSERT_EQ(page->rules().size(), 1u);
  EXPECT_EQ(page->rules()[0].ruleId, "x");

  // A duplicate id: the core's message with its line; nothing changes.
  writeText(chosen, "version: 1\nrules:\n  - id: x\n    inverse: AABB\n  - id: x\n    inverse: AABB\n");
  page->importYamlFile();
  ASSERT_TRUE(page->errorText());
  EXPECT_EQ(page->errorText()->rfind("导入失败：第 ", 0), 0u) << *page->errorText();
  EXPECT_EQ(readText(file()), imported);

  // Over 1 MiB: refused unread.
  writeText(chosen, std::string(1024 * 1024 + 1, '#'));
  page->importYamlFile();
  EXPECT_EQ(page->errorText(), std::optional<std::string>("导入失败：文件超过 1 MiB"));
  // The byte 0xff can't occur in valid UTF-8, so this import fails too and the rules file stays as
  // it was.
  writeText(chosen, "version: 1\nrules:\n  - id: \xff\n");
  page->importYamlFile();
  EXPECT_EQ(page->errorText()->rfind("导入失败：", 0), 0u);
  EXPECT_EQ(readText(file()), imported);

  // Export writes the page's list without checking it, and clears the error line.
  writeText(file(), "version: 1\nrules:\n  - id: e\n    form: \"\"\n    spelling: \"\"\n");  // refused by the core
  page->loadRules();
  // Loading is more lenient than saving: a rule the core refuses is still listed, so it can be
  // exported.
  ASSERT_EQ(page->rules().size(), 1u);
  page->importYamlFile();  // leaves an error line for the export to clear
  ASSERT_TRUE(page->errorText());
  fs::path out = dir / "out" / "rules.yaml";
  // Export needs the folder to exist; the "nofolder" path below is never created, and that makes
  // its export fail.
  fs::create_directories(out.parent_path());
  page->setExportChooser([&] { return std::optional<fs::path>(out); });
  page->exportYamlFile();
  EXPECT_FALSE(page->errorText());
  EXPECT_EQ(readText(out), "version: 1\nrules:\n  - id: e\n    form: \"\"\n    spelling: \"\"\n");
  page->setExportChooser([&] { return std::optional<fs::path>(dir / "nofolder" / "x.yaml"); });
  page->exportYamlFile();
  EXPECT_EQ(page->errorText()->rfind("导出失败：", 0), 0u);
  page->setImportChooser([] { return std::nullopt; });
  page->importYamlFile();  // cancelled: nothing changes, not even the error line
  EXPECT_EQ(page->errorText()->rfind("导出失败：", 0), 0u);
}

TEST_F(WorkshopTest, SheetsCloseWithEscape) {
  int selected = 0, cancelled = 0;
  RuleTypePickerSheet picker([&](FormulaRuleMode) { ++selected; }, [&] { ++cancelled; });
  picker.show();
  QTest::keyClick(&picker, Qt::Key_Escape);
  picker.closeButton()->click();
  // Escape and the close button each call the cancel callback once.
  EXPECT_EQ(cancelled, 2);
  EXPECT_EQ(selected, 0);
  picker.card(FormulaRuleMode::alias)->click();
  EXPECT_EQ(selected, 1);

  int saved = 0;
  cancelled = 0;
  RuleEditorSheet editor(page->makeNewRule(FormulaRuleMode::inverse), {}, true,
                         [&](const WorkshopRule&) { ++saved; }, [&] { ++cancelled; });
  editor.show();
  QTest::keyClick(&editor, Qt::Key_Escape);
  EXPECT_EQ(cancelled, 1);
  EXPECT_EQ(saved, 0);

  // Editing from a card is never a new rule, even right after one was created.
  writeText(file(), "version: 1\nrules:\n  - id: a\n    inverse: AABB\n");
  page->show();
  page->startEditing(page->rules()[0]);
  EXPECT_FALSE(page->isCreatingNew());
  // Editing an existing rule opens the editor at once, without the extra turn of the loop that
  // follows the type picker.
  ASSERT_TRUE(page->editor());
  EXPECT_EQ(page->editor()->saveButton()->text(), QStringLiteral("保存修改"));
}

TEST_F(WorkshopTest, TrialSheetListsTheEnabledRules) {
  writeText(file(), "version: 1\nrules:\n  - id: a\n    inverse: AABB\n  - id: b\n    enabled: false\n"
                    "    inverse: AABB\n  - id: c\n    form: \"好的\"\n    spelling: \"hao de\"\n");
  page->show();
  page->tryButton()->click();
  ASSERT_TRUE(page->trySheet());
  auto labels = page->trySheet()->rulesBox()->findChildren<QLabel*>();
  QStringList texts;
  for (auto* l : labels) texts << l->text();
  // After the heading each enabled rule gives two labels, equal here because the rules have no
  // names. Rule b shares the formula AABB, so listing it by mistake would show up as two more
  // labels.
  EXPECT_EQ(texts, (QStringList{"当前已启用规则", "AABB", "AABB", "好的", "好的"}));
  TryRulesSheet none({}, {});
  // Without rules the box isn't created, so callers must expect null.
  EXPECT_EQ(none.rulesBox(), nullptr);
}

}  // namespace
}  // namespace zavo::settings
