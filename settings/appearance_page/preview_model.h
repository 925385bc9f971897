#pragma once

// The live preview of the candidate panel as a platform/ui view tree: its geometry rules and
// the tree itself, rebuilt from the draft on every change. Plain C++; the widget that shows
// the tree and turns mouse drags into widget moves is CandidatePreviewBar.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "frontend/panel/skin.h"
#include "platform/ui/view.h"
#include "settings/appearance_page/appearance_model.h"

namespace zavo::settings::preview {

using frontend::FrameImages;

inline constexpr double kCanvasMargin = 16;
inline constexpr double kWidgetYLimit = 160;
inline constexpr double kWidgetXLimit = 600;

bool isDarkCanvas(PreviewBackdrop backdrop, bool systemDark);
ui::Color canvasBackground(PreviewBackdrop backdrop, bool systemDark);
// The system shadow: black at 35 % on a dark canvas, 12 % on a light one; clear unless the
// mode is "system".
ui::Color systemShadowColor(const std::string& shadowMode, bool darkCanvas);

// The room frame pieces need outside the panel, beyond the first 12 pt, at most 80 pt a side.
struct DecorationSpace {
  double top = 0, bottom = 0;
  bool operator==(const DecorationSpace&) const = default;
};
DecorationSpace decorationSpace(const AppearanceSettings& s, const FrameImages& frame);

// The border of a w × h panel as an even-odd path in the panel's own y-up coordinates; none
// when nothing is drawn.
std::optional<ui::Path> borderPath(const AppearanceSettings& s, double w, double h);

// One soft, offset rounded shape around `given` (y down): `spread` beyond it on every side,
// moved by (x, y), blurred with half of `blur`.
struct ShadowGeometry {
  ui::Rect rect;
  double cornerRadius = 0;
  double blurRadius = 0;
  ui::Color color;
};
ShadowGeometry shadowShape(const ui::Rect& given, ui::Color color, double cornerRadius, double spread,
                           double blur, double x, double y);

// Where the widget sits, from the panel's top-left corner, y down.
ui::Rect widgetRect(const AppearanceSettings& s, double boxWidth, ui::Size size, double tx, double ty);
struct WidgetDrop {
  double anchor = 0, x = 0, y = 0;
  bool operator==(const WidgetDrop&) const = default;
};
WidgetDrop widgetDrop(const AppearanceSettings& s, double boxWidth, double width, double tx, double ty);

// The fields the candidate row reads: the row is rebuilt only when one of them changes.
struct RowKey {
  int candidateCount = 0;
  std::string fontFamily;
  double fontSize = 0, labelFontSize = 0;
  bool boldHighlight = false;
  double fontWeight = 0, highlightFontWeight = 0, labelFontWeight = 0;
  std::string highlightBackgroundHex, textColorHex, highlightTextColorHex, labelColorHex, commentColorHex;
  double cornerRadius = 0, itemHeight = 0, itemPaddingX = 0, itemSpacing = 0;
  bool showPagination = false, showModelBadge = false, highlightShadow = false;
  std::string highlightShadowColorHex;
  double highlightShadowRadius = 0, highlightShadowSpread = 0, highlightShadowOffsetX = 0,
         highlightShadowOffsetY = 0, badgeOffsetX = 0, badgeOffsetY = 0, badgeScale = 0;
  static RowKey of(const AppearanceSettings& s, int candidateCount);
  bool operator==(const RowKey&) const = default;
};

// The weight of a candidate's text.
double textWeight(const AppearanceSettings& s, bool highlighted);
// The first of 5, 4, 3, 2, 1 candidates whose panel fits; 1 when none does.
int fittingCount(const std::function<double(int count)>& panelWidth, double available);

struct PreviewInputs {
  AppearanceSettings appearance;
  PreviewBackdrop backdrop = PreviewBackdrop::system;
  bool systemDark = false;
  ui::Image background;
  std::optional<SkinAnimation> widget;
  FrameImages frame;
};

// The sample candidates: label, text, whether the entry carries the model badge.
struct SampleCandidate {
  const char* label;
  const char* text;
  bool badge;
};
extern const SampleCandidate kSampleCandidates[5];

class PreviewTree {
 public:
  PreviewTree();

  // Draws the inputs (their record clamped first) into a canvas `availableWidth` wide.
  void update(const PreviewInputs& inputs, double availableWidth);

  std::shared_ptr<ui::View> canvas() const { return canvas_; }
  ui::View* panel() const { return panel_.get(); }
  ui::View* widgetView() const { return widget_.get(); }
  std::shared_ptr<frontend::SkinFrameView> frameView() const { return frame_; }
  int candidateCount() const { return count_; }
  int rowBuilds() const { return rowBuilds_; }
  double boxWidth() const { return boxWidth_; }
  ui::Size widgetSize() const { return widgetSize_; }
  const DecorationSpace& space() const { return space_; }
  // The record last drawn (clamped).
  const AppearanceSettings& drawn() const { return drawn_; }

  // The widget's rectangle in canvas coordinates (y down), empty without a widget.
  ui::Rect widgetRectInCanvas() const;
  // A drag of the widget: the translation so far, then its end.
  void drag(double tx, double ty);
  WidgetDrop endDrag();
  // The drag is over without a move being stored: the widget springs back.
  void cancelDrag() { drag(0, 0); }
  bool dragging() const { return tx_ != 0 || ty_ != 0; }

 private:
  void buildRows(const AppearanceSettings& s, int count);
  void layoutWidget();

  std::shared_ptr<ui::View> canvas_, panel_, customShadow_, background_, backgroundArt_, border_,
      candidates_, widget_;
  std::shared_ptr<frontend::SkinFrameView> frame_;
  AppearanceSettings drawn_;
  AppearanceSettings readable(const AppearanceSettings& s, const ui::Image& background);
  ui::Image backdropImage_;
  std::string backdropKey_;
  ui::Color backdrop_;
  std::optional<RowKey> rowKey_, measuredKey_;
  std::vector<double> itemWidths_;
  std::vector<ui::AttributedString> titles_;
  ui::AttributedString arrows_;
  double arrowsWidth_ = 0;
  int count_ = 0, rowBuilds_ = 0;
  double boxWidth_ = 0, tx_ = 0, ty_ = 0, topExtra_ = 0;
  ui::Size widgetSize_;
  ui::Image lastBackground_;
  std::optional<frontend::SkinBackground::Style> lastBackgroundStyle_;
  ui::Size lastBackgroundSize_;
  std::optional<SkinAnimation> widgetAnim_;
  DecorationSpace space_;
};

}  // namespace zavo::settings::preview
