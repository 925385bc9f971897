/*
 * Declares a page that keeps the rules in memory beside a reference to the settings store, and two
 * dialogs, one to pick a rule type and one to try the rules. The dialogs report back through
 * callbacks passed to their constructors, so they need not know the page's type. The page holds
 * the open sheets in guarded pointers, and the rules being edited or deleted in optionals next to
 * the list.
 */
#pragma once

// The rule workshop page: the rules of "zavo_variants.yaml" as cards, the type picker, the
// editor, the trial sheet, and import and export of the rules file.
#include <QDialog>
#include <QPointer>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <optional>

#include "settings/rules/rule_editor.h"
#include "settings/rules/workshop_rules.h"

class QCheckBox;
class QLabel;
class QLineEdit;
#include <QMessageBox>
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace zavo::settings {


class SettingsStore;

class RuleTypePickerSheet : public QDialog {
  Q_OBJECT
 public:
  RuleTypePickerSheet(std::function<void(FormulaRuleMode)> onSelect, std::function<void()> onCancel,
                      QWidget* parent = nullptr);
  QPushButton* card(FormulaRuleMode mode) const;
  QPushButton* closeButton() const { return close_; }

 protected:
  // QDialog sends Escape and the window's close button here, so the override sees these ways out
  // as well.
  void reject() override;

 private:
  std::function<void(FormulaRuleMode)> onSelect_;
  std::function<void()> onCancel_;
  // Pairs in a vector keep the cards in the order they were added.
  std::vector<std::pair<FormulaRuleMode, QPushButton*>> cards_;
  QPushButton* close_;
};

class TryRulesSheet : public QDialog {
  Q_OBJECT
 public:
  // Takes the rules by value: the sheet gets its own list, and later changes to the page's list do
  // not reach it.
  TryRulesSheet(std::vector<WorkshopRule> rules, std::function<void()> onClose, QWidget* parent = nullptr);
  QLineEdit* input() const { return input_; }
  QWidget* rulesBox() const { return box_; }

 protected:
  void reject() override;

 private:
  std::function<void()> onClose_;
  QLineEdit* input_;
  QWidget* box_ = nullptr;
};

class FormulaWorkshopView : public QWidget {
  Q_OBJECT
 public:
  using PathChooser = std::function<std::optional<std::filesystem::path>()>;
  // The store is kept by reference and must outlive the page.
  explicit FormulaWorkshopView(SettingsStore& store, bool quarneActive = false, QWidget* parent = nullptr);

  // Refers to the live list, so a reference to one of its elements must not be kept across an
  // added rule or a reload.
  const std::vector<WorkshopRule>& rules() const { return rules_; }
  const std::optional<std::string>& errorText() const { return errorText_; }
  int enabledCount() const;
  WorkshopRule makeNewRule(FormulaRuleMode mode) const;
  void applyRuleChange(const WorkshopRule& rule, bool isNew);
  void setRuleEnabled(const QUuid& id, bool enabled);
  void startEditing(const WorkshopRule& rule);
  void askDelete(const WorkshopRule& rule);
  // Takes no rule, so the target must already be held by the page when this runs.
  void confirmDelete();

  void loadRules();
  void persistRules();
  void importYamlFile();
  void exportYamlFile();
  // The file panels; tests choose without them.
  void setImportChooser(PathChooser c) { chooseImport_ = std::move(c); }
  // A chooser that returns no path stands for a cancelled panel.
  void setExportChooser(PathChooser c) { chooseExport_ = std::move(c); }

  void showTypePicker();
  RuleTypePickerSheet* typePicker() const { return picker_; }
  RuleEditorSheet* editor() const { return editor_; }
  TryRulesSheet* trySheet() const { return trySheet_; }
  QMessageBox* deleteAlert() const { return deleteAlert_; }
  const std::optional<WorkshopRule>& editingRule() const { return editingRule_; }
  bool isCreatingNew() const { return isCreatingNew_; }

  QLabel* countLabel() const { return count_; }
  QLabel* errorLabel() const { return error_; }
  QPushButton* newButton() const { return new_; }
  QPushButton* tryButton() const { return try_; }
  QAction* exportAction() const { return export_; }
  QWidget* cardsHost() const { return cards_; }
  void refresh();

 protected:
  void showEvent(QShowEvent* e) override;
  void changeEvent(QEvent* e) override;

 private:
  void applyStyles();
  QWidget* hero_ = nullptr;
  QLabel* mark_ = nullptr;
  QWidget* ruleCard(const WorkshopRule& rule);
  void openEditor();
  void closeEditor();
  void openTrySheet();

  SettingsStore& store_;
  bool quarneActive_;
  std::vector<WorkshopRule> rules_;
  // Held by value, so they stay valid when rules_ is reloaded or reallocated.
  std::optional<WorkshopRule> editingRule_, deletingRule_;
  bool isCreatingNew_ = false;
  std::optional<std::string> errorText_;
  PathChooser chooseImport_, chooseExport_;

  QLabel *count_, *error_;
  QPushButton *new_, *try_;
  QToolButton* more_;
  QAction *import_, *export_;
  QWidget* cards_;
  QVBoxLayout* cardsLayout_;
  // QPointer turns null when its dialog is destroyed, so callers of picker and sheet accessors
  // must expect null.
  QPointer<RuleTypePickerSheet> picker_;
  QPointer<RuleEditorSheet> editor_;
  QPointer<TryRulesSheet> trySheet_;
  QPointer<QMessageBox> deleteAlert_;
};

}  // namespace zavo::settings
