/*
 * Converts release data between JSON and structs in two forms: the updater's own form, where
 * to_json and from_json mirror each other, and the code host's list, which decode_release_list
 * copies without filtering. Both readers use the strict json_fields helpers, so one bad field
 * throws. The digest helpers work on text alone, and lower-casing has to come before
 * is_hex_digest.
 */
#include "update/github_release_info.h"

#include <nlohmann/json.hpp>

#include <cctype>

#include "platform/sys/json_depth.h"
#include "update/json_fields.h"

namespace zavo::update {

using namespace json_fields;

void to_json(nlohmann::json& j, const GitHubReleaseInfo& r) {
  j = nlohmann::json{{"tagName", r.tagName},     {"version", r.version},
                     {"title", r.title},         {"notes", r.notes},
                     {"htmlURL", r.htmlURL},     {"assetName", r.assetName},
                     {"assetURL", r.assetURL},   {"assetSize", r.assetSize}};
  if (r.assetSHA256) j["assetSHA256"] = *r.assetSHA256;
  if (r.publishedAt) j["publishedAt"] = *r.publishedAt;
}

// Fields are assigned one by one, so a throw midway leaves r partly overwritten.
void from_json(const nlohmann::json& j, GitHubReleaseInfo& r) {
  r.tagName = string_at(j, "tagName");
  r.version = required(j, "version").get<SemanticVersion>();
  r.title = string_at(j, "title");
  r.notes = string_at(j, "notes");
  r.htmlURL = url_at(j, "htmlURL");
  r.assetName = string_at(j, "assetName");
  r.assetURL = url_at(j, "assetURL");
  r.assetSize = int_at(j, "assetSize");
  // The digest's form isn't checked here; downloadPackage does that before any request and refuses
  // a bad one with missingDigest.
  r.assetSHA256 = optional_string_at(j, "assetSHA256");
  r.publishedAt = optional_string_at(j, "publishedAt");
}

std::vector<RawRelease> decode_release_list(const std::string& body) {
  const auto doc = zavo::platform::parse_outside_json(body);
  // Looping over an object would visit its values, so anything but an array is refused first. An
  // empty array gives an empty list.
  if (!doc.is_array()) fail(doc, "the release list is not an array");
  std::vector<RawRelease> out;
  for (const auto& e : doc) {
    RawRelease r;
    r.tagName = string_at(e, "tag_name");
    r.name = optional_string_at(e, "name");
    r.body = optional_string_at(e, "body");
    r.htmlURL = url_at(e, "html_url");
    // Drafts and prereleases stay in the result with their flags, so choosing among them is left
    // to the caller.
    r.draft = bool_at(e, "draft");
    r.prerelease = bool_at(e, "prerelease");
    r.publishedAt = optional_string_at(e, "published_at");
    const auto& assets = required(e, "assets");
    if (!assets.is_array()) fail(e, "assets is not an array");
    for (const auto& a : assets) {
      RawRelease::Asset asset;
      asset.name = string_at(a, "name");
      asset.size = int_at(a, "size");
      asset.digest = optional_string_at(a, "digest");
      asset.browserDownloadURL = url_at(a, "browser_download_url");
      r.assets.push_back(std::move(asset));
    }
    out.push_back(std::move(r));
  }
  return out;
}

std::string ascii_lower(std::string s) {
  // A negative char passed to tolower is undefined behaviour, hence the cast to unsigned char
  // first.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool is_hex_digest(const std::string& s) {
  if (s.size() != 64) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// For "\nAB12  app.tar", a is 1 and b is 5, so the piece is "ab12"; its length is 4, not 64, and
// the result is nullopt. Text of whitespace alone also gives nullopt.
std::optional<std::string> AppUpdater::sha256FromChecksumFile(const std::string& text) {
  size_t a = text.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return std::nullopt;
  size_t b = text.find_first_of(" \t\r\n", a);
  std::string first = ascii_lower(text.substr(a, b == std::string::npos ? std::string::npos : b - a));
  if (!is_hex_digest(first)) return std::nullopt;
  return first;
}

}  // namespace zavo::update
