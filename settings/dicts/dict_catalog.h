#pragma once

#include <optional>
#include <string>

#include "settings/dicts/dict_network.h"
#include "settings/dicts/dict_records.h"

namespace zavo::settings::dicts {

// The online catalog of dictionary packs and the committer dates that order its revisions.
// Every call blocks; run them on a worker.
class PackCatalog {
 public:
  PackCatalog(DictNetwork& network, GitHubHosts hosts, int64_t unixTime)
      : network_(network), hosts_(std::move(hosts)), unixTime_(unixTime) {}

  // The first valid entry for `id`; none (not an error) when the catalog has none.
  NetResult<std::optional<RemotePack>> fetchRemotePack(const std::string& id);
  // Whether `entry` is younger than the installed `commit` by committer date.
  NetResult<bool> isNewer(const RemotePack& entry, const std::string& commit);
  NetResult<std::string> commitDate(const std::string& slug, const std::string& sha);

  // "owner/repo" of a GitHub clone address, or none.
  static std::optional<std::string> githubSlug(const std::string& repo, const GitHubHosts& hosts);
  // The entry tests of the catalog reader.
  static bool validEntry(const RemotePack& entry, const GitHubHosts& hosts);
  // True when `url`, with escapes decoded and dot segments removed, lies below `prefix`
  // (scheme, host and path start).
  static bool urlBelow(const std::string& url, const std::string& prefix);
  // Seconds and nanoseconds of an ISO 8601 UTC time ("…Z", fractions allowed).
  static std::optional<std::pair<int64_t, int64_t>> parseTime(const std::string& text);
  // Commit dates never change: lookups are remembered for the life of the program.
  static void forgetDatesForTesting();

 private:
  DictNetwork& network_;
  GitHubHosts hosts_;
  int64_t unixTime_;
};

}  // namespace zavo::settings::dicts
