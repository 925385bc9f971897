#pragma once

// Model downloads as the program makes them: sources in the network routes' order and their
// speed probe.
#include "settings/models/http_transport.h"

namespace zavo::settings::models {

class RoutedModelTransport : public HttpModelTransport {
 public:
  std::vector<std::string> orderedModelURLs(const std::string& repo, const std::string& revision,
                                            const std::string& remotePath, const std::string& sha256) override;
  bool automaticRoute() override;
  std::vector<std::string> orderBySpeed(const std::vector<std::string>& urls, const CancelToken& cancel) override;
  std::vector<std::string> orderedResourceURLs(const std::string& github, const std::string& mirror) override;
};

// The transport the program uses: routed when the network routes are built in, else plain.
std::shared_ptr<ModelTransport> programTransport();

}  // namespace zavo::settings::models
