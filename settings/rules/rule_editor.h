/*
 * Declares a dialog that edits its own copy of one rule, and the blocks that let formula tokens be
 * reordered by dragging. Changes to the rule pass through setDraft(), which repeats the check
 * whose result validation() exposes, while results leave the sheet through the callbacks given at
 * construction. The drag state is one optional token held by the sheet, and the drop delegate
 * works on references to a token list and such an optional.
 */
#pragma once

// The rule editor sheet with its formula builder, word set, target text and preview, and the
// token blocks of the formula strip.
#include <QDialog>
#include <QFrame>
#include <functional>
#include <optional>

#include "settings/rules/rule_editing.h"
#include "settings/rules/workshop_rules.h"
#include "settings/store/settings_bridge.h"

// Forward declarations are enough for the pointer members; code that uses the returned widgets has
// to include their Qt headers itself.
class QCheckBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

namespace zavo::settings {

// Moves the dragged token to the place of the block it enters; the drop only ends the drag.
struct TokenDropDelegate {
  // A copy, so it stays readable when the vector below is reordered.
  FormulaTokenItem target;
  // Both references must outlive the delegate, and a move shows at once in the caller's own list.
  std::vector<FormulaTokenItem>& tokens;
  std::optional<FormulaTokenItem>& dragging;
  bool dropEntered();
  bool performDrop();
};

class DraggableTokenBlock : public QFrame {
  Q_OBJECT
 public:
  // The block takes its token by value and reports events through callbacks, so it holds no
  // pointer to the token list.
  DraggableTokenBlock(FormulaTokenItem token, std::function<void()> onRemove,
                      std::function<void()> onDragStart, std::function<void()> onEnter,
                      std::function<void()> onDrop, QWidget* parent = nullptr);
  const FormulaTokenItem& token() const { return token_; }
  QPushButton* removeButton() const { return remove_; }

 protected:
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void dragEnterEvent(QDragEnterEvent* e) override;
  void dropEvent(QDropEvent* e) override;

 private:
  FormulaTokenItem token_;
  QPushButton* remove_;
  std::function<void()> onDragStart_, onEnter_, onDrop_;
  QPoint pressAt_;
};

class RuleEditorSheet : public QDialog {
  Q_OBJECT
 public:
  RuleEditorSheet(WorkshopRule draft, std::vector<WorkshopRule> existingRules, bool isNew,
                  std::function<void(const WorkshopRule&)> onSave, std::function<void()> onCancel,
                  QWidget* parent = nullptr);

  // The reference points at the live draft, so what it shows changes with the next setDraft();
  // copy it to keep an earlier state.
  const WorkshopRule& draft() const { return draft_; }
  // Every control edits the draft through here; the core check runs again.
  void setDraft(WorkshopRule rule);
  // Holds no value until a check has stored one, so test it before reading.
  const std::optional<SettingsBridge::FormulaValidationResult>& validation() const { return validation_; }
  const std::string& wordSetBulkText() const { return bulkText_; }
  // Fixed text being typed is not yet a token: LiteralComposer::take() yields the literal and
  // clears the composer.
  LiteralComposer& composer() { return composer_; }
  std::optional<FormulaTokenItem>& draggingToken() { return dragging_; }

  QPushButton* saveButton() const { return save_; }
  QLineEdit* nameField() const { return name_; }
  QLineEdit* sampleField() const { return sample_; }
  QLineEdit* literalText() const { return litText_; }
  QLineEdit* literalPinyin() const { return litPinyin_; }
  QPushButton* insertButton() const { return insert_; }
  QPushButton* addA() const { return addA_; }
  QPushButton* addB() const { return addB_; }
  QPlainTextEdit* wordSetEditor() const { return bulk_; }
  QLineEdit* surfaceField() const { return surface_; }
  QLineEdit* spellingField() const { return spelling_; }
  QCheckBox* restoreBox() const { return restore_; }
  QLabel* previewLabel() const { return result_; }
  QLabel* explanation() const { return explain_; }
  QWidget* checkLines() const { return checks_; }
  QWidget* tokenStrip() const { return strip_; }
  std::vector<QPushButton*> presetChips() const { return chips_; }
  void runValidation();
  void dismissFocus();
  void clearInitialFocus();

 protected:
  void showEvent(QShowEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  // QDialog sends Escape here, and the window's close button too while the sheet is visible, so
  // this override covers both.
  void reject() override;

 private:
  QWidget* buildFormulaBuilder();
  QWidget* buildWordSet();
  QWidget* buildAliasFields();
  QWidget* buildPreview();
  void refresh();
  void rebuildStrip();
  void syncLiteralFields();
  void updateStripOrder();

  // Held by value, so the caller's rule stays untouched unless a callback passes the draft on.
  WorkshopRule draft_;
  std::vector<WorkshopRule> existing_;
  bool isNew_;
  std::function<void(const WorkshopRule&)> onSave_;
  std::function<void()> onCancel_;
  std::optional<SettingsBridge::FormulaValidationResult> validation_;
  std::string bulkText_, sampleWord_;
  LiteralComposer composer_;
  std::optional<FormulaTokenItem> dragging_;

  // The widget pointers start as null, so code that runs before a field is built can test for it.
  QLineEdit *name_ = nullptr, *sample_ = nullptr, *litText_ = nullptr, *litPinyin_ = nullptr;
  QLineEdit *surface_ = nullptr, *spelling_ = nullptr;
  QPushButton *save_ = nullptr, *insert_ = nullptr, *addA_ = nullptr, *addB_ = nullptr;
  QPlainTextEdit* bulk_ = nullptr;
  QLabel* bulkPlaceholder_ = nullptr;
  QCheckBox* restore_ = nullptr;
  QLabel *source_ = nullptr, *result_ = nullptr, *explain_ = nullptr, *stripEmpty_ = nullptr;
  QWidget* checks_ = nullptr;
  QVBoxLayout* checkLayout_ = nullptr;
  QWidget* strip_ = nullptr;
  QHBoxLayout* stripLayout_ = nullptr;
  std::vector<QPushButton*> chips_;
  bool syncing_ = false;
};

}  // namespace zavo::settings
