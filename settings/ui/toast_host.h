#pragma once

#include <QUuid>
#include <QWidget>

class QGraphicsOpacityEffect;
class QLabel;
class QVariantAnimation;

namespace zavo::settings {

class AppToast;

// The toast centre's bubble, an overlay over the page area that never takes the mouse. It
// follows its parent's size and sits max(clearance + 16, 40) points above the bottom.
class AppToastHost : public QWidget {
  Q_OBJECT
 public:
  AppToastHost(AppToast& toast, QWidget* parent);
  void setClearance(double points);
  double clearance() const { return clearance_; }
  int bottomMargin() const;
  // The bubble, or null while no message is shown.
  QWidget* bubble() const;
  QLabel* textLabel() const { return text_; }
  QLabel* iconLabel() const { return icon_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void refresh();
  void place();
  void setFade(double f);

  AppToast& toast_;
  double clearance_ = 0;
  QWidget* bubble_;
  QLabel* icon_;
  QLabel* text_;
  QWidget* spinner_;
  QGraphicsOpacityEffect* textFade_;
  QGraphicsOpacityEffect* iconFade_;
  QVariantAnimation* fade_;
  QUuid shownId_;
};

}  // namespace zavo::settings
