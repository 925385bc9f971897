#pragma once

#include <QWidget>

#include <nlohmann/json.hpp>

#include "settings/themes/theme_library_store.h"

class QVariantAnimation;

namespace zavo::settings {

// The sizes of the small sample panel on a card.
namespace MiniPreviewMetrics {
// cornerRadius x 0.85, at least 2, at most 12.
double panelRadius(double cornerRadius);
// The highlight pill: the panel radius less 2, at least 2.
double pillRadius(double panelRadius);
// widgetSize x 0.85 within 22...40.
double widgetHeight(double widgetSize);
// Width over height (height at least 1) within 0.35...3.
double widgetAspect(int width, int height);
// The top frame strip: scale x image height x 0.9 within 4...14.
double frameStripHeight(double scale, int imageHeight);
// A border when any side has width (per side), else when borderWidth is above 0.
bool hasBorder(const nlohmann::json& settings);
}  // namespace MiniPreviewMetrics

// A small candidate panel with three sample candidates in the theme's look.
class GalleryMiniPreview : public QWidget {
  Q_OBJECT
 public:
  GalleryMiniPreview(nlohmann::json settings, GalleryPreviewMedia media, QWidget* parent = nullptr);
  QSize sizeHint() const override { return {270, 112}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  nlohmann::json settings_;
  GalleryPreviewMedia media_;
};

// The placeholder while a card's pictures are not ready.
class GallerySkeleton : public QWidget {
  Q_OBJECT
 public:
  explicit GallerySkeleton(QWidget* parent = nullptr);
  QSize sizeHint() const override { return {270, 112}; }
  // The bar's opacity now: between 0.1 and 0.05.
  double barOpacity() const { return opacity_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  double opacity_ = 0.1;
  QVariantAnimation* pulse_ = nullptr;
};

}  // namespace zavo::settings
