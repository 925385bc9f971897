#pragma once

// The joint-inference drawings as layer trees: the rings, base-model and partner-model
// glyphs and the card art of three orbits meeting in one point. Canvas coordinates, y down.
#include <QColor>
#include <QWidget>
#include <memory>

#include "platform/ui/layer.h"

namespace zavo::settings::models {

ui::Color uiColor(const QColor& c);

std::shared_ptr<ui::Layer> quarneRingsGlyph(const ui::Color& color, double size);
std::shared_ptr<ui::Layer> baseModelGlyph(const ui::Color& color, double size);
std::shared_ptr<ui::Layer> partnerModelGlyph(const ui::Color& color, double size);

struct CardArtGeometry {
  ui::Point meeting;                    // A
  double radius[3];                     // orbits 1, 2 and 3 (the planet)
  ui::Point center[3];
  double startAngle[3];                 // of each orbit's arc light, degrees
  double glintRadius;                   // e
};
CardArtGeometry cardArtGeometry(double w, double h);
// Layers named "glow", "orbit1", "orbit2", "planet", "halo", "orbit3" and "glint".
std::shared_ptr<ui::Layer> quarneCardArt(double w, double h, bool dark, const ui::Color& accent);

// Paints a layer tree made for the widget's size, rebuilt on resize and palette changes.
class LayerCanvas : public QWidget {
 public:
  using Build = std::function<std::shared_ptr<ui::Layer>(double w, double h, const QWidget& self)>;
  LayerCanvas(Build build, QWidget* parent = nullptr);
  const ui::Layer* tree() const { return tree_.get(); }

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void changeEvent(QEvent*) override;

 private:
  Build build_;
  std::shared_ptr<ui::Layer> tree_;
};

}  // namespace zavo::settings::models
