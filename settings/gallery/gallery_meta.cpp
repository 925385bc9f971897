/*
 * Converts theme metadata, theme order and their dates and enums between program values and the
 * text kept in JSON. Decoding is strict: helpers return a default for an absent member but throw
 * Reject for a wrong type, and GalleryThemeMeta::decode turns that into an empty result, so a
 * caller gets a whole record or none. Encoding writes the forms that decoding accepts.
 * GalleryOrdering::keys separately derives one ordering key per theme from its metadata.
 */
#include "settings/gallery/gallery_meta.h"

#include <cstdio>
#include <unordered_set>

#include "platform/sys/json_depth.h"
#include "settings/gallery/localized.h"

namespace zavo::settings {

using nlohmann::json;

GalleryDate galleryNow() {
  // Rounded to whole seconds so that a stamp taken now compares equal after being written and read
  // back.
  return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
}

namespace {

// Reads exactly n ASCII digits, so signs and spaces fail; out may hold a partial value when the
// result is false.
bool digits(const std::string& s, size_t at, size_t n, int& out) {
  if (at + n > s.size()) return false;
  out = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

}  // namespace

std::optional<GalleryDate> parseInternetDate(const std::string& s) {
  int y, mo, d, h, mi, sec;
  // Nineteen characters of date and time plus at least one of zone; checking the length first
  // keeps the fixed indexes below in range.
  if (s.size() < 20 || !digits(s, 0, 4, y) || s[4] != '-' || !digits(s, 5, 2, mo) ||
      s[7] != '-' || !digits(s, 8, 2, d) || s[10] != 'T' || !digits(s, 11, 2, h) ||
      s[13] != ':' || !digits(s, 14, 2, mi) || s[16] != ':' || !digits(s, 17, 2, sec)) {
    return std::nullopt;
  }
  int offset = 0;
  // The zone is everything after the seconds, so a fraction such as ".5Z" matches no accepted form
  // and is rejected.
  std::string zone = s.substr(19);
  if (zone != "Z") {
    int oh, om;
    // Two spellings pass, "+08:00" and "+0800"; the branches are empty because the conditions
    // already filled oh and om.
    if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && digits(zone, 1, 2, oh) &&
        zone[3] == ':' && digits(zone, 4, 2, om)) {
    } else if (zone.size() == 5 && (zone[0] == '+' || zone[0] == '-') &&
               digits(zone, 1, 2, oh) && digits(zone, 3, 2, om)) {
    } else {
      return std::nullopt;
    }
    if (oh > 23 || om > 59) return std::nullopt;
    // Signed seconds east of UTC: "-05:30" gives (5 * 60 + 30) * 60 * -1 = -19800.
    offset = (oh * 60 + om) * 60 * (zone[0] == '-' ? -1 : 1);
  }
  using namespace std::chrono;
  year_month_day ymd{year{y}, month{unsigned(mo)}, day{unsigned(d)}};
  // ok() rejects days the month lacks, such as 30 February; a leap second written as 60 is
  // rejected too.
  if (!ymd.ok() || h > 23 || mi > 59 || sec > 59) return std::nullopt;
  // Local time minus its offset is UTC: 16:30:00+08:00 loses 28800 seconds and becomes 08:30:00Z.
  return sys_days(ymd) + hours(h) + minutes(mi) + seconds(sec) - seconds(offset);
}

std::string formatInternetDate(GalleryDate date) {
  using namespace std::chrono;
  // floor rather than truncation keeps the time of day non-negative before 1970: one second before
  // the epoch is the previous day at 23:59:59.
  auto day = floor<days>(date);
  year_month_day ymd{day};
  hh_mm_ss<seconds> t{date - day};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02ld:%02ld:%02lldZ", int(ymd.year()),
                unsigned(ymd.month()), unsigned(ymd.day()), long(t.hours().count()),
                long(t.minutes().count()), static_cast<long long>(t.seconds().count()));
  return buf;
}

const char* rawValue(GalleryThemeSource source) {
  switch (source) {
    case GalleryThemeSource::imported: return "imported";
    case GalleryThemeSource::custom: return "custom";
    case GalleryThemeSource::gallery: return "gallery";
  }
  return "custom";
}

// Searches through rawValue, so each spelling is defined once for both directions; the match is
// case-sensitive.
std::optional<GalleryThemeSource> gallerySourceFromRaw(const std::string& raw) {
  for (auto s : kAllGalleryThemeSources) {
    if (raw == rawValue(s)) return s;
  }
  return std::nullopt;
}

std::string title(GalleryThemeSource source) {
  switch (source) {
    case GalleryThemeSource::imported: return localized("已导入");
    case GalleryThemeSource::custom: return localized("自制");
    case GalleryThemeSource::gallery: return localized("画廊");
  }
  return {};
}

const char* rawValue(GalleryFilter filter) {
  switch (filter) {
    case GalleryFilter::all: return "all";
    case GalleryFilter::official: return "official";
    case GalleryFilter::favorites: return "favorites";
    case GalleryFilter::imported: return "imported";
    case GalleryFilter::custom: return "custom";
  }
  return "all";
}

std::optional<GalleryFilter> galleryFilterFromRaw(const std::string& raw) {
  for (auto f : kAllGalleryFilters) {
    if (raw == rawValue(f)) return f;
  }
  return std::nullopt;
}

std::string title(GalleryFilter filter) {
  switch (filter) {
    case GalleryFilter::all: return localized("全部");
    case GalleryFilter::official: return localized("官方");
    case GalleryFilter::favorites: return localized("收藏");
    case GalleryFilter::imported: return localized("已导入");
    case GalleryFilter::custom: return localized("自制");
  }
  return {};
}

namespace {

// A present, non-null member; false when absent or null.
const json* member(const json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return nullptr;
  return &*it;
}

// Thrown by the opt helpers to tell a present but wrong value from an absent one; it is caught
// inside decode and does not leave it.
struct Reject {};

std::optional<std::string> optString(const json& j, const char* key) {
  const json* m = member(j, key);
  if (!m) return std::nullopt;
  if (!m->is_string()) throw Reject{};
  return m->get<std::string>();
}

bool optBool(const json& j, const char* key) {
  const json* m = member(j, key);
  if (!m) return false;
  if (!m->is_boolean()) throw Reject{};
  return m->get<bool>();
}

// Only an absent or null date falls back to now; text that does not parse rejects the record.
GalleryDate optDate(const json& j, const char* key, GalleryDate now) {
  auto text = optString(j, key);
  if (!text) return now;
  auto date = parseInternetDate(*text);
  if (!date) throw Reject{};
  return *date;
}

}  // namespace

std::optional<GalleryThemeMeta> GalleryThemeMeta::decode(const json& j, GalleryDate now) {
  if (!j.is_object()) return std::nullopt;
  try {
    GalleryThemeMeta m;
    auto id = optString(j, "id");
    auto name = optString(j, "name");
    // An empty string passes here; absent and null do not.
    if (!id || !name) return std::nullopt;
    m.id = *id;
    m.name = *name;
    m.author = optString(j, "author").value_or("");
    // Without a source the member keeps its default, custom, while an unknown one fails the record
    // instead of being mapped to it.
    if (auto source = optString(j, "source")) {
      auto s = gallerySourceFromRaw(*source);
      if (!s) return std::nullopt;
      m.source = *s;
    }
    m.version = optString(j, "version").value_or("1.0.0");
    m.createdAt = optDate(j, "createdAt", now);
    m.updatedAt = optDate(j, "updatedAt", now);
    m.galleryId = optString(j, "galleryId");
    m.favorite = optBool(j, "favorite");
    m.contentDigest = optString(j, "contentDigest");
    m.signature = optString(j, "signature");
    m.packageDigest = optString(j, "packageDigest");
    // An absent or null member leaves fileHashes unset, whereas an empty object gives an empty
    // map; the two compare unequal and are written back differently.
    if (const json* hashes = member(j, "fileHashes")) {
      if (!hashes->is_object()) return std::nullopt;
      std::map<std::string, std::string> map;
      for (auto it = hashes->begin(); it != hashes->end(); ++it) {
        if (!it->is_string()) return std::nullopt;
        map[it.key()] = it->get<std::string>();
      }
      m.fileHashes = std::move(map);
    }
    m.legacyOfficial = optBool(j, "legacyOfficial");
    return m;
  } catch (const Reject&) {
    return std::nullopt;
  }
}

std::optional<GalleryThemeMeta> GalleryThemeMeta::decode(const std::string& bytes,
                                                         GalleryDate now) {
  json j = zavo::platform::parse_outside_json(bytes, false);
  // Text that did not parse arrives as a discarded value and must be stopped before it is read as
  // a document.
  if (j.is_discarded()) return std::nullopt;
  return decode(j, now);
}

json GalleryThemeMeta::toJson() const {
  json j = json::object();
  j["id"] = id;
  j["name"] = name;
  j["author"] = author;
  j["source"] = rawValue(source);
  j["version"] = version;
  j["createdAt"] = formatInternetDate(createdAt);
  j["updatedAt"] = formatInternetDate(updatedAt);
  // Unset optionals are left out rather than written as null; decode reads both the same way.
  if (galleryId) j["galleryId"] = *galleryId;
  j["favorite"] = favorite;
  if (contentDigest) j["contentDigest"] = *contentDigest;
  if (signature) j["signature"] = *signature;
  if (packageDigest) j["packageDigest"] = *packageDigest;
  if (fileHashes) j["fileHashes"] = *fileHashes;
  j["legacyOfficial"] = legacyOfficial;
  return j;
}

std::string GalleryThemeMeta::encode() const {
  // nlohmann's objects keep their keys sorted, which is the order the file promises.
  return toJson().dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

// The result runs parallel to items. With themes a and b both linked to catalog id g1, in that
// order, the keys are "G:g1" and "L:b", so reordering the items can change which one holds the
// catalog key.
std::vector<std::string> GalleryOrdering::keys(const std::vector<GalleryThemeItem>& items) {
  std::unordered_set<std::string> used;
  std::vector<std::string> out;
  out.reserve(items.size());
  for (const auto& item : items) {
    std::string key = item.meta.galleryId ? galleryKey(*item.meta.galleryId)
                                          : localKey(item.meta.id);
    // insert reports false when an earlier item took the key; the fallback stays distinct as long
    // as theme ids are.
    if (!used.insert(key).second) key = localKey(item.meta.id);
    out.push_back(std::move(key));
  }
  return out;
}

// One element that is not a string discards the whole order; an empty array is a valid order and
// differs from no result.
std::optional<std::vector<std::string>> decodeThemeOrder(const std::string& bytes) {
  json j = zavo::platform::parse_outside_json(bytes, false);
  if (j.is_discarded() || !j.is_array()) return std::nullopt;
  std::vector<std::string> ids;
  for (const auto& e : j) {
    if (!e.is_string()) return std::nullopt;
    ids.push_back(e.get<std::string>());
  }
  return ids;
}

std::string encodeThemeOrder(const std::vector<std::string>& ids) {
  // Writes a single compact line; the replace handler substitutes invalid UTF-8 where dump would
  // otherwise throw.
  return json(ids).dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace zavo::settings
