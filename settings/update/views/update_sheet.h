#pragma once

#include <QDialog>
#include <optional>

#include "update/github_release_info.h"

class QLabel;
class QPushButton;
class QVBoxLayout;
class QScrollArea;

namespace zavo::settings {

class SettingsUpdateFlow;
class ReleaseNotesView;

// The sheet that presents one release: version and running version, the notes, the download
// state and the actions. Shows the flow's `updateSheetRelease()`, empty when there is none.
class UpdateSheet : public QDialog {
  Q_OBJECT
 public:
  explicit UpdateSheet(SettingsUpdateFlow& flow, QWidget* parent = nullptr);

  QLabel* title() const { return title_; }
  QLabel* subtitle() const { return subtitle_; }
  ReleaseNotesView* notes() const { return notes_; }
  QWidget* stateLine() const { return state_; }
  QLabel* previewNote() const { return note_; }
  QPushButton* downloadButton() const { return download_; }
  QPushButton* laterButton() const { return later_; }
  QPushButton* skipButton() const { return skip_; }
  QPushButton* cancelButton() const { return cancel_; }
  QPushButton* closeButton() const { return close_; }

  static QString subtitleText(const update::GitHubReleaseInfo& release,
                              const update::SemanticVersion& running);

 protected:
  // Escape, the close button and "稍后": the sheet goes, a running download goes on.
  void reject() override;

 private:
  void refresh();
  void rebuildState();

  SettingsUpdateFlow& flow_;
  std::optional<update::GitHubReleaseInfo> release_;
  QLabel* title_ = nullptr;
  QLabel* subtitle_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  ReleaseNotesView* notes_ = nullptr;
  QWidget* state_ = nullptr;
  QVBoxLayout* stateSlot_ = nullptr;
  QLabel* note_ = nullptr;
  QPushButton* link_ = nullptr;
  QPushButton* skip_ = nullptr;
  QPushButton* later_ = nullptr;
  QPushButton* download_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* close_ = nullptr;
};

}  // namespace zavo::settings
