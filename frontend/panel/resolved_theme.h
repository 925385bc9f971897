#pragma once

#include <QFont>
#include <optional>

#include "frontend/appearance/appearance_settings.h"
#include "platform/ui/layer.h"

namespace zavo::frontend {

// Colours, fonts and metrics resolved from the appearance, as the panel draws them.
struct ResolvedTheme {
  struct Shadow {
    ui::Color color;  // its alpha is the shadow's opacity
    double radius = 0;
    double spread = 0;
    ui::Size offset;  // y up
    // Draws the shadow on a layer of `size` (nothing without a layer).
    void apply(ui::Layer* layer, ui::Size size, double cornerRadius) const;
    bool operator==(const Shadow&) const = default;
  };

  ui::Color panelBackground, highlightBackground, textColor, labelColor, commentColor;
  ui::Color highlightTextColor, highlightLabelColor, highlightCommentColor;
  QFont textFont, highlightTextFont, labelFont, commentFont;
  double cornerRadius = 0, itemHeight = 0, itemPaddingX = 0, itemSpacing = 0, padX = 0, padY = 0;
  bool showPagination = true;
  PanelShadowMode shadowMode = PanelShadowMode::system;
  Shadow panelShadow;
  std::optional<Shadow> highlightShadow;
  ui::Point badgeOffset;
  double badgeScale = 1;
  bool showCommentText = true;
  bool showModelBadge = true;

  explicit ResolvedTheme(const AppearanceSettings& s);
  // The weight the highlighted text is drawn at, on the 100-900 scale.
  static double highlightWeight(const AppearanceSettings& s);
};

}  // namespace zavo::frontend
