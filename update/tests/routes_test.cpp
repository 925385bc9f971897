/*
 * Pins the order in which download endpoints are tried, first on plain snapshots and then through
 * NetworkRoutes with its file, its observers and its probes. The ordering tests need no server:
 * they fill a snapshot with preferences and statuses and compare the resulting endpoint lists. The
 * URL and probe tests put up EndpointServers first, since that installs loopback addresses as the
 * endpoint table and resets the shared instance. The file tests work in a TempDir and check both
 * the decoded values and the exact bytes on disk. Time matters to the probe tests, so one of them
 * drives a ManualClock and another overlaps two callers with a delayed answer.
 */
#include "update/network_routes.h"

#include <gtest/gtest.h>

#include <atomic>

#include "update/tests/update_test_support.h"

namespace zavo::update {
namespace {

using E = RouteEndpoint;
using testing::EndpointServers;
using testing::ManualClock;
using testing::TempDir;
using S = RouteProbeStatus;

// Builds a snapshot without any NetworkRoutes object, so the ordering rules run on known input
// with no file, thread or server involved.
NetworkRouteSnapshot snap(ResourceRoutePreference r, ModelRoutePreference m,
                          std::map<E, S> statuses = {}) {
  NetworkRouteSnapshot s;
  s.config = {r, m};
  // Every endpoint gets a default status before the given ones are laid over it, so a row names
  // just the endpoints it cares about and the rest count as not yet probed.
  for (auto e : kRouteEndpoints) s.statuses[e] = S{};
  for (auto& [e, st] : statuses) s.statuses[e] = st;
  return s;
}

// With no probe result and both preferences automatic, the origins lead and cloudflare comes
// before edgeone. This is the baseline that the rows further down deviate from.
TEST(NetworkRoutes, FirstStartOrdersOriginsFirst) {
  const auto s = snap(ResourceRoutePreference::auto_, ModelRoutePreference::auto_);
  EXPECT_EQ(s.orderedResourceEndpoints(), (std::vector<E>{E::github, E::cloudflare, E::edgeone}));
  EXPECT_EQ(s.orderedModelEndpoints(),
            (std::vector<E>{E::huggingface, E::hfMirror, E::cloudflare, E::edgeone}));
  EXPECT_FALSE(s.prefersMirrorForResources());
}

TEST(NetworkRoutes, MirrorPairOrder) {
  struct Row {
    const char* name;
    std::map<E, S> statuses;
    std::vector<E> order;
  };
  const std::vector<E> cf{E::cloudflare, E::edgeone}, eo{E::edgeone, E::cloudflare};
  // Cloudflare leads unless edgeone is known to be better. 120 against 80 is a gap of exactly 40
  // and keeps cloudflare first, while 120 against 79 is 41 and swaps the pair. An unreachable
  // cloudflare gives way just to an edgeone that has answered, and a cloudflare still being probed
  // keeps its place even against 1 ms.
  const Row rows[] = {
      {"40 ms is not more than 40", {{E::cloudflare, S::reachable(120)}, {E::edgeone, S::reachable(80)}}, cf},
      {"41 ms is", {{E::cloudflare, S::reachable(120)}, {E::edgeone, S::reachable(79)}}, eo},
      {"cloudflare down, edgeone unknown", {{E::cloudflare, S::unreachable()}}, cf},
      {"cloudflare down, edgeone up", {{E::cloudflare, S::unreachable()}, {E::edgeone, S::reachable(500)}}, eo},
      {"probing", {{E::cloudflare, S::probing()}, {E::edgeone, S::reachable(1)}}, cf},
  };
  for (const auto& row : rows) {
    auto s = snap(ResourceRoutePreference::auto_, ModelRoutePreference::auto_, row.statuses);
    EXPECT_EQ(s.orderedMirrorEndpoints(std::nullopt), row.order) << row.name;
    // An explicit preference and a mirror resource route win over the statuses.
    EXPECT_EQ(s.orderedMirrorEndpoints(E::edgeone), eo) << row.name;
    EXPECT_EQ(s.orderedMirrorEndpoints(E::cloudflare), cf) << row.name;
    // Changed after the checks above, because those need the automatic route for the statuses to
    // decide.
    s.config.resourceRoute = ResourceRoutePreference::edgeone;
    EXPECT_EQ(s.orderedMirrorEndpoints(std::nullopt), eo) << row.name;
    // Github is not a mirror, so passing it as the preference brings the status order back even
    // though the configured route is still edgeone: an argument replaces the configured route
    // instead of being combined with it.
    EXPECT_EQ(s.orderedMirrorEndpoints(E::github), row.order) << row.name;
  }
}

TEST(NetworkRoutes, ResourceAndModelOrders) {
  using R = ResourceRoutePreference;
  using M = ModelRoutePreference;
  struct Row {
    const char* name;
    R r;
    M m;
    std::map<E, S> statuses;
    std::vector<E> resources, models;
  };
  // A chosen endpoint goes first whatever its status, as "hub chosen" shows with an unreachable
  // huggingface. In automatic mode an origin that is down moves to the back only if something else
  // may do better: github stays first when both mirrors are down too, but drops behind them once
  // cloudflare answers. For models, one dead hub goes last and the other leads. With both dead,
  // the mirrors lead if one has answered, otherwise hfMirror does.
  const Row rows[] = {
      {"github down, mirrors down: origin stays first", R::auto_, M::auto_,
       {{E::github, S::unreachable()}, {E::cloudflare, S::unreachable()}, {E::edgeone, S::unreachable()}},
       {E::github, E::cloudflare, E::edgeone},
       {E::huggingface, E::hfMirror, E::cloudflare, E::edgeone}},
      {"github down, cloudflare up", R::auto_, M::auto_,
       {{E::github, S::unreachable()}, {E::cloudflare, S::reachable(30)}},
       {E::cloudflare, E::edgeone, E::github},
       {E::huggingface, E::hfMirror, E::cloudflare, E::edgeone}},
      {"resource edgeone, healthy hubs", R::edgeone, M::auto_, {},
       {E::edgeone, E::cloudflare, E::github},
       {E::huggingface, E::hfMirror, E::edgeone, E::cloudflare}},
      {"github chosen", R::github, M::hfMirror, {{E::edgeone, S::reachable(1)}, {E::cloudflare, S::unreachable()}},
       {E::github, E::edgeone, E::cloudflare},
       {E::hfMirror, E::edgeone, E::cloudflare, E::huggingface}},
      {"cloudflare chosen for both", R::cloudflare, M::cloudflare, {{E::github, S::reachable(1)}},
       {E::cloudflare, E::edgeone, E::github},
       {E::cloudflare, E::edgeone, E::hfMirror, E::huggingface}},
      {"hub down", R::auto_, M::auto_, {{E::huggingface, S::unreachable()}},
       {E::github, E::cloudflare, E::edgeone},
       {E::hfMirror, E::cloudflare, E::edgeone, E::huggingface}},
      {"hub mirror down", R::auto_, M::auto_, {{E::hfMirror, S::unreachable()}},
       {E::github, E::cloudflare, E::edgeone},
       {E::huggingface, E::cloudflare, E::edgeone, E::hfMirror}},
      {"both hubs down, a mirror up", R::auto_, M::auto_,
       {{E::huggingface, S::unreachable()}, {E::hfMirror, S::unreachable()}, {E::edgeone, S::reachable(5)}},
       {E::github, E::cloudflare, E::edgeone},
       {E::cloudflare, E::edgeone, E::hfMirror, E::huggingface}},
      {"everything down", R::auto_, M::auto_,
       {{E::huggingface, S::unreachable()}, {E::hfMirror, S::unreachable()}},
       {E::github, E::cloudflare, E::edgeone},
       {E::hfMirror, E::cloudflare, E::edgeone, E::huggingface}},
      {"hub chosen", R::auto_, M::huggingface, {{E::huggingface, S::unreachable()}},
       {E::github, E::cloudflare, E::edgeone},
       {E::huggingface, E::hfMirror, E::cloudflare, E::edgeone}},
  };
  for (const auto& row : rows) {
    const auto s = snap(row.r, row.m, row.statuses);
    EXPECT_EQ(s.orderedResourceEndpoints(), row.resources) << row.name;
    EXPECT_EQ(s.orderedModelEndpoints(), row.models) << row.name;
    // The expected flag is derived from the row's own list, so the flag and the resource order
    // cannot drift apart: it is true exactly when github is not in front.
    EXPECT_EQ(s.prefersMirrorForResources(), row.resources.front() != E::github) << row.name;
  }
}

TEST(NetworkRoutes, PreferencesFileIsReadWholeOrNotAtAll) {
  struct Row {
    std::string text;
    std::optional<NetworkRouteConfig> config;
  };
  using R = ResourceRoutePreference;
  using M = ModelRoutePreference;
  // Unknown keys are ignored, but both routes must be present, be strings and match a value name
  // exactly, including case. "github" is a resource route and no model route, so that row fails as
  // a whole.
  const Row rows[] = {
      {R"({"resourceRoute":"edgeone","modelRoute":"hfMirror","extra":1})", NetworkRouteConfig{R::edgeone, M::hfMirror}},
      {R"({"resourceRoute":"edgeone"})", std::nullopt},
      {R"({"resourceRoute":"edgeone","modelRoute":"github"})", std::nullopt},
      {R"({"resourceRoute":"EdgeOne","modelRoute":"auto"})", std::nullopt},
      {R"({"resourceRoute":1,"modelRoute":"auto"})", std::nullopt},
      {"[]", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& row : rows) EXPECT_EQ(NetworkRouteConfig::decode(row.text), row.config) << row.text;

  TempDir dir;
  // The resource route in this file is valid, yet loading gives plain defaults, not edgeone with
  // an automatic model route.
  testing::write_file(dir.path / "network_routes.json", R"({"resourceRoute":"edgeone"})");
  EXPECT_EQ(NetworkRouteConfig::load(dir.path), NetworkRouteConfig{});
  // The bad file is neither removed nor rewritten by loading.
  EXPECT_EQ(testing::read_file(dir.path / "network_routes.json"), R"({"resourceRoute":"edgeone"})");

  // The folder "new" does not exist yet, so saving has to create it.
  NetworkRouteConfig{R::cloudflare, M::auto_}.save(dir.path / "new");
  const std::string saved = testing::read_file(dir.path / "new" / "network_routes.json");
  // Compared byte for byte: keys in alphabetical order, two spaces of indent and no newline at the
  // end.
  EXPECT_EQ(saved, "{\n  \"modelRoute\": \"auto\",\n  \"resourceRoute\": \"cloudflare\"\n}");
  EXPECT_FALSE(std::filesystem::exists(dir.path / "new" / "network_routes.json.tmp"));
}

TEST(NetworkRoutes, SettersSaveAndAlwaysNotify) {
  TempDir dir;
  NetworkRoutes routes;
  std::atomic<int> notices{0};
  routes.observe([&] { ++notices; });
  routes.setResourceRoute(ResourceRoutePreference::github);  // no folder yet: memory only
  EXPECT_EQ(notices.load(), 1);
  EXPECT_EQ(routes.snapshot().config.resourceRoute, ResourceRoutePreference::github);
  routes.configure(dir.path);  // nothing on disk: defaults
  // The github choice made before there was a folder is gone: configure replaces what is in memory
  // with what the folder holds, here nothing.
  EXPECT_EQ(routes.snapshot().config, NetworkRouteConfig{});
  routes.setModelRoute(ModelRoutePreference::edgeone);
  // One notice came from the first setter, so configure and setModelRoute must account for the
  // other two.
  EXPECT_EQ(notices.load(), 3);
  EXPECT_EQ(NetworkRouteConfig::load(dir.path).modelRoute, ModelRoutePreference::edgeone);
}

TEST(NetworkRoutes, UrlsFollowTheOrder) {
  EndpointServers servers;
  // The shared instance outlives each test, so servers has to be constructed before the orders are
  // read: its constructor clears routes and statuses left by earlier tests.
  NetworkRoutes& routes = NetworkRoutes::shared();
  const std::string gh = servers.table.codeHostWeb + "/tovakri/zavo/raw/dict.zip";
  const std::string blob = servers.table.download + "/blob/abc?x=1";
  // The caller passes the origin and the download address. The third URL is the second with its
  // base swapped for the mirror's, path and query kept.
  EXPECT_EQ(routes.orderedResourceURLs(gh, blob),
            (std::vector<std::string>{gh, blob, servers.table.mirror + "/blob/abc?x=1"}));

  const std::string digest(64, 'A');
  // The hubs get a path in which the space becomes %20 and the slash in the file name stays a
  // separator. The other two are addressed by digest, lower-cased from 64 'A' to 64 'a'.
  const auto models = routes.orderedModelURLs("Acme/Tiny", "main", "q4/My Model.gguf", digest);
  ASSERT_EQ(models.size(), 4u);
  EXPECT_EQ(models[0], servers.table.hub + "/Acme/Tiny/resolve/main/q4/My%20Model.gguf");
  EXPECT_EQ(models[1], servers.table.hubMirror + "/Acme/Tiny/resolve/main/q4/My%20Model.gguf");
  EXPECT_EQ(models[2], servers.table.download + "/blob/" + std::string(64, 'a'));
  EXPECT_EQ(models[3], servers.table.mirror + "/blob/" + std::string(64, 'a'));
}

TEST(NetworkRoutes, ProbesClassifyAnswersAndPostSevenNotices) {
  EndpointServers servers;
  // The five servers cover the kinds of answer: a redirect, a 404, a plain success, a 503 and a
  // connection that never answers.
  servers.web.serve("/tovakri/zavo/releases/latest", "",
                    {.status = 302, .headers = {{"Location", "/tovakri/zavo/releases/tag/linux-v1.0.0"}}});
  servers.download.serve("/latest.json", "", {.status = 404});
  servers.mirror.serve("/latest.json", "{}");
  servers.hub.serve("/", "", {.status = 503});
  servers.hubMirror.serve("/", "", {.hang = true});

  ManualClock clock;
  // A separate instance on a manual clock, so the age of the last run changes just when the test
  // advances it.
  NetworkRoutes routes(clock);
  std::atomic<int> notices{0};
  routes.observe([&] { ++notices; });
  routes.probeAll(0.5);
  const auto s = routes.snapshot();
  // The run has finished when probeAll returns, so this is an exact count for one full run and
  // changes if a step gains or loses a notice.
  EXPECT_EQ(notices.load(), 7);
  EXPECT_FALSE(s.isProbing);
  ASSERT_TRUE(s.lastProbedAt);
  EXPECT_EQ(s.status(E::github), S::reachable(1));  // a refused redirect is an answer
  EXPECT_EQ(s.status(E::cloudflare), S::unreachable());
  EXPECT_EQ(s.status(E::edgeone), S::reachable(1));
  EXPECT_EQ(s.status(E::huggingface), S::unreachable());
  EXPECT_EQ(s.status(E::hfMirror), S::unreachable());
  EXPECT_EQ(servers.web.count("HEAD", "/tovakri/zavo/releases/latest"), 1);
  EXPECT_EQ(servers.web.requests()[0].header("User-Agent").value_or("").rfind("Zavo-Linux/", 0), 0u);
  // The redirect's target is never requested, which shows that the 302 itself was taken as the
  // answer.
  EXPECT_EQ(servers.web.count("/tovakri/zavo/releases/tag/linux-v1.0.0"), 0);

  // Within ten minutes no second run; at ten minutes one.
  routes.probeIfNeeded(600);
  clock.advance(599);
  routes.probeIfNeeded(600);
  // A run asks the mirror for this file once, so its request count stands for the number of runs.
  EXPECT_EQ(servers.mirror.count("/latest.json"), 1);
  clock.advance(1);
  routes.probeIfNeeded(600);
  EXPECT_EQ(servers.mirror.count("/latest.json"), 2);
}

TEST(NetworkRoutes, ConcurrentCallersShareOneRun) {
  EndpointServers servers;
  // The delay holds the run open long enough for this thread to see it in progress and call in
  // while it lasts.
  servers.mirror.serve("/latest.json", "{}", {.delay_ms = 300});
  NetworkRoutes routes;
  std::thread a([&] { routes.probeAll(2); });
  // Statuses read "probing" while the run lasts, so automatic orders fall back to the origin.
  while (!routes.snapshot().isProbing) std::this_thread::yield();
  EXPECT_EQ(routes.snapshot().orderedResourceEndpoints().front(), E::github);
  routes.probeIfNeeded(600);  // joins
  a.join();
  // Read after the join, when both callers are done. A second run would have made this 2.
  EXPECT_EQ(servers.mirror.count("/latest.json"), 1);
}

}  // namespace
}  // namespace zavo::update
