#pragma once

// The joint-inference section: presets, the two model slots, the ratio bar and the weight
// popover. It reads the store on every change and chooses pairs only through `choose`.
#include <QFrame>
#include <QWidget>
#include <functional>
#include <utility>

#include "settings/models/lumeric_controls.h"
#include "settings/models/lumeric_store.h"

class QBoxLayout;
class QLabel;
class QToolButton;
class QVBoxLayout;

namespace zavo::settings::models {

// Whole percentages of a weight and its remainder, each rounded on its own (0.125 → 13, 88);
// a weight outside 0…1 or not a number is shown clamped.
std::pair<int, int> weightPercentages(double w);

// A slot's heading and chip side by side, or stacked when the width is too small for both.
class SlotBox : public QWidget {
  Q_OBJECT
 public:
  SlotBox(QWidget* heading, QWidget* button, QWidget* parent = nullptr);
  bool stacked() const;

 protected:
  void resizeEvent(QResizeEvent*) override;

 private:
  QWidget* heading_;
  QWidget* button_;
  QBoxLayout* layout_;
};

class RatioBar : public QWidget {
 public:
  RatioBar(QColor a, QColor b, QWidget* parent = nullptr);
  void setWeight(double w) {
    weight_ = w;
    update();
  }
  // Width of the accent part for the current width.
  double accentWidth() const;
  QSize sizeHint() const override { return {240, 6}; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QColor a_, b_;
  double weight_ = 0;
};

class QuarneSection : public QWidget {
  Q_OBJECT
 public:
  QuarneSection(LumericStore* store, std::function<void(const LumericCombination&)> choose,
                QWidget* parent = nullptr);

  // The shown pair: the store's combination, else its ids and weight.
  LumericCombination shownPair() const;
  void pickBase(const std::string& id);
  void pickPartner(const std::string& id);
  QString presetLabel() const;
  // The presets menu as it would open; the caller owns it.
  QMenu* buildPresetsMenu(QWidget* parent = nullptr) const;
  std::vector<ModelMenuButton::Item> slotItems(const std::string& selected) const;
  QString weightChipText() const;
  void toggleWeightPopover();
  QWidget* weightPopover() const { return popover_; }
  WeightSlider* slider() const { return slider_; }
  void rebuild();
  QWidget* cardArt() const { return art_; }

 protected:
  void resizeEvent(QResizeEvent*) override;

 private:
  QWidget* art_ = nullptr;
  LumericStore* store_;
  std::function<void(const LumericCombination&)> choose_;
  QVBoxLayout* body_ = nullptr;
  QFrame* popover_ = nullptr;
  WeightSlider* slider_ = nullptr;
  QLabel* popoverRatio_ = nullptr;
  bool queued_ = false;
};

}  // namespace zavo::settings::models
