#pragma once

#include <QColor>
#include <QLabel>
#include <QString>
#include <QWidget>

class QVBoxLayout;
class QScrollArea;

namespace zavo::settings {

class SettingsForm;

// One section of a grouped settings form: an optional header above a card of rows separated
// by thin dividers, and an optional footer under it.
class FormSection : public QWidget {
  Q_OBJECT
 public:
  explicit FormSection(const QString& header = {}, bool quarneActive = false,
                       QWidget* parent = nullptr);
  // Adds a row under a divider (none before the first).
  void addRow(QWidget* row);
  void setFooter(const QString& text);  // empty: no footer
  QLabel* header() const { return header_; }
  QLabel* footer() const { return footer_; }
  SettingsForm* card() const { return card_; }

 private:
  QLabel* header_;
  QLabel* footer_;
  SettingsForm* card_;
  QVBoxLayout* rows_;
  int count_ = 0;
};

// A scrolling column of sections that a page rebuilds from its stores: clear() drops the old
// sections (deleted later, so a button may clear the page from its own click).
class FormPage : public QWidget {
  Q_OBJECT
 public:
  explicit FormPage(QWidget* parent = nullptr);
  void clear();
  void add(QWidget* section);
  void addStretch();
  // A widget kept below the rebuilt sections; clear() leaves it in place.
  void setTail(QWidget* tail);
  QWidget* content() const { return content_; }
  QScrollArea* scroll() const { return scroll_; }

 private:
  QScrollArea* scroll_;
  QWidget* content_;
  QVBoxLayout* column_;
  QWidget* tail_ = nullptr;
};

// A text label; `role` picks the look: "secondary", "caption", "title"…
QLabel* formText(const QString& text, const char* role = nullptr, QWidget* parent = nullptr);
void setTextColor(QWidget* w, const QColor& color);
// A label on the left and `value` on the right.
QWidget* labeledRow(const QString& label, QWidget* value, QWidget* parent = nullptr);
// A system symbol followed by a text, in one colour.
QWidget* symbolLabel(const QString& symbol, const QString& text, const QColor& color,
                     QWidget* parent = nullptr);
// A horizontal divider line.
QWidget* formDivider(QWidget* parent = nullptr);

}  // namespace zavo::settings
