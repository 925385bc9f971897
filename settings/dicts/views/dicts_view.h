/*
 * Declares the widgets of the dictionaries page: a row for an imported dictionary, a row for an
 * add-on, the dialogs opened from the page and the page itself. Widgets that change dictionaries
 * hold a reference to one shared DictStore, while the rename and details dialogs work from a Dict
 * passed by value. The page keeps its dialogs in guarded pointers. Two free functions at the end
 * connect the page and its service to the settings window.
 */
#pragma once

#include <QDialog>
#include <QPointer>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <optional>

#include "settings/dicts/dict_store.h"
#include "settings/dicts/views/deleted_words_sheet.h"

// Forward declarations are enough here because the header only holds pointers to these classes;
// code that calls their members has to include the Qt headers itself.
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QRadioButton;
class QToolButton;
class QVBoxLayout;

namespace zavo::settings {
// Declared in the outer namespace on purpose: the same lines inside dicts would declare new,
// unrelated types.
class Spinner;
class RowText;
}

namespace zavo::settings::dicts {


// The row of one imported dictionary: sort mode, switch and a menu of further actions.
class DictRow : public QWidget {
  Q_OBJECT
 public:
  // The three callbacks leave renaming, details and deletion to whoever creates the row; the row
  // is given no pointer to the page.
  DictRow(DictStore& store, Dict dict, std::function<void()> onRename,
          std::function<void()> onDetails, std::function<void()> onDelete,
          QWidget* parent = nullptr);
  // Static, so the text can be had from a Dict alone, without building a row.
  static QString detail(const Dict& dict);
  QString icon() const { return icon_; }
  QComboBox* modePicker() const { return mode_; }
  QCheckBox* toggle() const { return toggle_; }
  QToolButton* moreButton() const { return more_; }
  QMenu* menu() const { return menu_; }

 private:
  // A reference, not ownership: the store has to outlive the row.
  DictStore& store_;
  // The row's own copy, so later changes in the store don't reach it by themselves.
  Dict dict_;
  QString icon_;
  QComboBox* mode_;
  QCheckBox* toggle_;
  QToolButton* more_;
  QMenu* menu_;
};

// The row of one add-on: switch and download progress.
class AddonRow : public QWidget {
  Q_OBJECT
 public:
  AddonRow(DictStore& store, Addon addon, QWidget* parent = nullptr);
  // Takes the installed dictionary as an optional, so the absence of one is passed as an empty
  // value instead of a dummy Dict.
  static QString detail(const Addon& addon, const std::optional<Dict>& installed, bool loading);
  QCheckBox* toggle() const { return toggle_; }
  RowText* text() const { return text_; }
  bool spinning() const;

 private:
  DictStore& store_;
  Addon addon_;
  RowText* text_;
  Spinner* spinner_;
  QCheckBox* toggle_;
};

// Holds no store; the new name leaves the dialog through the commit callback, so the caller
// decides what is renamed.
class RenameSheet : public QDialog {
  Q_OBJECT
 public:
  RenameSheet(Dict dict, std::function<void(const std::string&)> commit, QWidget* parent = nullptr);
  QLineEdit* nameField() const { return name_; }
  QPushButton* renameButton() const { return rename_; }
  void apply();

 private:
  Dict dict_;
  std::function<void(const std::string&)> commit_;
  QLineEdit* name_;
  QPushButton* rename_;
};

// Works on its own copy of the preview and carries the chosen mode and pending choice as strings,
// starting with "supplement" and "skip".
class DictImportSheet : public QDialog {
  Q_OBJECT
 public:
  DictImportSheet(DictStore& store, Preview preview, QWidget* parent = nullptr);
  QLineEdit* nameField() const { return name_; }
  QPushButton* importButton() const { return import_; }
  QLabel* summary() const { return summary_; }
  QLabel* modeFooter() const { return footer_; }
  void setMode(const std::string& mode);
  void setPending(const std::string& pending);
  // Const and without a field of its own, so the number is worked out from the dialog's state at
  // each call.
  int64_t importCount() const;
  bool hasPendingSection() const { return pendingBox_ != nullptr; }
  QLabel* errorLabel() const { return error_; }

 private:
  void refresh();
  DictStore& store_;
  Preview preview_;
  std::string mode_ = "supplement", pending_ = "skip";
  QLineEdit* name_;
  QLabel* footer_;
  // Null unless a pending section is built, which is exactly what hasPendingSection() reports;
  // code touching this box must check it first.
  QWidget* pendingBox_ = nullptr;
  // The empty braces set these entries to null, so a button that was not created can be told from
  // one that was.
  QRadioButton* pendingButtons_[3] = {};
  QRadioButton* modeButtons_[2] = {};
  QLabel* error_;
  QLabel* summary_;
  QPushButton* import_;
};

// Read-only by construction: it receives no store and no callback, just the Dict to describe.
class DictDetailsSheet : public QDialog {
  Q_OBJECT
 public:
  explicit DictDetailsSheet(Dict dict, QWidget* parent = nullptr);
  // Label → value of every row shown.
  std::vector<std::pair<QString, QString>> rows() const { return rows_; }

 private:
  std::vector<std::pair<QString, QString>> rows_;
};

// Keeps a list of ids in shownIds_ beside the widgets, so a refresh must keep both in step.
class ReadingReviewSheet : public QDialog {
  Q_OBJECT
 public:
  ReadingReviewSheet(DictStore& store, Dict dict, QWidget* parent = nullptr);
  QLineEdit* searchField() const { return search_; }
  QLabel* subtitle() const { return subtitle_; }
  QPushButton* moreButton() const { return more_; }
  QPushButton* acceptAllButton() const { return acceptAll_; }
  QLabel* emptyText() const { return empty_; }
  // The reading fields of the rows, in order.
  std::vector<QLineEdit*> readingFields() const;

 private:
  void refresh();
  DictStore& store_;
  Dict dict_;
  QLineEdit* search_;
  QLabel* subtitle_;
  QVBoxLayout* rows_;
  QWidget* rowsBox_;
  QPushButton* more_;
  QLabel* empty_;
  QLabel* error_;
  QPushButton* acceptAll_;
  std::vector<std::string> shownIds_;
};

// The dictionaries page.
class DictsView : public QWidget {
  Q_OBJECT
 public:
  using FileChooser = std::function<std::optional<std::filesystem::path>()>;
  explicit DictsView(DictStore& store, QWidget* parent = nullptr);
  // Declared here and defined out of line, so the destructor's body can change without touching
  // this header.
  ~DictsView() override;

  // Tests replace the open panel.
  void setFileChooser(FileChooser chooser) { chooser_ = std::move(chooser); }
  void pickFile();
  QPushButton* importButton() const { return import_; }
  std::vector<DictRow*> dictRows() const;
  std::vector<AddonRow*> addonRows() const;
  QLabel* emptyText() const { return empty_; }
  DictImportSheet* importSheet() const { return importSheet_; }
  ReadingReviewSheet* reviewSheet() const { return reviewSheet_; }
  RenameSheet* renameSheet() const { return renameSheet_; }
  DictDetailsSheet* detailsSheet() const { return detailsSheet_; }
  DeletedWordsSheet* deletedWordsSheet() const { return deletedSheet_; }
  QDialog* deleteConfirmation() const { return confirm_; }
  // Texts of the footers' error and status lines, top to bottom.
  QStringList footerTexts() const;
  void showDeletedWords();
  void confirmDelete(bool destructive);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void rebuild();
  void presentSheets();
  void requestDelete(const Dict& dict);

  DictStore& store_;
  FileChooser chooser_;
  QVBoxLayout* builtinRows_;
  QVBoxLayout* builtinFooter_;
  QVBoxLayout* importedRows_;
  QVBoxLayout* importedFooter_;
  QPushButton* import_;
  Spinner* importSpinner_;
  QLabel* empty_ = nullptr;
  // QPointer turns null by itself when its dialog is destroyed, so the accessors above return null
  // instead of a dangling pointer. Callers must check the result each time and not keep it.
  QPointer<DictImportSheet> importSheet_;
  QPointer<ReadingReviewSheet> reviewSheet_;
  QPointer<RenameSheet> renameSheet_;
  QPointer<DictDetailsSheet> detailsSheet_;
  QPointer<DeletedWordsSheet> deletedSheet_;
  QPointer<QDialog> confirm_;
  // Empty while no dictionary is waiting for deletion; a full copy, so it stays usable even if the
  // row it came from is rebuilt.
  std::optional<Dict> pendingDelete_;
  std::string shownPreviewToken_;
  bool rebuildQueued_ = false;
};

}  // namespace zavo::settings::dicts

namespace zavo::settings {
// Again in the outer namespace, since these types belong to zavo::settings and not to dicts.
struct PageContext;
class SettingsStore;
}

namespace zavo::settings::dicts {
// The window's dictionary service: a DictStore over the settings store's data folder, or the
// plain stand-in without one.
std::shared_ptr<DictService> makeDictService(SettingsStore* store);
// The page for the window's factory; null when the context holds no DictStore.
QWidget* makeDictsPage(PageContext& context);
}  // namespace zavo::settings::dicts
