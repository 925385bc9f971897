/*
 * Answers a download's questions about its sources, such as which URLs to try and in what order,
 * from one of two places picked at compile time. With ZAVO_MODELS_ROUTED the answers come from the
 * shared network routes and the range downloader; without it they fall back to the plain HTTP
 * transport. Both branches define the same functions, so callers of programTransport() build
 * unchanged either way.
 */
#include "settings/models/routed_transport.h"

#ifdef ZAVO_MODELS_ROUTED
#include "update/network_routes.h"
#include "update/range_downloader.h"
#endif

namespace zavo::settings::models {

#ifdef ZAVO_MODELS_ROUTED
std::vector<std::string> RoutedModelTransport::orderedModelURLs(const std::string& repo, const std::string& revision,
                                                                const std::string& remotePath,
                                                                const std::string& sha256) {
  return update::NetworkRoutes::shared().orderedModelURLs(repo, revision, remotePath, sha256);
}

bool RoutedModelTransport::automaticRoute() {
  // The snapshot is taken anew on each call, so nothing about the preference is cached in the
  // transport.
  return update::NetworkRoutes::shared().snapshot().config.modelRoute == update::ModelRoutePreference::auto_;
}

std::vector<std::string> RoutedModelTransport::orderBySpeed(const std::vector<std::string>& urls,
                                                            const CancelToken&) {
  return update::RangeDownloader::orderBySpeed(urls);
}

std::vector<std::string> RoutedModelTransport::orderedResourceURLs(const std::string& github,
                                                                   const std::string& mirror) {
  return update::NetworkRoutes::shared().orderedResourceURLs(github, mirror);
}

// The class adds no fields of its own, and the ordering state sits behind NetworkRoutes::shared(),
// so separately made transports consult the same routes.
std::shared_ptr<ModelTransport> programTransport() { return std::make_shared<RoutedModelTransport>(); }
#else
// The header declares these overrides in both builds, so they need bodies here too. The qualified
// base name matters: an unqualified call would dispatch back to this override and recurse without
// end.
std::vector<std::string> RoutedModelTransport::orderedModelURLs(const std::string& repo, const std::string& revision,
                                                                const std::string& remotePath,
                                                                const std::string& sha256) {
  return HttpModelTransport::orderedModelURLs(repo, revision, remotePath, sha256);
}
bool RoutedModelTransport::automaticRoute() { return HttpModelTransport::automaticRoute(); }
std::vector<std::string> RoutedModelTransport::orderBySpeed(const std::vector<std::string>& urls,
                                                            const CancelToken& cancel) {
  return HttpModelTransport::orderBySpeed(urls, cancel);
}
std::vector<std::string> RoutedModelTransport::orderedResourceURLs(const std::string& github,
                                                                   const std::string& mirror) {
  return HttpModelTransport::orderedResourceURLs(github, mirror);
}
// The base class is made directly, since in this branch the overrides would only forward to it.
std::shared_ptr<ModelTransport> programTransport() { return std::make_shared<HttpModelTransport>(); }
#endif

}  // namespace zavo::settings::models
