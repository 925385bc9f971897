#pragma once

#include <QPointer>
#include <QWidget>
#include <memory>

class QAbstractScrollArea;
class QScrollBar;
class QVariantAnimation;

namespace zavo::settings {

class Pending;

// The slim thumb drawn over the right edge of one scroll area in place of the system scroller:
// 3 points wide at rest, 6 while hovered or dragged, fading out a second after the last move.
class ScrollIndicator : public QWidget {
  Q_OBJECT
 public:
  explicit ScrollIndicator(QAbstractScrollArea* area);
  ~ScrollIndicator() override;
  // Recomputes the thumb from the scroll bar and the viewport; reveals it when it moved.
  void refresh();
  void reveal();
  QRectF thumb() const { return thumb_; }
  double thumbWidth() const { return hovering_ || dragging_ ? 6 : 3; }
  double thumbOpacity() const { return hovering_ || dragging_ ? 0.85 : 0.55; }
  double layerOpacity() const { return opacity_; }
  bool fadeScheduled() const;
  bool hovering() const { return hovering_; }
  bool dragging() const { return dragging_; }
  void setHovering(bool on);
  QColor thumbColor() const;

 protected:
  void paintEvent(QPaintEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void setOpacity(double o);
  QPointer<QAbstractScrollArea> area_;
  QRectF thumb_;
  bool hovering_ = false, dragging_ = false, loggedDraw_ = false, loggedScroll_ = false;
  double opacity_ = 1;
  double dragOffset_ = 0;
  std::shared_ptr<Pending> fade_;
  QVariantAnimation* fading_ = nullptr;
};

// Gives every vertically scrolling area of the settings window and its sheets a slim indicator.
class SettingsScrollbars : public QObject {
  Q_OBJECT
 public:
  static SettingsScrollbars& shared();
  void start(QWidget* mainWindow);
  // The page changed: its scroll areas get indicators on the next turn of the event loop.
  void pageChanged();
  void visit(QWidget* root);
  void install(QAbstractScrollArea* area);
  bool belongsToSettings(const QWidget* window) const;
  bool quarne() const { return quarne_; }
  void setQuarne(bool on);
  static ScrollIndicator* indicatorOf(QAbstractScrollArea* area);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPointer<QWidget> main_;
  bool quarne_ = false, filtering_ = false;
};

}  // namespace zavo::settings
