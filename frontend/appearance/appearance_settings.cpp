/*
 * Reads, limits and writes the appearance record of the candidate panel, and turns its texts and
 * numbers into colors and fonts. Loading runs from a size-limited file read through the text and
 * JSON decoders to clamped(); saving clamps again before encoding. The decoders themselves do not
 * limit ranges, so a caller that uses them directly has to call clamped(). The field-list macros
 * drive copying, reading and writing alike, which makes each listed member's name its JSON key as
 * well. Bad input costs as little as possible: a wrong value keeps its default, and only an
 * unusable file gives the default record.
 */
#include "frontend/appearance/appearance_settings.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <fcntl.h>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/sys/json_depth.h"
#include "platform/sys/replace_file.h"
#include "platform/ui/text.h"

namespace zavo::frontend {

using nlohmann::json;

namespace {

// Indexed by the numeric value of FramePiece, so the order must match the enumerators. The names
// are also the keys of framePieces and frameParts in the saved file, so renaming one orphans
// stored entries.
constexpr const char* kPieceNames[] = {"topLeft",    "top",    "topRight", "left",
                                       "right",      "bottomLeft", "bottom", "bottomRight"};

// A value of the wrong JSON type keeps the default; so does a number that is not finite.
void read(const json& j, const char* key, double& out) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_number()) return;
  double v = it->get<double>();
  if (std::isfinite(v)) out = v;
}
void read(const json& j, const char* key, bool& out) {
  auto it = j.find(key);
  if (it != j.end() && it->is_boolean()) out = it->get<bool>();
}
void read(const json& j, const char* key, std::string& out) {
  auto it = j.find(key);
  if (it != j.end() && it->is_string()) out = it->get<std::string>();
}
void read(const json& j, const char* key, std::map<std::string, std::string>& out) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_object()) return;
  // Collected aside, so that a bad entry found halfway leaves the caller's map untouched.
  std::map<std::string, std::string> m;
  for (auto e = it->begin(); e != it->end(); ++e) {
    if (!e.value().is_string()) return;  // the map is read as a whole or not at all
    m[e.key()] = e.value().get<std::string>();
  }
  out = std::move(m);
}

// Limits a number to its range; NaN takes the lower bound.
double clampTo(double v, double lo, double hi) {
  // The negated comparison is also true for NaN; writing v <= lo would let NaN through.
  if (!(v > lo)) return lo;
  return v > hi ? hi : v;
}
// Zero, negative values and NaN become 0, and a positive weight is brought into 100 to 900: 50
// gives 100, while 0 stays 0.
double clampWeightOrZero(double v) { return !(v > 0) ? 0 : clampTo(v, 100, 900); }
// Leaves only 0, 0.5 and 1. The limits 0.25 and 0.75 themselves go to 0.5, and so does NaN,
// because both comparisons fail for it.
double snapThird(double v) {
  if (v < 0.25) return 0;
  if (v > 0.75) return 1;
  return 0.5;
}
// Slices have no upper bound of their own; this one only keeps geometry finite.
constexpr double kSliceCeiling = 1e6;
// Gives a whole number from 0 to the ceiling: 12.6 becomes 13, -3 becomes 0, positive infinity the
// ceiling and NaN 0.
double roundSlice(double v) {
  if (!std::isfinite(v)) return v > 0 ? kSliceCeiling : 0;
  double r = std::round(v);
  return r < 0 ? 0 : std::min(r, kSliceCeiling);
}

AppearanceSettings makePreset(void (*change)(AppearanceSettings&)) {
  AppearanceSettings s;
  change(s);
  return s;
}

}  // namespace

const char* rawValue(FramePiece p) { return kPieceNames[static_cast<int>(p)]; }

std::optional<FramePiece> framePieceFromRaw(const std::string& raw) {
  for (int i = 0; i < 8; ++i)
    if (raw == kPieceNames[i]) return static_cast<FramePiece>(i);
  return std::nullopt;
}

bool isCorner(FramePiece p) {
  return p == FramePiece::topLeft || p == FramePiece::topRight || p == FramePiece::bottomLeft ||
         p == FramePiece::bottomRight;
}

std::optional<SkinFit> skinFitFromRaw(const std::string& raw) {
  if (raw == "height") return SkinFit::height;
  if (raw == "fill") return SkinFit::fill;
  if (raw == "fit") return SkinFit::fit;
  if (raw == "tile") return SkinFit::tile;
  return std::nullopt;
}

std::optional<PanelShadowMode> shadowModeFromRaw(const std::string& raw) {
  if (raw == "system") return PanelShadowMode::system;
  if (raw == "custom") return PanelShadowMode::custom;
  if (raw == "none") return PanelShadowMode::none;
  return std::nullopt;
}

// All or nothing, unlike the part reader in AppearanceSettings::decode: one missing or mistyped
// member, or an unknown edge, rejects the part. Additional keys are ignored, and ranges are not
// checked.
std::optional<FramePart> FramePart::decodeStrict(const json& j) {
  if (!j.is_object()) return std::nullopt;
  // contains must come first, because operator[] on a constant JSON object has no defined result
  // for a missing key.
  for (const char* k : {"scale", "x", "y"})
    if (!j.contains(k) || !j[k].is_number() || !std::isfinite(j[k].get<double>())) return std::nullopt;
  for (const char* k : {"pixelated", "removeBackground", "restorePixels"})
    if (!j.contains(k) || !j[k].is_boolean()) return std::nullopt;
  if (!j.contains("edge") || !j["edge"].is_string()) return std::nullopt;
  std::string edge = j["edge"].get<std::string>();
  if (edge != "tile" && edge != "stretch") return std::nullopt;
  FramePart p;
  p.scale = j["scale"].get<double>();
  p.x = j["x"].get<double>();
  p.y = j["y"].get<double>();
  p.edge = edge == "stretch" ? SkinFrameEdge::stretch : SkinFrameEdge::tile;
  p.pixelated = j["pixelated"].get<bool>();
  p.removeBackground = j["removeBackground"].get<bool>();
  p.restorePixels = j["restorePixels"].get<bool>();
  return p;
}

json FramePart::encode() const {
  return json{{"scale", scale},
              {"x", x},
              {"y", y},
              {"edge", edge == SkinFrameEdge::stretch ? "stretch" : "tile"},
              {"pixelated", pixelated},
              {"removeBackground", removeBackground},
              {"restorePixels", restorePixels}};
}

BasicStyle::BasicStyle(const AppearanceSettings& s) {
// Expands to one assignment per listed field, so a field added to the list is copied, read and
// written without further edits here.
#define ZAVO_COPY_IN(type, name, def) name = s.name;
  ZAVO_BASIC_STYLE_FIELDS(ZAVO_COPY_IN)
#undef ZAVO_COPY_IN
}

// Overwrites only the listed members; everything else in s keeps its value.
void BasicStyle::apply(AppearanceSettings& s) const {
#define ZAVO_COPY_OUT(type, name, def) s.name = name;
  ZAVO_BASIC_STYLE_FIELDS(ZAVO_COPY_OUT)
#undef ZAVO_COPY_OUT
}

std::optional<BasicStyle> BasicStyle::decode(const json& j) {
  // The basic members alone, read as a record reads them: a style's own "otherBasicStyle" is one
  // of the keys dropped, so nested styles cost nothing however deep they go.
  if (!j.is_object()) return std::nullopt;
  // Starts from the default settings, so a key that is missing or of the wrong type ends up with
  // the default.
  BasicStyle b(AppearanceSettings{});
#define ZAVO_READ(type, name, def) read(j, #name, b.name);
  ZAVO_BASIC_STYLE_FIELDS(ZAVO_READ)
#undef ZAVO_READ
  return b;
}

json BasicStyle::encode() const {
  json j = json::object();
#define ZAVO_ENCODE(type, name, def) j[#name] = name;
  ZAVO_BASIC_STYLE_FIELDS(ZAVO_ENCODE)
#undef ZAVO_ENCODE
  return j;
}

std::optional<AppearanceSettings> AppearanceSettings::decode(const json& j) {
  if (!j.is_object()) return std::nullopt;
  AppearanceSettings s;
#define ZAVO_READ(type, name, def) read(j, #name, s.name);
  ZAVO_BASIC_STYLE_FIELDS(ZAVO_READ)
  ZAVO_RECORD_ONLY_FIELDS(ZAVO_READ)
#undef ZAVO_READ
  read(j, "framePieces", s.framePieces);
  read(j, "framePieceSources", s.framePieceSources);
  if (auto it = j.find("frameParts"); it != j.end() && it->is_object()) {
    // Taken after the plain fields are read, because it is built from frameScale, frameEdge and
    // the frame switches. Parts inherit from it: with frameScale 2, a part {"x": 5} gets scale 2,
    // x 5 and y 0.
    FramePart wide = s.frameWidePart();
    for (auto e = it->begin(); e != it->end(); ++e) {
      const json& v = e.value();
      // A part that is no object is skipped alone; the others are still read.
      if (!v.is_object()) continue;
      FramePart p = wide;
      p.x = 0;
      p.y = 0;
      read(v, "scale", p.scale);
      read(v, "x", p.x);
      read(v, "y", p.y);
      std::string edge;
      read(v, "edge", edge);
      // An unknown or missing edge matches neither test and keeps the edge of the whole frame.
      if (edge == "tile") p.edge = SkinFrameEdge::tile;
      if (edge == "stretch") p.edge = SkinFrameEdge::stretch;
      read(v, "pixelated", p.pixelated);
      read(v, "removeBackground", p.removeBackground);
      read(v, "restorePixels", p.restorePixels);
      s.frameParts[e.key()] = p;
    }
  }
  if (auto it = j.find("otherBasicStyle"); it != j.end()) s.otherBasicStyle = BasicStyle::decode(*it);
  // A record without this key has its decorations on exactly when it carries an image or a frame.
  // hasFrame() looks at frameMode and framePieces, so this must stay below their reads. The test
  // is for presence: a key of the wrong type keeps the default instead.
  if (!j.contains("decorationsEnabled"))
    s.decorationsEnabled = !s.backgroundImage.empty() || !s.widgetImage.empty() || s.hasFrame();
  return s;
}

std::optional<AppearanceSettings> AppearanceSettings::decode(const std::string& text) {
  json j = zavo::platform::parse_outside_json(text, false);
  if (j.is_discarded()) return std::nullopt;
  return decode(j);
}

AppearanceSettings AppearanceSettings::loadOrDefault(const std::filesystem::path& dir) {
  // The limit is 4 MiB, or 4194304 bytes. Reading up to one byte more tells a file of exactly that
  // size, which is accepted, from a longer one, which is not.
  constexpr std::uintmax_t kMaxBytes = 4u << 20;
  const auto bytes = zavo::sys::read_at_most(
      zavo::sys::open_user_file((dir / "appearance.json").string(), O_RDONLY), kMaxBytes + 1);
  if (!bytes || bytes->size() > kMaxBytes) return zavoDefault();
  auto s = decode(*bytes);
  // A file edited by hand may hold any number, so the values are limited before anyone sees them.
  return s ? s->clamped() : zavoDefault();
}

// Writes the values as they are; save() passes a clamped copy. An absent otherBasicStyle leaves
// its key out rather than writing null.
json AppearanceSettings::encode() const {
  json j = json::object();
#define ZAVO_ENCODE(type, name, def) j[#name] = name;
  ZAVO_BASIC_STYLE_FIELDS(ZAVO_ENCODE)
  ZAVO_RECORD_ONLY_FIELDS(ZAVO_ENCODE)
#undef ZAVO_ENCODE
  j["framePieces"] = framePieces;
  j["framePieceSources"] = framePieceSources;
  json parts = json::object();
  for (const auto& [k, p] : frameParts) parts[k] = p.encode();
  j["frameParts"] = parts;
  if (otherBasicStyle) j["otherBasicStyle"] = otherBasicStyle->encode();
  return j;
}

bool AppearanceSettings::save(const std::filesystem::path& dir, std::string* error) const {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return fail("cannot create " + dir.string() + ": " + ec.message());
  // Clamping works on a copy, so the file may hold limited values while this object keeps its own.
  std::string bytes = clamped().encode().dump(2) + "\n";
  auto target = dir / "appearance.json";
  // Both programs save it: each write has a temporary file of its own.
  if (!zavo::sys::replace_file(target.string(), bytes, {.mode = 0600})) return fail("cannot write " + target.string());
  return true;
}

// The frame-wide settings in the form of a single part, without an offset. Any edge text other
// than "stretch" counts as tile, so this also works on a record not yet clamped.
FramePart AppearanceSettings::frameWidePart() const {
  FramePart p;
  p.scale = frameScale;
  p.x = 0;
  p.y = 0;
  p.edge = frameEdge == "stretch" ? SkinFrameEdge::stretch : SkinFrameEdge::tile;
  p.pixelated = framePixelated;
  p.removeBackground = frameRemoveBackground;
  p.restorePixels = frameRestorePixels;
  return p;
}

// Returns a limited copy and leaves this object alone. Numbers move to the nearest bound, unknown
// mode names fall back to a fixed one, and the parts are brought in line with the pieces that have
// an image.
AppearanceSettings AppearanceSettings::clamped() const {
  AppearanceSettings s = *this;
  s.fontSize = clampTo(s.fontSize, 11, 28);
  s.labelFontSize = clampTo(s.labelFontSize, 9, 20);
  s.fontWeight = clampTo(s.fontWeight, 100, 900);
  s.highlightFontWeight = clampWeightOrZero(s.highlightFontWeight);
  s.labelFontWeight = clampWeightOrZero(s.labelFontWeight);
  s.cornerRadius = clampTo(s.cornerRadius, 0, 16);
  s.itemHeight = clampTo(s.itemHeight, 18, 44);
  s.itemPaddingX = clampTo(s.itemPaddingX, 4, 28);
  s.itemSpacing = clampTo(s.itemSpacing, 0, 16);
  s.panelPaddingX = clampTo(s.panelPaddingX, 0, 24);
  s.panelPaddingY = clampTo(s.panelPaddingY, 0, 20);
  for (double* b : {&s.borderWidth, &s.borderTop, &s.borderRight, &s.borderBottom, &s.borderLeft})
    *b = clampTo(*b, 0, 8);
  s.shadowRadius = clampTo(s.shadowRadius, 0, 30);
  s.shadowSpread = clampTo(s.shadowSpread, 0, 20);
  s.shadowOffsetX = clampTo(s.shadowOffsetX, -20, 20);
  s.shadowOffsetY = clampTo(s.shadowOffsetY, -20, 20);
  s.highlightShadowRadius = clampTo(s.highlightShadowRadius, 0, 30);
  s.highlightShadowSpread = clampTo(s.highlightShadowSpread, 0, 20);
  s.highlightShadowOffsetX = clampTo(s.highlightShadowOffsetX, -20, 20);
  s.highlightShadowOffsetY = clampTo(s.highlightShadowOffsetY, -20, 20);
  s.badgeOffsetX = clampTo(s.badgeOffsetX, -8, 8);
  s.badgeOffsetY = clampTo(s.badgeOffsetY, -8, 8);
  s.badgeScale = clampTo(s.badgeScale, 0.5, 2);
  s.backgroundMaskOpacity = clampTo(s.backgroundMaskOpacity, 0, 0.95);
  s.backgroundScrollSpeed = clampTo(s.backgroundScrollSpeed, 2, 80);
  s.widgetSize = clampTo(s.widgetSize, 16, 160);
  s.widgetX = clampTo(s.widgetX, -600, 600);
  s.widgetY = clampTo(s.widgetY, -160, 160);
  if (!shadowModeFromRaw(s.shadowMode)) s.shadowMode = "system";
  if (!skinFitFromRaw(s.backgroundFit)) s.backgroundFit = "height";
  if (s.frameMode != "whole" && s.frameMode != "pieces") s.frameMode = "whole";
  if (s.frameEdge != "tile" && s.frameEdge != "stretch") s.frameEdge = "tile";
  s.backgroundAlign = snapThird(s.backgroundAlign);
  s.widgetAnchor = snapThird(s.widgetAnchor);
  s.frameScale = clampTo(s.frameScale, 0.25, 8);
  // Afterwards a known piece has a part exactly when it has an image: a missing part is filled
  // from the frame-wide settings, and a part without an image is removed. Only known names are
  // visited, so entries under other keys stay as they are.
  for (FramePiece piece : kAllFramePieces) {
    std::string key = rawValue(piece);
    auto image = s.framePieces.find(key);
    if (!s.framePieces.empty() && image != s.framePieces.end()) {
      auto it = s.frameParts.find(key);
      FramePart p = it != s.frameParts.end() ? it->second : s.frameWidePart();
      // Pixelated parts take whole factors from 1 to 8, others any factor from 0.25 to 2. A scale
      // of 2.6 becomes 3 when pixelated and 2 otherwise; 0.4 becomes 1 when pixelated and stays
      // 0.4 otherwise.
      if (p.pixelated)
        p.scale = clampTo(std::round(p.scale), 1, 8);
      else
        p.scale = clampTo(p.scale, 0.25, 2);
      p.x = clampTo(p.x, -64, 64);
      p.y = clampTo(p.y, -64, 64);
      s.frameParts[key] = p;
    } else {
      s.frameParts.erase(key);
    }
  }
  s.frameSliceTop = roundSlice(s.frameSliceTop);
  s.frameSliceRight = roundSlice(s.frameSliceRight);
  s.frameSliceBottom = roundSlice(s.frameSliceBottom);
  s.frameSliceLeft = roundSlice(s.frameSliceLeft);
  return s;
}

// Only the source chosen by frameMode counts: in "pieces" mode a set frameImage is ignored, and in
// any other mode the pieces are.
bool AppearanceSettings::hasFrame() const {
  return frameMode == "pieces" ? !framePieces.empty() : !frameImage.empty();
}

// In "pieces" mode a piece's own part wins. With an image but no part it uses the frame-wide
// settings, and with neither it gets a fixed half-scale stretched part. Other modes use the
// frame-wide settings for every piece.
FramePart AppearanceSettings::part(FramePiece piece) const {
  if (frameMode == "pieces") {
    if (auto it = frameParts.find(rawValue(piece)); it != frameParts.end()) return it->second;
    if (!framePieces.count(rawValue(piece)))
      return FramePart{0.5, 0, 0, SkinFrameEdge::stretch, false, false, false};
  }
  return frameWidePart();
}

const AppearanceSettings& AppearanceSettings::zavoDefault() {
  // Built from the member defaults alone. The object is created once and shared, so the returned
  // reference stays valid while the program runs.
  static const AppearanceSettings s;
  return s;
}

const AppearanceSettings& AppearanceSettings::wechatDefault() {
  // The preset names only what differs from the defaults, so a changed default also reaches every
  // member not set here.
  static const AppearanceSettings s = makePreset([](AppearanceSettings& a) {
    a.highlightBackgroundHex = "#00B175";
    a.cornerRadius = 5;
    a.itemHeight = 24;
    a.itemSpacing = 2;
    a.panelPaddingX = 4;
    a.panelPaddingY = 2;
    a.showPagination = false;
  });
  return s;
}

const AppearanceSettings& AppearanceSettings::lightMinimal() {
  static const AppearanceSettings s = makePreset([](AppearanceSettings& a) {
    a.panelBackgroundHex = "#FBFBFB";
    a.highlightBackgroundHex = "#0A84FF";
    a.textColorHex = "#1D1D1F";
    a.labelColorHex = "#86868B";
    a.commentColorHex = "#86868B";
  });
  return s;
}

const AppearanceSettings& AppearanceSettings::darkMinimal() {
  static const AppearanceSettings s = makePreset([](AppearanceSettings& a) {
    a.panelBackgroundHex = "#242528";
    a.highlightBackgroundHex = "#00B175";
    a.textColorHex = "#EAECEF";
    a.labelColorHex = "#9A9FA8";
    a.commentColorHex = "#8E949E";
  });
  return s;
}

// Accepts six digits as RGB or eight as RGBA with alpha last, and returns the fallback for
// anything else. "#00B175" gives red 0, green 177/255, blue 117/255 and alpha 1.
ui::Color AppearanceSettings::nsColor(const std::string& hex, const ui::Color& fallback) {
  auto isSpace = [](unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  size_t b = 0, e = hex.size();
  while (b < e && isSpace(hex[b])) ++b;
  while (e > b && isSpace(hex[e - 1])) --e;
  std::string digits;
  // Every '#' is dropped wherever it stands, so the digits count the same with or without it.
  for (size_t i = b; i < e; ++i)
    if (hex[i] != '#') digits += hex[i];
  if (digits.size() != 6 && digits.size() != 8) return fallback;
  uint32_t v = 0;
  for (char c : digits) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return fallback;
    // Each digit shifts the value by four bits, so eight digits fill the 32 bits exactly; the
    // length check above keeps it from overflowing.
    v = (v << 4) | static_cast<uint32_t>(d);
  }
  if (digits.size() == 8)
    return {((v >> 24) & 0xFF) / 255.0, ((v >> 16) & 0xFF) / 255.0, ((v >> 8) & 0xFF) / 255.0,
            (v & 0xFF) / 255.0};
  return {((v >> 16) & 0xFF) / 255.0, ((v >> 8) & 0xFF) / 255.0, (v & 0xFF) / 255.0, 1};
}

std::string AppearanceSettings::hexString(const ui::Color& c) {
  auto byte = [](double v) {
    // Written as a negation so that NaN becomes 0 as well; rounding it and converting it to int
    // would be undefined.
    if (!(v > 0)) v = 0;
    if (v > 1) v = 1;
    return static_cast<int>(std::round(v * 255));
  };
  char buf[16];
  int r = byte(c.r), g = byte(c.g), b = byte(c.b), a = byte(c.a);
  // Alpha is left out once it rounds to 255, so 0.999 is written as opaque and reads back through
  // nsColor as 1.
  if (a == 255)
    std::snprintf(buf, sizeof buf, "#%02X%02X%02X", r, g, b);
  else
    std::snprintf(buf, sizeof buf, "#%02X%02X%02X%02X", r, g, b, a);
  return buf;
}

namespace {
// Entry i belongs to weight (i + 1) * 100, so 400 maps to 0.0. The values must rise strictly:
// qtWeight searches them in order and divides by the difference of neighbours.
constexpr double kWeights[] = {-0.8, -0.6, -0.4, 0.0, 0.23, 0.3, 0.4, 0.56, 0.62};
}

// Interpolates linearly between the two neighbouring table entries. For 450 the loop stops at
// upper 4, so lo is 400 and the result lies halfway between 0.0 and 0.23, at 0.115. Weights
// outside 100 to 900, and NaN, are limited first.
double AppearanceSettings::nsWeight(double weight) {
  if (!(weight > 100)) weight = 100;
  if (weight > 900) weight = 900;
  int upper = 1;
  while (upper < 8 && (upper + 1) * 100 < weight) ++upper;
  // segment [upper*100, (upper+1)*100] holds the weight
  double lo = upper * 100.0, hi = lo + 100;
  double w0 = kWeights[upper - 1], w1 = kWeights[upper];
  return w0 + (weight - lo) / (hi - lo) * (w1 - w0);
}

int AppearanceSettings::qtWeight(double pw) {
  // NaN takes this exit too, since the negated comparison holds for it.
  if (!(pw > kWeights[0])) return 100;
  if (pw >= kWeights[8]) return 900;
  int i = 0;
  while (i < 7 && kWeights[i + 1] < pw) ++i;
  double t = (pw - kWeights[i]) / (kWeights[i + 1] - kWeights[i]);
  return static_cast<int>(std::lround(100 * (i + 1) + 100 * t));
}

QFont AppearanceSettings::resolvedFont(double size, double weight) const {
  // The way there and back limits the weight to 100 to 900 and rounds it to the integer that the
  // font calls take.
  int w = qtWeight(nsWeight(weight));
  QString family = QString::fromStdString(fontFamily).trimmed();
  // A family that is empty or only blanks means the system font.
  if (family.isEmpty()) return ui::systemFont(size, w);
  // A face name leads to its family; the weight is then chosen within the family.
  QFont named(family);
  QFontInfo info(named);
  // Without an exact match, info describes the font Qt would substitute, so its family is not
  // taken and the entered name is kept for the checks below.
  QString resolved = info.exactMatch() ? info.family() : family;
  if (QFontDatabase::hasFamily(resolved)) return ui::makeFont(resolved, size, w);
  if (QFontDatabase::hasFamily(family)) return ui::makeFont(family, size, w);
  // A family that is not installed ends here, with the requested size and weight kept.
  return ui::systemFont(size, w);
}

}  // namespace zavo::frontend
