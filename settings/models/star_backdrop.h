#pragma once

// The window's backdrop: glows, two faint circles and a fine dot grid, painted once per size
// and appearance, with breathing stars over it that light up grid dots one at a time.
#include <QImage>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>

#include "platform/ui/layer.h"

namespace zavo::settings::models {

// The painting as a layer tree; the dot grid is one shape named "dots".
std::shared_ptr<ui::Layer> backdropPainting(double w, double h, bool dark);
// The dot grid: every 18 points from 10, 1.8 across, all in one path.
ui::ShapePath starDotsPath(double w, double h);

// One star layer per 90-point cell, each with a "pulse" and a "jump" animation.
class StarField {
 public:
  struct Cell {
    double x = 0, y = 0;
    bool operator<(const Cell& o) const { return x < o.x || (x == o.x && y < o.y); }
  };
  // `random` gives uniform numbers in [0, 1); tests pass their own.
  explicit StarField(std::function<double()> random = {});

  bool dark = false;
  void layout(double w, double h, double now);
  const std::map<Cell, std::shared_ptr<ui::Layer>>& stars() const { return stars_; }
  const ui::Layer& root() const { return *root_; }
  static ui::Color starColor(bool dark);

 private:
  std::shared_ptr<ui::Layer> makeStar(double x, double y, double now);
  std::function<double()> random_;
  std::shared_ptr<ui::Layer> root_ = ui::Layer::make("stars");
  std::map<Cell, std::shared_ptr<ui::Layer>> stars_;
};

// The backdrop widget: the cached painting plus the stars, which pass the mouse through.
// Without `reduceMotion` overridden it follows the desktop's setting.
class LumericBackdrop : public QWidget {
 public:
  explicit LumericBackdrop(QWidget* parent = nullptr);
  std::function<bool()> reduceMotion;
  const StarField* field() const { return field_.get(); }
  int paintingRedraws() const { return redraws_; }
  // Draws one frame at `now` into `p` (the widget's paint does this with the clock).
  void drawFrame(QPainter& p, double now);
  void refreshMotion();

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void changeEvent(QEvent*) override;

 private:
  bool dark() const;
  void ensurePainting();
  std::unique_ptr<StarField> field_;
  QImage painting_;
  QSize paintedSize_;
  bool paintedDark_ = false;
  int redraws_ = 0;
  QTimer tick_;
};

}  // namespace zavo::settings::models
