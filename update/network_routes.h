#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "update/update_clock.h"

namespace zavo::update {

// The five places downloads come from, in probing (and display) order.
enum class RouteEndpoint { github, cloudflare, edgeone, huggingface, hfMirror };
inline constexpr std::array<RouteEndpoint, 5> kRouteEndpoints = {
    RouteEndpoint::github, RouteEndpoint::cloudflare, RouteEndpoint::edgeone,
    RouteEndpoint::huggingface, RouteEndpoint::hfMirror};
std::string rawValue(RouteEndpoint e);
std::string displayName(RouteEndpoint e);
std::string probeURL(RouteEndpoint e);
// The endpoint's "host[:port]", as used for host swaps and shown in the section.
std::string routeHost(RouteEndpoint e);

// `auto` is spelled auto_ (a keyword here); its raw value stays "auto".
enum class ResourceRoutePreference { auto_, github, cloudflare, edgeone };
enum class ModelRoutePreference { auto_, huggingface, hfMirror, cloudflare, edgeone };
inline constexpr std::array<ResourceRoutePreference, 4> kResourceRoutePreferences = {
    ResourceRoutePreference::auto_, ResourceRoutePreference::github,
    ResourceRoutePreference::cloudflare, ResourceRoutePreference::edgeone};
inline constexpr std::array<ModelRoutePreference, 5> kModelRoutePreferences = {
    ModelRoutePreference::auto_, ModelRoutePreference::huggingface, ModelRoutePreference::hfMirror,
    ModelRoutePreference::cloudflare, ModelRoutePreference::edgeone};
std::string rawValue(ResourceRoutePreference p);
std::string rawValue(ModelRoutePreference p);
std::string title(ResourceRoutePreference p);
std::string title(ModelRoutePreference p);

struct RouteProbeStatus {
  enum class Kind { unknown, probing, reachable, unreachable };
  Kind kind = Kind::unknown;
  int64_t latencyMs = 0;  // reachable only; at least 1

  static RouteProbeStatus reachable(int64_t ms) { return {Kind::reachable, ms}; }
  static RouteProbeStatus unreachable() { return {Kind::unreachable, 0}; }
  static RouteProbeStatus probing() { return {Kind::probing, 0}; }
  bool operator==(const RouteProbeStatus&) const = default;
};

// "network_routes.json": {"modelRoute": ..., "resourceRoute": ...}, both keys required.
struct NetworkRouteConfig {
  ResourceRoutePreference resourceRoute = ResourceRoutePreference::auto_;
  ModelRoutePreference modelRoute = ModelRoutePreference::auto_;
  bool operator==(const NetworkRouteConfig&) const = default;

  static constexpr const char* fileName = "network_routes.json";
  // Nothing for text that is not a complete, valid file.
  static std::optional<NetworkRouteConfig> decode(const std::string& text);
  // The file in `dir`, or the defaults.
  static NetworkRouteConfig load(const std::filesystem::path& dir);
  std::string encode() const;
  // Atomic write; failures are dropped.
  void save(const std::filesystem::path& dir) const;
};

struct NetworkRouteSnapshot {
  NetworkRouteConfig config{};
  std::map<RouteEndpoint, RouteProbeStatus> statuses{};
  std::optional<WallTime> lastProbedAt{};
  bool isProbing = false;

  RouteProbeStatus status(RouteEndpoint e) const;
  std::vector<RouteEndpoint> orderedMirrorEndpoints(std::optional<RouteEndpoint> prefer) const;
  std::vector<RouteEndpoint> orderedResourceEndpoints() const;
  std::vector<RouteEndpoint> orderedModelEndpoints() const;
  bool prefersMirrorForResources() const;
  bool operator==(const NetworkRouteSnapshot&) const = default;
};

// The one authority on which endpoints to try, in which order. Thread-safe.
class NetworkRoutes {
 public:
  static constexpr const char* changedNotification = "Zavo.networkRoutesChanged";

  explicit NetworkRoutes(UpdateClock& clock = system_update_clock());
  ~NetworkRoutes();  // waits for a running probe run
  NetworkRoutes(const NetworkRoutes&) = delete;
  NetworkRoutes& operator=(const NetworkRoutes&) = delete;

  // The program's instance, never destroyed.
  static NetworkRoutes& shared();

  NetworkRouteSnapshot snapshot() const;
  void configure(const std::filesystem::path& userDataDir);
  void setResourceRoute(ResourceRoutePreference p);
  void setModelRoute(ModelRoutePreference p);
  // Blocking; return when the run they started or joined is over.
  void probeIfNeeded(double maxAge);
  void probeAll(double timeout);

  std::vector<std::string> orderedMirrorHosts(std::optional<RouteEndpoint> prefer) const;
  std::vector<std::string> orderedResourceURLs(const std::string& github,
                                               const std::string& mirror) const;
  std::vector<std::string> orderedModelURLs(const std::string& repo, const std::string& revision,
                                            const std::string& remotePath,
                                            const std::string& sha256) const;

  // The change notice: called on the thread that made the change, outside any lock.
  int observe(std::function<void()> observer);
  void unobserve(int id);

  // Tests: replace the probe results without probing.
  void setStatusesForTesting(const std::map<RouteEndpoint, RouteProbeStatus>& statuses);

 private:
  void runProbes(double timeout);
  RouteProbeStatus probe(RouteEndpoint e, double timeout);
  void postChanged();

  UpdateClock& clock_;
  mutable std::mutex mutex_;  // guards snapshot_, userDataDir_ and probeTask_
  NetworkRouteSnapshot snapshot_;
  std::optional<std::filesystem::path> userDataDir_{};
  std::optional<std::shared_future<void>> probeTask_{};
  std::optional<std::shared_future<void>> lastRun_{};  // the latest run, kept until destruction

  std::mutex observersMutex_{};  // guards observers_ and nextObserver_; never held with mutex_
  std::map<int, std::function<void()>> observers_;
  int nextObserver_ = 1;
};

}  // namespace zavo::update
