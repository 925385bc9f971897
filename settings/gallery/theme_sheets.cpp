/*
 * Builds two dialogs that ask for a theme name and hand it to a callback. Both share the button
 * row and keep its confirm button enabled just while the name holds something besides white space.
 * A confirming click runs the callback first and then accepts the sheet; cancel rejects it without
 * calling back.
 */
#include "settings/gallery/theme_sheets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace zavo::settings {

namespace {

bool blank(const QString& text) { return text.trimmed().isEmpty(); }

// Creates the confirm button through `confirm`, so the caller's member may be used only after this
// returns. Cancel is wired here, while the caller connects confirm. The buttons have no parent
// yet; adding the row to the sheet's layout gives them one.
QHBoxLayout* buttonRow(QDialog* sheet, QPushButton*& confirm, const QString& title) {
  auto* row = new QHBoxLayout;
  row->addStretch();
  auto* cancel = new QPushButton(QObject::tr("取消"));
  cancel->setObjectName(QStringLiteral("cancel"));
  // Otherwise cancel would become the default button while focused, and Return would reject the
  // sheet.
  cancel->setAutoDefault(false);
  QObject::connect(cancel, &QPushButton::clicked, sheet, &QDialog::reject);
  confirm = new QPushButton(title);
  confirm->setObjectName(QStringLiteral("confirm"));
  confirm->setDefault(true);
  row->addWidget(cancel);
  row->addWidget(confirm);
  return row;
}

}  // namespace

SaveThemeSheet::SaveThemeSheet(const std::string& defaultName,
                               std::function<void(const std::string&, const std::string&)> onSave, QWidget* parent)
    : QDialog(parent) {
  setObjectName(QStringLiteral("saveThemeSheet"));
  setFixedWidth(360);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(20, 20, 20, 20);
  layout->setSpacing(14);
  auto* title = new QLabel(tr("保存到Ondrel画廊"));
  QFont bold = title->font();
  bold.setBold(true);
  title->setFont(bold);
  auto* explanation = new QLabel(tr("将当前样式与引用的图片保存为独立副本，之后修改Ondrel绘境不会影响已保存的版本。"));
  explanation->setWordWrap(true);
  name_ = new QLineEdit(QString::fromStdString(defaultName));
  name_->setPlaceholderText(tr("外观名称"));
  author_ = new QLineEdit;
  author_->setPlaceholderText(tr("作者（可选）"));
  auto* fields = new QVBoxLayout;
  fields->setSpacing(8);
  fields->addWidget(name_);
  fields->addWidget(author_);
  layout->addWidget(title);
  layout->addWidget(explanation);
  layout->addLayout(fields);
  layout->addLayout(buttonRow(this, save_, tr("保存")));
  auto update = [this] { save_->setEnabled(!blank(name_->text())); };
  connect(name_, &QLineEdit::textChanged, this, update);
  // The field got its text before the connection existed, so the button's first state has to be
  // worked out by a direct call.
  update();
  connect(save_, &QPushButton::clicked, this, [this, onSave] {
    // Tested again here, so the callback never gets a blank name.
    if (blank(name_->text())) return;
    if (onSave) onSave(name_->text().toStdString(), author_->text().toStdString());
    accept();
  });
}

RenameThemeSheet::RenameThemeSheet(const std::string& initialName, std::function<void(const std::string&)> onConfirm,
                                   QWidget* parent)
    : QDialog(parent) {
  setObjectName(QStringLiteral("renameThemeSheet"));
  setFixedWidth(320);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(20, 20, 20, 20);
  layout->setSpacing(14);
  auto* title = new QLabel(tr("重命名外观"));
  QFont bold = title->font();
  bold.setBold(true);
  title->setFont(bold);
  name_ = new QLineEdit(QString::fromStdString(initialName));
  name_->setPlaceholderText(tr("新名称"));
  layout->addWidget(title);
  layout->addWidget(name_);
  layout->addLayout(buttonRow(this, confirm_, tr("确定")));
  auto update = [this] { confirm_->setEnabled(!blank(name_->text())); };
  connect(name_, &QLineEdit::textChanged, this, update);
  update();
  connect(confirm_, &QPushButton::clicked, this, [this, onConfirm] {
    if (blank(name_->text())) return;
    // An empty callback is allowed; the sheet then still closes as accepted.
    if (onConfirm) onConfirm(name_->text().toStdString());
    accept();
  });
}

}  // namespace zavo::settings
