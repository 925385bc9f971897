/*
 * Declares a dialog that keeps one DeletedWordsStore and redraws its widgets from it. The widget
 * pointers are plain because Qt's parent chain deletes them with the sheet.
 */
#pragma once

#include <QDialog>
#include <QTimer>
#include <filesystem>
#include <memory>

#include "settings/dicts/deleted_words_store.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace zavo::settings::dicts {

// "已删除的词": search, pages and single restores of the words deleted while typing.
class DeletedWordsSheet : public QDialog {
  Q_OBJECT
 public:
  explicit DeletedWordsSheet(std::filesystem::path userDataDir, QWidget* parent = nullptr,
                             DeletedWordsStore::Sender sender = {});
  ~DeletedWordsSheet() override;

  // These accessors return the live objects, so callers must not keep them beyond the sheet's
  // lifetime.
  DeletedWordsStore& store() { return *store_; }
  QLineEdit* searchField() const { return search_; }
  QLabel* subtitle() const { return subtitle_; }
  QLabel* emptyText() const { return empty_; }
  QPushButton* moreButton() const { return more_; }
  QPushButton* refreshButton() const { return refresh_; }
  QLabel* notice() const { return notice_; }
  QLabel* statusLine() const { return status_; }
  QLabel* errorLine() const { return error_; }
  // The restore buttons of the rows, in order.
  std::vector<QPushButton*> restoreButtons() const;
  void clearSearch();

 protected:
  void showEvent(QShowEvent* event) override;
  void done(int result) override;

 private:
  void refreshView();
  QString subtitleText() const;

  std::shared_ptr<DeletedWordsStore> store_;
  // Restarted by each edit of the search text, and stopped by whatever makes the waiting load
  // needless.
  QTimer debounce_;
  QLineEdit* search_;
  QPushButton* clear_;
  QPushButton* refresh_;
  QLabel* subtitle_;
  QLabel* notice_;
  // Holds entry rows and nothing else, since refreshView empties it completely.
  QVBoxLayout* rows_;
  QLabel* empty_;
  QLabel* progress_;
  QPushButton* more_;
  QLabel* status_;
  QLabel* error_;
  // Set by the first showEvent and not reset.
  bool shown_ = false;
};

}  // namespace zavo::settings::dicts
