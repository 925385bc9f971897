#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/http/http.h"
#include "update/github_release_info.h"
#include "update/update_clock.h"

namespace zavo::update {

namespace ReleaseMirror {

// The manifest key this program reads.
inline constexpr const char* kManifestKey = "mirror-linux";
// Small answers (manifest, catalogs) are refused above this size.
inline constexpr int64_t kSmallFetchLimit = 8 * 1024 * 1024;
// The commit-date file is refused from this size on.
inline constexpr int64_t kCommitFileLimit = 1024 * 1024;

std::string manifestURL();
// A product-host URL spread over both product hosts in route order; any other URL alone.
std::vector<std::string> alternates(const std::string& url);
// A plain GET (redirects followed); a status outside 200-299 raises bad_server_response.
std::string fetchSmall(const std::string& url, double timeout, const CancelPtr& cancel);
// The manifest bytes from the first product host that answers 200.
std::string fetchManifest(const std::string& userAgent, const CancelPtr& cancel);

struct ManifestEntry {
  SemanticVersion version{};
  std::string name{};
  std::string sha256{};  // lower-case
  std::optional<std::string> title{};
  std::string notes{};
};
// The entry under `key` whose file name is `name(version)`; nothing (never an error) for a
// manifest that cannot be read or used.
std::optional<ManifestEntry> entry(const std::string& bytes, const std::string& key,
                                   const std::function<std::string(const SemanticVersion&)>& name);

// The commit time text ("...Z") of a commit hash, from "catalog/commits.json".
std::string commitDate(const std::string& sha, const CancelPtr& cancel);

}  // namespace ReleaseMirror

namespace AppUpdater {
// The newest release as the manifest describes it; nothing for an unusable manifest.
std::optional<GitHubReleaseInfo> fetchMirrorRelease(const CancelPtr& cancel);
std::optional<GitHubReleaseInfo> mirrorRelease(const std::string& bytes);
}  // namespace AppUpdater

}  // namespace zavo::update
