#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// A small blocking HTTP client over libcurl. Each call runs one request in the calling thread;
// run several from several threads for concurrency. Only http and https are spoken; the body is
// never decoded (no Accept-Encoding), so byte offsets stay exact.
//
//   zavo::platform::http::Request req{.url = "https://example.invalid/latest.json"};
//   req.headers = {{"User-Agent", "Zavo-Linux/1.0.0"}};
//   req.max_body_bytes = 8 << 20;
//   auto result = zavo::platform::http::fetch(req);
//   if (!result.ok()) { /* result.error->code, ->message */ }
//   else if (result.response.status == 200) { use(result.body); }
//
// A status outside 200-299 is not an error here: the response is the answer, callers judge it.
// With ZAVO_LOOPBACK_ONLY set (every test does), only loopback hosts are reached; any other
// ends at once with cannot_connect_to_host, before a name is looked up.
//
// No server holds a request for ever: besides the idle time-out, a transfer that moves fewer
// than `low_speed_bytes_per_second` on average over an idle window ends with `timed_out`, and
// so does one that passes its total time. A redirect from https to http is never followed.
namespace zavo::platform::http {

// The transport failures a request can end with, named like the URL-loading error codes the
// callers reason about. `bad_server_response` and `cannot_parse_response` are never produced
// by the client itself; callers raise them for answers they cannot use.
enum class ErrorCode {
  cancelled,               // the cancel token fired, or a callback asked to stop
  timed_out,               // idle or total time-out
  bad_url,                 // not an absolute http(s) URL
  unsupported_url,         // a scheme other than http/https, or a refused redirect target
  cannot_find_host,
  cannot_connect_to_host,
  network_connection_lost,  // the connection closed before the announced body had arrived
  secure_connection_failed,
  too_many_redirects,
  data_length_exceeds_maximum,  // the body passed Request::max_body_bytes
  bad_server_response,
  cannot_parse_response,
  unknown,
};

const char* error_code_name(ErrorCode code);

// A failed request, also usable as an exception by callers that raise.
struct Error : std::runtime_error {
  Error(ErrorCode c, const std::string& message) : std::runtime_error(message), code(c) {}
  ErrorCode code;
};

// Fires from any thread; every request holding the token ends promptly with `cancelled`.
// A request started with a token that has already fired ends at once.
class CancelToken {
 public:
  void cancel();
  bool cancelled() const { return cancelled_.load(); }

  // Runs `wake` once when the token fires (from the cancelling thread). Nothing is stored when
  // the token has already fired: check cancelled() after adding. Once remove_wake() returns,
  // the wake is not running and never will (unless called from inside the wake itself).
  using Wake = std::function<void()>;
  uint64_t add_wake(Wake wake);
  void remove_wake(uint64_t id);

 private:
  std::atomic<bool> cancelled_{false};
  std::mutex mutex_{};  // guards wakes_, next_, firing_ and firer_
  std::condition_variable fired_{};
  std::vector<std::pair<uint64_t, Wake>> wakes_{};
  uint64_t next_ = 1;
  bool firing_ = false;
  std::thread::id firer_{};
};

struct Header {
  std::string name{};
  std::string value{};
};

struct Request {
  std::string url{};
  std::string method = "GET";  // "GET" or "HEAD"
  std::vector<Header> headers{};
  // Follow 3xx answers with a Location (at most 10). When false the 3xx itself is the answer.
  bool follow_redirects = true;
  // Refuse to follow a redirect to http even from an http address (ends with unsupported_url).
  // From an https address that is always refused.
  bool https_only_redirects = false;
  // Seconds without a body byte moving (connecting and headers included) before `timed_out`.
  double idle_timeout = 60;
  // Fewer body bytes than this per second, averaged over each window of `idle_timeout`
  // seconds, end the request with `timed_out`; 0 for no floor.
  double low_speed_bytes_per_second = 512;
  // Seconds for the whole request, redirects included. 0: `deadline_for(max_body_bytes)` when
  // a maximum is set, `idle_timeout` for a HEAD, else no limit (callers streaming a body of
  // unknown size set one).
  double total_timeout = 0;
  // fetch() only: a body longer than this ends with data_length_exceeds_maximum; 0 for none.
  int64_t max_body_bytes = 0;
  std::shared_ptr<CancelToken> cancel{};
};

struct Response {
  long status = 0;
  std::string url{};  // the address that gave this answer (after followed redirects)
  std::vector<Header> headers{};  // as received, in order
  // The first header of that name (case-insensitive), if any.
  std::optional<std::string> header(const std::string& name) const;
  // Content-Length when the answer announced one, else -1.
  int64_t expected_content_length() const;
};

struct Result {
  Response response{};             // status 0 when no answer arrived
  std::optional<Error> error{};      // absent on success
  std::string body{};                // fetch() only
  bool ok() const { return !error.has_value(); }
};

// Called once with the final answer's status and headers before any body byte. Returning false
// stops the request, which then ends with `cancelled`.
using HeaderCheck = std::function<bool(const Response&)>;
// Called with each piece of the body in order. Returning false stops the request (`cancelled`).
using BodySink = std::function<bool(const char* data, size_t size)>;

// Whether a redirect from `from` to `to` is followed: http or https only, and never from https
// (or, with `https_only`, from anywhere) to http.
bool redirect_allowed(const std::string& from, const std::string& to, bool https_only);

// A total time for moving `bytes`: two minutes plus the time at a slow but working 32 KiB/s.
double deadline_for(int64_t bytes);

// Tests only: multiplies every time-out, the low-speed window and the total deadlines by
// `factor` (1 restores them).
void scale_timeouts_for_testing(double factor);

// Runs the request and collects the body.
Result fetch(const Request& request);
// Runs the request and hands the body to `sink` as it arrives; Result::body stays empty.
// `check` may be empty.
Result stream(const Request& request, const HeaderCheck& check, const BodySink& sink);

// The scheme and host of an absolute URL, lower-cased; empty when it does not parse.
struct UrlParts {
  std::string scheme{};
  std::string host{};
  int port = -1;  // -1 when the URL names none
  std::string path{};
};
std::optional<UrlParts> parse_url(const std::string& url);
// `reference` resolved against `base` (RFC 3986); empty when either does not parse.
std::string resolve_url(const std::string& base, const std::string& reference);

}  // namespace zavo::platform::http
