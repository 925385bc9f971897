#pragma once

#include <QDialog>
#include <functional>
#include <string>

class QLineEdit;
class QPushButton;

namespace zavo::settings {

// Asks for a name and an optional author before the current appearance is saved. The texts go
// to `onSave` as typed; the save trims them.
class SaveThemeSheet : public QDialog {
  Q_OBJECT
 public:
  SaveThemeSheet(const std::string& defaultName,
                 std::function<void(const std::string& name, const std::string& author)> onSave,
                 QWidget* parent = nullptr);
  QLineEdit* nameField() const { return name_; }
  QLineEdit* authorField() const { return author_; }
  QPushButton* saveButton() const { return save_; }

 private:
  QLineEdit* name_;
  QLineEdit* author_;
  QPushButton* save_;
};

// Asks for a theme's new name.
class RenameThemeSheet : public QDialog {
  Q_OBJECT
 public:
  RenameThemeSheet(const std::string& initialName, std::function<void(const std::string& name)> onConfirm,
                   QWidget* parent = nullptr);
  QLineEdit* nameField() const { return name_; }
  QPushButton* confirmButton() const { return confirm_; }

 private:
  QLineEdit* name_;
  QPushButton* confirm_;
};

}  // namespace zavo::settings
