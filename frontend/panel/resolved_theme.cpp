/*
 * Turns the appearance settings into ready-to-draw values in one pass: colour strings with
 * defaults, fonts from sizes and weights, and shadow offsets flipped to y up. The result is a
 * snapshot, so changed settings need a new object. A shadow stays plain data until `apply` puts it
 * on a layer of known size.
 */
#include "frontend/panel/resolved_theme.h"

#include <algorithm>

namespace zavo::frontend {

namespace {
ui::Color grey(double white, double alpha = 1) { return {white, white, white, alpha}; }
}  // namespace

double ResolvedTheme::highlightWeight(const AppearanceSettings& s) {
  if (s.highlightFontWeight > 0) return s.highlightFontWeight;
  // Bold raises the weight to at least 600: 400 becomes 600, 700 stays 700.
  return s.boldHighlight ? std::max(s.fontWeight, 600.0) : s.fontWeight;
}

ResolvedTheme::ResolvedTheme(const AppearanceSettings& s) {
  using A = AppearanceSettings;
  panelBackground = A::nsColor(s.panelBackgroundHex, grey(1));
  highlightBackground = A::nsColor(s.highlightBackgroundHex, {0, 177 / 255.0, 117 / 255.0, 1});
  textColor = A::nsColor(s.textColorHex, grey(0.26));
  labelColor = A::nsColor(s.labelColorHex, grey(0.48));
  commentColor = A::nsColor(s.commentColorHex, grey(0.6));
  highlightTextColor = A::nsColor(s.highlightTextColorHex, grey(1));
  highlightLabelColor = highlightTextColor.withAlpha(0.85);
  highlightCommentColor = highlightTextColor.withAlpha(0.85);
  textFont = s.resolvedFont(s.fontSize, s.fontWeight);
  highlightTextFont = s.resolvedFont(s.fontSize, highlightWeight(s));
  double labelWeight = s.labelFontWeight > 0 ? s.labelFontWeight : s.fontWeight;
  labelFont = s.resolvedFont(s.labelFontSize, labelWeight);
  commentFont = labelFont;
  cornerRadius = s.cornerRadius;
  itemHeight = s.itemHeight;
  itemPaddingX = s.itemPaddingX;
  itemSpacing = s.itemSpacing;
  padX = s.panelPaddingX;
  padY = s.panelPaddingY;
  showPagination = s.showPagination;
  shadowMode = shadowModeFromRaw(s.shadowMode).value_or(PanelShadowMode::system);
  // The y offset is negated, so a setting of 3 becomes -3, below the panel.
  panelShadow = {A::nsColor(s.shadowColorHex, {0, 0, 0, 0.35}), s.shadowRadius, s.shadowSpread,
                 {s.shadowOffsetX, -s.shadowOffsetY}};
  if (s.highlightShadow)
    highlightShadow = Shadow{A::nsColor(s.highlightShadowColorHex, {0, 0, 0, 0.35}), s.highlightShadowRadius,
                             s.highlightShadowSpread, {s.highlightShadowOffsetX, -s.highlightShadowOffsetY}};
  badgeOffset = {s.badgeOffsetX, s.badgeOffsetY};
  badgeScale = s.badgeScale;
  showCommentText = s.showCommentText;
  showModelBadge = s.showModelBadge;
}

void ResolvedTheme::Shadow::apply(ui::Layer* layer, ui::Size size, double cornerRadius) const {
  if (!layer) return;
  ui::Rect rect = ui::Rect{0, 0, size.width, size.height}.insetBy(-spread, -spread);
  // With spread 4, a 100 by 30 layer gives a 108 by 38 rectangle, and a corner of 20 becomes 24,
  // capped at 19.
  double corner = std::max(0.0, std::min({rect.width / 2, rect.height / 2, cornerRadius + spread}));
  ui::Shadow s;
  s.color = color.withAlpha(1);
  // The alpha goes into the opacity alone; left in both, 0.35 would count twice.
  s.opacity = color.a;
  s.radius = radius;
  s.offset = offset;
  s.path = ui::Path{{{rect, corner}}, false};
  layer->shadow = s;
  // Clipping would cut off the shadow outside the bounds.
  layer->masksToBounds = false;
}

}  // namespace zavo::frontend
