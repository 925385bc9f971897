/*
 * Puts the panel's typed settings behind the store's JSON interface: the calls decode the JSON,
 * work on AppearanceSettings and encode the result again, keeping no state in between.
 */
#include "settings/appearance/panel_appearance.h"

#include "frontend/appearance/appearance_settings.h"
#include "settings/store/settings_bridge.h"

namespace zavo::settings {
namespace {

using frontend::AppearanceSettings;
using frontend::BasicStyle;
using nlohmann::json;

// Undecodable JSON turns into the defaults here. decodeClamped() does not use this, because its
// caller has to learn that decoding failed.
AppearanceSettings decoded(const json& value) {
  return AppearanceSettings::decode(value).value_or(AppearanceSettings::zavoDefault());
}

class PanelAppearanceRecord final : public AppearanceRecord {
 public:
  json defaultValue() const override { return AppearanceSettings::zavoDefault().encode(); }
  std::optional<json> decodeClamped(const json& doc) const override {
    auto s = AppearanceSettings::decode(doc);
    if (!s) return std::nullopt;
    return s->clamped().encode();
  }
  void save(const std::filesystem::path& dir, const json& value) const override {
    std::string error;
    // The settings report a failed save by false and a text; the store's side gets it as an
    // exception.
    if (!decoded(value).save(dir, &error)) throw FileError(error);
  }
  json basicStyle(const json& value) const override { return BasicStyle(decoded(value)).encode(); }
  void applyBasicStyle(json& value, const json& style) const override {
    AppearanceSettings s = decoded(value);
    // A style that does not decode changes nothing, but value is still rewritten in its encoded
    // form.
    if (auto b = BasicStyle::decode(style)) b->apply(s);
    value = s.encode();
  }
};

}  // namespace

const AppearanceRecord& panelAppearanceRecord() {
  static PanelAppearanceRecord record;
  return record;
}

}  // namespace zavo::settings
