#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zavo::settings::dicts {

// A failed network step: the text shown after the caller's prefix.
struct NetError {
  std::string description;
  bool cancelled = false;
};

template <typename T>
struct NetResult {
  std::optional<T> value;
  NetError error;
  bool ok() const { return value.has_value(); }
  static NetResult success(T v) { return {std::move(v), {}}; }
  static NetResult failed(std::string text) { return {std::nullopt, {std::move(text), false}}; }
};

// What dictionary management needs of the network: the download mirror, the user's route
// order and plain transfers. Every call blocks; callers run them on worker threads.
class DictNetwork {
 public:
  virtual ~DictNetwork() = default;
  // The mirror's root address, ending in "/".
  virtual std::string mirrorBase() = 0;
  // Candidates for one resource in the user's route order (may be empty).
  virtual std::vector<std::string> orderedResourceURLs(const std::string& github,
                                                       const std::string& mirror) = 0;
  // True when the routes prefer the mirror for resources.
  virtual bool prefersMirror() = 0;
  // A GET with caches ignored; non-2xx fails. A body reaching `cap` bytes fails.
  virtual NetResult<std::string> fetchSmall(const std::string& url, int timeoutSec, size_t cap,
                                            const std::map<std::string, std::string>& headers) = 0;
  // A GET streamed into `file` (created or truncated); non-2xx fails and removes it. The
  // transfer stops once the file holds more than `maxBytes`, so an oversized body costs no
  // more than that; the caller's size check then refuses it. The result is the bytes kept.
  virtual NetResult<int64_t> download(const std::string& url, const std::filesystem::path& file,
                                      int64_t maxBytes) = 0;
  // The mirror's committer date of a commit ("…Z").
  virtual NetResult<std::string> mirrorCommitDate(const std::string& sha) = 0;
};

// GitHub's hosts, values of the build.
struct GitHubHosts {
  std::string web = "https://github.com";
  std::string api = "https://api.github.com";
  std::string raw = "https://raw.githubusercontent.com";
  // The catalog of dictionary packs on the maker's repository.
  std::string catalogURL() const { return raw + "/morveth/zavo-dicts/main/dicts.json"; }
};

}  // namespace zavo::settings::dicts
