/*
 * Blocking HTTP requests over libcurl, with cancellation, time limits and redirects handled here
 * rather than by the library. fetch() and stream() both enter run(), which checks the URL and then
 * performs one hop after another until an answer is not a redirect. Each hop drives a curl multi
 * handle in a loop, while the header and body callbacks record the answer, and any reason to stop,
 * in a Hop that the loop reads afterwards. A cancel from another thread wakes that loop through a
 * function registered with the CancelToken, which must be removed before the curl handle goes
 * away.
 */
#include "platform/http/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <mutex>

namespace zavo::platform::http {
namespace {

using Clock = std::chrono::steady_clock;
// Ten redirects are followed, so a request makes at most eleven hops; the eleventh redirect is an
// error.
constexpr int kMaxRedirects = 10;

// Applies to the whole process, and is atomic because requests on any thread read it.
std::atomic<double> g_timeout_scale{1.0};

// Has to finish before the first easy handle is made; call_once makes concurrent first requests
// wait for it.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string lower(std::string s) {
  // The cast matters: tolower() is undefined for negative values, which a plain char above 127 can
  // have.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return s.substr(a, b - a);
}

// One hop of a request: the state the curl callbacks share with the loop.
struct Hop {
  const Request* request = nullptr;
  const HeaderCheck* check = nullptr;
  const BodySink* sink = nullptr;
  // Where the body is gathered; null when streaming.
  std::string* collect = nullptr;
  std::string url;

  Response response;
  bool headers_done = false;
  // Set when the answer is a redirect to follow. An unusable target is stored as a text that no
  // URL parser accepts, so that run() refuses it instead of taking the answer as final.
  std::optional<std::string> redirect_to;
  bool stopped = false;    // a callback asked to stop
  bool too_large = false;  // max_body_bytes passed
  int64_t body_bytes = 0;
  int64_t moved_bytes = 0;  // body bytes, for the low-speed floor
  Clock::time_point last_activity;  // of the body: header lines a server drips are no progress
};

// libcurl calls this once per header line, the status line and the closing blank line included.
// Returning anything but the full length makes libcurl abort the transfer, which is how a redirect
// or a refused answer ends the hop before its body is read.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* hop = static_cast<Hop*>(user);
  const size_t n = size * count;
  std::string line(data, n);
  if (line.rfind("HTTP/", 0) == 0) {
    // A new answer begins (an interim 1xx may come first).
    hop->response.headers.clear();
    hop->headers_done = false;
    const auto sp = line.find(' ');
    // For "HTTP/1.1 404 Not Found" the space is at 8 and atol reads 404, stopping at the next
    // space. A line without a space gives 0.
    hop->response.status = sp == std::string::npos ? 0 : std::atol(line.c_str() + sp + 1);
    return n;
  }
  const std::string text = trim(line);
  if (!text.empty()) {
    const auto colon = text.find(':');
    if (colon != std::string::npos)
      hop->response.headers.push_back({trim(text.substr(0, colon)), trim(text.substr(colon + 1))});
    return n;
  }
  // End of one answer's headers.
  const long status = hop->response.status;
  // An interim answer is not the result: the next status line clears its headers.
  if (status >= 100 && status < 200) return n;
  hop->headers_done = true;
  hop->response.url = hop->url;
  if (status >= 300 && status < 400 && hop->request->follow_redirects) {
    // A 3xx without a Location, such as a 304, is passed on below as an ordinary answer.
    if (auto location = hop->response.header("Location")) {
      hop->redirect_to = resolve_url(hop->url, *location);
      if (hop->redirect_to->empty()) hop->redirect_to = std::string("\x01");  // unusable target
      return 0;  // stop this hop; the loop follows
    }
  }
  // Sees only the final answer, not the redirects followed before it. The pointer is null for
  // fetch(), and a caller of stream() may pass an empty function, so both are tested.
  if (hop->check && *hop->check && !(*hop->check)(hop->response)) {
    hop->stopped = true;
    return 0;
  }
  return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* hop = static_cast<Hop*>(user);
  const size_t n = size * count;
  // The idle clock is reset here only. It starts with the hop, so connecting and waiting for
  // headers must fit in one idle window too.
  hop->last_activity = Clock::now();
  if (hop->stopped || hop->too_large) return 0;
  hop->body_bytes += static_cast<int64_t>(n);
  hop->moved_bytes += static_cast<int64_t>(n);
  if (hop->collect) {
    // A body of exactly the maximum passes. The piece that goes past it is dropped whole, leaving
    // the earlier pieces in the collected body.
    if (hop->request->max_body_bytes > 0 && hop->body_bytes > hop->request->max_body_bytes) {
      hop->too_large = true;
      return 0;
    }
    hop->collect->append(data, n);
  }
  if (hop->sink && *hop->sink && !(*hop->sink)(data, n)) {
    hop->stopped = true;
    return 0;
  }
  return n;
}

// What the user reads: the windows that show transport failures are Chinese, so libcurl's
// English text stays out of them.
const char* describe(ErrorCode code) {
  // No default case, so compilers that warn about unhandled enumerators can point at a newly added
  // code.
  switch (code) {
    case ErrorCode::cancelled: return "已取消。";
    case ErrorCode::timed_out: return "请求超时。";
    case ErrorCode::bad_url: return "网址无效。";
    case ErrorCode::unsupported_url: return "不支持的网址。";
    case ErrorCode::cannot_find_host: return "未能找到使用指定主机名的服务器。";
    case ErrorCode::cannot_connect_to_host: return "未能连接到服务器。";
    case ErrorCode::network_connection_lost: return "网络连接已中断。";
    case ErrorCode::secure_connection_failed: return "无法建立与该服务器的安全连接。";
    case ErrorCode::too_many_redirects: return "重定向次数过多。";
    case ErrorCode::data_length_exceeds_maximum: return "数据超出允许的最大长度。";
    case ErrorCode::bad_server_response: return "服务器的响应有误。";
    case ErrorCode::cannot_parse_response: return "无法解析服务器的响应。";
    case ErrorCode::unknown: break;
  }
  return "发生了未知的网络错误。";
}

// Aborts requested by the callbacks arrive as a write error, but run_hop() examines the Hop's
// flags first, so they get their own codes and do not end as unknown.
ErrorCode map_curl(CURLcode code) {
  switch (code) {
    case CURLE_URL_MALFORMAT: return ErrorCode::bad_url;
    case CURLE_UNSUPPORTED_PROTOCOL: return ErrorCode::unsupported_url;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return ErrorCode::cannot_find_host;
    case CURLE_COULDNT_CONNECT: return ErrorCode::cannot_connect_to_host;
    case CURLE_OPERATION_TIMEDOUT: return ErrorCode::timed_out;
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM: return ErrorCode::network_connection_lost;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE: return ErrorCode::secure_connection_failed;
    case CURLE_ABORTED_BY_CALLBACK: return ErrorCode::cancelled;
    case CURLE_TOO_MANY_REDIRECTS: return ErrorCode::too_many_redirects;
    default: return ErrorCode::unknown;
  }
}

bool loopback_host(const std::string& host) {
  return host == "localhost" || host == "::1" || host == "[::1]" || host.rfind("127.", 0) == 0;
}

// Test runs never leave the machine: only loopback hosts are reached. Only our own variable
// counts; a CI variable a person happens to have set changes nothing.
bool loopback_only() {
  // Read once, at the first request; later changes to the environment have no effect. Unset, empty
  // and "0" all mean off.
  static const bool only = [] {
    const char* flag = std::getenv("ZAVO_LOOPBACK_ONLY");
    return flag && *flag && std::string(flag) != "0";
  }();
  return only;
}

// The request's limits in seconds, scaled for tests.
struct Limits {
  // Zero turns a limit off. The low-speed floor also needs an idle limit, as that is the length of
  // its window.
  double idle = 0;
  double total = 0;
  double low_speed = 0;  // bytes per second over each idle window
};

// An explicit total comes first, then one derived from the body limit, then the idle time for a
// HEAD. With no total and a limit of 1 MiB, deadline_for() gives 120 + 32 = 152 seconds. A request
// with none of these has no total limit.
Limits limits_of(const Request& req) {
  const double scale = g_timeout_scale.load();
  Limits l;
  l.idle = req.idle_timeout * scale;
  double total = req.total_timeout;
  if (total <= 0 && req.max_body_bytes > 0) total = deadline_for(req.max_body_bytes);
  // An answer without a body is due within one idle window in all.
  if (total <= 0 && req.method == "HEAD") total = req.idle_timeout;
  l.total = total * scale;
  // Left unscaled here; run_hop() applies the scale when it compares.
  l.low_speed = req.low_speed_bytes_per_second;
  return l;
}

// No error means the hop ended with an answer or with a redirect to follow.
struct Outcome {
  std::optional<Error> error;
};

// Runs one hop to its end; the answer is in hop.response.
Outcome run_hop(Hop& hop, Clock::time_point started) {
  // `started` is the start of the whole request, so the total limit spans all hops, while the idle
  // and low-speed clocks begin anew with each one.
  const Request& req = *hop.request;
  const Limits limits = limits_of(req);
  CURL* easy = curl_easy_init();
  if (!easy) return {Error(ErrorCode::unknown, describe(ErrorCode::unknown))};
  curl_slist* headers = nullptr;
  // curl_slist_append copies the text, so the temporary string may go.
  for (const auto& h : req.headers) headers = curl_slist_append(headers, (h.name + ": " + h.value).c_str());
  // A name with nothing after the colon tells libcurl not to send that header, even where it would
  // add one itself.
  headers = curl_slist_append(headers, "Expect:");

  curl_easy_setopt(easy, CURLOPT_URL, hop.url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  // Keeps libcurl from using signals for timeouts, which does not work in a program with several
  // threads.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  // run() follows redirects itself, so that each target is checked before it is contacted.
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &hop);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &hop);
  // Loopback test servers must never be reached through a proxy from the environment.
  curl_easy_setopt(easy, CURLOPT_NOPROXY, "127.0.0.1,localhost,::1");
  // At least 1 ms, because 0 would select libcurl's own default: an idle limit scaled to 0.0004 s
  // would be cut to 0.
  if (limits.idle > 0)
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, std::max(1L, static_cast<long>(limits.idle * 1000)));
  // HEAD needs NOBODY, since changing only the method's name would leave libcurl waiting for a
  // body. CUSTOMREQUEST changes nothing but the name.
  if (req.method == "HEAD") curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  else if (req.method != "GET") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, req.method.c_str());

  // The multi interface lets this thread look at the cancel token and the clocks between steps,
  // which a single blocking perform call would not.
  CURLM* multi = curl_multi_init();
  curl_multi_add_handle(multi, easy);
  uint64_t wake_id = 0;
  // curl_multi_wakeup may be called from another thread and ends a poll early. If the token is
  // cancelled already, nothing is registered, but the loop below tests the token before it polls.
  if (req.cancel) wake_id = req.cancel->add_wake([multi] { curl_multi_wakeup(multi); });

  hop.last_activity = Clock::now();
  // The low-speed window: how many bytes had moved when it began.
  Clock::time_point window_start = hop.last_activity;
  int64_t window_bytes = 0;
  Outcome outcome;
  bool finished = false;
  CURLcode code = CURLE_OK;
  while (true) {
    int running = 0;
    curl_multi_perform(multi, &running);
    // Completion is looked at before cancellation and the limits, so a transfer that ends in this
    // round keeps its own result even if a limit has just passed.
    if (CURLMsg* msg = nullptr; running == 0) {
      int left = 0;
      while ((msg = curl_multi_info_read(multi, &left)))
        if (msg->msg == CURLMSG_DONE) code = msg->data.result;
      finished = true;
      break;
    }
    if (req.cancel && req.cancel->cancelled()) {
      outcome.error = Error(ErrorCode::cancelled, "cancelled");
      break;
    }
    const auto now = Clock::now();
    if (limits.idle > 0 && now - hop.last_activity > std::chrono::duration<double>(limits.idle)) {
      outcome.error = Error(ErrorCode::timed_out, describe(ErrorCode::timed_out));
      break;
    }
    if (limits.total > 0 && now - started > std::chrono::duration<double>(limits.total)) {
      outcome.error = Error(ErrorCode::timed_out, describe(ErrorCode::timed_out));
      break;
    }
    // A byte now and then keeps the idle clock from running out; too few bytes per window end
    // the request as well.
    if (limits.idle > 0 && limits.low_speed > 0 &&
        now - window_start >= std::chrono::duration<double>(limits.idle)) {
      // The real length of the window is used, as polling makes it somewhat longer than the idle
      // limit.
      const double seconds = std::chrono::duration<double>(now - window_start).count();
      // Dividing by the scale keeps the bytes required per window the same. With a 60 s idle limit
      // and a floor of 1000 bytes per second, a window needs 60000 bytes; at scale 0.1 it lasts 6
      // s and 1000 * 6 / 0.1 is 60000 again.
      if (static_cast<double>(hop.moved_bytes - window_bytes) < limits.low_speed * seconds / g_timeout_scale.load()) {
        outcome.error = Error(ErrorCode::timed_out, "传输速度过慢。");
        break;
      }
      window_start = now;
      window_bytes = hop.moved_bytes;
    }
    // Returns on network activity, on a wake, or after 50 ms, so the limits are tested regularly
    // even on a silent connection.
    curl_multi_poll(multi, nullptr, 0, 50, nullptr);
  }
  // Must come before the multi handle is freed, because the wake uses it. If another thread is
  // running the wakes now, this waits until they are done.
  if (req.cancel) req.cancel->remove_wake(wake_id);

  // The flags go before `code`: when a callback stops the transfer, libcurl reports only a write
  // error. A redirect is no error at all, though its hop was cut short as well.
  if (finished && !outcome.error) {
    if (hop.redirect_to) {
      // handled by the caller
    } else if (hop.stopped) {
      outcome.error = Error(ErrorCode::cancelled, "stopped by the receiver");
    } else if (hop.too_large) {
      outcome.error = Error(ErrorCode::data_length_exceeds_maximum, describe(ErrorCode::data_length_exceeds_maximum));
    } else if (code != CURLE_OK) {
      outcome.error = Error(map_curl(code), describe(map_curl(code)));
    }
  }
  // The easy handle leaves the multi handle before either is freed, and the header list goes last
  // because the easy handle refers to it.
  curl_multi_remove_handle(multi, easy);
  curl_multi_cleanup(multi);
  curl_easy_cleanup(easy);
  curl_slist_free_all(headers);
  return outcome;
}

Result run(const Request& request, const HeaderCheck* check, const BodySink* sink, bool collect) {
  global_init();
  Result result;
  // Avoids opening a connection for a request that was cancelled before it began.
  if (request.cancel && request.cancel->cancelled()) {
    result.error = Error(ErrorCode::cancelled, "cancelled");
    return result;
  }
  auto parts = parse_url(request.url);
  if (!parts) {
    result.error = Error(ErrorCode::bad_url, "not an absolute URL: " + request.url);
    return result;
  }
  if (parts->scheme != "http" && parts->scheme != "https") {
    result.error = Error(ErrorCode::unsupported_url, "unsupported scheme: " + parts->scheme);
    return result;
  }
  if (loopback_only() && !loopback_host(parts->host)) {
    result.error = Error(ErrorCode::cannot_connect_to_host, "此环境只允许连接本机。");
    return result;
  }
  const auto started = Clock::now();
  std::string url = request.url;
  for (int hops = 0;; ++hops) {
    // A new Hop each time, so flags, counters and headers of the previous hop do not carry over.
    Hop hop;
    hop.request = &request;
    hop.check = check;
    hop.sink = sink;
    hop.url = url;
    if (collect) {
      result.body.clear();
      hop.collect = &result.body;
    }
    Outcome outcome = run_hop(hop, started);
    // Copied before the error is examined, so a failed request still shows the status and headers
    // received so far.
    result.response = hop.response;
    if (outcome.error) {
      result.error = outcome.error;
      return result;
    }
    if (!hop.redirect_to) return result;
    if (hops + 1 > kMaxRedirects) {
      result.error = Error(ErrorCode::too_many_redirects, describe(ErrorCode::too_many_redirects));
      return result;
    }
    auto next = parse_url(*hop.redirect_to);
    // False when the target cannot be parsed, so `next` holds a value by the time it is
    // dereferenced below. `url` is the hop just made, not the first one, so a chain that has
    // reached https cannot fall back to http.
    if (!redirect_allowed(url, *hop.redirect_to, request.https_only_redirects)) {
      result.error = Error(ErrorCode::unsupported_url, "服务器转向了不允许的网址。");
      return result;
    }
    if (loopback_only() && !loopback_host(next->host)) {
      result.error = Error(ErrorCode::cannot_connect_to_host, "此环境只允许连接本机。");
      return result;
    }
    url = *hop.redirect_to;
  }
}

}  // namespace

const char* error_code_name(ErrorCode code) {
  switch (code) {
    case ErrorCode::cancelled: return "cancelled";
    case ErrorCode::timed_out: return "timedOut";
    case ErrorCode::bad_url: return "badURL";
    case ErrorCode::unsupported_url: return "unsupportedURL";
    case ErrorCode::cannot_find_host: return "cannotFindHost";
    case ErrorCode::cannot_connect_to_host: return "cannotConnectToHost";
    case ErrorCode::network_connection_lost: return "networkConnectionLost";
    case ErrorCode::secure_connection_failed: return "secureConnectionFailed";
    case ErrorCode::too_many_redirects: return "tooManyRedirects";
    case ErrorCode::data_length_exceeds_maximum: return "dataLengthExceedsMaximum";
    case ErrorCode::bad_server_response: return "badServerResponse";
    case ErrorCode::cannot_parse_response: return "cannotParseResponse";
    case ErrorCode::unknown: return "unknown";
  }
  return "unknown";
}

// Runs each registered wake once, on the calling thread. A second call returns at once, even while
// the first is still running the wakes.
void CancelToken::cancel() {
  std::vector<std::pair<uint64_t, Wake>> wakes;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (cancelled_.exchange(true)) return;
    wakes.swap(wakes_);
    firing_ = true;
    // Lets remove_wake() recognise a call made from inside a wake, which would otherwise wait for
    // itself.
    firer_ = std::this_thread::get_id();
  }
  // Outside the lock: a wake may drop the last reference to a token that removes its own wake.
  for (auto& [id, wake] : wakes) wake();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    firing_ = false;
  }
  fired_.notify_all();
}

// Returns 0 and drops the wake when the token is already cancelled, without calling it, so the
// caller has to test cancelled() itself. Test and insertion share the lock with cancel(), so a
// wake is either refused or seen by it.
uint64_t CancelToken::add_wake(Wake wake) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (cancelled_.load()) return 0;
  const uint64_t id = next_++;
  wakes_.emplace_back(id, std::move(wake));
  return id;
}

void CancelToken::remove_wake(uint64_t id) {
  std::unique_lock<std::mutex> lock(mutex_);
  wakes_.erase(std::remove_if(wakes_.begin(), wakes_.end(),
                              [id](const auto& w) { return w.first == id; }),
               wakes_.end());
  // cancel() has moved the wakes out of the list, so erasing cannot stop one about to run. Waiting
  // means that after this returns the caller may free what its wake uses. The firing thread itself
  // is let through.
  if (firing_ && firer_ != std::this_thread::get_id())
    fired_.wait(lock, [this] { return !firing_; });
}

// Names compare without regard to case; of repeated headers the first is returned.
std::optional<std::string> Response::header(const std::string& name) const {
  const std::string wanted = lower(name);
  for (const auto& h : headers)
    if (lower(h.name) == wanted) return h.value;
  return std::nullopt;
}

// Gives -1 when the length is missing, empty, not made of digits only, or too large.
int64_t Response::expected_content_length() const {
  auto value = header("Content-Length");
  if (!value || value->empty()) return -1;
  int64_t n = 0;
  for (char c : *value) {
    if (c < '0' || c > '9') return -1;
    // Tested before multiplying, as signed overflow is undefined; the bound leaves room for any
    // last digit.
    if (n > (INT64_MAX - 9) / 10) return -1;
    n = n * 10 + (c - '0');
  }
  return n;
}

// Both URLs must be absolute. A move to https is allowed from either scheme, http to http only
// without `https_only`, and https to http is refused in any case.
bool redirect_allowed(const std::string& from, const std::string& to, bool https_only) {
  auto a = parse_url(from);
  auto b = parse_url(to);
  if (!a || !b || (b->scheme != "http" && b->scheme != "https")) return false;
  return b->scheme == "https" || (a->scheme != "https" && !https_only);
}

// Two minutes plus one second for each 32 KiB; a negative size counts as 0.
double deadline_for(int64_t bytes) {
  return 120.0 + static_cast<double>(std::max<int64_t>(bytes, 0)) / (32.0 * 1024);
}

// A factor of zero or less restores the normal timeouts.
void scale_timeouts_for_testing(double factor) { g_timeout_scale.store(factor > 0 ? factor : 1.0); }

Result fetch(const Request& request) { return run(request, nullptr, nullptr, true); }

Result stream(const Request& request, const HeaderCheck& check, const BodySink& sink) {
  // The addresses of the caller's functions are enough, because run() returns only when the
  // request is over.
  return run(request, &check, &sink, false);
}

// Needs a scheme and a host: "example.com/x" gives nothing, as no scheme is assumed.
std::optional<UrlParts> parse_url(const std::string& url) {
  CURLU* u = curl_url();
  if (!u) return std::nullopt;
  std::optional<UrlParts> out;
  // The flag accepts schemes libcurl cannot fetch, so run() can report them as unsupported rather
  // than as a bad URL.
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    UrlParts parts;
    char* part = nullptr;
    if (curl_url_get(u, CURLUPART_SCHEME, &part, 0) == CURLUE_OK) {
      parts.scheme = lower(part);
      curl_free(part);
    }
    if (curl_url_get(u, CURLUPART_HOST, &part, 0) == CURLUE_OK) {
      parts.host = lower(part);
      curl_free(part);
    }
    // Succeeds only for a port written in the URL; otherwise `port` keeps its initial value.
    if (curl_url_get(u, CURLUPART_PORT, &part, 0) == CURLUE_OK) {
      parts.port = std::atoi(part);
      curl_free(part);
    }
    if (curl_url_get(u, CURLUPART_PATH, &part, 0) == CURLUE_OK) {
      parts.path = part;
      curl_free(part);
    }
    if (!parts.scheme.empty() && !parts.host.empty()) out = parts;
  }
  curl_url_cleanup(u);
  return out;
}

std::string resolve_url(const std::string& base, const std::string& reference) {
  CURLU* u = curl_url();
  if (!u) return {};
  std::string out;
  if (curl_url_set(u, CURLUPART_URL, base.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
      curl_url_set(u, CURLUPART_URL, reference.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    char* full = nullptr;
    if (curl_url_get(u, CURLUPART_URL, &full, 0) == CURLUE_OK) {
      out = full;
      curl_free(full);
    }
  }
  curl_url_cleanup(u);
  return out;
}

}  // namespace zavo::platform::http
