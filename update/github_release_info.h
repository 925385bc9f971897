#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "update/semantic_version.h"

namespace zavo::update {

// One installable Linux release of the product, whatever source named it.
struct GitHubReleaseInfo {
  std::string tagName{};
  SemanticVersion version{};
  std::string title{};
  std::string notes{};      // Markdown as published; empty when the source gave none
  std::string htmlURL{};    // absolute URL text
  std::string assetName{};  // the bundle archive's file name
  std::string assetURL{};   // absolute URL text
  int64_t assetSize = 0;  // 0 when the source gave no size
  std::optional<std::string> assetSHA256{};  // 64 lower-case hex digits
  std::optional<std::string> publishedAt{};  // as the source wrote it

  bool operator==(const GitHubReleaseInfo&) const = default;
};

// Keys are the field names; "assetSHA256" and "publishedAt" are left out when absent and may be
// missing or null when reading. Every other key is required; URLs must be absolute.
void to_json(nlohmann::json& j, const GitHubReleaseInfo& r);
void from_json(const nlohmann::json& j, GitHubReleaseInfo& r);

// The code host's release list as read: only these keys, checked strictly.
struct RawRelease {
  struct Asset {
    std::string name;
    int64_t size = 0;
    std::optional<std::string> digest;
    std::string browserDownloadURL;
  };
  std::string tagName{};
  std::optional<std::string> name{};
  std::optional<std::string> body{};
  std::string htmlURL{};
  bool draft = false;
  bool prerelease = false;
  std::optional<std::string> publishedAt{};
  std::vector<Asset> assets{};
};

// The whole list, or a nlohmann::json exception when any release or asset is malformed.
std::vector<RawRelease> decode_release_list(const std::string& body);

// True for 64 characters, each 0-9, a-f (after lower-casing).
bool is_hex_digest(const std::string& lowered);
std::string ascii_lower(std::string s);

namespace AppUpdater {
// The digest of a checksum file: its first whitespace-separated piece, lower-cased, when that
// is 64 hexadecimal digits.
std::optional<std::string> sha256FromChecksumFile(const std::string& text);
}  // namespace AppUpdater

}  // namespace zavo::update
