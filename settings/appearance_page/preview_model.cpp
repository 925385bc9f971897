/*
 * Turns an appearance record, its pictures and a backdrop into a view tree showing a sample
 * candidate panel. The free functions work out colours and geometry, and PreviewTree::update()
 * applies them in a fixed order: adjust the record, measure the titles, choose how many candidates
 * fit, rebuild the row if needed, then place the panel and its layers. Canvas, panel and row count
 * y downwards while the layers inside the other views count upwards, hence the repeated flips.
 * Cached keys and pictures spare repeated measuring and picture layout. A drag moves only the
 * widget until endDrag() turns the offset into a new anchor and position.
 */
#include "settings/appearance_page/preview_model.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/text.h"

namespace zavo::settings::preview {
namespace {

using frontend::PanelShadowMode;

constexpr ui::Color kWhite{1, 1, 1, 1};
constexpr ui::Color kGreen{0.2, 0.78, 0.35, 1};
constexpr ui::Color kGrey{0.56, 0.56, 0.58, 1};
constexpr ui::Color kPrimaryText{0, 0, 0, 0.85};
constexpr ui::Color kSecondaryText{0, 0, 0, 0.5};
constexpr ui::Color kLightGrey{0.83, 0.83, 0.83, 1};

ui::Color color(const std::string& hex, ui::Color fallback) {
  return AppearanceSettings::nsColor(hex, fallback);
}

double clampTo(double v, double lo, double hi) {
  // Written as a negated comparison so that NaN also gives `lo`; with `v < lo` it would pass
  // through unchanged.
  if (!(v > lo)) return lo;
  return v > hi ? hi : v;
}

// Geometry must stay finite whatever the record held.
double finiteOr(double v, double fallback) { return std::isfinite(v) ? v : fallback; }

void makeShadowLayer(ui::Layer& layer, const ShadowGeometry& g) {
  layer.frame = g.rect;
  layer.cornerRadius = g.cornerRadius;
  ui::Shadow shadow;
  // The alpha moves into `opacity` and the colour is made opaque, so transparency is counted once.
  shadow.color = g.color.withAlpha(1);
  shadow.opacity = g.color.a;
  shadow.radius = g.blurRadius;
  shadow.offset = {0, 0};
  // The path is in the layer's own coordinates and starts at zero; the position is already in the
  // layer's frame.
  shadow.path = ui::Path{{{{0, 0, g.rect.width, g.rect.height}, g.cornerRadius}}, false};
  layer.shadow = shadow;
}


// The label, the text and (for the first entry) the badge of a sample candidate.
ui::AttributedString candidateTitle(const AppearanceSettings& s, int i, const QFont& labelFont,
                                    const QFont& textFont) {
  const SampleCandidate& c = kSampleCandidates[i];
  bool hl = i == 0;
  ui::Color highlightText = color(s.highlightTextColorHex, kWhite);
  ui::AttributedString title;
  // The highlighted label takes the highlight text colour at 85% of its alpha, so an alpha of 1
  // becomes 0.85.
  ui::TextRun label = ui::TextRun::plain(
      c.label, labelFont, hl ? highlightText.withAlpha(highlightText.a * 0.85) : color(s.labelColorHex, kGrey));
  label.kern = 3;
  title.runs.push_back(label);
  title.runs.push_back(ui::TextRun::plain(c.text, textFont, hl ? highlightText : color(s.textColorHex, kPrimaryText)));
  if (c.badge && s.showModelBadge) {
    // `back()` is still the candidate text here, so this sets the gap before the badge. It must
    // happen before the badge run is pushed.
    title.runs.back().kern = 3 + s.badgeOffsetX;
    QFont badgeFont = labelFont;
    // Qt accepts only positive point sizes, so a tiny scale stops at 1.
    badgeFont.setPointSizeF(std::max(1.0, s.labelFontSize * s.badgeScale));
    ui::TextRun badge = ui::TextRun::plain(
        "◇", badgeFont, hl ? highlightText.withAlpha(highlightText.a * 0.85) : color(s.commentColorHex, kSecondaryText));
    // Centres the smaller glyph on the label's capitals: at scale 0.6 and a cap height of 10 it
    // rises by 0.4 * 10 / 2 = 2, plus the record's own offset.
    badge.baselineOffset = s.badgeOffsetY + (1 - s.badgeScale) * ui::capHeight(labelFont) / 2;
    title.runs.push_back(badge);
  }
  return title;
}

ui::AttributedString arrowsTitle(const AppearanceSettings& s) {
  ui::AttributedString a;
  QFont f = ui::systemFont(13, 500);
  ui::TextRun prev = ui::TextRun::plain("‹", f, color(s.labelColorHex, kGrey));
  prev.kern = 4;
  a.runs.push_back(prev);
  a.runs.push_back(ui::TextRun::plain("›", f, color(s.labelColorHex, kGrey)));
  return a;
}

}  // namespace

// The count of five is repeated in fittingCount() and in the measuring loop of update(); all three
// must agree. The first entry is the one drawn highlighted.
const SampleCandidate kSampleCandidates[5] = {
    {"1", "输入法", true}, {"2", "输入", false}, {"3", "宿儒", false},
    {"4", "酥乳", false},  {"5", "苏茹", false},
};

bool isDarkCanvas(PreviewBackdrop backdrop, bool systemDark) {
  switch (backdrop) {
    case PreviewBackdrop::dark: return true;
    case PreviewBackdrop::light: return false;
    case PreviewBackdrop::system: return systemDark;
  }
  return false;
}

ui::Color canvasBackground(PreviewBackdrop backdrop, bool systemDark) {
  constexpr ui::Color lightWell{232 / 255.0, 229 / 255.0, 221 / 255.0, 1};
  constexpr ui::Color underPageDark{0.118, 0.118, 0.118, 1};
  switch (backdrop) {
    case PreviewBackdrop::dark: return {0.14, 0.14, 0.14, 1};
    case PreviewBackdrop::light: return lightWell;
    case PreviewBackdrop::system: return systemDark ? underPageDark : lightWell;
  }
  return lightWell;
}

// For modes other than system the result is fully transparent, which update() reads as no shadow.
ui::Color systemShadowColor(const std::string& shadowMode, bool darkCanvas) {
  if (frontend::shadowModeFromRaw(shadowMode) != PanelShadowMode::system) return {0, 0, 0, 0};
  return {0, 0, 0, darkCanvas ? 0.35 : 0.12};
}

DecorationSpace decorationSpace(const AppearanceSettings& s, const FrameImages& frame) {
  if (frame.empty()) return {};
  // Only the vertical overhang is read below, so the width of 100 is just a sample.
  ui::Rect box{0, 0, 100, s.itemHeight + 2 * s.panelPaddingY};
  ui::Rect c = frontend::SkinFrame::Style(s).canvas(box, frame);
  DecorationSpace d;
  // The box counts y upwards, so maxY is its top edge. With a box 50 high and a canvas reaching
  // 82, the extra space is 82 - 50 - 12 = 20; an overhang of 12 or less gives 0.
  d.top = clampTo(finiteOr(c.maxY() - box.maxY() - 12, 0), 0, 80);
  d.bottom = clampTo(finiteOr(-c.minY() - 12, 0), 0, 80);
  return d;
}

std::optional<ui::Path> borderPath(const AppearanceSettings& s, double w, double h) {
  double top = s.borderWidth, right = s.borderWidth, bottom = s.borderWidth, left = s.borderWidth;
  if (s.borderPerSide) {
    top = s.borderTop;
    right = s.borderRight;
    bottom = s.borderBottom;
    left = s.borderLeft;
  }
  double m = std::max({top, right, bottom, left});
  // The negated comparisons also reject NaN. No value means that no border is drawn.
  if (!(m > 0) || !(w > 0) || !(h > 0)) return std::nullopt;
  double r = std::min({s.cornerRadius, w / 2, h / 2});
  ui::Path path;
  // With even-odd filling, the outer rectangle minus the inner one leaves a ring, which allows
  // four different side widths.
  path.evenOdd = true;
  path.rects.push_back({{0, 0, w, h}, r});
  // y up: the inner rectangle starts `bottom` above the panel's lower edge.
  ui::Rect inner{left, bottom, w - left - right, h - top - bottom};
  // For a 200 by 40 panel with radius 8 and borders of 2, the inner rectangle is 196 by 36 with
  // radius 6. When the borders leave no inside, only the outer shape remains and the whole panel
  // is filled.
  if (inner.width > 0 && inner.height > 0)
    path.rects.push_back({inner, std::max(0.0, std::min({inner.width / 2, r - m, inner.height / 2}))});
  return path;
}

// Spread grows the rectangle on all sides and also the corner radius. A 100 by 40 box at the
// origin with spread 4 and y offset 3 becomes {-4, -1, 108, 48}, and a blur of 10 gives a radius
// of 5. The result counts y downwards, so callers flip it for a layer.
ShadowGeometry shadowShape(const ui::Rect& given, ui::Color c, double cornerRadius, double spread,
                           double blur, double x, double y) {
  ShadowGeometry g;
  g.rect = given.insetBy(-spread, -spread).offsetBy(x, y);
  g.cornerRadius = cornerRadius + spread;
  g.blurRadius = blur / 2;
  g.color = c;
  return g;
}

ui::Rect widgetRect(const AppearanceSettings& s, double boxWidth, ui::Size size, double tx, double ty) {
  double a = s.widgetAnchor;
  // The anchor names the same fraction on the box and on the widget: with 0.5, a box of 300 and a
  // width of 60, the left edge is 150 - 30 = 120 before the offsets.
  double left = a * boxWidth - a * size.width + s.widgetX + tx;
  // `widgetY` grows upwards while the drag offset grows downwards, hence the subtraction.
  double y = clampTo(s.widgetY - ty, -kWidgetYLimit, kWidgetYLimit);
  // A negative y lies above the panel's top edge: height 50 and y 4 put the widget from -54 to -4.
  return {left, -(size.height + y), size.width, size.height};
}

WidgetDrop widgetDrop(const AppearanceSettings& s, double boxWidth, double width, double tx, double ty) {
  double left = s.widgetAnchor * boxWidth - s.widgetAnchor * width + s.widgetX + tx;
  double centre = left + width / 2;
  WidgetDrop d;
  d.anchor = centre < boxWidth / 3 ? 0 : centre > 2 * boxWidth / 3 ? 1 : 0.5;
  d.x = roundHalfAway(clampTo(left - d.anchor * (boxWidth - width), -kWidgetXLimit, kWidgetXLimit));
  d.y = roundHalfAway(clampTo(s.widgetY - ty, -kWidgetYLimit, kWidgetYLimit));
  return d;
}

// Must list the record fields that the titles, widths and row views are built from. A field left
// out would change without the row being measured or rebuilt. Panel padding is absent because
// update() places the row anew each time.
RowKey RowKey::of(const AppearanceSettings& s, int candidateCount) {
  RowKey k;
  k.candidateCount = candidateCount;
  k.fontFamily = s.fontFamily;
  k.fontSize = s.fontSize;
  k.labelFontSize = s.labelFontSize;
  k.boldHighlight = s.boldHighlight;
  k.fontWeight = s.fontWeight;
  k.highlightFontWeight = s.highlightFontWeight;
  k.labelFontWeight = s.labelFontWeight;
  k.highlightBackgroundHex = s.highlightBackgroundHex;
  k.textColorHex = s.textColorHex;
  k.highlightTextColorHex = s.highlightTextColorHex;
  k.labelColorHex = s.labelColorHex;
  k.commentColorHex = s.commentColorHex;
  k.cornerRadius = s.cornerRadius;
  k.itemHeight = s.itemHeight;
  k.itemPaddingX = s.itemPaddingX;
  k.itemSpacing = s.itemSpacing;
  k.showPagination = s.showPagination;
  k.showModelBadge = s.showModelBadge;
  k.highlightShadow = s.highlightShadow;
  k.highlightShadowColorHex = s.highlightShadowColorHex;
  k.highlightShadowRadius = s.highlightShadowRadius;
  k.highlightShadowSpread = s.highlightShadowSpread;
  k.highlightShadowOffsetX = s.highlightShadowOffsetX;
  k.highlightShadowOffsetY = s.highlightShadowOffsetY;
  k.badgeOffsetX = s.badgeOffsetX;
  k.badgeOffsetY = s.badgeOffsetY;
  k.badgeScale = s.badgeScale;
  return k;
}

double textWeight(const AppearanceSettings& s, bool highlighted) {
  if (!highlighted) return s.fontWeight;
  if (s.highlightFontWeight > 0) return s.highlightFontWeight;
  // Without a weight of its own, the highlight is raised to at least 600 when bold is on: 400
  // becomes 600, while 700 stays.
  return s.boldHighlight ? std::max(s.fontWeight, 600.0) : s.fontWeight;
}

int fittingCount(const std::function<double(int)>& panelWidth, double available) {
  for (int n = 5; n >= 1; --n)
    if (panelWidth(n) <= available) return n;
  // One candidate is shown even when it does not fit, so the row is never empty and the panel may
  // be wider than the space.
  return 1;
}

// ---- the tree

PreviewTree::PreviewTree() {
  canvas_ = ui::View::make("canvas");
  canvas_->flipped = true;
  canvas_->layer->cornerRadius = 10;
  canvas_->layer->borderWidth = 0.5;
  panel_ = ui::View::make("panel");
  panel_->flipped = true;
  panel_->accessibilityLabel = "候选栏预览";
  customShadow_ = ui::View::make("customShadow");
  customShadow_->passthrough = true;
  background_ = ui::View::make("background");
  backgroundArt_ = ui::View::make("backgroundArt");
  border_ = ui::View::make("border");
  candidates_ = ui::View::make("candidates");
  candidates_->flipped = true;
  frame_ = std::make_shared<frontend::SkinFrameView>();
  frame_->name = "frame";
  widget_ = ui::View::make("widget");
  widget_->accessibilityLabel = "拖动挂件调整位置";
  // Art and border sit inside `background_`, whose layer clips them to the rounded panel. The
  // shadow, row, frame and widget are its siblings, so that mask does not cut them.
  background_->addSubview(backgroundArt_);
  background_->addSubview(border_);
  panel_->addSubview(customShadow_);
  panel_->addSubview(background_);
  panel_->addSubview(candidates_);
  panel_->addSubview(frame_);
  panel_->addSubview(widget_);
  canvas_->addSubview(panel_);
}

// Uses `titles_` and `arrows_` as update() measured them, so it must run after the measuring step
// and with a count of at most five.
void PreviewTree::buildRows(const AppearanceSettings& s, int count) {
  ++rowBuilds_;
  // Iterates over a copy, because each removal changes the list of subviews.
  for (auto sub : std::vector<std::shared_ptr<ui::View>>(candidates_->subviews())) sub->removeFromSuperview();
  double x = 0;
  for (int i = 0; i < count; ++i) {
    bool hl = i == 0;
    ui::AttributedString title = titles_[i];
    double textWidth = finiteOr(ui::typographicWidth(title), 0);
    // The same sum as in `itemWidths_`; if the two differed, the row would no longer match the
    // panel width computed from them.
    double w = std::max(0.0, textWidth + s.itemPaddingX);
    ui::Rect frame{x, 0, w, s.itemHeight};
    if (hl && s.highlightShadow) {
      auto shadow = ui::View::make("highlightShadow");
      shadow->passthrough = true;
      ShadowGeometry g = shadowShape({0, 0, w, s.itemHeight}, color(s.highlightShadowColorHex, {0, 0, 0, 0.25}),
                                     s.cornerRadius, s.highlightShadowSpread, s.highlightShadowRadius,
                                     s.highlightShadowOffsetX, s.highlightShadowOffsetY);
      shadow->setFrame(frame);
      auto shape = ui::Layer::make("shadowShape");
      // y up inside the layer: a downward offset lowers the shape.
      g.rect = {g.rect.x, s.itemHeight - g.rect.maxY(), g.rect.width, g.rect.height};
      // The shadow has its own view, added before the candidate, so the item's frame and layer
      // stay free of it.
      makeShadowLayer(*shape, g);
      shadow->layer->addSublayer(shape);
      candidates_->addSubview(shadow);
    }
    auto item = ui::View::make("candidate." + std::to_string(i + 1));
    item->setFrame(frame);
    item->accessibilitySelected = hl;
    if (hl) item->layer->backgroundColor = color(s.highlightBackgroundHex, kGreen);
    item->layer->cornerRadius = s.cornerRadius;
    auto textLayer = ui::Layer::make("title");
    textLayer->frame = {s.itemPaddingX / 2, 0, textWidth, s.itemHeight};
    textLayer->text = title;
    item->layer->addSublayer(textLayer);
    candidates_->addSubview(item);
    // The gap after the last candidate doubles as the gap before the arrows. With widths 50 and 40
    // and spacing 6, the second item starts at 56 and the arrows at 102.
    x += w + s.itemSpacing;
  }
  if (s.showPagination) {
    auto arrows = ui::View::make("arrows");
    ui::AttributedString a = arrows_;
    double w = finiteOr(ui::typographicWidth(a), 0);
    arrows->setFrame({x, 0, w + 12, s.itemHeight});
    auto l = ui::Layer::make("title");
    l->frame = {6, 0, w, s.itemHeight};
    l->text = a;
    arrows->layer->addSublayer(l);
    candidates_->addSubview(arrows);
  }
}

// The record as the panel draws it over the skin picture: text that would vanish into the
// picture stands out from it. The backdrop is measured again only for another picture or tint.
AppearanceSettings PreviewTree::readable(const AppearanceSettings& s, const ui::Image& background) {
  if (!background) return s;
  std::string key = s.panelBackgroundHex + "|" + s.backgroundMaskHex + "|" + std::to_string(s.backgroundMaskOpacity);
  // Besides the picture, the key holds the panel colour, the mask colour and the mask opacity, so
  // changes to other fields reuse the stored measurement.
  if (background != backdropImage_ || key != backdropKey_) {
    backdrop_ = frontend::SkinBackground::backdrop(background, color(s.panelBackgroundHex, kWhite),
                                                   frontend::SkinBackground::Style::of(s));
    backdropImage_ = background;
    backdropKey_ = key;
  }
  return frontend::SkinBackground::readableOver(s, backdrop_);
}

void PreviewTree::update(const PreviewInputs& in, double availableWidth) {
  // The record is clamped first and then adjusted for readability. Everything below uses this
  // copy, and `drawn_` keeps it so that a later drag works from the same values.
  const AppearanceSettings s = readable(in.appearance.clamped(), in.background);
  drawn_ = s;
  bool dark = isDarkCanvas(in.backdrop, in.systemDark);
  // A negative or non-finite width counts as 0, which leads to a single candidate.
  availableWidth = std::max(0.0, finiteOr(availableWidth, 0));

  // Candidate widths depend only on the row's fields; measured again when one changes.
  RowKey fields = RowKey::of(s, 0);
  // The key is made with a count of 0, so a change of width that only alters the number of
  // candidates does not measure the text again.
  if (!measuredKey_ || !(*measuredKey_ == fields)) {
    itemWidths_.clear();
    titles_.clear();
    // Three fonts serve all five: the label's, the highlighted text's and the others'.
    QFont labelFont = s.resolvedFont(s.labelFontSize, s.labelFontWeight > 0 ? s.labelFontWeight : s.fontWeight);
    QFont highlighted = s.resolvedFont(s.fontSize, textWeight(s, true));
    // Equal weights share one font, which saves resolving it a second time.
    QFont plain = textWeight(s, false) == textWeight(s, true) ? highlighted : s.resolvedFont(s.fontSize, textWeight(s, false));
    for (int i = 0; i < 5; ++i) {
      titles_.push_back(candidateTitle(s, i, labelFont, i == 0 ? highlighted : plain));
      itemWidths_.push_back(std::max(0.0, finiteOr(ui::typographicWidth(titles_.back()), 0) + s.itemPaddingX));
    }
    arrows_ = arrowsTitle(s);
    arrowsWidth_ = finiteOr(ui::typographicWidth(arrows_), 0) + 12;
    measuredKey_ = fields;
  }
  // Adds n widths and n - 1 gaps, then one more gap and the arrows if shown. Three items of 50
  // with spacing 6 and arrows of 30 give 150 + 12 + 36 = 198.
  auto rowWidth = [&](int n) {
    double w = 0;
    for (int i = 0; i < n; ++i) w += itemWidths_[i];
    w += s.itemSpacing * (n - 1);
    if (s.showPagination) w += s.itemSpacing + arrowsWidth_;
    return w;
  };
  int count = fittingCount([&](int n) { return rowWidth(n) + 2 * s.panelPaddingX; },
                           availableWidth - 2 * kCanvasMargin);
  // Here the count is part of the key, so the views are rebuilt when a record field or the number
  // of fitting candidates changes.
  RowKey key = RowKey::of(s, count);
  if (!rowKey_ || !(*rowKey_ == key)) {
    buildRows(s, count);
    rowKey_ = key;
  }
  count_ = count;

  double rowW = rowWidth(count);
  double w = rowW + 2 * s.panelPaddingX, h = s.itemHeight + 2 * s.panelPaddingY;
  boxWidth_ = w;

  // Widget and decoration space decide the canvas height.
  widgetAnim_ = in.widget;
  widgetSize_ = in.widget ? frontend::SkinImages::widgetSize(*in.widget, s.widgetSize) : ui::Size{};
  space_ = decorationSpace(s, in.frame);
  // Widget and frame share the space above the panel, so the larger one counts: 30 and 48 give 48.
  // The widget's position is left out, so a drag does not change the canvas height.
  topExtra_ = std::max(space_.top, widgetSize_.height);
  double canvasH = kCanvasMargin * 2 + topExtra_ + h + space_.bottom;
  canvas_->setFrame({0, 0, availableWidth, canvasH});
  canvas_->layer->backgroundColor = canvasBackground(in.backdrop, in.systemDark);
  canvas_->layer->borderColor = dark ? ui::Color{1, 1, 1, 0.1 * 0.6} : ui::Color{0, 0, 0, 0.1 * 0.6};
  // Centred in the available width; x turns negative when the panel is wider than that.
  panel_->setFrame({(availableWidth - w) / 2, kCanvasMargin + topExtra_, w, h});

  // Panel shadow.
  bool custom = frontend::shadowModeFromRaw(s.shadowMode) == PanelShadowMode::custom;
  customShadow_->hidden = !custom;
  customShadow_->setFrame({0, 0, w, h});
  // Cleared on every update, so the shadow layers do not pile up.
  customShadow_->layer->removeAllSublayers();
  if (custom) {
    ShadowGeometry g = shadowShape({0, 0, w, h}, color(s.shadowColorHex, {0, 0, 0, 0.35}), s.cornerRadius,
                                   s.shadowSpread, s.shadowRadius, s.shadowOffsetX, s.shadowOffsetY);
    // Flips the shape for the unflipped view: with a panel 40 high and a shadow from -1 to 47, y
    // becomes 40 - 47 = -7, which reaches 7 below the panel.
    g.rect = {g.rect.x, h - g.rect.maxY(), g.rect.width, g.rect.height};
    auto shape = ui::Layer::make("shadowShape");
    makeShadowLayer(*shape, g);
    customShadow_->layer->addSublayer(shape);
  }

  // Background: fill, picture and border clipped to the rounded panel, casting the system shadow.
  background_->setFrame({0, 0, w, h});
  auto& bg = *background_->layer;
  bg.backgroundColor = color(s.panelBackgroundHex, kWhite);
  bg.cornerRadius = s.cornerRadius;
  bg.masksToBounds = true;
  ui::Color sys = systemShadowColor(s.shadowMode, dark);
  if (sys.a > 0) {
    ui::Shadow shadow;
    shadow.color = sys.withAlpha(1);
    shadow.opacity = sys.a;
    shadow.radius = 8;
    // The layer counts y upwards, so -3 drops the shadow below the panel.
    shadow.offset = {0, -3};
    bg.shadow = shadow;
  } else {
    bg.shadow.reset();
  }
  backgroundArt_->hidden = !in.background;
  backgroundArt_->setFrame({0, 0, w, h});
  if (in.background) {
    const auto style = frontend::SkinBackground::Style::of(s);
    ui::Size size{w, h};
    // Only a different picture object, style or size lays the picture out again.
    if (in.background != lastBackground_ || !lastBackgroundStyle_ || !(*lastBackgroundStyle_ == style) ||
        !(size == lastBackgroundSize_)) {
      frontend::SkinBackground::layout(in.background, *backgroundArt_->layer, size, style, 2);
      lastBackground_ = in.background;
      lastBackgroundStyle_ = style;
      lastBackgroundSize_ = size;
    }
  } else {
    // The layers are removed here, so the remembered picture and style must go too; otherwise the
    // same picture coming back would not be laid out again.
    lastBackground_.reset();
    lastBackgroundStyle_.reset();
    backgroundArt_->layer->removeAllSublayers();
  }
  border_->setFrame({0, 0, w, h});
  border_->layer->path = borderPath(s, w, h);
  border_->layer->fillColor = color(s.borderColorHex, kLightGrey);

  candidates_->setFrame({s.panelPaddingX, s.panelPaddingY, rowW, s.itemHeight});

  // Frame pieces, laid out around the panel's own box.
  frame_->hidden = in.frame.empty();
  if (!in.frame.empty()) {
    frontend::SkinFrame::Style style(s);
    ui::Rect c = style.canvas({0, 0, w, h}, in.frame).integral();
    // The panel's place inside the frame view: if the decorations start 20 left of the panel, the
    // panel sits at x 20.
    ui::Rect panelRect{-c.minX(), -c.minY(), w, h};
    if (!frame_->panelRect || !(*frame_->panelRect == panelRect)) frame_->panelRect = panelRect;
    if (!frame_->style || !(*frame_->style == style)) {
      frame_->style = style;
      frame_->dirty = true;
    }
    // The loop checks only the pieces already held, so the size comparison is what notices an
    // added one.
    bool same = frame_->pieces.size() == in.frame.size();
    for (const auto& [piece, image] : frame_->pieces) {
      auto it = in.frame.find(piece);
      if (it == in.frame.end() || it->second != image) same = false;
    }
    if (!same) {
      frame_->pieces = in.frame;
      frame_->dirty = true;
    }
    // Converts from y up to the panel's y down: with h 50 and a top edge at 70, the frame view
    // starts at -20, 20 above the panel.
    frame_->setFrame({c.minX(), h - c.maxY(), c.width, c.height});
    frame_->layout(2);
  } else {
    // Emptying the pieces makes the next non-empty set count as different, so it is laid out
    // again.
    frame_->pieces.clear();
    frame_->layer->removeAllSublayers();
  }

  layoutWidget();
}

// Runs last in update() because it needs the adjusted record, the box width and the widget size.
// It includes the current drag offset, so an update in the middle of a drag leaves the widget
// under the pointer.
void PreviewTree::layoutWidget() {
  bool has = widgetAnim_ && widgetSize_.height > 0 && widgetSize_.width > 0;
  widget_->hidden = !has;
  if (!has) {
    widget_->setFrame({});
    widget_->layer->removeAllAnimations();
    widget_->layer->contents.reset();
    return;
  }
  widget_->setFrame(widgetRect(drawn_, boxWidth_, widgetSize_, tx_, ty_));
  frontend::SkinImages::apply(widgetAnim_, *widget_->layer, drawn_.widgetPixelated, drawn_.widgetFlipped);
}

// The widget's frame is relative to the panel, so the panel's origin is added. A hidden widget
// gives an empty rectangle, which stops a press from starting a drag.
ui::Rect PreviewTree::widgetRectInCanvas() const {
  if (widget_->hidden) return {};
  ui::Rect r = widget_->frame();
  return r.offsetBy(panel_->frame().x, panel_->frame().y);
}

// Takes the total offset since the press and moves the widget's frame alone; nothing is measured
// or laid out again.
void PreviewTree::drag(double tx, double ty) {
  tx_ = finiteOr(tx, 0);
  ty_ = finiteOr(ty, 0);
  if (!widget_->hidden) widget_->setFrame(widgetRect(drawn_, boxWidth_, widgetSize_, tx_, ty_));
}

WidgetDrop PreviewTree::endDrag() {
  // The drop is computed before the offset is cleared. Afterwards the widget is back at the
  // record's position until an update brings a new one.
  WidgetDrop d = widgetDrop(drawn_, boxWidth_, widgetSize_.width, tx_, ty_);
  drag(0, 0);
  return d;
}

}  // namespace zavo::settings::preview
