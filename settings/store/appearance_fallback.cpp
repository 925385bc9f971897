// Until the panel's appearance record is part of the build, the store keeps the appearance as
// the JSON object it finds: no clamping, defaults left to the panel.

#include "settings/store/appearance_draft.h"
#include "settings/store/settings_bridge.h"

namespace zavo::settings {
namespace {

using nlohmann::json;

// The names of the basic style's members.
const char* const kBasicStyleKeys[] = {
    "fontFamily", "fontSize", "labelFontSize", "boldHighlight", "fontWeight",
    "highlightFontWeight", "labelFontWeight", "panelBackgroundHex", "highlightBackgroundHex",
    "textColorHex", "highlightTextColorHex", "labelColorHex", "commentColorHex", "cornerRadius",
    "itemHeight", "itemPaddingX", "itemSpacing", "panelPaddingX", "panelPaddingY",
    "showPagination", "borderColorHex", "borderWidth", "borderPerSide", "borderTop",
    "borderRight", "borderBottom", "borderLeft", "shadowMode", "shadowColorHex", "shadowRadius",
    "shadowOffsetX", "shadowOffsetY", "highlightShadow", "highlightShadowColorHex",
    "highlightShadowRadius", "highlightShadowOffsetX", "highlightShadowOffsetY", "badgeOffsetX",
    "badgeOffsetY", "badgeScale", "shadowSpread", "highlightShadowSpread"};

// Passes any JSON object through unchanged, so members this code does not know survive a load and
// a save. Only the names in kBasicStyleKeys have a meaning here.
class JsonAppearanceRecord final : public AppearanceRecord {
 public:
  json defaultValue() const override { return json::object(); }
  std::optional<json> decodeClamped(const json& doc) const override {
    // An array, string or number at the top level counts as undecodable, which makes load() fall
    // back to the empty object.
    if (!doc.is_object()) return std::nullopt;
    return doc;
  }
  void save(const std::filesystem::path& dir, const json& value) const override {
    ensureDirectory(dir);
    // dump() throws on text that is not UTF-8, and it does so before the write begins, so the file
    // on disk keeps its content.
    writeFileAtomically(dir / "appearance.json", value.dump(2) + "\n");
  }
  json basicStyle(const json& value) const override {
    json style = json::object();
    for (const char* key : kBasicStyleKeys) {
      // Indexing a const object by a missing key is undefined in this JSON library, so contains()
      // has to come first.
      if (value.is_object() && value.contains(key)) style[key] = value[key];
    }
    return style;
  }
  void applyBasicStyle(json& value, const json& style) const override {
    for (const char* key : kBasicStyleKeys) {
      if (style.contains(key)) {
        value[key] = style[key];
      } else {
        // A member missing from the style is removed, not left as it was: applying a style without
        // "shadowMode" erases that member from the value. Members outside the key list stay
        // untouched.
        value.erase(key);
      }
    }
  }
};

}  // namespace

namespace {
// Holds a borrowed pointer: whoever installs a record must keep it alive while standard() may be
// used. Null brings the fallback back.
const AppearanceRecord*& installed() {
  static const AppearanceRecord* record = nullptr;
  return record;
}
}  // namespace

const AppearanceRecord& AppearanceRecord::standard() {
  static JsonAppearanceRecord fallback;
  return installed() ? *installed() : fallback;
}

void AppearanceRecord::setStandard(const AppearanceRecord* record) { installed() = record; }

}  // namespace zavo::settings
