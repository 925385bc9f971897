/*
 * Decides in which order download endpoints are tried, from saved route preferences and the
 * results of HEAD probes. NetworkRoutes keeps both in one snapshot_ guarded by mutex_; the
 * ordering methods run on a copy of it, and the URL builders turn the resulting order into hosts
 * or full URLs. probeAll starts a background run or joins the one in progress, and runProbes
 * stores each result as it arrives. Every change ends in postChanged, called after mutex_ is
 * released so that observers can read the snapshot. configure must come first for later preference
 * changes to reach the disk.
 */
#include "update/network_routes.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <thread>

#include "platform/http/http.h"
#include "update/atomic_file.h"
#include "update/github_release_info.h"
#include "update/update_endpoints.h"

namespace zavo::update {
namespace {

namespace http = platform::http;
using Kind = RouteProbeStatus::Kind;

// Characters a path may carry as they are; everything else is percent-encoded.
std::string encode_path(const std::string& path) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // The bytes are taken as unsigned because isalnum is undefined for negative values, and c >> 4
  // below has to stay a valid index for UTF-8 bytes above 0x7F.
  for (unsigned char c : path) {
    // '/' passes through so path separators survive. '%' is encoded like the rest, so input must
    // not be encoded already: "%20" would become "%2520".
    if (std::isalnum(c) || std::string_view("-._~/!$&'()*+,;=:@").find(static_cast<char>(c)) !=
                               std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // High four bits first, then the low four: a space, 0x20, becomes hex[2] and hex[0], giving
      // "%20".
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// An endpoint that is unknown or still probing satisfies neither of these two tests, so "not
// unreachable" in the orderings below includes endpoints without a result.
bool reachable(const RouteProbeStatus& s) { return s.kind == Kind::reachable; }
bool unreachable(const RouteProbeStatus& s) { return s.kind == Kind::unreachable; }

}  // namespace

std::string rawValue(RouteEndpoint e) {
  switch (e) {
    case RouteEndpoint::github: return "github";
    case RouteEndpoint::cloudflare: return "cloudflare";
    case RouteEndpoint::edgeone: return "edgeone";
    case RouteEndpoint::huggingface: return "huggingface";
    case RouteEndpoint::hfMirror: return "hfMirror";
  }
  // Reached only by a value outside the enumerators; with no default case, compilers can warn when
  // a new endpoint is missing from the switch.
  return {};
}

std::string displayName(RouteEndpoint e) {
  switch (e) {
    case RouteEndpoint::github: return "GitHub";
    case RouteEndpoint::cloudflare: return "Cloudflare 镜像";
    case RouteEndpoint::edgeone: return "EdgeOne 镜像";
    case RouteEndpoint::huggingface: return "Hugging Face";
    case RouteEndpoint::hfMirror: return "HF-Mirror";
  }
  return {};
}

std::string probeURL(RouteEndpoint e) {
  const auto t = update_endpoints();
  switch (e) {
    // GitHub is probed at the release page, while the two mirrors are asked for their manifest and
    // the two hubs for their root page.
    case RouteEndpoint::github: return AppUpdater::latestReleasePageURL();
    case RouteEndpoint::cloudflare: return t.download + "/latest.json";
    case RouteEndpoint::edgeone: return t.mirror + "/latest.json";
    case RouteEndpoint::huggingface: return t.hub + "/";
    case RouteEndpoint::hfMirror: return t.hubMirror + "/";
  }
  return {};
}

std::string routeHost(RouteEndpoint e) {
  const auto t = update_endpoints();
  switch (e) {
    case RouteEndpoint::github: return url_authority(t.codeHostWeb);
    case RouteEndpoint::cloudflare: return url_authority(t.download);
    case RouteEndpoint::edgeone: return url_authority(t.mirror);
    case RouteEndpoint::huggingface: return url_authority(t.hub);
    case RouteEndpoint::hfMirror: return url_authority(t.hubMirror);
  }
  return {};
}

// These strings are what encode writes and decode compares against. Changing one makes existing
// config files undecodable, and load then falls back to the defaults for both routes.
std::string rawValue(ResourceRoutePreference p) {
  switch (p) {
    case ResourceRoutePreference::auto_: return "auto";
    case ResourceRoutePreference::github: return "github";
    case ResourceRoutePreference::cloudflare: return "cloudflare";
    case ResourceRoutePreference::edgeone: return "edgeone";
  }
  return {};
}

std::string rawValue(ModelRoutePreference p) {
  switch (p) {
    case ModelRoutePreference::auto_: return "auto";
    case ModelRoutePreference::huggingface: return "huggingface";
    case ModelRoutePreference::hfMirror: return "hfMirror";
    case ModelRoutePreference::cloudflare: return "cloudflare";
    case ModelRoutePreference::edgeone: return "edgeone";
  }
  return {};
}

std::string title(ResourceRoutePreference p) {
  switch (p) {
    case ResourceRoutePreference::auto_: return "自动";
    case ResourceRoutePreference::github: return "GitHub";
    case ResourceRoutePreference::cloudflare: return "Cloudflare 镜像";
    case ResourceRoutePreference::edgeone: return "EdgeOne 镜像";
  }
  return {};
}

std::string title(ModelRoutePreference p) {
  switch (p) {
    case ModelRoutePreference::auto_: return "自动";
    case ModelRoutePreference::huggingface: return "Hugging Face";
    case ModelRoutePreference::hfMirror: return "HF-Mirror";
    case ModelRoutePreference::cloudflare: return "Cloudflare 镜像";
    case ModelRoutePreference::edgeone: return "EdgeOne 镜像";
  }
  return {};
}

std::optional<NetworkRouteConfig> NetworkRouteConfig::decode(const std::string& text) {
  // The false argument turns parse errors into a discarded value instead of an exception; that
  // value is not an object, so the next line rejects it.
  const auto j = nlohmann::json::parse(text, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  auto r = j.find("resourceRoute");
  auto m = j.find("modelRoute");
  if (r == j.end() || m == j.end() || !r->is_string() || !m->is_string()) return std::nullopt;
  NetworkRouteConfig c;
  // The flags tell a matched "auto" from an unknown string, since both would leave the field at
  // its default auto_.
  bool found_r = false, found_m = false;
  for (auto p : kResourceRoutePreferences)
    if (rawValue(p) == r->get<std::string>()) c.resourceRoute = p, found_r = true;
  for (auto p : kModelRoutePreferences)
    if (rawValue(p) == m->get<std::string>()) c.modelRoute = p, found_m = true;
  // One unknown value rejects the whole file: a valid resourceRoute is not kept when modelRoute is
  // unrecognised.
  if (!found_r || !found_m) return std::nullopt;
  return c;
}

// A file that can't be read and one that fails to decode both end in the default config, so
// callers have no error to handle.
NetworkRouteConfig NetworkRouteConfig::load(const std::filesystem::path& dir) {
  auto text = read_small_file(dir / fileName, 64 * 1024);
  if (!text) return {};
  return decode(*text).value_or(NetworkRouteConfig{});
}

std::string NetworkRouteConfig::encode() const {
  nlohmann::json j{{"resourceRoute", rawValue(resourceRoute)}, {"modelRoute", rawValue(modelRoute)}};
  return j.dump(2);
}

void NetworkRouteConfig::save(const std::filesystem::path& dir) const {
  write_file_atomically(dir / fileName, encode());
}

// An endpoint without an entry reads as unknown with latency 0, so a snapshot with an empty map
// still gives a usable order.
RouteProbeStatus NetworkRouteSnapshot::status(RouteEndpoint e) const {
  auto it = statuses.find(e);
  return it == statuses.end() ? RouteProbeStatus{} : it->second;
}

// An explicit mirror in prefer overrides the configured route. With no prefer the configured
// mirror leads, and otherwise the probe results decide. A prefer that is not a mirror, such as
// github, skips the configured route and goes straight to the probe results.
std::vector<RouteEndpoint> NetworkRouteSnapshot::orderedMirrorEndpoints(
    std::optional<RouteEndpoint> prefer) const {
  using E = RouteEndpoint;
  const std::vector<E> cf_first{E::cloudflare, E::edgeone}, eo_first{E::edgeone, E::cloudflare};
  if (prefer == E::cloudflare) return cf_first;
  if (prefer == E::edgeone) return eo_first;
  if (!prefer) {
    if (config.resourceRoute == ResourceRoutePreference::cloudflare) return cf_first;
    if (config.resourceRoute == ResourceRoutePreference::edgeone) return eo_first;
  }
  const auto eo = status(E::edgeone), cf = status(E::cloudflare);
  // EdgeOne leads only if it is reachable and Cloudflare is either down or more than 40 ms slower.
  // With EdgeOne at 50 ms, Cloudflare at 100 loses (90 < 100) but at 90 keeps its place (90 < 90
  // is false). The margin keeps small latency differences from flipping the order, and a
  // Cloudflare without a result stays first.
  if (reachable(eo) &&
      (unreachable(cf) || (reachable(cf) && eo.latencyMs + 40 < cf.latencyMs)))
    return eo_first;
  return cf_first;
}

std::vector<RouteEndpoint> NetworkRouteSnapshot::orderedResourceEndpoints() const {
  using E = RouteEndpoint;
  // m holds exactly the two mirrors, which is why m[0] and m[1] can be read below without a size
  // check.
  const auto m = orderedMirrorEndpoints(std::nullopt);
  auto join = [](std::vector<E> a, const std::vector<E>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  switch (config.resourceRoute) {
    case ResourceRoutePreference::cloudflare: return {E::cloudflare, E::edgeone, E::github};
    case ResourceRoutePreference::edgeone: return {E::edgeone, E::cloudflare, E::github};
    case ResourceRoutePreference::github: return join({E::github}, m);
    case ResourceRoutePreference::auto_: {
      // GitHub is moved to the end only when it failed its probe and at least one mirror answered.
      // While a run is resetting statuses to probing, GitHub is therefore first again.
      const bool mirror_up = reachable(status(m[0])) || reachable(status(m[1]));
      if (unreachable(status(E::github)) && mirror_up) return join(m, {E::github});
      return join({E::github}, m);
    }
  }
  return join({E::github}, m);
}

// Every branch returns the same four endpoints in a different order, so a failed probe moves an
// endpoint back but does not remove it as a fallback.
std::vector<RouteEndpoint> NetworkRouteSnapshot::orderedModelEndpoints() const {
  using E = RouteEndpoint;
  const auto m = orderedMirrorEndpoints(std::nullopt);
  auto cat = [](std::initializer_list<std::vector<E>> parts) {
    std::vector<E> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  const bool hf_down = unreachable(status(E::huggingface));
  const bool hfm_down = unreachable(status(E::hfMirror));
  switch (config.modelRoute) {
    case ModelRoutePreference::huggingface: return cat({{E::huggingface, E::hfMirror}, m});
    case ModelRoutePreference::hfMirror: return cat({{E::hfMirror}, m, {E::huggingface}});
    case ModelRoutePreference::cloudflare:
      return {E::cloudflare, E::edgeone, E::hfMirror, E::huggingface};
    case ModelRoutePreference::edgeone:
      return {E::edgeone, E::cloudflare, E::hfMirror, E::huggingface};
    case ModelRoutePreference::auto_:
      // For auto, only a failed probe counts as down. Before the first run neither hub is down,
      // which gives huggingface, hfMirror and then the mirrors.
      if (!hf_down && !hfm_down) return cat({{E::huggingface, E::hfMirror}, m});
      if (hf_down && !hfm_down) return cat({{E::hfMirror}, m, {E::huggingface}});
      if (!hf_down && hfm_down) return cat({{E::huggingface}, m, {E::hfMirror}});
      // Both hubs are down here. The mirrors lead if one of them has answered; otherwise nothing
      // is known to work and hfMirror is tried first.
      if (reachable(status(m[0])) || reachable(status(m[1])))
        return cat({m, {E::hfMirror, E::huggingface}});
      return cat({{E::hfMirror}, m, {E::huggingface}});
  }
  return cat({{E::huggingface, E::hfMirror}, m});
}

bool NetworkRouteSnapshot::prefersMirrorForResources() const {
  const auto order = orderedResourceEndpoints();
  return !order.empty() && order.front() != RouteEndpoint::github;
}

NetworkRoutes::NetworkRoutes(UpdateClock& clock) : clock_(clock) {
  for (auto e : kRouteEndpoints) snapshot_.statuses[e] = RouteProbeStatus{};
}

// lastRun_ is used because runProbes clears probeTask_ before its last postChanged, when the
// thread still uses this object. The wait happens outside mutex_, which the run needs in order to
// finish.
NetworkRoutes::~NetworkRoutes() {
  std::optional<std::shared_future<void>> running;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    running = lastRun_;
  }
  if (running) running->wait();
}

NetworkRoutes& NetworkRoutes::shared() {
  // Lives as long as the program: a probe thread may still run while statics are destroyed.
  static NetworkRoutes* routes = new NetworkRoutes();
  return *routes;
}

NetworkRouteSnapshot NetworkRoutes::snapshot() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return snapshot_;
}

// The file is read before taking mutex_, so disk access doesn't hold up snapshot readers. Loaded
// preferences replace any set earlier; probe results are kept.
void NetworkRoutes::configure(const std::filesystem::path& userDataDir) {
  const auto config = NetworkRouteConfig::load(userDataDir);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    userDataDir_ = userDataDir;
    snapshot_.config = config;
  }
  postChanged();
}

void NetworkRoutes::setResourceRoute(ResourceRoutePreference p) {
  std::optional<std::filesystem::path> dir;
  NetworkRouteConfig config;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    snapshot_.config.resourceRoute = p;
    dir = userDataDir_;
    config = snapshot_.config;
  }
  // Before configure there is no directory and the choice lives in memory only. The copy taken
  // under the lock carries both routes, so saving one keeps the other.
  if (dir) config.save(*dir);
  postChanged();
}

void NetworkRoutes::setModelRoute(ModelRoutePreference p) {
  std::optional<std::filesystem::path> dir;
  NetworkRouteConfig config;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    snapshot_.config.modelRoute = p;
    dir = userDataDir_;
    config = snapshot_.config;
  }
  if (dir) config.save(*dir);
  postChanged();
}

// Blocks until the run is over. A caller that joins a running probe gets that run's timeout, and
// its own argument has no effect.
void NetworkRoutes::probeAll(double timeout) {
  std::shared_future<void> task;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (probeTask_) {
      task = *probeTask_;
    } else {
      snapshot_.isProbing = true;
      // Old results are wiped at the start, so orderings asked for during the run rely only on
      // answers from this run.
      for (auto e : kRouteEndpoints) snapshot_.statuses[e] = RouteProbeStatus::probing();
      auto done = std::make_shared<std::promise<void>>();
      task = done->get_future().share();
      probeTask_ = task;
      lastRun_ = task;
      // The thread is detached, so the promise is its only completion signal; the lambda shares
      // ownership of it so that it outlives this call.
      std::thread([this, timeout, done] {
        runProbes(timeout);
        done->set_value();  // last touch of the run; the destructor waits for it
      }).detach();
    }
  }
  postChanged();
  task.wait();
}

void NetworkRoutes::probeIfNeeded(double maxAge) {
  std::optional<std::shared_future<void>> running;
  bool needed = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    running = probeTask_;
    if (!running) {
      // A run is due when none has finished or the last one is at least maxAge seconds old: with
      // maxAge 600, an age of exactly 600 probes again.
      needed = !snapshot_.lastProbedAt ||
               std::chrono::duration<double>(clock_.wall() - *snapshot_.lastProbedAt).count() >=
                   maxAge;
    }
  }
  if (running) return running->wait();
  // mutex_ must be free here because probeAll locks it again. If another caller starts a run in
  // between, probeAll joins it.
  if (needed) probeAll(3.5);
}

// Each endpoint has its own thread, so a run lasts about as long as its slowest probe instead of
// the sum of all five.
void NetworkRoutes::runProbes(double timeout) {
  std::vector<std::thread> probes;
  for (auto e : kRouteEndpoints) {
    probes.emplace_back([this, e, timeout] {
      const auto result = probe(e, timeout);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        snapshot_.statuses[e] = result;
      }
      // Observers run on the probe thread here. One that waited for this run to end would block
      // the join below, and with it the whole run.
      postChanged();
    });
  }
  for (auto& t : probes) t.join();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The flag, the time and probeTask_ change under one lock, so no reader sees a finished run
    // that new callers would still try to join.
    snapshot_.isProbing = false;
    snapshot_.lastProbedAt = clock_.wall();
    probeTask_.reset();
  }
  postChanged();
}

RouteProbeStatus NetworkRoutes::probe(RouteEndpoint e, double timeout) {
  http::Request req;
  req.url = probeURL(e);
  req.method = "HEAD";
  // Any status from 200 to 399 counts as reachable. With redirects off, a 302 is itself the
  // answer, and the latency covers this host alone.
  req.follow_redirects = false;
  req.idle_timeout = timeout;
  req.total_timeout = timeout;
  req.headers = {{"User-Agent", AppUpdater::userAgent()}};
  const double t0 = clock_.now();
  const auto result = http::fetch(req);
  if (!result.ok()) return RouteProbeStatus::unreachable();
  const long status = result.response.status;
  if (status < 200 || status > 399) return RouteProbeStatus::unreachable();
  const double t1 = clock_.now();
  // Rounded to whole milliseconds with a floor of 1: 0.0837 s gives 84, and 0.0003 s rounds to 0
  // but is reported as 1.
  const int64_t ms = static_cast<int64_t>(std::llround((t1 - t0) * 1000));
  return RouteProbeStatus::reachable(std::max<int64_t>(1, ms));
}

std::vector<std::string> NetworkRoutes::orderedMirrorHosts(
    std::optional<RouteEndpoint> prefer) const {
  std::vector<std::string> hosts;
  for (auto e : snapshot().orderedMirrorEndpoints(prefer)) hosts.push_back(routeHost(e));
  return hosts;
}

std::vector<std::string> NetworkRoutes::orderedResourceURLs(const std::string& github,
                                                            const std::string& mirror) const {
  std::vector<std::string> urls;
  for (auto e : snapshot().orderedResourceEndpoints()) {
    if (e == RouteEndpoint::github) {
      urls.push_back(github);
    } else if (e == RouteEndpoint::cloudflare || e == RouteEndpoint::edgeone) {
      // Both mirrors share the path of the mirror URL and differ only in authority. An empty
      // result from the swap is left out, so the list can be shorter than the order.
      std::string url = replace_authority(mirror, routeHost(e));
      if (!url.empty()) urls.push_back(url);
    }
  }
  return urls;
}

std::vector<std::string> NetworkRoutes::orderedModelURLs(const std::string& repo,
                                                         const std::string& revision,
                                                         const std::string& remotePath,
                                                         const std::string& sha256) const {
  const auto snap = snapshot();
  const auto table = update_endpoints();
  // Mirrors address a model file by its lower-cased SHA-256, while the hubs use repo, revision and
  // path. Each loop step below picks the matching form.
  const std::string blob = ReleaseMirror::base() + "blob/" + ascii_lower(sha256);
  const std::string hub_path = encode_path(repo + "/resolve/" + revision + "/" + remotePath);
  std::vector<std::string> urls;
  for (auto e : snap.orderedModelEndpoints()) {
    switch (e) {
      case RouteEndpoint::huggingface: urls.push_back(table.hub + "/" + hub_path); break;
      case RouteEndpoint::hfMirror: urls.push_back(table.hubMirror + "/" + hub_path); break;
      case RouteEndpoint::cloudflare:
      case RouteEndpoint::edgeone: {
        std::string url = replace_authority(blob, routeHost(e));
        if (!url.empty()) urls.push_back(url);
        break;
      }
      case RouteEndpoint::github: break;
    }
  }
  return urls;
}

int NetworkRoutes::observe(std::function<void()> observer) {
  std::lock_guard<std::mutex> lock(observersMutex_);
  const int id = nextObserver_++;
  // Ids count upward and are not reused, so a late unobserve with an old id can't remove a newer
  // observer.
  observers_[id] = std::move(observer);
  return id;
}

void NetworkRoutes::unobserve(int id) {
  std::lock_guard<std::mutex> lock(observersMutex_);
  observers_.erase(id);
}

void NetworkRoutes::setStatusesForTesting(
    const std::map<RouteEndpoint, RouteProbeStatus>& statuses) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Merges into the current statuses: endpoints absent from the argument keep what they had.
    for (const auto& [e, s] : statuses) snapshot_.statuses[e] = s;
  }
  postChanged();
}

void NetworkRoutes::postChanged() {
  std::vector<std::function<void()>> observers;
  {
    std::lock_guard<std::mutex> lock(observersMutex_);
    // The callbacks are copied and then run without the lock, so an observer may call observe or
    // unobserve itself. One removed during a round can still receive that round's call.
    for (const auto& [id, o] : observers_) observers.push_back(o);
  }
  for (auto& o : observers) o();
}

}  // namespace zavo::update
