/*
 * Turns the bytes of a gallery catalog into GalleryCatalog values and gives gallery errors their
 * localized text. decode parses the document and passes each array element to decodeTheme, which
 * reads fields through small typed helpers. Each helper receives the path of the value it reads,
 * so a failure names the exact spot. A value of the wrong shape ends in CatalogDecodeError, while
 * a readable catalog with another schema version ends in OnlineGalleryError. One bad theme
 * therefore rejects the whole catalog, not just its own entry.
 */
#include "settings/gallery/gallery_catalog.h"

#include <cmath>

#include "platform/sys/json_depth.h"
#include "settings/gallery/localized.h"
#include "settings/gallery/theme_verification.h"
#include "settings/store/appearance_draft.h"

namespace zavo::settings {

using nlohmann::json;

// The code appears in the text only for badStatus. Size and hash mismatches share one message, so
// callers that must tell them apart need the kind.
OnlineGalleryError::OnlineGalleryError(Kind kind, long long code) : kind_(kind), code_(code) {
  switch (kind) {
    case Kind::badStatus: text_ = localizedFormat("画廊服务器返回 %lld", code); break;
    case Kind::unsupportedCatalog: text_ = localized("画廊索引版本不受支持，请更新 Zavo"); break;
    case Kind::tooLarge: text_ = localized("外观包过大"); break;
    case Kind::sizeMismatch:
    case Kind::hashMismatch: text_ = localized("下载的外观包不完整或已被改动"); break;
    case Kind::signatureMismatch: text_ = localized("外观包内容与官方签名不符，已拒绝安装"); break;
  }
}

namespace {

// Callers pass c_str() of a temporary string as what; that holds because the message is built
// before the caller's full expression ends. Being noreturn lets asInteger end in this call without
// a return value.
[[noreturn]] void fail(const std::string& where, const char* what) {
  throw CatalogDecodeError(localizedFormat("画廊索引无法读取：%@", where + " " + what));
}

// An explicit null counts as a missing key. The pointer refers into the parsed document and is
// valid only while that document lives.
const json* find(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

const json& required(const json& object, const char* key, const std::string& where) {
  const json* value = find(object, key);
  if (!value) fail(where + "." + key, localized("缺失").c_str());
  return *value;
}

std::string asString(const json& value, const std::string& where) {
  if (!value.is_string()) fail(where, localized("不是文本").c_str());
  return value.get<std::string>();
}

int64_t asInteger(const json& value, const std::string& where) {
  if (value.is_number_integer()) return value.get<int64_t>();
  if (value.is_number_unsigned()) {
    auto v = value.get<uint64_t>();
    if (v <= uint64_t(INT64_MAX)) return int64_t(v);
  }
  // Whole numbers written as floats are accepted: 3.0 gives 3, while 3.5 fails. The 9.2e18 limit
  // lies just under the int64_t maximum of about 9.22e18, which keeps the cast defined.
  if (value.is_number_float()) {
    double d = value.get<double>();
    if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.2e18) return int64_t(d);
  }
  fail(where, localized("不是整数").c_str());
}

std::string reqString(const json& o, const char* key, const std::string& where) {
  return asString(required(o, key, where), where + "." + key);
}

// Only a missing or null value gives nullopt; a present value of another type still throws.
std::optional<std::string> optString(const json& o, const char* key, const std::string& where) {
  const json* v = find(o, key);
  if (!v) return std::nullopt;
  return asString(*v, where + "." + key);
}

// Paths grow with nesting, so a bad size in the third theme is reported at
// catalog.themes[2].package.size.
GalleryCatalog::Theme decodeTheme(const json& t, const std::string& where) {
  if (!t.is_object()) fail(where, localized("不是对象").c_str());
  GalleryCatalog::Theme theme;
  theme.id = reqString(t, "id", where);
  theme.name = ThemeVerification::sanitizedName(reqString(t, "name", where));
  theme.author = ThemeVerification::prefixGraphemes(reqString(t, "author", where), 40);
  theme.version = reqString(t, "version", where);
  theme.minAppVersion = optString(t, "minAppVersion", where).value_or("0.0.0");
  if (const json* tags = find(t, "tags")) {
    if (!tags->is_array()) fail(where + ".tags", localized("不是数组").c_str());
    for (size_t i = 0; i < tags->size(); ++i) {
      theme.tags.push_back(asString((*tags)[i], where + ".tags[" + std::to_string(i) + "]"));
    }
  }
  theme.description = optString(t, "description", where).value_or("");
  const json& package = required(t, "package", where);
  const std::string pwhere = where + ".package";
  if (!package.is_object()) fail(pwhere, localized("不是对象").c_str());
  theme.package.path = reqString(package, "path", pwhere);
  theme.package.size = asInteger(required(package, "size", pwhere), pwhere + ".size");
  theme.package.sha256 = reqString(package, "sha256", pwhere);
  theme.packageDigest = optString(t, "packageDigest", where);
  theme.contentDigest = optString(t, "contentDigest", where);
  theme.signature = optString(t, "signature", where);
  if (const json* previews = find(t, "previews")) {
    const std::string vwhere = where + ".previews";
    if (!previews->is_object()) fail(vwhere, localized("不是对象").c_str());
    theme.previews.background = optString(*previews, "background", vwhere);
    theme.previews.widget = optString(*previews, "widget", vwhere);
    theme.previews.frameTop = optString(*previews, "frameTop", vwhere);
  }
  // Unlike tags or previews, an appearance that is not an object is skipped without an error.
  if (const json* appearance = find(t, "appearance"); appearance && appearance->is_object()) {
    // A value that does not decode is taken as absent.
    theme.appearance = AppearanceRecord::standard().decodeClamped(*appearance);
  }
  if (const json* animated = find(t, "animated")) {
    if (!animated->is_boolean()) fail(where + ".animated", localized("不是布尔值").c_str());
    theme.animated = animated->get<bool>();
  }
  return theme;
}

}  // namespace

GalleryCatalog GalleryCatalog::decode(const std::string& bytes) {
  json doc = zavo::platform::parse_outside_json(bytes, false);
  // Malformed text shows up here as a discarded value, which has to be ruled out before any field
  // is read.
  if (doc.is_discarded()) fail("catalog", localized("不是有效的 JSON").c_str());
  if (!doc.is_object()) fail("catalog", localized("不是对象").c_str());
  GalleryCatalog catalog;
  catalog.schemaVersion = asInteger(required(doc, "schemaVersion", "catalog"), "catalog.schemaVersion");
  const json& themes = required(doc, "themes", "catalog");
  if (!themes.is_array()) fail("catalog.themes", localized("不是数组").c_str());
  for (size_t i = 0; i < themes.size(); ++i) {
    catalog.themes.push_back(decodeTheme(themes[i], "catalog.themes[" + std::to_string(i) + "]"));
  }
  if (catalog.schemaVersion != 1) throw OnlineGalleryError(OnlineGalleryError::Kind::unsupportedCatalog);
  return catalog;
}

}  // namespace zavo::settings
