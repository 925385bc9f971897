#pragma once

#include <QLineEdit>
#include <functional>
#include <optional>
#include <string>

#include "settings/store/settings_bridge.h"

namespace zavo::settings {

class SettingsStore;

// The entry box of one number: shows `value` at the precision of `step`, and on Return or, when
// the text was edited, on focus loss clamps and snaps what was typed and commits it when it
// differs from `value`.
class NumericField : public QLineEdit {
  Q_OBJECT
 public:
  using Commit = std::function<void(double)>;
  NumericField(std::string title, double value, double lower, double upper, double step,
               std::optional<double> defaultValue, Commit commit, QWidget* parent = nullptr);

  // "%.0f" for step ≥ 1, "%.1f" for step ≥ 0.05, else "%.2f".
  static QString format(double x, double step);
  // "范围 a–b", or "默认 d，范围 a–b".
  static QString placeholderFor(double lower, double upper, double step,
                                 std::optional<double> defaultValue);
  // The committed number for a text, or nullopt when it does not give a finite number.
  static std::optional<double> parse(const QString& text, double lower, double upper, double step);

  double value() const { return value_; }
  // A new value from outside: shown unless the box has the focus.
  void setValue(double value);
  void apply();

 protected:
  void focusOutEvent(QFocusEvent* event) override;

 private:
  std::string title_;
  double value_, lower_, upper_, step_;
  std::optional<double> default_;
  Commit commit_;
  bool edited_ = false;  // typed into since last shown
};

// lower + step × round((v − lower) / step), halves away from zero, kept within the bounds; a
// step of 0 or less keeps the value.
double snapToStep(double v, double lower, double upper, double step);

// A numeric setting's box and up/down buttons, written through the store.
class NumberControl : public QWidget {
  Q_OBJECT
 public:
  NumberControl(const SettingField& field, SettingsStore& store, double lower, double upper,
                double step, QWidget* parent = nullptr);
  NumericField* field() const { return box_; }
  void stepBy(int steps);
  // bool: 1/0, number: itself, string: 0.
  static double numberOf(const SettingValue& v);

 private:
  void refresh();
  SettingField field_;
  SettingsStore& store_;
  double lower_, upper_, step_;
  NumericField* box_;
};

}  // namespace zavo::settings
