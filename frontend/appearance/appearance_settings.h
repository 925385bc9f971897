/*
 * Declares the panel's appearance record, which is kept as JSON, and the smaller basic style that
 * can be copied out of it and applied back. Two field lists generate the scalar members, so a
 * basic style member has the same name, type and default in both structs. Decoding tolerates
 * missing or mistyped members, and clamped() then brings values into range; loadOrDefault() and
 * save() include that step. Frame parts, colours and fonts for drawing are derived from the record
 * afterwards.
 */
#pragma once

#include <QFont>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/ui/geometry.h"

namespace zavo::frontend {

// The record holds its modes as text, not as these enums, so it can carry an unknown word until
// clamped() replaces it: "repeat" as frameEdge becomes "tile".
enum class SkinFrameEdge { tile, stretch };
enum class SkinFit { height, fill, fit, tile };
enum class PanelShadowMode { system, custom, none };

std::optional<SkinFit> skinFitFromRaw(const std::string& raw);
std::optional<PanelShadowMode> shadowModeFromRaw(const std::string& raw);

enum class FramePiece { topLeft, top, topRight, left, right, bottomLeft, bottom, bottomRight };
// Kept by hand in step with the enum; a piece added there but not here is skipped by loops over
// this array.
inline constexpr FramePiece kAllFramePieces[] = {
    FramePiece::topLeft,    FramePiece::top,    FramePiece::topRight, FramePiece::left,
    FramePiece::right,      FramePiece::bottomLeft, FramePiece::bottom, FramePiece::bottomRight};
// The text is also the key of the piece in framePieces and frameParts, such as "top".
const char* rawValue(FramePiece p);
std::optional<FramePiece> framePieceFromRaw(const std::string& raw);
bool isCorner(FramePiece p);

// An aggregate that is also filled by position, so reordering the members changes what existing
// brace lists mean.
struct FramePart {
  double scale = 2;
  double x = 0;
  double y = 0;
  SkinFrameEdge edge = SkinFrameEdge::tile;
  bool pixelated = false;
  bool removeBackground = false;
  bool restorePixels = true;
  bool operator==(const FramePart&) const = default;
  // Strict: all seven keys with their types, "edge" one of its raw values.
  static std::optional<FramePart> decodeStrict(const nlohmann::json& j);
  nlohmann::json encode() const;
};

// The 42 members of the basic style, in their order: (type, name, default).
#define ZAVO_BASIC_STYLE_FIELDS(X)                                                     \
  X(std::string, fontFamily, "") X(double, fontSize, 17) X(double, labelFontSize, 12)  \
  X(bool, boldHighlight, false) X(double, fontWeight, 400)                             \
  X(double, highlightFontWeight, 0) X(double, labelFontWeight, 0)                      \
  X(std::string, panelBackgroundHex, "#FFFFFF")                                        \
  X(std::string, highlightBackgroundHex, "#7E55B4")                                    \
  X(std::string, textColorHex, "#424242") X(std::string, highlightTextColorHex, "#FFFFFF") \
  X(std::string, labelColorHex, "#7A7A7A") X(std::string, commentColorHex, "#999999")  \
  X(double, cornerRadius, 7) X(double, itemHeight, 25) X(double, itemPaddingX, 12)     \
  X(double, itemSpacing, 3) X(double, panelPaddingX, 5) X(double, panelPaddingY, 3)    \
  X(bool, showPagination, true) X(std::string, borderColorHex, "#C8C8CC")              \
  X(double, borderWidth, 0) X(bool, borderPerSide, false) X(double, borderTop, 0)      \
  X(double, borderRight, 0) X(double, borderBottom, 0) X(double, borderLeft, 0)        \
  X(std::string, shadowMode, "system") X(std::string, shadowColorHex, "#00000059")     \
  X(double, shadowRadius, 8) X(double, shadowOffsetX, 0) X(double, shadowOffsetY, 3)   \
  X(bool, highlightShadow, false) X(std::string, highlightShadowColorHex, "#00000040") \
  X(double, highlightShadowRadius, 3) X(double, highlightShadowOffsetX, 0)             \
  X(double, highlightShadowOffsetY, 1) X(double, badgeOffsetX, 0)                      \
  X(double, badgeOffsetY, 0) X(double, badgeScale, 1) X(double, shadowSpread, 0)       \
  X(double, highlightShadowSpread, 0)

// The scalar members outside the basic style.
#define ZAVO_RECORD_ONLY_FIELDS(X)                                                       \
  X(bool, showCommentText, true) X(bool, showModelBadge, true)                           \
  X(bool, decorationsEnabled, false) X(std::string, backgroundImage, "")                 \
  X(std::string, backgroundFit, "height") X(std::string, backgroundMaskHex, "#000000")   \
  X(double, backgroundMaskOpacity, 0) X(std::string, backgroundSource, "")               \
  X(bool, backgroundRestorePixels, true) X(bool, backgroundPixelated, false)             \
  X(double, backgroundAlign, 0) X(bool, backgroundRepeat, false)                         \
  X(bool, backgroundScroll, false) X(double, backgroundScrollSpeed, 12)                  \
  X(std::string, frameMode, "whole") X(std::string, frameImage, "")                      \
  X(std::string, frameSource, "") X(bool, frameRemoveBackground, false)                  \
  X(bool, frameRestorePixels, true) X(bool, framePixelated, false)                       \
  X(double, frameSliceTop, 0) X(double, frameSliceRight, 0) X(double, frameSliceBottom, 0) \
  X(double, frameSliceLeft, 0) X(std::string, frameEdge, "tile") X(double, frameScale, 2)  \
  X(bool, framePadding, true) X(std::string, widgetImage, "") X(std::string, widgetSource, "") \
  X(bool, widgetRemoveBackground, true) X(bool, widgetRestorePixels, true)               \
  X(bool, widgetPixelated, false) X(double, widgetSize, 40) X(bool, widgetFlipped, false) \
  X(double, widgetAnchor, 0) X(double, widgetX, 8) X(double, widgetY, 0)

// Turns X(double, fontSize, 17) into "double fontSize = 17;". A type with a comma in it, such as a
// map, would split into extra macro arguments, so such members are declared outside the lists.
#define ZAVO_DECLARE_FIELD(type, name, def) type name = def;

struct AppearanceSettings;

// Holds no style of its own, so a style nested inside a style is dropped on reading.
struct BasicStyle {
  ZAVO_BASIC_STYLE_FIELDS(ZAVO_DECLARE_FIELD)
  BasicStyle() = default;
  explicit BasicStyle(const AppearanceSettings& s);
  // Overwrites just the members of the basic style; images, badges and other record-only members
  // of the target keep their values.
  void apply(AppearanceSettings& s) const;
  // Read from the same members as a record (record defaults for what is missing).
  static std::optional<BasicStyle> decode(const nlohmann::json& j);
  nlohmann::json encode() const;
  bool operator==(const BasicStyle&) const = default;
};

// Its 83 members are the 42 of the basic style, 37 record-only scalars and the four declared
// below.
struct AppearanceSettings {
  ZAVO_BASIC_STYLE_FIELDS(ZAVO_DECLARE_FIELD)
  ZAVO_RECORD_ONLY_FIELDS(ZAVO_DECLARE_FIELD)
  std::optional<BasicStyle> otherBasicStyle;
  // Image names by piece. Keys are plain text, so names that match no piece can be present too.
  std::map<std::string, std::string> framePieces;
  std::map<std::string, std::string> framePieceSources;
  // Settings by piece. clamped() drops the entry of a piece that has no image and adds one, from
  // the frame-wide values, for a piece that has an image but no entry.
  std::map<std::string, FramePart> frameParts;

  // Compares doubles exactly, so a record with a NaN member is unequal even to its own copy.
  bool operator==(const AppearanceSettings&) const = default;

  static constexpr const char* changedNotification =
      "tovakri.zavo.inputmethod.Zavo.appearanceChanged";
  // The presets are shared constants; take a copy to change one.
  static const AppearanceSettings& zavoDefault();
  static const AppearanceSettings& wechatDefault();
  static const AppearanceSettings& lightMinimal();
  static const AppearanceSettings& darkMinimal();

  // Lenient: fails only when the document is not a JSON object.
  static std::optional<AppearanceSettings> decode(const nlohmann::json& j);
  // Also fails on text that does not parse or is nested too deeply.
  static std::optional<AppearanceSettings> decode(const std::string& text);
  // "appearance.json" in the directory, decoded and clamped; the default on any failure.
  static AppearanceSettings loadOrDefault(const std::filesystem::path& dir);
  nlohmann::json encode() const;
  // Writes the clamped record to "appearance.json" atomically; false (and the old file kept)
  // on failure, with the reason in `error`.
  bool save(const std::filesystem::path& dir, std::string* error = nullptr) const;

  AppearanceSettings clamped() const;
  bool hasFrame() const;
  // In "whole" mode this is the frame-wide part, whatever frameParts holds. In "pieces" mode a
  // piece with an image uses its own entry, or the frame-wide part without one, and a piece with
  // no image gets a fixed stretched part of scale 0.5.
  FramePart part(FramePiece piece) const;
  FramePart frameWidePart() const;

  // Takes six or eight hex digits, ignoring "#" and surrounding white space; the last two of eight
  // are alpha, so "CC" gives 204/255. Other text gives the fallback.
  static ui::Color nsColor(const std::string& hex, const ui::Color& fallback);
  static std::string hexString(const ui::Color& c);
  // The 100-900 scale onto the platform weights (ultra light -0.8 ... black 0.62).
  static double nsWeight(double weight);
  // A platform weight back onto Qt's 100-900 weight.
  static int qtWeight(double platformWeight);
  // A blank or uninstalled fontFamily yields the system's general font; the size is in points.
  QFont resolvedFont(double size, double weight) const;
};

}  // namespace zavo::frontend
