#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "frontend/appearance/appearance_settings.h"
#include "platform/ui/image.h"
#include "platform/ui/view.h"

namespace zavo::frontend {

struct SkinAnimation {
  std::vector<ui::Image> frames;
  std::vector<double> delays;
  SkinAnimation flippedHorizontally() const;
};

using FrameImages = std::map<FramePiece, ui::Image>;

namespace SkinImages {
inline constexpr int kWidgetFrames = 240;
std::optional<std::filesystem::path> url(const std::string& name, const std::filesystem::path& base);
// Frames beyond `maxFrames` (at least one) are not decoded; sizes are bounded before decoding.
std::optional<SkinAnimation> load(const std::filesystem::path& file, int maxFrames);
// The delay rule: under 0.02 s or unknown (negative) reads as 0.1 s.
double frameDelay(double reported);
// The file could not be created or finished; no text of its own, callers report it.
struct WriteError : std::runtime_error {
  WriteError() : std::runtime_error("fileWriteUnknown") {}
};
// One frame as a plain PNG, several as an animated PNG looping forever with each frame's
// delay (frames beyond the delays are left out). Replaces the file at once; throws WriteError.
void writePNG(const SkinAnimation& anim, const std::filesystem::path& file);
ui::Size widgetSize(const SkinAnimation& anim, double height);
void apply(const std::optional<SkinAnimation>& anim, ui::Layer& layer, bool pixelated, bool flipped);

struct Decorations {
  ui::Image background;
  std::optional<SkinAnimation> widget;
  FrameImages frame;
};
Decorations decorations(const AppearanceSettings& s, const std::filesystem::path& base);
}  // namespace SkinImages

namespace SkinFrame {
FrameImages slice(const ui::Image& image, int top, int right, int bottom, int left);
FrameImages load(const AppearanceSettings& s, const std::filesystem::path& base);

struct Style {
  std::map<FramePiece, FramePart> parts;
  explicit Style(const AppearanceSettings& s);
  ui::Rect rect(FramePiece piece, const ui::Image& image, const ui::Rect& box) const;
  ui::Rect canvas(const ui::Rect& box, const FrameImages& pieces) const;
  bool operator==(const Style&) const = default;
};

std::vector<std::pair<double, double>> runs(double span, double length, SkinFrameEdge edge, bool pixelated);
void layout(const FrameImages& pieces, ui::Layer& target, const ui::Rect& box, const Style& style,
            double screenScale);
}  // namespace SkinFrame

// Draws the frame pieces around `panelRect`; rebuilds only when dirty or box or scale changed.
class SkinFrameView : public ui::View {
 public:
  SkinFrameView() { passthrough = true; }
  FrameImages pieces;
  std::optional<ui::Rect> panelRect;
  std::optional<SkinFrame::Style> style;
  bool dirty = true;
  int builds = 0;
  void layout(double screenScale);

 private:
  ui::Rect previousBox_{0, 0, -1, -1};
  double previousScale_ = 0;
};

namespace SkinBackground {
struct Style {
  SkinFit fit = SkinFit::height;
  std::string maskHex;
  double maskOpacity = 0;
  bool pixelated = false;
  bool repeats = false;
  bool scroll = false;
  double align = 0;
  double speed = 0;
  bool operator==(const Style&) const = default;
  // The background fields of an appearance record.
  static Style of(const AppearanceSettings& s);
};
std::shared_ptr<ui::Layer> trackLayer(ui::Layer& host);
std::shared_ptr<ui::Layer> maskLayer(ui::Layer& host);
void layout(const ui::Image& image, ui::Layer& host, ui::Size size, const Style& style, double scale);
void updateScroll(ui::Layer& track, double tileWidth, const Style& style);
// What the candidates are read against: the image's mean colour over the panel colour, under
// the mask.
ui::Color backdrop(const ui::Image& image, ui::Color panel, const Style& style);
// The appearance as drawn over `backdrop`: a text, label or comment colour that would vanish
// into it is drawn dark or light instead, whichever stands out. The record itself is not
// changed, so a colour preset keeps the skin and the skin's text stays readable.
AppearanceSettings readableOver(AppearanceSettings s, ui::Color backdrop);
}  // namespace SkinBackground

}  // namespace zavo::frontend
