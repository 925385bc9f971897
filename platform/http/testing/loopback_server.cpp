#include "platform/http/testing/loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <chrono>
#include <stdexcept>

namespace zavo::testing {
namespace {

// Checked before each append, so a head can pass this by up to one 4096-byte read before the
// connection is dropped.
constexpr size_t kMaxRequestHead = 64 * 1024;

// The cast to unsigned char matters: std::tolower is undefined for negative values, which a plain
// char above 0x7f can be.
std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Text made only of whitespace gives an empty string, because both indexes stop where they meet.
std::string trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return s.substr(a, b - a);
}

const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 416: return "Range Not Satisfiable";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

// send() may accept only part of the data, so this loops over the rest. MSG_NOSIGNAL turns a write
// to a departed client into a false return instead of a SIGPIPE that would end the whole test
// process.
bool send_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

std::optional<int64_t> parse_int(const std::string& s) {
  // Eighteen digits stay below the int64_t maximum of about 9.2e18, so the sum below cannot
  // overflow.
  if (s.empty() || s.size() > 18) return std::nullopt;
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

}  // namespace

std::optional<std::string> ServedRequest::header(const std::string& name) const {
  const std::string wanted = lower(name);
  for (const auto& [k, v] : headers)
    if (lower(k) == wanted) return v;
  return std::nullopt;
}

// "bytes=0-99" gives {0, 99} and "bytes=900-" gives {900, none}. A suffix such as "bytes=-5" has
// no first number, and a list such as "bytes=0-1,5-6" leaves "1,5-6" as the last one; both give
// nullopt, so the request is answered as if it had no range.
std::optional<std::pair<int64_t, std::optional<int64_t>>> ServedRequest::range() const {
  auto value = header("Range");
  if (!value || value->rfind("bytes=", 0) != 0) return std::nullopt;
  const std::string spec = value->substr(6);
  const auto dash = spec.find('-');
  if (dash == std::string::npos) return std::nullopt;
  auto first = parse_int(spec.substr(0, dash));
  if (!first) return std::nullopt;
  const std::string rest = spec.substr(dash + 1);
  if (rest.empty()) return std::make_pair(*first, std::optional<int64_t>());
  auto last = parse_int(rest);
  if (!last) return std::nullopt;
  return std::make_pair(*first, std::optional<int64_t>(*last));
}

LoopbackServer::LoopbackServer() {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("loopback server: socket failed");
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port, so servers in parallel tests do not collide;
  // getsockname() below reads back which one it chose.
  addr.sin_port = 0;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 128) != 0) {
    ::close(listen_fd_);
    throw std::runtime_error("loopback server: bind failed");
  }
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // Started last: the socket is already listening and port_ is set, so a client connecting right
  // after construction waits in the backlog.
  acceptor_ = std::thread([this] { accept_loop(); });
}

LoopbackServer::~LoopbackServer() {
  stopping_.store(true);
  stop_cv_.notify_all();
  ::shutdown(listen_fd_, SHUT_RDWR);
  // The acceptor must be gone before the workers are collected, or it could still add one that
  // nobody joins. The listening socket is closed only afterwards, so accept4() never runs on a
  // reused descriptor number.
  acceptor_.join();
  ::close(listen_fd_);
  std::vector<Worker> workers;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Wakes workers blocked in recv() or send(). Holding the lock ensures that a listed descriptor
    // has not been closed yet, since serve_connection() unlists and closes under the same lock.
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    workers.swap(workers_);
  }
  // Joined without the lock, because a finishing worker needs mutex_ to unlist its socket.
  for (auto& w : workers) w.thread.join();
}

std::string LoopbackServer::url(const std::string& path) const {
  return "http://" + host_port() + path;
}

std::string LoopbackServer::host_port() const { return "127.0.0.1:" + std::to_string(port_); }

void LoopbackServer::route(const std::string& path, Handler handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  routes_[path] = std::move(handler);
  // A replaced route starts its count of cut answers afresh, so drop_after applies again from the
  // next request.
  drops_done_.erase(path);
}

void LoopbackServer::serve(const std::string& path, std::string body, Reply options) {
  serve(path, std::make_shared<const std::string>(std::move(body)), std::move(options));
}

void LoopbackServer::serve(const std::string& path, std::shared_ptr<const std::string> body,
                           Reply options) {
  options.shared_body = std::move(body);
  // The handler keeps its own copy of the options; each reply copies them but shares the one body
  // through the pointer.
  route(path, [options](const ServedRequest&) { return options; });
}

void LoopbackServer::remove(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A connection that has already copied the handler still completes its answer; later requests
  // get 404.
  routes_.erase(path);
}

std::vector<ServedRequest> LoopbackServer::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return log_;
}

// Compares the path without its query, so a request for "/a?x=1" counts for "/a".
int LoopbackServer::count(const std::string& path) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(
      std::count_if(log_.begin(), log_.end(), [&](const auto& r) { return r.path == path; }));
}

int LoopbackServer::count(const std::string& method, const std::string& path) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(std::count_if(log_.begin(), log_.end(), [&](const auto& r) {
    return r.path == path && r.method == method;
  }));
}

void LoopbackServer::clear_log() {
  std::lock_guard<std::mutex> lock(mutex_);
  log_.clear();
}

// True when the full time has passed, false when the server is stopping. It takes mutex_ itself,
// so the caller must not hold it; the wait releases it, which lets other connections go on.
bool LoopbackServer::wait_or_stop(int ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  return !stop_cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_.load(); });
}

void LoopbackServer::accept_loop() {
  while (!stopping_.load()) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (stopping_.load()) return;
      // An interrupted call or a client that gave up before being accepted concerns one attempt
      // only; other errors end the loop.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::lock_guard<std::mutex> lock(mutex_);
    // No worker owns this socket yet, so it has to be closed here.
    if (stopping_.load()) {
      ::close(fd);
      return;
    }
    open_fds_.push_back(fd);
    // Reap the threads of finished connections so that long runs keep few around.
    for (auto it = workers_.begin(); it != workers_.end();) {
      if (it->done->load()) {
        // Joining under the lock cannot deadlock: done is set after serve_connection() has
        // returned, when the worker no longer needs mutex_.
        it->thread.join();
        it = workers_.erase(it);
      } else {
        ++it;
      }
    }
    // Shared with the thread, so the flag keeps its place in memory while workers_ moves or erases
    // its entries.
    auto done = std::make_shared<std::atomic<bool>>(false);
    workers_.push_back({std::thread([this, fd, done] {
                          serve_connection(fd);
                          done->store(true);
                        }),
                        done});
  }
}

void LoopbackServer::serve_connection(int fd) {
  auto finish = [&] {
    std::lock_guard<std::mutex> lock(mutex_);
    // Unlisting and closing form one step under the lock. Otherwise the destructor could shut down
    // a descriptor number already reused for something else.
    open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
    ::close(fd);
  };
  std::string head;
  char buf[4096];
  while (head.find("\r\n\r\n") == std::string::npos) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0 || head.size() > kMaxRequestHead) return finish();
    head.append(buf, static_cast<size_t>(n));
  }
  ServedRequest req;
  {
    const auto line_end = head.find("\r\n");
    const std::string line = head.substr(0, line_end);
    const auto a = line.find(' ');
    const auto b = line.find(' ', a + 1);
    // For "GET /x HTTP/1.1" the spaces are at 3 and 6, giving method "GET" and target "/x". A line
    // without two spaces gets no answer and is not logged.
    if (a == std::string::npos || b == std::string::npos) return finish();
    req.method = line.substr(0, a);
    req.target = line.substr(a + 1, b - a - 1);
    req.path = req.target.substr(0, req.target.find('?'));
    size_t pos = line_end + 2;
    while (true) {
      const auto end = head.find("\r\n", pos);
      // A line end right at pos is the blank line that closes the head.
      if (end == std::string::npos || end == pos) break;
      const std::string h = head.substr(pos, end - pos);
      const auto colon = h.find(':');
      if (colon != std::string::npos)
        req.headers.emplace_back(trim(h.substr(0, colon)), trim(h.substr(colon + 1)));
      pos = end + 2;
    }
  }
  Handler handler;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Logged before any answer is sent, so a client that has its answer will find the request in
    // requests().
    log_.push_back(req);
    auto it = routes_.find(req.path);
    // Copied so that it can run after the lock is released; a handler may then call route() or
    // requests() without deadlock.
    if (it != routes_.end()) handler = it->second;
  }
  Reply reply;
  if (!handler) {
    reply.status = 404;
    reply.body = "not found";
  } else {
    try {
      reply = handler(req);
    } catch (const std::exception& e) {
      // An exception leaving the thread's function would terminate the process, so it becomes an
      // answer the test can see.
      reply = Reply{.status = 500, .body = e.what()};
    }
  }

  if (reply.hang) {
    // Until the client leaves or the server stops.
    while (!stopping_.load()) {
      pollfd p{fd, POLLIN, 0};
      // The 50 ms limit brings the loop back to the stop flag even when the client stays silent.
      if (::poll(&p, 1, 50) > 0) {
        if (::recv(fd, buf, sizeof buf, 0) <= 0) break;
      }
    }
    return finish();
  }
  if (reply.delay_ms > 0 && !wait_or_stop(reply.delay_ms)) return finish();

  const std::string& whole = reply.shared_body ? *reply.shared_body : reply.body;
  int64_t first = 0;
  int64_t length = static_cast<int64_t>(whole.size());
  int status = reply.status;
  std::vector<std::pair<std::string, std::string>> headers = reply.headers;
  if (reply.ranges) {
    if (auto range = req.range()) {
      const int64_t size = static_cast<int64_t>(whole.size());
      const int64_t start = range->first;
      // A last byte beyond the body is clamped: with 1000 bytes, "990-2000" ends at 999 and sends
      // 10 bytes, while "1000-1001" starts past the end and gets 416. An empty body has no
      // satisfiable range.
      const int64_t end = range->second ? std::min(*range->second, size - 1) : size - 1;
      if (start >= size || end < start) {
        status = 416;
        length = 0;
        headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
      } else {
        status = 206;
        first = start;
        length = end - start + 1;
        headers.emplace_back("Content-Range", "bytes " + std::to_string(start) + "-" +
                                                  std::to_string(end) + "/" + std::to_string(size));
      }
    }
  }
  std::optional<int64_t> drop;
  if (reply.drop_after) {
    std::lock_guard<std::mutex> lock(mutex_);
    int& done = drops_done_[req.path];
    // With drop_times 2 the first two answers for the path are cut and the third is whole. A HEAD
    // request uses up one of them too.
    if (done < reply.drop_times) {
      ++done;
      drop = reply.drop_after;
    }
  }
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\n";
  // The length announced is that of the selected bytes, not of a cut answer, which is how the
  // client can tell that the body broke off.
  if (!reply.endless)
    out += "Content-Length: " + std::to_string(reply.announced_length.value_or(length)) + "\r\n";
  out += "Connection: close\r\n";
  for (const auto& [k, v] : headers) out += k + ": " + v + "\r\n";
  if (reply.header_drip) {
    if (!send_all(fd, out.data(), out.size())) return finish();
    const std::string line = "X-Drip: " + std::string(size_t(std::max<int64_t>(1, reply.chunk_bytes)), 'd') + "\r\n";
    while (!stopping_.load() && send_all(fd, line.data(), line.size()) && wait_or_stop(reply.chunk_delay_ms)) {
    }
    return finish();
  }
  out += "\r\n";
  if (!send_all(fd, out.data(), out.size())) return finish();
  if (req.method != "HEAD") {
    int64_t to_send = drop ? std::min(*drop, length) : length;
    // At least one byte, so the loops below advance even when chunk_bytes is 0 or negative.
    const int64_t piece = std::max<int64_t>(1, reply.chunk_bytes);
    int64_t offset = 0;
    while (offset < to_send && !stopping_.load()) {
      const int64_t n = std::min(piece, to_send - offset);
      if (!send_all(fd, whole.data() + first + offset, static_cast<size_t>(n))) break;
      bytes_sent_ += n;
      offset += n;
      // No pause follows the last piece, so a body that fits in one piece is not delayed.
      if (reply.chunk_delay_ms > 0 && offset < to_send && !wait_or_stop(reply.chunk_delay_ms)) break;
    }
    const std::string zeros(static_cast<size_t>(piece), '\0');
    while (reply.endless && !stopping_.load()) {
      if (!send_all(fd, zeros.data(), zeros.size())) break;
      bytes_sent_ += piece;
      if (reply.chunk_delay_ms > 0 && !wait_or_stop(reply.chunk_delay_ms)) break;
    }
  }
  ::shutdown(fd, SHUT_WR);
  // Let the client read everything before the socket goes away.
  pollfd p{fd, POLLIN, 0};
  // Waits for the client to close, for at most 40 rounds of 50 ms, about two seconds, so a client
  // that stays connected cannot hold the thread.
  for (int i = 0; i < 40 && !stopping_.load(); ++i) {
    if (::poll(&p, 1, 50) > 0 && ::recv(fd, buf, sizeof buf, 0) <= 0) break;
  }
  finish();
}

std::string pattern_bytes(int64_t size, uint32_t seed) {
  std::string out(static_cast<size_t>(size), '\0');
  // The steps below turn a zero state into zero again; adding 1 keeps seed 0 from starting there.
  // For one seed, a shorter result is a prefix of a longer one.
  uint32_t x = seed * 2654435761u + 1;
  for (int64_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    out[static_cast<size_t>(i)] = static_cast<char>(x & 0xff);
  }
  return out;
}

}  // namespace zavo::testing
