#pragma once

#include <optional>
#include <string>

#include "update/semantic_version.h"

namespace zavo::update {

// Where the update machinery looks: one table fixed at build time. Roots are "scheme://host[:port]"
// without a trailing slash. Tests (and builds made with test endpoints) replace it with
// loopback servers; plain http is accepted only for loopback hosts.
struct UpdateEndpoints {
  std::string owner{};
  std::string repository{};
  std::string codeHostWeb{};
  std::string codeHostAPI{};
  std::string download{};   // the product's download host (route endpoint cloudflare)
  std::string mirror{};     // the product's mirror host (route endpoint edgeone)
  std::string hub{};        // the model hub (huggingface)
  std::string hubMirror{};  // a public mirror of the hub (hfMirror)
};

const UpdateEndpoints& built_in_update_endpoints();
UpdateEndpoints update_endpoints();
// False, changing nothing, when a root is not https (or http on a loopback host).
bool set_update_endpoints(const UpdateEndpoints& endpoints);
// Reads a JSON object with the field names above from the file named by the environment
// variable ZAVO_UPDATE_ENDPOINTS. Only builds made with test endpoints call it.
bool load_update_endpoints_from_environment();

// "host[:port]" of an absolute URL, empty when it does not parse.
std::string url_authority(const std::string& url);
// The URL with its host and port taken from `authority`; empty when it cannot be formed.
std::string replace_authority(const std::string& url, const std::string& authority);
bool is_loopback_host(const std::string& host);

namespace AppUpdater {

// The running version: the bundle's CFBundleShortVersionString, or the override the input
// method's core swap sets; 0.0.0 when neither parses.
SemanticVersion currentVersion();
void setRunningVersionOverride(std::optional<std::string> version);
std::optional<std::string> runningVersionOverride();

std::string userAgent();  // "Zavo-Linux/1.8.0"
std::string installerFileName(const SemanticVersion& v);  // "zavo-linux-v1.8.0.tar.gz"

std::string githubReleasesAPI();
std::string releasesPageURL();
std::string latestReleasePageURL();
std::string downloadBase();  // ends with "/releases/download/"
std::string releasePageURL(const std::string& tag);
// The tag a release page address names, or nothing.
std::optional<std::string> tagOfReleaseURL(const std::string& url);
// Whether an archive may be fetched from `url`: https on one of the table's hosts (http only
// when that host is a loopback one). The state file is user-writable, so its addresses are
// never trusted as they stand.
bool isTrustedDownloadURL(const std::string& url);

}  // namespace AppUpdater

namespace ReleaseMirror {
// The download host's root, with a trailing slash.
std::string base();
}  // namespace ReleaseMirror

}  // namespace zavo::update
