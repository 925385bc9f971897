// What the update check reads from servers: the code host's release list, the mirror's
// manifest and any version text in them. Nothing crashes, and a release read back from its
// own JSON form is the same release.
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "fuzz/common.h"
#include "update/github_release_info.h"
#include "update/semantic_version.h"

namespace update = zavo::update;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(zavo::fuzz::text(data, size));
  if (auto v = update::SemanticVersion::parse(text)) {
    if (v->major < 0 || v->minor < 0 || v->patch < 0) std::abort();
    if (update::SemanticVersion::parse(v->description()) != v) std::abort();
  }
  try {
    for (const auto& raw : update::decode_release_list(text)) (void)update::SemanticVersion::parse(raw.tagName);
  } catch (const std::exception&) {
  }
  nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return 0;
  try {
    const auto release = j.get<update::GitHubReleaseInfo>();
    if (nlohmann::json(release).get<update::GitHubReleaseInfo>() != release) std::abort();
  } catch (const nlohmann::json::exception&) {
  }
  return 0;
}
