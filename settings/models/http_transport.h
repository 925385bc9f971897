#pragma once

// Model downloads over the program's HTTP client. Hosts are build constants; tests point
// them at a loopback server.
#include <string>

#include "settings/models/model_transport.h"

namespace zavo::settings::models {

struct ModelHosts {
  std::string hub;             // model hub: <hub>/<repo>/resolve/<revision>/<path>
  std::string mirror;          // release mirror base, ending in "/": blob/<sha256>, catalog/...
  std::string githubAPI;       // code host's REST API
  std::string github;          // code host's web and release downloads
  std::string hubAccount;      // the account whose repositories may be downloaded
  static ModelHosts& current();
};

class HttpModelTransport : public ModelTransport {
 public:
  // "auto", "hub" or "mirror": which source is tried first for model files.
  std::string modelRoute = "auto";
  std::string userAgent = "Zavo-Linux/1.0";

  std::vector<std::string> orderedModelURLs(const std::string& repo, const std::string& revision,
                                            const std::string& remotePath, const std::string& sha256) override;
  bool automaticRoute() override { return modelRoute == "auto"; }
  std::vector<std::string> orderBySpeed(const std::vector<std::string>& urls, const CancelToken& cancel) override;
  HttpResult get(const std::string& url, const std::filesystem::path& destination, int64_t maxSize,
                 const ByteProgress& progress, const CancelToken& cancel) override;
  Small fetchSmall(const std::string& url, const std::vector<std::pair<std::string, std::string>>& headers,
                   double timeoutSeconds, const CancelToken& cancel) override;
  std::vector<std::string> orderedResourceURLs(const std::string& github, const std::string& mirror) override;
  std::string mirrorBase() override { return ModelHosts::current().mirror; }
  std::vector<std::string> mirrorAlternates(const std::string& url) override { return {url}; }
  Ranged ranged(const std::string& url, const std::filesystem::path& destination, int64_t size,
                const ByteProgress& progress, const CancelToken& cancel, bool resumes,
                double timeoutSeconds) override;
};

}  // namespace zavo::settings::models
