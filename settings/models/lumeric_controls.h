#pragma once

// Controls of the joint-inference section: the weight slider and the model menu button.
#include <QAccessibleValueInterface>
#include <QAccessibleWidget>
#include <QColor>
#include <QFont>
#include <QMenu>
#include <QPushButton>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

namespace zavo::settings::models {

class WeightSlider : public QWidget {
  Q_OBJECT
 public:
  WeightSlider(std::function<double()> get, std::function<void(double)> set, QColor colorA, QColor colorB,
               QString label, double step, std::function<void()> commit, double thumb = 20, double track = 6,
               QWidget* parent = nullptr);

  double value() const { return get_(); }
  double thumb() const { return thumb_; }
  // Inner width the thumb's centre travels.
  double innerWidth() const;
  // Where the thumb's leading edge sits for the current value (clamped, NaN at 0).
  double thumbX() const;
  // The value a pointer at `x` points from the leading edge gives.
  double valueAt(double x) const;
  QString accessibleValue() const;
  void increment();
  void decrement();

  QSize sizeHint() const override { return {240, 24}; }
  QSize minimumSizeHint() const override { return {120, 24}; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;

 private:
  void dragTo(double x);
  std::function<double()> get_;
  std::function<void(double)> set_;
  QColor colorA_, colorB_;
  double step_;
  std::function<void()> commit_;
  double thumb_, track_;
  bool dragging_ = false;
};

// Tells assistive technologies the slider's value as a percentage and lets them step it.
class WeightSliderAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
 public:
  explicit WeightSliderAccessible(QWidget* w);
  void* interface_cast(QAccessible::InterfaceType t) override;
  QString text(QAccessible::Text t) const override;
  QVariant currentValue() const override;
  void setCurrentValue(const QVariant& v) override;
  QVariant maximumValue() const override { return 1.0; }
  QVariant minimumValue() const override { return 0.0; }
  QVariant minimumStepSize() const override { return 0.05; }
  QStringList actionNames() const override;
  void doAction(const QString& name) override;

 private:
  WeightSlider* slider() const { return static_cast<WeightSlider*>(widget()); }
};

enum class InferenceMode { single, quarne };

// Two segments, "单模型" and "联合推理"; picking the shown mode writes nothing.
class InferenceModeSwitch : public QWidget {
  Q_OBJECT
 public:
  InferenceModeSwitch(std::function<InferenceMode()> get, std::function<void(InferenceMode)> set,
                      bool disabled, QWidget* parent = nullptr);
  void pick(InferenceMode m);
  bool isDisabled() const { return disabled_; }
  double shownOpacity() const { return disabled_ ? 0.5 : 1.0; }
  QPushButton* segment(InferenceMode m) const { return m == InferenceMode::single ? single_ : quarne_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  void restyle();
  std::function<InferenceMode()> get_;
  std::function<void(InferenceMode)> set_;
  bool disabled_;
  QPushButton* single_;
  QPushButton* quarne_;
};

class ModelMenuButton : public QPushButton {
  Q_OBJECT
 public:
  struct Item {
    std::string id, code, note;
    bool selected = false, needsDownload = false, enabled = true;
  };
  ModelMenuButton(std::vector<Item> items, std::function<void(const std::string&)> onSelect,
                  QWidget* parent = nullptr);

  // The right-aligned tab stop for the notes: ceil(widest code + 28 + widest note).
  static int tabStop(const std::vector<Item>& items, const std::function<double(const QString&)>& width);
  // The menu as it would open; the caller owns it.
  QMenu* buildMenu(QWidget* parent = nullptr) const;
  // Where the menu opens, in the button's coordinates (Qt's y grows downwards).
  QPoint menuOrigin() const { return QPoint(0, height() + 4); }
  // Tests: opens nothing and hands the built menu over instead.
  std::function<void(QMenu*)> showMenu;

 private:
  void popUp();
  std::vector<Item> items_;
  std::function<void(const std::string&)> onSelect_;
};

}  // namespace zavo::settings::models
