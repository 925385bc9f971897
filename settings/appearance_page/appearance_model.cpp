/*
 * Turns the store's JSON draft into a typed record, and gives controls their rules for reading and
 * changing it. AppearanceEditor decodes the draft once, caches it, and encodes each write back
 * into the store; edit() skips unchanged records, while applyPreset() stores and saves without
 * comparing. AppearanceOptions::from() copies the fields a form compares, leaving out
 * slider-driven values such as widget size and mask opacity. SliderSpec maps between values and
 * grid positions, and the free functions convert stored units to shown ones or build short
 * translated summaries.
 */
#include "settings/appearance_page/appearance_model.h"

#include <QCoreApplication>
#include <cmath>

#include "settings/store/settings_store.h"

namespace zavo::settings {
namespace {

// The Chinese literals are the lookup keys as well as the text shown when no translation is
// loaded, so rewording one detaches its translation.
std::string loc(const char* text) { return QCoreApplication::translate("Zavo", text).toStdString(); }

// A draft that does not decode is read as the default record, so value() has a complete record to
// return either way.
AppearanceSettings decodeDraft(const nlohmann::json& value) {
  return AppearanceSettings::decode(value).value_or(AppearanceSettings::zavoDefault());
}

}  // namespace

// ---- tabs and backdrops

const char* rawValue(AppearancePage page) {
  return page == AppearancePage::basic ? "basic" : "decoration";
}

std::optional<AppearancePage> appearancePageFromRaw(const std::string& raw) {
  if (raw == "basic") return AppearancePage::basic;
  if (raw == "decoration") return AppearancePage::decoration;
  return std::nullopt;
}

std::string title(AppearancePage page) {
  return loc(page == AppearancePage::basic ? "基础样式" : "个性装饰");
}

// These texts serve twice: backdropFromRaw() compares against them and title() translates them.
// Rewording one changes both the accepted raw text and the translation key.
const char* rawValue(PreviewBackdrop backdrop) {
  switch (backdrop) {
    case PreviewBackdrop::system: return "跟随系统";
    case PreviewBackdrop::light: return "浅色";
    case PreviewBackdrop::dark: return "深色";
  }
  return "跟随系统";
}

std::optional<PreviewBackdrop> backdropFromRaw(const std::string& raw) {
  // Parsing goes through rawValue(), so the two directions cannot drift apart; a backdrop missing
  // from kAllBackdrops would not parse.
  for (PreviewBackdrop b : kAllBackdrops)
    if (raw == rawValue(b)) return b;
  return std::nullopt;
}

std::string title(PreviewBackdrop backdrop) { return loc(rawValue(backdrop)); }

// ---- the draft, typed

AppearanceEditor::AppearanceEditor(SettingsStore& store) : store_(store) {
  // The lambda captures this and the connection has no context object, so Qt would not drop it
  // with the editor. The destructor has to disconnect it, or a later draft change would reach a
  // dead editor.
  connection_ = QObject::connect(&store.draft(), &AppearanceDraft::changed, [this] {
    if (!writing_) cached_.reset();
  });
}

AppearanceEditor::~AppearanceEditor() { QObject::disconnect(connection_); }

// The reference points into cached_: assign() overwrites it and an outside draft change clears it.
// Copy the record before writing, as edit() does.
const AppearanceSettings& AppearanceEditor::value() {
  if (!cached_) cached_ = decodeDraft(store_.draft().value());
  return *cached_;
}

void AppearanceEditor::assign(const AppearanceSettings& v) {
  writing_ = true;
  // The cache is filled before setValue(), so a listener reacting to the draft's signal already
  // reads the new record. writing_ stops our own signal from clearing it again.
  cached_ = v;
  ++writes_;
  store_.draft().setValue(v.encode());
  writing_ = false;
}

bool AppearanceEditor::edit(const std::function<void(AppearanceSettings&)>& change) {
  AppearanceSettings copy = value();
  change(copy);
  // An unchanged record leaves here before assign(), so it causes no draft write, no step of
  // writes_ and no save.
  if (copy == value()) return false;
  assign(copy);
  store_.scheduleAppearanceSave();
  return true;
}

void applyPresetStyle(AppearanceSettings& s, const AppearanceSettings& preset) {
  frontend::BasicStyle(preset).apply(s);
}

void AppearanceEditor::applyPreset(const AppearanceSettings& preset) {
  // Starting from the current record rather than the preset keeps the fields outside the basic
  // style as the user left them.
  AppearanceSettings copy = value();
  applyPresetStyle(copy, preset);
  assign(copy);
  store_.saveAppearanceImmediately();
}

bool AppearanceEditor::moveWidget(double anchor, double x, double y) {
  // All three fields go through one edit(), giving one comparison and one draft write; a drag that
  // ends where it began saves nothing.
  return edit([&](AppearanceSettings& s) {
    s.widgetAnchor = anchor;
    s.widgetX = x;
    s.widgetY = y;
  });
}

// ---- the form's snapshot

AppearanceOptions AppearanceOptions::from(const AppearanceSettings& s) {
  AppearanceOptions o;
  o.fontFamily = s.fontFamily;
  o.backgroundImage = s.backgroundImage;
  o.backgroundSource = s.backgroundSource;
  o.backgroundFit = s.backgroundFit;
  o.widgetSource = s.widgetSource;
  o.widgetImage = s.widgetImage;
  o.boldHighlight = s.boldHighlight;
  o.borderPerSide = s.borderPerSide;
  o.showPagination = s.showPagination;
  o.showCommentText = s.showCommentText;
  o.showModelBadge = s.showModelBadge;
  o.backgroundRestorePixels = s.backgroundRestorePixels;
  o.backgroundPixelated = s.backgroundPixelated;
  o.backgroundRepeat = s.backgroundRepeat;
  o.backgroundScroll = s.backgroundScroll;
  o.widgetPixelated = s.widgetPixelated;
  o.widgetFlipped = s.widgetFlipped;
  o.widgetRemoveBackground = s.widgetRemoveBackground;
  o.widgetRestorePixels = s.widgetRestorePixels;
  o.backgroundAlign = s.backgroundAlign;
  o.widgetAnchor = s.widgetAnchor;
  o.frameMode = s.frameMode;
  o.frameImage = s.frameImage;
  o.frameSource = s.frameSource;
  o.framePieces = s.framePieces;
  for (const auto& [key, part] : s.frameParts) {
    FramePart p = part;
    // Moving or scaling a piece must not change the snapshot.
    p.scale = 0.5;
    p.x = 0;
    p.y = 0;
    o.partOptions[key] = p;
  }
  o.framePixelated = s.framePixelated;
  o.frameRemoveBackground = s.frameRemoveBackground;
  o.frameRestorePixels = s.frameRestorePixels;
  o.frameEdge = s.frameEdge;
  o.shadowMode = s.shadowMode;
  o.highlightShadow = s.highlightShadow;
  return o;
}

// ---- slider maths

double roundHalfAway(double v) { return std::round(v); }

SliderKind SliderSpec::kind() const {
  // A zero step gives infinity or NaN here. The second test below is written as !(n <= 40) so that
  // NaN also lands on continuous. For example, 0 to 95 by 5 gives 19 and is stepped; 0 to 100 by 1
  // gives 100 and is continuous.
  double n = (upper - lower) / step;
  // A non-positive step has no grid to step along.
  if (!(step > 0) || !(n <= 40)) return SliderKind::continuous;
  return SliderKind::stepped;
}

int SliderSpec::positions() const {
  if (!(step > 0) || !(upper > lower)) return 0;
  double n = (upper - lower) / step;
  if (!std::isfinite(n)) return 0;
  // Rounding up gives a partial last step its own position: 0 to 10 by 4 is 2.5 steps, hence 3
  // positions. The small subtraction keeps floating-point noise from adding one, so 10.0000000001
  // still counts as 10.
  return static_cast<int>(std::ceil(n - 1e-9));
}

double SliderSpec::clamp(double v) const {
  // NaN fails both comparisons below and would pass through unchanged.
  if (std::isnan(v)) return lower;
  if (v < lower) return lower;
  if (v > upper) return upper;
  return v;
}

double SliderSpec::valueAt(int position) const {
  if (!(step > 0)) return lower;
  // The clamp shortens a partial last step: for 0 to 10 by 4, position 3 computes 12 and yields
  // 10.
  return clamp(lower + step * position);
}

int SliderSpec::positionOf(double value) const {
  if (!(step > 0) || !std::isfinite(value)) return 0;
  // With 0 to 10 by 4, the value 6 gives 1.5 and rounds to position 2. The value itself is not
  // changed; it is merely shown there.
  double p = roundHalfAway((clamp(value) - lower) / step);
  return std::clamp(static_cast<int>(p), 0, positions());
}

std::optional<double> SliderSpec::continuousWrite(double v, double bound) const {
  if (!std::isfinite(v)) return std::nullopt;
  double snapped = v;
  // The grid starts at lower, not at zero. With lower 0 and step 5, 12.6 is 2.52 steps, rounds to
  // 3 and becomes 15.
  if (step > 0) snapped = lower + step * roundHalfAway((v - lower) / step);
  if (!std::isfinite(snapped)) return std::nullopt;
  // Compared before the clamp as well as after it. With 0 to 100 by 1, a bound value of 120 met by
  // 120 is left alone here instead of being pulled to 100; a bound value of 100 met by 100.7 snaps
  // to 101, clamps to 100 and stops at the second test.
  if (snapped == bound) return std::nullopt;
  double out = clamp(snapped);
  if (out == bound) return std::nullopt;
  return out;
}

double SliderSpec::increment(double bound) const {
  // Adds to the bound value without snapping, so 12 with step 5 becomes 17. A step of 0 or below
  // leaves just the clamp.
  return clamp(bound + (step > 0 ? step : 0));
}

double SliderSpec::decrement(double bound) const {
  return clamp(bound - (step > 0 ? step : 0));
}

// ---- value conversions

double highlightWeightShown(const AppearanceSettings& s) {
  // A weight of 0 or below means none of its own: it then follows the text weight, raised to at
  // least 600 when bold, so 400 shows as 600 and 700 stays 700.
  if (s.highlightFontWeight > 0) return s.highlightFontWeight;
  return s.boldHighlight ? std::max(s.fontWeight, 600.0) : s.fontWeight;
}

void writeHighlightWeight(AppearanceSettings& s, double value) {
  s.highlightFontWeight = value;
  // Keeps the older-style flag in agreement with the number: 599 clears it, 600 sets it.
  s.boldHighlight = value >= 600;
}

double labelWeightShown(const AppearanceSettings& s) {
  return s.labelFontWeight > 0 ? s.labelFontWeight : s.fontWeight;
}

void setBorderPerSide(AppearanceSettings& s, bool on) {
  if (on) {
    // Switching on seeds all four sides from the common width, so the border looks the same at
    // first. Calling this again while already on resets the sides too.
    s.borderTop = s.borderRight = s.borderBottom = s.borderLeft = s.borderWidth;
  } else {
    // The widest side survives: 1, 2, 0 and 3 become 3.
    s.borderWidth = std::max({s.borderTop, s.borderRight, s.borderBottom, s.borderLeft});
  }
  s.borderPerSide = on;
}

double maskOpacityShown(const AppearanceSettings& s) {
  // Rounding hides binary noise: 0.29 * 100 comes out just under 29.
  return roundHalfAway(s.backgroundMaskOpacity * 100);
}
double maskOpacityWritten(double percent) { return percent / 100; }

// A size of 50 shows as 125, and widgetScaleWritten(125) gives 50 back.
double widgetScaleShown(const AppearanceSettings& s) { return roundHalfAway(s.widgetSize / 40 * 100); }
double widgetScaleWritten(double percent) { return percent / 100 * 40; }

void setWidgetAnchor(AppearanceSettings& s, double anchor) {
  s.widgetAnchor = anchor;
  // Replaces any offset left by a drag: 8 inwards from the left, -8 from the right, 0 for other
  // anchors. widgetY is kept.
  s.widgetX = anchor == 0 ? 8 : anchor == 1 ? -8 : 0;
}

bool autoScrollShown(const AppearanceOptions& o) {
  // The flag can stay set while another fit is chosen; it then counts as off until the fit is
  // "height" again.
  return o.backgroundScroll && o.backgroundFit == "height";
}

void setAutoScroll(AppearanceSettings& s, bool on) {
  s.backgroundScroll = on;
  // Without this the switch would still read as off under another fit. Turning it off leaves the
  // fit alone.
  if (on) s.backgroundFit = "height";
}

bool backgroundAlignVisible(const AppearanceOptions& o) {
  auto fit = frontend::skinFitFromRaw(o.backgroundFit).value_or(frontend::SkinFit::height);
  // An unknown text shows as "height" in the picker but keeps these rows hidden.
  return frontend::skinFitFromRaw(o.backgroundFit) && fit == frontend::SkinFit::height &&
         !o.backgroundScroll;
}

bool scrollSpeedVisible(const AppearanceOptions& o) { return autoScrollShown(o); }

double frameScaleShown(double scale, bool pixelArt) {
  // Pixel art shows whole multiples, so 2.4 reads 2; otherwise 0.75 reads 150.
  return pixelArt ? roundHalfAway(scale) : roundHalfAway(scale * 200);
}
double frameScaleWritten(double shown, bool pixelArt) {
  // Pixel art is held to whole multiples of at least 1, so 0.3 is written as 1.
  return pixelArt ? std::max(1.0, roundHalfAway(shown)) : shown / 200;
}
// Unlike the whole frame, a piece keeps fractions for pixel art: 2.5 stays 2.5.
double pieceScaleWritten(double shown, bool pixelArt) { return pixelArt ? shown : shown / 200; }

double badgeScaleShown(const AppearanceSettings& s) { return roundHalfAway(s.badgeScale * 100); }
double badgeScaleWritten(double percent) { return percent / 100; }

// ---- font picker

std::vector<FontEntry> fontEntries(const std::vector<std::string>& available,
                                   const std::string& selected) {
  // The empty value stands for the system font, matching the test in fontSummary().
  std::vector<FontEntry> out{{loc("系统默认"), ""}};
  for (const auto& name : available) out.push_back({name, name});
  // A selected font that is not in the available list is added at the end, so the picker still has
  // an entry for it.
  if (!selected.empty() && std::find(available.begin(), available.end(), selected) == available.end())
    out.push_back({selected, selected});
  return out;
}

// ---- summaries

std::string fontSummary(const AppearanceOptions& o) {
  return o.fontFamily.empty() ? loc("系统默认") : o.fontFamily;
}

std::string setSummary(const std::string& name) { return loc(name.empty() ? "未设置" : "已设置"); }

std::string backgroundInfo(int width, int height, bool pixelated) {
  return loc(pixelated ? "像素画" : "图片") + " " + std::to_string(width) + "×" +
         std::to_string(height);
}

std::string widgetSummary(const SkinAnimation& anim, bool pixelated) {
  // The first frame gives the size for the whole animation; an empty one falls back to a
  // default-constructed image instead of reading front().
  const ui::Image first = anim.frames.empty() ? ui::Image() : anim.frames.front();
  std::string size = std::to_string(ui::pixelWidth(first)) + "×" + std::to_string(ui::pixelHeight(first));
  std::string kind = loc(pixelated ? "像素画" : "图片");
  if (anim.frames.size() < 2) return kind + " " + size;
  return kind + " " + size + "，" + std::to_string(anim.frames.size()) + " 帧";
}

std::string shadowSummary(const AppearanceOptions& o) {
  // Unknown text is summarised as the system default.
  auto mode = frontend::shadowModeFromRaw(o.shadowMode).value_or(frontend::PanelShadowMode::system);
  std::string text = mode == frontend::PanelShadowMode::custom ? loc("自定义")
                     : mode == frontend::PanelShadowMode::none ? loc("无阴影")
                                                               : loc("系统默认");
  if (!o.highlightShadow) return text;
  return text + loc("，选中候选有阴影");
}

std::string frameSummary(const AppearanceOptions& o) {
  if (o.frameMode == "pieces")
    return loc("分块，已设置 ") + std::to_string(o.framePieces.size()) + loc(" 个位置");
  return setSummary(o.frameImage);
}

std::string pieceCountLine(size_t decoded) {
  return loc("已设置 ") + std::to_string(decoded) + loc(" / 8 个位置");
}

// ---- frame piece editor

std::string pieceTitle(FramePiece piece) {
  switch (piece) {
    case FramePiece::topLeft: return loc("左上角");
    case FramePiece::top: return loc("上边");
    case FramePiece::topRight: return loc("右上角");
    case FramePiece::left: return loc("左边");
    case FramePiece::right: return loc("右边");
    case FramePiece::bottomLeft: return loc("左下角");
    case FramePiece::bottom: return loc("下边");
    case FramePiece::bottomRight: return loc("右下角");
  }
  return {};
}

std::optional<FramePiece> autoSelectedPiece(const AppearanceOptions& o) {
  // The order of kAllFramePieces decides, not the alphabetical key order of the map.
  for (FramePiece p : frontend::kAllFramePieces)
    if (o.framePieces.count(frontend::rawValue(p))) return p;
  return std::nullopt;
}

FramePart defaultEditorPart() {
  return FramePart{0.5, 0, 0, frontend::SkinFrameEdge::stretch, false, false, false};
}

// Scale and offsets here are the neutral ones from() put in, not the stored ones; read those from
// the record.
FramePart displayedPart(const AppearanceOptions& o, FramePiece piece) {
  auto it = o.partOptions.find(frontend::rawValue(piece));
  return it != o.partOptions.end() ? it->second : defaultEditorPart();
}

}  // namespace zavo::settings
