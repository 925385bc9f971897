/*
 * Turns typed or stepped numbers into values that fit a setting's bounds and step, and shows them
 * at a matching precision. Typed text goes through parse(), which clamps and snaps it, and apply()
 * hands the result to the commit callback when it differs from the held value. In a NumberControl
 * that callback writes to the store, and the store's changed() signal brings the stored number
 * back through refresh() and setValue(). The arrow buttons skip the text and step from the stored
 * number.
 */
#include "settings/ui/numeric_field.h"

#include <QCoreApplication>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

#include "settings/store/settings_store.h"

namespace zavo::settings {

// The steps are counted from `lower`, not from zero: with bounds 1 to 10 and step 2, 4.2 gives
// round(1.6) = 2 steps and so 5.
double snapToStep(double v, double lower, double upper, double step) {
  // Written as a negation so that a NaN step also keeps the value and never reaches the division.
  if (!(step > 0)) return v;
  double snapped = lower + step * std::round((v - lower) / step);
  // Rounding can pass the upper bound: with bounds 0 to 10 and step 4, 10 rounds to 3 steps, which
  // is 12, and is brought back to 10.
  return std::clamp(snapped, lower, upper);
}

NumericField::NumericField(std::string title, double value, double lower, double upper,
                           double step, std::optional<double> defaultValue, Commit commit,
                           QWidget* parent)
    : QLineEdit(parent), title_(std::move(title)), value_(value), lower_(lower), upper_(upper),
      step_(step), default_(defaultValue), commit_(std::move(commit)) {
  QString tip = placeholderFor(lower_, upper_, step_, default_);
  setPlaceholderText(tip);
  setToolTip(tip);
  setAccessibleName(QString::fromStdString(title_));
  setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  setFixedWidth(64);
  setText(format(value_, step_));
  // textEdited fires for the user's typing but not for setText(), so showing a value never marks
  // the box as edited.
  connect(this, &QLineEdit::textEdited, this, [this] { edited_ = true; });
  connect(this, &QLineEdit::returnPressed, this, &NumericField::apply);
}

QString NumericField::format(double x, double step) {
  // Only the display is rounded: 2 reads "2" at step 1, "2.0" at step 0.1 and "2.00" at step 0.01.
  int decimals = step >= 1 ? 0 : step >= 0.05 ? 1 : 2;
  return QString::asprintf("%.*f", decimals, x);
}

QString NumericField::placeholderFor(double lower, double upper, double step,
                                      std::optional<double> defaultValue) {
  QString range = format(lower, step) + QStringLiteral("–") + format(upper, step);
  if (!defaultValue) return QCoreApplication::translate("Zavo", "范围 %1").arg(range);
  return QCoreApplication::translate("Zavo", "默认 %1，范围 %2")
      .arg(format(*defaultValue, step), range);
}

std::optional<double> NumericField::parse(const QString& text, double lower, double upper,
                                          double step) {
  QString t = text;
  while (!t.isEmpty() && (t.front() == ' ' || t.front() == '\t')) t.remove(0, 1);
  while (!t.isEmpty() && (t.back() == ' ' || t.back() == '\t')) t.chop(1);
  // A full-width comma counts as the decimal point, so "1，5" is read as 1.5.
  t.replace(QStringLiteral("，"), QStringLiteral("."));
  bool ok = false;
  double v = t.toDouble(&ok);
  if (!ok || !std::isfinite(v)) return std::nullopt;
  v = std::clamp(v, lower, upper);
  return snapToStep(v, lower, upper, step);
}

void NumericField::setValue(double value) {
  value_ = value;
  // With the focus in the box only value_ moves, so text being typed is not overwritten; the next
  // apply() compares with the new value_.
  if (!hasFocus()) {
    setText(format(value_, step_));
    edited_ = false;
  }
}

void NumericField::apply() {
  // Cleared first, so losing the focus after Return does not apply the same text a second time.
  edited_ = false;
  auto result = parse(text(), lower_, upper_, step_);
  if (!result) {
    // Unreadable text is dropped and the held value shown again, with no commit.
    setText(format(value_, step_));
    return;
  }
  setText(format(*result, step_));
  // value_ is not set here; it follows when the owner calls setValue().
  if (*result != value_ && commit_) commit_(*result);
}

void NumericField::focusOutEvent(QFocusEvent* event) {
  QLineEdit::focusOutEvent(event);
  // Leaving a box that was only looked at must not write the rounded display back.
  if (edited_) apply();
}

double NumberControl::numberOf(const SettingValue& v) {
  switch (v.kind) {
    case SettingValue::Kind::boolean: return v.b ? 1 : 0;
    case SettingValue::Kind::number: return v.n;
    default: return 0;
  }
}

NumberControl::NumberControl(const SettingField& field, SettingsStore& store, double lower,
                             double upper, double step, QWidget* parent)
    : QWidget(parent), field_(field), store_(store), lower_(lower), upper_(upper), step_(step) {
  // as wide as the box and its arrows: room to spare would go between them, unevenly per row
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  // The callback uses the member field_, a copy, because the `field` reference may not outlive the
  // constructor.
  box_ = new NumericField(field.label, numberOf(store.value(field)), lower, upper, step,
                          numberOf(field.defaultValue), [this](double v) {
                            store_.setNumber(field_, v);
                          });
  row->addWidget(box_);
  auto* arrows = new QVBoxLayout;
  arrows->setSpacing(0);
  auto* up = new QToolButton;
  up->setArrowType(Qt::UpArrow);
  up->setObjectName(QStringLiteral("stepUp"));
  auto* down = new QToolButton;
  down->setArrowType(Qt::DownArrow);
  down->setObjectName(QStringLiteral("stepDown"));
  for (auto* b : {up, down}) {
    b->setAccessibleName(QString::fromStdString(field.label));
    b->setFixedSize(18, 11);
    arrows->addWidget(b);
  }
  row->addLayout(arrows);
  connect(up, &QToolButton::clicked, this, [this] { stepBy(1); });
  connect(down, &QToolButton::clicked, this, [this] { stepBy(-1); });
  connect(&store_, &SettingsStore::changed, this, [this] { refresh(); });
}

void NumberControl::stepBy(int steps) {
  // Steps from the stored number, so text typed but not yet applied does not count.
  double current = numberOf(store_.value(field_));
  double next = std::clamp(current + steps * step_, lower_, upper_);
  // Snapping also pulls a value that was off the steps back onto them: with bounds 0 to 10 and
  // step 3, going up from 4 gives 7, which snaps to 6.
  store_.setNumber(field_, snapToStep(next, lower_, upper_, step_));
  refresh();
}

void NumberControl::refresh() {
  box_->setValue(numberOf(store_.value(field_)));
}

}  // namespace zavo::settings
