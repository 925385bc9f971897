#pragma once

#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

class QMovie;
class QToolButton;
class QPushButton;

namespace zavo::settings {

class DictService;

// A small spinning progress indicator.
class Spinner : public QWidget {
  Q_OBJECT
 public:
  explicit Spinner(int size, QWidget* parent = nullptr);
  QSize sizeHint() const override { return {size_, size_}; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void timerEvent(QTimerEvent*) override;
  void showEvent(QShowEvent*) override;
  void hideEvent(QHideEvent*) override;

 private:
  int size_, angle_ = 0, timer_ = 0;
};

// The square symbol tile at the left of page headers and cards: 42×42, accent at 12 %.
class SettingsSymbol : public QWidget {
  Q_OBJECT
 public:
  explicit SettingsSymbol(QString name, bool quarneActive = false, QWidget* parent = nullptr);
  const QString& name() const { return name_; }
  void setName(QString name);
  void setQuarneActive(bool on);
  QSize sizeHint() const override { return {42, 42}; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QString name_;
  bool quarne_;
};

// Takes the keyboard focus from a text field of `window` on the next turn of the event loop,
// whenever the trigger changes; any other focus holder keeps it.
class NoInitialFocus : public QObject {
  Q_OBJECT
 public:
  explicit NoInitialFocus(QWidget* window);
  void setTrigger(int trigger);
  static void clearTextFocus(QWidget* window);

 private:
  QPointer<QWidget> window_;
  std::optional<int> last_;
};

// Sizing of a boxed image: the box takes the available width, the image is drawn `drawn`
// wide (never wider than available, at least 1) and aspect × drawn high.
struct ImageBoxSize {
  double available, drawnWidth, drawnHeight;
};
ImageBoxSize imageBoxSize(double proposedWidth, double aspect, double natural,
                          std::optional<double> width, bool percent);

class ImageBox : public QWidget {
  Q_OBJECT
 public:
  ImageBox(double aspect, double natural, std::optional<double> width, bool percent,
           QWidget* content, QWidget* parent = nullptr);
  QWidget* content() const { return content_; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int w) const override;
  QSize sizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent*) override;

 private:
  double aspect_, natural_;
  std::optional<double> width_;
  bool percent_;
  QWidget* content_;
};

// A still or animated picture scaled to fit, keeping its proportions.
class AnimatedImage : public QLabel {
  Q_OBJECT
 public:
  explicit AnimatedImage(QWidget* parent = nullptr);
  // Replaces the picture only when a different file is given.
  void setFile(const QString& path);
  QMovie* movie() const { return movie_; }

 protected:
  void resizeEvent(QResizeEvent*) override;

 private:
  QString path_;
  QMovie* movie_ = nullptr;
  QPixmap still_;
};

// A grouped form card; rows take the Quarne surface while that look is active.
class SettingsForm : public QFrame {
  Q_OBJECT
 public:
  explicit SettingsForm(bool quarneActive = false, QWidget* parent = nullptr);
  void setQuarneActive(bool on);
  bool quarneActive() const { return quarne_; }

 protected:
  // The card's surface follows a light or dark switch of the application.
  bool event(QEvent* event) override;

 private:
  bool quarne_ = false;
};

// ---- dictionary page pieces

class ErrorText : public QWidget {
  Q_OBJECT
 public:
  explicit ErrorText(const QString& text, QWidget* parent = nullptr);
};

// Build state: spinner while building, orange mark when it needs attention, else green check.
class BuildStatus : public QWidget {
  Q_OBJECT
 public:
  BuildStatus(DictService& store, const QString& text, QWidget* parent = nullptr);
  // "spinner", "exclamationmark.circle.fill" or "checkmark.circle".
  QString indicator() const;
  QLabel* textLabel() const { return text_; }

 private:
  void refresh();
  DictService& store_;
  Spinner* spinner_;
  QLabel* mark_;
  QLabel* text_;
  QString shown_;
};

class RowText : public QWidget {
  Q_OBJECT
 public:
  RowText(const QString& title, const QString& detail, QWidget* parent = nullptr);
  void setDetail(const QString& detail);
  QLabel* title() const { return title_; }
  QLabel* detail() const { return detail_; }

 private:
  QLabel* title_;
  QLabel* detail_;
};

// A 30×30 tile with a 14-point symbol on the secondary colour at 10 %.
class DictIcon : public QWidget {
  Q_OBJECT
 public:
  explicit DictIcon(QString symbol, QWidget* parent = nullptr);
  QSize sizeHint() const override { return {30, 30}; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QString symbol_;
};

// The built-in main dictionary's row with its update control.
class BuiltinMainRow : public QWidget {
  Q_OBJECT
 public:
  explicit BuiltinMainRow(DictService& store, QWidget* parent = nullptr);
  enum class Trailing { none, spinner, update, check };
  Trailing trailing() const { return trailing_; }
  RowText* text() const { return text_; }
  QPushButton* updateButton() const { return update_; }
  QPushButton* checkButton() const { return check_; }

 private:
  void refresh();
  DictService& store_;
  RowText* text_;
  Spinner* spinner_;
  QPushButton* update_;
  QPushButton* check_;
  Trailing trailing_ = Trailing::none;
};

// A key name in a rounded cap; the text can be selected and copied.
class KeyCap : public QLabel {
  Q_OBJECT
 public:
  explicit KeyCap(const QString& text, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent*) override;
};

// "已选中" with a check mark, in green.
class SelectedMark : public QWidget {
  Q_OBJECT
 public:
  explicit SelectedMark(QWidget* parent = nullptr);
};

QColor systemGreen();
QColor systemOrange();
QColor systemRed();
QColor secondaryColor(const QWidget* w);

// Opens a folder in the desktop's file manager. Where the desktop has none, a message beside
// `parent` says so and gives the folder's path, which can be selected and copied.
void openFolderOrTell(QWidget* parent, const QString& folder);

// The program's icon from its bundle's Resources, made the application's (and so every
// window's) icon unless it has one already.
void useApplicationIcon();

// The shown widgets under `root`, one a line, indented by depth: the class name and, for labels,
// buttons and edits, the text. What two builds of one page are compared by.
QString widgetOutline(const QWidget* root);

}  // namespace zavo::settings
