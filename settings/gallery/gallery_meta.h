#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace zavo::settings {

// Dates of the library are whole seconds: that is what "meta.json" keeps.
using GalleryDate = std::chrono::sys_seconds;
GalleryDate galleryNow();
// "2024-05-01T08:30:00Z" or with an offset such as "+08:00"; whole seconds only.
std::optional<GalleryDate> parseInternetDate(const std::string& text);
// In UTC with a "Z".
std::string formatInternetDate(GalleryDate date);

enum class GalleryThemeSource { imported, custom, gallery };
inline constexpr GalleryThemeSource kAllGalleryThemeSources[] = {
    GalleryThemeSource::imported, GalleryThemeSource::custom, GalleryThemeSource::gallery};
const char* rawValue(GalleryThemeSource source);
std::optional<GalleryThemeSource> gallerySourceFromRaw(const std::string& raw);
std::string title(GalleryThemeSource source);

enum class GalleryFilter { all, official, favorites, imported, custom };
inline constexpr GalleryFilter kAllGalleryFilters[] = {
    GalleryFilter::all, GalleryFilter::official, GalleryFilter::favorites,
    GalleryFilter::imported, GalleryFilter::custom};
const char* rawValue(GalleryFilter filter);
std::optional<GalleryFilter> galleryFilterFromRaw(const std::string& raw);
std::string title(GalleryFilter filter);

// The metadata of one installed theme, its folder's "meta.json".
struct GalleryThemeMeta {
  std::string id;
  std::string name;
  std::string author;
  GalleryThemeSource source = GalleryThemeSource::custom;
  std::string version = "1.0.0";
  GalleryDate createdAt{};
  GalleryDate updatedAt{};
  std::optional<std::string> galleryId;
  bool favorite = false;
  std::optional<std::string> contentDigest;
  std::optional<std::string> signature;
  std::optional<std::string> packageDigest;
  std::optional<std::map<std::string, std::string>> fileHashes;
  bool legacyOfficial = false;

  bool operator==(const GalleryThemeMeta&) const = default;

  // A missing date becomes `now`; a wrong type, a date in another form, an unknown source or
  // a missing id or name rejects the whole document.
  static std::optional<GalleryThemeMeta> decode(const nlohmann::json& j, GalleryDate now);
  static std::optional<GalleryThemeMeta> decode(const std::string& bytes, GalleryDate now);
  nlohmann::json toJson() const;
  // Pretty-printed, keys ascending.
  std::string encode() const;
};

// One listed theme: its meta, folder and clamped appearance record.
struct GalleryThemeItem {
  GalleryThemeMeta meta;
  std::filesystem::path folderURL;
  nlohmann::json settings;
  const std::string& id() const { return meta.id; }
  bool operator==(const GalleryThemeItem&) const = default;
};

namespace GalleryOrdering {
// "G:" + catalog id for linked themes (the first of each catalog id), else "L:" + theme id.
std::vector<std::string> keys(const std::vector<GalleryThemeItem>& items);
}  // namespace GalleryOrdering

inline std::string galleryKey(const std::string& catalogId) { return "G:" + catalogId; }
inline std::string localKey(const std::string& themeId) { return "L:" + themeId; }

// "order.json": an array of theme ids; anything else is no order. Repeated ids keep their
// first place.
std::optional<std::vector<std::string>> decodeThemeOrder(const std::string& bytes);
std::string encodeThemeOrder(const std::vector<std::string>& ids);

}  // namespace zavo::settings
