// The number box and the numeric setting control.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <cmath>

#include "settings/store/settings_store.h"
#include "settings/tests/support.h"
#include "settings/ui/numeric_field.h"

namespace zavo::settings {
namespace {

// Checks the number box in two layers. The static functions that format, parse and snap numbers
// run without an application; the box itself is then put in a window to see when an edit is
// committed. The shown text can be rounder than the stored value, so the box has to tell text the
// user edited from text it wrote itself, and commit only the former.
TEST(NumericField, FormatsByStepAndNamesItsRange) {
  EXPECT_EQ(NumericField::format(3.14159, 1), "3");
  // The step decides the decimals: a whole step shows none, 0.05 shows one and 0.01 two. A step of
  // 0 also shows two.
  EXPECT_EQ(NumericField::format(3.14159, 0.05), "3.1");
  EXPECT_EQ(NumericField::format(3.14159, 0.01), "3.14");
  EXPECT_EQ(NumericField::format(2, 0), "2.00");
  EXPECT_EQ(NumericField::placeholderFor(0, 10, 0.1, std::nullopt), "范围 0.0–10.0");
  EXPECT_EQ(NumericField::placeholderFor(0, 100, 1, 40), "默认 40，范围 0–100");
}

TEST(NumericField, ParsesClampsAndSnaps) {
  // Steps are counted from the lower limit and halves go up: for 4 in 2–10 by 4, (4 − 2) / 4 = 0.5
  // becomes one step, 6. The full-width comma is read as a decimal point, so "0，36" is 0.36 and
  // snaps to 0.4. A step of 0 only clamps. Text that is not wholly a finite number gives no value.
  struct Case { const char* text; double lo, hi, step; std::optional<double> out; } cases[] = {
      {" 4\t", 2, 10, 4, 6},      {"9", 2, 10, 4, 10},    {"11", 2, 10, 4, 10},
      {"0，36", 0, 1, 0.1, 0.4},  {"-5", 0, 1, 0, 0},     {"0.123", 0, 1, 0, 0.123},
      {"abc", 0, 1, 0.1, {}},     {"1x", 0, 1, 0.1, {}},  {"inf", 0, 1, 0.1, {}},
      {"nan", 0, 1, 0.1, {}},     {"", 0, 1, 0.1, {}},    {"2.5", 0, 10, 1, 3},
  };
  for (const auto& c : cases) {
    auto got = NumericField::parse(QString::fromUtf8(c.text), c.lo, c.hi, c.step);
    ASSERT_EQ(got.has_value(), c.out.has_value()) << c.text;
    if (got) EXPECT_NEAR(*got, *c.out, 1e-9) << c.text;
  }
}

struct FieldTest : ::testing::Test {
  void SetUp() override { test::application<QApplication>(); }
};

TEST_F(FieldTest, CommitsOnReturnOnlyWhenChanged) {
  std::vector<double> commits;
  NumericField box("权重", 0.5, 0, 1, 0.1, std::nullopt, [&](double v) { commits.push_back(v); });
  EXPECT_EQ(box.text(), "0.5");
  box.setText("0.5");
  box.apply();
  EXPECT_TRUE(commits.empty());
  // The value is snapped before it is committed, and the box then shows what was committed rather
  // than what was typed.
  box.setText("0.74");
  box.apply();
  ASSERT_EQ(commits.size(), 1u);
  EXPECT_NEAR(commits[0], 0.7, 1e-9);
  EXPECT_EQ(box.text(), "0.7");
  // The box goes back to 0.5 and not to the committed 0.7, because nobody has passed it a new
  // value through setValue().
  box.setText("??");
  box.apply();
  EXPECT_EQ(box.text(), "0.5");  // the caller's value; nothing committed
  EXPECT_EQ(commits.size(), 1u);
}

TEST_F(FieldTest, FocusLossCommitsOnlyEditedText) {
  // A value of 0.37 shows as "0.4"; tabbing through the box must not store 0.4.
  QWidget window;
  std::vector<double> commits;
  auto* box = new NumericField("温度", 0.37, 0, 1, 0.1, std::nullopt,
                               [&](double v) { commits.push_back(v); }, &window);
  auto* other = new QLineEdit(&window);
  window.show();
  QApplication::setActiveWindow(&window);
  box->setFocus();
  other->setFocus();
  EXPECT_TRUE(commits.empty());

  box->setFocus();
  // Real key presses are needed here: QLineEdit treats setText() as a change by the program, not
  // as an edit by the user.
  QTest::keyClicks(box, "9");  // "0.49" → 0.5
  other->setFocus();
  ASSERT_EQ(commits.size(), 1u);
  EXPECT_NEAR(commits[0], 0.5, 1e-9);
}

TEST_F(FieldTest, FollowsOutsideValueOnlyWithoutFocus) {
  QWidget window;
  NumericField* box = new NumericField("x", 1, 0, 10, 1, std::nullopt, {}, &window);
  auto* other = new QLineEdit(&window);
  window.show();
  QApplication::setActiveWindow(&window);
  // The focus is moved away first, since the box takes an outside value into its text only while
  // it is not being edited.
  other->setFocus();
  box->setValue(3);
  EXPECT_EQ(box->text(), "3");
  box->setFocus();
  box->setText("7");
  box->setValue(4);
  EXPECT_EQ(box->text(), "7");
}

TEST(NumberControl, StepperSnapsOnTheGrid) {
  // The same arithmetic as in parsing. 100.6 ends at the upper limit, and a step of 0 leaves 7.77
  // as it is.
  struct Case { double v, lo, hi, step, out; } cases[] = {
      {4, 2, 10, 4, 6}, {9, 2, 10, 4, 10}, {11, 2, 10, 4, 10},
      {100.6, 0, 100, 1, 100}, {0.30000000000000004, 0, 10, 0.1, 0.3}, {7.77, 0, 10, 0, 7.77}};
  for (const auto& c : cases) EXPECT_NEAR(snapToStep(c.v, c.lo, c.hi, c.step), c.out, 1e-9) << c.v;
}

TEST(NumberControl, ReadsSettingValuesAsNumbers) {
  EXPECT_EQ(NumberControl::numberOf(SettingValue::boolean(true)), 1);
  EXPECT_EQ(NumberControl::numberOf(SettingValue::boolean(false)), 0);
  EXPECT_EQ(NumberControl::numberOf(SettingValue::number(2.5)), 2.5);
  // Text is not parsed, so even "3" counts as 0.
  EXPECT_EQ(NumberControl::numberOf(SettingValue::string("3")), 0);
}

}  // namespace
}  // namespace zavo::settings
