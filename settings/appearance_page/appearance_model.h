#pragma once

// The appearance editor's plain rules: the draft's compared writes, the form's snapshot, the
// slider maths, value conversions and the section summaries. No widgets here.

#include <QMetaObject>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "frontend/appearance/appearance_settings.h"
#include "frontend/panel/skin.h"

namespace zavo::settings {

class SettingsStore;

using frontend::AppearanceSettings;
using frontend::FramePart;
using frontend::FramePiece;
using frontend::SkinAnimation;

// ---- tabs and backdrops

enum class AppearancePage { basic, decoration };
inline constexpr AppearancePage kAllAppearancePages[] = {AppearancePage::basic,
                                                         AppearancePage::decoration};
const char* rawValue(AppearancePage page);
std::optional<AppearancePage> appearancePageFromRaw(const std::string& raw);
std::string title(AppearancePage page);

enum class PreviewBackdrop { system, light, dark };
inline constexpr PreviewBackdrop kAllBackdrops[] = {PreviewBackdrop::system, PreviewBackdrop::light,
                                                    PreviewBackdrop::dark};
const char* rawValue(PreviewBackdrop backdrop);
std::optional<PreviewBackdrop> backdropFromRaw(const std::string& raw);
std::string title(PreviewBackdrop backdrop);

// ---- the draft, typed

// The store's draft as a record. Every control writes through here: edit() is the compared
// write (assign and schedule a save only when the record changes), assign() stores without
// comparing. The decoded record is kept until the draft changes from elsewhere.
class AppearanceEditor {
 public:
  explicit AppearanceEditor(SettingsStore& store);
  ~AppearanceEditor();
  AppearanceEditor(const AppearanceEditor&) = delete;
  AppearanceEditor& operator=(const AppearanceEditor&) = delete;

  SettingsStore& store() { return store_; }
  const AppearanceSettings& value();
  // True when the record changed (and a save was scheduled).
  bool edit(const std::function<void(AppearanceSettings&)>& change);
  void assign(const AppearanceSettings& value);
  // A preset: the copy is stored even when equal and saved at once.
  void applyPreset(const AppearanceSettings& preset);
  // The end of a widget drag in the preview.
  bool moveWidget(double anchor, double x, double y);
  int writes() const { return writes_; }

 private:
  SettingsStore& store_;
  std::optional<AppearanceSettings> cached_;
  bool writing_ = false;
  int writes_ = 0;
  QMetaObject::Connection connection_;
};

// Overwrites exactly the basic-style fields of `s` with the preset's.
void applyPresetStyle(AppearanceSettings& s, const AppearanceSettings& preset);

// ---- the form's snapshot

struct AppearanceOptions {
  std::string fontFamily, backgroundImage, backgroundSource, backgroundFit, widgetSource, widgetImage;
  bool boldHighlight = false, borderPerSide = false, showPagination = false, showCommentText = false,
       showModelBadge = false, backgroundRestorePixels = false, backgroundPixelated = false,
       backgroundRepeat = false, backgroundScroll = false, widgetPixelated = false,
       widgetFlipped = false, widgetRemoveBackground = false, widgetRestorePixels = false;
  double backgroundAlign = 0, widgetAnchor = 0;
  std::string frameMode, frameImage, frameSource;
  std::map<std::string, std::string> framePieces;
  std::map<std::string, FramePart> partOptions;
  bool framePixelated = false, frameRemoveBackground = false, frameRestorePixels = false;
  std::string frameEdge, shadowMode;
  bool highlightShadow = false;

  static AppearanceOptions from(const AppearanceSettings& s);
  bool operator==(const AppearanceOptions&) const = default;
};

// ---- slider maths

enum class SliderKind { stepped, continuous };

struct SliderSpec {
  double lower = 0, upper = 1, step = 1;

  // Stepped up to 40 steps; above that (or when the count is not a number) continuous.
  SliderKind kind() const;
  // The number of grid positions past the first of a stepped slider.
  int positions() const;
  // The value of a stepped slider's grid position.
  double valueAt(int position) const;
  // The grid position nearest a value (clamped into the grid), for showing it.
  int positionOf(double value) const;
  // The continuous slider's write of `v` while the bound value is `bound`: snapped to the grid
  // and kept within the range; nothing when it snaps to the bound value. A step of 0 or below
  // only clamps. Never NaN.
  std::optional<double> continuousWrite(double v, double bound) const;
  // Accessibility increment and decrement, clamped, written without comparing.
  double increment(double bound) const;
  double decrement(double bound) const;
  double clamp(double v) const;
};

// Halves away from zero.
double roundHalfAway(double v);

// ---- value conversions of the rows

double highlightWeightShown(const AppearanceSettings& s);
void writeHighlightWeight(AppearanceSettings& s, double value);
double labelWeightShown(const AppearanceSettings& s);
void setBorderPerSide(AppearanceSettings& s, bool on);

// Mask opacity 0...0.95 shown as 0...95 %.
double maskOpacityShown(const AppearanceSettings& s);
double maskOpacityWritten(double percent);
// Widget size shown relative to 40 pt.
double widgetScaleShown(const AppearanceSettings& s);
double widgetScaleWritten(double percent);
// "左侧" 0 / "居中" 0.5 / "右侧" 1, with the offset that goes with the side.
void setWidgetAnchor(AppearanceSettings& s, double anchor);
bool autoScrollShown(const AppearanceOptions& o);
void setAutoScroll(AppearanceSettings& s, bool on);
// Background rows 5, 6 (alignment and repeat) and 8 (speed).
bool backgroundAlignVisible(const AppearanceOptions& o);
bool scrollSpeedVisible(const AppearanceOptions& o);

// The whole-frame and per-piece scale: × for pixel art, % otherwise (100 % = 0.5).
double frameScaleShown(double scale, bool pixelArt);
double frameScaleWritten(double shown, bool pixelArt);
double pieceScaleWritten(double shown, bool pixelArt);
double badgeScaleShown(const AppearanceSettings& s);
double badgeScaleWritten(double percent);

// ---- font picker

struct FontEntry {
  std::string title, value;
  bool operator==(const FontEntry&) const = default;
};
std::vector<FontEntry> fontEntries(const std::vector<std::string>& available,
                                   const std::string& selected);

// ---- summaries

std::string fontSummary(const AppearanceOptions& o);
std::string setSummary(const std::string& name);
std::string backgroundInfo(int width, int height, bool pixelated);
std::string widgetSummary(const SkinAnimation& anim, bool pixelated);
std::string shadowSummary(const AppearanceOptions& o);
std::string frameSummary(const AppearanceOptions& o);
std::string pieceCountLine(size_t decoded);

// ---- frame piece editor

std::string pieceTitle(FramePiece piece);
// The position the editor selects when shown with none: the first one with an image.
std::optional<FramePiece> autoSelectedPiece(const AppearanceOptions& o);
// What the reset button restores.
FramePart defaultEditorPart();
// The part the inspector's discrete controls show.
FramePart displayedPart(const AppearanceOptions& o, FramePiece piece);

}  // namespace zavo::settings
