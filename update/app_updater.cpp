/*
 * Finds the newest Linux release by racing the code host against a mirror, and decides from the
 * stored state whether to offer it. On the code host path the redirect of the latest release page
 * comes first; if the running version is at least that new, the release list is not requested.
 * Otherwise the list is read, and when that request is refused with 403 or 429 the release is put
 * together from its file names and checksum file. A cancelled page or fallback request ends the
 * path, while their other errors do not.
 */
#include "update/app_updater.h"

#include "platform/http/http.h"
#include "update/app_updater_error.h"
#include "update/hedged.h"
#include "update/release_mirror.h"
#include "update/update_endpoints.h"

namespace zavo::update {
namespace {

namespace http = platform::http;

constexpr double kRequestTimeout = 15;
// The release list holds at most twenty releases; anything larger is not one.
constexpr int64_t kReleaseListLimit = 8 * 1024 * 1024;

std::string trim_space(const std::string& s) {
  const char* ws = " \t\r\n";
  const size_t a = s.find_first_not_of(ws);
  if (a == std::string::npos) return {};
  return s.substr(a, s.find_last_not_of(ws) - a + 1);
}

bool ends_with(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Builds a release from the tag alone, without any request. Size, checksum and notes stay unset,
// and a tag that is no version gives nothing.
std::optional<GitHubReleaseInfo> page_release(const std::string& tag, const std::string& page) {
  auto v = SemanticVersion::parse(tag);
  if (!v) return std::nullopt;
  const std::string asset = AppUpdater::installerFileName(*v);
  const std::string url = AppUpdater::downloadBase() + tag + "/" + asset;
  if (!http::parse_url(url)) return std::nullopt;
  GitHubReleaseInfo r;
  r.tagName = tag;
  r.version = *v;
  r.title = tag;
  r.htmlURL = page;
  r.assetName = asset;
  r.assetURL = url;
  return r;
}

}  // namespace

std::optional<std::pair<std::string, std::string>> AppUpdater::latestTagFromReleasePage(
    const CancelPtr& cancel) {
  http::Request req;
  req.url = latestReleasePageURL();
  req.method = "HEAD";
  // The redirect itself is the answer: its Location names the tag, so following it would lose what
  // is wanted.
  req.follow_redirects = false;
  req.idle_timeout = kRequestTimeout;
  req.headers = {{"User-Agent", userAgent()}};
  req.cancel = cancel;
  auto r = http::fetch(req);
  if (r.error) throw *r.error;
  if (r.response.status < 300 || r.response.status > 399) return std::nullopt;
  auto location = r.response.header("Location");
  if (!location || !http::parse_url(*location)) return std::nullopt;  // relative: none
  auto tag = tagOfReleaseURL(*location);
  if (!tag) return std::nullopt;
  return std::make_pair(*tag, *location);
}

std::optional<GitHubReleaseInfo> AppUpdater::releaseFromAssetNames(const std::string& tag,
                                                                   const std::string& pageURL,
                                                                   const CancelPtr& cancel) {
  auto release = page_release(tag, pageURL);
  if (!release) return std::nullopt;
  http::Request sums;
  sums.url = release->assetURL + ".sha256";
  sums.idle_timeout = kRequestTimeout;
  sums.max_body_bytes = 64 * 1024;
  sums.https_only_redirects = http::parse_url(sums.url)->scheme == "https";
  sums.headers = {{"User-Agent", userAgent()}};
  sums.cancel = cancel;
  auto r = http::fetch(sums);
  if (r.error) throw *r.error;
  if (r.response.status != 200) return std::nullopt;
  auto digest = sha256FromChecksumFile(r.body);
  if (!digest) return std::nullopt;  // never offered without a checksum on this path
  // The copy keeps the timeout, the headers, the cancel token and the redirect rule of the
  // checksum request.
  http::Request head = sums;
  head.url = release->assetURL;
  head.method = "HEAD";
  head.max_body_bytes = 0;
  auto h = http::fetch(head);
  const int64_t length = h.ok() ? h.response.expected_content_length() : -1;
  // The size is optional here: a failed HEAD or one without a length gives 0 and does not drop the
  // release.
  release->assetSize = length < 0 ? 0 : length;
  release->assetSHA256 = digest;
  return release;
}

std::optional<GitHubReleaseInfo> AppUpdater::selectLatestLinuxRelease(const std::string& body) {
  const auto list = decode_release_list(body);
  std::optional<GitHubReleaseInfo> best;
  for (const auto& raw : list) {
    if (raw.draft || raw.prerelease) continue;
    // Under a tag such as linux-1.2.0 any .tar.gz counts. Under v1.2.0 the file name itself has to
    // contain linux, so that an archive for another system is not taken.
    const bool linux_tag = ascii_lower(raw.tagName).rfind("linux-", 0) == 0;
    const RawRelease::Asset* installer = nullptr;
    for (const auto& a : raw.assets) {
      const std::string name = ascii_lower(a.name);
      if (ends_with(name, ".tar.gz") && (linux_tag || name.find("linux") != std::string::npos)) {
        installer = &a;
        break;
      }
    }
    if (!installer) continue;
    // The file name is asked for the version first; the tag counts only when the name holds none.
    auto version = SemanticVersion::parse(installer->name);
    if (!version) version = SemanticVersion::parse(raw.tagName);
    if (!version) continue;
    // A digest of another kind, or one that is not valid hex, is left out and the release stays a
    // candidate. releaseFromAssetNames is stricter and gives no release without a checksum.
    std::optional<std::string> digest;
    if (installer->digest) {
      const std::string d = ascii_lower(*installer->digest);
      if (d.rfind("sha256:", 0) == 0) {
        const std::string hex = trim_space(d.substr(7));
        if (is_hex_digest(hex)) digest = hex;
      }
    }
    GitHubReleaseInfo c;
    c.tagName = raw.tagName;
    c.version = *version;
    c.title = raw.name && !raw.name->empty() ? *raw.name : raw.tagName;
    c.notes = trim_space(raw.body.value_or(""));
    c.htmlURL = raw.htmlURL;
    c.assetName = installer->name;
    c.assetURL = installer->browserDownloadURL;
    c.assetSize = installer->size;
    c.assetSHA256 = digest;
    c.publishedAt = raw.publishedAt;
    // Only a strictly newer version replaces the best so far, so of two equal versions the earlier
    // one in the list stays.
    if (!best || best->version < c.version) best = c;
  }
  return best;
}

std::optional<GitHubReleaseInfo> AppUpdater::fetchFromGitHub(const SemanticVersion& current,
                                                             const CancelPtr& cancel) {
  std::optional<std::pair<std::string, std::string>> page;
  try {
    page = latestTagFromReleasePage(cancel);
  } catch (const http::Error& e) {
    // The page is only a shortcut, so its failure leads on to the release list. A cancel has to
    // leave at once, or another request would follow it.
    if (e.code == http::ErrorCode::cancelled) throw;
  }
  if (page) {
    // With 1.3.0 running and 1.3.0 or 1.2.0 on the page this is the end. A newer tag on the page
    // is not returned here, because the list also has the notes, size and date.
    if (auto release = page_release(page->first, page->second); release && current >= release->version)
      return release;  // up to date: no API request
  }
  http::Request req;
  req.url = githubReleasesAPI();
  req.idle_timeout = kRequestTimeout;
  req.max_body_bytes = kReleaseListLimit;
  req.headers = {{"Accept", "application/vnd.github+json"}, {"User-Agent", userAgent()}};
  req.cancel = cancel;
  auto r = http::fetch(req);
  if (r.error) throw *r.error;
  const long status = r.response.status;
  if (status < 200 || status > 299) {
    // GitHub answers with these codes when the request limit is used up. The file names can still
    // be tried, but only if the page gave a tag.
    if ((status == 403 || status == 429) && page) {
      std::optional<GitHubReleaseInfo> fallback;
      try {
        fallback = releaseFromAssetNames(page->first, page->second, cancel);
      } catch (const http::Error& e) {
        if (e.code == http::ErrorCode::cancelled) throw;
      }
      // If the fallback finds nothing either, the caller gets the status of the API request and
      // not the fallback's own error.
      if (fallback) return fallback;
    }
    throw AppUpdaterError::httpStatus(status);
  }
  return selectLatestLinuxRelease(r.body);
}

std::optional<GitHubReleaseInfo> AppUpdater::fetchLatestRelease(const SemanticVersion& current,
                                                                const CancelPtr& cancel,
                                                                UpdateClock& clock) {
  using Result = std::optional<GitHubReleaseInfo>;
  Operation<Result> github = [current](const CancelPtr& token) {
    return fetchFromGitHub(current, token);
  };
  // An empty mirror answer must never win the race.
  Operation<Result> mirror = [](const CancelPtr& token) -> Result {
    auto r = fetchMirrorRelease(token);
    if (!r) throw http::Error(http::ErrorCode::cannot_parse_response, "the mirror names no release");
    return r;
  };
  return ReleaseMirror::hedgedResource<Result>(github, mirror, 1.0, cancel, clock);
}

std::optional<GitHubReleaseInfo> AppUpdater::hasAvailableUpdate(const UpdateState& state,
                                                                const SemanticVersion& current) {
  if (!state.cachedLatest) return std::nullopt;
  // An equal or older cached release is not an update, which covers a cache left from before the
  // program was upgraded.
  if (!(current < state.cachedLatest->version)) return std::nullopt;
  // Only the exact version is skipped: after skipping 1.2.0, a cached 1.3.0 is offered again.
  if (state.skippedVersion && *state.skippedVersion == state.cachedLatest->version.description())
    return std::nullopt;
  return state.cachedLatest;
}

}  // namespace zavo::update
