#pragma once

// The appearance form's building blocks: the foldable section, the slider row, the colour row
// and the segmented picker.

#include <QAbstractButton>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "settings/appearance_page/appearance_model.h"

class QButtonGroup;
class QSettings;
class QLabel;
class QSlider;
class QVBoxLayout;
class QVariantAnimation;

namespace zavo::settings {

class NumericField;

// The chevron of a section heading, turned 90° while open.
class Chevron : public QWidget {
  Q_OBJECT
 public:
  explicit Chevron(QWidget* parent = nullptr);
  QSize sizeHint() const override { return {12, 12}; }
  void setAngle(double degrees);
  double angle() const { return angle_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  double angle_ = 0;
};

// A section of the appearance form: a heading that opens and closes it (its state kept in
// QSettings under `key`), the rows, and a footer shown while open.
class FoldSection : public QWidget {
  Q_OBJECT
 public:
  // `defaults` keeps the open state; without it the state lasts as long as the section.
  FoldSection(std::string title, std::string key, bool openByDefault, QSettings* defaults,
              QWidget* parent = nullptr);

  void setSummary(std::optional<std::string> summary);
  void setLocked(bool locked);
  void setFooter(const std::string& text);
  // The rows; replaced as a whole when the snapshot changes.
  void setContent(QWidget* content);
  QWidget* content() const { return content_; }

  bool isExpanded() const { return expanded_; }
  void toggle();
  bool locked() const { return locked_; }
  QAbstractButton* heading() const { return heading_; }
  QLabel* summaryLabel() const { return summary_; }
  QLabel* footerLabel() const { return footer_; }
  Chevron* chevron() const { return chevron_; }
  const std::string& key() const { return key_; }
  // Whether the last flip was animated.
  bool lastFlipAnimated() const { return lastAnimated_; }

 private:
  void apply(bool animate);
  void updateHeading();

  std::string title_, key_;
  QSettings* defaults_;
  bool expanded_ = false, locked_ = false, lastAnimated_ = false;
  std::optional<std::string> summaryText_;
  QAbstractButton* heading_;
  QLabel* titleLabel_;
  QLabel* summary_;
  Chevron* chevron_;
  QWidget* body_;
  QVBoxLayout* bodyLayout_;
  QWidget* content_ = nullptr;
  QLabel* footer_;
  QVariantAnimation* animation_ = nullptr;
};

// A number row: slider, number box and unit. The slider is stepped or continuous by the
// range's step count; every value it produces goes into `set`.
class AppearanceSlider : public QWidget {
  Q_OBJECT
 public:
  struct Binding {
    std::function<double()> get;
    std::function<void(double)> set;
  };
  AppearanceSlider(std::string title, Binding binding, SliderSpec spec, std::string unit, bool compact,
                   QWidget* parent = nullptr);

  // Reads the bound value again.
  void refresh();
  // What a user's drag to `v` writes (the slider moved to the position nearest v).
  void moveTo(double v);
  void stepUp();
  void stepDown();

  const SliderSpec& spec() const { return spec_; }
  const std::string& title() const { return title_; }
  QSlider* slider() const { return slider_; }
  NumericField* box() const { return box_; }
  QLabel* unitLabel() const { return unit_; }
  bool compact() const { return compact_; }

  static constexpr int kContinuousTicks = 1000;

 private:
  void sliderMoved(int position);
  double continuousValue(int tick) const;

  std::string title_;
  Binding binding_;
  SliderSpec spec_;
  bool compact_;
  QSlider* slider_;
  NumericField* box_;
  QLabel* unit_;
  bool refreshing_ = false;
};

// A colour row: the stored hex text in upper case and a swatch that opens the colour dialog
// with opacity. A pick is a compared write of the field.
class AppearanceColor : public QWidget {
  Q_OBJECT
 public:
  using Field = std::string AppearanceSettings::*;
  AppearanceColor(AppearanceEditor& editor, std::string title, Field field, QWidget* parent = nullptr);
  void refresh();
  // The user picked `c`.
  void pick(const QColor& c);
  QLabel* hexLabel() const { return hex_; }
  QAbstractButton* well() const { return well_; }
  QColor shownColor() const { return shown_; }

 private:
  AppearanceEditor& editor_;
  std::string title_;
  Field field_;
  QLabel* hex_;
  QAbstractButton* well_;
  QColor shown_;
};

// Exclusive tool buttons of a fixed total width.
class SegmentedPicker : public QWidget {
  Q_OBJECT
 public:
  SegmentedPicker(std::string title, std::vector<std::string> choices, int width, QWidget* parent = nullptr);
  void setCurrent(int index);
  int current() const;
  // Clicks call this with the chosen index (also when it is already chosen).
  std::function<void(int)> onChoose;
  void choose(int index);
  QAbstractButton* button(int index) const;
  int count() const { return static_cast<int>(buttons_.size()); }

 private:
  QButtonGroup* group_;
  std::vector<QAbstractButton*> buttons_;
};

QColor toQColor(const ui::Color& c);
ui::Color fromQColor(const QColor& c);

}  // namespace zavo::settings
