/*
 * Runs the HTTP client against real sockets and checks its answers, error kinds and time limits.
 * The networked tests build their own LoopbackServer, so routes and request log start empty, and
 * they read that log afterwards to prove which requests were sent or held back. The URL and
 * redirect helpers are tested as plain functions without a server. The time-out scale is set
 * outside any request, so the test that changes it must put it back.
 */
#include "platform/http/http.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/http/testing/loopback_server.h"

namespace http = zavo::platform::http;
using zavo::testing::LoopbackServer;
using zavo::testing::Reply;

namespace {

TEST(Http, GetAndHeadAnswerWithStatusHeadersAndBody) {
  LoopbackServer server;
  // The body is 7 bytes long, the length both GET and HEAD must report below.
  server.serve("/a.json", "{\"v\":1}", {.headers = {{"X-Kind", "small"}}});
  auto get = http::fetch({.url = server.url("/a.json"),
                          .headers = {{"User-Agent", "Zavo-Linux/1.0.0"}}});
  ASSERT_TRUE(get.ok()) << get.error->what();
  EXPECT_EQ(get.response.status, 200);
  EXPECT_EQ(get.body, "{\"v\":1}");
  EXPECT_EQ(get.response.header("x-kind").value_or(""), "small");
  EXPECT_EQ(get.response.expected_content_length(), 7);

  // The answer announces 7 bytes that never follow; the client must finish without waiting for
  // them.
  auto head = http::fetch({.url = server.url("/a.json"), .method = "HEAD"});
  ASSERT_TRUE(head.ok());
  EXPECT_EQ(head.response.status, 200);
  EXPECT_EQ(head.body, "");
  EXPECT_EQ(head.response.expected_content_length(), 7);

  auto missing = http::fetch({.url = server.url("/nothing")});
  ASSERT_TRUE(missing.ok());  // a 404 is an answer, not a transport failure
  EXPECT_EQ(missing.response.status, 404);

  auto log = server.requests();
  // The requests ran one after another, so the log order is fixed: GET, HEAD, then the missing
  // path. The assertion guards the indexing below.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].header("user-agent").value_or(""), "Zavo-Linux/1.0.0");
  EXPECT_EQ(log[1].method, "HEAD");
  // The path alone would count 2, as the HEAD went to the same one.
  EXPECT_EQ(server.count("GET", "/a.json"), 1);
}

TEST(Http, RedirectsAreFollowedOrRefusedPerRequest) {
  LoopbackServer server;
  server.serve("/final", "done");
  // The Location is relative, so the client has to resolve it against the request's own address.
  server.serve("/moved", "", {.status = 302, .headers = {{"Location", "/final"}}});

  auto followed = http::fetch({.url = server.url("/moved")});
  ASSERT_TRUE(followed.ok());
  EXPECT_EQ(followed.response.status, 200);
  EXPECT_EQ(followed.body, "done");
  EXPECT_EQ(followed.response.url, server.url("/final"));

  auto refused = http::fetch({.url = server.url("/moved"), .follow_redirects = false});
  ASSERT_TRUE(refused.ok());
  EXPECT_EQ(refused.response.status, 302);
  EXPECT_EQ(refused.response.header("Location").value_or(""), "/final");
  // Still the one request from the followed case, which shows that the 302 was returned without
  // visiting its target.
  EXPECT_EQ(server.count("/final"), 1);

  // A redirect that would leave https (here: any http target) is refused outright.
  auto https_only = http::fetch({.url = server.url("/moved"), .https_only_redirects = true});
  ASSERT_FALSE(https_only.ok());
  EXPECT_EQ(https_only.error->code, http::ErrorCode::unsupported_url);
  EXPECT_STREQ(https_only.error->what(), "服务器转向了不允许的网址。");
  // The count has not moved, so the refusal came before anything was sent to the target.
  EXPECT_EQ(server.count("/final"), 1);

  // The path redirects to itself and never gives a final answer, so only the client's redirect
  // limit can end the request.
  server.serve("/loop", "", {.status = 301, .headers = {{"Location", "/loop"}}});
  auto looping = http::fetch({.url = server.url("/loop")});
  ASSERT_FALSE(looping.ok());
  EXPECT_EQ(looping.error->code, http::ErrorCode::too_many_redirects);
  EXPECT_STREQ(looping.error->what(), "重定向次数过多。");
}

TEST(Http, IdleAndTotalTimeouts) {
  LoopbackServer server;
  // The 3 s delay far exceeds the 0.2 s idle limit below. The test does not have to sit it out,
  // since destroying the server interrupts the wait.
  server.serve("/late", "x", {.delay_ms = 3000});
  auto idle = http::fetch({.url = server.url("/late"), .idle_timeout = 0.2});
  ASSERT_FALSE(idle.ok());
  EXPECT_EQ(idle.error->code, http::ErrorCode::timed_out);

  // Bytes keep moving, so the idle limit never fires; the total one does.
  server.serve("/trickle", std::string(200, 'a'), {.chunk_delay_ms = 50, .chunk_bytes = 1});
  // The whole body would take about 10 s at one byte per 50 ms, so 0.4 s passes after only a few
  // bytes. The 2 s idle limit also sets the low-speed window, which therefore cannot end the
  // request first.
  auto total = http::fetch({.url = server.url("/trickle"), .idle_timeout = 2, .total_timeout = 0.4});
  ASSERT_FALSE(total.ok());
  EXPECT_EQ(total.error->code, http::ErrorCode::timed_out);
  // The headers had arrived before the deadline, and the result keeps them next to the error.
  EXPECT_EQ(total.response.status, 200);
}

TEST(Http, SlowServersEnd) {
  LoopbackServer server;
  // A byte every 20 ms keeps the idle clock alive but stays below the low-speed floor.
  server.serve("/drip", std::string(2000, 'a'), {.chunk_delay_ms = 20, .chunk_bytes = 1});
  // One byte per 20 ms is about 50 bytes a second, against the default floor of 512, averaged here
  // over 0.3 s windows.
  auto drip = http::fetch({.url = server.url("/drip"), .idle_timeout = 0.3});
  ASSERT_FALSE(drip.ok());
  EXPECT_EQ(drip.error->code, http::ErrorCode::timed_out);
  // Fast enough for the floor, but a body limit brings a deadline scaled to it (here shortened).
  server.serve("/steady", std::string(1 << 20, 'a'), {.chunk_delay_ms = 5, .chunk_bytes = 1024});
  // A 1 MiB limit gives a deadline of 120 + 32 = 152 s, scaled to about 0.3 s. The idle limit of
  // 500 s shrinks to 1 s and the floor is off, so the deadline is what fires. The body needs over
  // 5 s: 1024 pieces, 5 ms apart.
  http::scale_timeouts_for_testing(0.002);
  auto steady = http::fetch({.url = server.url("/steady"), .idle_timeout = 500, .low_speed_bytes_per_second = 0,
                             .max_body_bytes = 1 << 20});
  // Restored before the assertions, because a failing ASSERT returns from the test and would leave
  // the scale in force for later ones.
  http::scale_timeouts_for_testing(1);
  ASSERT_FALSE(steady.ok());
  EXPECT_EQ(steady.error->code, http::ErrorCode::timed_out);
  // 327680 bytes at 32 KiB/s take 10 s, on top of the fixed 120.
  EXPECT_DOUBLE_EQ(http::deadline_for(32 * 1024 * 10), 130);

  // Header lines at 10 KB a second, far above the floor, that never end: they are no progress,
  // so the idle clock ends the request (before, only libcurl's header cap did, after 30 s).
  server.serve("/headers", "", {.chunk_delay_ms = 10, .chunk_bytes = 100, .header_drip = true});
  // The two methods have different default total limits: a HEAD gets its idle time-out, while a
  // GET without a body maximum gets none and so depends on the idle clock alone.
  for (const char* method : {"HEAD", "GET"}) {
    const auto started = std::chrono::steady_clock::now();
    auto dripping = http::fetch({.url = server.url("/headers"), .method = method, .idle_timeout = 0.3});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ASSERT_FALSE(dripping.ok()) << method;
    EXPECT_EQ(dripping.error->code, http::ErrorCode::timed_out) << method;
    // Far above the 0.3 s limit, to leave room for a loaded machine.
    EXPECT_LT(seconds, 10) << method;
  }
}

TEST(Http, RedirectTargets) {
  struct Row {
    const char* from;
    const char* to;
    bool https_only;
    bool allowed;
  };
  // The third and fourth rows differ only in https_only, which is what turns plain http to http
  // from allowed to refused. The last target is not a URL at all and must be refused, not passed
  // on.
  const Row rows[] = {
      {"https://a.example/x", "http://b.example/y", false, false},
      {"https://a.example/x", "https://b.example/y", false, true},
      {"http://a.example/x", "http://b.example/y", false, true},
      {"http://a.example/x", "http://b.example/y", true, false},
      {"http://a.example/x", "https://b.example/y", true, true},
      {"https://a.example/x", "ftp://b.example/y", false, false},
      {"https://a.example/x", "\x01", false, false},
  };
  for (const auto& row : rows)
    EXPECT_EQ(http::redirect_allowed(row.from, row.to, row.https_only), row.allowed) << row.from << " " << row.to;
}

TEST(Http, StreamChecksHeadersBeforeTheBody) {
  LoopbackServer server;
  const std::string blob = zavo::testing::pattern_bytes(300000);
  // Small pieces split the body into 74 sends, so the sink has to put it together in order.
  server.serve("/blob", blob, {.chunk_bytes = 4096});

  std::string got;
  int checks = 0;
  auto ok = http::stream({.url = server.url("/blob")},
                         [&](const http::Response& r) {
                           ++checks;
                           // Nothing may have reached the sink when the check runs.
                           EXPECT_EQ(got.size(), 0u);
                           return r.status == 200;
                         },
                         [&](const char* d, size_t n) {
                           got.append(d, n);
                           return true;
                         });
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(checks, 1);
  EXPECT_EQ(got, blob);
  EXPECT_TRUE(ok.body.empty());

  size_t delivered = 0;
  auto refused = http::stream({.url = server.url("/blob")},
                              [](const http::Response&) { return false; },
                              [&](const char*, size_t n) {
                                delivered += n;
                                return true;
                              });
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error->code, http::ErrorCode::cancelled);
  // The status stays readable after a refusal, so a caller can see which answer it turned down.
  EXPECT_EQ(refused.response.status, 200);
  EXPECT_EQ(delivered, 0u);

  // The sink stops the transfer part-way.
  size_t seen = 0;
  // An empty check is allowed. The sizes of the pieces are up to the transport, so the test asks
  // only that the transfer stopped before the end, not at exactly 10000 bytes.
  auto stopped = http::stream({.url = server.url("/blob")}, {}, [&](const char*, size_t n) {
    seen += n;
    return seen < 10000;
  });
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.error->code, http::ErrorCode::cancelled);
  EXPECT_LT(seen, blob.size());
}

TEST(Http, CancellationEndsARequestPromptly) {
  LoopbackServer server;
  server.serve("/hang", "", {.hang = true});
  auto token = std::make_shared<http::CancelToken>();
  // Fires from a second thread while fetch() blocks this one, 100 ms being meant to let the
  // request get under way.
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    token->cancel();
  });
  // With a 60 s idle limit only the token can end this request.
  auto r = http::fetch({.url = server.url("/hang"), .idle_timeout = 60, .cancel = token});
  // Joined before the assertions: an early return with the thread still joinable would terminate
  // the process.
  canceller.join();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error->code, http::ErrorCode::cancelled);

  // A token that has already fired sends nothing at all.
  server.clear_log();
  // The token is reused on purpose, as it stays fired. The log was cleared first, so a count of 0
  // shows that this call never reached the server.
  auto again = http::fetch({.url = server.url("/hang"), .cancel = token});
  EXPECT_EQ(again.error->code, http::ErrorCode::cancelled);
  EXPECT_EQ(server.count("/hang"), 0);
}

TEST(Http, TransportFailuresHaveTheirKinds) {
  LoopbackServer server;
  const std::string blob(100000, 'z');
  // Content-Length still says 100000 while the connection closes after 1000 bytes, which makes
  // this a lost connection and not a short but complete body.
  server.serve("/cut", blob, {.drop_after = 1000});
  server.serve("/big", blob);

  auto cut = http::fetch({.url = server.url("/cut")});
  ASSERT_FALSE(cut.ok());
  EXPECT_EQ(cut.error->code, http::ErrorCode::network_connection_lost);
  EXPECT_EQ(cut.response.status, 200);

  // One byte below the body's size; the request after it sets the limit to exactly 100000 and must
  // succeed, which fixes the limit as inclusive.
  auto big = http::fetch({.url = server.url("/big"), .max_body_bytes = 99999});
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error->code, http::ErrorCode::data_length_exceeds_maximum);
  EXPECT_STREQ(big.error->what(), "数据超出允许的最大长度。");
  auto fits = http::fetch({.url = server.url("/big"), .max_body_bytes = 100000});
  EXPECT_TRUE(fits.ok());

  // The inner server picks a free port and is destroyed at the end of its scope, leaving an
  // address where nothing is expected to listen.
  std::string closed_url;
  {
    LoopbackServer gone;
    closed_url = gone.url("/x");
  }
  auto refused = http::fetch({.url = closed_url, .idle_timeout = 5});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error->code, http::ErrorCode::cannot_connect_to_host);
  // what the windows show: Chinese, never libcurl's English
  EXPECT_STREQ(cut.error->what(), "网络连接已中断。");
  EXPECT_STREQ(refused.error->what(), "未能连接到服务器。");

  struct Row {
    std::string url;
    http::ErrorCode code;
  };
  for (const Row& row : {Row{"not a url", http::ErrorCode::bad_url},
                         Row{"ftp://127.0.0.1/x", http::ErrorCode::unsupported_url},
                         Row{"file:///etc/passwd", http::ErrorCode::bad_url}}) {
    auto r = http::fetch({.url = row.url});
    ASSERT_FALSE(r.ok()) << row.url;
    // Either kind is accepted for the malformed and file addresses, since both mean that the
    // address was rejected and not that a connection failed.
    EXPECT_TRUE(r.error->code == row.code || r.error->code == http::ErrorCode::unsupported_url)
        << row.url << " " << http::error_code_name(r.error->code);
  }
}

TEST(Http, LoopbackServerHonoursRanges) {
  LoopbackServer server;
  const std::string blob = zavo::testing::pattern_bytes(1000);
  server.serve("/r", blob, {.ranges = true});
  // The same bytes without range support, so a Range header must be ignored and the full body
  // returned with 200.
  server.serve("/plain", blob);

  struct Row {
    std::string path, range;
    long status;
    std::string body, content_range;
  };
  // In order: a closed range, an open one, a last byte clamped from 2000 to 999, a start just past
  // the end, and the route that ignores ranges.
  const Row rows[] = {
      {"/r", "bytes=0-99", 206, blob.substr(0, 100), "bytes 0-99/1000"},
      {"/r", "bytes=900-", 206, blob.substr(900), "bytes 900-999/1000"},
      {"/r", "bytes=990-2000", 206, blob.substr(990), "bytes 990-999/1000"},
      {"/r", "bytes=1000-1001", 416, "", "bytes */1000"},
      {"/plain", "bytes=0-99", 200, blob, ""},
  };
  for (const Row& row : rows) {
    auto r = http::fetch({.url = server.url(row.path), .headers = {{"Range", row.range}}});
    ASSERT_TRUE(r.ok()) << row.range;
    EXPECT_EQ(r.response.status, row.status) << row.range;
    EXPECT_EQ(r.body, row.body) << row.range;
    // An absent Content-Range reads as empty, which is what the last row expects.
    EXPECT_EQ(r.response.header("Content-Range").value_or(""), row.content_range) << row.range;
  }
  // The first logged request carried "bytes=0-99", so this also covers the server's own parsing of
  // the header.
  EXPECT_EQ(server.requests()[0].range()->first, 0);
}

TEST(Http, UrlHelpers) {
  // Covers several rules at once: the host is lower-cased, the explicit port is kept, and the
  // query is left out of the path.
  auto parts = http::parse_url("https://Example.ORG:8443/a/b?q=1");
  ASSERT_TRUE(parts);
  EXPECT_EQ(parts->scheme, "https");
  EXPECT_EQ(parts->host, "example.org");
  EXPECT_EQ(parts->port, 8443);
  EXPECT_EQ(parts->path, "/a/b");
  EXPECT_FALSE(http::parse_url("/relative"));
  // The base's last segment is dropped first, leaving "/a/"; ".." then climbs to "/", which gives
  // "/c". An absolute reference, as in the next check, replaces the base entirely.
  EXPECT_EQ(http::resolve_url("https://h.example/a/b", "../c"), "https://h.example/c");
  EXPECT_EQ(http::resolve_url("https://h.example/a", "http://o.example/x"), "http://o.example/x");
}

}  // namespace

namespace {

TEST(Http, TestRunsReachOnlyThisMachine) {
  // Without the variable the client would really contact example.org, so the test is skipped.
  if (!std::getenv("ZAVO_LOOPBACK_ONLY")) GTEST_SKIP() << "run under ctest";
  LoopbackServer server;
  server.serve("/away", "", {.status = 302, .headers = {{"Location", "https://example.org/x"}}});
  // The outside host is tried directly and through a local redirect, because the rule has to hold
  // for redirect targets as well as for the first address.
  for (const std::string& url : {std::string("https://example.org/"), server.url("/away")}) {
    auto r = http::fetch({.url = url});
    ASSERT_FALSE(r.ok()) << url;
    EXPECT_EQ(r.error->code, http::ErrorCode::cannot_connect_to_host) << url;
    // The code alone could also come from an ordinary failed connection; the message shows that
    // the loopback rule ended the request.
    EXPECT_STREQ(r.error->what(), "此环境只允许连接本机。") << url;
  }
}

}  // namespace
