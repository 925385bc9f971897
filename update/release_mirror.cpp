/*
 * Fetches the update manifest and small files from the product hosts, and turns a manifest into
 * release information. fetchManifest() and commitDate() walk alternates() through firstSuccess(),
 * so a host that fails gives way to the next in route order. The body is judged only after that
 * walk: entry() answers nothing for a manifest it cannot use, while commitDate() raises an error.
 * mirrorRelease() builds on entry(), and fetchMirrorRelease() joins it to the download.
 */
#include "update/release_mirror.h"

#include <nlohmann/json.hpp>

#include "platform/sys/json_depth.h"
#include "update/app_updater_error.h"
#include "update/hedged.h"
#include "update/network_routes.h"
#include "update/update_endpoints.h"

namespace zavo::update {
namespace {

namespace http = platform::http;

[[noreturn]] void raise(http::ErrorCode code, const char* what) { throw http::Error(code, what); }

// Runs before the status is looked at, so a failed transfer is reported with its own code and not
// as a bad status.
void raise_transport(const http::Result& r) {
  if (r.error) throw *r.error;
}

}  // namespace

std::string ReleaseMirror::manifestURL() { return base() + "latest.json"; }

std::vector<std::string> ReleaseMirror::alternates(const std::string& url) {
  const auto table = update_endpoints();
  const std::string authority = url_authority(url);
  // A URL on a foreign host, or one with no authority, comes back as the sole entry, so its path
  // is never tried on a product host.
  if (authority.empty() ||
      (authority != url_authority(table.download) && authority != url_authority(table.mirror)))
    return {url};
  std::vector<std::string> out;
  for (const auto& host : NetworkRoutes::shared().orderedMirrorHosts(std::nullopt)) {
    std::string swapped = replace_authority(url, host);
    if (!swapped.empty()) out.push_back(swapped);
  }
  // The list is never empty, since firstSuccess() raises bad_url when given no URL.
  if (out.empty()) out.push_back(url);
  return out;
}

std::string ReleaseMirror::fetchSmall(const std::string& url, double timeout,
                                      const CancelPtr& cancel) {
  http::Request req;
  req.url = url;
  req.idle_timeout = timeout;
  req.max_body_bytes = kSmallFetchLimit;
  req.cancel = cancel;
  auto r = http::fetch(req);
  raise_transport(r);
  if (r.response.status < 200 || r.response.status > 299)
    raise(http::ErrorCode::bad_server_response, "bad server response");
  // A member is not moved implicitly on return; without std::move a body of up to 8 MiB would be
  // copied.
  return std::move(r.body);
}

std::string ReleaseMirror::fetchManifest(const std::string& userAgent, const CancelPtr& cancel) {
  return firstSuccess<std::string>(
      alternates(manifestURL()),
      [&](const std::string& url, const CancelPtr& token) {
        http::Request req;
        req.url = url;
        req.idle_timeout = 15;
        req.max_body_bytes = kSmallFetchLimit;
        req.headers = {{"User-Agent", userAgent}};
        req.cancel = token;
        auto r = http::fetch(req);
        raise_transport(r);
        // Thrown inside the walk, so the next host still gets its turn. A 204 counts as a failure
        // here, unlike in fetchSmall().
        if (r.response.status != 200) throw AppUpdaterError::httpStatus(r.response.status);
        return std::move(r.body);
      },
      cancel);
}

std::optional<ReleaseMirror::ManifestEntry> ReleaseMirror::entry(
    const std::string& bytes, const std::string& key,
    const std::function<std::string(const SemanticVersion&)>& name) {
  const auto j = zavo::platform::parse_outside_json(bytes, false);
  if (!j.is_object()) return std::nullopt;
  // Every file entry must be well formed, used or not.
  auto version = j.find("version");
  auto files = j.find("files");
  if (version == j.end() || !version->is_string() || files == j.end() || !files->is_object())
    return std::nullopt;
  // Both may be absent or null, but another type rejects the whole manifest.
  for (const char* optional_key : {"title", "notes"}) {
    auto it = j.find(optional_key);
    if (it != j.end() && !it->is_null() && !it->is_string()) return std::nullopt;
  }
  for (const auto& [k, v] : files->items()) {
    if (!v.is_object()) return std::nullopt;
    auto n = v.find("name");
    auto s = v.find("sha256");
    if (n == v.end() || !n->is_string() || s == v.end() || !s->is_string()) return std::nullopt;
  }
  const std::string text = version->get<std::string>();
  // parse() finds a number anywhere in a text and would accept "1.8.0" or "build 1.8", so the
  // leading v is demanded separately.
  if (text.empty() || text[0] != 'v') return std::nullopt;
  auto parsed = SemanticVersion::parse(text);
  if (!parsed) return std::nullopt;
  auto file = files->find(key);
  if (file == files->end()) return std::nullopt;
  const std::string file_name = (*file)["name"].get<std::string>();
  // The name must be the one rebuilt from the version: a manifest for v2.0.0 that lists the 1.9.0
  // archive gives nothing. mirrorRelease() appends this name to base(), so no other text may reach
  // it.
  if (file_name != name(*parsed)) return std::nullopt;
  const std::string digest = ascii_lower((*file)["sha256"].get<std::string>());
  if (!is_hex_digest(digest)) return std::nullopt;
  ManifestEntry out;
  out.version = *parsed;
  out.name = file_name;
  out.sha256 = digest;
  auto title = j.find("title");
  // An empty title counts as none, so mirrorRelease() falls back to the tag.
  if (title != j.end() && title->is_string() && !title->get<std::string>().empty())
    out.title = title->get<std::string>();
  auto notes = j.find("notes");
  if (notes != j.end() && notes->is_string()) out.notes = notes->get<std::string>();
  return out;
}

std::optional<GitHubReleaseInfo> AppUpdater::mirrorRelease(const std::string& bytes) {
  auto e = ReleaseMirror::entry(bytes, ReleaseMirror::kManifestKey, installerFileName);
  if (!e) return std::nullopt;
  // Built from the parsed numbers, not the manifest's text: "v2.0" becomes "Zavo-ime-v2.0.0".
  const std::string tag = "Zavo-ime-v" + e->version.description();
  const std::string page = releasePageURL(tag);
  if (!platform::http::parse_url(page)) return std::nullopt;
  GitHubReleaseInfo r;
  r.tagName = tag;
  r.version = e->version;
  r.title = e->title.value_or(tag);
  r.notes = e->notes;
  r.htmlURL = page;
  r.assetName = e->name;
  r.assetURL = ReleaseMirror::base() + e->name;
  r.assetSize = 0;
  r.assetSHA256 = e->sha256;
  return r;
}

std::optional<GitHubReleaseInfo> AppUpdater::fetchMirrorRelease(const CancelPtr& cancel) {
  return mirrorRelease(ReleaseMirror::fetchManifest(userAgent(), cancel));
}

std::string ReleaseMirror::commitDate(const std::string& sha, const CancelPtr& cancel) {
  auto body = firstSuccess<std::string>(
      alternates(base() + "catalog/commits.json"),
      [](const std::string& url, const CancelPtr& token) {
        http::Request req;
        req.url = url;
        req.idle_timeout = 15;
        // One byte past the limit is enough to know the file is too large.
        req.max_body_bytes = kCommitFileLimit;
        req.cancel = token;
        auto r = http::fetch(req);
        // Translated to the code that the size check after the walk uses, so both ways of noticing
        // an oversized file look alike.
        if (r.error && r.error->code == http::ErrorCode::data_length_exceeds_maximum)
          raise(http::ErrorCode::cannot_parse_response, "commit file too large");
        raise_transport(r);
        if (r.response.status != 200) raise(http::ErrorCode::bad_server_response, "bad server response");
        return std::move(r.body);
      },
      cancel);
  if (static_cast<int64_t>(body.size()) >= kCommitFileLimit)
    raise(http::ErrorCode::cannot_parse_response, "commit file too large");
  const auto j = zavo::platform::parse_outside_json(body, false);
  if (!j.is_object()) raise(http::ErrorCode::cannot_parse_response, "not a commit map");
  // One value that is not a string rejects the whole map, even when the wanted commit is fine.
  for (const auto& [k, v] : j.items())
    if (!v.is_string()) raise(http::ErrorCode::cannot_parse_response, "not a commit map");
  auto it = j.find(sha);
  if (it == j.end()) raise(http::ErrorCode::cannot_parse_response, "commit not listed");
  const std::string value = it->get<std::string>();
  if (value.empty() || value.back() != 'Z') raise(http::ErrorCode::cannot_parse_response, "bad commit time");
  return value;
}

// Rethrowing is the way to look inside an exception_ptr. A null pointer, another error type or
// another code gives false.
bool ReleaseMirror::isCancellation(const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const http::Error& e) {
    return e.code == http::ErrorCode::cancelled;
  } catch (...) {
  }
  return false;
}

void ReleaseMirror::throwCancellation() { throw http::Error(http::ErrorCode::cancelled, "cancelled"); }

}  // namespace zavo::update
