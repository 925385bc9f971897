#pragma once

#include <QWidget>

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QHBoxLayout;

namespace zavo::settings {

class SettingsUpdateFlow;

// "软件更新" on the About page: the running version, the check button, the automatic-check
// switch and the flow's phase. Holds nothing of its own; redraws on every change of the flow.
class UpdateSection : public QWidget {
  Q_OBJECT
 public:
  explicit UpdateSection(SettingsUpdateFlow& flow, QWidget* parent = nullptr);

  QPushButton* checkButton() const { return check_; }
  QProgressBar* spinner() const { return spinner_; }
  QCheckBox* autoCheck() const { return autoCheck_; }
  QWidget* phaseRow() const { return phaseRow_; }

 private:
  void refresh();
  void rebuildPhase();

  SettingsUpdateFlow& flow_;
  QLabel* version_ = nullptr;
  QPushButton* check_ = nullptr;
  QProgressBar* spinner_ = nullptr;
  QCheckBox* autoCheck_ = nullptr;
  QWidget* phaseRow_ = nullptr;
  QHBoxLayout* phaseSlot_ = nullptr;
};

}  // namespace zavo::settings
