/*
 * Holds the table of update hosts and builds or checks release addresses against it. The table in
 * force is the built-in one until set_update_endpoints accepts a replacement, either directly or
 * from the JSON file named in the environment. Address builders take a fresh copy of the table
 * when called, so a replacement shows in the next address built. The running version has its own
 * override, kept under the same mutex as the table.
 */
#include "update/update_endpoints.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/bundle/bundle.h"
#include "platform/http/http.h"

#ifndef ZAVO_UPDATE_OWNER
// Defining ZAVO_UPDATE_OWNER in the build skips this whole group, so such a build must define the
// other seven names as well.
#define ZAVO_UPDATE_OWNER "tovakri"
#define ZAVO_UPDATE_REPOSITORY "zavo"
#define ZAVO_UPDATE_CODE_HOST_WEB "https://github.com"
#define ZAVO_UPDATE_CODE_HOST_API "https://api.github.com"
#define ZAVO_UPDATE_DOWNLOAD "https://dl.zavo.tovakri.net"
#define ZAVO_UPDATE_MIRROR "https://mirror.zavo.tovakri.net"
#define ZAVO_UPDATE_HUB "https://huggingface.co"
#define ZAVO_UPDATE_HUB_MIRROR "https://hf-mirror.com"
#endif

namespace zavo::update {
namespace {

// Not recursive: code that holds it must not call update_endpoints() or runningVersionOverride(),
// which lock it themselves.
std::mutex endpoints_mutex;  // guards current_endpoints and version_override
// Empty means that the built-in table applies.
std::optional<UpdateEndpoints> current_endpoints;
std::optional<std::string> version_override;

bool acceptable_root(const std::string& root) {
  auto parts = platform::http::parse_url(root);
  if (!parts) return false;
  if (parts->scheme == "https") return true;
  return parts->scheme == "http" && is_loopback_host(parts->host);
}

// Decodes one pass only, and copies a '%' without two hex digits after it unchanged: "v1%2E8"
// becomes "v1.8", while "50%" stays as it is.
std::string percent_decode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Gives an empty string when the URL does not parse.
std::string scheme_of(const std::string& url) {
  auto parts = platform::http::parse_url(url);
  return parts ? parts->scheme : std::string();
}

}  // namespace

const UpdateEndpoints& built_in_update_endpoints() {
  // Filled by position, so the order here must follow the field order of UpdateEndpoints.
  static const UpdateEndpoints table{ZAVO_UPDATE_OWNER,         ZAVO_UPDATE_REPOSITORY,
                                     ZAVO_UPDATE_CODE_HOST_WEB, ZAVO_UPDATE_CODE_HOST_API,
                                     ZAVO_UPDATE_DOWNLOAD,      ZAVO_UPDATE_MIRROR,
                                     ZAVO_UPDATE_HUB,           ZAVO_UPDATE_HUB_MIRROR};
  return table;
}

// Returns a copy made under the lock, so a caller can combine several fields without seeing half
// of a replacement.
UpdateEndpoints update_endpoints() {
  std::lock_guard<std::mutex> lock(endpoints_mutex);
  return current_endpoints.value_or(built_in_update_endpoints());
}

// Every check comes before the assignment, so a refused table leaves the current one in place. An
// empty owner or repository is refused too, since both become path segments of the release
// addresses.
bool set_update_endpoints(const UpdateEndpoints& e) {
  for (const std::string* root :
       {&e.codeHostWeb, &e.codeHostAPI, &e.download, &e.mirror, &e.hub, &e.hubMirror})
    if (!acceptable_root(*root)) return false;
  if (e.owner.empty() || e.repository.empty()) return false;
  std::lock_guard<std::mutex> lock(endpoints_mutex);
  current_endpoints = e;
  return true;
}

bool load_update_endpoints_from_environment() {
  const char* file = std::getenv("ZAVO_UPDATE_ENDPOINTS");
  if (!file || !*file) return false;
  std::ifstream in(file);
  std::stringstream text;
  // A file that cannot be opened leaves the text empty; parse then throws, and the result is
  // false, as for a missing key or a value of the wrong type.
  text << in.rdbuf();
  try {
    const auto j = nlohmann::json::parse(text.str());
    UpdateEndpoints e;
    e.owner = j.at("owner").get<std::string>();
    e.repository = j.at("repository").get<std::string>();
    e.codeHostWeb = j.at("codeHostWeb").get<std::string>();
    e.codeHostAPI = j.at("codeHostAPI").get<std::string>();
    e.download = j.at("download").get<std::string>();
    e.mirror = j.at("mirror").get<std::string>();
    e.hub = j.at("hub").get<std::string>();
    e.hubMirror = j.at("hubMirror").get<std::string>();
    return set_update_endpoints(e);
  } catch (const std::exception&) {
    return false;
  }
}

std::string url_authority(const std::string& url) {
  auto parts = platform::http::parse_url(url);
  if (!parts) return {};
  // A negative port means that the URL named none, and no default is filled in here.
  return parts->port >= 0 ? parts->host + ":" + std::to_string(parts->port) : parts->host;
}

std::string replace_authority(const std::string& url, const std::string& authority) {
  auto parts = platform::http::parse_url(url);
  if (!parts || authority.empty()) return {};
  // scheme://authority then everything after the original authority.
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string::npos) return {};
  // The old authority ends at the first '/', '?' or '#', so a query directly after the host is
  // kept. Without any of these the result ends with the new authority.
  const auto rest = url.find_first_of("/?#", scheme_end + 3);
  std::string out = url.substr(0, scheme_end + 3) + authority +
                    (rest == std::string::npos ? std::string() : url.substr(rest));
  // Parsed again because `authority` is pasted in unchecked and may not form a valid URL.
  return platform::http::parse_url(out) ? out : std::string();
}

bool is_loopback_host(const std::string& host) {
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]" || host == "::1";
}

// The override wins whenever it is set: one that does not parse gives a default SemanticVersion
// and does not fall back to the bundle's version.
SemanticVersion AppUpdater::currentVersion() {
  std::optional<std::string> text = runningVersionOverride();
  if (!text) {
    if (const std::string* v =
            platform::info_string(platform::Bundle::main().info(), "CFBundleShortVersionString"))
      text = *v;
  }
  return SemanticVersion::parse(text.value_or("0.0.0")).value_or(SemanticVersion{});
}

// Passing nullopt removes the override, and the bundle's version counts again.
void AppUpdater::setRunningVersionOverride(std::optional<std::string> version) {
  std::lock_guard<std::mutex> lock(endpoints_mutex);
  version_override = std::move(version);
}

std::optional<std::string> AppUpdater::runningVersionOverride() {
  std::lock_guard<std::mutex> lock(endpoints_mutex);
  return version_override;
}

std::string AppUpdater::userAgent() { return "Zavo-Linux/" + currentVersion().description(); }

std::string AppUpdater::installerFileName(const SemanticVersion& v) {
  return "zavo-linux-v" + v.description() + ".tar.gz";
}

std::string AppUpdater::githubReleasesAPI() {
  // One copy serves the whole address, so owner and repository come from the same table.
  const auto e = update_endpoints();
  return e.codeHostAPI + "/repos/" + e.owner + "/" + e.repository + "/releases?per_page=20";
}

std::string AppUpdater::releasesPageURL() {
  const auto e = update_endpoints();
  return e.codeHostWeb + "/" + e.owner + "/" + e.repository + "/releases";
}

std::string AppUpdater::latestReleasePageURL() { return releasesPageURL() + "/latest"; }

std::string AppUpdater::downloadBase() { return releasesPageURL() + "/download/"; }

std::string AppUpdater::releasePageURL(const std::string& tag) {
  return releasesPageURL() + "/tag/" + tag;
}

// Accepts only the form that releasePageURL builds. With owner "o" and repository "r", the path
// "/o/r/releases/tag/v1.8.0" gives "v1.8.0".
std::optional<std::string> AppUpdater::tagOfReleaseURL(const std::string& url) {
  const auto e = update_endpoints();
  auto parts = platform::http::parse_url(url);
  if (!parts) return std::nullopt;
  // Compared exactly: the raw text must carry the same scheme and host as the table.
  if (url.rfind(scheme_of(e.codeHostWeb) + "://", 0) != 0 || parts->scheme != scheme_of(e.codeHostWeb))
    return std::nullopt;
  const auto after_scheme = url.substr(url.find("://") + 3);
  // Taken from the raw text, so user info before an '@' or a difference in letter case makes the
  // comparison below fail.
  const auto host_text = after_scheme.substr(0, after_scheme.find_first_of("/?#"));
  if (host_text != url_authority(e.codeHostWeb)) return std::nullopt;
  const std::string prefix = "/" + e.owner + "/" + e.repository + "/releases/tag/";
  // Decoded before the checks, so a "%2F" inside the tag turns into '/' and is refused below.
  const std::string path = percent_decode(parts->path);
  if (path.rfind(prefix, 0) != 0) return std::nullopt;
  std::string tag = path.substr(prefix.size());
  if (tag.empty() || tag.find('/') != std::string::npos) return std::nullopt;
  return tag;
}

// Only the web, download and mirror roots count here; the API and hub roots do not. Host and port
// must both match, so another port on a listed host is refused.
bool AppUpdater::isTrustedDownloadURL(const std::string& url) {
  auto parts = platform::http::parse_url(url);
  if (!parts) return false;
  const auto e = update_endpoints();
  const std::string authority = url_authority(url);
  for (const std::string* root : {&e.codeHostWeb, &e.download, &e.mirror}) {
    if (url_authority(*root) != authority) continue;
    if (parts->scheme == "https") return true;
    // Plain http also needs the matching root itself to be http: a table that lists a loopback
    // host under https does not let http through.
    if (parts->scheme == "http" && is_loopback_host(parts->host) && scheme_of(*root) == "http")
      return true;
  }
  return false;
}

std::string ReleaseMirror::base() { return update_endpoints().download + "/"; }

}  // namespace zavo::update
