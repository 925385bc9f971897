/*
 * Reads and merges the appearance record as JSON and picks which common fonts are installed.
 * Reading falls back step by step: load() takes what read() decoded and clamped, else the record's
 * default. An edit goes through AppearanceDraft, which signals real changes, and overlayEdits()
 * carries it onto a newer saved record. The font list comes from a provider that the program sets
 * beforehand.
 */
#include "settings/store/appearance_draft.h"

#include <algorithm>

#include "platform/sys/json_depth.h"
#include "settings/store/settings_bridge.h"

namespace zavo::settings {
namespace fs = std::filesystem;
using nlohmann::json;

const char* const kCommonFontFamilies[15] = {
    "PingFang SC",        "Hiragino Sans GB", "STHeiti",           "Heiti SC",
    "Songti SC",          "Kaiti SC",         "Yuanti SC",         "LXGW WenKai",
    "LXGW WenKai Screen", "MiSans",           "HarmonyOS Sans SC", "Noto Sans CJK SC",
    "SF Pro",             "Helvetica Neue",   "Open Sans",
};

std::vector<std::string> detectCommonFonts(const std::vector<std::string>& installed) {
  std::vector<std::string> out;
  for (const char* family : kCommonFontFamilies) {
    // Compares whole names, so case or a style suffix makes a family count as absent; the result
    // follows the table's order, not that of `installed`.
    if (std::find(installed.begin(), installed.end(), family) != installed.end()) {
      out.push_back(family);
    }
  }
  return out;
}

void AppearanceDraft::setValue(const json& value) {
  // JSON equality treats 1 and 1.0 as equal, so the new form is still stored, but listeners hear
  // nothing.
  if (value == value_) {
    value_ = value;
    return;
  }
  value_ = value;
  emit changed();
}

std::optional<json> AppearanceRecord::read(const fs::path& dir) const {
  auto bytes = readUserFile(dir / "appearance.json", 16u * 1024 * 1024);
  if (!bytes) return std::nullopt;
  // The try covers decoding too: a member of an unexpected type that throws a json exception gives
  // nullopt, like broken JSON.
  try {
    return decodeClamped(zavo::platform::parse_outside_json(*bytes));
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

json AppearanceRecord::load(const fs::path& dir) const {
  if (auto v = read(dir)) return *v;
  return defaultValue();
}

json overlayEdits(const json& base, const json& edited, json onto) {
  // Without three objects there are no members to compare, so the edited value wins whole.
  if (!base.is_object() || !edited.is_object() || !onto.is_object()) return edited;
  for (const auto& [key, value] : edited.items()) {
    auto was = base.find(key);
    // With base {a:1, b:2}, edited {a:5} and onto {a:1, b:2, c:3}, this sets a to 5, the next loop
    // drops b, and c survives: {a:5, c:3}.
    if (was == base.end() || *was != value) onto[key] = value;
  }
  for (const auto& [key, value] : base.items()) {
    if (!edited.contains(key)) onto.erase(key);
  }
  return onto;
}

}  // namespace zavo::settings

namespace zavo::settings {
namespace {
std::function<std::vector<std::string>()>& font_provider() {
  static std::function<std::vector<std::string>()> p;
  return p;
}
}  // namespace

void setInstalledFontFamilies(std::function<std::vector<std::string>()> provider) {
  font_provider() = std::move(provider);
}

std::vector<std::string> detectCommonFonts() {
  // Calling an empty std::function would throw, so no provider means no fonts.
  if (!font_provider()) return {};
  return detectCommonFonts(font_provider()());
}
}  // namespace zavo::settings
